/*
 * Keeps a table's blob values: it finds a value's header from field and record, hands out and
 * takes back blocks of the data file, and encodes, reads and saves. Small values may be encoded on
 * the work pool, but the owner's thread settles them in the order written, and only then do they
 * get blocks and a header. No lock guards the headers, map and free lists; calls that change them
 * first finish or discard work that depends on them. Files and codec must be set before Load. The
 * header file is built either when saving or ahead of time by a prepared job.
 */
#include "tables/KvtBlobStore.h"

#include <algorithm>
#include <cstring>
#include <limits>


#include "container/crypto/PageCipher.h"
#include "platform/Format.h"
#include "tables/KvtCompress.h"
#include "tables/KvtWorkPool.h"

namespace kvt {

namespace {

// Tables before this version kept their blob header file in another form.
constexpr double kFirstCompressedHeadersVersion = 2.199;
// Deflate cannot expand beyond about 1032 to 1; a size word claiming more is damaged.
constexpr std::int64_t kDeflateMaxRatio = 1032;
// File calls take 32-bit counts; large runs go in slices.
constexpr std::int64_t kIoSlice = std::int64_t(1) << 30;
// Values written and not settled yet are held up to this many values or bytes; larger
// values are encoded at once.
constexpr std::size_t kMaxPendingValues = 256;
constexpr std::size_t kMaxPendingBytes = std::size_t(8) << 20;
// Half the limit on pending bytes, so one large value cannot fill the queue alone.
constexpr std::int64_t kLargestDeferred = std::int64_t(4) << 20;
// Fewer values than this stay unposted until more arrive or the writer encodes them itself while
// settling.
constexpr std::size_t kValuesPerJob = 8;

// Runs on a pool thread or on the writer's own. The caller must have moved State from kWaiting to
// kEncoding, which gives it sole use of the value. An exception is kept in Error, to be raised on
// the writer's thread when the value is settled.
void Encode(TkvBlobStorage::TPendingValue& v, const TBlobCodec& codec, std::int32_t blockSize) {
  try {
    v.Encoded = EncodeBlobValue(v.Value, codec);
    // Exactly the room of the value padded to whole blocks: the writer pads it without copying,
    // and the log, which holds thousands of them, holds no more (the compressor's buffer is
    // sized for incompressible input).
    std::vector<std::uint8_t>& stored = v.Encoded.Stored;
    std::vector<std::uint8_t> exact;
    // Rounds up to whole blocks: 700 stored bytes at 512 reserve 1024.
    exact.reserve((stored.size() + std::size_t(blockSize) - 1) / std::size_t(blockSize) * std::size_t(blockSize));
    exact.assign(stored.begin(), stored.end());
    stored.swap(exact);
  } catch (...) {
    v.Error = std::current_exception();
  }
  v.Value = {};
  // The state is stored last, with release order, so a thread that sees kEncoded through an
  // acquire load also sees the finished Encoded and Error.
  v.State.store(TkvBlobStorage::TPendingValue::kEncoded, std::memory_order_release);
  v.State.notify_all();
}

}  // namespace

// The buffer holds the blocks one after the other in the order of the parts, with the last block
// already padded. With 512-byte blocks and parts {10, 2} and {3, 1}, bytes 0 to 1023 go to offset
// 5120 and the next 512 to offset 1536.
void WriteBlobParts(ksfs::TAbstractFile& dataFile, std::int32_t blockSize, platform::Bytes buffer,
                    std::span<const TkvBlobPart> parts) {
  std::size_t at = 0;
  for (const TkvBlobPart& part : parts) {
    const std::int64_t asked = std::int64_t(part.BlockCount) * blockSize;
    // Checked before each part, so a part list longer than the buffer raises instead of reading
    // past its end. Parts before it have been written by then.
    if (asked < 0 || at + std::size_t(asked) > buffer.size())
      throw Exception("TkvBufferLogArray.FlushBuffers - error writing data to blob file, xx = 0, bc = " +
                      platform::IntToStr(asked));
    const std::int64_t position = std::int64_t(part.StartBlock) * blockSize;
    // Parts that follow each other in the file need no seek between them.
    if (dataFile.GetPosition() != position) dataFile.Seek(position, ksfs::soFromBeginning);
    std::int64_t written = 0;
    while (written < asked) {
      const auto n = static_cast<std::int32_t>(std::min(asked - written, kIoSlice));
      const std::int32_t w = dataFile.Write(buffer.data() + at + written, n);
      if (w > 0) written += w;
      // A short write ends the call with an error rather than being retried; what did get written
      // is added first so that the message can report it.
      if (w != n)
        throw Exception("TkvBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                        platform::IntToStr(written) + ", bc = " + platform::IntToStr(asked));
    }
    at += std::size_t(asked);
  }
}

TkvBlobStorage::TkvBlobStorage(platform::AnsiString tableName, std::int32_t blobFieldCount, std::int32_t blockSize)
    : tableName_(std::move(tableName)) {
  fileHeader_.BlobFieldCount = blobFieldCount;
  fileHeader_.BlockSize = blockSize > 0 ? blockSize : kDefaultBlobBlockSize;
}

// Jobs on the pool use this object, its files or its cipher, so each step waits for the ones
// already running. Values still pending are discarded, not written: the owner has to save or
// settle before this point.
TkvBlobStorage::~TkvBlobStorage() {
  try {
    FinishSave();
  } catch (...) {
    // Closing: the error was the background save's to report; the files are closed anyway.
  }
  DropSave();
  DropPending();
}

void TkvBlobStorage::DropPending() {
  // Jobs not started leave the values alone; those started read the cipher until done.
  for (auto& v : pending_) {
    // The job makes the same exchange from kWaiting, so just one side wins. If this side does, the
    // job skips the value, which its own shared pointer keeps alive until then.
    int waiting = TPendingValue::kWaiting;
    if (v->State.compare_exchange_strong(waiting, TPendingValue::kDropped)) continue;
    while (v->State.load(std::memory_order_acquire) == TPendingValue::kEncoding)
      v->State.wait(TPendingValue::kEncoding, std::memory_order_acquire);
  }
  pending_.clear();
  unposted_.clear();
  pendingBytes_ = 0;
}

// A background save writes through the two file pointers, and settling belongs to the old files,
// so both end before the pointers are replaced.
void TkvBlobStorage::Attach(ksfs::TAbstractFile* headerFile, ksfs::TAbstractFile* dataFile) {
  ahead_.Drop();
  Settle();
  headerFile_ = headerFile;
  dataFile_ = dataFile;
}

// Codec copies in running jobs hold a bare pointer to the cipher, hence the window is dropped and
// the pending values are settled before the cipher is destroyed. Encryption with an empty password
// leaves Encrypted set and Cipher null; ReadAhead and WriteValue test for that pair and keep such
// values off the pool.
void TkvBlobStorage::SetCodec(int level, bool encrypted, const platform::AnsiString& password, double version) {
  ahead_.Drop();
  Settle();
  cipher_.reset();
  if (encrypted && !password.empty()) cipher_ = std::make_unique<ksfs::TPageCipher>(password);
  codec_ = TBlobCodec{level, encrypted, cipher_.get(), version};
  fileHeader_.Version = version;
}

void TkvBlobStorage::Corrupted() const {
  throw EBlobHeadersCorrupted("Table is corrupted - blob headers cannot be decompressed. TableName = " + tableName_);
}

// The data file is cut to nothing along with the block count, so allocation starts again at block
// 0. The header file is not touched until a save.
void TkvBlobStorage::CreateEmpty() {
  ahead_.Drop();
  Settle();
  headers_.Clear();
  headers_.TotalBlocks = 0;
  blobMap_.Clear();
  freeList_.clear();
  heldFree_.clear();
  fileHeader_.RecordCount = 0;
  fileHeader_.FreePartCount = 0;
  if (dataFile_ != nullptr) dataFile_->SetSize(0);
}

// Everything is read and checked in locals and taken over only at the end, so a damaged file
// leaves the earlier headers, map and free list as they were. The codec's version and the table's
// field count must be set beforehand.
void TkvBlobStorage::Load() {
  ahead_.Drop();
  Settle();
  if (codec_.Version < kFirstCompressedHeadersVersion)
    throw Exception(
        "Unsupported table format. Please contact the publisher of this program to have the table converted.");
  if (headerFile_ == nullptr || dataFile_ == nullptr) Corrupted();
  const std::int64_t fileSize = headerFile_->GetSize();
  // The file has to hold at least the size word, and its length must fit the 32-bit count of the
  // read below.
  if (fileSize < std::int64_t(kBlobImageSizeWord) || fileSize > std::numeric_limits<std::int32_t>::max())
    Corrupted();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fileSize));
  headerFile_->Seek(0, ksfs::soFromBeginning);
  headerFile_->ReadBuffer(bytes.data(), static_cast<std::int32_t>(fileSize));
  const std::int32_t imageSize = platform::LoadI32(bytes.data());
  const auto compressedSize = static_cast<std::int32_t>(fileSize - std::int64_t(kBlobImageSizeWord));
  // The claimed size is tested before it reaches the decompressor: 100 compressed bytes may claim
  // at most 100 * 1032 + 64 = 103264.
  if (imageSize < std::int32_t(kBlobFileHeaderSize) || imageSize > std::int64_t(compressedSize) * kDeflateMaxRatio + 64)
    Corrupted();
  std::vector<std::uint8_t> image;
  if (!kvDecompressBuffer(bytes.data() + kBlobImageSizeWord, compressedSize, clFastest, imageSize, image) ||
      image.size() != std::size_t(imageSize))
    Corrupted();
  TBlobImage loaded;
  try {
    loaded = DecodeBlobImage(image, dataFile_->GetSize());
  } catch (const EBlobImageDamaged&) {
    Corrupted();
  }
  // An image of another field list cannot be mapped onto this table's records.
  const std::int32_t fields = fileHeader_.BlobFieldCount;
  if (loaded.Header.BlobFieldCount != fields) {
    // Without records no header depends on the field count, so the table's own count can simply
    // replace it.
    if (loaded.Header.RecordCount != 0) Corrupted();
    loaded.Header.BlobFieldCount = fields;
  }
  // The version given to SetCodec wins over the one in the image; the block size is taken from the
  // image.
  loaded.Header.Version = fileHeader_.Version;
  fileHeader_ = loaded.Header;
  headers_ = std::move(loaded.Headers);
  blobMap_ = std::move(loaded.BlobMap);
  freeList_ = std::move(loaded.FreeList);
  heldFree_.clear();
}

