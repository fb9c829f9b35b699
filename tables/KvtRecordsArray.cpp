/*
 * Keeps plain record images in memory, in pages found by page number through map_. RecordPointer
 * serves a hit from its page, or has GetPageToUse provide a slot that the loader then fills; only
 * a page loaded this way or by an append can be locked. AppendRecord, UpdateRecord and
 * DropLastRecord carry table changes into the pages held, so these need no reload. map_, slots_
 * and appendSlot_ describe one state and must change together: an entry that leaves map_ has its
 * page emptied or reused.
 */
#include "tables/KvtRecordsArray.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Exception.h"
#include "platform/SystemMemory.h"
#include "tables/KvtTick.h"

namespace kvt {

// The whole buffer is allocated here and never resized, so pointers from Record keep their address
// for the life of the page.
TRecordsPage::TRecordsPage(std::int32_t maxRecordCount, std::int32_t recordSize)
    : maxRecordCount_(maxRecordCount),
      recordSize_(recordSize),
      memory_(std::size_t(maxRecordCount) * std::size_t(recordSize)) {}

void TRecordsPage::Reset(std::int32_t pageNumber, std::uint32_t now) {
  pageNumber_ = pageNumber;
  firstRecord_ = pageNumber * maxRecordCount_;
  recordCount_ = 0;
  accessCount_ = 0;
  lastAccess_ = now;
}

// Page number -1 marks the slot as free for GetPageToUse; the buffer stays allocated for reuse.
void TRecordsPage::Unload() {
  pageNumber_ = -1;
  recordCount_ = 0;
  accessCount_ = 0;
}

void TRecordsPage::ReadRecords(std::int32_t count, const Loader& loader, std::uint32_t now) {
  if (count < 0 || count > maxRecordCount_)
    throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
  // Records already held keep their bytes (the loader gives the same images), so a page that
  // is read again while locked stays valid for its holders.
  loader(firstRecord_, count, memory_.data());
  // Set only after the loader returns, so a load that throws leaves the previous count in place.
  recordCount_ = count;
  accessCount_ = 0;
  lastAccess_ = now;
}

// Does no range check; the caller must know that the page covers the record. With 334 records of
// 100 bytes per page, record 700 lies in page 2 (first record 668) at byte 3200.
std::uint8_t* TRecordsPage::Record(std::int32_t physRecNo) {
  return memory_.data() + std::size_t(physRecNo - firstRecord_) * std::size_t(recordSize_);
}

void TRecordsPage::AppendRecord(std::span<const std::uint8_t> image) {
  if (recordCount_ >= maxRecordCount_) throw Exception("TRecordsPage.AppendRecord - Page overflow.");
  std::memcpy(memory_.data() + std::size_t(recordCount_) * std::size_t(recordSize_), image.data(),
              std::min(image.size(), std::size_t(recordSize_)));
  ++recordCount_;
}

void TRecordsPage::DeleteLastRecord() {
  if (recordCount_ == 0) throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --recordCount_;
}

// Never returns 0, since the result is used as a divisor: parameter 1000 gives 334, 0 gives 1, and
// -9 gives -2, which is raised to 1.
std::int32_t TkvRecordsArray::FullPageRecords(std::int32_t cacheParameter) {
  if (cacheParameter == -1) return 1000;
  return std::max(1, cacheParameter / 3 + 1);
}

std::uint64_t (*TkvRecordsArray::availableMemory)() = platform::AvailablePhysicalMemory;

std::int32_t TkvRecordsArray::FullPageSlots(std::int32_t cacheParameter, std::int32_t recordSize,
                                            std::uint64_t availableMemory) {
  const std::uint64_t page =
      std::uint64_t(FullPageRecords(cacheParameter)) * std::uint64_t(std::max(recordSize, 1));
  const std::uint64_t budget = std::min(availableMemory / 3, kMaxFullCacheBytes);
  // The lower bound wins over the budget. With 3,000,000 bytes available and pages of 33,400 bytes
  // at most 29 pages fit the budget, yet the result is 50.
  return std::int32_t(std::clamp<std::uint64_t>(budget / page, kFullPageSlots, kMaxFullPageSlots));
}

// Example: 1000 records of 100 bytes with parameter 1000 and 300,000 bytes available. The budget
// of 100,000 bytes just holds the table, a page takes 33,400, and 50 pages of 334 records cover
// 16,700 records, so full mode is chosen.
bool TkvRecordsArray::ChooseFullMode(bool cacheEnabled, std::int32_t cacheParameter, std::int32_t recordCount,
                                     std::int32_t recordSize, std::uint64_t availableMemory) {
  if (!cacheEnabled || recordSize <= 0) return false;
  const std::uint64_t budget = availableMemory / 3;
  if (std::uint64_t(std::max(recordCount, 0)) > budget / std::uint64_t(recordSize)) return false;
  // One full page must fit the budget too, and stay below 64 MiB: a table of records of
  // hundreds of kilobytes reads one record at a time instead of gigabytes per page.
  const std::uint64_t page = std::uint64_t(FullPageRecords(cacheParameter)) * std::uint64_t(recordSize);
  if (page > budget || page > kMaxFullPageBytes) return false;
  return std::int64_t(recordCount) <=
         std::int64_t(FullPageSlots(cacheParameter, recordSize, availableMemory)) * FullPageRecords(cacheParameter);
}

// In small mode cacheParameter and fullSlots have no effect. perPage_ must not change afterwards,
// because page numbers in map_ are record numbers divided by it.
TkvRecordsArray::TkvRecordsArray(bool fullMode, std::int32_t cacheParameter, std::int32_t recordSize,
                                 TRecordsPage::Loader loader, std::int32_t fullSlots)
    : tick(KvtTick),
      fullMode_(fullMode),
      perPage_(fullMode ? FullPageRecords(cacheParameter) : 1),
      slotCount_(fullMode ? std::max(fullSlots, 1) : kSmallPageSlots),
      recordSize_(recordSize),
      loader_(std::move(loader)) {}

std::int32_t TkvRecordsArray::LoadedPages() const {
  return map_.Count();
}

bool TkvRecordsArray::AnyPageLocked() const { return locks_ > 0; }

const TRecordsPage* TkvRecordsArray::PageOf(std::int32_t physRecNo) const {
  // Needed because division rounds toward zero: record -1 would otherwise be looked up in page 0.
  if (physRecNo < 0) return nullptr;
  const std::int32_t slot = map_.Find(physRecNo / perPage_);
  if (slot < 0) return nullptr;
  const TRecordsPage* page = slots_[std::size_t(slot)].get();
  // A mapped page can be shorter than perPage_, for example one loaded when the table ended inside
  // it. A record past its count is a miss, though the page has a slot.
  if (physRecNo >= page->FirstRecord() + page->RecordCount()) return nullptr;
  return page;
}

TRecordsPage* TkvRecordsArray::PageOf(std::int32_t physRecNo) {
  return const_cast<TRecordsPage*>(static_cast<const TkvRecordsArray*>(this)->PageOf(physRecNo));
}

bool TkvRecordsArray::IsCached(std::int32_t physRecNo) const { return PageOf(physRecNo) != nullptr; }

TRecordsPage& TkvRecordsArray::GetPageToUse(std::int32_t p) {
  const std::uint32_t now = tick();
  std::int32_t chosen = -1;
  // Slots are made as pages are needed, so that a large full cache costs only what it holds.
  for (std::int32_t i = 0; i < std::int32_t(slots_.size()) && chosen < 0; ++i)
    if (i != appendSlot_ && slots_[std::size_t(i)]->LockCount() == 0 && slots_[std::size_t(i)]->PageNumber() == -1)
      chosen = i;
  if (chosen < 0 && std::int32_t(slots_.size()) < slotCount_) {
    slots_.push_back(std::make_unique<TRecordsPage>(perPage_, recordSize_));
    chosen = std::int32_t(slots_.size()) - 1;
  }
  if (chosen < 0) {
    std::int32_t firstUnlocked = -1, oldestIdle = -1, leastUsed = -1;
    for (std::int32_t i = 0; i < std::int32_t(slots_.size()); ++i) {
      if (i == appendSlot_) continue;
      const TRecordsPage& s = *slots_[std::size_t(i)];
      if (s.LockCount() > 0) continue;
      if (firstUnlocked < 0) firstUnlocked = i;
      // The unsigned difference stays right when the tick counter wraps: now 20 and last access
      // 4294967286 give 30 ms.
      if (std::uint32_t(now - s.LastAccess()) > kIdleMs &&
          (oldestIdle < 0 || s.LastAccess() < slots_[std::size_t(oldestIdle)]->LastAccess()))
        oldestIdle = i;
      if (leastUsed < 0 || s.AccessCount() < slots_[std::size_t(leastUsed)]->AccessCount()) leastUsed = i;
    }
    chosen = oldestIdle >= 0 ? oldestIdle : firstUnlocked >= 0 ? firstUnlocked : leastUsed;
    // Reached when every slot, apart from the append slot, is locked.
    if (chosen < 0) throw Exception("TkvRecordsArray.GetPageToUse - There are no free pages.");
  }
  TRecordsPage& page = *slots_[std::size_t(chosen)];
  if (page.PageNumber() != -1) {
    // The old page number must leave map_ before the slot is reused, or lookups for it would end
    // in the new page's records.
    map_.Remove(page.PageNumber());
    replaced_ = true;
  }
  // The page is mapped while still empty, so the caller has to fill it or remove the entry again.
  map_.Set(p, chosen);
  page.Reset(p, now);
  return page;
}

std::uint8_t* TkvRecordsArray::RecordPointer(std::int32_t physRecNo, std::int32_t recordCount) {
  if (physRecNo < 0 || physRecNo >= recordCount)
    throw Exception("TkvRecordsArray.RecordPointer - invalid record number " + std::to_string(physRecNo) +
                    ", RecordCount = " + std::to_string(recordCount));
  if (TRecordsPage* page = PageOf(physRecNo)) {
    page->Touch(tick());
    return page->Record(physRecNo);
  }
  const std::int32_t p = physRecNo / perPage_;
  // The last page is cut at the table's end: with 1000 records and 334 per page, page 2 starts at
  // 668 and loads 332.
  const std::int32_t count = std::min(perPage_, recordCount - p * perPage_);
  std::int32_t slot = map_.Find(p);
  // A page that is mapped but too short is read again in its own slot, which keeps pointers of
  // lock holders in place.
  TRecordsPage* page = slot >= 0 ? slots_[std::size_t(slot)].get() : &GetPageToUse(p);
  if (slot < 0) slot = map_.Find(p);
  try {
    page->ReadRecords(count, loader_, tick());
  } catch (...) {
    // A failed load must not leave an empty page mapped. A locked page stays, because its holder
    // still has to find it through map_ to unlock it.
    if (page->LockCount() == 0) {
      map_.Remove(p);
      page->Unload();
      if (appendSlot_ == slot) appendSlot_ = -1;
    }
    throw;
  }
  page->Touch(tick());
  return page->Record(physRecNo);
}

// Loads nothing itself, so RecordPointer has to be called for the record first. Each lock is
// counted on the page and in locks_, which spares AnyPageLocked a scan.
void TkvRecordsArray::LockRecordPage(std::int32_t physRecNo) {
  TRecordsPage* page = PageOf(physRecNo);
  if (!page) throw Exception("TkvRecordsArray.LockRecordPage - Page is already unloaded.");
  page->Lock();
  ++locks_;
}

void TkvRecordsArray::UnlockRecordPage(std::int32_t physRecNo) {
  TRecordsPage* page = PageOf(physRecNo);
  if (!page || page->LockCount() == 0) throw Exception("TkvRecordsArray.UnlockRecordPage - Page is already unloaded.");
  page->Unlock();
  --locks_;
}

void TkvRecordsArray::AppendRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image) {
  const std::int32_t p = physRecNo / perPage_;
  const std::int32_t slot = map_.Find(p);
  if (slot >= 0) {
    TRecordsPage& page = *slots_[std::size_t(slot)];
    // Only the record that directly follows the page's last one may join; anything else would put
    // the image at the wrong position.
    if (page.FirstRecord() + page.RecordCount() == physRecNo && page.RecordCount() < page.MaxRecordCount()) {
      page.AppendRecord(image);
      appendSlot_ = slot;
      return;
    }
    // The page does not end where the record goes: it is stale, and loads again when read.
    if (page.LockCount() == 0) {
      map_.Remove(p);
      page.Unload();
      if (appendSlot_ == slot) appendSlot_ = -1;
    }
    return;
  }
  // A record that starts a page opens a new append page; in the middle of a page that is not
  // loaded it stays in the write log until its page is read.
  if (physRecNo % perPage_ != 0) return;
  // The previous append page is still protected during this call and becomes replaceable once
  // appendSlot_ moves on.
  TRecordsPage& page = GetPageToUse(p);
  page.AppendRecord(image);
  appendSlot_ = map_.Find(p);
}

