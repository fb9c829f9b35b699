#include "container/ContainerRepair.h"

#include <algorithm>
#include <memory>
#include <set>

#include "container/DIRManager.h"
#include "container/DirItem.h"
#include "container/FreeSpaceManager.h"
#include "container/KSFSError.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "container/UserFilePageMapManager.h"

namespace ksfs {

namespace {

std::string N(long long v) { return std::to_string(v); }

// The geometry arguments are validated on open but only shape a new container.
constexpr std::int32_t kAnyPageSize = 4096;
constexpr std::int32_t kAnyExtentPageCount = 8;
constexpr std::int64_t kPartSizeByFileSystem = -1;

// A file whose map reads whole: the map pages its size needs and its data pages.
struct FileOwnership {
  std::int32_t item = -1;
  TFileMaps lists;
  bool overrun = false;  // the last needed map page names a next one
  std::int64_t newSize = -1;  // the size cut to the pages still held, -1 when whole
};

class Repair {
 public:
  Repair(TKSingleFileSystem& fs, bool dryRun, TRepairReport& report)
      : fs_(fs), pages_(fs.PageFile()), dryRun_(dryRun), report_(report) {}

  void Run() {
    // Pages beyond the file's end cannot be in use (a read of one fails), so ownership is
    // judged as far as the file reaches, as the check does.
    const std::int64_t filePages = pages_.HugeFile().GetSize() / pages_.PageSize() + 1;
    limit_ = std::int32_t(std::max<std::int64_t>(1, std::min<std::int64_t>(pages_.PageCount(), filePages)));
    owned_.assign(std::size_t(limit_), false);
    ClaimSystemPages();
    ExamineItems();
    FixItems();
    CutChains();
    FreeUnowned();
    CutPageSpace();
  }

 private:
  void Change(const std::string& line) { report_.changes.push_back(line); }
  bool InRange(std::int32_t p) const { return p >= 1 && p < pages_.PageCount(); }
  bool Owned(std::int32_t p) const { return p >= 0 && p < limit_ && owned_[std::size_t(p)]; }
  void Claim(std::int32_t p) {
    if (p >= 0 && p < limit_) owned_[std::size_t(p)] = true;
  }

  void ClaimSystemPages() {
    Claim(0);
    TFreeSpaceManager& fsm = fs_.FreeSpace();
    for (std::int32_t p : fsm.PFSPages().Items()) Claim(p);
    for (std::int32_t p : fsm.GAMPages().Items()) {
      Claim(p);
      Claim(p + 1);
    }
    for (std::int32_t p : fs_.Directory().Pages()) Claim(p);
  }

  bool Gone(std::int32_t p) const { return p >= limit_ || fs_.FreeSpace().IsPageFree(p); }

  // Reads the map chain of a file item as far as its size needs; empty why when it reads
  // whole and none of its pages is taken already. Data pages marked free (or beyond the
  // file's end) from some page on are a shrink or delete that freed the pages and was killed
  // before the item was written: the size is cut to the pages still held.
  std::string ReadMaps(const TDirItem& item, FileOwnership& own) {
    const std::int32_t payload = pages_.PayloadSize();
    const std::int32_t perMap = payload / 4;
    if (item.Size < 0) return "its size is negative";
    const std::int64_t n = (item.Size + payload - 1) / payload;
    const std::int64_t mapPages = std::max<std::int64_t>(1, (n + perMap - 1) / perMap);
    if (mapPages > pages_.PageCount()) return "its size needs more map pages than the container has";
    std::set<std::int32_t> mine;
    TPageBuffer page(payload);
    std::int32_t p = item.FirstMapPageNo;
    std::int64_t firstGone = -1;
    for (std::int64_t i = 0; i < mapPages; ++i) {
      if (!InRange(p)) return "the map chain reaches page " + N(p) + " outside the page space";
      if (Owned(p) || !mine.insert(p).second) return "map page " + N(p) + " is in use elsewhere";
      if (Gone(p)) return "map page " + N(p) + " is marked free (a delete was cut short)";
      if (!pages_.ReadPage(p, page.Record())) return "map page " + N(p) + " cannot be read";
      if (page.Record().PageType != ptMap) return "page " + N(p) + " in its map chain is not a map page";
      own.lists.maps.push_back(p);
      const std::int64_t take = std::min<std::int64_t>(perMap, n - std::int64_t(own.lists.data.size()));
      for (std::int64_t e = 0; e < take; ++e) {
        const std::int32_t d = platform::LoadI32(page.Data() + 4 * e);
        if (!InRange(d)) return "its map names page " + N(d) + " outside the page space";
        if (Owned(d) || !mine.insert(d).second) return "its map names page " + N(d) + ", which is in use elsewhere";
        if (Gone(d)) {
          if (firstGone < 0) firstGone = std::int64_t(own.lists.data.size());
        } else if (firstGone >= 0) {
          return "its map names pages marked free (" + N(own.lists.data[std::size_t(firstGone)]) + ") before pages in use";
        }
        own.lists.data.push_back(d);
      }
      p = page.Record().NextPageNo;
    }
    own.overrun = p != kNoPage;
    if (firstGone >= 0) {
      own.newSize = firstGone * payload;
      own.lists.data.resize(std::size_t(firstGone));
      const std::int64_t keep = std::max<std::int64_t>(1, (firstGone + perMap - 1) / perMap);
      if (std::int64_t(own.lists.maps.size()) > keep) {
        own.lists.maps.resize(std::size_t(keep));
        own.overrun = true;
      }
    }
    return {};
  }

