/*
 * Keeps the directory in memory and mirrors it to a chain of pages: item k belongs to page k /
 * perPage_, counted along the chain. A path becomes an index through FindItem; a changed copy of
 * the item then goes through WriteItem or AddItem, which update items_ first and have the whole
 * page encoded from it. That page is written at once or, under write-back, marked in kept_ and
 * written by the flush hook. pages_list_ and headers_ run in parallel, one entry per directory
 * page, and openCounts_ has one entry per item.
 */
#include "container/DIRManager.h"

#include <cstring>
#include <unordered_set>

#include "container/DirGrowth.h"
#include "container/FreeSpaceManager.h"
#include "container/KSFSError.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "container/crypto/PasswordBlock.h"

namespace ksfs {

namespace {
std::string PageMessage(const char* what, std::int32_t pageNo) { return std::string(what) + std::to_string(pageNo); }
}  // namespace

TDIRManager::TDIRManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace)
    : pages_(pages), freeSpace_(freeSpace) {
  // Only whole items go on a page. A payload of 4000 bytes holds 7 items of 512, so pageLength_ is
  // 3584 and the 416 bytes after it carry no item.
  perPage_ = pages_.PayloadSize() / kDirItemSize;
  if (perPage_ < 1) perPage_ = 1;
  pageLength_ = perPage_ * kDirItemSize;
  buffer_.resize(std::size_t(pages_.PayloadSize()));
  Load();
  // Registered after Load: if Load throws, the destructor does not run, and a hook added earlier
  // would be left pointing at an object that no longer exists.
  hook_ = pages_.AddFlushHook([this] { WriteKeptPages(); });
}

TDIRManager::~TDIRManager() {
  try {
    WriteKeptPages();
  } catch (...) {
    // Nothing is left to report the failure to while the object goes.
  }
  pages_.RemoveFlushHook(hook_);
}

void TDIRManager::WriteKeptPages() {
  if (!anyKept_) return;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (!kept_[i]) continue;
    kept_[i] = false;
    WritePageNow(i, "WriteItem");
  }
  anyKept_ = false;
}

bool TDIRManager::Writable() const { return !pages_.IsReadOnly() && pages_.KeyConfirmed(); }

// Checks the counters, follows NextPageNo through pageCount pages, and decodes the items only when
// the whole chain has been read. The product of pages and items per page is taken in 64 bits, so a
// huge page count cannot wrap around and pass the check.
void TDIRManager::Load() {
  items_ = TDIRArray();
  openCounts_.clear();
  pages_list_.clear();
  headers_.clear();
  const std::int32_t pageCount = pages_.DIRPageCount();
  const std::int32_t itemCount = pages_.DIRItemCount();
  std::int32_t pageNo = pages_.FirstDIRPage();
  // Counters that cannot describe this page space are damage, reported like an unreadable
  // page so the container does not open on a directory it cannot trust.
  if (pageCount < 0 || itemCount < 0 || pageCount > pages_.PageCount() ||
      std::int64_t(itemCount) > std::int64_t(pageCount) * perPage_) {
    throw EKSFSError(PageMessage("TDIRManager.Load - can not load page, pageNo = ", pageNo));
  }
  std::unordered_set<std::int32_t> seen;
  // Grown page by page: the counters come from disk and may promise more than it holds.
  std::vector<std::uint8_t> raw;
  for (std::int32_t i = 0; i < pageCount; ++i) {
    // A chain that leaves the page space or comes back to a page is broken.
    if (pageNo < 1 || pageNo >= pages_.PageCount() || !seen.insert(pageNo).second) {
      throw EKSFSError(PageMessage("TDIRManager.Load - can not load page, pageNo = ", pageNo));
    }
    TPageBuffer page(pages_.PayloadSize());
    if (!pages_.ReadPage(pageNo, page.Record(), pageLength_)) {
      throw EKSFSError(PageMessage("TDIRManager.Load - can not load page, pageNo = ", pageNo));
    }
    // Only pageLength_ bytes are joined, which keeps item k at k * kDirItemSize across page
    // borders. With 7 items per page, item 7 starts at byte 3584, the first byte taken from the
    // second page.
    raw.insert(raw.end(), page.Data(), page.Data() + pageLength_);
    pages_list_.push_back(pageNo);
    PageRecord header = page.Record();
    // The page buffer ends with this iteration, so the stored header must not keep a pointer into
    // it.
    header.pData = nullptr;
    headers_.push_back(header);
    pageNo = page.Record().NextPageNo;
  }
  items_.SetSize(itemCount);
  for (std::int32_t k = 0; k < itemCount; ++k) {
    items_.AddItem(TDirItem::Decode(std::span<const std::uint8_t, kDirItemSize>(
        raw.data() + std::size_t(k) * kDirItemSize, kDirItemSize)));
  }
  // Open counts live in memory only; a repeated Load starts them at zero again.
  openCounts_.assign(std::size_t(itemCount), 0);
}