void TkvRecordsArray::UpdateRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image) {
  if (TRecordsPage* page = PageOf(physRecNo))
    std::memcpy(page->Record(physRecNo), image.data(), std::min(image.size(), std::size_t(recordSize_)));
}

void TkvRecordsArray::DropLastRecord(std::int32_t n, std::int32_t last, std::span<const std::uint8_t> lastImage) {
  // The last record fills the gap, so deleting record 5 of 10 copies the image of record 9 over
  // it; deleting record 9 itself needs no copy.
  if (n != last) UpdateRecord(n, lastImage);
  const std::int32_t p = last / perPage_;
  const std::int32_t slot = map_.Find(p);
  if (slot < 0) return;
  TRecordsPage& page = *slots_[std::size_t(slot)];
  if (page.FirstRecord() + page.RecordCount() - 1 != last) {
    // Not the page's last record: the page is stale.
    if (page.LockCount() == 0) {
      map_.Remove(p);
      page.Unload();
      if (appendSlot_ == slot) appendSlot_ = -1;
    }
    return;
  }
  page.DeleteLastRecord();
  // Page 0 stays mapped even when empty, so the next append to an empty table goes straight into
  // it.
  if (page.RecordCount() == 0 && p != 0 && page.LockCount() == 0) {
    map_.Remove(p);
    page.Unload();
    // With 334 records per page, dropping record 334 empties page 1, and page 0 becomes the append
    // page. If that one is not loaded, the negative result means no append page.
    appendSlot_ = map_.Find(p - 1);
  } else {
    appendSlot_ = slot;
  }
}

void TkvRecordsArray::Clear() {
  for (auto& s : slots_)
    if (s) s->Unload();
  // Entries left here would still lead to the emptied pages, whose slots GetPageToUse may give to
  // other page numbers.
  map_.Clear();
  appendSlot_ = -1;
}

}  // namespace kvt
