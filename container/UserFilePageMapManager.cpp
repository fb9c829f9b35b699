/*
 * Turns byte sizes and ranges of a file into page numbers, and grows or shrinks the map chain that
 * records them. GetMaps loads a chain into the cache, Append and DeletePagesFromEOF change the
 * cached lists and write the touched map pages through WriteMaps, and SetSize picks between the
 * two. FirstMapPageNo is set and cleared here, but Size is only read, so storing a new size is
 * left to the caller. A reference to a cached list lasts until that list is dropped or the cache
 * is cleared, which a later miss in GetMaps can do.
 */
#include "container/UserFilePageMapManager.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "container/FreeSpaceManager.h"
#include "container/KSFSError.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"

namespace ksfs {

namespace {
// GetMaps tests this on a miss with a greater-than, so the whole cache is emptied once it holds
// 101 lists or more.
constexpr std::int32_t kMaxCachedFiles = 100;

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

[[noreturn]] void Raise(const char* text) {
  throw EKSFSError(std::string("TUserFilePageMapManager.") + text);
}
}  // namespace

// A map entry takes 4 bytes, so a payload of 4096 would give 1024 entries per map page. Both
// managers are held by reference and must outlive this object.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace)
    : pages_(pages),
      freeSpace_(freeSpace),
      payload_(pages.PayloadSize()),
      perMap_(pages.PayloadSize() / 4),
      mapPage_(pages.PayloadSize()) {}

std::int64_t TUserFilePageMapManager::PagesFor(std::int64_t size) const { return CeilDiv(size, payload_); }

TFileMaps& TUserFilePageMapManager::Cache(std::int32_t firstMapPage, std::unique_ptr<TFileMaps> lists) {
  // A list already cached is overwritten in place: Add would put a second entry behind the equal
  // key, and lookups would go on finding the old one.
  if (TFileMaps* old = cache_.Get(firstMapPage)) {
    *old = std::move(*lists);
    return *old;
  }
  const std::int32_t at = cache_.Add(firstMapPage, std::move(lists));
  return *cache_.Item(at);
}

void TUserFilePageMapManager::Drop(std::int32_t firstMapPage) {
  // Delete raises for an absent key, hence the lookup.
  if (cache_.Get(firstMapPage)) cache_.Delete(firstMapPage);
}

TFileMaps& TUserFilePageMapManager::GetMaps(const TFileRec& rec) {
  if (rec.FirstMapPageNo == kNoPage) Raise("GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  // A cached list is returned without comparing it to rec.Size, so pages just appended are seen
  // before the caller has stored the larger size.
  if (TFileMaps* cached = cache_.Get(rec.FirstMapPageNo)) return *cached;
  if (cache_.ItemCount() > kMaxCachedFiles) cache_.Clear();

  // Every page number read here comes from disk: one outside the page space, a chain that
  // comes back to a page, or a size the chain cannot hold is damage, never followed.
  const std::int32_t pageCount = pages_.PageCount();
  auto valid = [pageCount](std::int32_t p) { return p >= 1 && p < pageCount; };
  if (rec.Size < 0 || !valid(rec.FirstMapPageNo)) Raise("GetMaps - Invalid page No in map chain.");
  const std::int64_t n = PagesFor(rec.Size);
  const std::int64_t mapPages = CeilDiv(n, perMap_);
  if (mapPages > pageCount) Raise("GetMaps - Invalid page No in map chain.");

  auto lists = std::make_unique<TFileMaps>();
  // An empty file can still own a map page. It is listed unread, and a later append fills it
  // instead of taking a new one.
  if (mapPages == 0) {
    lists->maps.push_back(rec.FirstMapPageNo);
  } else {
    // The size comes from disk; the list grows with the map pages actually read.
    lists->data.reserve(std::size_t(std::min<std::int64_t>(n, 1 << 16)));
    std::unordered_set<std::int32_t> seen;
    TPageBuffer page(payload_);
    std::int32_t pageNo = rec.FirstMapPageNo;
    while (std::int64_t(lists->data.size()) < n) {
      if (!valid(pageNo) || !seen.insert(pageNo).second) Raise("GetMaps - Invalid page No in map chain.");
      if (!pages_.ReadPage(pageNo, page.Record())) Raise("GetMaps - Error on reading map page.");
      lists->maps.push_back(pageNo);
      // The last map page may be part full: with 1024 entries per page and 1030 data pages, the
      // second page gives 6.
      const std::int64_t take = std::min<std::int64_t>(perMap_, n - std::int64_t(lists->data.size()));
      for (std::int64_t i = 0; i < take; ++i) {
        const std::int32_t dataPage = platform::LoadI32(page.Data() + 4 * i);
        if (!valid(dataPage)) Raise("GetMaps - Invalid page No in map chain.");
        lists->data.push_back(dataPage);
      }
      pageNo = page.Record().NextPageNo;
    }
  }
  TFileMaps& stored = Cache(rec.FirstMapPageNo, std::move(lists));
  if (stored.maps.empty()) Raise("GetMaps - Cannot find UFPM page map");
  if (stored.maps.front() != rec.FirstMapPageNo) Raise("GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
  return stored;
}

// Rebuilds count map pages of the chain, from index first, out of the lists; a count that runs
// past the chain is cut short. The lists must already be in their final state, since each page
// takes its link from the map page listed after it.
void TUserFilePageMapManager::WriteMaps(std::int32_t first, std::int32_t count, const TFileMaps& lists) {
  TPageBuffer& page = mapPage_;
  const std::int64_t n = std::int64_t(lists.data.size());
  for (std::int32_t i = first; i < first + count && i < std::int32_t(lists.maps.size()); ++i) {
    PageRecord& rec = page.Record();
    rec.NextPageNo = std::size_t(i) + 1 < lists.maps.size() ? lists.maps[std::size_t(i) + 1] : kNoPage;
    rec.PageType = ptMap;
    rec.EncryptionType = kEncryptionNone;
    rec.ChecksumType = 0;
    // The scratch page still holds what the last call or pass put there; clearing it leaves slots
    // past the end of the list as 0.
    std::memset(page.Data(), 0, std::size_t(payload_));
    const std::int64_t from = std::int64_t(i) * perMap_;
    const std::int64_t to = std::min<std::int64_t>(from + perMap_, n);
    for (std::int64_t e = from; e < to; ++e) platform::StoreI32(page.Data() + 4 * (e - from), lists.data[std::size_t(e)]);
    pages_.WritePage(lists.maps[std::size_t(i)], rec);
  }
}

bool TUserFilePageMapManager::AppendPages(TFileRec& rec, std::int64_t n, bool zeroFill) {
  return Append(rec, n, zeroFill, 0, -1);
}

// Adds n data pages and the map pages they need. Map and data pages are written after all page
// requests have succeeded, so running out of space returns false with kErrNoSpace and the file
// unchanged. New pages whose index in the file lies in skipFrom to skipTo, both included, get no
// zero-fill; 0 and -1 make that range empty.
bool TUserFilePageMapManager::Append(TFileRec& rec, std::int64_t n, bool zeroFill, std::int64_t skipFrom,
                                     std::int64_t skipTo) {
  if (n <= 0) Raise("AppendPages - PageCount <= 0.");
  lastError_ = 0;
  // GetPages is given 32-bit counts, so a larger n is refused before the casts below.
  if (n > INT32_MAX) {
    lastError_ = kErrNoSpace;
    return false;
  }
  const bool hadMap = rec.FirstMapPageNo != kNoPage;
  TFileMaps* lists = nullptr;
  TIntegerArray newMaps;
  TIntegerArray newData;
  bool dataTaken = false;
  std::int32_t writeFrom = 0;
  if (!hadMap) {
    const auto mapCount = std::int32_t(CeilDiv(n, perMap_));
    // A new file's first map pages and data pages are asked for with the same hint (page 1)
    // and, while the file stays within one extent, neither uniform: one request then takes
    // exactly the pages two requests would, in the same order, and writes the free-space
    // maps once.
    const bool together = !(pages_.ExtentPageCount() < n);
    TIntegerArray got;
    if (!freeSpace_.GetPages(mapCount + (together ? std::int32_t(n) : 0), 1, false, got) ||
        got.ItemCount() < mapCount) {
      lastError_ = kErrNoSpace;
      return false;
    }
    auto fresh = std::make_unique<TFileMaps>();
    for (std::int32_t i = 0; i < got.ItemCount(); ++i) {
      if (i < mapCount) {
        newMaps.Add(got[i]);
        fresh->maps.push_back(got[i]);
      } else {
        newData.Add(got[i]);
      }
    }
    dataTaken = together;
    lists = &Cache(newMaps[0], std::move(fresh));
  } else {
    lists = &GetMaps(rec);
    const std::int64_t have = std::int64_t(lists->data.size());
    // Free slots in the last map page are used first: with 1024 entries per page, going from 1000
    // to 1100 data pages takes one more map page.
    const std::int64_t more = CeilDiv(have + n, perMap_) - std::int64_t(lists->maps.size());
    // Writing starts at the old last map page, whose free slots take new entries and whose link
    // must lead to the first added page.
    writeFrom = std::int32_t(lists->maps.size()) - 1;
    if (more > 0) {
      if (!freeSpace_.GetPages(std::int32_t(more), lists->maps.back() + 1, false, newMaps)) {
        lastError_ = kErrNoSpace;
        return false;
      }
      for (std::int32_t p : newMaps.Items()) lists->maps.push_back(p);
    }
  }

  const std::int64_t have = std::int64_t(lists->data.size());
  const std::int32_t hint = lists->data.empty() ? 1 : lists->data.back() + 1;
  const bool uniform = pages_.ExtentPageCount() < have + n;
  if (!dataTaken && !freeSpace_.GetPages(std::int32_t(n), hint, uniform, newData)) {
    // Give back the map pages taken for this call; the file stays as it was.
    lastError_ = kErrNoSpace;
    if (!newMaps.Empty()) {
      lists->maps.resize(lists->maps.size() - std::size_t(newMaps.ItemCount()));
      freeSpace_.FreePages(newMaps.Items());
    }
    // A new file's cache entry goes too, or it would stay under a page number that has been given
    // back.
    if (!hadMap) Drop(newMaps.Empty() ? kNoPage : newMaps[0]);
    return false;
  }
  if (!hadMap) rec.FirstMapPageNo = newMaps[0];
  for (std::int32_t p : newData.Items()) lists->data.push_back(p);

  WriteMaps(writeFrom, std::int32_t(lists->maps.size()) - writeFrom, *lists);

  if (zeroFill) {
    TPageBuffer zero(payload_);
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t index = have + i;
      if (index >= skipFrom && index <= skipTo) continue;  // about to be written whole
      PageRecord& r = zero.Record();
      r.PageType = ptData;
      r.EncryptionType = kEncryptionNone;
      r.ChecksumType = 0;
      r.NextPageNo = kNoPage;
      std::memset(zero.Data(), 0, std::size_t(payload_));
      pages_.WritePage(newData[std::int32_t(i)], r);
    }
  }
  return true;
}

// Takes the last n data pages off the file with the map pages no longer needed. With 1024 entries
// per map page, 1030 data pages less 10 leave 1020, so one of two map pages is kept and 11 pages
// are freed. An n above the page count removes all of them.
void TUserFilePageMapManager::DeletePagesFromEOF(TFileRec& rec, std::int64_t n) {
  if (rec.FirstMapPageNo == kNoPage) Raise("DeletePagesFromEOF - File map not exists.");
  TFileMaps& lists = GetMaps(rec);
  const std::int64_t have = std::int64_t(lists.data.size());
  const std::int64_t remaining = std::max<std::int64_t>(0, have - std::max<std::int64_t>(0, n));
  const std::int64_t keepMaps = CeilDiv(remaining, perMap_);
  std::vector<std::int32_t> freed(lists.maps.begin() + std::min<std::int64_t>(keepMaps, std::int64_t(lists.maps.size())),
                                  lists.maps.end());
  freed.insert(freed.end(), lists.data.begin() + remaining, lists.data.end());
  lists.data.resize(std::size_t(remaining));
  if (std::int64_t(lists.maps.size()) > keepMaps) lists.maps.resize(std::size_t(keepMaps));
  if (!freed.empty()) freeSpace_.FreePages(freed);
  if (keepMaps == 0) {
    Drop(rec.FirstMapPageNo);
    rec.FirstMapPageNo = kNoPage;
  } else {
    // The new last map page is rewritten to end the chain and clear the slots of removed pages;
    // those before it are unchanged.
    WriteMaps(std::int32_t(keepMaps) - 1, 1, lists);
  }
}

bool TUserFilePageMapManager::SetFileSize(TFileRec& rec, bool zeroFill, std::int64_t newSize) {
  return SetSize(rec, zeroFill, newSize, 0, -1);
}

// Works by page counts: with a payload of 4096, going from 5000 to 8000 bytes needs 2 pages either
// way, so no page is added or dropped. A negative size returns false with lastError_ at 0.
bool TUserFilePageMapManager::SetSize(TFileRec& rec, bool zeroFill, std::int64_t newSize, std::int64_t skipFrom,
                                      std::int64_t skipTo) {
  lastError_ = 0;
  if (newSize < 0) return false;
  const std::int64_t want = PagesFor(newSize);
  // Size 0 needs no chain, and Append would raise on a count of 0.
  if (rec.FirstMapPageNo == kNoPage) return newSize == 0 || Append(rec, want, zeroFill, skipFrom, skipTo);
  // The pages the file owns (which may exceed what its size needs after a failed write)
  // decide what to add or drop, so page k always holds bytes k*P ... of the file.
  const std::int64_t have = std::int64_t(GetMaps(rec).data.size());
  if (newSize == rec.Size && want == have) return true;
  if (want < have) {
    DeletePagesFromEOF(rec, have - want);
    return true;
  }
  if (want > have) return Append(rec, want - have, zeroFill, skipFrom, skipTo);
  return true;
}

bool TUserFilePageMapManager::GetRangePages(TFileRec& rec, bool extend, std::int64_t count, std::int64_t position,
                                            std::vector<std::int32_t>& pages, bool callerWritesRange,
                                            std::int64_t* pagesBefore) {
  pages.clear();
  if (count < 0 || position < 0) return false;
  const std::int64_t end = position + count;
  // Taken before SetSize, which changes the same cached lists in place.
  if (pagesBefore) *pagesBefore = rec.FirstMapPageNo == kNoPage ? 0 : std::int64_t(GetMaps(rec).data.size());
  if (extend && (rec.FirstMapPageNo == kNoPage || end > rec.Size)) {
    // Pages the write covers whole need no zero-fill: their bytes arrive right away.
    std::int64_t skipFrom = CeilDiv(position, payload_);
    // With a payload of 4096, bytes 1000 to 8999 give 1 and 1: page 1 is covered whole, while
    // pages 0 and 2 are covered in part and need zeros around the data. With callerWritesRange the
    // range becomes 0 to 2.
    std::int64_t skipTo = end / payload_ - 1;
    if (callerWritesRange && count > 0) {
      skipFrom = position / payload_;
      skipTo = (end - 1) / payload_;
    }
    if (!SetSize(rec, true, std::max(end, rec.Size), skipFrom, skipTo)) return false;
  }
  if (rec.FirstMapPageNo == kNoPage || count == 0) return true;
  const TFileMaps& lists = GetMaps(rec);
  const std::int64_t first = position / payload_;
  const std::int64_t last = (end - 1) / payload_;
  // Pages past the end of the list are left out without an error, so a caller that did not extend
  // can get fewer pages than the range spans, or none.
  for (std::int64_t i = first; i <= last && i < std::int64_t(lists.data.size()); ++i) {
    pages.push_back(lists.data[std::size_t(i)]);
  }
  return true;
}

}  // namespace ksfs
