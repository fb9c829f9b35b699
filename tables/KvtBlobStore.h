// The blob storage of one table: the blob header image held in memory (headers, blobMap,
// free list), the blob header file T.bif and the blob data file T.bdf.
//
// How the data manager uses it:
//   - It owns the files; Attach(bif, bdf) lends them while the table is open.
//   - SetCodec(level, encrypted, password, version) after the table header is read.
//   - Opening: Load() (raises EBlobHeadersCorrupted or the "Unsupported table format."
//     error: open result -5), then Reconcile(tableHeader.RecordCount); when it returns true
//     the open counts as a change (ChangeCounter + 1) and is flushed.
//   - Creating: CreateEmpty() then Save().
//   - Records: AddRecord() for every append (kvAddBLOBRecord), DeleteRecord(n) in
//     kvDeleteRecord after the record file moved its last record into n.
//   - Values: ReadValue / WriteValue / DeleteValue take the field's rank among the blob
//     fields, not its field number.
//   - Writes: SetWriteTarget(log) routes every value's block writes through the write log
//     as LogBlob(buffer, parts) -- the buffer is whole blocks, the parts say where they go
//     in order; at flush the log hands both to WriteBlobParts(). Without a target
//     (nullptr, the default) blocks are written to T.bdf at once.
//   - Closing: CheckRecordCount(tableHeader.RecordCount) first.
//   - Flushing: Save() after the log is written out and T.bdf flushed (the image must never
//     name blocks that have not reached the file), then flush T.bif and call ReleaseFreed().
//     Skip it when read-only.
//   - Encoding in the background: with a target that reserves log entries (ReserveBlob), a
//     compressed or enciphered value is encoded on the shared work pool while the caller
//     goes on; its log entry is reserved at once and filled, and its header and blocks
//     settled, in the order the values were written. Every other operation settles
//     what is pending first, so each value gets the blocks it would have got alone and the
//     files come out byte for byte the same. Settle() does it on demand (the data manager
//     before the log goes out).
//   - Crash safety: SetKeepFreed(true) keeps blocks let go since the last saved image out of
//     new values until ReleaseFreed(): the image on disk still names them for the old values,
//     and overwriting them before the new image is down would garble those values.
#pragma once

#include <cstdint>
#include <atomic>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "container/files/AbstractFile.h"
#include "platform/Stream.h"
#include "tables/KvtBlobFormat.h"
#include "tables/KvtBlobReadAhead.h"
#include "tables/KvtBlobValue.h"

namespace ksfs {
class TPageCipher;
}

namespace kvt {

// Where the blocks of a written value go. The data manager's write log implements it so
// that blob writes join the record writes of the same batch.
class TkvBlobWriteTarget {
 public:
  virtual ~TkvBlobWriteTarget() = default;
  // buffer: the stored bytes padded with zeros to sum(BlockCount) * BlockSize bytes.
  virtual void LogBlob(std::vector<std::uint8_t> buffer, TkvBlobParts parts) = 0;
  // Called before a value is read from T.bdf: pending block writes reach the file (the
  // data manager then also saves the blob header file).
  virtual void FlushBlobWrites() = 0;
  // Whether FlushBlobWrites has anything to write.
  virtual bool BlobWritesPending() { return true; }
  // A target that can hold a place for a value still being encoded answers a slot (its
  // bytes will be at most maxBytes); kNoSlot (the default) makes every value encode at once.
  static constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();
  virtual std::size_t ReserveBlob(std::int64_t /*maxBytes*/) { return kNoSlot; }
  // Fills a reserved slot as LogBlob would have logged it (an empty buffer without parts
  // when the value could not be encoded).
  virtual void FillBlob(std::size_t /*slot*/, std::vector<std::uint8_t> /*buffer*/, TkvBlobParts /*parts*/) {}
};

// Writes buffer over the parts in order: for each (s, c), c * blockSize bytes at
// s * blockSize. A short write raises "TkvBufferLogArray.FlushBuffers - error writing data
// to blob file, xx = " + bytes written + ", bc = " + bytes asked.
void WriteBlobParts(ksfs::TAbstractFile& dataFile, std::int32_t blockSize, platform::Bytes buffer,
                    std::span<const TkvBlobPart> parts);

// "Table is corrupted - blob headers cannot be decompressed. TableName = " + T.
class EBlobHeadersCorrupted : public Exception {
 public:
  using Exception::Exception;
};

class TkvBlobStorage {
 public:
  TkvBlobStorage(platform::AnsiString tableName, std::int32_t blobFieldCount,
                 std::int32_t blockSize = kDefaultBlobBlockSize);
  ~TkvBlobStorage();
  TkvBlobStorage(const TkvBlobStorage&) = delete;
  TkvBlobStorage& operator=(const TkvBlobStorage&) = delete;