  void ExamineItems() {
    const TDIRArray& items = fs_.Directory().Items();
    for (std::int32_t k = 0; k < items.ItemCount(); ++k) {
      const TDirItem item = items.ReadItem(k);
      if (item.Deleted) {
        if (item.FirstMapPageNo != kNoPage) deletedWithMap_.push_back(k);
        continue;
      }
      if (item.Folder || item.FirstMapPageNo == kNoPage) {
        if (!item.Folder && item.Size != 0) sizeWithoutMap_.push_back(k);
        continue;
      }
      FileOwnership own;
      own.item = k;
      const std::string why = ReadMaps(item, own);
      if (!why.empty()) {
        Change(std::string(dryRun_ ? "would remove" : "removed") + " file \"" + item.Name + "\" (item " + N(k) +
               ", " + N(item.Size) + " bytes): " + why);
        unreadable_.push_back(k);
        continue;
      }
      for (std::int32_t p : own.lists.maps) Claim(p);
      for (std::int32_t p : own.lists.data) Claim(p);
      if (own.newSize >= 0) {
        Change(std::string(dryRun_ ? "would shorten" : "shortened") + " file \"" + item.Name + "\" (item " + N(k) +
               ") from " + N(item.Size) + " to " + N(own.newSize) +
               " bytes: the pages behind are marked free (a shrink or delete was cut short)");
        shortened_.push_back({k, own.newSize});
      }
      if (own.overrun) overruns_.push_back(std::move(own));
    }
  }

  // The last map page the size needs is written again ending the chain, with the entries
  // behind the size zeroed as a map page of that size has them.
  void CutChains() {
    if (overruns_.empty()) return;
    if (!dryRun_) {
      for (const FileOwnership& own : overruns_)
        fs_.PageMaps().WriteMaps(std::int32_t(own.lists.maps.size()) - 1, 1, own.lists);
      pages_.Flush();
    }
    Change("map chains: " + N(std::int64_t(overruns_.size())) + " file" + (overruns_.size() == 1 ? "" : "s") +
           (dryRun_ ? " would be" : "") + " cut to the map pages their sizes need");
  }

  void FixItems() {
    TDIRManager& dir = fs_.Directory();
    auto rewrite = [&](const std::vector<std::int32_t>& list, bool remove) {
      for (std::int32_t k : list) {
        TDirItem item = dir.ReadItem(k);
        if (remove) {
          item.Deleted = true;
          item.LastWriteTime = DirItemNow();
        }
        item.FirstMapPageNo = kNoPage;
        item.Size = 0;
        dir.WriteItem(k, item);
      }
    };
    if (!dryRun_) {
      rewrite(unreadable_, true);
      rewrite(deletedWithMap_, false);
      rewrite(sizeWithoutMap_, false);
      // The smaller size first: killed before its chain is cut, the chain only runs past it.
      for (const auto& [k, size] : shortened_) {
        TDirItem item = dir.ReadItem(k);
        item.Size = size;
        dir.WriteItem(k, item);
      }
      pages_.Flush();
    }
    const std::string verb = dryRun_ ? " would be" : "";
    if (!deletedWithMap_.empty())
      Change("deleted items: " + N(std::int64_t(deletedWithMap_.size())) + " still named a page map" + verb +
             " cleared");
    if (!sizeWithoutMap_.empty())
      Change("files without pages: " + N(std::int64_t(sizeWithoutMap_.size())) + " with a size" + verb +
             " set to 0 bytes");
  }

