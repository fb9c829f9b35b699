/*
 * Opens and closes a table and carries out its inserts, updates and deletes across the record
 * file, the indexes, the blob file and the free list. The current record's image lives in the
 * wbCurrent work buffer: Reload fills it, the caller edits it, and InsertRecord or UpdateRecord
 * writes it out. Each write then calls the virtual cursor and filter hooks, through which a
 * derived cursor follows the change. A write that fails midway goes through RethrowFailedWrite,
 * which repositions the cursor before the exception reaches the caller.
 */
#include "flat/usNarweEng.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "flat/usNarweConst.h"

namespace flat {

namespace {

// Only ReadWriteDenyWrite may write; OpenTable derives readOnlyTable_ from this same mapping.
platform::FileAccess AccessOf(TnrwOpenMode m) {
  return m == TnrwOpenMode::ReadWriteDenyWrite ? platform::FileAccess::ReadWrite : platform::FileAccess::Read;
}
platform::FileShare ShareOf(TnrwOpenMode m) {
  return m == TnrwOpenMode::ReadShareAll ? platform::FileShare::DenyNone : platform::FileShare::DenyWrite;
}

// The largest definition file that can pass the limits: table block, 76 fields, 26 indexes.
constexpr std::size_t kMaxDefinitionBytes = (1 + kMaxFields + kMaxIndexes) * kDefBlockSize;

}  // namespace

TnrwDBEng::TnrwDBEng() = default;

// CloseTable calls the virtual FilterOff. From a destructor that reaches this class's version,
// since the derived part is already gone.
TnrwDBEng::~TnrwDBEng() { CloseTable(); }

// Keeps the text in lastError_ as well, so checks made outside the try block of a write leave
// their message too.
void TnrwDBEng::RaiseDB(const char* text) {
  lastError_ = text;
  throw ENarweDBError(text);
}

// ReadRecord gets only a pointer, so the buffer's size has to be checked here.
void TnrwDBEng::ReadIndexedRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) {
  if (buffer.size() < std::size_t(RecordLength())) throw ENarweRecMgrError(NwdIoErrorText(recNo, RecordCount()));
  ReadRecord(recNo, buffer.data());
}

std::int32_t TnrwDBEng::IndexedRecordCount() { return RecordCount(); }