  void Attach(ksfs::TAbstractFile* headerFile, ksfs::TAbstractFile* dataFile);
  void SetWriteTarget(TkvBlobWriteTarget* target) {
    Settle();
    target_ = target;
  }
  // Encodes the values written in the background and gives each its header, blocks and log
  // entry. Raises the encoding error of the first value that failed (that value keeps its
  // old content; the others are stored).
  void Settle();
  std::size_t PendingValues() const { return pending_.size(); }
  // level: BLOBCompression; an encrypted table with an empty password can open, but every
  // value read or written raises "no password specified.".
  void SetCodec(int level, bool encrypted, const platform::AnsiString& password, double version);

  // A new table: no records, no blocks, T.bdf cut to 0 bytes.
  void CreateEmpty();
  // Reads T.bif and the size of T.bdf. Tables before version 2.199 are refused.
  void Load();
  // Adds or deletes blob records until there are tableRecordCount; true when it had to.
  bool Reconcile(std::int32_t tableRecordCount);
  // At close of a writable table: raises "TKorvelDataManager.CloseTable - tableHeader.
  // RecordCount <> blobFileHeader.RecordCount" when the record file and the blobs disagree.
  void CheckRecordCount(std::int32_t tableRecordCount) const;
  // Writes the whole image, compressed at level 1, to T.bif; with no records T.bdf is cut
  // to 0 bytes and the free list forgotten.
  void Save();
  // Starts making the bytes of the next Save() on the work pool (the data manager does it
  // before it writes out the log, which does not touch the storage). Any other call on the
  // storage before Save() waits for it and drops them. With snapshot, the image is taken here
  // and only packed on the pool, so that SaveInBackground can follow.
  void PrepareSave(bool snapshot = false);
  // Whether the save prepared next could go out in the background: nothing let go waits for
  // the image that is saved.
  bool CanSaveInBackground() const { return heldFree_.empty() && fileHeader_.RecordCount > 0 && headerFile_; }
  // After PrepareSave(true): on the work pool, T.bdf goes down (flushed), then T.bif is written
  // and flushed, as SaveBlobHeaders does in the caller's thread. The caller goes on meanwhile;
  // any call that settles the storage waits for it first and raises its error. Neither file
  // may be touched by anyone else until then. Answers false (nothing started) when the save
  // was not prepared so.
  bool SaveInBackground();
  // Waits for a background save; raises its error.
  void FinishSave();

  void AddRecord();
  void DeleteRecord(std::int32_t physRecNo);

  void ReadValue(platform::TStream* stream, std::int32_t rank, std::int32_t physRecNo);
  // A forward walk is about to read the rank's values of these records: their stored bytes are
  // read now and decoded on the work pool, and ReadValue takes them from there while nothing
  // changed (every change to the values drops them). Never raises: a value that cannot be read
  // or decoded raises its error at its own ReadValue, as without this.
  void ReadAhead(std::int32_t rank, std::span<const std::int32_t> physRecNos);
  void DropReadAhead() { ahead_.Drop(); }
  std::size_t ValuesReadAhead() const { return ahead_.Count(); }
  // A stream of size 0 deletes the value. The whole content is written, whatever its position.
  void WriteValue(platform::TStream* stream, std::int32_t rank, std::int32_t physRecNo);
  void DeleteValue(std::int32_t rank, std::int32_t physRecNo);

  const TBlobFileHeader& FileHeader() const {
    Settled();
    return fileHeader_;
  }
  std::int32_t RecordCount() const { return fileHeader_.RecordCount; }
  std::int32_t BlobFieldCount() const { return fileHeader_.BlobFieldCount; }
  std::int32_t BlockSize() const { return fileHeader_.BlockSize; }
  std::int32_t TotalBlocks() const {
    Settled();
    return headers_.TotalBlocks;
  }
  // The free parts as the next saved image lists them (those held back last).
  TkvBLOBPartsArray FreeList() const;
  // Off (the default): a value rewritten takes back its own blocks first.
  void SetKeepFreed(bool on) {
    Settle();
    keepFreed_ = on;
  }
  // The saved image is on disk: blocks held back since may take new values.
  void ReleaseFreed();
  const TkvIntArray& BlobMap() const { return blobMap_; }
  const TkvBLOBHeader& Header(std::int32_t rank, std::int32_t physRecNo) const;

