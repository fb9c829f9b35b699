/*
 * Keeps the two indexes in step with the item slots and answers path lookups and folder searches
 * from them. The indexes hold slot numbers, not items, and their order is computed from the
 * current slot contents, so an entry has to leave an index before its slot changes and go back in
 * afterwards. Path lookup walks one component at a time through the name index, while a search
 * takes its candidates from the parent index and hands them out one call at a time.
 */
#include "container/DIRArray.h"

#include <algorithm>

#include "container/ItemPath.h"
#include "container/NameCollation.h"
#include "platform/DateTime.h"

namespace ksfs {

namespace {
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
}  // namespace

// Equal keys fall back to the slot number, so no two slots tie and a binary search for a slot
// lands exactly on its own entry, even among files of the same name in different folders.
bool TDIRArray::NameLess(std::int32_t a, std::int32_t b) const {
  const int c = keys_[std::size_t(a)].compare(keys_[std::size_t(b)]);
  return c != 0 ? c < 0 : a < b;
}

bool TDIRArray::ParentLess(std::int32_t a, std::int32_t b) const {
  const std::int32_t pa = items_[std::size_t(a)].ParentID, pb = items_[std::size_t(b)].ParentID;
  return pa != pb ? pa < pb : a < b;
}

// Slot k must already hold its new item and key, because the comparisons read them from the
// arrays.
void TDIRArray::Index(std::int32_t k, bool name, bool parent) {
  if (name) {
    auto at = std::lower_bound(byName_.begin(), byName_.end(), k,
                               [this](std::int32_t a, std::int32_t b) { return NameLess(a, b); });
    byName_.insert(at, k);
  }
  if (parent) {
    auto at = std::lower_bound(byParent_.begin(), byParent_.end(), k,
                               [this](std::int32_t a, std::int32_t b) { return ParentLess(a, b); });
    byParent_.insert(at, k);
  }
}

// Finds the entry by the values the slot holds now, so it must run before they are overwritten. An
// entry that is not where those values put it raises instead of erasing a neighbour.
void TDIRArray::Unindex(std::int32_t k, bool name, bool parent) {
  if (name) {
    auto at = std::lower_bound(byName_.begin(), byName_.end(), k,
                               [this](std::int32_t a, std::int32_t b) { return NameLess(a, b); });
    if (at == byName_.end() || *at != k) {
      throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " +
                      std::to_string(k) + ", ItemCount = " + std::to_string(ItemCount()) +
                      ", FileName = " + Quoted(items_[std::size_t(k)].Name));
    }
    byName_.erase(at);
  }
  if (parent) {
    auto at = std::lower_bound(byParent_.begin(), byParent_.end(), k,
                               [this](std::int32_t a, std::int32_t b) { return ParentLess(a, b); });
    if (at == byParent_.end() || *at != k) {
      throw Exception("TDIRArray.UpdateItem - old parentID position not found. Position = " +
                      std::to_string(k) + ", ItemCount = " + std::to_string(ItemCount()) +
                      ", ParentID = " + std::to_string(items_[std::size_t(k)].ParentID));
    }
    byParent_.erase(at);
  }
}

void TDIRArray::AddItem(const TDirItem& item) {
  items_.push_back(item);
  keys_.push_back(NameSortKey(item.Name));
  // A deleted item still takes a slot, which keeps later slot numbers right, but enters neither
  // index.
  if (!item.Deleted) Index(ItemCount() - 1, true, true);
}

const TDirItem& TDIRArray::Item(std::int32_t k) const {
  if (k < 0 || k >= ItemCount()) {
    throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(k));
  }
  return items_[std::size_t(k)];
}

TDirItem TDIRArray::ReadItem(std::int32_t k) const { return Item(k); }

void TDIRArray::UpdateItem(const TDirItem& item, std::int32_t k) {
  if (k < 0 || k >= ItemCount()) {
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(k));
  }
  TDirItem& old = items_[std::size_t(k)];
  std::string key = NameSortKey(item.Name);
  const bool wasLive = !old.Deleted, isLive = !item.Deleted;
  const bool nameMoves = key != keys_[std::size_t(k)];
  const bool parentMoves = item.ParentID != old.ParentID;
  // Only the affected index is touched: renaming a live item moves its name entry alone, deleting
  // it removes both entries, and reviving a deleted one inserts both below.
  if (wasLive) Unindex(k, !isLive || nameMoves, !isLive || parentMoves);
  old = item;
  keys_[std::size_t(k)] = std::move(key);
  if (isLive) Index(k, !wasLive || nameMoves, !wasLive || parentMoves);
}

void TDIRArray::SetSize(std::int32_t n) {
  if (n < ItemCount()) {
    throw Exception("TDIRArray.SetSize - newSize < itemCount error.  newSize = " + std::to_string(n) +
                    " itemCount = " + std::to_string(ItemCount()));
  }
  items_.reserve(std::size_t(n));
  keys_.reserve(std::size_t(n));
}

// The key is shared by namesakes in every folder, so the run of equal keys is scanned for the
// wanted parent. Names are cut to the maximum length first, and of several matches the lowest slot
// wins.
std::int32_t TDIRArray::FindChild(std::int32_t parent, std::string_view name) const {
  if (name.size() > kMaxItemNameLength) name = name.substr(0, kMaxItemNameLength);
  const std::string key = NameSortKey(name);
  auto lo = std::lower_bound(byName_.begin(), byName_.end(), key,
                             [this](std::int32_t a, const std::string& k) { return keys_[std::size_t(a)] < k; });
  for (auto it = lo; it != byName_.end() && keys_[std::size_t(*it)] == key; ++it) {
    if (items_[std::size_t(*it)].ParentID == parent) return *it;
  }
  return kPathNotFound;
}

