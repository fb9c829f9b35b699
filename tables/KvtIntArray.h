// Growable arrays of 32-bit integers used all over the table engine: index arrays of
// physRecNo, the blob map, the page map of the record cache.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kvt {

// A list of int32 whose capacity starts at initialCapacity and grows by growStep (a step of
// 0 doubles the capacity, starting from at least 16).
class TkvIntArray {
 public:
  explicit TkvIntArray(std::int32_t initialCapacity = 0, std::int32_t growStep = 0);

  std::int32_t ItemCount() const { return std::int32_t(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // New elements (when growing) are zero.
  void SetCount(std::int32_t count);
  void Clear() { items_.clear(); }

  std::int32_t& operator[](std::int32_t i) { return items_[std::size_t(i)]; }
  std::int32_t operator[](std::int32_t i) const { return items_[std::size_t(i)]; }
  // Raises Exception "TkvIntArray - index out of range (i, count)" outside 0..count-1.
  std::int32_t At(std::int32_t i) const;
  std::int32_t Last() const { return items_.back(); }

  std::int32_t Add(std::int32_t value);  // the index of the new element
  void Insert(std::int32_t index, std::int32_t value);  // 0..count
  void Delete(std::int32_t index);
  void DeleteLast() { items_.pop_back(); }
  // The first index holding value, or -1.
  std::int32_t IndexOf(std::int32_t value) const;

  std::span<const std::int32_t> Items() const { return items_; }
  std::span<std::int32_t> Items() { return items_; }

 private:
  void Grow(std::size_t wanted);

  std::vector<std::int32_t> items_;
  std::int32_t growStep_;
};

// A map from int32 keys to int32 values kept sorted by key (binary search).
class TkvSortedIntArray {
 public:
  // The value of key, or -1 when absent.
  std::int32_t Find(std::int32_t key) const;
  void Set(std::int32_t key, std::int32_t value);
  void Remove(std::int32_t key);  // nothing when absent
  void Clear() { entries_.clear(); }
  std::int32_t Count() const { return std::int32_t(entries_.size()); }

 private:
  struct Entry {
    std::int32_t key;
    std::int32_t value;
  };
  std::vector<Entry> entries_;
};

}  // namespace kvt