// Brings the number of blob records in line with the table's. With 12 here and 10 in the table,
// records 11 and 10 are deleted; working from the end means no headers have to move. Missing
// records are added with empty values. Returns whether anything changed, so the caller can tell
// that the header file is out of date.
bool TkvBlobStorage::Reconcile(std::int32_t tableRecordCount) {
  ahead_.Drop();
  Settle();
  if (tableRecordCount < 0) tableRecordCount = 0;
  bool changed = false;
  while (fileHeader_.RecordCount > tableRecordCount) {
    DeleteRecord(fileHeader_.RecordCount - 1);
    changed = true;
  }
  while (fileHeader_.RecordCount < tableRecordCount) {
    AddRecord();
    changed = true;
  }
  return changed;
}

void TkvBlobStorage::CheckRecordCount(std::int32_t tableRecordCount) const {
  if (tableRecordCount != fileHeader_.RecordCount)
    throw Exception("TKorvelDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
}

// Reads the live headers and map and updates the offsets in the headers. A pool job may be running
// this, which is why changes to the headers call DropSave first.
std::vector<std::uint8_t> TkvBlobStorage::HeaderFileBytes(const TBlobFileHeader& header,
                                                          const TkvBLOBPartsArray& freeParts) {
  return PackHeaderImage(EncodeBlobImage(header, headers_, blobMap_.Items(), freeParts));
}

// Uses nothing of the storage but its argument, so a job holding a snapshot can run it while the
// headers change. The limit on the packed size leaves room for the 4-byte size word in front.
std::vector<std::uint8_t> TkvBlobStorage::PackHeaderImage(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> packed;
  if (!kvCompressBuffer(image.data(), static_cast<std::int32_t>(image.size()), clFastest, packed) ||
      packed.size() > std::size_t(std::numeric_limits<std::int32_t>::max() - 4))
    throw Exception("TKorvelDataManager.SaveBLOBHeaders - kvCompress compressing error! mode = 1, tSize = " +
                    platform::IntToStr(std::int64_t(image.size())));
  std::vector<std::uint8_t> file(kBlobImageSizeWord + packed.size());
  platform::StoreI32(file.data(), static_cast<std::int32_t>(image.size()));
  std::copy(packed.begin(), packed.end(), file.begin() + kBlobImageSizeWord);
  return file;
}

// Builds the header file's bytes ahead of a save without writing them. With a snapshot the image
// is encoded here and only its compression is left to the pool; without one the job reads the live
// headers, and the next change has to drop it. An empty table is left to Save, which resets the
// data file.
void TkvBlobStorage::PrepareSave(bool snapshot) {
  Settle();
  if (headerFile_ == nullptr || fileHeader_.RecordCount == 0) return;
  // Freed blocks still held back are included: the saved file lists them as free even though they
  // cannot be reused in memory yet.
  const TkvBLOBPartsArray freeParts = FreeList();
  fileHeader_.FreePartCount = static_cast<std::int32_t>(freeParts.size());
  auto job = std::make_shared<TSaveJob>();
  job->Header = fileHeader_;
  job->FreeParts = freeParts;
  if (snapshot) job->Image = EncodeBlobImage(fileHeader_, headers_, blobMap_.Items(), freeParts);
  save_ = job;
  TkvWorkPool::Shared().Post(
      [this, job] {
        int waiting = TSaveJob::kWaiting;
        // Whoever moves the state away from kWaiting owns the job: this pool thread, TakeSaved
        // running it itself, or DropSave cancelling it.
        if (job->State.compare_exchange_strong(waiting, TSaveJob::kRunning)) RunSave(*job);
      },
      true);
}

void TkvBlobStorage::RunSave(TSaveJob& job) {
  try {
    // An empty Image means no snapshot was taken; an encoded one has at least its 24-byte header.
    job.File = job.Image.empty() ? HeaderFileBytes(job.Header, job.FreeParts) : PackHeaderImage(job.Image);
  } catch (...) {
    job.Error = std::current_exception();
  }
  job.State.store(TSaveJob::kDone, std::memory_order_release);
  job.State.notify_all();
}

// Must come before a change to the headers. A job not yet started is cancelled; a running one may
// be reading them and is waited for. Its bytes, or its error, are thrown away.
void TkvBlobStorage::DropSave() {
  if (!save_) return;
  int waiting = TSaveJob::kWaiting;
  if (!save_->State.compare_exchange_strong(waiting, TSaveJob::kDropped))
    while (save_->State.load(std::memory_order_acquire) == TSaveJob::kRunning)
      save_->State.wait(TSaveJob::kRunning, std::memory_order_acquire);
  save_.reset();
}

// Runs the job on the calling thread if the pool has not started it, so nobody waits for a place
// in the queue; this matters when the caller is a pool job itself. The loop ends only at kDone, so
// a dropped job must not be passed. The bytes are moved out, which makes this a single use per
// job.
std::vector<std::uint8_t> TkvBlobStorage::TakeSaved(const std::shared_ptr<TSaveJob>& job) {
  int waiting = TSaveJob::kWaiting;
  if (job->State.compare_exchange_strong(waiting, TSaveJob::kRunning)) RunSave(*job);
  while (job->State.load(std::memory_order_acquire) != TSaveJob::kDone)
    job->State.wait(TSaveJob::kRunning, std::memory_order_acquire);
  if (job->Error) std::rethrow_exception(job->Error);
  return std::move(job->File);
}

void TkvBlobStorage::WriteHeaderFile(const std::vector<std::uint8_t>& file) {
  // Setting the size first cuts off the tail of a longer earlier file.
  headerFile_->SetSize(std::int64_t(file.size()));
  headerFile_->Seek(0, ksfs::soFromBeginning);
  headerFile_->WriteBuffer(file.data(), static_cast<std::int32_t>(file.size()));
}

// Needs PrepareSave(true) with no change since: a change drops the prepared job, and one without a
// snapshot still depends on the live headers. On false nothing has been started and the caller has
// to save the ordinary way. A failure in the job surfaces at the next FinishSave.
bool TkvBlobStorage::SaveInBackground() {
  if (!save_ || save_->Image.empty() || !CanSaveInBackground() || dataFile_ == nullptr) return false;
  // Two background saves would write the same header file at once, so the earlier one ends first.
  FinishSave();
  // The job reads nothing of the storage now (its image was taken): changes may go on.
  std::shared_ptr<TSaveJob> job = std::move(save_);
  auto done = std::make_shared<TBackgroundSave>();
  background_ = done;
  TkvWorkPool::Shared().Post(
      [this, job, done] {
        try {
          // The data file is flushed before the header file is written, so the new headers do not
          // go out ahead of the blocks they name.
          dataFile_->Flush();
          WriteHeaderFile(TakeSaved(job));
          headerFile_->Flush();
        } catch (...) {
          done->Error = std::current_exception();
        }
        done->Done.store(true, std::memory_order_release);
        done->Done.notify_all();
      },
      true);
  return true;
}

void TkvBlobStorage::FinishSave() {
  if (!background_) return;
  // The member is emptied before waiting, so a failed save is raised once and later calls return
  // at once.
  const std::shared_ptr<TBackgroundSave> done = std::move(background_);
  while (!done->Done.load(std::memory_order_acquire)) done->Done.wait(false, std::memory_order_acquire);
  if (done->Error) std::rethrow_exception(done->Error);
}

// Writes the header file on this thread. An error left by a background save is raised first,
// before anything is written.
void TkvBlobStorage::Save() {
  FinishSave();
  std::vector<std::uint8_t> file;
  if (save_) {
    // Prepared since the last change: the same bytes as made here.
    const std::shared_ptr<TSaveJob> job = std::move(save_);
    // PrepareSave makes no job without a header file or records, so neither case needs a test on
    // this branch.
    file = TakeSaved(job);
  } else {
    Settle();
    if (headerFile_ == nullptr) return;
    if (fileHeader_.RecordCount == 0) {
      // Nothing refers to a block any more: T.bdf starts again from nothing.
      freeList_.clear();
      heldFree_.clear();
      headers_.Clear();
      headers_.TotalBlocks = 0;
      if (dataFile_ != nullptr) dataFile_->SetSize(0);
    }
    const TkvBLOBPartsArray freeParts = FreeList();
    fileHeader_.FreePartCount = static_cast<std::int32_t>(freeParts.size());
    file = HeaderFileBytes(fileHeader_, freeParts);
  }
  WriteHeaderFile(file);
}

// Pending values may stay pending, since they remember field and record rather than a place in the
// array. A prepared save cannot: AddEmpty may move the array while the job reads it.
void TkvBlobStorage::AddRecord() {
  ahead_.Drop();
  DropSave();
  if (blobMap_.ItemCount() != fileHeader_.RecordCount)
    throw Exception("TKorvelDataManager.kvAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  const std::size_t fields = std::size_t(std::max(fileHeader_.BlobFieldCount, 0));
  // The map entry is the index of the record's first header; the other fields follow it. With
  // three fields and six headers present, the new record gets entry 6.
  blobMap_.Add(headers_.AddEmpty(fields));
  ++fileHeader_.RecordCount;
}

// Deleting record 1 of 0 to 4 frees its blocks, moves the headers of record 4 into its place and
// drops number 4. Pending values are settled first because they carry record numbers, and the last
// record is about to get another.
void TkvBlobStorage::DeleteRecord(std::int32_t physRecNo) {
  ahead_.Drop();
  Settle();
  const std::int32_t last = fileHeader_.RecordCount - 1;
  if (physRecNo < 0 || physRecNo > last)
    throw Exception("TKorvelDataManager.kvDeleteBLOBRecord - record " + platform::IntToStr(physRecNo) +
                    " out of range.");
  const std::int32_t fields = fileHeader_.BlobFieldCount;
  for (std::int32_t rank = 0; rank < fields; ++rank) DeleteValue(rank, physRecNo);
  const std::size_t lastFirst = std::size_t(blobMap_[last]);
  if (physRecNo < last) {
    // The record file moves its last record into the gap; its headers follow it. They are
    // moved, not re-pointed, so the headers array stays dense.
    const std::size_t first = std::size_t(blobMap_[physRecNo]);
    for (std::int32_t f = 0; f < fields; ++f) headers_[first + std::size_t(f)] = std::move(headers_[lastFirst + std::size_t(f)]);
  }
  // The slots are cut off only if they end the array; otherwise the cut would take headers of
  // other records with it.
  if (lastFirst + std::size_t(fields) == headers_.Count()) headers_.Truncate(lastFirst);
  blobMap_.DeleteLast();
  --fileHeader_.RecordCount;
}

// Goes through At for its range check. The reference should not be kept across a change to the
// storage: the headers can move or be cleared.
const TkvBLOBHeader& TkvBlobStorage::Header(std::int32_t rank, std::int32_t physRecNo) const {
  Settled();
  return const_cast<TkvBlobStorage*>(this)->At(rank, physRecNo, "Header");
}

// Finds a header by way of the map: with three fields and map entry 6 for record 2, field 1 is
// header 7. The operation name serves the error message only.
TkvBLOBHeader& TkvBlobStorage::At(std::int32_t rank, std::int32_t physRecNo, const char* operation) {
  if (rank < 0 || rank >= fileHeader_.BlobFieldCount || physRecNo < 0 || physRecNo >= fileHeader_.RecordCount)
    throw Exception(std::string("Error in TKorvelDataManager.") + operation + " - blob " + platform::IntToStr(rank) +
                    " of record " + platform::IntToStr(physRecNo) + " does not exist.");
  return headers_[std::size_t(blobMap_[physRecNo]) + std::size_t(rank)];
}

// Takes blocks from the end of the free list first and from the end of the data file for what is
// still lacking. Asking for 5 with {0, 2} and {10, 4} free returns {10, 4} and {0, 1} and leaves
// {1, 1} free. The result may therefore be several runs, and their order is the order of the
// value's bytes.
TkvBlobParts TkvBlobStorage::Allocate(std::int32_t blocks) {
  TkvBlobParts taken;
  std::int32_t t = 0;
  while (t < blocks && !freeList_.empty()) {
    TkvBlobPart& free = freeList_.back();
    // A free part larger than needed is split: its front is handed out and the remainder stays
    // last in the list.
    if (t + free.BlockCount > blocks) {
      const std::int32_t rest = blocks - t;
      taken.push_back({free.StartBlock, rest});
      free.StartBlock += rest;
      free.BlockCount -= rest;
      t = blocks;
    } else {
      taken.push_back(free);
      t += free.BlockCount;
      freeList_.pop_back();
    }
  }
  if (t < blocks) {
    if (std::int64_t(headers_.TotalBlocks) + (blocks - t) > std::numeric_limits<std::int32_t>::max())
      throw Exception("Error in TKorvelDataManager.kvWriteBLOBValue - blob file is full.");
    // Only the count grows here; the file itself grows when the blocks are written.
    taken.push_back({headers_.TotalBlocks, blocks - t});
    headers_.TotalBlocks += blocks - t;
  }
  // Held parts are counted too, because the saved image lists both kinds.
  fileHeader_.FreePartCount = static_cast<std::int32_t>(freeList_.size() + heldFree_.size());
  return taken;
}

// While keepFreed_ is set, the blocks go to a separate list that Allocate does not look at, so
// their old content is not overwritten until ReleaseFreed. An empty header adds no blocks and is
// merely cleared.
void TkvBlobStorage::Free(TkvBLOBHeader& header) {
  TkvBLOBPartsArray& to = keepFreed_ ? heldFree_ : freeList_;
  to.insert(to.end(), header.Parts.begin(), header.Parts.end());
  fileHeader_.FreePartCount = static_cast<std::int32_t>(freeList_.size() + heldFree_.size());
  header.Clear();
}

TkvBLOBPartsArray TkvBlobStorage::FreeList() const {
  Settled();
  TkvBLOBPartsArray all = freeList_;
  all.insert(all.end(), heldFree_.begin(), heldFree_.end());
  return all;
}

// Makes the held blocks available to Allocate. FreePartCount needs no change, as it already
// counted them.
void TkvBlobStorage::ReleaseFreed() {
  Settle();
  // Same order as the saved image lists them, so memory and file agree.
  freeList_.insert(freeList_.end(), heldFree_.begin(), heldFree_.end());
  heldFree_.clear();
}

void TkvBlobStorage::DeleteValue(std::int32_t rank, std::int32_t physRecNo) {
  ahead_.Drop();
  // A pending write to this value has to land first; settled after the deletion, it would bring
  // the value back.
  Settle();
  TkvBLOBHeader& header = At(rank, physRecNo, "DeleteBLOBValue");
  Free(header);
}

// The stream is emptied before anything can fail, so an empty value leaves it empty. Settling
// first lets a value just written be found under its final header, and can raise the error of an
// earlier write.
void TkvBlobStorage::ReadValue(platform::TStream* stream, std::int32_t rank, std::int32_t physRecNo) {
  if (stream == nullptr) throw Exception("Error in TKorvelDataManager.kvReadBLOBValue - stream is not opened.");
  stream->SetSize(0);
  stream->SetPosition(0);
  Settle();
  const TkvBLOBHeader& header = At(rank, physRecNo, "kvReadBLOBValue");
  if (header.Empty()) return;
  // Blocks may still sit in the write log; they must reach the data file before it is read.
  if (target_ != nullptr) target_->FlushBlobWrites();
  if (dataFile_ == nullptr) throw Exception("TAbstractFile.ReadBuffer - Stream read error");
  if (ahead_.Take(rank, physRecNo, header, codec_, *stream)) return;
  std::vector<std::uint8_t> stored(std::size_t(header.StoredSize));
  std::int64_t at = 0;
  for (const TkvBlobPart& part : header.Parts) {
    if (at >= header.StoredSize) break;
    // Whole blocks are read except at the end of the value: 1300 stored bytes in parts of 2 and 1
    // blocks of 512 are read as 1024 and 276.
    const std::int64_t n = std::min<std::int64_t>(std::int64_t(part.BlockCount) * fileHeader_.BlockSize,
                                                  header.StoredSize - at);
    dataFile_->Seek(std::int64_t(part.StartBlock) * fileHeader_.BlockSize, ksfs::soFromBeginning);
    dataFile_->ReadBuffer(stored.data() + at, static_cast<std::int32_t>(n));
    at += n;
  }
  if (at < header.StoredSize) throw Exception("TAbstractFile.ReadBuffer - Stream read error");
  const std::vector<std::uint8_t> value =
      DecodeBlobValue(std::move(stored), header.StoredSize, header.ValueSize, header.Check, codec_);
  stream->Write(value.data(), value.size());
  stream->SetPosition(0);
}

// Fills the read-ahead window on a best-effort basis: it reads stored bytes on this thread and
// leaves decoding to the pool. It raises nothing and changes no value, so callers need not know
// whether it did anything.
void TkvBlobStorage::ReadAhead(std::int32_t rank, std::span<const std::int32_t> physRecNos) {
  // Values still being written, or blocks still in the write log, go first at the next read;
  // settling them here could raise their errors out of turn.
  if (!pending_.empty() || dataFile_ == nullptr || (codec_.Encrypted && codec_.Cipher == nullptr) ||
      (target_ != nullptr && target_->BlobWritesPending()) || rank < 0 || rank >= fileHeader_.BlobFieldCount)
    return;
  try {
    // Pieces of the values' blocks in file order, read in runs: values written one after the
    // other lie one after the other, and one read of a run costs what one read of a value does.
    struct Piece {
      // From and Bytes place the piece in the data file; Value is the index of its value in
      // wanted, and At the offset within that value's stored bytes.
      std::int64_t From, Bytes;
      std::size_t Value, At;
    };
    std::vector<Piece> pieces;
    std::vector<std::pair<std::int32_t, const TkvBLOBHeader*>> wanted;
    std::int64_t total = 0;
    for (const std::int32_t phys : physRecNos) {
      if (phys < 0 || phys >= fileHeader_.RecordCount) continue;
      const TkvBLOBHeader& header = At(rank, phys, "kvReadBLOBValue");
      if (header.Empty() || header.ValueSize < 0 || ahead_.Holds(rank, phys)) continue;
      total += std::int64_t(header.StoredSize) + header.ValueSize;
      // The first value to pass the budget ends the selection, so what is read stays a leading
      // stretch of the records asked for.
      if (total > std::int64_t(TkvBlobReadAhead::kMaxBytes)) break;
      const std::size_t first = pieces.size();
      std::int64_t at = 0;
      for (const TkvBlobPart& part : header.Parts) {
        if (at >= header.StoredSize) break;
        const std::int64_t n =
            std::min<std::int64_t>(std::int64_t(part.BlockCount) * fileHeader_.BlockSize, header.StoredSize - at);
        pieces.push_back({std::int64_t(part.StartBlock) * fileHeader_.BlockSize, n, wanted.size(), std::size_t(at)});
        at += n;
      }
      if (at < header.StoredSize) {  // the read raises its error
        pieces.resize(first);
        continue;
      }
      // Added only after its pieces, which took wanted.size() as their index.
      wanted.emplace_back(phys, &header);
    }
    if (wanted.empty()) return;
    std::vector<std::uint8_t*> stored;
    // Filled in step with wanted, so a piece's Value index finds its buffer here too.
    for (const auto& [phys, header] : wanted) stored.push_back(ahead_.Add(rank, phys, *header));
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.From < b.From; });
    // Gaps up to this many bytes are read through rather than sought over.
    constexpr std::int64_t kGap = 4096;
    std::vector<std::uint8_t> run;
    for (std::size_t i = 0; i < pieces.size();) {
      const std::int64_t from = pieces[i].From;
      std::int64_t end = from + pieces[i].Bytes;
      std::size_t j = i + 1;
      for (; j < pieces.size(); ++j) {
        if (pieces[j].From < end) throw Exception("shared blocks");  // damage the reads report
        // With a run ending at 2048, a piece at 6144 is still joined to it, while one at 6656
        // starts a new run.
        if (pieces[j].From - end > kGap) break;
        end = pieces[j].From + pieces[j].Bytes;
      }
      run.resize(std::size_t(end - from));
      dataFile_->Seek(from, ksfs::soFromBeginning);
      dataFile_->ReadBuffer(run.data(), static_cast<std::int32_t>(run.size()));
      // Copies each piece from the run to its place in its value, dropping the gaps; i ends at j,
      // where the next run starts.
      for (; i < j; ++i)
        std::memcpy(stored[pieces[i].Value] + pieces[i].At, run.data() + (pieces[i].From - from),
                    std::size_t(pieces[i].Bytes));
    }
    // Posted only once the buffers are filled, since the pool may start decoding at once.
    ahead_.Post(codec_);
  } catch (...) {
    // Whatever failed here fails again, in its turn, at the read of the value; nothing half
    // read stays.
    ahead_.Drop();
  }
}

