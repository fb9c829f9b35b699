#include "tables/ppmd/SubAllocator.h"

namespace kvt::ppmd {

namespace {

// Unit u of the area lies at offset (u + 1) * kUnitSize: the dummy unit in front keeps
// offset 0 free for "no unit".
constexpr std::uint32_t UnitRef(std::uint32_t unit) { return (unit + 1) * kUnitSize; }

}  // namespace

SubAllocator::Tables::Tables() {
  unsigned i = 0, k = 1;
  for (; i < 4; ++i, k += 1) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (++k; i < 8; ++i, k += 2) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (++k; i < kNumIndexes; ++i, k += 4) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (k = 0, i = 0; k < 128; ++k) {
    i += (indx2Units[i] < k + 1);
    units2Indx[k] = static_cast<std::uint8_t>(i);
  }
}

const SubAllocator::Tables SubAllocator::kTables;

bool SubAllocator::Allocate(std::uint32_t megabytes, bool hugePages) {
  if (megabytes == 0 || megabytes > 256) return false;
  const std::uint32_t units = static_cast<std::uint32_t>((std::uint64_t{megabytes} << 20) / kUnitSize);
  if (heap_.Data() != nullptr && units_ == units && hugePages_ == hugePages) return true;
  units_ = 0;
  base_ = nullptr;
  if (!heap_.Allocate(std::size_t{units + 1} * kUnitSize, hugePages)) return false;
  base_ = heap_.Data();
  units_ = units;
  hugePages_ = hugePages;
  return true;
}

void SubAllocator::Init() {
  std::memset(freeList_, 0, sizeof freeList_);
  lo_ = UnitRef(kReserveBlocks * kReserveBlockUnits);
  hi_ = UnitRef(units_);
  reserveHeld_ = true;
}

// Keeps the first IndexToUnits(newIndx) units of the block and gives back the rest: as one
// block when it is a class size, else as the largest class below it followed by the 1..3
// units left over.
void SubAllocator::SplitBlock(std::uint32_t ref, unsigned oldIndx, unsigned newIndx) {
  unsigned uDiff = IndexToUnits(oldIndx) - IndexToUnits(newIndx);
  std::uint32_t p = ref + IndexToUnits(newIndx) * kUnitSize;
  unsigned i = UnitsToIndex(uDiff);
  if (IndexToUnits(i) != uDiff) {
    Push(p, --i);
    p += IndexToUnits(i) * kUnitSize;
    uDiff -= IndexToUnits(i);
  }
  Push(p, UnitsToIndex(uDiff));
}

std::uint32_t SubAllocator::AllocUnitsRare(unsigned indx) {
  if (reserveHeld_) {
    // The reserve is given up once per (re)start, the first time the units run out; the
    // block at its top ends first in line.
    reserveHeld_ = false;
    for (std::uint32_t k = 0; k < kReserveBlocks; ++k) Push(UnitRef(k * kReserveBlockUnits), kNumIndexes - 1);
  }
  for (unsigned i = indx + 1; i < kNumIndexes; ++i) {
    if (freeList_[i] != 0) {
      const std::uint32_t ref = Pop(i);
      SplitBlock(ref, i, indx);
      return ref;
    }
  }
  return 0;
}

std::uint32_t SubAllocator::ExpandUnits(std::uint32_t ref, unsigned oldUnits) {
  const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(oldUnits + 1);
  if (i0 == i1) return ref;
  const std::uint32_t p = AllocUnits(oldUnits + 1);
  if (p != 0) {
    std::memcpy(base_ + p, base_ + ref, oldUnits * kUnitSize);
    Push(ref, i0);
  }
  return p;
}

std::uint32_t SubAllocator::ShrinkUnits(std::uint32_t ref, unsigned oldUnits, unsigned newUnits) {
  const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(newUnits);
  if (i0 == i1) return ref;
  if (freeList_[i1] != 0) {
    const std::uint32_t p = Pop(i1);
    std::memcpy(base_ + p, base_ + ref, newUnits * kUnitSize);
    Push(ref, i0);
    return p;
  }
  SplitBlock(ref, i0, i1);
  return ref;
}

}  // namespace kvt::ppmd
