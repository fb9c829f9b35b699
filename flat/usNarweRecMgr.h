// The record-file manager: fixed-length records without a header, a small buffer pool, seven
// work buffers and the in-memory list of free records.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"

namespace flat {

class TnrwRecMgr {
 public:
  // Roles of the work buffers.
  enum WorkBuffer {
    wbCurrent = 0,    // current record; the dataset writes the record to be posted here
    wbLowerKey = 1,   // lower bound key of the range
    wbUpperKey = 2,   // upper bound key of the range
    wbFirst = 3,      // first record of the range
    wbLast = 4,       // last record of the range
    wbOldImage = 5,   // old image during an update, moved record during compaction
    wbScratch = 6,    // free-chain writes, bookmark checks, Locate
    wbCount = 7,
  };

  static constexpr int kInitialPoolSlots = 32;
  // The pool stays below this whatever the record length.
  static constexpr std::size_t kPoolLimit = 65535;
  static constexpr int kFreeGrowth = 10;
  // Bytes of records kept beside the pool for key comparisons while the pool is trusted.
  static constexpr std::size_t kRecordCacheLimit = std::size_t(8) << 20;
  // Bytes read at once when a fetch misses the record cache: a walk through an index meets
  // records that lie near each other in the file, and one read fills the cache with the whole
  // aligned run around the record asked for.
  static constexpr std::size_t kReadAheadBytes = 32768;

  TnrwRecMgr() = default;
  TnrwRecMgr(const TnrwRecMgr&) = delete;
  TnrwRecMgr& operator=(const TnrwRecMgr&) = delete;
  virtual ~TnrwRecMgr();

  // Throws ENarweRecMgrError when the file cannot be opened or the pool cannot be had.
  void OpenRecordFile(const std::string& name, std::int32_t recordLength, bool readOnly);
  void CloseRecordFile();
  bool RecordFileOpen() const { return file_ != nullptr; }

  const std::string& RecordFileName() const { return fileName_; }
  std::int32_t RecordLength() const { return recordLength_; }
  std::int32_t RecordCount() const { return recordCount_; }
  bool RecordFileReadOnly() const { return readOnly_; }

  // Checked access to live records ("I/O error on nwd file" + "n/count" on failure).
  void ReadRecord(std::int32_t n, std::uint8_t* buffer);
  void WriteRecord(std::int32_t n, const std::uint8_t* buffer);

  // Pool: record n uses slot n & (slots - 1). Fetch re-reads the record even when the slot
  // holds it, so the pool never serves stale data.
  std::uint8_t* Fetch(std::int32_t n);
  void Release(std::int32_t n);
  void Store(std::int32_t n, const std::uint8_t* buffer);
  void Forget(std::int32_t n);
  void ResetPool();
  // While no other program can write the record file (the definition file is open
  // deny-write), a slot that holds a record as last read or written is served without
  // reading again; every write of this manager keeps the slot current. Off by default: then
  // every fetch reads the file.
  // The record cache beside the pool follows the same rule: it is used only while the pool
  // is trusted, and every write of this manager keeps it current.
  void SetPoolTrusted(bool trusted) {
    trustPool_ = trusted;
    ClearRecordCache();
  }
  int PoolSlots() const { return poolSlots_; }
  std::size_t PoolBytes() const { return pool_.size(); }

  std::uint8_t* Work(int i) { return work_.data() + std::size_t(i) * stride_; }

  // Removes the last k records (all when k < 0 or k > record count).
  void Truncate(std::int32_t k);
  // The record count after checking that it still matches the file length.
  std::int32_t VerifiedCount();

  // The free list is the authority while the table is open; the chain inside the record file
  // is rewritten whole at close.
  std::deque<std::int32_t>& FreeList() { return freeList_; }
  const std::deque<std::int32_t>& FreeList() const { return freeList_; }
  bool IsInFreeList(std::int32_t n) const;
  void AddFree(std::int32_t n);          // at the end; a duplicate is "I/O error on nwd file"
  std::int32_t TakeFirstFree();          // removes and returns the head
  void RemoveFree(std::int32_t n);
  void ClearFreeList();
  void SortFreeList();
  void KeepFirstFree(std::size_t count);

  // Appends ten free records and adds them to the list.
  void GrowFreeList();
  // Follows the chain of count records from head. A next word outside the file ends the walk;
  // every record reached must be free and none may come twice, else "I/O error on nwd file".
  void LoadFreeChain(std::int32_t count, std::int32_t head);
  // Collects every free record of the file in ascending order.
  void RescanFreeRecords();
  // Writes the list as the chain of free records, in list order.
  void WriteFreeChain();

  // Raw access that does not refuse free records (free chain and compaction).
  void ReadRaw(std::int32_t n, std::uint8_t* buffer);
  void WriteRaw(std::int32_t n, const std::uint8_t* buffer);

 private:
  struct Slot {
    std::int32_t locks = 0;
    std::int32_t record = -1;
    bool current = false;  // the slot's bytes are what the file holds for record
  };
  Slot& SlotOf(std::int32_t n) { return slots_[std::size_t(n) & std::size_t(poolSlots_ - 1)]; }
  std::uint8_t* SlotBuffer(std::int32_t n) {
    return pool_.data() + (std::size_t(n) & std::size_t(poolSlots_ - 1)) * stride_;
  }
  [[noreturn]] void IoError(std::int32_t n) const;
  // Record cache: record n in slot n % slots, its tag n while the slot holds what the file
  // holds. It grows with the file up to kRecordCacheLimit, so a small table costs little.
  bool FromRecordCache(std::int32_t n, std::uint8_t* buffer);
  // Sizes the record cache for the file; false when there is none (pool not trusted).
  bool EnsureRecordCache();
  // Reads record n for a fetch that missed the cache, with the run around it when the cache
  // keeps the run until it is used: when it holds the whole file, or in a walk in file order.
  // Reads in any other order in a larger file stay one record each: there a run would mostly
  // push out records before they are asked for (a walk by a random key read 32 KB a record).
  void ReadForFetch(std::int32_t n, std::uint8_t* buffer);
  void ToRecordCache(std::int32_t n, const std::uint8_t* buffer);
  void ForgetCached(std::int32_t n);
  void ClearRecordCache();
  void SetFreeMark(std::int32_t n, bool on);

  std::string fileName_;
  std::unique_ptr<platform::File> file_;
  std::int32_t recordLength_ = 0;
  std::int32_t recordCount_ = 0;
  std::int32_t lastRecord_ = -2;
  bool readOnly_ = true;
  bool trustPool_ = false;
  std::size_t stride_ = 0;
  int poolSlots_ = 0;
  std::vector<std::uint8_t> pool_;
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> work_;
  std::deque<std::int32_t> freeList_;
  std::vector<bool> freeMark_;  // membership of the free list by record number
  std::vector<std::int32_t> cacheTag_;
  std::vector<std::uint8_t> cache_;
  std::vector<std::uint8_t> run_;  // the last run read ahead
  std::int32_t missEnd_ = -1;      // record after the last one a missed fetch read
};

// Number of pool slots for a record length: 32, halved while the pool would reach 64 KB.
int PoolSlotsFor(std::int32_t recordLength);

}  // namespace flat
