/*
 * Checks the structure of a container file opened read-only and returns what is wrong as lines of
 * text. The walk goes through the header, the free-space maps, the directory and each file's page
 * chain, and notes for each page it meets who owns it. Afterwards this ownership table is compared
 * with the free-space maps, which shows lost pages and pages wrongly marked free. The comparison
 * is only meaningful once the walk is complete, so the order of the steps matters. Damage is
 * reported and the check goes on where it can; a wrong password throws instead.
 */
#include "container/ContainerCheck.h"

#include <map>
#include <memory>
#include <set>

#include "container/DirItem.h"
#include "container/FreeSpaceManager.h"
#include "container/KSFSError.h"
#include "container/KSingleFileSystem.h"
#include "container/MapGeometry.h"
#include "container/NameCollation.h"
#include "container/PageFileManager.h"
#include "container/crypto/PasswordBlock.h"

namespace ksfs {

namespace {

// Long runs of one kind of problem (every page of a damaged map) are cut to this many lines.
constexpr int kMaxLinesPerKind = 20;

class Checker {
 public:
  Checker(TPageFileManager& pages, TCheckReport& report) : pages_(pages), report_(report) {
    // Pages past the end of the file cannot be in use (a read of one fails and is reported),
    // so ownership is tracked only as far as the file reaches; a damaged PageCount then
    // costs no memory.
    const std::int64_t filePages = pages_.HugeFile().GetSize() / pages_.PageSize() + 1;
    // For a file of 10 pages of 4096 bytes and a PageCount of 1000000, limit_ becomes 11. The
    // lower bound of 1 keeps the entry for page 0 valid even when PageCount is 0 or negative.
    limit_ = std::int32_t(std::max<std::int64_t>(1, std::min<std::int64_t>(pages_.PageCount(), filePages)));
    owner_.assign(std::size_t(limit_), std::string());
    owner_[0] = "header";
  }

  void Run();

 private:
  // The count goes on after the limit is reached, so FinishCounts can tell how many lines were
  // left out.
  void Problem(const std::string& kind, const std::string& text) {
    int& n = counts_[kind];
    if (++n <= kMaxLinesPerKind) report_.problems.push_back(text);
  }
  // Page 0 is the header and may not be referred to by any chain, so the range starts at 1.
  bool InRange(std::int32_t p) const { return p >= 1 && p < pages_.PageCount(); }
  // Records that page p belongs to `who`; a second owner is a problem.
  void Own(std::int32_t p, const std::string& who) {
    if (!InRange(p)) {
      Problem("range", who + ": page " + std::to_string(p) + " is outside the page space");
      return;
    }
    // The page number is allowed by PageCount but lies past the end of the file. It is not tracked
    // here; reading it reports the failure.
    if (p >= limit_) return;
    std::string& o = owner_[std::size_t(p)];
    // The first owner stays recorded, so a third claim names the first one again.
    if (!o.empty()) {
      Problem("twice", "page " + std::to_string(p) + " is owned by " + o + " and by " + who);
      return;
    }
    o = who;
  }
  bool ReadChecked(std::int32_t p, PageRecord& rec, std::int32_t length, std::uint8_t type, const std::string& who,
                   std::string_view key = {}, bool keyKnown = true);
  void CheckHeader();
  void CheckMaps();
  void CheckDirectory();
  void CheckFile(std::int32_t k, const TDirItem& item);
  void CheckBits();
  void FinishCounts();

