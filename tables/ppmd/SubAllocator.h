// Unit allocator of the context model. The model's memory is one heap of 12-byte units
// addressed by 32-bit offsets, so a context or two symbol states fill exactly one unit
// whatever the host's pointer width: the unit count decides when the model runs out of
// memory and restarts, and that point is part of the coded stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kvt::ppmd {

constexpr std::uint32_t kUnitSize = 12;
constexpr int kNumIndexes = 38;  // size classes: 1..4, 6..12 step 2, 15..24 step 3, 28..128 step 4
constexpr std::uint32_t kReserveBlocks = 128;  // kept aside at every start: 128 blocks ...
constexpr std::uint32_t kReserveBlockUnits = 128;  // ... of the largest class

class SubAllocator {
 public:
  SubAllocator() = default;
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // Reserves the heap for `megabytes` of model memory. False when the memory cannot be had
  // or is too small to hold the reserve and a starting model.
  bool Allocate(std::uint32_t megabytes);
  std::uint32_t HeapBytes() const { return heapBytes_; }

  // Forgets every allocation; the next units come from the ends of the unit area.
  void Init();

  // Offsets are relative to Base(); 0 is never a valid unit.
  std::uint8_t* Base() const { return base_; }
  template <typename T>
  T* At(std::uint32_t ref) const {
    return reinterpret_cast<T*>(base_ + ref);
  }
  std::uint32_t Ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
  }

  // Each returns 0 when memory is exhausted.
  std::uint32_t AllocContext();
  std::uint32_t AllocUnits(unsigned units);
  std::uint32_t ExpandUnits(std::uint32_t ref, unsigned oldUnits);
  std::uint32_t ShrinkUnits(std::uint32_t ref, unsigned oldUnits, unsigned newUnits);
  void FreeUnits(std::uint32_t ref, unsigned units);

  static unsigned UnitsToIndex(unsigned units) { return kTables.units2Indx[units - 1]; }
  static unsigned IndexToUnits(unsigned indx) { return kTables.indx2Units[indx]; }

 private:
  struct Tables {
    Tables();
    std::uint8_t indx2Units[kNumIndexes];
    std::uint8_t units2Indx[128];
  };
  static const Tables kTables;

  void InsertNode(std::uint32_t ref, unsigned indx);
  std::uint32_t RemoveNode(unsigned indx);
  void SplitBlock(std::uint32_t ref, unsigned oldIndx, unsigned newIndx);
  void GlueFreeBlocks();
  std::uint32_t AllocUnitsRare(unsigned indx);

  struct FreeDeleter {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> heap_;
  std::uint8_t* base_ = nullptr;
  std::uint32_t heapBytes_ = 0;  // whole units, starting at offset kUnitSize
  std::uint32_t freeList_[kNumIndexes] = {};
  std::uint32_t loUnit_ = 0, hiUnit_ = 0, unitsStart_ = 0, heapEnd_ = 0;
  unsigned glueCount_ = 0;
  bool reserveReleased_ = false;
};

}  // namespace kvt::ppmd
