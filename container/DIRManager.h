// The directory of a container: loads the item array from its chain of directory pages,
// writes an item's whole page back whenever it changes, and resolves paths, creates files
// and folders, renames and searches. The current folder is always the root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/DIRArray.h"
#include "container/ItemPath.h"
#include "container/PageRecord.h"

namespace ksfs {

class TPageFileManager;
class TFreeSpaceManager;

class TDIRManager {
 public:
  // Loads the directory; raises "TDIRManager.Load - ..." when a page cannot be read.
  TDIRManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace);
  // Writes directory pages still kept back (see WriteDirPage).
  ~TDIRManager();
  TDIRManager(const TDIRManager&) = delete;
  TDIRManager& operator=(const TDIRManager&) = delete;

  void Load();
  TDirItem ReadItem(std::int32_t k) const { return items_.ReadItem(k); }
  const TDirItem& Item(std::int32_t k) const { return items_.Item(k); }
  void WriteItem(std::int32_t k, const TDirItem& item);
  // Reuses the first deleted slot, else appends one (and a page when the last is full).
  // False with LastError -17 when no page could be had. index receives the slot.
  bool AddItem(const TDirItem& item, std::int32_t* index = nullptr);

  // >= 0 an item, -1 the root, < -1 not found.
  std::int32_t FindItem(std::string_view path) const { return items_.FindPath(path, currentFolder_); }
  std::int32_t AddFileItem(std::string_view path, const platform::AnsiString& password);
  // Opens a file item (not a folder): counts it open and stamps its last access time. The
  // file's own PageKey (empty without one) goes to pageKey. -1 when there is no such file.
  std::int32_t OpenItem(std::string_view path, const platform::AnsiString& password, std::string& pageKey);
  void CloseItem(std::int32_t k);
  std::int32_t OpenCount(std::int32_t k) const;
  bool CheckItemPassword(std::string_view path, const platform::AnsiString& password) const;
  bool RenameItem(std::string_view oldPath, std::string_view newPath);
  bool CreateDir(std::string_view path);
  bool ForceDirectories(std::string_view path);
  bool DirectoryExists(std::string_view path) const;
  // True when the folder has live items below it.
  bool HasChildren(std::int32_t folder) const { return !items_.Children(folder).empty(); }

  int FindFirst(std::string_view patternPath, std::uint32_t attributeMask, TSearchRec& rec);
  int FindNext(TSearchRec& rec) { return items_.FindNext(rec); }
  void FindClose(TSearchRec& rec) { items_.FindClose(rec); }

  std::int32_t LastError() const { return lastError_; }
  const TDIRArray& Items() const { return items_; }
  const std::vector<std::int32_t>& Pages() const { return pages_list_; }
  std::int32_t ItemsPerPage() const { return perPage_; }
  // False on a read-only container or one whose key is not confirmed: nothing is written.
  bool Writable() const;

 private:
  // Under the page layer's write-back a changed page is only marked: every item change
  // would otherwise encode (and encrypt) the whole page again. The marked pages are written
  // from the items as they are when the page layer flushes, which gives the bytes the last
  // of the writes would have given.
  void WriteDirPage(std::size_t pageIndex, const char* operation);
  void WritePageNow(std::size_t pageIndex, const char* operation);
  void WriteKeptPages();
  TDirItem NewItem(const SplitItemPath& split, std::int32_t parent) const;
  std::int32_t ResolveFolder(const SplitItemPath& split) const;
  bool IsFolder(std::int32_t k) const;

  TPageFileManager& pages_;
  TFreeSpaceManager& freeSpace_;
  TDIRArray items_;
  std::vector<std::int32_t> openCounts_;
  std::vector<std::int32_t> pages_list_;
  // The header of each directory page as last read or written; page headers are only ever
  // changed here, so the copy saves a read before every item write.
  std::vector<PageRecord> headers_;
  std::int32_t perPage_ = 1;
  std::int32_t pageLength_ = 512;
  std::int32_t currentFolder_ = kRootItem;
  std::int32_t lastError_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::vector<bool> kept_;  // directory pages changed but not yet written
  bool anyKept_ = false;
  int hook_ = -1;
};

}  // namespace ksfs
