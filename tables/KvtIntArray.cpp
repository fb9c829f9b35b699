/*
 * Implements a growable list of 32-bit integers and a map held as a vector of key/value entries
 * sorted by key. In the list, SetCount, Add and Insert pass through Grow before they enlarge the
 * vector, so capacity follows the configured step. In the map, Find, Set and Remove share the same
 * lower_bound lookup, which works only while entries stay sorted; Set keeps them so by inserting
 * where the lookup ends.
 */
#include "tables/KvtIntArray.h"

#include <algorithm>
#include <string>

#include "platform/Exception.h"

namespace kvt {

TkvIntArray::TkvIntArray(std::int32_t initialCapacity, std::int32_t growStep) : growStep_(growStep) {
  if (initialCapacity > 0) items_.reserve(std::size_t(initialCapacity));
}

void TkvIntArray::Grow(std::size_t wanted) {
  if (wanted <= items_.capacity()) return;
  std::size_t next = items_.capacity();
  // Whole steps are added until the request fits: capacity 20, step 10 and 35 wanted reserve 40.
  if (growStep_ > 0) {
    while (next < wanted) next += std::size_t(growStep_);
  } else {
    // Doubling zero would never reach the wanted size, so an empty list starts from 16.
    next = std::max<std::size_t>(next, 16);
    while (next < wanted) next *= 2;
  }
  items_.reserve(next);
}

void TkvIntArray::SetCount(std::int32_t count) {
  // A negative count empties the list; cast to size_t it would become a huge size.
  if (count < 0) count = 0;
  Grow(std::size_t(count));
  items_.resize(std::size_t(count), 0);
}

std::int32_t TkvIntArray::At(std::int32_t i) const {
  if (i < 0 || i >= ItemCount())
    throw Exception("TkvIntArray - index out of range (" + std::to_string(i) + ", " + std::to_string(ItemCount()) +
                    ")");
  return items_[std::size_t(i)];
}

std::int32_t TkvIntArray::Add(std::int32_t value) {
  Grow(items_.size() + 1);
  items_.push_back(value);
  return ItemCount() - 1;
}

void TkvIntArray::Insert(std::int32_t index, std::int32_t value) {
  if (index < 0 || index > ItemCount())
    throw Exception("TkvIntArray - index out of range (" + std::to_string(index) + ", " +
                    std::to_string(ItemCount()) + ")");
  Grow(items_.size() + 1);
  items_.insert(items_.begin() + index, value);
}

void TkvIntArray::Delete(std::int32_t index) {
  if (index < 0 || index >= ItemCount())
    throw Exception("TkvIntArray - index out of range (" + std::to_string(index) + ", " +
                    std::to_string(ItemCount()) + ")");
  items_.erase(items_.begin() + index);
}

std::int32_t TkvIntArray::IndexOf(std::int32_t value) const {
  auto it = std::find(items_.begin(), items_.end(), value);
  return it == items_.end() ? -1 : std::int32_t(it - items_.begin());
}

std::int32_t TkvSortedIntArray::Find(std::int32_t key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::int32_t k) { return e.key < k; });
  return (it != entries_.end() && it->key == key) ? it->value : -1;
}

void TkvSortedIntArray::Set(std::int32_t key, std::int32_t value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::int32_t k) { return e.key < k; });
  // With the key absent, the iterator stands at the first larger key or at the end, so inserting
  // there keeps the order and each key stays unique.
  if (it != entries_.end() && it->key == key)
    it->value = value;
  else
    entries_.insert(it, Entry{key, value});
}

void TkvSortedIntArray::Remove(std::int32_t key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::int32_t k) { return e.key < k; });
  if (it != entries_.end() && it->key == key) entries_.erase(it);
}

}  // namespace kvt