// Takes one of two ways. A small value that needs encoding gets a slot in the write target, is
// encoded by the pool and receives its blocks when settled. Others, including empty ones, are
// handled before the call returns, after the pending values. An error in a deferred value is
// raised by a later call that settles it.
void TkvBlobStorage::WriteValue(platform::TStream* stream, std::int32_t rank, std::int32_t physRecNo) {
  ahead_.Drop();
  if (stream == nullptr) throw Exception("Error in TKorvelDataManager.kvWriteBLOBValue - stream is not opened.");
  DropSave();
  // The result is not needed: the call raises for a field or record that does not exist before the
  // stream is read.
  At(rank, physRecNo, "kvWriteBLOBValue");
  const std::int64_t size = stream->Size();
  const bool encodes = codec_.Level != clNone || codec_.Encrypted;
  // Deferring needs encoding work to hand over and a target that can keep the value's place in the
  // order of writes.
  const bool deferrable = size > 0 && size <= kLargestDeferred && encodes && target_ != nullptr &&
                          !(codec_.Encrypted && codec_.Cipher == nullptr);
  std::size_t slot = TkvBlobWriteTarget::kNoSlot;
  std::vector<std::uint8_t> value;
  if (deferrable) {
    value.resize(static_cast<std::size_t>(size));
    stream->SetPosition(0);
    value.resize(stream->Read(value.data(), value.size()));
    // Room for what deflate or the text coder may add to incompressible bytes, and the
    // padding of the last block.
    const std::int64_t bound = std::int64_t(value.size()) + std::int64_t(value.size() / 8) + 1024 + fileHeader_.BlockSize;
    // For 8000 bytes at 512 the bound is 8000 + 1000 + 1024 + 512 = 10536. If no slot is given,
    // the value goes the direct way with the bytes already read.
    slot = value.empty() ? TkvBlobWriteTarget::kNoSlot : target_->ReserveBlob(bound);
  }
  if (slot != TkvBlobWriteTarget::kNoSlot) {
    auto v = std::make_shared<TPendingValue>();
    v->Rank = rank;
    v->PhysRecNo = physRecNo;
    v->Slot = slot;
    // Kept apart from Value, which is emptied by encoding, so that the same amount can be
    // subtracted later.
    v->Bytes = value.size();
    pendingBytes_ += v->Bytes;
    v->Value = std::move(value);
    pending_.push_back(v);
    unposted_.push_back(std::move(v));
    if (unposted_.size() >= kValuesPerJob) {
      // Codec and block size are copied into the job, but the codec still points to the storage's
      // cipher, which therefore has to outlive it.
      TkvWorkPool::Shared().Post([group = std::move(unposted_), codec = codec_, block = fileHeader_.BlockSize] {
        for (const auto& each : group) {
          int waiting = TPendingValue::kWaiting;
          if (each->State.compare_exchange_strong(waiting, TPendingValue::kEncoding)) Encode(*each, codec, block);
        }
      });
      unposted_.clear();
    }
    // Values encoded meanwhile are settled now; too many waiting hold the writer up.
    while (!pending_.empty() &&
           (pending_.front()->State.load(std::memory_order_acquire) == TPendingValue::kEncoded ||
            pending_.size() > kMaxPendingValues || pendingBytes_ > kMaxPendingBytes))
      SettleFirst();
    return;
  }
  // Written at once: what was written before goes first.
  Settle();
  TkvBLOBHeader& header = At(rank, physRecNo, "kvWriteBLOBValue");
  // An empty stream deletes the value: its blocks are freed and its header is left empty.
  if (size <= 0) {
    Free(header);
    return;
  }
  if (!deferrable) {
    value.resize(static_cast<std::size_t>(size));
    stream->SetPosition(0);
    value.resize(stream->Read(value.data(), value.size()));
  }
  // Encoded before the old blocks are let go: a value that cannot be stored leaves the old
  // one in place instead of a header naming free blocks.
  std::vector<std::uint8_t> buffer = Store(header, EncodeBlobValue(value, codec_));
  // With a target the blocks go through its log, otherwise straight to the data file.
  if (target_ != nullptr) {
    target_->LogBlob(std::move(buffer), header.Parts);
  } else if (dataFile_ != nullptr) {
    WriteBlobParts(*dataFile_, fileHeader_.BlockSize, buffer, header.Parts);
  }
}