// Under write-back a failing write does not show here but at the flush, where the message names
// WriteItem even if the page was marked by AddItem.
void TDIRManager::WriteDirPage(std::size_t pageIndex, const char* operation) {
  if (pages_.WriteBack()) {
    if (kept_.size() <= pageIndex) kept_.resize(pageIndex + 1, false);
    kept_[pageIndex] = true;
    anyKept_ = true;
    return;
  }
  WritePageNow(pageIndex, operation);
}

void TDIRManager::WritePageNow(std::size_t pageIndex, const char* operation) {
  // The buffer serves every directory page, so without clearing it the unused slots of a partly
  // filled page would carry items of the page written before.
  std::memset(buffer_.data(), 0, buffer_.size());
  // With 7 items per page and 10 items in all, page 1 starts at item 7; items 7 to 9 fill its
  // first three slots and the other four stay zero.
  const std::int32_t first = std::int32_t(pageIndex) * perPage_;
  for (std::int32_t s = 0; s < perPage_ && first + s < items_.ItemCount(); ++s) {
    items_.Item(first + s).Encode(
        std::span<std::uint8_t, kDirItemSize>(buffer_.data() + std::size_t(s) * kDirItemSize, kDirItemSize));
  }
  PageRecord rec = headers_[pageIndex];
  rec.pData = buffer_.data();
  const std::int32_t pageNo = pages_list_[pageIndex];
  if (!pages_.WritePage(pageNo, rec, pageLength_)) {
    throw EKSFSError(std::string("TDIRManager.") + operation + " - can not save page, pageNo = " +
                     std::to_string(pageNo));
  }
  // The header is taken over only after a successful write, and without the pointer, since buffer_
  // is soon reused for another page.
  rec.pData = nullptr;
  headers_[pageIndex] = rec;
}

void TDIRManager::WriteItem(std::int32_t k, const TDirItem& item) {
  // An item written unchanged (times keep 2 seconds, so a stamp often repeats) would give
  // the same page bytes: the page write is left out.
  const bool same = items_.Item(k) == item;
  // The comparison above must come before this update, or the item would equal itself and its page
  // would not be written. On a container that is not writable the change stays in memory.
  if (!same) items_.UpdateItem(item, k);
  if (item.Deleted) openCounts_[std::size_t(k)] = 0;
  if (!Writable() || same) return;
  WriteDirPage(std::size_t(k / perPage_), "WriteItem");
}

bool TDIRManager::AddItem(const TDirItem& item, std::int32_t* index) {
  lastError_ = 0;
  if (!Writable()) return false;
  // Every slot that is in neither index is deleted; without one there is nothing to reuse.
  for (std::int32_t k = 0; items_.LiveCount() < items_.ItemCount() && k < items_.ItemCount(); ++k) {
    if (items_.Item(k).Deleted) {
      // Reusing a slot changes neither the item count nor the page chain, so no header has to be
      // saved on this path.
      WriteItem(k, item);
      openCounts_[std::size_t(k)] = 0;
      if (index) *index = k;
      return true;
    }
  }
  // True when the last page is full, and also for an empty directory, where both sides are 0. With
  // 2 pages of 7, item 14 needs a third page, while item 13 still fits.
  if (std::int64_t(pages_list_.size()) * perPage_ == items_.ItemCount()) {
    const std::int32_t hint = pages_list_.empty() ? 1 : pages_list_.back();
    // The size is taken before the new page is added. With a threshold of 8, the ninth page is
    // still requested as mixed, and the tenth, asked for with 9 pages present, is the first
    // uniform one.
    const bool uniform = std::int32_t(pages_list_.size()) > DirectoryUniformThreshold();
    TIntegerArray got;
    if (!freeSpace_.GetPages(1, hint, uniform, got) || got.ItemCount() < 1) {
      lastError_ = kErrNoSpace;
      return false;
    }
    const std::int32_t newPage = got[0];
    if (!pages_list_.empty()) {
      PageRecord& last = headers_.back();
      // Changed in headers_ itself, so that later writes of the old last page carry the link too.
      // The write below passes no payload and a length of 0, since its items have not changed.
      last.NextPageNo = newPage;
      PageRecord rec = last;
      rec.pData = nullptr;
      // A page kept back goes out whole later, with its new successor.
      const std::size_t lastIndex = pages_list_.size() - 1;
      const bool kept = lastIndex < kept_.size() && kept_[lastIndex];
      if (!kept && !pages_.WritePage(pages_list_.back(), rec, 0)) {
        throw EKSFSError(PageMessage("TDIRManager.AddItem - can not save last page, pageNo = ", pages_list_.back()));
      }
    } else {
      pages_.SetFirstDIRPage(newPage);
    }
    PageRecord fresh;
    fresh.NextPageNo = kNoPage;
    fresh.PageType = ptDirectory;
    fresh.EncryptionType = pages_.EncryptionType();
    fresh.ChecksumType = 0;
    // The page number and header must be in place before WriteDirPage, because WritePageNow looks
    // both up by page index.
    pages_list_.push_back(newPage);
    headers_.push_back(fresh);
    pages_.SetDIRPageCount(pages_.DIRPageCount() + 1);
  }
  pages_.SetDIRItemCount(pages_.DIRItemCount() + 1);
  // Added before the page is written, since the page is encoded from items_. The container header
  // is saved last, after the item's page has been written or marked.
  items_.AddItem(item);
  openCounts_.push_back(0);
  const std::int32_t k = items_.ItemCount() - 1;
  WriteDirPage(pages_list_.size() - 1, "AddItem");
  pages_.SaveHeader();
  if (index) *index = k;
  return true;
}

