// The directory in memory: every item slot (deleted ones too) in index order, with two
// sorted indexes over the live items, one by name and one by parent, and the state of
// running searches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "container/DirItem.h"
#include "container/SearchRec.h"
#include "platform/Exception.h"

namespace ksfs {

// Result codes of FindPath: an item index (>= 0), the root, or why nothing was found.
constexpr std::int32_t kRootItem = -1;
constexpr std::int32_t kBadPath = -2;      // empty, empty component, bad start folder
constexpr std::int32_t kPathNotFound = -3;  // a component names nothing

class TDIRArray {
 public:
  std::int32_t ItemCount() const { return std::int32_t(items_.size()); }
  std::int32_t LiveCount() const { return std::int32_t(byName_.size()); }

  void AddItem(const TDirItem& item);
  TDirItem ReadItem(std::int32_t k) const;
  // A view of item k; valid until the next change. Raises like ReadItem.
  const TDirItem& Item(std::int32_t k) const;
  void UpdateItem(const TDirItem& item, std::int32_t k);
  // Grows the reserved room for items; never drops any.
  void SetSize(std::int32_t n);

  std::int32_t FindPath(std::string_view path, std::int32_t start) const;
  // The live item of that name directly in folder `parent`, or kPathNotFound.
  std::int32_t FindChild(std::int32_t parent, std::string_view name) const;
  // Live items whose ParentID is `parent`, in parent-index order.
  std::vector<std::int32_t> Children(std::int32_t parent) const;

  // Searches one (already resolved) folder; 0 when something matched.
  int FindFirst(std::int32_t folder, std::string_view pattern, std::uint32_t excludedAttributes,
                TSearchRec& rec);
  int FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);

 private:
  struct Search {
    std::vector<std::int32_t> items;
    std::size_t next = 0;
  };
  bool NameLess(std::int32_t a, std::int32_t b) const;
  bool ParentLess(std::int32_t a, std::int32_t b) const;
  void Index(std::int32_t k, bool name, bool parent);
  void Unindex(std::int32_t k, bool name, bool parent);
  void Fill(std::int32_t k, TSearchRec& rec) const;

  std::vector<TDirItem> items_;
  std::vector<std::string> keys_;  // name sort key per slot
  std::vector<std::int32_t> byName_;
  std::vector<std::int32_t> byParent_;
  std::vector<std::optional<Search>> searches_;
};

}  // namespace ksfs
