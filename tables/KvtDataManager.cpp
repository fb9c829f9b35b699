/*
 * Joins one table's files, record cache, write log, blob storage and indexes into an object shared
 * by the datasets that open the table. The first dataset to connect opens the table, and later
 * ones join if mode and password agree. Records are read through the cache, which LoadRecords
 * fills from the data file overlaid with images still waiting in the log. Changes go to indexes,
 * cache and log, and reach the files on a flush, an auto-flush or closing, records before headers.
 * A process-wide list keeps one manager per table name and location and destroys it when its last
 * dataset leaves.
 */
#include "tables/KvtDataManager.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>

#include "container/files/DiskFile.h"
#include "platform/Exception.h"
#include "platform/Random.h"
#include "platform/SystemMemory.h"
#include "platform/Text.h"

namespace kvt {

using platform::AnsiString;

namespace {

// The .dat file holds headers and records, .idx the indexes, .bif the blob headers and .bdf the
// blocks of blob values.
constexpr const char* kDat = ".dat";
constexpr const char* kIdx = ".idx";
constexpr const char* kBif = ".bif";
constexpr const char* kBdf = ".bdf";

// Moves the file's position, which the other users of the file share, so SaveTableHeaders seeks to
// 0 again before it writes.
void ReadAt(ksfs::TAbstractFile& f, std::int64_t at, void* buffer, std::int32_t count) {
  f.Seek(at, ksfs::soFromBeginning);
  f.ReadBuffer(buffer, count);
}

// Gives a header whose numbers contradict the file the same message as a read that runs past its
// end.
[[noreturn]] void StreamReadError() { throw Exception("TAbstractFile.ReadBuffer - Stream read error"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, datasets

TKorvelDataManager::TKorvelDataManager(std::string tableName, TkvTableLocation* location)
    : tableName_(std::move(tableName)), location_(location) {
  // CloseTable catches its flush failures and hands the text to this hook. Until another is set,
  // the text goes to the standard error stream.
  onCloseError = [](const std::string& message) { std::cerr << message << '\n'; };
}

// The raw pointer is taken for the delegated constructor first, and ownership moves in the body.
// location_ and ownLocation_ then name the same object, which lives as long as the manager.
TKorvelDataManager::TKorvelDataManager(std::string tableName, std::unique_ptr<TkvTableLocation> location)
    : TKorvelDataManager(std::move(tableName), location.get()) {
  ownLocation_ = std::move(location);
}

TKorvelDataManager::~TKorvelDataManager() {
  try {
    CloseTable();
  } catch (...) {
    // Closing reports its own failures; nothing may leave a destructor.
  }
}

// Derives one storage mode from the flags of the connected datasets. A single temporary dataset
// decides the mode before InMemory is looked at; otherwise the datasets must agree. With three
// datasets of which two are in memory, inMemory is 2, less than 3, and the call throws; with 3 it
// gives kStoreMemory, with 0 kStoreOwn.
std::uint8_t TKorvelDataManager::DetectFileStoreMode() const {
  if (datasets_.empty())
    throw Exception("TKorvelDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = " +
                    std::to_string(datasets_.size()));
  int temporary = 0, inMemory = 0;
  for (const TkvDatasetLink* d : datasets_) {
    if (d->Temporary) ++temporary;
    if (d->InMemory) ++inMemory;
  }
  if (temporary > 1)
    throw Exception("TKorvelDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!");
  if (temporary == 1) return kStoreTemporary;
  if (inMemory > 0 && inMemory < int(datasets_.size()))
    throw Exception(
        "TKorvelDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory modes.");
  return inMemory > 0 ? kStoreMemory : kStoreOwn;
}

// Adds a dataset to the table and opens the table if it is the first one. A conflict of modes or a
// wrong password for a joining dataset throws, while a failed open comes back as a result code. In
// these cases the dataset is not left in the list.
std::int8_t TKorvelDataManager::ConnectDataset(TkvDatasetLink* dataset) {
  platform::CriticalSectionGuard guard(lock_);
  const bool others = !datasets_.empty();
  if (others) {
    if (dataset->InMemory != (storeMode_ == kStoreMemory))
      throw Exception("TKorvelDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    if (dataset->Temporary && storeMode_ != kStoreTemporary)
      throw Exception("TKorvelDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
  }
  // DetectFileStoreMode counts the whole list, so the dataset goes in before the checks are
  // finished, and the failure branches below take it off again.
  datasets_.push_back(dataset);
  if (others) {
    // Passwords are compared for an encrypted table only; a dataset joining a plain table may
    // bring any password.
    if (Encrypted() && dataset->Password != password_) {
      datasets_.pop_back();
      throw Exception("TKorvelDataManager.ConnectDataset - Inavlid password for table \"" + tableName_ + "\"");
    }
    if (!dataset->ReadOnly && readOnly_ && !filesNotWritable_) {
      // The files were opened for reading only; they reopen for writing.
      try {
        for (ksfs::TAbstractFile* f : {datFile_, idxFile_, bifFile_, bdfFile_})
          if (f) f->SetReadOnly(false);
        // Reached only after each open file has accepted writing. If one refuses, readOnly_ stays
        // set, and filesNotWritable_ keeps later datasets from trying again.
        readOnly_ = false;
      } catch (const std::exception&) {
        filesNotWritable_ = true;
      }
    }
    if (filesNotWritable_) dataset->ReadOnly = true;
    return kOpenOk;
  }
  // The first dataset brings the cache size, password and blob block size; datasets that join
  // later share them.
  cacheSize_ = dataset->CacheSize;
  password_ = dataset->Password;
  cacheEnabled_ = dataset->CacheEnabled;
  readOnly_ = dataset->ReadOnly;
  blobBlockSize_ = dataset->BlobBlockSize;
  try {
    storeMode_ = DetectFileStoreMode();
  } catch (...) {
    datasets_.pop_back();
    throw;
  }
  const std::int8_t result = OpenTable();
  if (result != kOpenOk) {
    datasets_.pop_back();
    return result;
  }
  // OpenTable may have obtained the files for reading only although the dataset asked for writing,
  // so the dataset is told here.
  if (filesNotWritable_) {
    dataset->ReadOnly = true;
    readOnly_ = true;
  }
  return kOpenOk;
}

// Returns true when no dataset is left, which kvReleaseDataManager takes as the sign to destroy
// the manager. The table is not closed here, and a dataset that is not in the list is ignored.
bool TKorvelDataManager::DisconnectDataset(TkvDatasetLink* dataset) {
  platform::CriticalSectionGuard guard(lock_);
  auto it = std::find(datasets_.begin(), datasets_.end(), dataset);
  if (it != datasets_.end()) datasets_.erase(it);
  if (datasets_.empty()) return true;
  storeMode_ = DetectFileStoreMode();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Files and headers

void TKorvelDataManager::ReadTableHeaders() {
  ksfs::TAbstractFile& f = *datFile_;
  const std::int64_t size = f.Size();
  std::uint8_t probe[8];
  // The layout must be known before the header can be decoded, so the version is first probed at
  // the place each layout keeps it. In a file too short for the second probe, atNew stays empty
  // and GuessVersion has the old place alone to go by.
  ReadAt(f, kOldVersionOffset, probe, 8);
  const double atOld = platform::LoadF64(probe);
  std::optional<double> atNew;
  if (size > kVersionProbeMinFileSize) {
    ReadAt(f, kVersionOffset, probe, 8);
    atNew = platform::LoadF64(probe);
  }
  const bool old = IsOldLayout(GuessVersion(atOld, atNew));
  std::vector<std::uint8_t> head(std::size_t(old ? kOldTableHeaderSize : kTableHeaderSize));
  ReadAt(f, 0, head.data(), std::int32_t(head.size()));
  TableHeader h = DecodeTableHeader(head, old);
  CheckVersion(h.Version, tableName_);
  // A header whose own version names the other layout (4.49 to 4.501 at offset 40, then
  // something else at 268) is damaged.
  if (IsOldLayout(h.Version) != old) StreamReadError();
  if (h.FieldCount < 0)
    throw Exception("Error in TKorvelDataManager.ReadTableHeaders - invalid field count = " +
                    std::to_string(h.FieldCount));
  // Runs before the field headers are read, so a field count the file has no room for never sizes
  // the buffer below.
  if (HeaderSizeOf(h.Version, h.FieldCount) > size) StreamReadError();
  const std::int32_t fh = FieldHeaderSizeOf(h.Version);
  std::vector<std::uint8_t> bytes(std::size_t(h.FieldCount) * std::size_t(fh));
  if (!bytes.empty()) ReadAt(f, TableHeaderSizeOf(h.Version), bytes.data(), std::int32_t(bytes.size()));
  std::vector<FieldHeader> fields;
  fields.reserve(std::size_t(h.FieldCount));
  std::int32_t blobs = 0;
  for (std::int32_t i = 0; i < h.FieldCount; ++i) {
    fields.push_back(DecodeFieldHeader(platform::Bytes(bytes.data() + std::size_t(i) * std::size_t(fh),
                                                       std::size_t(fh)),
                                       old));
    if (IsBlobFieldType(fields.back().Type)) ++blobs;
  }
  RecordLayout layout = RecordLayout::Compute(h, fields);
  // A negative count has its own message. The check after it divides the bytes behind the headers
  // by the record size: with 1000 header bytes, 50-byte records and a file of 1240 bytes, 240 / 50
  // gives 4, so a count of 4 passes and 5 is a read error.
  if (h.RecordCount < 0)
    throw Exception("Error in TKorvelDataManager.ReadTableHeaders - invalid record count = " +
                    std::to_string(h.RecordCount));
  // Every structure of an open table is sized from RecordCount: a count the file cannot hold
  // fails here with the read error its first missing record would give.
  if ((size - layout.HeaderSize()) / layout.RecordSize() < h.RecordCount) StreamReadError();
  // The members are replaced only now, after the checks on the file's numbers have passed.
  tableHeader = std::move(h);
  fieldHeaders_ = std::move(fields);
  layout_ = std::move(layout);
  blobFieldCount_ = blobs;
  indexLayout_ = KvtIndexLayoutOf(tableHeader, fieldHeaders_, layout_);
  const std::int64_t exact = layout_.RecordOffset(tableHeader.RecordCount);
  // Bytes past the last counted record are cut off. A flush writes records before the header that
  // counts them, so an interrupted one can leave such a tail; a read-only file keeps it.
  if (size > exact && !f.ReadOnly()) f.SetSize(exact);
}

// Writes the table header and field headers as one block at the start of the file. It neither
// flushes nor touches the records, so callers put the records out first.
void TKorvelDataManager::SaveTableHeaders() {
  const std::string bytes = EncodeHeaders(tableHeader, fieldHeaders_);
  datFile_->Seek(0, ksfs::soFromBeginning);
  datFile_->WriteBuffer(bytes.data(), std::int32_t(bytes.size()));
}

// Makes the file end right behind the last counted record, which also gives back the room of
// deleted records.
void TKorvelDataManager::SetRecordFileSize() {
  datFile_->SetSize(layout_.RecordOffset(tableHeader.RecordCount));
}

// Returns false only when the table is to be opened and its .dat file does not exist; other
// failures throw. Files opened before a throw stay in their members, so OpenTable and CreateTable
// call CloseFiles on their error paths.
bool TKorvelDataManager::OpenFiles(bool create) {
  fs_ = location_->FileSystem(storeMode_);
  if (fs_ == nullptr)
    throw Exception("TKorvelDataManager.OpenFiles - no file system for table \"" + tableName_ + "\"");
  bool readOnly = readOnly_;
  if (location_->ReadOnly() && !readOnly) {
    // The database could only be had for reading: so are its tables.
    filesNotWritable_ = true;
    readOnly = true;
  }
  if (!create && !fs_->FileExists(FileName(kDat))) return false;
  // readOnly is captured by reference: once one file can be had for reading only, the files after
  // it are requested read-only as well.
  auto open = [&](const char* ext, bool createIt) {
    try {
      ksfs::TAbstractFile* file = fs_->OpenFile(FileName(ext), createIt, readOnly, false);
      if (file->ReadOnly() && !readOnly) {
        // The file could only be had for reading: the whole table is read-only.
        filesNotWritable_ = true;
        readOnly = true;
      }
      return file;
    } catch (const std::exception&) {
      throw Exception("TKorvelDataManager.OpenFiles - can not open file \"" + FileName(ext) +
                      "\", bCreated = " + (createIt ? "1" : "0") + ", ReadOnly = " + (readOnly ? "1" : "0"));
    }
  };
  datFile_ = open(kDat, create);
  // The headers are read before the other files are opened because blobFieldCount_ decides whether
  // the blob files are expected.
  if (!create) ReadTableHeaders();
  const bool idxExists = create || fs_->FileExists(FileName(kIdx));
  if (!idxExists && readOnly)
    throw Exception("TKorvelDataManager.OpenFiles - can not open file \"" + FileName(kIdx) +
                    "\", bCreated = 0, ReadOnly = 1");
  // A missing index file is created when the table may be written. For a read-only table it is an
  // error, raised just above.
  idxFile_ = open(kIdx, create || !idxExists);
  // A new table gets both blob files even without blob fields; CreateTable deletes them again in
  // that case.
  if (create || blobFieldCount_ > 0) {
    bifFile_ = open(kBif, create);
    bdfFile_ = open(kBdf, create);
  }
  if (filesNotWritable_) readOnly_ = true;
  return true;
}

// Can be called with some or none of the files open, and repeatedly, because each pointer is
// cleared whether or not closing succeeded.
void TKorvelDataManager::CloseFiles() {
  for (ksfs::TAbstractFile** f : {&bdfFile_, &bifFile_, &idxFile_, &datFile_}) {
    if (*f != nullptr && fs_ != nullptr) {
      try {
        fs_->CloseFile(*f);
      } catch (const std::exception&) {
        // A file that fails to close is gone from the list all the same.
      }
    }
    *f = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TKorvelDataManager::MakeCipher() {
  // cipher_ is set only for an encrypted table with a nonblank password. LoadRecords and LogRecord
  // throw when they need it and it is null.
  cipher_.reset();
  if (Encrypted() && !password_.empty()) cipher_ = std::make_unique<TkvRecordCipher>(password_);
}

// Tests the password by deciphering record 0 straight from the file, and leaves cipher_ in place
// for later reads. An empty table has no record to test, so any nonblank password is accepted
// there.
bool TKorvelDataManager::CheckPassword() {
  if (password_.empty()) return false;
  MakeCipher();
  if (tableHeader.RecordCount == 0) return true;
  std::vector<std::uint8_t> rec(std::size_t(layout_.RecordSize()));
  ReadAt(*datFile_, layout_.RecordOffset(0), rec.data(), layout_.RecordSize());
  return cipher_->Decipher(rec.data(), layout_);
}

// Replaces any cache there was. Changes not yet flushed survive this, because the loader calls
// LoadRecords, which takes pending images from the log. The loader holds this manager's pointer,
// so the cache must not outlive it.
void TKorvelDataManager::CreateCache() {
  const std::uint64_t memory = TkvRecordsArray::availableMemory();
  const bool full = TkvRecordsArray::ChooseFullMode(cacheEnabled_, cacheSize_, tableHeader.RecordCount,
                                                     layout_.RecordSize(), memory);
  cache_ = std::make_unique<TkvRecordsArray>(
      full, cacheSize_, layout_.RecordSize(),
      [this](std::int32_t first, std::int32_t count, std::uint8_t* out) { LoadRecords(first, count, out); },
      TkvRecordsArray::FullPageSlots(cacheSize_, layout_.RecordSize(), memory));
}

// Opens files, cache, blobs, password, log and indexes in that order and turns standard exceptions
// into a result code, with the text kept in lastOpenError_. Opening a table that is already open
// succeeds and changes nothing.
std::int8_t TKorvelDataManager::OpenTable() {
  platform::CriticalSectionGuard guard(lock_);
  if (open_) return kOpenOk;
  lastOpenError_.clear();
  tableHeader = TableHeader{};
  fieldHeaders_.clear();
  blobFieldCount_ = 0;
  filesNotWritable_ = false;
  // Releases whatever the open had built so far. The objects that work on the files go before the
  // files are closed.
  auto fail = [&](std::int8_t code) {
    open_ = false;
    indexes_.reset();
    blobs_.reset();
    log_.reset();
    cache_.reset();
    cipher_.reset();
    CloseFiles();
    return code;
  };
  try {
    if (!OpenFiles(false)) return fail(kOpenNoTable);
  } catch (const std::exception& e) {
    lastOpenError_ = e.what();
    return fail(kOpenError);
  }
  try {
    CreateCache();
    // Blob headers are loaded in a try block of their own so that damage there gives
    // kOpenBadBlobHeaders and not the general error.
    if (blobFieldCount_ > 0) {
      try {
        MakeBlobs();
        blobs_->Load();
      } catch (const std::exception& e) {
        lastOpenError_ = e.what();
        return fail(kOpenBadBlobHeaders);
      }
    }
    // CheckPassword also makes the cipher, so it must have passed before a record is loaded
    // through the cache.
    if (Encrypted() && !CheckPassword()) return fail(kOpenBadPassword);
    if (!Encrypted()) cipher_.reset();
    // Set before the open is finished, because RecordPointer throws and FlushBuffers does nothing
    // while the table counts as closed. A failure below resets it through fail.
    open_ = true;
    log_ = std::make_unique<TkvBufferLogArray>(datFile_, layout_.HeaderSize(), layout_.RecordSize(), bdfFile_,
                                               blobs_ ? blobs_->BlockSize() : blobBlockSize_, logLimits);
    // From here on the blob storage hands its writes to this object, whose LogBlob, ReserveBlob
    // and FillBlob pass them to log_; the log must therefore exist already.
    if (blobs_) blobs_->SetWriteTarget(this);
    indexes_ = std::make_unique<TKvtIndexSet>(*this);
    indexes_->SetProgress(this);
    indexes_->LoadIndexFile();
    // On a read-only table FlushBuffers returns at once, so a repair then lasts only as long as
    // the table is open.
    if (blobs_ && blobs_->Reconcile(tableHeader.RecordCount)) {
      // Blob headers and records disagreed: the repaired state is a change of its own.
      ++tableHeader.ChangeCounter;
      FlushBuffers();
    }
  } catch (const std::exception& e) {
    lastOpenError_ = e.what();
    return fail(kOpenError);
  }
  // CloseTable writes only when this is set, so a table whose open was not completed is never
  // flushed.
  openCompleted_ = true;
  return kOpenOk;
}

// Flushes a writable table, then releases everything whether or not the flush succeeded. Flush
// failures are reported through onCloseError and not thrown, and changes still in the log at that
// point are lost.
void TKorvelDataManager::CloseTable() {
  platform::CriticalSectionGuard guard(lock_);
  if (!open_ && datFile_ == nullptr) return;
  if (!readOnly_ && openCompleted_) {
    try {
      // A blob record count that differs from the table's stops the flush before anything is
      // written; the throw ends in the handler below.
      if (blobs_ && blobs_->RecordCount() != tableHeader.RecordCount)
        throw Exception("TKorvelDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
      FlushBuffers();
      // The index file carries the change counter it was saved at, and is written again only if
      // the table has changed since.
      if (indexes_ && indexes_->IndexFileChangeCounter() != tableHeader.ChangeCounter) indexes_->SaveIndexFile();
      SetRecordFileSize();
    } catch (const std::exception&) {
      if (onCloseError)
        onCloseError(
            "TKorvelDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other "
            "application.");
    }
  }
  // Indexes, blobs, log and cache refer to the files or to this object, so they go before
  // CloseFiles.
  indexes_.reset();
  blobs_.reset();
  log_.reset();
  cache_.reset();
  cipher_.reset();
  CloseFiles();
  open_ = false;
  openCompleted_ = false;
}

// ---------------------------------------------------------------------------------------------
// Blobs and indexes

void TKorvelDataManager::MakeBlobs() {
  // Needs the blob files open and the table header filled in, since the codec settings come from
  // the header. OpenTable follows this with Load, CreateTable with CreateEmpty.
  blobs_ = std::make_unique<TkvBlobStorage>(tableName_, blobFieldCount_, blobBlockSize_);
  blobs_->Attach(bifFile_, bdfFile_);
  blobs_->SetCodec(tableHeader.BLOBCompression, Encrypted(), password_, tableHeader.Version);
  // A rewritten value must not land in the blocks the header file on disk still names for
  // its old value: a crash before the new header file is down would garble it.
  blobs_->SetKeepFreed(true);
}

// Does nothing for a table without blobs or one that is read-only. The log must have been written
// out before, because the image saved here names blocks that the log puts into the .bdf file.
void TKorvelDataManager::SaveBlobHeaders() {
  if (!blobs_ || readOnly_) return;
  // Waits for a header save still running in the background, so that two saves never overlap.
  blobs_->FinishSave();
  // A container holds written pages back and writes them out in page order, not in the
  // order they were written: the blocks the new image names must be down before it is
  // written at all, and the blocks it lets go are reused only once it is down.
  bdfFile_->Flush();
  blobs_->Save();
  bifFile_->Flush();
  blobs_->ReleaseFreed();
}

// Turns a field number into its position among the blob fields, which is how the blob storage
// counts. With the fields string, blob, integer, blob, field 1 has rank 0 and field 3 rank 1,
// while field 2 throws. The operation name serves the message only.
std::int32_t TKorvelDataManager::BlobRank(std::int32_t field, const char* operation) const {
  if (field < 0 || field >= std::int32_t(fieldHeaders_.size()) || !IsBlobFieldType(fieldHeaders_[std::size_t(field)].Type))
    throw Exception(std::string("Error in TKorvelDataManager.") + operation + " - field " + std::to_string(field) +
                    " is not a blob field.");
  std::int32_t rank = 0;
  for (std::int32_t i = 0; i < field; ++i)
    if (IsBlobFieldType(fieldHeaders_[std::size_t(i)].Type)) ++rank;
  return rank;
}

// Lets a caller write blob values for a record before the record is appended. With 10 records this
// makes the blob count 11; AppendRecord then sees that it is no longer 10 and adds no second
// entry.
void TKorvelDataManager::kvAddBLOBRecord() {
  platform::CriticalSectionGuard guard(lock_);
  RequireWritable("kvAddBLOBRecord");
  if (!blobs_) return;
  if (blobs_->BlobMap().ItemCount() != blobs_->RecordCount())
    throw Exception("TKorvelDataManager.kvAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  blobs_->AddRecord();
}

void TKorvelDataManager::ReadBLOBValue(platform::TStream* stream, std::int32_t field, std::int32_t physRecNo) {
  platform::CriticalSectionGuard guard(lock_);
  RequireOpen("kvReadBLOBValue");
  const std::int32_t rank = BlobRank(field, "kvReadBLOBValue");
  // Values read ahead belong to the change counter at which they were fetched. Appending,
  // rewriting or deleting a record raises the counter, and deleting also renumbers a record, so
  // older values are dropped and this one is read afresh.
  if (aheadCounter_ != tableHeader.ChangeCounter) blobs_->DropReadAhead();
  blobs_->ReadValue(stream, rank, physRecNo);
}

// Works as a hint: a closed table, a table without blobs or a field that is no blob field is
// passed over silently, where ReadBLOBValue would throw.
void TKorvelDataManager::ReadBLOBAhead(std::int32_t field, std::span<const std::int32_t> physRecNos) {
  platform::CriticalSectionGuard guard(lock_);
  if (!open_ || !blobs_ || field < 0 || field >= std::int32_t(fieldHeaders_.size()) ||
      !IsBlobFieldType(fieldHeaders_[std::size_t(field)].Type))
    return;
  if (aheadCounter_ != tableHeader.ChangeCounter) {
    blobs_->DropReadAhead();
    aheadCounter_ = tableHeader.ChangeCounter;
  }
  blobs_->ReadAhead(BlobRank(field, "kvReadBLOBValue"), physRecNos);
}

// The value goes to the log through the blob storage and may trigger an auto-flush. ChangeCounter
// is not raised here; the record calls do that.
void TKorvelDataManager::WriteBLOBValue(platform::TStream* stream, std::int32_t field, std::int32_t physRecNo) {
  platform::CriticalSectionGuard guard(lock_);
  RequireWritable("kvWriteBLOBValue");
  const std::int32_t rank = BlobRank(field, "kvWriteBLOBValue");
  blobs_->WriteValue(stream, rank, physRecNo);
  AutoFlushCheck();
}

void TKorvelDataManager::DeleteBLOBValue(std::int32_t field, std::int32_t physRecNo) {
  platform::CriticalSectionGuard guard(lock_);
  RequireWritable("DeleteBLOBValue");
  const std::int32_t rank = BlobRank(field, "DeleteBLOBValue");
  blobs_->DeleteValue(rank, physRecNo);
}

// Copies the block runs into the log's own part type and moves the bytes on, so the caller's
// buffer is given up.
void TKorvelDataManager::LogBlob(std::vector<std::uint8_t> buffer, TkvBlobParts parts) {
  std::vector<TkvLogPart> logParts;
  logParts.reserve(parts.size());
  for (const TkvBlobPart& p : parts) logParts.push_back(TkvLogPart{p.StartBlock, p.BlockCount});
  log_->LogBlob(std::move(buffer), std::move(logParts));
}

// Takes a place in the log for a value whose bytes are not ready yet; FillBlob supplies them later
// under the returned slot. Without a log the answer is kNoSlot.
std::size_t TKorvelDataManager::ReserveBlob(std::int64_t maxBytes) {
  if (!log_) return kNoSlot;
  return log_->ReserveBlob(maxBytes);
}

void TKorvelDataManager::FillBlob(std::size_t slot, std::vector<std::uint8_t> buffer, TkvBlobParts parts) {
  std::vector<TkvLogPart> logParts;
  logParts.reserve(parts.size());
  for (const TkvBlobPart& p : parts) logParts.push_back(TkvLogPart{p.StartBlock, p.BlockCount});
  log_->FillBlob(slot, std::move(buffer), std::move(logParts));
}

// Tests the same conditions under which FlushBlobWrites has something to do.
bool TKorvelDataManager::BlobWritesPending() { return log_ && log_->Count() != 0 && !readOnly_; }

void TKorvelDataManager::FlushBlobWrites() {
  // A value is read from T.bdf: its blocks must be there, and the header file must not name
  // blocks that only the log holds.
  if (!log_ || log_->Count() == 0 || readOnly_) return;
  // The log holds record images as well as blob blocks, so the table header and file size have to
  // follow it here too, before the blob headers.
  WriteOutLog();
  SaveTableHeaders();
  SetRecordFileSize();
  SaveBlobHeaders();
}

// Passes index-building progress on to each connected dataset that has a receiver.
void TKorvelDataManager::BuildIndexesProgress(double percentDone, bool bStart, bool bFinish) {
  for (TkvDatasetLink* d : datasets_)
    if (d->Progress) d->Progress->BuildIndexesProgress(percentDone, bStart, bFinish);
}

// The reference is good until the table closes, or until CreateTable ends if it was taken while a
// table was being created.
TKvtIndexSet& TKorvelDataManager::Indexes() {
  if (!indexes_) throw Exception("Error in TKorvelDataManager.Indexes - table is not opened.");
  return *indexes_;
}

ksfs::TAbstractFile& TKorvelDataManager::IndexFile() {
  if (idxFile_ == nullptr) throw Exception("Error in TKorvelDataManager.IndexFile - the index file is not open.");
  return *idxFile_;
}

// ---------------------------------------------------------------------------------------------
// Creating a table

namespace {

// Checks length, the characters period and brackets, and a space at either end. An empty name
// passes, so CreateTable rejects empty names itself. kind goes into the middle of a message,
// kindCap to its start.
void CheckName(const AnsiString& name, const char* kind, const char* kindCap) {
  if (name.size() > std::size_t(kMaxNameLength))
    throw Exception(std::string(kindCap) + " name must have <= 253 chars. Please shorten " + kind + " name \"" + name +
                    "\"");
  const bool bad = name.find_first_of(".[]") != AnsiString::npos || (!name.empty() && name.front() == ' ') ||
                   (!name.empty() && name.back() == ' ');
  if (bad)
    throw Exception(std::string("Invalid ") + kind + " name \"" + name + "\". " +
                    "Make sure that the name doen't contain a period (.)," +
                    "bracket ([]) leading or trailing space, or non-printable " +
                    "character such as a carriage return");
}

// Seeded from the platform's random bytes on first use. Setting up the static is guarded by the
// language, drawing from it is not, so kvRandomName draws under a lock.
std::mt19937& RandomEngine() {
  static std::mt19937 engine = [] {
    std::uint32_t seed = 0;
    platform::RandomBytes(&seed, sizeof seed);
    return std::mt19937(seed);
  }();
  return engine;
}

}  // namespace

// Draws numbers until prefix plus number is not in use; without an inUse function the first draw
// is taken. The lock covers the draw only, so a slow inUse does not hold up other threads.
AnsiString kvRandomName(std::string_view prefix, const std::function<bool(const AnsiString&)>& inUse) {
  static platform::CriticalSection engineLock;  // tables of different locations create side by side
  std::uniform_int_distribution<std::int32_t> draw(0, 2147483646);
  for (;;) {
    std::int32_t number;
    {
      platform::CriticalSectionGuard guard(engineLock);
      number = draw(RandomEngine());
    }
    AnsiString name = AnsiString(prefix) + std::to_string(number);
    if (!inUse || !inUse(name)) return name;
  }
}

// Checks the definitions, writes the files of an empty table and closes them again. The table is
// not open afterwards; connecting a dataset opens it.
void TKorvelDataManager::CreateTable(const std::vector<TkvFieldDef>& fields, const TkvCreateOptions& options,
                                     const std::vector<TkvIndexDef>& indexes) {
  platform::CriticalSectionGuard guard(lock_);
  if (open_) throw Exception("Error in TKorvelDataManager.CreateTable - table is open.");
  for (const TkvFieldDef& d : fields) {
    if (d.Name.empty()) throw Exception("TKorvelDataManager.CreateTable - field name is empty.");
    CheckName(d.Name, "field", "Field");
  }
  for (const TkvIndexDef& d : indexes) {
    if (d.Name.size() > std::size_t(kMaxNameLength)) CheckName(d.Name, "index", "Index");
    if (d.Name.empty()) throw Exception("Index name cannot be not blank. Please set non-blank index name.");
    CheckName(d.Name, "index", "Index");
  }
  TableHeader h;
  h.IdFieldMode = kIdHidden;
  std::vector<FieldHeader> headers;
  bool idTaken = false;
  for (const TkvFieldDef& d : fields) {
    std::uint8_t type = d.Type;
    // The first auto-increment field becomes the record id, which lives in the table header and
    // gets no field header. Later ones are stored as plain integers. The fields A (autoinc), B
    // (string), C (autoinc) give the id name A and a FieldCount of 2, for B and an integer C.
    if (type == platform::ftAutoInc) {
      if (!idTaken) {
        idTaken = true;
        h.IdFieldName = d.Name;
        h.IdFieldMode = kIdVisible;
        continue;
      }
      type = platform::ftInteger;
    }
    if (!IsSupportedFieldType(type)) throw Exception("Error in TKorvelDataManager.CreateTable - Unsupported DB type!");
    const std::int32_t stored = StoredSizeOf(type, d.Size);
    if (type == platform::ftString && stored <= 0)
      throw Exception("Error in TKorvelDataManager.CreateTable - illegal string size !");
    if (type == platform::ftBytes && stored <= 0)
      throw Exception("Error in TKorvelDataManager.CreateTable - illegal ftBytes size !");
    if (type == platform::ftWideString && stored <= 0)
      throw Exception("Error in TKorvelDataManager.CreateTable - illegal wide string size !");
    headers.push_back(FieldHeader{d.Name, type, stored, d.Required});
  }
  // Without an auto-increment field the id stays hidden, but it still needs a name that matches no
  // field, compared without regard to case as InternalGetFieldNo does.
  if (!idTaken)
    h.IdFieldName = kvRandomName("id", [&](const AnsiString& name) {
      return std::any_of(fields.begin(), fields.end(),
                         [&](const TkvFieldDef& d) { return platform::SameTextAscii(d.Name, name); });
    });
  h.FieldCount = std::int32_t(headers.size());
  h.BLOBCompression = options.BLOBCompression;
  h.Encrypted = options.Encrypted ? 1 : 0;
  // Computed into a local first, so a definition that fails here leaves the members of this object
  // as they were.
  RecordLayout layout = RecordLayout::Compute(h, headers);

  tableHeader = h;
  fieldHeaders_ = std::move(headers);
  layout_ = std::move(layout);
  indexLayout_ = KvtIndexLayoutOf(tableHeader, fieldHeaders_, layout_);
  blobFieldCount_ = std::int32_t(std::count_if(fieldHeaders_.begin(), fieldHeaders_.end(),
                                               [](const FieldHeader& f) { return IsBlobFieldType(f.Type); }));
  password_ = options.Password;
  blobBlockSize_ = options.BlobBlockSize;
  readOnly_ = false;
  creating_ = true;
  // Runs after success and failure alike. The cache and log are not made while creating, so only
  // indexes, blobs and files are released.
  auto done = [&] {
    indexes_.reset();
    blobs_.reset();
    CloseFiles();
    creating_ = false;
  };
  try {
    OpenFiles(true);
    SaveTableHeaders();
    SetRecordFileSize();
    if (blobFieldCount_ == 0) {
      // OpenFiles has just created the blob files. Without blob fields they are closed and
      // deleted, matching OpenTable, which opens them only when blobFieldCount_ is above 0.
      fs_->CloseFile(bifFile_);
      bifFile_ = nullptr;
      fs_->CloseFile(bdfFile_);
      bdfFile_ = nullptr;
      fs_->DeleteFile(FileName(kBif));
      fs_->DeleteFile(FileName(kBdf));
    } else {
      MakeBlobs();
      blobs_->CreateEmpty();
      blobs_->Save();
    }
    indexes_ = std::make_unique<TKvtIndexSet>(*this);
    indexes_->CreateSystemIndexes(options.AutoIndexes);
    for (const TkvIndexDef& d : indexes) {
      // Names with the system prefix are left out, because CreateSystemIndexes above has charge of
      // those indexes.
      if (d.Name.rfind(kSystemIndexPrefix, 0) == 0) continue;
      indexes_->InternalAddIndex(d.Name, d.Fields, d.CaseInsensitiveFields, d.DescendingFields, d.Options, true,
                                 TKvtBuildCaller::Silent);
    }
    indexes_->SaveIndexFile();
    datFile_->Flush();
  } catch (...) {
    done();
    throw;
  }
  done();
}

// ---------------------------------------------------------------------------------------------
// Field lookup

std::int32_t TKorvelDataManager::InternalGetFieldNo(std::string_view name, bool raise) const {
  // Returns the field's position, -1 for the record id, or -2 for an unknown name when raise is
  // false. Callers must not use a negative result as an index into fieldHeaders_.
  for (std::size_t i = 0; i < fieldHeaders_.size(); ++i)
    if (platform::SameTextAscii(fieldHeaders_[i].Name, name)) return std::int32_t(i);
  if (platform::SameTextAscii(tableHeader.IdFieldName, name)) return -1;
  if (!raise) return -2;
  throw Exception("Error in TKorvelDataManager.InternalGetFieldNo - field \"" + std::string(name) + "\" not found!");
}

// ---------------------------------------------------------------------------------------------
// Records

void TKorvelDataManager::RequireOpen(const char* operation) const {
  if (!open_) throw Exception(std::string("Error in TKorvelDataManager.") + operation + " - table is not opened.");
}

// Also throws on a closed table, so methods that change data need this one check.
void TKorvelDataManager::RequireWritable(const char* operation) const {
  RequireOpen(operation);
  if (readOnly_) throw Exception(std::string("Error in TKorvelDataManager.") + operation + " - table is read only.");
}

void TKorvelDataManager::LoadRecords(std::int32_t first, std::int32_t count, std::uint8_t* out) {
  const std::int32_t rs = layout_.RecordSize();
  // One read for the stretch the file has to supply; pending images of the log win over it.
  std::int32_t lastFromFile = -1;
  // Finds the last and then the first record without a pending image. For six records with images
  // pending for 0, 3 and 5, the range is 1 to 4: four records are read at once and record 3 is
  // overwritten below. Pending records at the end are left out because they may not be in the file
  // yet. If all are pending, lastFromFile stays -1 and nothing is read.
  for (std::int32_t i = 0; i < count; ++i)
    if (log_ == nullptr || log_->PendingRecord(first + i) == nullptr) lastFromFile = i;
  std::int32_t firstFromFile = 0;
  while (firstFromFile <= lastFromFile && log_ != nullptr && log_->PendingRecord(first + firstFromFile) != nullptr)
    ++firstFromFile;
  if (lastFromFile >= 0) {
    ReadAt(*datFile_, layout_.RecordOffset(first + firstFromFile), out + std::size_t(firstFromFile) * std::size_t(rs),
           (lastFromFile - firstFromFile + 1) * rs);
  }
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t* rec = out + std::size_t(i) * std::size_t(rs);
    if (log_ != nullptr)
      if (const std::uint8_t* pending = log_->PendingRecord(first + i)) std::memcpy(rec, pending, std::size_t(rs));
    // LogRecord stores images already enciphered, so those from the log and those from the file
    // are deciphered alike, and the cache holds plain records.
    if (Encrypted()) {
      if (!cipher_ || !cipher_->Decipher(rec, layout_))
        throw Exception("Error in TKorvelDataManager.ChangeBufferEncryption - crc error, decoding");
    }
  }
}

void TKorvelDataManager::LogRecord(std::int32_t physRecNo, std::span<const std::uint8_t> plain) {
  if (!Encrypted()) {
    log_->LogRecord(physRecNo, plain);
    return;
  }
  // The cipher works in place, so it gets a copy; the caller's image must stay plain.
  std::vector<std::uint8_t> copy(plain.begin(), plain.end());
  if (!cipher_) throw Exception("Error in TKorvelDataManager.ChangeBufferEncryption - no password specified.");
  cipher_->Encipher(copy.data(), layout_);
  log_->LogRecord(physRecNo, copy);
}

// The result points into the cache, whose pages can be replaced by later reads. Hold the page with
// LockRecordPage, or use ReadRecord for a copy.
const std::uint8_t* TKorvelDataManager::RecordPointer(std::int32_t physRecNo) {
  platform::CriticalSectionGuard guard(lock_);
  RequireOpen("RecordPointer");
  return cache_->RecordPointer(physRecNo, tableHeader.RecordCount);
}

// Besides holding the page, a lock keeps AppendRecord from replacing the whole cache; pair it with
// UnlockRecordPage.
void TKorvelDataManager::LockRecordPage(std::int32_t physRecNo) {
  platform::CriticalSectionGuard guard(lock_);
  RequireOpen("LockRecordPage");
  cache_->LockRecordPage(physRecNo);
}

void TKorvelDataManager::UnlockRecordPage(std::int32_t physRecNo) {
  platform::CriticalSectionGuard guard(lock_);
  RequireOpen("UnlockRecordPage");
  cache_->UnlockRecordPage(physRecNo);
}

std::vector<std::uint8_t> TKorvelDataManager::ReadRecord(std::int32_t physRecNo) {
  platform::CriticalSectionGuard guard(lock_);
  const std::uint8_t* p = RecordPointer(physRecNo);
  return std::vector<std::uint8_t>(p, p + layout_.RecordSize());
}

// Adds a record at the end and returns its physical number, the old RecordCount. The image must be
// plain and exactly one record long. currentPos, if given, receives the position in the index
// currentIndex.
std::int32_t TKorvelDataManager::AppendRecord(std::span<const std::uint8_t> image, std::int32_t currentIndex,
                                              std::int32_t* currentPos) {
  platform::CriticalSectionGuard guard(lock_);
  RequireWritable("AppendRecord");
  if (image.size() != std::size_t(layout_.RecordSize()))
    throw Exception("Error in TKorvelDataManager.AppendRecord - invalid record size.");
  // With 10 page slots of 100 records, the append that finds 1000 records present leaves full
  // mode. A locked page puts this off, since a new cache would invalidate pointers still held.
  if (cache_->FullMode() && !cache_->AnyPageLocked() &&
      (cache_->ReplacementHappened() ||
       std::int64_t(tableHeader.RecordCount) >=
           std::int64_t(cache_->PageSlots()) * cache_->RecordsPerPage())) {
    // The table no longer fits the full cache: single-record pages from here on.
    cacheEnabled_ = false;
    CreateCache();
  }
  const std::int32_t n = tableHeader.RecordCount;
  if (blobs_ && blobs_->RecordCount() == n) blobs_->AddRecord();
  // LastAutoIncValue follows the highest id written and is never lowered, so an image with a
  // smaller id leaves it alone.
  const std::int32_t id = GetRecordId(image.data(), layout_);
  if (id >= tableHeader.LastAutoIncValue) tableHeader.LastAutoIncValue = id;
  ++tableHeader.RecordCount;
  ++tableHeader.ChangeCounter;
  cache_->AppendRecord(n, image);
  LogRecord(n, image);
  // The indexes compare the new image with records 0..n-1 only.
  const std::int32_t pos = indexes_->InsertIntoIndexes(image.data(), n, currentIndex);
  if (currentPos) *currentPos = pos;
  AutoFlushCheck();
  return n;
}

void TKorvelDataManager::RewriteRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image,
                                       std::int32_t currentIndex, std::int32_t* currentPos) {
  platform::CriticalSectionGuard guard(lock_);
  RequireWritable("RewriteRecord");
  if (image.size() != std::size_t(layout_.RecordSize()))
    throw Exception("Error in TKorvelDataManager.RewriteRecord - invalid record size.");
  if (physRecNo < 0 || physRecNo >= tableHeader.RecordCount)
    throw Exception("Error in TKorvelDataManager.RewriteRecord - invalid record Number, recPos = " +
                    std::to_string(physRecNo));
  // The indexes find the old entry by the old image, which the cache still holds.
  const std::uint8_t* oldPtr = cache_->RecordPointer(physRecNo, tableHeader.RecordCount);
  // Copied because moving the index entries can load other records and replace the page that
  // oldPtr points into.
  const std::vector<std::uint8_t> oldImage(oldPtr, oldPtr + layout_.RecordSize());
  const std::int32_t pos = indexes_->RepositionInIndexes(oldImage.data(), image.data(), physRecNo, currentIndex);
  if (currentPos) *currentPos = pos;
  const std::int32_t id = GetRecordId(image.data(), layout_);
  if (id >= tableHeader.LastAutoIncValue) tableHeader.LastAutoIncValue = id;
  ++tableHeader.ChangeCounter;
  cache_->UpdateRecord(physRecNo, image);
  LogRecord(physRecNo, image);
  AutoFlushCheck();
}

// Fills the gap with the last record, so records stay contiguous. Deleting 3 of 10 records'
// numbers 0 to 9 logs the image of record 9 as record 3 and leaves a count of 9; deleting record 9
// only lowers the count. A physical number held for the last record is out of date afterwards.
void TKorvelDataManager::kvDeleteRecord(std::int32_t physRecNo, std::int32_t currentIndex, std::int32_t* currentPos) {
  platform::CriticalSectionGuard guard(lock_);
  RequireWritable("kvDeleteRecord");
  if (physRecNo < 0 || physRecNo >= tableHeader.RecordCount)
    throw Exception("TKorvelDataManager.kvDeleteRecord - invalid record Number, recPos = " +
                    std::to_string(physRecNo));
  // Blob values still being encoded are settled before anything changes: an encoding error
  // raised by the blob storage below would leave the record gone and its blobs in place.
  if (blobs_) blobs_->Settle();
  const std::int32_t last = tableHeader.RecordCount - 1;
  const std::uint8_t* lastPtr = cache_->RecordPointer(last, tableHeader.RecordCount);
  const std::vector<std::uint8_t> lastImage(lastPtr, lastPtr + layout_.RecordSize());
  ++tableHeader.ChangeCounter;
  // The index entry is removed while RecordCount still includes the record, so both it and the
  // last record can still be read.
  const std::int32_t pos = indexes_->RemoveFromIndexes(physRecNo, currentIndex);
  if (currentPos) *currentPos = pos;
  --tableHeader.RecordCount;
  if (physRecNo < last) LogRecord(physRecNo, lastImage);
  cache_->DropLastRecord(physRecNo, last, lastImage);
  if (blobs_ && blobs_->RecordCount() > physRecNo) blobs_->DeleteRecord(physRecNo);
  AutoFlushCheck();
}

// ---------------------------------------------------------------------------------------------
// Flushing

void TKorvelDataManager::WriteOutLog(bool snapshot) {
  // Values still being encoded take their blocks and fill their log entries first; the blob
  // header file that follows the log is made meanwhile.
  if (blobs_) {
    blobs_->Settle();
    if (!readOnly_) blobs_->PrepareSave(snapshot);
  }
  // Must come after Settle, since reserved entries get their bytes and blocks only there.
  log_->FlushBuffers();
}

// True only if both blob files are plain disk files; a missing file or one of another kind gives
// false, and the blob headers are then saved in the foreground.
bool TKorvelDataManager::BlobFilesOnDisk() const {
  return dynamic_cast<ksfs::TDiskFile*>(bdfFile_) != nullptr && dynamic_cast<ksfs::TDiskFile*>(bifFile_) != nullptr;
}

// Writes pending changes out in an order in which no header names data that is not yet written. It
// does nothing on a closed or read-only table.
void TKorvelDataManager::FlushBuffers() {
  platform::CriticalSectionGuard guard(lock_);
  if (readOnly_ || !open_) return;
  // A blob header file still being written by the last auto-flush is down before this returns.
  if (blobs_) blobs_->FinishSave();
  // The counter in the file is compared with the one in memory, 12 bytes behind the version in
  // both layouts (40 + 12 and 268 + 12). Both tests are needed: deleting the last record raises
  // the counter but logs nothing, and a blob write logs a value without raising the counter.
  std::uint8_t stored[4];
  ReadAt(*datFile_, IsOldLayout(tableHeader.Version) ? 52 : 280, stored, 4);
  if (platform::LoadI32(stored) == tableHeader.ChangeCounter && log_->Count() == 0) return;
  // The records go out before the header that counts them, the blocks of blob values before
  // the blob header file that names them.
  WriteOutLog();
  SaveTableHeaders();
  SetRecordFileSize();
  datFile_->Flush();
  SaveBlobHeaders();
}

void TKorvelDataManager::SetAutoFlush(bool on) {
  platform::CriticalSectionGuard guard(lock_);
  autoFlush_ = on;
  // Changes gathered while auto-flush was off may already be due.
  if (on) AutoFlushCheck();
}

// Called after a change, by methods that already hold lock_, so the lock has to admit its own
// thread again. Unlike FlushBuffers it does not flush the data file.
void TKorvelDataManager::AutoFlushCheck() {
  platform::CriticalSectionGuard guard(lock_);
  if (!autoFlush_ || readOnly_ || !open_ || !log_) return;
  // The size rule counts the bytes of values being encoded once they are known.
  if (blobs_ && log_->MayBeDueBySize()) blobs_->Settle();
  if (!log_->Due()) return;
  // The blob header file that ends an auto-flush is flushed and written on the work pool when
  // the files allow: appends go on meanwhile, and the next call that needs it waits for it.
  const bool background = blobs_ && !readOnly_ && blobs_->CanSaveInBackground() && BlobFilesOnDisk();
  WriteOutLog(background);
  SaveTableHeaders();
  SetRecordFileSize();
  // If the background save cannot be started, the same headers are saved here before returning.
  if (!background || !blobs_->SaveInBackground()) SaveBlobHeaders();
}

// ---------------------------------------------------------------------------------------------
// The list of data managers

namespace {

// Owns the managers; the pointers handed out by kvGetDataManager stay good until
// kvReleaseDataManager drops the entry.
struct DataManagerList {
  platform::CriticalSection lock;
  std::vector<std::unique_ptr<TKorvelDataManager>> items;
};

DataManagerList& Managers() {
  static DataManagerList list;
  return list;
}

}  // namespace

namespace {

// Finds a manager by table name, ignoring ASCII case, and by equal location text, or makes one.
// Searching and adding under one lock keeps two callers from making two managers for a table. If
// one is found, a location passed in owned is destroyed on return, as the manager keeps its own.
TKorvelDataManager* FindOrMake(const std::string& tableName, TkvTableLocation* location,
                               std::unique_ptr<TkvTableLocation> owned) {
  if (location == nullptr) throw Exception("kvGetDataManager - nil pointer to DatabaseManager.");
  DataManagerList& list = Managers();
  platform::CriticalSectionGuard guard(list.lock);
  for (auto& m : list.items)
    if (platform::SameTextAscii(m->TableName(), tableName) && m->Location()->Location() == location->Location())
      return m.get();
  if (owned)
    list.items.push_back(std::make_unique<TKorvelDataManager>(tableName, std::move(owned)));
  else
    list.items.push_back(std::make_unique<TKorvelDataManager>(tableName, location));
  return list.items.back().get();
}

}  // namespace

// The caller keeps ownership, so the location must outlive the manager if a new one is made for
// it.
TKorvelDataManager* kvGetDataManager(const std::string& tableName, TkvTableLocation* location) {
  return FindOrMake(tableName, location, nullptr);
}

TKorvelDataManager* kvGetDataManager(const std::string& tableName, std::unique_ptr<TkvTableLocation> location) {
  // Taken before the move, which leaves location empty.
  TkvTableLocation* raw = location.get();
  return FindOrMake(tableName, raw, std::move(location));
}

// Detaches the dataset and destroys the manager, closing the table, if it was the last one. The
// caller must not use the manager pointer after that.
void kvReleaseDataManager(TKorvelDataManager* manager, TkvDatasetLink* dataset) {
  DataManagerList& list = Managers();
  std::unique_ptr<TKorvelDataManager> doomed;
  {
    platform::CriticalSectionGuard guard(list.lock);
    if (!manager->DisconnectDataset(dataset)) return;
    auto it = std::find_if(list.items.begin(), list.items.end(), [&](auto& m) { return m.get() == manager; });
    if (it == list.items.end()) return;
    // Ownership leaves the list here, so the entry is gone for other callers before the destructor
    // runs at the end of the function.
    doomed = std::move(*it);
    list.items.erase(it);
  }
  // Destroyed outside the list's lock: closing flushes and may take a while.
}

std::size_t kvDataManagerCount() {
  DataManagerList& list = Managers();
  platform::CriticalSectionGuard guard(list.lock);
  return list.items.size();
}

}  // namespace kvt