  // Pages from the file's end up to PageCount hold nothing anyone can read: they count as
  // unowned as well, so that their extents come out whole.
  void FreeUnowned() {
    TFreeSpaceManager& fsm = fs_.FreeSpace();
    const std::int32_t e = pages_.ExtentPageCount();
    const std::int32_t pageCount = pages_.PageCount();
    std::vector<std::int32_t> toFree;
    std::int64_t inUse = 0, extents = 0;
    for (std::int32_t p = 1; p < pageCount; ++p) {
      if (Owned(p) || fsm.IsPageFree(p)) continue;
      toFree.push_back(p);
      if (p < limit_) ++inUse;
    }
    // An extent nothing owns must be marked free in the GAM and not mixed in the SGAM:
    // freeing all its pages at once makes the free-space manager mark it so.
    for (std::int32_t x = 0; x < fsm.ExtentCount(); ++x) {
      bool allFree = true;
      for (std::int32_t s = 0; s < e && allFree; ++s) allFree = !Owned(1 + x * e + s);
      if (!allFree || (fsm.IsExtentFree(x) && !fsm.IsExtentMixed(x))) continue;
      if (1 + std::int64_t(x) * e < limit_) ++extents;
      for (std::int32_t s = 0; s < e; ++s) {
        const std::int32_t p = 1 + x * e + s;
        if (p < pageCount && fsm.IsPageFree(p)) toFree.push_back(p);
      }
    }
    for (std::int32_t p = 1; p < limit_; ++p)
      if (Owned(p) && fsm.IsPageFree(p))
        report_.unrepaired.push_back("page " + N(p) + " is in use but marked free");
    if (toFree.empty()) return;
    if (!dryRun_) {
      fsm.FreePages(toFree);
      pages_.Flush();
    }
    if (inUse == 0 && extents == 0) return;  // only pages past the file's end, which nobody sees
    Change("free space: " + N(inUse) + " pages marked in use that nothing owns" + (dryRun_ ? " would be" : "") +
           " freed, " + N(extents) + " extents" + (dryRun_ ? " would be" : "") + " marked free");
  }

  // Bytes beyond the PageCount pages: a growth whose header never reached the file.
  void CutPageSpace() {
    const std::int64_t size = pages_.HugeFile().GetSize();
    const std::int64_t want = std::int64_t(pages_.PageCount()) * pages_.PageSize();
    if (size <= want) return;
    if (!dryRun_) {
      pages_.CutFile(want);
      pages_.Flush();
    }
    Change("page space: " + N(size) + " bytes" + (dryRun_ ? " would be" : "") + " cut to the " + N(want) +
           " its PageCount covers");
  }

  TKSingleFileSystem& fs_;
  TPageFileManager& pages_;
  const bool dryRun_;
  TRepairReport& report_;
  std::int32_t limit_ = 1;
  std::vector<bool> owned_;
  std::vector<FileOwnership> overruns_;
  std::vector<std::int32_t> unreadable_, deletedWithMap_, sizeWithoutMap_;
  std::vector<std::pair<std::int32_t, std::int64_t>> shortened_;
};

std::unique_ptr<TKSingleFileSystem> OpenAlone(const std::string& fileName, const platform::AnsiString& password,
                                              bool dryRun) {
  const std::uint16_t access = dryRun ? kOpenReadOnly : kOpenReadWrite;
  try {
    return std::make_unique<TKSingleFileSystem>(fileName, kPartSizeByFileSystem, kAnyExtentPageCount, kAnyPageSize,
                                                false, password, std::uint16_t(access | kOpenExclusive));
  } catch (const std::exception&) {
    // Refused alone but opened shared: another program holds it.
    bool shared = false;
    try {
      TKSingleFileSystem probe(fileName, kPartSizeByFileSystem, kAnyExtentPageCount, kAnyPageSize, false, password,
                               kOpenReadOnly);
      shared = true;
    } catch (const std::exception&) {
    }
    if (shared) throw EKSFSError("\"" + fileName + "\" is open in another program; close it there first");
    throw;
  }
}

}  // namespace

TRepairReport RepairContainer(const std::string& fileName, const platform::AnsiString& password, bool dryRun) {
  if (!TKSingleFileSystem::CheckPassword(fileName, password)) {
    throw EKSFSError("invalid password for \"" + fileName + "\"");
  }
  auto fs = OpenAlone(fileName, password, dryRun);
  if (!fs->PageFile().KeyConfirmed()) throw EKSFSError("the password of \"" + fileName + "\" is not confirmed");
  // Written through, so that the order of the changes is the order they reach the file in.
  if (!dryRun) fs->PageFile().SetWriteBack(false);
  TRepairReport report;
  Repair(*fs, dryRun, report).Run();
  return report;
}

}  // namespace ksfs