// Items live in the root or in folders; one below a file would be unreachable by any listing.
bool TDIRManager::IsFolder(std::int32_t k) const { return k == kRootItem || (k >= 0 && items_.Item(k).Folder); }

// A result below kRootItem means the folder was not found; callers have to test for it before they
// use the index.
std::int32_t TDIRManager::ResolveFolder(const SplitItemPath& split) const {
  return split.hasFolder ? FindItem(split.folder) : currentFolder_;
}

TDirItem TDIRManager::NewItem(const SplitItemPath& split, std::int32_t parent) const {
  TDirItem item;
  item.Name = split.name.substr(0, kMaxItemNameLength);
  item.ParentID = parent;
  item.FirstMapPageNo = kNoPage;
  item.Size = 0;
  // One clock reading feeds all three times, so a new item starts with identical stamps.
  item.CreationTime = item.LastWriteTime = item.LastAccessTime = DirItemNow();
  return item;
}

// Returns the new slot or -1 for every refusal. LastError tells lack of space apart, but it is
// reset only in AddItem, so after an earlier refusal here it still describes a previous call. An
// existing item of the same name is not looked for.
std::int32_t TDIRManager::AddFileItem(std::string_view path, const platform::AnsiString& password) {
  if (path.empty() || IsRootPath(path)) return -1;
  const SplitItemPath split = SplitPath(path);
  if (split.name.empty()) return -1;
  const std::int32_t folder = ResolveFolder(split);
  if (folder < kRootItem || !IsFolder(folder)) return -1;
  TDirItem item = NewItem(split, folder);
  if (!password.empty()) {
    item.OwnPassword = true;
    BuildPasswordBlock(password, item.PasswordBlock);
  }
  std::int32_t k = -1;
  return AddItem(item, &k) ? k : -1;
}

std::int32_t TDIRManager::OpenItem(std::string_view path, const platform::AnsiString& password,
                                   std::string& pageKey) {
  pageKey.clear();
  const std::int32_t k = FindItem(path);
  if (k < 0 || items_.Item(k).Folder) return -1;
  // Each successful open needs one CloseItem: while the count is above zero, RenameItem refuses
  // the item.
  ++openCounts_[std::size_t(k)];
  // A copy is changed, not the stored item, because WriteItem finds out whether anything changed
  // by comparing the two.
  TDirItem item = items_.ReadItem(k);
  if (item.OwnPassword) CheckPasswordBlock(item.PasswordBlock, password, &pageKey);
  if (Writable()) {
    item.LastAccessTime = DirItemNow();
    WriteItem(k, item);
  }
  return k;
}

void TDIRManager::CloseItem(std::int32_t k) {
  // An unknown index or a close without an open is ignored, so the count never drops below zero.
  if (k >= 0 && std::size_t(k) < openCounts_.size() && openCounts_[std::size_t(k)] > 0) {
    --openCounts_[std::size_t(k)];
  }
}

std::int32_t TDIRManager::OpenCount(std::int32_t k) const {
  if (k < 0 || std::size_t(k) >= openCounts_.size()) return -1;
  return openCounts_[std::size_t(k)];
}

// True means that no password stands in the way, which covers a missing item and one without its
// own password. The key obtained by the check is thrown away.
bool TDIRManager::CheckItemPassword(std::string_view path, const platform::AnsiString& password) const {
  const std::int32_t k = FindItem(path);
  if (k < 0) return true;
  const TDirItem& item = items_.Item(k);
  if (!item.OwnPassword) return true;
  std::string key;
  return CheckPasswordBlock(item.PasswordBlock, password, &key);
}

