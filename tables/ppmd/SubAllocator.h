// Unit allocator of the context model. The model's memory is one heap of 12-byte units
// addressed by 32-bit offsets, so a context or two symbol states fill exactly one unit
// whatever the host's pointer width: the unit count decides when the model runs out of
// memory and restarts, and that point is part of the coded stream.
//
// Layout of the unit area at every (re)start:
//   units 0 .. 16,383        reserve, handed out only once the rest has run out
//   units 16,384 .. H - 1    arrays grow upwards from the bottom, contexts downwards
//                            from the top; when the two meet, everything comes from
//                            the free lists.
// Free blocks are kept in 38 size classes and never merged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/LargeBuffer.h"

namespace kvt::ppmd {

constexpr std::uint32_t kUnitSize = 12;
constexpr unsigned kNumIndexes = 38;  // size classes: 1..4, 6..12 step 2, 15..24 step 3, 28..128 step 4
constexpr std::uint32_t kReserveBlocks = 128;      // kept aside at every start: 128 blocks ...
constexpr std::uint32_t kReserveBlockUnits = 128;  // ... of the largest class

class SubAllocator {
 public:
  SubAllocator() = default;
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // Reserves the heap for `megabytes` of model memory (1..256). False when the memory
  // cannot be had. Huge pages pay off when the coding will spread over most of the heap.
  bool Allocate(std::uint32_t megabytes, bool hugePages = false);
  std::uint32_t Units() const { return units_; }
  std::size_t HeapBytes() const { return std::size_t{units_} * kUnitSize; }

  // Forgets every allocation and takes the reserve aside again.
  void Init();

  // Offsets are relative to Base(); 0 is never a valid unit, so it stands for "none".
  std::uint8_t* Base() const { return base_; }
  template <typename T>
  T* At(std::uint32_t ref) const {
    return reinterpret_cast<T*>(base_ + ref);
  }
  std::uint32_t Ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
  }

  // Each returns 0 when memory is exhausted.
  std::uint32_t AllocContext() {
    if (hi_ != lo_) return hi_ -= kUnitSize;
    return AllocUnits(1);
  }
  std::uint32_t AllocUnits(unsigned units) {
    const unsigned indx = UnitsToIndex(units);
    if (freeList_[indx] != 0) return Pop(indx);
    const std::uint32_t bytes = IndexToUnits(indx) * kUnitSize;
    if (hi_ - lo_ >= bytes) {
      const std::uint32_t ref = lo_;
      lo_ += bytes;
      return ref;
    }
    return AllocUnitsRare(indx);
  }
  // Grows an array of `oldUnits` by one unit; it moves only when the size class changes.
  std::uint32_t ExpandUnits(std::uint32_t ref, unsigned oldUnits);
  std::uint32_t ShrinkUnits(std::uint32_t ref, unsigned oldUnits, unsigned newUnits);
  void FreeUnits(std::uint32_t ref, unsigned units) { Push(ref, UnitsToIndex(units)); }

  static unsigned UnitsToIndex(unsigned units) { return kTables.units2Indx[units - 1]; }
  static unsigned IndexToUnits(unsigned indx) { return kTables.indx2Units[indx]; }

 private:
  struct Tables {
    Tables();
    std::uint8_t indx2Units[kNumIndexes];
    std::uint8_t units2Indx[128];
  };
  static const Tables kTables;

  // A free block keeps the link to the next block of its class in its first four bytes.
  void Push(std::uint32_t ref, unsigned indx) {
    std::memcpy(base_ + ref, &freeList_[indx], 4);
    freeList_[indx] = ref;
  }
  std::uint32_t Pop(unsigned indx) {
    const std::uint32_t ref = freeList_[indx];
    std::memcpy(&freeList_[indx], base_ + ref, 4);
    return ref;
  }
  void SplitBlock(std::uint32_t ref, unsigned oldIndx, unsigned newIndx);
  std::uint32_t AllocUnitsRare(unsigned indx);

  platform::LargeBuffer heap_;
  bool hugePages_ = false;
  std::uint8_t* base_ = nullptr;
  std::uint32_t units_ = 0;
  std::uint32_t freeList_[kNumIndexes] = {};
  std::uint32_t lo_ = 0, hi_ = 0;
  bool reserveHeld_ = false;
};

}  // namespace kvt::ppmd
