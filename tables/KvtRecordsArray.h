// The record cache of an open table: pages of consecutive plain (deciphered) records.
//
// Full mode: up to 50 pages of cacheParameter / 3 + 1 records (334 for the usual 1000);
// small mode: 25 pages of one record. A page is found through a sorted map from page number
// to slot. The page that holds the last record (the append page) is never replaced; locked
// pages (a comparison or a search holds a pointer into them) never either. Otherwise the
// oldest page idle for more than 100 ms goes first, then the first unlocked one, then the
// least used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tables/KvtIntArray.h"

namespace kvt {

class TRecordsPage {
 public:
  TRecordsPage(std::int32_t maxRecordCount, std::int32_t recordSize);

  std::int32_t MaxRecordCount() const { return maxRecordCount_; }
  std::int32_t FirstRecord() const { return firstRecord_; }
  std::int32_t RecordCount() const { return recordCount_; }
  std::int32_t PageNumber() const { return pageNumber_; }
  std::int32_t LockCount() const { return lockCount_; }
  std::int32_t AccessCount() const { return accessCount_; }
  std::uint32_t LastAccess() const { return lastAccess_; }

  // Makes the page hold nothing for page number p (first record p * MaxRecordCount).
  void Reset(std::int32_t pageNumber, std::uint32_t now);
  void Unload();
  // Fills records first..first+count-1 through the loader ("TRecordsPage.ReadRecords -
  // Cannot read so many records." when more than fit).
  using Loader = std::function<void(std::int32_t first, std::int32_t count, std::uint8_t* out)>;
  void ReadRecords(std::int32_t count, const Loader& loader, std::uint32_t now);
  std::uint8_t* Record(std::int32_t physRecNo);
  void AppendRecord(std::span<const std::uint8_t> image);
  void DeleteLastRecord();
  void Touch(std::uint32_t now) {
    ++accessCount_;
    lastAccess_ = now;
  }
  void Lock() { ++lockCount_; }
  void Unlock() { --lockCount_; }

 private:
  std::int32_t maxRecordCount_;
  std::int32_t recordSize_;
  std::int32_t firstRecord_ = 0;
  std::int32_t recordCount_ = 0;
  std::int32_t pageNumber_ = -1;
  std::int32_t accessCount_ = 0;
  std::uint32_t lastAccess_ = 0;
  std::int32_t lockCount_ = 0;
  std::vector<std::uint8_t> memory_;
};

class TkvRecordsArray {
 public:
  static constexpr std::int32_t kFullPageSlots = 50;
  static constexpr std::int32_t kSmallPageSlots = 25;
  static constexpr std::uint32_t kIdleMs = 100;
  static constexpr std::uint64_t kMaxFullPageBytes = 64u << 20;

  // The mode a table gets: full when the cache switch is on and the table fits both the
  // memory budget (a third of the available physical memory) and 50 pages.
  static bool ChooseFullMode(bool cacheEnabled, std::int32_t cacheParameter, std::int32_t recordCount,
                             std::int32_t recordSize, std::uint64_t availableMemory);
  // Records per page in full mode: parameter / 3 + 1, or 1000 for the parameter -1.
  static std::int32_t FullPageRecords(std::int32_t cacheParameter);

  TkvRecordsArray(bool fullMode, std::int32_t cacheParameter, std::int32_t recordSize, TRecordsPage::Loader loader);

  bool FullMode() const { return fullMode_; }
  std::int32_t RecordsPerPage() const { return perPage_; }
  std::int32_t PageSlots() const { return slotCount_; }
  std::int32_t LoadedPages() const;
  bool ReplacementHappened() const { return replaced_; }
  bool AnyPageLocked() const;
  // Whether record n is in a loaded page (no load).
  bool IsCached(std::int32_t physRecNo) const;

  // The cached image of record n of a table of recordCount records, loading its page.
  std::uint8_t* RecordPointer(std::int32_t physRecNo, std::int32_t recordCount);
  // Errors "TkvRecordsArray.LockRecordPage - Page is already unloaded." and the Unlock one.
  void LockRecordPage(std::int32_t physRecNo);
  void UnlockRecordPage(std::int32_t physRecNo);

  // The record physRecNo (= the table's record count before the append) joins the cache.
  void AppendRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image);
  // A rewritten record: the cached image follows when its page is loaded.
  void UpdateRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image);
  // After deleting record n of a table whose last record was last: the last record's image
  // (lastImage) takes n's place when n's page is loaded, and the last record leaves the cache.
  void DropLastRecord(std::int32_t n, std::int32_t last, std::span<const std::uint8_t> lastImage);
  // Empties every page (the images are stale, e.g. after a password change).
  void Clear();

  std::function<std::uint32_t()> tick;

 private:
  TRecordsPage* PageOf(std::int32_t physRecNo);
  const TRecordsPage* PageOf(std::int32_t physRecNo) const;
  // A slot for page p, made empty and mapped to p.
  TRecordsPage& GetPageToUse(std::int32_t p);

  bool fullMode_;
  std::int32_t perPage_;
  std::int32_t slotCount_;
  std::int32_t recordSize_;
  TRecordsPage::Loader loader_;
  std::vector<std::unique_ptr<TRecordsPage>> slots_;  // made on demand
  TkvSortedIntArray map_;                              // page number -> slot
  std::int32_t appendSlot_ = -1;
  bool replaced_ = false;
};

}  // namespace kvt
