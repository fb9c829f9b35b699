#include "tables/ppmd/SubAllocator.h"

#include <cstdlib>
#include <cstring>

namespace kvt::ppmd {

namespace {

// A free block while it sits in a size-class list: stamp 0xFFFF (2), units (2), next (4),
// prev (4); prev is only used while free blocks are being glued.
struct FreeBlock {
  std::uint16_t stamp;
  std::uint16_t units;
  std::uint32_t next;
  std::uint32_t prev;
};
static_assert(sizeof(FreeBlock) == kUnitSize);

constexpr std::uint16_t kFreeStamp = 0xFFFF;

}  // namespace

SubAllocator::Tables::Tables() {
  unsigned i = 0, k = 1;
  for (; i < 4; ++i, k += 1) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (++k; i < 8; ++i, k += 2) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (++k; i < 12; ++i, k += 3) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (++k; i < static_cast<unsigned>(kNumIndexes); ++i, k += 4) indx2Units[i] = static_cast<std::uint8_t>(k);
  for (k = 0, i = 0; k < 128; ++k) {
    i += (indx2Units[i] < k + 1);
    units2Indx[k] = static_cast<std::uint8_t>(i);
  }
}

const SubAllocator::Tables SubAllocator::kTables;

void SubAllocator::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

bool SubAllocator::Allocate(std::uint32_t megabytes) {
  if (megabytes == 0 || megabytes > 256) return false;
  const std::uint64_t units = (std::uint64_t{megabytes} << 20) / kUnitSize;
  if (units < kReserveBlocks * kReserveBlockUnits + 256) return false;
  // One dummy unit in front keeps offset 0 free for "no unit"; one behind ends the heap
  // for the glue pass, which looks at the block after every free block.
  const std::uint64_t bytes = (units + 2) * kUnitSize;
  if (heap_ && heapBytes_ == units * kUnitSize) return true;
  heap_.reset();
  heapBytes_ = 0;
  auto* p = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
  if (p == nullptr) return false;
  heap_.reset(p);
  base_ = p;
  heapBytes_ = static_cast<std::uint32_t>(units * kUnitSize);
  return true;
}

void SubAllocator::Init() {
  std::memset(freeList_, 0, sizeof freeList_);
  unitsStart_ = kUnitSize + kReserveBlocks * kReserveBlockUnits * kUnitSize;
  heapEnd_ = kUnitSize + heapBytes_;
  loUnit_ = unitsStart_;
  hiUnit_ = heapEnd_;
  glueCount_ = 0;
  // Every (re)start keeps the reserve aside until the units first run out again.
  reserveReleased_ = false;
  std::memset(base_ + heapEnd_, 0, kUnitSize);
}

void SubAllocator::InsertNode(std::uint32_t ref, unsigned indx) {
  auto* b = At<FreeBlock>(ref);
  b->stamp = kFreeStamp;
  b->units = IndexToUnits(indx);
  b->next = freeList_[indx];
  freeList_[indx] = ref;
}

std::uint32_t SubAllocator::RemoveNode(unsigned indx) {
  const std::uint32_t ref = freeList_[indx];
  freeList_[indx] = At<FreeBlock>(ref)->next;
  return ref;
}

void SubAllocator::SplitBlock(std::uint32_t ref, unsigned oldIndx, unsigned newIndx) {
  unsigned uDiff = IndexToUnits(oldIndx) - IndexToUnits(newIndx);
  std::uint32_t p = ref + IndexToUnits(newIndx) * kUnitSize;
  unsigned i = UnitsToIndex(uDiff);
  if (IndexToUnits(i) != uDiff) {
    InsertNode(p, --i);
    p += IndexToUnits(i) * kUnitSize;
    uDiff -= IndexToUnits(i);
  }
  InsertNode(p, UnitsToIndex(uDiff));
}

// Joins neighbouring free blocks so that large requests can be met again after the
// model has freed many small ones.
void SubAllocator::GlueFreeBlocks() {
  // The head of the temporary list lives in the dummy unit at offset 0.
  const std::uint32_t head = 0;
  auto* h = At<FreeBlock>(head);
  h->next = h->prev = head;
  if (loUnit_ != hiUnit_) At<FreeBlock>(loUnit_)->stamp = 0;
  for (unsigned i = 0; i < static_cast<unsigned>(kNumIndexes); ++i) {
    while (freeList_[i] != 0) {
      const std::uint32_t p = RemoveNode(i);
      auto* b = At<FreeBlock>(p);
      // insert right behind the head
      b->prev = head;
      b->next = h->next;
      At<FreeBlock>(h->next)->prev = p;
      h->next = p;
      b->stamp = kFreeStamp;
      b->units = IndexToUnits(i);
    }
  }
  for (std::uint32_t p = h->next; p != head; p = At<FreeBlock>(p)->next) {
    auto* b = At<FreeBlock>(p);
    for (;;) {
      const std::uint32_t q = p + b->units * kUnitSize;
      auto* n = At<FreeBlock>(q);
      if (n->stamp != kFreeStamp || unsigned{b->units} + n->units >= 0x10000) break;
      At<FreeBlock>(n->prev)->next = n->next;
      At<FreeBlock>(n->next)->prev = n->prev;
      b->units = static_cast<std::uint16_t>(b->units + n->units);
    }
  }
  std::uint32_t p;
  while ((p = h->next) != head) {
    auto* b = At<FreeBlock>(p);
    At<FreeBlock>(b->prev)->next = b->next;
    At<FreeBlock>(b->next)->prev = b->prev;
    unsigned sz = b->units;
    for (; sz > 128; sz -= 128, p += 128 * kUnitSize) InsertNode(p, kNumIndexes - 1);
    unsigned i = UnitsToIndex(sz);
    if (IndexToUnits(i) != sz) {
      const unsigned k = sz - IndexToUnits(--i);
      InsertNode(p + (sz - k) * kUnitSize, k - 1);
    }
    InsertNode(p, i);
  }
}

std::uint32_t SubAllocator::AllocUnitsRare(unsigned indx) {
  if (glueCount_ == 0) {
    glueCount_ = 255;
    GlueFreeBlocks();
    if (freeList_[indx] != 0) return RemoveNode(indx);
  }
  for (;;) {
    unsigned i = indx;
    do {
      if (++i == static_cast<unsigned>(kNumIndexes)) {
        --glueCount_;
        if (reserveReleased_) return 0;
        // The reserve at the bottom of the heap is given up the first time the units run
        // out after a (re)start, in blocks of the largest class; the next time they run out
        // the model restarts.
        reserveReleased_ = true;
        for (std::uint32_t k = 0; k < kReserveBlocks; ++k)
          InsertNode(kUnitSize + k * kReserveBlockUnits * kUnitSize, kNumIndexes - 1);
        if (freeList_[indx] != 0) return RemoveNode(indx);
        i = 0;
        break;
      }
    } while (freeList_[i] == 0);
    if (i == 0) continue;
    const std::uint32_t ref = RemoveNode(i);
    SplitBlock(ref, i, indx);
    return ref;
  }
}

std::uint32_t SubAllocator::AllocContext() {
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  if (freeList_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

std::uint32_t SubAllocator::AllocUnits(unsigned units) {
  const unsigned indx = UnitsToIndex(units);
  if (freeList_[indx] != 0) return RemoveNode(indx);
  const std::uint32_t bytes = IndexToUnits(indx) * kUnitSize;
  if (hiUnit_ - loUnit_ >= bytes) {
    const std::uint32_t ref = loUnit_;
    loUnit_ += bytes;
    return ref;
  }
  return AllocUnitsRare(indx);
}

std::uint32_t SubAllocator::ExpandUnits(std::uint32_t ref, unsigned oldUnits) {
  const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(oldUnits + 1);
  if (i0 == i1) return ref;
  const std::uint32_t p = AllocUnits(oldUnits + 1);
  if (p != 0) {
    std::memmove(base_ + p, base_ + ref, oldUnits * kUnitSize);
    InsertNode(ref, i0);
  }
  return p;
}

std::uint32_t SubAllocator::ShrinkUnits(std::uint32_t ref, unsigned oldUnits, unsigned newUnits) {
  const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(newUnits);
  if (i0 == i1) return ref;
  if (freeList_[i1] != 0) {
    const std::uint32_t p = RemoveNode(i1);
    std::memmove(base_ + p, base_ + ref, newUnits * kUnitSize);
    InsertNode(ref, i0);
    return p;
  }
  SplitBlock(ref, i0, i1);
  return ref;
}

void SubAllocator::FreeUnits(std::uint32_t ref, unsigned units) { InsertNode(ref, UnitsToIndex(units)); }

}  // namespace kvt::ppmd