// A leading separator restarts at the root whatever the start folder. With "a/b/" the empty part
// after the last separator ends the walk at b, while "a//b" gives kBadPath at the empty middle
// part.
std::int32_t TDIRArray::FindPath(std::string_view path, std::int32_t start) const {
  if (path.empty() || start < -1 || start >= ItemCount()) return kBadPath;
  if (IsRootPath(path)) return kRootItem;
  std::int32_t current = start;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(pos, end - pos);
    const bool last = end >= path.size();
    if (part.empty()) {
      if (first) {
        current = kRootItem;
      } else if (!last) {
        return kBadPath;
      }
      // An empty last component is a trailing separator: allowed.
    } else if (part == "..") {
      // ".." above the root names nothing; a parent outside the array (a damaged item) neither.
      if (current < 0 || current >= ItemCount()) return kPathNotFound;
      const std::int32_t up = items_[std::size_t(current)].ParentID;
      if (up < -1 || up >= ItemCount()) return kPathNotFound;
      // For an item directly in the root this is -1, which equals kRootItem, so the walk can go on
      // from there.
      current = up;
    } else {
      const std::int32_t child = FindChild(current, part);
      if (child < 0) return kPathNotFound;
      current = child;
    }
    first = false;
    if (last) break;
    pos = end + 1;
  }
  return current;
}

// Entries with the same parent are adjacent and ordered by slot number, so the result is
// ascending.
std::vector<std::int32_t> TDIRArray::Children(std::int32_t parent) const {
  auto lo = std::lower_bound(byParent_.begin(), byParent_.end(), parent,
                             [this](std::int32_t a, std::int32_t p) { return items_[std::size_t(a)].ParentID < p; });
  std::vector<std::int32_t> out;
  for (auto it = lo; it != byParent_.end() && items_[std::size_t(*it)].ParentID == parent; ++it) {
    out.push_back(*it);
  }
  return out;
}

void TDIRArray::Fill(std::int32_t k, TSearchRec& rec) const {
  const TDirItem& item = items_[std::size_t(k)];
  const platform::DosDateTime dos = platform::DateTimeToDos(
      platform::FileTimeToDateTime(platform::UtcFileTimeToLocal(item.LastWriteTime)));
  rec.Time = std::int32_t((std::uint32_t(dos.date) << 16) | dos.time);
  // Only the low 32 bits fit here: an item of 3221225472 bytes shows as -1073741824. The high and
  // low halves in FindData carry the full size.
  rec.Size = std::int32_t(std::uint32_t(std::uint64_t(item.Size)));
  rec.Attr = item.Attributes;
  rec.Name = item.Name;
  rec.FindData.FileAttributes = item.Attributes;
  rec.FindData.CreationTime = item.CreationTime;
  rec.FindData.LastAccessTime = item.LastAccessTime;
  rec.FindData.LastWriteTime = item.LastWriteTime;
  rec.FindData.FileSizeHigh = std::uint32_t(std::uint64_t(item.Size) >> 32);
  rec.FindData.FileSizeLow = std::uint32_t(std::uint64_t(item.Size));
  rec.FindData.FileName = item.Name;
}

// The matches are fixed here as slot numbers, so items added later do not appear. The handle is
// the index of a reused or new search slot, which stays taken until FindClose even when nothing
// matched.
int TDIRArray::FindFirst(std::int32_t folder, std::string_view pattern, std::uint32_t excludedAttributes,
                         TSearchRec& rec) {
  std::size_t slot = 0;
  while (slot < searches_.size() && searches_[slot]) ++slot;
  if (slot == searches_.size()) searches_.emplace_back();
  searches_[slot].emplace();
  rec.FindHandle = std::int32_t(slot);
  Search& s = *searches_[slot];
  // Lookup failures such as kPathNotFound are below -1 and give an empty search.
  if (folder >= -1) {
    for (std::int32_t k : Children(folder)) {
      const TDirItem& item = items_[std::size_t(k)];
      if ((item.Attributes & excludedAttributes) != 0) continue;
      if (!ItemWildcardMatch(item.Name, pattern)) continue;
      s.items.push_back(k);
    }
  }
  return FindNext(rec);
}

int TDIRArray::FindNext(TSearchRec& rec) {
  if (rec.FindHandle < 0 || std::size_t(rec.FindHandle) >= searches_.size()) return 1;
  auto& s = searches_[std::size_t(rec.FindHandle)];
  if (!s) return 1;
  // Items deleted since the search began are passed over.
  while (s->next < s->items.size()) {
    const std::int32_t k = s->items[s->next++];
    if (k < ItemCount() && !items_[std::size_t(k)].Deleted) {
      Fill(k, rec);
      return 0;
    }
  }
  return 1;
}

void TDIRArray::FindClose(TSearchRec& rec) {
  if (rec.FindHandle >= 0 && std::size_t(rec.FindHandle) < searches_.size()) {
    // The slot is emptied, not erased, so the handles of other running searches keep their
    // meaning.
    searches_[std::size_t(rec.FindHandle)].reset();
  }
  rec.FindHandle = -1;
}

}  // namespace ksfs