// Gives the encoded value its blocks and fills in the header. The old blocks are freed first, so
// the new value may reuse them at once unless freed blocks are being held. 1300 bytes at 512 take
// 3 blocks and return a buffer of 1536, while StoredSize remains 1300.
std::vector<std::uint8_t> TkvBlobStorage::Store(TkvBLOBHeader& header, TEncodedBlob encoded) {
  Free(header);
  const std::int64_t blockSize = fileHeader_.BlockSize;
  const std::int64_t blocks = (std::int64_t(encoded.Stored.size()) + blockSize - 1) / blockSize;
  header.Parts = Allocate(static_cast<std::int32_t>(blocks));
  header.PartCount = static_cast<std::int32_t>(header.Parts.size());
  header.StoredSize = static_cast<std::int32_t>(encoded.Stored.size());
  header.ValueSize = encoded.ValueSize;
  header.Check = std::move(encoded.Check);
  std::vector<std::uint8_t> buffer = std::move(encoded.Stored);
  // Zeros fill the last block. Their order follows header.Parts, as WriteBlobParts expects.
  buffer.resize(std::size_t(blocks * blockSize), 0);
  return buffer;
}

// Brings the storage to rest: no background or prepared save remains and no value is pending. A
// background save's error is raised before the values are touched, so they stay queued for the
// next call.
void TkvBlobStorage::Settle() {
  FinishSave();
  DropSave();
  unposted_.clear();  // settled here
  // One failed value does not stop those behind it; the first error is kept and raised once the
  // queue is empty.
  std::exception_ptr failed;
  while (!pending_.empty()) {
    try {
      SettleFirst();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

// Completes the oldest pending value, so blocks are allocated in the order of the writes however
// the pool finishes. The queue must not be empty. Of two writes to one value the later is settled
// last, and its Store frees the blocks of the earlier.
void TkvBlobStorage::SettleFirst() {
  const std::shared_ptr<TPendingValue> v = pending_.front();
  int waiting = TPendingValue::kWaiting;
  if (v->State.compare_exchange_strong(waiting, TPendingValue::kEncoding)) Encode(*v, codec_, fileHeader_.BlockSize);
  // While a pool thread finishes it, the writer encodes values behind it rather than wait.
  std::size_t next = 1;
  // The index next is kept across rounds, so a value already looked at is not tried again.
  while (v->State.load(std::memory_order_acquire) != TPendingValue::kEncoded) {
    bool helped = false;
    for (; next < pending_.size() && !helped; ++next) {
      TPendingValue& later = *pending_[next];
      int idle = TPendingValue::kWaiting;
      if (later.State.compare_exchange_strong(idle, TPendingValue::kEncoding)) {
        Encode(later, codec_, fileHeader_.BlockSize);
        helped = true;
      }
    }
    // Nothing left to take: sleep until the pool thread is done with it.
    if (!helped) v->State.wait(TPendingValue::kEncoding, std::memory_order_acquire);
  }
  // Removed before an error can be raised; otherwise the loop in Settle would meet the same failed
  // value again.
  pending_.pop_front();
  pendingBytes_ -= v->Bytes;
  if (v->Error) {
    // The value keeps its old content, as when writing it raised at once.
    target_->FillBlob(v->Slot, {}, {});
    std::rethrow_exception(v->Error);
  }
  // Looked up only now, because the header array may have moved since the value was queued.
  TkvBLOBHeader& header = At(v->Rank, v->PhysRecNo, "kvWriteBLOBValue");
  std::vector<std::uint8_t> buffer = Store(header, std::move(v->Encoded));
  target_->FillBlob(v->Slot, std::move(buffer), header.Parts);
}

}  // namespace kvt