// Reports failures as codes, each step having its own, and undoes what earlier steps opened. A
// table that is already open is closed first, so a failed call leaves no table open.
int TnrwDBEng::OpenTable(const std::string& tableName, TnrwOpenMode mode, int retryCount) {
  CloseTable();
  lastError_.clear();

  // 1. The definition file is the table's lock; a writer elsewhere makes the open wait.
  for (int attempt = 0;; ++attempt) {
    // A retryCount of 3 allows four attempts with three pauses between them; 0 tries once.
    defFile_ = platform::File::Open(tableName, AccessOf(mode), ShareOf(mode), platform::FileDisposition::OpenExisting);
    if (defFile_ || attempt >= retryCount) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryDelayMs));
  }
  if (!defFile_) return kOpenDefinitionLocked;
  tableName_ = tableName;
  openMode_ = mode;
  // 2.
  readOnlyTable_ = AccessOf(mode) == platform::FileAccess::Read;

  // 3. Definition.
  try {
    // The buffer holds the largest definition within the limits and is then cut to the bytes read,
    // so that ReadTableDefinition can tell a short file.
    std::string image(kMaxDefinitionBytes, '\0');
    const std::int64_t got = defFile_->ReadAt(0, image.data(), image.size());
    if (got < 0) throw ENarweDBError("Table definition cannot be read");
    image.resize(std::size_t(got));
    def_ = ReadTableDefinition({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
    autoIncField_ = def_.AutoIncField();
    blobs_.clear();
    for (int f : def_.BlobFields()) {
      TBlob b;
      b.Field = f;
      blobs_.push_back(std::move(b));
    }
  } catch (const ENarweDBError& e) {
    // Only the definition file is open at this point, so clearing by hand is enough. The message
    // is kept for this exception type alone; after others lastError_ stays empty.
    lastError_ = e.Message();
    def_ = TTableDef{};
    blobs_.clear();
    defFile_.reset();
    return kOpenBadDefinition;
  } catch (...) {
    def_ = TTableDef{};
    blobs_.clear();
    defFile_.reset();
    return kOpenBadDefinition;
  }

  // 4. Record file.
  try {
    OpenRecordFile(flat::RecordFileName(tableName), def_.RecordLength, readOnlyTable_);
    // Deny-write on the definition keeps other writers out; sharing everything does not.
    SetPoolTrusted(mode != TnrwOpenMode::ReadShareAll);
  } catch (...) {
    CloseTable();
    return kOpenNoRecordFile;
  }

  // 5. Indexes.
  try {
    indexes_.Open(tableName, def_, def_.RecordLength, *this, readOnlyTable_);
  } catch (...) {
    CloseTable();
    return kOpenBadIndex;
  }

  // 6. Blob file, table information, free chain, compaction.
  try {
    // The blob file calls back when a value's first block moves, and SetBlobReference then
    // corrects the position in the owning record.
    if (def_.HasBlob)
      blobFile_.Open(flat::BlobFileName(tableName), readOnlyTable_,
                     [this](std::int32_t r, int f, std::int32_t p) { SetBlobReference(r, f, p); });
    // The table information is read through the indexes and holds the count and head of the free
    // chain, so this must follow the opening of the indexes.
    info_ = indexes_.ReadTableInfo();
    LoadFreeChain(info_.FreeCount, info_.FirstFree);
    // From here on CloseTable may write the free list back. If the open fails earlier, the flag
    // keeps an unloaded, empty list from replacing the stored chain.
    freeLoaded_ = true;
  } catch (...) {
    CloseTable();
    return kOpenBadData;
  }
  // Compaction renumbers records, so it runs before the cursor takes up a record number.
  if (!readOnlyTable_ && FreeList().size() >= kCompactFreeRecords) {
    // A compaction that finds the table inconsistent reports it (-6); one that cannot read or
    // write the files raises like the rest of this step (-5).
    bool ok = false;
    try {
      ok = CompactRecordFile();
    } catch (...) {
      CloseTable();
      return kOpenBadData;
    }
    if (!ok) {
      CloseTable();
      return kOpenCompactionFailed;
    }
  }

  // 7. Cursor on the whole table by index 0.
  active_ = true;
  // SelectIndex raises unless active_ is set, which is why the flag comes first.
  try {
    SelectIndex(0);
  } catch (...) {
    CloseTable();
    return kOpenCompactionFailed;
  }
  return kOpenOk;
}

// Also serves as the clean-up of a half-finished open, so each part checks whether there is
// anything to do. The order matters: the filter goes first, then the free list is saved while the
// indexes are open, and the record file closes last.
void TnrwDBEng::CloseTable() {
  if (active_) {
    try {
      FilterOff();
    } catch (...) {
    }
  }
  active_ = false;
  if (indexes_.IsOpen()) {
    if (!readOnlyTable_ && freeLoaded_) {
      try {
        // Sorting comes before FirstFree is taken, so that the stored head matches the chain
        // WriteFreeChain writes.
        SortFreeList();
        ++info_.ModCount;
        info_.FreeCount = std::int32_t(FreeList().size());
        info_.FirstFree = FreeList().empty() ? -1 : FreeList().front();
        indexes_.WriteTableInfo(info_);
        WriteFreeChain();
      } catch (...) {
      }
    }
    try {
      indexes_.Close();
    } catch (...) {
    }
  }
  // The blob file may compact itself and move first blocks, which rewrites records: the
  // record file is still open here.
  blobFile_.Close();
  blobs_.clear();
  CloseRecordFile();
  defFile_.reset();
  def_ = TTableDef{};
  autoIncField_ = -1;
  freeLoaded_ = false;
  currentRecord_ = -1;
  info_ = TTableInfo{};
}

void TnrwDBEng::WriteTableInfo() {
  ++info_.ModCount;
  indexes_.WriteTableInfo(info_);
}

void TnrwDBEng::ForgetIfCached(std::int32_t n) {
  try {
    Forget(n);
  } catch (const ENarweRecMgrError&) {
    // The slot holds another record: nothing of n is cached.
  }
}

// Moves live records from the end of the file into free numbers nearer its start and cuts the end
// off, leaving kFreeGrowth free records. Suppose that constant were 4: 20 records with 10 free
// give live 10 and target 14. If three live records lie at 14 or above, seven lie below, which
// leaves seven free numbers there: three take the moved records and four remain. False means that
// nothing can be gained or that the counts or indexes disagree.
bool TnrwDBEng::CompactRecordFile() {
  RescanFreeRecords();
  if (FreeList().size() <= std::size_t(kFreeGrowth)) return false;
  const std::int32_t live = RecordCount() - std::int32_t(FreeList().size());
  // Index 0 has one entry per live record; a different count means the free marks and the index
  // contradict each other, and no record is moved.
  if (live != indexes_.Index(0).EntryCount()) return false;
  const std::int32_t target = live + kFreeGrowth;
  std::uint8_t* rec = Work(wbOldImage);
  const auto image = WorkSpan(wbOldImage);
  for (std::int32_t n = target; n < RecordCount(); ++n) {
    if (IsInFreeList(n)) continue;
    ReadRecord(n, rec);
    const std::int32_t f = FreeList().front();
    if (f >= target) return false;
    for (int k = 0; k < indexes_.Count(); ++k) {
      // Find matches key and record number and leaves the index on that entry. The key does not
      // change in a move, so Replace only has to put in the new number.
      if (!indexes_.Index(k).Find(image, n)) return false;
      indexes_.Index(k).Replace(f);
    }
    // A blob value knows the record that owns it, so ownership must move along with the record.
    for (const TBlob& b : blobs_)
      if (FieldHasValue(rec, b.Field)) blobFile_.SetOwner(GetBlobRef(rec, FieldDesc(b.Field)), f);
    Store(f, rec);
    Release(f);
    // The image still sits in wbOldImage, so the free mark is built in another buffer. The vacated
    // record then reads as free until Truncate removes it.
    std::uint8_t* w = Work(wbScratch);
    std::memset(w, 0, std::size_t(RecordLength()));
    w[0] = kFreeRecordMark;
    WriteRaw(n, w);
    ForgetIfCached(n);
    TakeFirstFree();
  }
  KeepFirstFree(std::size_t(kFreeGrowth));
  Truncate(RecordCount() - target);
  return true;
}

// ---- cursor -------------------------------------------------------------------------------

void TnrwDBEng::Reload() {
  std::uint8_t* w = Work(wbCurrent);
  if (currentRecord_ >= 0) {
    try {
      ReadRecord(currentRecord_, w);
    } catch (...) {
      // The cursor is left without a record before the error goes on, so no half-read image passes
      // for a current one.
      std::memset(w, 0, std::size_t(RecordLength()));
      currentRecord_ = -1;
      ResetBlobCaches();
      throw;
    }
  } else {
    std::memset(w, 0, std::size_t(RecordLength()));
  }
  ResetBlobCaches();
}

// The reset is virtual, so a derived cursor also drops its range when the index changes.
void TnrwDBEng::SelectIndex(int k) {
  if (!active_) RaiseDB(kMsgTableOperations);
  if (k < 0 || k >= indexes_.Count()) RaiseDB(kMsgTableOperations);
  indexes_.SelectIndex(k);
  CursorReset();
}

bool TnrwDBEng::GoToRecord(std::int32_t recNo) {
  if (!active_ || recNo < 0 || recNo >= RecordCount() || IsInFreeList(recNo)) return false;
  try {
    // Reading into wbScratch keeps the current image intact if the record turns out not to be in
    // the index.
    ReadRecord(recNo, Work(wbScratch));
    if (!indexes_.Current().Find(WorkSpan(wbScratch), recNo)) return false;
  } catch (...) {
    return false;
  }
  currentRecord_ = recNo;
  Reload();
  return true;
}

void TnrwDBEng::CursorReset() {
  currentRecord_ = RecordCount() > 0 ? indexes_.Current().First() : -1;
  Reload();
}

// Without a range of its own, this class counts the range as empty when there is no current
// record.
bool TnrwDBEng::CursorRangeEmpty() { return currentRecord_ < 0; }

void TnrwDBEng::CursorAfterInsert(std::int32_t recNo) {
  // The insert left every index at its new entry; keys are unique, so a search would land
  // on that very entry again.
  TIndex& cur = indexes_.Current();
  if (cur.Record() != recNo) cur.Find(WorkSpan(wbCurrent), recNo);
  currentRecord_ = recNo;
  Reload();
}

// UpdateRecord has already put the current index on the new entry, so the flag makes no difference
// here.
void TnrwDBEng::CursorAfterUpdate(std::int32_t recNo, bool /*currentKeyChanged*/) {
  currentRecord_ = recNo;
  Reload();
}

void TnrwDBEng::CursorAfterDelete(std::int32_t /*recNo*/) {
  TIndex& cur = indexes_.Current();
  // The index still stands where the deleted entry was. Deleting C from B, C, D moves to D;
  // deleting D finds no next entry and falls back to C.
  std::int32_t r = cur.RecordAtOrNext();
  if (r < 0) r = cur.Last();
  currentRecord_ = r;
  Reload();
}

// Lets no exception out, because it runs while another one is being handled and that one must
// reach the caller.
void TnrwDBEng::CursorAfterFailure() {
  try {
    currentRecord_ = indexes_.IsOpen() ? indexes_.Current().Record() : -1;
    Reload();
  } catch (...) {
    currentRecord_ = -1;
    std::memset(Work(wbCurrent), 0, std::size_t(RecordLength()));
  }
}

// ---- write operations ---------------------------------------------------------------------

// Called from a catch block: keeps the engine's message and puts the cursor back on the record
// its index points at before the failure goes on to the caller.
void TnrwDBEng::RethrowFailedWrite() {
  // Throwing the active exception again sorts it by type; the outer throw then passes it on
  // unchanged. Calling this with no exception in flight would end the program.
  try {
    throw;
  } catch (const ENarweDBError& e) {
    lastError_ = e.Message();
    CursorAfterFailure();
    throw;
  } catch (...) {
    CursorAfterFailure();
    throw;
  }
}

void TnrwDBEng::InsertRecord() {
  if (!active_ || readOnlyTable_) RaiseDB(kMsgTableOperations);
  try {
    // Inserts reuse free records, so the list must have a front before one is taken.
    if (FreeList().empty()) GrowFreeList();
    const std::int32_t a = FreeList().front();
    std::uint8_t* rec = Work(wbCurrent);
    const auto image = WorkSpan(wbCurrent);
    // The number goes in before the index entries are made, since the field may be part of a key.
    // It overwrites whatever the caller put there, and NextAutoInc advances only after the record
    // is stored: with 7 stored here, the next insert gets 8.
    if (autoIncField_ >= 0) SetFieldInt32(rec, autoIncField_, FieldDesc(autoIncField_), info_.NextAutoInc);
    for (int k = 0; k < indexes_.Count(); ++k) {
      TIndex& ix = indexes_.Index(k);
      if (ix.Search(image)) throw EDuplicateKeyError(kMsgDuplicateKey);
      ix.Insert(a, image);
    }
    // Blobs come before Store because writing them puts their positions and status bytes into the
    // image, and after the key checks so that a duplicate writes no blob data.
    if (!blobs_.empty()) WriteChangedBlobs(a, rec);
    Store(a, rec);
    Release(a);
    RemoveFree(a);
    CursorAfterInsert(a);
    if (autoIncField_ >= 0) ++info_.NextAutoInc;
    WriteTableInfo();
    FilterRecordWritten(a);
  } catch (...) {
    RethrowFailedWrite();
  }
}

void TnrwDBEng::UpdateRecord() {
  if (!active_ || readOnlyTable_) RaiseDB(kMsgTableOperations);
  if (CursorRangeEmpty() || currentRecord_ < 0) RaiseDB(kMsgRangeEmpty);
  const std::int32_t r = currentRecord_;
  std::uint8_t* rec = Work(wbCurrent);
  const auto image = WorkSpan(wbCurrent);
  try {
    bool currentKeyChanged = false;
    // With a single live record no other key can collide, so the indexes are emptied and given one
    // new entry each.
    if (LiveRecordCount() == 1) {
      Store(r, rec);
      Release(r);
      indexes_.ClearAll();
      for (int k = 0; k < indexes_.Count(); ++k) {
        TIndex& ix = indexes_.Index(k);
        if (ix.Search(image)) RaiseDB(kMsgTableOperations);
        ix.Insert(r, image);
      }
      currentKeyChanged = true;
    } else {
      std::uint8_t* old = Work(wbOldImage);
      const auto oldImage = WorkSpan(wbOldImage);
      ReadRecord(r, old);
      TIndex& primary = indexes_.Index(0);
      // Finding the key is fine when it belongs to this very record. The test comes before any
      // index is touched, so a refused duplicate changes nothing.
      if (primary.Search(image) && primary.Record() != r) throw EDuplicateKeyError(kMsgDuplicateKey);
      std::vector<bool> changed(std::size_t(indexes_.Count()), false);
      for (int k = 0; k < indexes_.Count(); ++k) {
        TIndex& ix = indexes_.Index(k);
        // Indexes whose key stays the same are left alone. For the others the old entry goes
        // before Store, while the old image still finds it, and the new one is added afterwards.
        if (ix.Compare(image, oldImage) == 0) continue;
        changed[std::size_t(k)] = true;
        if (!ix.Find(oldImage, r)) RaiseDB(kMsgTableOperations);
        ix.Delete();
      }
      Store(r, rec);
      Release(r);
      for (int k = 0; k < indexes_.Count(); ++k) {
        if (!changed[std::size_t(k)]) continue;
        TIndex& ix = indexes_.Index(k);
        if (ix.Search(image)) RaiseDB(kMsgTableOperations);
        ix.Insert(r, image);
      }
      const int cur = indexes_.CurrentIndexNo();
      currentKeyChanged = changed[std::size_t(cur)];
      // The cursor hook expects the current index on the record's entry, so a changed key is
      // looked up again.
      if (currentKeyChanged) {
        if (!indexes_.Current().Find(image, r)) RaiseDB(kMsgTableCorrupted);
      }
    }
    // A rewritten value keeps its position, so a second Store is needed only when a blob reference
    // appeared or vanished.
    if (!blobs_.empty() && WriteChangedBlobs(r, rec) > 0) {
      Store(r, rec);
      Release(r);
    }
    CursorAfterUpdate(r, currentKeyChanged);
    WriteTableInfo();
    FilterRecordWritten(r);
  } catch (...) {
    RethrowFailedWrite();
  }
}

void TnrwDBEng::DeleteRecord() {
  if (!active_ || readOnlyTable_) RaiseDB(kMsgTableOperations);
  if (currentRecord_ < 0 || CursorRangeEmpty()) RaiseDB(kMsgRangeEmpty);
  const std::int32_t r = currentRecord_;
  try {
    // Deleting the last live record empties the files instead of adding to the free list. Unlike
    // EmptyTable, it keeps NextAutoInc, so numbers are not used again.
    if (LiveRecordCount() == 1) {
      ResetPool();
      Truncate(-1);
      indexes_.ClearAll();
      ClearFreeList();
      if (def_.HasBlob && blobFile_.IsOpen()) blobFile_.Clear();
      ResetBlobCaches();
      FilterRecordDeleted(r);
      CursorReset();
    } else {
      std::uint8_t* old = Work(wbOldImage);
      const auto oldImage = WorkSpan(wbOldImage);
      ReadRecord(r, old);
      // The index entries must go first, while the old image still supplies their keys; after that
      // the record is overwritten with a free mark.
      for (int k = 0; k < indexes_.Count(); ++k) {
        TIndex& ix = indexes_.Index(k);
        if (!ix.Find(oldImage, r)) RaiseDB(kMsgTableOperations);
        ix.Delete();
      }
      FreeRecordBlobs(old);
      if (IsInFreeList(r)) RaiseDB(kMsgTableOperations);
      std::uint8_t* w = Work(wbScratch);
      // The new free record points to the former head of the list: with 12 in front, deleting 5
      // makes 5 link to 12. A link of -1 ends the chain.
      MakeFreeRecord(w, RecordLength(), FreeList().empty() ? -1 : FreeList().front());
      WriteRaw(r, w);
      AddFree(r);
      ForgetIfCached(r);
      // The filter forgets the record before the cursor moves on, so a filtered search for the
      // next record does not meet its old result.
      FilterRecordDeleted(r);
      CursorAfterDelete(r);
    }
    WriteTableInfo();
  } catch (...) {
    RethrowFailedWrite();
  }
}

void TnrwDBEng::EmptyTable() {
  if (!active_ || readOnlyTable_) RaiseDB(kMsgTableOperations);
  ResetPool();
  Truncate(-1);
  indexes_.ClearAll();
  ClearFreeList();
  FilterClear();
  info_.NextAutoInc = 0;
  if (def_.HasBlob && blobFile_.IsOpen()) blobFile_.Clear();
  ResetBlobCaches();
  indexes_.SelectIndex(0);
  CursorReset();
}

// ---- blob caches --------------------------------------------------------------------------

TBlob* TnrwDBEng::BlobCache(int field) {
  for (TBlob& b : blobs_)
    if (b.Field == field) return &b;
  return nullptr;
}

// Returns null for a field that is not a blob. A cache already filled for the same record is
// returned as it is, unsaved changes included; a null field gives empty data without touching the
// blob file.
TBlob* TnrwDBEng::LoadBlobCache(int field, const std::uint8_t* record, std::int32_t recNo) {
  TBlob* b = BlobCache(field);
  if (!b) return nullptr;
  if (b->CacheState == TBlob::NotLoaded || b->Owner != recNo) {
    b->Data.clear();
    if (FieldHasValue(record, field)) {
      if (!blobFile_.IsOpen()) throw EBlobError(kMsgBlobInternal);
      b->Data = blobFile_.ReadValue(GetBlobRef(record, FieldDesc(field)), recNo);
    }
    b->Owner = recNo;
    b->CacheState = TBlob::Loaded;
  }
  return b;
}

void TnrwDBEng::ResetBlobCaches() {
  for (TBlob& b : blobs_) b.Reset();
}

// Writes the caches marked Changed and returns how many references in the record appeared or
// vanished. Giving a filled memo new text counts 0, emptying it counts 1, and filling a null one
// counts 1. The record image is altered only in memory, so storing it is up to the caller.
int TnrwDBEng::WriteChangedBlobs(std::int32_t recNo, std::uint8_t* record) {
  int changed = 0;
  for (TBlob& b : blobs_) {
    if (b.CacheState != TBlob::Changed) continue;
    const TFieldDesc& fd = FieldDesc(b.Field);
    if (!blobFile_.IsOpen()) throw EBlobError(kMsgBlobInternal);
    if (FieldHasValue(record, b.Field)) {
      const std::int32_t ref = GetBlobRef(record, fd);
      if (!b.Data.empty()) {
        if (blobFile_.RewriteValue(ref, b.Data) != ref) throw EBlobError(kMsgBlobInternal);
      } else {
        blobFile_.FreeValue(ref);
        SetBlobRef(record, fd, 0);
        record[b.Field] = kStatusNull;
        ++changed;
      }
    } else if (!b.Data.empty()) {
      const std::int32_t pos = blobFile_.WriteNewValue(b.Data, b.Field, recNo);
      SetBlobRef(record, fd, pos);
      record[b.Field] = kStatusValue;
      ++changed;
    }
    b.CacheState = TBlob::Loaded;
    b.Owner = recNo;
  }
  return changed;
}

// Needs the image from before the delete, since it holds the only references to the values.
void TnrwDBEng::FreeRecordBlobs(const std::uint8_t* record) {
  for (const TBlob& b : blobs_)
    if (FieldHasValue(record, b.Field)) blobFile_.FreeValue(GetBlobRef(record, FieldDesc(b.Field)));
}

void TnrwDBEng::SetBlobReference(std::int32_t recNo, int field, std::int32_t pos) {
  if (!BlobCache(field)) throw EBlobError(kMsgBlobInternal);
  std::uint8_t* rec = Fetch(recNo);
  rec[field] = kStatusValue;
  SetBlobRef(rec, FieldDesc(field), pos);
  try {
    Store(recNo, rec);
  } catch (...) {
    Release(recNo);
    throw;
  }
  // Fetch and Store each take a hold on the cached record, hence two releases; if Store fails,
  // only the one from Fetch is given back.
  Release(recNo);
  Release(recNo);
}

}  // namespace flat
