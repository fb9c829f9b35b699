// TIntegerArray: the growable list of 32-bit integers that the container uses for page
// lists, dirty flags and caches. Capacity grows by a step that doubles up to a ceiling
// given at creation, so many small lists stay small and a long one does not reallocate
// for every append.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ksfs {

class TIntegerArray {
 public:
  explicit TIntegerArray(std::int32_t maxGrowStep = 1024);

  std::int32_t ItemCount() const { return static_cast<std::int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }
  // New elements (when growing) are zero.
  void SetCount(std::int32_t count);
  void Clear() { items_.clear(); }

  std::int32_t& operator[](std::int32_t i) { return items_[static_cast<std::size_t>(i)]; }
  std::int32_t operator[](std::int32_t i) const { return items_[static_cast<std::size_t>(i)]; }
  std::int32_t Last() const { return items_.back(); }

  // Returns the index of the new element.
  std::int32_t Add(std::int32_t value);
  void Insert(std::int32_t index, std::int32_t value);
  void Delete(std::int32_t index);
  // Takes the element at from out and puts it back so that it ends at index to.
  void Move(std::int32_t from, std::int32_t to);
  void Sort(bool ascending = true);

  std::span<const std::int32_t> Items() const { return items_; }
  std::span<std::int32_t> Items() { return items_; }
  std::int32_t Capacity() const { return static_cast<std::int32_t>(items_.capacity()); }

 private:
  void Reserve(std::size_t wanted);

  std::vector<std::int32_t> items_;
  std::int32_t step_ = 4;
  std::int32_t maxStep_;
};

}  // namespace ksfs
