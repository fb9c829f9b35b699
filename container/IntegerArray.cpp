/*
 * Wraps a vector whose growing calls all pass through Reserve first, so capacity follows the
 * class's own step; indexes are not checked.
 */
#include "container/IntegerArray.h"

#include <algorithm>
#include <functional>

namespace ksfs {

TIntegerArray::TIntegerArray(std::int32_t maxGrowStep) : maxStep_(maxGrowStep < 4 ? 4 : maxGrowStep) {}

void TIntegerArray::Reserve(std::size_t wanted) {
  if (wanted <= items_.capacity()) return;
  std::size_t cap = items_.capacity();
  // With the default ceiling, successive requests raise capacity 0 to 4, 12, then 28, as the step
  // goes 4, 8, 16.
  while (cap < wanted) {
    cap += static_cast<std::size_t>(step_);
    if (step_ < maxStep_) step_ = std::min(step_ * 2, maxStep_);
  }
  items_.reserve(cap);
}

void TIntegerArray::SetCount(std::int32_t count) {
  // A negative count empties the list; shrinking keeps the capacity.
  if (count < 0) count = 0;
  Reserve(static_cast<std::size_t>(count));
  items_.resize(static_cast<std::size_t>(count), 0);
}

std::int32_t TIntegerArray::Add(std::int32_t value) {
  Reserve(items_.size() + 1);
  items_.push_back(value);
  return ItemCount() - 1;
}

void TIntegerArray::Insert(std::int32_t index, std::int32_t value) {
  Reserve(items_.size() + 1);
  items_.insert(items_.begin() + index, value);
}

void TIntegerArray::Delete(std::int32_t index) { items_.erase(items_.begin() + index); }

void TIntegerArray::Move(std::int32_t from, std::int32_t to) {
  if (from == to) return;
  const std::int32_t v = items_[static_cast<std::size_t>(from)];
  // Erasing first closes the gap, so to needs no adjustment: moving 0 to 2 in 7,8,9 gives 8,9,7.
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, v);
}

void TIntegerArray::Sort(bool ascending) {
  if (ascending)
    std::sort(items_.begin(), items_.end());
  else
    std::sort(items_.begin(), items_.end(), std::greater<>());
}

}  // namespace ksfs