 private:
  // A value written and not yet settled, shared with the job that encodes it (public for
  // that job).
 public:
  struct TPendingValue {
    std::int32_t Rank = 0;
    std::int32_t PhysRecNo = 0;
    std::size_t Slot = 0;
    std::size_t Bytes = 0;  // of the value as written
    std::vector<std::uint8_t> Value;
    TEncodedBlob Encoded;
    std::exception_ptr Error;
    // Whoever moves it from kWaiting to kEncoding encodes it (a pool thread, or the owner
    // when it needs the value settled first).
    enum : int { kWaiting = 0, kEncoding = 1, kEncoded = 2, kDropped = 3 };
    std::atomic<int> State{kWaiting};
  };

 private:
  TkvBLOBHeader& At(std::int32_t rank, std::int32_t physRecNo, const char* operation);
  void Settled() const { const_cast<TkvBlobStorage*>(this)->Settle(); }
  // Settles the oldest pending value (encoding it here when no pool thread has started it);
  // raises its encoding error.
  void SettleFirst();
  void DropPending();
  // The header file's bytes for this header and free list.
  std::vector<std::uint8_t> HeaderFileBytes(const TBlobFileHeader& header, const TkvBLOBPartsArray& freeParts);
  static std::vector<std::uint8_t> PackHeaderImage(const std::vector<std::uint8_t>& image);
  struct TSaveJob {
    enum : int { kWaiting = 0, kRunning = 1, kDone = 2, kDropped = 3 };
    std::atomic<int> State{kWaiting};
    TBlobFileHeader Header;
    TkvBLOBPartsArray FreeParts;
    std::vector<std::uint8_t> Image;  // taken when prepared; else made from the headers
    std::vector<std::uint8_t> File;
    std::exception_ptr Error;
  };
  void RunSave(TSaveJob& job);
  void DropSave();
  // The prepared job's file bytes, made here when no pool thread has started them.
  std::vector<std::uint8_t> TakeSaved(const std::shared_ptr<TSaveJob>& job);
  void WriteHeaderFile(const std::vector<std::uint8_t>& file);
  struct TBackgroundSave {
    std::atomic<bool> Done{false};
    std::exception_ptr Error;
  };
  // The old blocks let go, new ones taken: the header describes the encoded value, and
  // buffer receives its stored bytes padded to whole blocks.
  std::vector<std::uint8_t> Store(TkvBLOBHeader& header, TEncodedBlob encoded);
  TkvBlobParts Allocate(std::int32_t blocks);
  void Free(TkvBLOBHeader& header);
  [[noreturn]] void Corrupted() const;

  platform::AnsiString tableName_;
  ksfs::TAbstractFile* headerFile_ = nullptr;
  ksfs::TAbstractFile* dataFile_ = nullptr;
  TkvBlobWriteTarget* target_ = nullptr;
  std::unique_ptr<ksfs::TPageCipher> cipher_;
  TBlobCodec codec_;
  TBlobFileHeader fileHeader_;
  TkvBLOBHeadersArray headers_;
  TkvIntArray blobMap_;
  TkvBLOBPartsArray freeList_;
  // Let go since the last saved image while keepFreed_ is on; listed after freeList_.
  TkvBLOBPartsArray heldFree_;
  bool keepFreed_ = false;
  std::deque<std::shared_ptr<TPendingValue>> pending_;  // in the order written
  std::size_t pendingBytes_ = 0;
  // Values not handed to the pool yet: they go in small groups, one job each, since waking a
  // pool thread costs about as much as encoding a short value.
  std::vector<std::shared_ptr<TPendingValue>> unposted_;
  std::shared_ptr<TSaveJob> save_;  // the next Save()'s bytes being made
  std::shared_ptr<TBackgroundSave> background_;
  // Last: its pool jobs read cipher_, so it goes first.
  TkvBlobReadAhead ahead_;
};

}  // namespace kvt
