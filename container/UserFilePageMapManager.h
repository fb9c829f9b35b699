// The page lists of files inside a container. A file's data pages are listed, in order, in a
// chain of map pages starting at its item's FirstMapPageNo:
//   map page: PageType 5, never encrypted, NextPageNo = next map page of the file (-1 last);
//   payload = little-endian 32-bit data page numbers, M = payload / 4 per page; map page k
//   holds entries k*M ... k*M+M-1 of the list.
// The lists of recently used files are cached by their first map page.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "container/IntegerArray.h"
#include "container/PageRecord.h"
#include "container/SortedPtrArray.h"

namespace ksfs {

class TPageFileManager;
class TFreeSpaceManager;

// The head of a directory item as this layer sees it: the map chain and the size.
struct TFileRec {
  std::int32_t FirstMapPageNo = -1;
  std::int64_t Size = 0;
};

struct TFileMaps {
  std::vector<std::int32_t> maps;  // map page numbers in chain order
  std::vector<std::int32_t> data;  // data page numbers in file order
};

class TUserFilePageMapManager {
 public:
  TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& freeSpace);

  // Data pages a file of that size needs: ceil(size / payload).
  std::int64_t PagesFor(std::int64_t size) const;
  std::int32_t PageNumbersPerMapPage() const { return perMap_; }

  // The file's lists, from the cache or read from its chain. Raises on a damaged chain.
  TFileMaps& GetMaps(const TFileRec& rec);
  bool AppendPages(TFileRec& rec, std::int64_t n, bool zeroFill);
  void DeletePagesFromEOF(TFileRec& rec, std::int64_t n);
  void WriteMaps(std::int32_t first, std::int32_t count, const TFileMaps& lists);
  bool SetFileSize(TFileRec& rec, bool zeroFill, std::int64_t newSize);
  // The data pages holding bytes position ... position + count - 1 (extending the file first
  // when asked). A range that ends on a page boundary does not include the next page.
  // callerWritesRange: the caller writes every page of the range whole right away (zeros
  // where it has no bytes), so new pages inside it need no zero-fill of their own.
  // pagesBefore receives the number of data pages the file had before any extension.
  bool GetRangePages(TFileRec& rec, bool extend, std::int64_t count, std::int64_t position,
                     std::vector<std::int32_t>& pages, bool callerWritesRange = false,
                     std::int64_t* pagesBefore = nullptr);

  std::int32_t LastError() const { return lastError_; }
  // Forgets every cached list (after a failure left the cache in doubt).
  void ClearCache() { cache_.Clear(); }

 private:
  bool Append(TFileRec& rec, std::int64_t n, bool zeroFill, std::int64_t skipFrom, std::int64_t skipTo);
  bool SetSize(TFileRec& rec, bool zeroFill, std::int64_t newSize, std::int64_t skipFrom, std::int64_t skipTo);
  TFileMaps& Cache(std::int32_t firstMapPage, std::unique_ptr<TFileMaps> lists);
  void Drop(std::int32_t firstMapPage);

  TPageFileManager& pages_;
  TFreeSpaceManager& freeSpace_;
  std::int32_t payload_;
  std::int32_t perMap_;
  TSortedPtrArray<TFileMaps> cache_;
  std::int32_t lastError_ = 0;
  TPageBuffer mapPage_;  // scratch page for WriteMaps, which runs on every append
};

}  // namespace ksfs
