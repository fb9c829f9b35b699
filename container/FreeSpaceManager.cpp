/*
 * Hands out and takes back the pages of a container using three bitmaps held in memory: a set bit
 * means a free page in pfs_, a wholly free extent in gam_ and a mixed extent open to further
 * requests in sgam_. GetPages tries the extent of the hint, then scans, then grows maps and file,
 * and restores the maps from a journal if it fails. FreePages sets the bits again and cuts a free
 * tail off the file. Both note the touched map pages as dirty and end in SaveChangedMaps, which
 * writes them or, under write-back, leaves them to the flush hook.
 */
#include "container/FreeSpaceManager.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>

#include "container/KSFSError.h"
#include "container/PageFileManager.h"

namespace ksfs {

// What one GetPages call changed, so a failed call can be taken back whole: the old value of
// every map byte that existed before the call, and the sizes and counters to return to.
// Bytes appended during the call go with the truncation.
struct TFreeSpaceManager::Undo {
  // Refers to a byte by map and index, not by address, because a map that grows during the call
  // may move its storage.
  struct Change {
    std::vector<std::uint8_t>* map;
    std::size_t index;
    std::uint8_t old;
  };
  std::vector<Change> changes;
  std::size_t pfsSize, gamSize, sgamSize;
  std::int32_t pfsPages, gamPages;
  std::int32_t extentCount, freeExtents, mixedExtents;
  std::int32_t headerPFSPageCount, headerGAMPageCount;
};

namespace {

// Bits count from the lowest of each byte: k = 13 is bit 5 of byte 1. A position outside the map
// reads as false, so it counts as neither free nor mixed and is not handed out.
bool Bit(const std::vector<std::uint8_t>& map, std::int64_t k) {
  if (k < 0 || static_cast<std::uint64_t>(k / 8) >= map.size()) return false;
  return (map[static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1;
}

}  // namespace

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pages) : pages_(pages), mapPage_(pages.PayloadSize()) {
  geo_ = TMapGeometry::For(pages.PageSize(), pages.ExtentPageCount());
  first_ = pages.FirstExtentPage();
  if (!geo_.IsUsable())
    throw EKSFSError("TFreeSpaceManager.Create - page size " + std::to_string(pages.PageSize()) + " with " +
                     std::to_string(pages.ExtentPageCount()) + " pages per extent gives maps that cover no extent.");
  // Only whole extents count. With 8 pages per extent, a first extent page of 1 and 26 pages, 25 /
  // 8 gives 3 extents. The two checks below make sure that the map pages cover all of them.
  const std::int64_t extents = (static_cast<std::int64_t>(pages.PageCount()) - first_) / geo_.extentPageCount;
  if (static_cast<std::int64_t>(pages.PFSPageCount()) * geo_.extentsPerPFSPage < extents)
    throw EKSFSError("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  if (static_cast<std::int64_t>(pages.GAMPageCount()) * geo_.extentsPerGAMPage < extents)
    throw EKSFSError("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  LoadPFS();
  LoadGAM();
  // The counters start at zero and AdmitExtent rebuilds them from the loaded bits, which keeps
  // them in step with the maps from the beginning.
  extentCount_ = 0;
  freeExtents_ = 0;
  mixedExtents_ = 0;
  for (std::int64_t x = 0; x < extents; ++x) AdmitExtent(static_cast<std::int32_t>(x));
  // Registered as the last step, since the checks and loads above may throw and the destructor
  // would then not run to remove the hook.
  hook_ = pages_.AddFlushHook([this] { SaveKeptMaps(); });
}

TFreeSpaceManager::~TFreeSpaceManager() {
  try {
    SaveKeptMaps();
  } catch (...) {
    // Nothing is left to report the failure to while the object goes.
  }
  pages_.RemoveFlushHook(hook_);
}

void TFreeSpaceManager::SaveKeptMaps() {
  if (!anyKept_) return;
  anyKept_ = false;
  TIntegerArray pfs, gam;
  // Both lists take the length of the page lists, because SavePFS and SaveGAM refuse a list of
  // another length.
  pfs.SetCount(pfsPages_.ItemCount());
  gam.SetCount(gamPages_.ItemCount());
  for (std::int32_t i = 0; i < pfs.ItemCount() && std::size_t(i) < keptPFS_.size(); ++i)
    pfs[i] = keptPFS_[std::size_t(i)];
  for (std::int32_t j = 0; j < gam.ItemCount() && std::size_t(j) < keptGAM_.size(); ++j)
    gam[j] = keptGAM_[std::size_t(j)];
  keptPFS_.clear();
  keptGAM_.clear();
  SaveGAM(gam);
  SavePFS(pfs);
}

// ---- bits and counters ------------------------------------------------------------------

bool TFreeSpaceManager::PFSBit(std::int64_t rel) const { return Bit(pfs_, rel); }
bool TFreeSpaceManager::GAMBit(std::int64_t x) const { return Bit(gam_, x); }
bool TFreeSpaceManager::SGAMBit(std::int64_t x) const { return Bit(sgam_, x); }

// Sets bit k of map; false when the map has no such bit.
bool TFreeSpaceManager::SetMapBit(std::vector<std::uint8_t>& map, std::int64_t k, bool value) {
  if (k < 0 || static_cast<std::uint64_t>(k / 8) >= map.size()) return false;
  const auto i = static_cast<std::size_t>(k / 8);
  const auto mask = static_cast<std::uint8_t>(1u << (k % 8));
  const auto now = static_cast<std::uint8_t>(value ? map[i] | mask : map[i] & ~mask);
  // A byte that keeps its value is not journalled, so setting a bit twice costs nothing on the
  // undo side.
  if (now != map[i]) {
    Journal(map, i, map[i]);
    map[i] = now;
  }
  return true;
}

// Outside GetPages there is no undo record and nothing is noted. Bytes appended during the call
// are left out, as shortening the map removes them anyway.
void TFreeSpaceManager::Journal(std::vector<std::uint8_t>& map, std::size_t index, std::uint8_t old) {
  if (!undo_) return;
  const std::size_t before = &map == &pfs_ ? undo_->pfsSize : &map == &gam_ ? undo_->gamSize : undo_->sgamSize;
  if (index < before) undo_->changes.push_back(Undo::Change{&map, index, old});
}

void TFreeSpaceManager::SetPFSBit(std::int64_t rel, bool value) { SetMapBit(pfs_, rel, value); }

// The free and mixed counts follow the bits of admitted extents, so setting a bit that is
// already set never counts twice.
void TFreeSpaceManager::SetGAMBit(std::int64_t x, bool value) {
  const bool was = GAMBit(x);
  // An extent not yet admitted is left out of the count; AdmitExtent adds it later from the bit it
  // then finds. Counting it here as well would count it twice.
  if (SetMapBit(gam_, x, value) && x < extentCount_ && was != value) freeExtents_ += value ? 1 : -1;
}

void TFreeSpaceManager::SetSGAMBit(std::int64_t x, bool value) {
  const bool was = SGAMBit(x);
  if (SetMapBit(sgam_, x, value) && x < extentCount_ && was != value) mixedExtents_ += value ? 1 : -1;
}

// Extents must be admitted in order, one after another; any other number is ignored.
void TFreeSpaceManager::AdmitExtent(std::int32_t x) {
  if (x != extentCount_) return;
  ++extentCount_;
  if (GAMBit(x)) ++freeExtents_;
  if (SGAMBit(x)) ++mixedExtents_;
}

// A mark only says that the page may have changed. SaveMapPage still compares the bytes and can
// leave the write out.
void TFreeSpaceManager::MarkPFSDirty(std::int64_t rel) {
  const std::int64_t i = rel / geo_.PagesPerPFSPage();
  if (i >= 0 && i < pfsDirty_.ItemCount()) pfsDirty_[static_cast<std::int32_t>(i)] = 1;
}

void TFreeSpaceManager::MarkGAMDirty(std::int64_t x) {
  const std::int64_t j = x / geo_.extentsPerGAMPage;
  if (j >= 0 && j < gamDirty_.ItemCount()) gamDirty_[static_cast<std::int32_t>(j)] = 1;
}

bool TFreeSpaceManager::IsPageFree(std::int32_t page) const { return PFSBit(static_cast<std::int64_t>(page) - first_); }
// The bound matters because a new GAM page is filled with ones: bits past the last extent read as
// free although no such extent has been admitted.
bool TFreeSpaceManager::IsExtentFree(std::int32_t extent) const { return extent < extentCount_ && GAMBit(extent); }
bool TFreeSpaceManager::IsExtentMixed(std::int32_t extent) const { return extent < extentCount_ && SGAMBit(extent); }

// ---- load and save ----------------------------------------------------------------------

void TFreeSpaceManager::LoadPFS() {
  pfs_.clear();
  pfsPages_.Clear();
  // The copies of written pages are dropped, not filled from what is read, so the first save of
  // each map page does write it.
  pfsWritten_.clear();
  TPageBuffer& buf = mapPage_;
  // The first PFS page is page 1 and the others follow at a distance of PagesPerPFSPage, so their
  // numbers are computed and need no list on disk.
  std::int64_t page = 1;
  // The map grows page by page as it is read, so a damaged count fails at the first page
  // the file does not have instead of reserving memory for it.
  for (std::int32_t i = 0; i < pages_.PFSPageCount(); ++i, page += geo_.PagesPerPFSPage()) {
    if (page > INT32_MAX || !pages_.ReadPage(static_cast<std::int32_t>(page), buf.Record(), geo_.pfsMapLength))
      throw EKSFSError("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " + std::to_string(page));
    pfs_.insert(pfs_.end(), buf.Data(), buf.Data() + geo_.pfsMapLength);
    pfsPages_.Add(static_cast<std::int32_t>(page));
  }
}

void TFreeSpaceManager::LoadGAM() {
  gam_.clear();
  sgam_.clear();
  gamPages_.Clear();
  gamWritten_.clear();
  sgamWritten_.clear();
  TPageBuffer& buf = mapPage_;
  // GAM pages start at page 2, each directly followed by its SGAM page, so gamPages_ stores only
  // the first of the two and the other is that number plus one.
  std::int64_t page = 2;
  for (std::int32_t j = 0; j < pages_.GAMPageCount(); ++j, page += geo_.PagesPerGAMPage()) {
    // The limit is one tighter than in LoadPFS because page + 1 is read too and must also fit in
    // 32 bits.
    if (page >= INT32_MAX || !pages_.ReadPage(static_cast<std::int32_t>(page), buf.Record(), geo_.gamMapLength))
      throw EKSFSError("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " + std::to_string(page));
    gam_.insert(gam_.end(), buf.Data(), buf.Data() + geo_.gamMapLength);
    if (!pages_.ReadPage(static_cast<std::int32_t>(page + 1), buf.Record(), geo_.gamMapLength))
      throw EKSFSError("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " + std::to_string(page + 1));
    sgam_.insert(sgam_.end(), buf.Data(), buf.Data() + geo_.gamMapLength);
    gamPages_.Add(static_cast<std::int32_t>(page));
  }
}

namespace {

bool WriteMapPage(TPageFileManager& pages, TPageBuffer& buf, std::int32_t pageNo, std::uint8_t type,
                  const std::uint8_t* bytes, std::int32_t length) {
  // The buffer is the one also used for loading the maps, so the header fields that matter are set
  // anew for each write. Map pages are written without encryption.
  PageRecord& rec = buf.Record();
  rec.NextPageNo = kNoPage;
  rec.PageType = type;
  rec.EncryptionType = kEncryptionNone;
  rec.ChecksumType = 0;
  std::memcpy(buf.Data(), bytes, static_cast<std::size_t>(length));
  return pages.WritePage(pageNo, rec, length);
}

}  // namespace

// Compares the bytes with what was last written to this page and skips the write if they match,
// unless rewriteUnchanged_ asks for it. Because the stored copy is emptied before the write, a
// failure leaves it unequal and the next save of the page writes again.
void TFreeSpaceManager::SaveMapPage(std::vector<std::vector<std::uint8_t>>& written, std::size_t index,
                                    std::int32_t pageNo, std::uint8_t type, const std::uint8_t* bytes,
                                    std::int32_t length, const std::string& message) {
  if (written.size() <= index) written.resize(index + 1);
  std::vector<std::uint8_t>& last = written[index];
  const std::size_t n = static_cast<std::size_t>(length);
  if (!rewriteUnchanged_ && last.size() == n && std::memcmp(last.data(), bytes, n) == 0) return;
  last.clear();  // unknown until the write has gone through
  if (!WriteMapPage(pages_, mapPage_, pageNo, type, bytes, length)) throw EKSFSError(message);
  last.assign(bytes, bytes + n);
}

// A page with no stored copy counts as changed, since nothing is known about its bytes on disk.
bool TFreeSpaceManager::Changed(const std::vector<std::vector<std::uint8_t>>& written, std::size_t index,
                                const std::uint8_t* bytes, std::size_t n) const {
  return index >= written.size() || written[index].size() != n || std::memcmp(written[index].data(), bytes, n) != 0;
}

// A PFS page that starts a GAM page's range is followed by that GAM page and its SGAM page
// (pages 1, 2 and 3 of every container). When a call changes two or three of such a trio,
// they go out with one write instead of one each, a member that did not change carrying the
// bytes it already has on disk; the file ends up exactly as with one write per page.
void TFreeSpaceManager::SaveChangedMaps() {
  if (pages_.WriteBack()) {
    // The lists only grow here and marks are only added, so marks from earlier calls last until
    // the flush. The map bytes are not copied; the flush writes them as they are by then.
    keptPFS_.resize(std::max(keptPFS_.size(), std::size_t(pfsDirty_.ItemCount())), false);
    keptGAM_.resize(std::max(keptGAM_.size(), std::size_t(gamDirty_.ItemCount())), false);
    for (std::int32_t i = 0; i < pfsDirty_.ItemCount(); ++i)
      if (pfsDirty_[i] == 1) keptPFS_[std::size_t(i)] = anyKept_ = true;
    for (std::int32_t j = 0; j < gamDirty_.ItemCount(); ++j)
      if (gamDirty_[j] == 1) keptGAM_[std::size_t(j)] = anyKept_ = true;
    return;
  }
  // The joint write packs three payloads of equal size, so it is used only if both kinds of map
  // fill the whole payload.
  const bool wholePages = geo_.pfsMapLength == geo_.payloadSize && geo_.gamMapLength == geo_.payloadSize;
  if (!rewriteUnchanged_ && wholePages) {
    const std::size_t n = static_cast<std::size_t>(geo_.payloadSize);
    for (std::int32_t j = 0; j < gamDirty_.ItemCount(); ++j) {
      // The trio starts one page before the GAM page: GAM page 2 gives PFS page 1 and index 0. If
      // no PFS page stands there, the pages are left to the single writes below.
      const std::int64_t pfsPage = static_cast<std::int64_t>(gamPages_[j]) - 1;
      const std::int64_t i = (pfsPage - 1) / geo_.PagesPerPFSPage();
      if (pfsPage < 1 || i >= pfsPages_.ItemCount() || pfsPages_[static_cast<std::int32_t>(i)] != pfsPage) continue;
      const auto ui = static_cast<std::size_t>(i);
      const auto uj = static_cast<std::size_t>(j);
      const std::uint8_t* current[3] = {pfs_.data() + ui * n, gam_.data() + uj * n, sgam_.data() + uj * n};
      std::vector<std::vector<std::uint8_t>>* written[3] = {&pfsWritten_, &gamWritten_, &sgamWritten_};
      const std::size_t slot[3] = {ui, uj, uj};
      const bool dirty[3] = {pfsDirty_[static_cast<std::int32_t>(i)] == 1, gamDirty_[j] == 1, gamDirty_[j] == 1};
      bool need[3];
      int needed = 0;
      bool known = true;
      for (int k = 0; k < 3; ++k) {
        // A member needs writing only if it is marked and also differs from its stored copy; a
        // mark alone is not enough.
        need[k] = dirty[k] && Changed(*written[k], slot[k], current[k], n);
        needed += need[k];
        // An unchanged member still has to fill its place in the joint write. Without its last
        // written bytes that cannot be done, and the trio falls back to single writes.
        if (!need[k] && (slot[k] >= written[k]->size() || (*written[k])[slot[k]].size() != n)) known = false;
      }
      if (needed < 2 || !known) continue;
      static constexpr std::uint8_t kTypes[3] = {ptPFS, ptGAM, ptSGAM};
      std::vector<std::uint8_t> payloads(3 * n);
      std::array<PageRecord, 3> recs;
      for (int k = 0; k < 3; ++k) {
        std::uint8_t* data = payloads.data() + std::size_t(k) * n;
        std::memcpy(data, need[k] ? current[k] : (*written[k])[slot[k]].data(), n);
        recs[std::size_t(k)] = mapPage_.Record();
        // The records point into payloads, which therefore has to stay alive and unmoved until
        // WritePages returns.
        recs[std::size_t(k)].pData = data;
        recs[std::size_t(k)].NextPageNo = kNoPage;
        recs[std::size_t(k)].PageType = kTypes[k];
        recs[std::size_t(k)].EncryptionType = kEncryptionNone;
        recs[std::size_t(k)].ChecksumType = 0;
        (*written[k]).resize(std::max((*written[k]).size(), slot[k] + 1));
      }
      for (int k = 0; k < 3; ++k) (*written[k])[slot[k]].clear();  // unknown until written
      if (!pages_.WritePages(static_cast<std::int32_t>(pfsPage), recs))
        throw EKSFSError("TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(pfsPage));
      for (int k = 0; k < 3; ++k) {
        const std::uint8_t* data = payloads.data() + std::size_t(k) * n;
        (*written[k])[slot[k]].assign(data, data + n);
      }
      // The trio is finished, so its marks are taken away before SaveGAM and SavePFS go through
      // what remains.
      pfsDirty_[static_cast<std::int32_t>(i)] = 0;
      gamDirty_[j] = 0;
    }
  }
  SaveGAM(gamDirty_);
  SavePFS(pfsDirty_);
}

void TFreeSpaceManager::SavePFS(const TIntegerArray& dirty) {
  // The list is used by position against pfsPages_, so a different length would pair marks with
  // the wrong pages.
  if (dirty.ItemCount() != pfsPages_.ItemCount())
    throw EKSFSError("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  for (std::int32_t i = 0; i < dirty.ItemCount(); ++i) {
    if (dirty[i] != 1) continue;
    const std::uint8_t* bytes = pfs_.data() + static_cast<std::size_t>(i) * geo_.pfsMapLength;
    SaveMapPage(pfsWritten_, std::size_t(i), pfsPages_[i], ptPFS, bytes, geo_.pfsMapLength,
                "TFreeSpaceManager.SavePFS - can not save page, pageNo = " + std::to_string(pfsPages_[i]));
  }
}

void TFreeSpaceManager::SaveGAM(const TIntegerArray& dirty) {
  if (dirty.ItemCount() != gamPages_.ItemCount())
    throw EKSFSError("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  for (std::int32_t j = 0; j < dirty.ItemCount(); ++j) {
    if (dirty[j] != 1) continue;
    const std::size_t at = static_cast<std::size_t>(j) * geo_.gamMapLength;
    SaveMapPage(gamWritten_, std::size_t(j), gamPages_[j], ptGAM, gam_.data() + at, geo_.gamMapLength,
                "TFreeSpaceManager.SaveGAM - can not save page, pageNo = " + std::to_string(gamPages_[j]));
    SaveMapPage(sgamWritten_, std::size_t(j), gamPages_[j] + 1, ptSGAM, sgam_.data() + at, geo_.gamMapLength,
                "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " + std::to_string(gamPages_[j] + 1));
  }
}

// ---- allocation -------------------------------------------------------------------------

void TFreeSpaceManager::AllocateInExtent(std::int32_t x, bool uniform, std::int32_t count, TIntegerArray& result) {
  const std::int64_t e = geo_.extentPageCount;
  const std::int64_t r = static_cast<std::int64_t>(x) * e;
  // Takes free pages from the front of the extent until count is reached, whatever kind of extent
  // it is; choosing a suitable one is up to the caller.
  for (std::int64_t s = r; s < r + e && result.ItemCount() < count; ++s) {
    if (!PFSBit(s)) continue;
    SetPFSBit(s, false);
    MarkPFSDirty(s);
    result.Add(static_cast<std::int32_t>(s + first_));
    if (s == r) {
      // Taking the first page decides the kind of the extent. For one page of a free 8-page
      // extent, the free bit goes and the mixed bit is set, so later mixed requests can find the
      // other 7. In a uniform request neither bit stays set, and the rest is reached only through
      // a hint into this extent.
      SetGAMBit(x, false);
      SetSGAMBit(x, !uniform);
      MarkGAMDirty(x);
    }
    if (s == r + e - 1) {
      // Once the last page is taken the extent is offered to no further scan, neither as free nor
      // as mixed.
      SetGAMBit(x, false);
      SetSGAMBit(x, false);
      MarkGAMDirty(x);
    }
  }
}

bool TFreeSpaceManager::SkippableBytes(std::int64_t at, std::size_t n, bool uniform) const {
  const auto i = static_cast<std::size_t>(at);
  // Near the end of the maps the answer is false, which sends the scan down to smaller steps
  // instead of reading past the end.
  if (i + n > gam_.size() || i + n > sgam_.size()) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (gam_[i + k] != 0 || (!uniform && sgam_[i + k] != 0)) return false;
  return true;
}

// Goes on from x and leaves x where it stopped. A uniform request looks only at free extents; a
// mixed one accepts free and mixed extents in the order they come.
void TFreeSpaceManager::ScanExtents(std::int32_t& x, bool uniform, std::int32_t count, TIntegerArray& result) {
  while (x < extentCount_ && result.ItemCount() < count) {
    // Whole words of extents at a time while neither map has a bit set for them.
    if (x % 64 == 0 && SkippableBytes(x / 8, 8, uniform)) {
      x += 64;
      continue;
    }
    if (x % 8 == 0 && SkippableBytes(x / 8, 1, uniform)) {
      x += 8;
      continue;
    }
    if (GAMBit(x) || (!uniform && SGAMBit(x))) AllocateInExtent(x, uniform, count, result);
    ++x;
  }
  // A skip can overshoot: with 100 extents, a step of 64 from 64 ends at 128, and x is brought
  // back to 100.
  if (x > extentCount_) x = extentCount_;
}

// Appends extents to the maps until they offer at least n usable pages, and returns how many
// extents were added, not pages. The file itself is not lengthened here; the caller does that from
// the returned number.
std::int32_t TFreeSpaceManager::AddExtents(std::int32_t n, bool uniform) {
  const std::int32_t e = geo_.extentPageCount;
  const std::int32_t start = extentCount_;
  std::int64_t usable = 0;
  while (usable < n) {
    const std::int32_t k = extentCount_;
    // True when the existing PFS pages are exactly used up, so extent k has to begin with the map
    // page that describes it. The same test follows for the GAM pages.
    const bool needPFS = k == static_cast<std::int64_t>(pages_.PFSPageCount()) * geo_.extentsPerPFSPage;
    const bool needGAM = k == static_cast<std::int64_t>(pages_.GAMPageCount()) * geo_.extentsPerGAMPage;
    const std::int64_t r = static_cast<std::int64_t>(k) * e;
    if (!needPFS && !needGAM) {
      // A plain new extent. Its bits are set here rather than trusted: the stored maps may
      // hold anything beyond the old end.
      AdmitExtent(k);
      for (std::int64_t s = r; s < r + e; ++s) SetPFSBit(s, true);
      SetSGAMBit(k, false);
      SetGAMBit(k, true);
      MarkPFSDirty(r);
      MarkGAMDirty(k);
      usable += e;
      continue;
    }
    pages_.SetPFSPageCount(pages_.PFSPageCount() + 1);
    // The new map page starts with all its pages free; right afterwards the page that holds the
    // map itself is marked as used, or it would be handed out as data.
    pfs_.insert(pfs_.end(), static_cast<std::size_t>(geo_.pfsMapLength), 0xFF);
    pfsPages_.Add(pfsPages_.Empty() ? 1 : static_cast<std::int32_t>(pfsPages_.Last() + geo_.PagesPerPFSPage()));
    pfsDirty_.Add(1);
    SetPFSBit(r, false);
    std::int32_t f = 1;
    if (needGAM) {
      pages_.SetGAMPageCount(pages_.GAMPageCount() + 1);
      gam_.insert(gam_.end(), static_cast<std::size_t>(geo_.gamMapLength), 0xFF);
      sgam_.insert(sgam_.end(), static_cast<std::size_t>(geo_.gamMapLength), 0x00);
      gamPages_.Add(gamPages_.Empty() ? 2 : static_cast<std::int32_t>(gamPages_.Last() + geo_.PagesPerGAMPage()));
      gamDirty_.Add(1);
      // The GAM page and its SGAM page sit directly behind the PFS page, so all three are taken
      // and f becomes 3.
      SetPFSBit(r + 1, false);
      SetPFSBit(r + 2, false);
      f = 3;
    }
    // The number of extents the map pages occupy, rounded up. With 3 map pages it is 1 for extents
    // of 8 pages, 2 for extents of 2 and 3 for extents of 1.
    const std::int32_t g = (f + e - 1) / e;
    // Admitted before their bits are cleared, so that SetGAMBit and SetSGAMBit see them as counted
    // and adjust the free and mixed counts.
    for (std::int32_t i = 0; i < g; ++i) AdmitExtent(k + i);
    for (std::int32_t i = 0; i + 1 < g; ++i) {
      // These extents are filled completely by map pages and so are neither free nor mixed.
      SetGAMBit(k + i, false);
      SetSGAMBit(k + i, false);
      MarkGAMDirty(k + i);
    }
    const std::int32_t last = k + g - 1;
    SetGAMBit(last, false);
    if (f % e != 0) {
      SetSGAMBit(last, true);
      // With 3 map pages in an extent of 8, the other 5 pages serve mixed requests only. A uniform
      // request counts none of them, and the loop goes on to another extent.
      if (!uniform) usable += e - f % e;
    } else {
      SetSGAMBit(last, false);
    }
    MarkGAMDirty(last);
  }
  return extentCount_ - start;
}

// May return false or throw with the maps already half changed, so it is called through GetPages,
// which puts the earlier state back.
bool TFreeSpaceManager::GetPagesUnsafe(std::int32_t count, std::int32_t hintPage, bool uniform,
                                       TIntegerArray& result) {
  result.Clear();
  // Going down to zero before taking the full size again clears the marks of the call before.
  pfsDirty_.SetCount(0);
  pfsDirty_.SetCount(pfsPages_.ItemCount());
  gamDirty_.SetCount(0);
  gamDirty_.SetCount(gamPages_.ItemCount());
  if (count <= 0) return true;
  const std::int32_t e = geo_.extentPageCount;

  std::int32_t x = 0;
  // A hint before the first extent page or past the last extent is ignored without an error.
  if (hintPage >= first_) {
    const std::int64_t hx = (static_cast<std::int64_t>(hintPage) - first_) / e;
    if (hx < extentCount_) {
      x = static_cast<std::int32_t>(hx);
      // The hinted extent is used without looking at its free or mixed bit. This is how a chain
      // that grows by uniform requests continues in the extent it already has.
      AllocateInExtent(x, uniform, count, result);
    }
  }
  // The counters spare a scan that could find nothing: a uniform request needs a free extent, a
  // mixed one can also use a mixed extent.
  if (result.ItemCount() < count && (freeExtents_ > 0 || (!uniform && mixedExtents_ > 0))) {
    x = 0;
    ScanExtents(x, uniform, count, result);
  }

  if (result.ItemCount() < count) {
    const std::int32_t n = count - result.ItemCount();
    // Growth needs whole map geometry (the map pages must land where the bits say) and must
    // keep page numbers within 32 bits.
    if (!geo_.IsWhole() || static_cast<std::int64_t>(pages_.PageCount()) + n > INT32_MAX) return false;
    // The old extents were either all scanned or none of them qualified, so the scan goes
    // on from the first new extent; it takes the same pages as a scan over the old ones.
    x = std::max(x, extentCount_);
    const std::int32_t added = AddExtents(n, uniform);
    if (added == 0) throw EKSFSError("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
    const std::int64_t grow = static_cast<std::int64_t>(added) * e;
    if (grow > INT32_MAX || !pages_.AddPages(static_cast<std::int32_t>(grow))) return false;
    ScanExtents(x, uniform, count, result);
    if (result.ItemCount() < count)
      throw EKSFSError("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
  }

  const std::int32_t highest = *std::max_element(result.Items().begin(), result.Items().end());
  // FreePages can shorten the file without giving up extents, so a page handed out may lie past
  // the end. With 40 pages and 44 as the highest, 44 + 1 - 40 = 5 pages are added.
  if (highest >= pages_.PageCount() && !pages_.AddPages(highest + 1 - pages_.PageCount())) return false;

  SaveChangedMaps();
  return true;
}

// Either delivers all the pages asked for or restores maps, counters and map page counts and
// leaves result empty. It returns false if there is no room to grow and passes exceptions on after
// restoring. A count of zero or less succeeds with no pages.
bool TFreeSpaceManager::GetPages(std::int32_t count, std::int32_t hintPage, bool uniform, TIntegerArray& result) {
  Undo undo{{},
            pfs_.size(),
            gam_.size(),
            sgam_.size(),
            pfsPages_.ItemCount(),
            gamPages_.ItemCount(),
            extentCount_,
            freeExtents_,
            mixedExtents_,
            pages_.PFSPageCount(),
            pages_.GAMPageCount()};
  undo_ = &undo;
  auto rollback = [&] {
    // Runs backwards because a byte can be noted several times. For a byte going from FF to FE to
    // FC, the journal holds FF, then FE, and only the reverse order ends at FF.
    for (auto it = undo.changes.rbegin(); it != undo.changes.rend(); ++it) (*it->map)[it->index] = it->old;
    pfs_.resize(undo.pfsSize);
    gam_.resize(undo.gamSize);
    sgam_.resize(undo.sgamSize);
    pfsPages_.SetCount(undo.pfsPages);
    gamPages_.SetCount(undo.gamPages);
    // Map pages the call added are forgotten: if they come again they are written again.
    if (pfsWritten_.size() > std::size_t(undo.pfsPages)) pfsWritten_.resize(std::size_t(undo.pfsPages));
    if (gamWritten_.size() > std::size_t(undo.gamPages)) gamWritten_.resize(std::size_t(undo.gamPages));
    if (sgamWritten_.size() > std::size_t(undo.gamPages)) sgamWritten_.resize(std::size_t(undo.gamPages));
    extentCount_ = undo.extentCount;
    freeExtents_ = undo.freeExtents;
    mixedExtents_ = undo.mixedExtents;
    // AddExtents raises these counts in the page layer, so they have to go back together with the
    // maps; otherwise the next growth would compute its map pages from the wrong counts.
    pages_.SetPFSPageCount(undo.headerPFSPageCount);
    pages_.SetGAMPageCount(undo.headerGAMPageCount);
    result.Clear();
    undo_ = nullptr;
  };
  bool ok = false;
  try {
    ok = GetPagesUnsafe(count, hintPage, uniform, result);
  } catch (...) {
    rollback();
    throw;
  }
  if (!ok) rollback();
  // The record is a local variable, so the member must not point to it after the return; rollback
  // clears it for the failing paths.
  undo_ = nullptr;
  return ok;
}

// ---- freeing ----------------------------------------------------------------------------

std::int32_t TFreeSpaceManager::HighestUsedPage() const {
  // Walks down from the end of the file and returns the first page not marked free, or 0 if every
  // page from the first extent page on is free.
  std::int64_t rel = static_cast<std::int64_t>(pages_.PageCount()) - 1 - first_;
  while (rel >= 0) {
    const auto i = static_cast<std::uint64_t>(rel / 8);
    if (i >= pfs_.size()) return static_cast<std::int32_t>(rel + first_);  // beyond the map: in use
    const std::uint8_t b = pfs_[static_cast<std::size_t>(i)];
    // A whole byte of free pages is skipped at once, but only from its top bit: rel 15 with FF in
    // byte 1 goes straight to rel 7.
    if (rel % 8 == 7 && b == 0xFF) {
      rel -= 8;
      continue;
    }
    if (!((b >> (rel % 8)) & 1)) return static_cast<std::int32_t>(rel + first_);
    --rel;
  }
  return 0;
}

void TFreeSpaceManager::FreePages(std::span<const std::int32_t> pages) {
  // Taken before any bit is set, since it is the starting point for deciding how much of the tail
  // becomes free.
  const std::int32_t last = HighestUsedPage();
  std::vector<std::int32_t> sorted(pages.begin(), pages.end());
  // Descending order lets the loop below follow the end of the file downwards, page by page.
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  pfsDirty_.SetCount(0);
  pfsDirty_.SetCount(pfsPages_.ItemCount());
  gamDirty_.SetCount(0);
  gamDirty_.SetCount(gamPages_.ItemCount());

  const std::int64_t e = geo_.extentPageCount;
  const std::int64_t perPFS = geo_.PagesPerPFSPage();
  const std::int64_t perGAM = geo_.PagesPerGAMPage();
  std::vector<std::int32_t> touched;
  std::int32_t cut = last;
  for (const std::int32_t p : sorted) {
    const std::int64_t rel = static_cast<std::int64_t>(p) - first_;
    if (rel < 0) continue;
    // The map pages themselves are never given back, whatever a caller passes: a freed
    // map page would be handed out and overwritten.
    const std::int64_t fromGAM = static_cast<std::int64_t>(p) - 2;
    // Positions are computed from the map page spacing, and the bound on the list length limits
    // this to map pages that exist. The next line does the same for the GAM and SGAM pairs, whose
    // remainders are 0 and 1.
    if (rel % perPFS == 0 && rel / perPFS < pfsPages_.ItemCount()) continue;
    if (fromGAM >= 0 && fromGAM % perGAM <= 1 && fromGAM / perGAM < gamPages_.ItemCount()) continue;
    // Lowers the cut while the freed pages join up at the end. With 20 as the highest used page
    // and 20, 19 and 17 freed, cut goes to 19 and 18 and stays there, as 17 is below it.
    if (p >= cut) cut = p - 1;
    if (p >= pages_.PageCount()) continue;
    SetPFSBit(rel, true);
    MarkPFSDirty(rel);
    touched.push_back(static_cast<std::int32_t>(rel / e));
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (const std::int32_t x : touched) {
    // An extent becomes free again only if all its pages are. Otherwise its free and mixed bits
    // stay as they were, although single pages in it have been freed.
    bool allFree = true;
    for (std::int64_t s = x * e; s < (x + 1) * e && allFree; ++s) allFree = PFSBit(s);
    if (!allFree) continue;
    SetSGAMBit(x, false);
    SetGAMBit(x, true);
    MarkGAMDirty(x);
  }
  SaveChangedMaps();
  // The maps are saved or marked before the file is shortened. Pages count from 0, so keeping page
  // 18 as the last means a length of 19 pages. The extent count stays, and GetPages lengthens the
  // file again when it hands out a page beyond the cut.
  if (cut < last && cut >= 0) pages_.CutFile((static_cast<std::int64_t>(cut) + 1) * pages_.PageSize());
}

}  // namespace ksfs