  TPageFileManager& pages_;
  TCheckReport& report_;
  std::vector<std::string> owner_;
  std::int32_t limit_ = 1;
  std::map<std::string, int> counts_;
  std::unique_ptr<TFreeSpaceManager> fsm_;
  std::vector<TDirItem> items_;
};

// Reads a page and reports a failed read. The result is false only when the content must not be
// used; a wrong page type is reported but still gives true, so the caller can follow the chain
// further. With keyKnown false, a page that fails to decrypt counts as readable and its type is
// not tested.
bool Checker::ReadChecked(std::int32_t p, PageRecord& rec, std::int32_t length, std::uint8_t type,
                          const std::string& who, std::string_view key, bool keyKnown) {
  if (!pages_.ReadPage(p, rec, length, key)) {
    const std::int32_t e = pages_.LastError();
    // Without a file's own password its pages cannot be decrypted here; the checksum (tested
    // before decryption) is all that can be judged.
    if (e == kErrDecrypt && !keyKnown) return true;
    const char* what = e == kErrChecksum  ? "checksum mismatch"
                       : e == kErrDecrypt ? "cannot be decrypted"
                                          : "cannot be read";
    Problem("read", who + ": page " + std::to_string(p) + " " + what);
    return false;
  }
  if (rec.PageType != type) {
    Problem("type", who + ": page " + std::to_string(p) + " has page type " + std::to_string(rec.PageType) +
                        ", expected " + std::to_string(type));
  }
  return true;
}

void Checker::CheckHeader() {
  const std::int32_t e = pages_.ExtentPageCount();
  if (pages_.FirstExtentPage() != 1) Problem("header", "header: FirstExtentPage is " + std::to_string(pages_.FirstExtentPage()));
  // Page 0 stands before the first extent, so a full page space has 1 + n * e pages. With 8 pages
  // per extent, 17 is accepted and 18 is reported.
  if (pages_.PageCount() < 1 || (pages_.PageCount() - 1) % e != 0) {
    Problem("header", "header: PageCount " + std::to_string(pages_.PageCount()) + " does not end on an extent");
  }
  const std::int64_t bytes = pages_.HugeFile().GetSize();
  // Computed in 64 bits, since page count times page size can exceed 32 bits. A file shorter than
  // PageCount is not reported here.
  if (bytes > std::int64_t(pages_.PageCount()) * pages_.PageSize()) {
    Problem("header", "header: the page space is " + std::to_string(bytes) + " bytes, more than PageCount pages");
  }
}

void Checker::CheckMaps() {
  try {
    // The constructor can throw on maps it cannot use. fsm_ then stays null and CheckBits is
    // skipped, while the map pages themselves are still checked below.
    fsm_ = std::make_unique<TFreeSpaceManager>(pages_);
  } catch (const std::exception& ex) {
    Problem("maps", std::string("free-space maps: ") + ex.what());
  }
  const TMapGeometry g = TMapGeometry::For(pages_.PageSize(), pages_.ExtentPageCount());
  if (!g.IsUsable()) return;
  TPageBuffer page(pages_.PayloadSize());
  for (std::int32_t i = 0; i < pages_.PFSPageCount(); ++i) {
    // The first PFS page is page 1, and the next follows after the number of pages one map covers.
    // 64 bits keep a damaged count from overflowing the product.
    const std::int64_t p = 1 + std::int64_t(i) * g.PagesPerPFSPage();
    if (p >= pages_.PageCount() || p >= limit_) {
      // Counted map pages past the end of the file: one line, not one per missing page.
      Problem("range", "PFS page " + std::to_string(p) + " (" + std::to_string(i + 1) + " of " +
                           std::to_string(pages_.PFSPageCount()) + ") is outside the page space or the file");
      break;
    }
    Own(std::int32_t(p), "PFS map");
    ReadChecked(std::int32_t(p), page.Record(), g.pfsMapLength, ptPFS, "PFS map");
  }
  for (std::int32_t j = 0; j < pages_.GAMPageCount(); ++j) {
    const std::int64_t p = 2 + std::int64_t(j) * g.PagesPerGAMPage();
    // An SGAM page directly follows its GAM page, so the pair must fit as a whole; the first pair
    // is on pages 2 and 3.
    if (p + 1 >= pages_.PageCount() || p + 1 >= limit_) {
      Problem("range", "GAM page " + std::to_string(p) + " (" + std::to_string(j + 1) + " of " +
                           std::to_string(pages_.GAMPageCount()) + ") is outside the page space or the file");
      break;
    }
    Own(std::int32_t(p), "GAM map");
    Own(std::int32_t(p + 1), "SGAM map");
    ReadChecked(std::int32_t(p), page.Record(), g.gamMapLength, ptGAM, "GAM map");
    ReadChecked(std::int32_t(p + 1), page.Record(), g.gamMapLength, ptSGAM, "SGAM map");
  }
}

void Checker::CheckDirectory() {
  // At least 1, because the value is used as a divisor below.
  const std::int32_t perPage = std::max(1, pages_.PayloadSize() / kDirItemSize);
  const std::int32_t dirPages = pages_.DIRPageCount();
  const std::int32_t itemCount = pages_.DIRItemCount();
  // Counters like these cannot guide a walk. Returning leaves items_ empty, so pages of the
  // directory and files have no owner and can show up again in CheckBits.
  if (dirPages < 0 || itemCount < 0 || dirPages > pages_.PageCount()) {
    Problem("dir", "directory: counters out of range (pages " + std::to_string(dirPages) + ", items " +
                       std::to_string(itemCount) + ")");
    return;
  }
  // Division rounded up: with 10 items per page, 21 items need (21 + 9) / 10 = 3 pages.
  if (std::int64_t(dirPages) != (std::int64_t(itemCount) + perPage - 1) / perPage) {
    Problem("dir", "directory: " + std::to_string(itemCount) + " items need " +
                       std::to_string((std::int64_t(itemCount) + perPage - 1) / perPage) + " pages, header says " +
                       std::to_string(dirPages));
  }
  if ((dirPages == 0) != (pages_.FirstDIRPage() == 0)) {
    Problem("dir", "directory: FirstDIRPage " + std::to_string(pages_.FirstDIRPage()) + " with " +
                       std::to_string(dirPages) + " pages");
  }
  const std::int32_t length = perPage * kDirItemSize;
  TPageBuffer page(pages_.PayloadSize());
  std::vector<std::uint8_t> raw;
  std::set<std::int32_t> seen;
  std::int32_t p = pages_.FirstDIRPage();
  for (std::int32_t i = 0; i < dirPages; ++i) {
    // The set of visited pages stops a chain that leads back to itself.
    if (!InRange(p) || !seen.insert(p).second) {
      Problem("dir", "directory: chain breaks at page " + std::to_string(p) + " after " + std::to_string(i) + " pages");
      break;
    }
    Own(p, "directory");
    if (!ReadChecked(p, page.Record(), length, ptDirectory, "directory")) break;
    raw.insert(raw.end(), page.Data(), page.Data() + length);
    p = page.Record().NextPageNo;
  }
  const std::int64_t available = std::int64_t(raw.size()) / kDirItemSize;
  // Slots after itemCount on the last page are ignored. If the chain broke early, only the items
  // read so far are decoded.
  for (std::int64_t k = 0; k < std::min<std::int64_t>(available, itemCount); ++k) {
    items_.push_back(TDirItem::Decode(
        std::span<const std::uint8_t, kDirItemSize>(raw.data() + std::size_t(k) * kDirItemSize, kDirItemSize)));
  }
  // Parents, kinds and names.
  std::map<std::pair<std::int32_t, std::string>, std::int32_t> names;
  // A parent is given as an index into items_ and may come after its child, so the items are
  // decoded completely before this loop starts.
  for (std::int32_t k = 0; k < std::int32_t(items_.size()); ++k) {
    const TDirItem& item = items_[std::size_t(k)];
    const std::string who = "item " + std::to_string(k) + " \"" + item.Name + "\"";
    if (item.Deleted) {
      if (item.FirstMapPageNo != kNoPage) Problem("deleted", who + ": deleted but still has a page map");
      continue;
    }
    if (item.Name.empty()) Problem("item", who + ": empty name");
    if (item.ParentID != -1) {
      // The range tests come first because they protect the two index accesses after them.
      if (item.ParentID < 0 || item.ParentID >= std::int32_t(items_.size()) ||
          items_[std::size_t(item.ParentID)].Deleted || !items_[std::size_t(item.ParentID)].Folder) {
        Problem("item", who + ": parent " + std::to_string(item.ParentID) + " is not a folder");
      }
    }
    if (item.Folder != ((item.Attributes & kFolderAttribute) != 0)) {
      Problem("item", who + ": folder flag and attributes disagree");
    }
    // Names must be unique per parent after the collation's sort key, so two names with equal keys
    // clash only within one folder. Deleted items never get here and do not block a name.
    auto [it, fresh] = names.emplace(std::make_pair(item.ParentID, NameSortKey(item.Name)), k);
    if (!fresh) Problem("item", who + ": same name as item " + std::to_string(it->second));
    if (item.Folder) {
      if (item.FirstMapPageNo != kNoPage || item.Size != 0) Problem("item", who + ": folder with content");
    } else {
      CheckFile(k, item);
    }
  }
}

// Follows a file's map pages, collects the data page numbers they list, and then claims and reads
// each data page. The item's size decides how many of both are expected.
void Checker::CheckFile(std::int32_t k, const TDirItem& item) {
  const std::string who = "file \"" + item.Name + "\" (item " + std::to_string(k) + ")";
  const std::int32_t payload = pages_.PayloadSize();
  const std::int32_t perMap = payload / 4;
  if (item.Size < 0) {
    Problem("file", who + ": negative size");
    return;
  }
  // Rounded up: with a payload of 4000 bytes, a size of 10000 needs 3 data pages. A map page holds
  // payload / 4 = 1000 entries, so one map page is enough.
  const std::int64_t n = (item.Size + payload - 1) / payload;
  if (item.FirstMapPageNo == kNoPage) {
    if (item.Size != 0) Problem("file", who + ": size " + std::to_string(item.Size) + " without a page map");
    return;
  }
  // A file of size 0 that still has a map owns one map page.
  const std::int64_t mapPages = std::max<std::int64_t>(1, (n + perMap - 1) / perMap);
  std::vector<std::int32_t> data;
  std::set<std::int32_t> seen;
  TPageBuffer page(payload);
  std::int32_t p = item.FirstMapPageNo;
  for (std::int64_t i = 0; i < mapPages; ++i) {
    if (!InRange(p) || !seen.insert(p).second) {
      Problem("file", who + ": map chain breaks at page " + std::to_string(p) + " after " + std::to_string(i) +
                          " of " + std::to_string(mapPages) + " map pages; the size needs more");
      // The data pages collected so far are not claimed, so they may also appear as pages in use
      // without an owner.
      return;
    }
    Own(p, who + " map");
    if (!ReadChecked(p, page.Record(), -1, ptMap, who + " map")) return;
    // The last map page is filled only in part: for 2500 data pages and 1000 entries per map page,
    // the three steps take 1000, 1000 and 500.
    const std::int64_t take = std::min<std::int64_t>(perMap, n - std::int64_t(data.size()));
    for (std::int64_t e = 0; e < take; ++e) data.push_back(platform::LoadI32(page.Data() + 4 * e));
    p = page.Record().NextPageNo;
  }
  if (p != kNoPage) Problem("file", who + ": map chain goes on past the pages its size needs (next " + std::to_string(p) + ")");
  const bool own = item.OwnPassword;
  // Pages of a file with its own password are read with a key that does not come from that
  // password. Passing !own as keyKnown makes ReadChecked accept the failed decryption, while a
  // checksum mismatch is still reported.
  const std::string key = own ? std::string(kPageKeySize, '\x01') : std::string();
  for (std::int32_t d : data) {
    Own(d, who);
    // A page outside the range was already reported by Own and is not read.
    if (InRange(d)) ReadChecked(d, page.Record(), -1, ptData, who, key, !own);
  }
}

void Checker::CheckBits() {
  if (!fsm_) return;
  const std::int32_t e = pages_.ExtentPageCount();
  for (std::int32_t p = 1; p < limit_; ++p) {
    const bool used = !owner_[std::size_t(p)].empty();
    const bool free = fsm_->IsPageFree(p);
    if (used && free) Problem("pfs", "page " + std::to_string(p) + " (" + owner_[std::size_t(p)] + ") is marked free");
    if (!used && !free) Problem("pfs", "page " + std::to_string(p) + " is marked in use but nothing owns it");
  }
  // Only extents that the ownership table reaches are compared. With limit_ 18 and 8 pages per
  // extent, these are 17 / 8 + 1 = 3.
  const std::int32_t extents = std::min<std::int32_t>(fsm_->ExtentCount(), (limit_ - 1) / e + 1);
  for (std::int32_t x = 0; x < extents; ++x) {
    bool allFree = true;
    for (std::int32_t s = 0; s < e; ++s) {
      // Extent 1 with 8 pages covers pages 9 to 16. Pages from limit_ on have no recorded owner
      // and count as free.
      const std::int64_t p = 1 + std::int64_t(x) * e + s;
      if (p < limit_ && !owner_[std::size_t(p)].empty()) allFree = false;
    }
    const bool gam = fsm_->IsExtentFree(x), sgam = fsm_->IsExtentMixed(x);
    if (gam && !allFree) Problem("gam", "extent " + std::to_string(x) + " is marked free but has pages in use");
    if (!gam && allFree) Problem("gam", "extent " + std::to_string(x) + " is entirely free but not marked free");
    if (gam && sgam) Problem("gam", "extent " + std::to_string(x) + " is marked both free and mixed");
  }
}

// Adds one closing line per kind that was cut: 25 problems of a kind give 20 lines and "... and 5
// more". It has to run last, when the counts are final.
void Checker::FinishCounts() {
  for (const auto& [kind, n] : counts_) {
    if (n > kMaxLinesPerKind) {
      report_.problems.push_back("... and " + std::to_string(n - kMaxLinesPerKind) + " more of the same kind");
    }
  }
}

// CheckMaps creates fsm_, and CheckDirectory claims the file pages through CheckFile; CheckBits
// needs both, or pages properly in use would be reported as unowned.
void Checker::Run() {
  CheckHeader();
  CheckMaps();
  CheckDirectory();
  CheckBits();
  FinishCounts();
}

}  // namespace

// The password is tested before the container is opened, so a wrong one ends in EKSFSError and not
// in a report full of unreadable pages. Other findings come back in the report.
TCheckReport CheckContainer(const std::string& fileName, const platform::AnsiString& password) {
  if (!TKSingleFileSystem::CheckPassword(fileName, password)) {
    throw EKSFSError("invalid password for \"" + fileName + "\"");
  }
  TPageFileManager pages(fileName, kOpenReadOnly, password, -1, false, 4096, 8);
  TCheckReport report;
  Checker(pages, report).Run();
  return report;
}

}  // namespace ksfs
