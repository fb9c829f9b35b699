// TSortedPtrArray: objects kept in ascending order of an integer key (open handles by
// handle number, cached page lists by first map page). Owns its objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/KSFSError.h"

namespace ksfs {

template <typename T>
class TSortedPtrArray {
 public:
  std::int32_t ItemCount() const { return static_cast<std::int32_t>(keys_.size()); }
  std::int32_t Key(std::int32_t i) const { return keys_[static_cast<std::size_t>(i)]; }
  T* Item(std::int32_t i) const { return items_[static_cast<std::size_t>(i)].get(); }

  // Binary search. True when the key is present; index is then its position (the first of
  // equal keys), otherwise the position where it would be inserted.
  bool Find(std::int32_t key, std::int32_t& index) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    index = static_cast<std::int32_t>(it - keys_.begin());
    return it != keys_.end() && *it == key;
  }
  // The object stored under key, or null.
  T* Get(std::int32_t key) const {
    std::int32_t i;
    return Find(key, i) ? Item(i) : nullptr;
  }

  // Inserts in key order, behind any equal keys; returns the position.
  std::int32_t Add(std::int32_t key, std::unique_ptr<T> item) {
    auto it = std::upper_bound(keys_.begin(), keys_.end(), key);
    const auto at = it - keys_.begin();
    keys_.insert(it, key);
    items_.insert(items_.begin() + at, std::move(item));
    return static_cast<std::int32_t>(at);
  }

  // Removes and frees the object stored under key.
  void Delete(std::int32_t key) {
    if (keys_.empty()) throw EKSFSError("TSortedPtrArray.Delete - no elements in array!");
    std::int32_t i;
    if (!Find(key, i))
      throw EKSFSError("TSortedPtrArray.Delete - element not found, key = " + std::to_string(key) +
                       ", itemCount = " + std::to_string(ItemCount()) + "!");
    keys_.erase(keys_.begin() + i);
    items_.erase(items_.begin() + i);
  }

  void Clear() {
    keys_.clear();
    items_.clear();
  }

 private:
  std::vector<std::int32_t> keys_;
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace ksfs