// Also moves an item when the new path names another folder, creating that folder if it is
// missing. The root, a missing item and an open file are refused.
bool TDIRManager::RenameItem(std::string_view oldPath, std::string_view newPath) {
  const std::int32_t k = FindItem(oldPath);
  const std::int32_t target = FindItem(newPath);
  // The target may be the item itself (a change of letter case only).
  if (target >= 0 && target != k) return false;
  if (k < 0 || openCounts_[std::size_t(k)] > 0 || !Writable()) return false;
  const SplitItemPath split = SplitPath(newPath);
  if (split.name.empty()) return false;
  std::int32_t folder = currentFolder_;
  if (split.hasFolder) {
    folder = FindItem(split.folder);
    if (folder < kRootItem) {
      ForceDirectories(split.folder);
      folder = FindItem(split.folder);
      if (folder < kRootItem) return false;
    }
  }
  if (!IsFolder(folder)) return false;
  // A folder moved below itself would leave its subtree unreachable with a parent cycle.
  for (std::int32_t up = folder, steps = 0; up >= 0 && steps <= items_.ItemCount(); ++steps) {
    // Moving item 0 into its own child, item 1, makes the walk visit 1 and then 0, which equals k,
    // so the move is refused. The step limit ends the walk when damaged items already form a
    // parent cycle.
    if (up == k) return false;
    up = items_.Item(up).ParentID;
    if (up >= items_.ItemCount()) break;
  }
  TDirItem item = items_.ReadItem(k);
  // The item passes through WriteItem twice, first deleted under its old name and folder, then
  // live under the new ones. Its slot stays k, so the children of a moved folder, which refer to
  // it by ParentID, need no change.
  item.Deleted = true;
  WriteItem(k, item);
  item.ParentID = folder;
  item.Deleted = false;
  item.Name = split.name.substr(0, kMaxItemNameLength);
  item.LastWriteTime = DirItemNow();
  item.LastAccessTime = item.LastWriteTime;
  WriteItem(k, item);
  return true;
}

bool TDIRManager::CreateDir(std::string_view path) {
  if (path.empty()) return false;
  if (IsRootPath(path)) return true;
  const std::int32_t existing = FindItem(path);
  // An existing folder is fine; a file of that name would make the name ambiguous.
  if (existing >= 0) return items_.Item(existing).Folder;
  const SplitItemPath split = SplitPath(path);
  if (split.name.empty() || split.name == "..") return false;
  const std::int32_t folder = ResolveFolder(split);
  if (folder < kRootItem || !IsFolder(folder)) return false;
  TDirItem item = NewItem(split, folder);
  item.Attributes = kFolderAttribute;
  item.Folder = true;
  return AddItem(item);
}

// Works from the top down by recursion: for a\b\c it first makes sure of a, then a\b, then c. A
// failure at the last level returns false, but one at a level above raises an error.
bool TDIRManager::ForceDirectories(std::string_view path) {
  if (path.empty()) return false;
  if (IsRootPath(path)) return true;
  const SplitItemPath split = SplitPath(path);
  if (split.hasFolder && FindItem(split.folder) < kRootItem) {
    if (!ForceDirectories(split.folder)) throw EKSFSError("TDIRManager.ForceDirectories - ForceDirectories error!");
  }
  return DirectoryExists(path) || CreateDir(path);
}

bool TDIRManager::DirectoryExists(std::string_view path) const {
  if (IsRootPath(path) || path == ".") return true;
  const std::int32_t k = FindItem(path);
  return k == kRootItem || (k >= 0 && items_.Item(k).Folder);
}

int TDIRManager::FindFirst(std::string_view patternPath, std::uint32_t attributeMask, TSearchRec& rec) {
  // Inverts the mask within the bits of 0x1E. A mask of 0x10 gives 0x0E, while a mask of 0 gives
  // 0x1E, which includes the folder attribute 16.
  const std::uint32_t excluded = (attributeMask & 0x1E) ^ 0x1E;
  const SplitItemPath split = SplitPath(patternPath);
  std::int32_t folder = currentFolder_;
  if (split.hasFolder) {
    folder = FindItem(split.folder);
  } else if (!patternPath.empty() && IsPathSeparator(patternPath[0])) {
    // A pattern with a leading separator but no folder part searches the root instead of the
    // current folder.
    folder = kRootItem;
  }
  return items_.FindFirst(folder, split.name, excluded, rec);
}

}  // namespace ksfs
