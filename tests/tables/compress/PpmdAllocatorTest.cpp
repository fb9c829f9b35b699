// The model's unit allocator: where blocks come from, when the reserve is given up, and how
// blocks are split and reused. Restart points of the coded stream depend on every rule.
#include <gtest/gtest.h>

#include <cstring>

#include "tables/ppmd/SubAllocator.h"

namespace kvt::test {
namespace {

using ppmd::kUnitSize;
using ppmd::SubAllocator;

constexpr std::uint32_t kReserveUnits = 128 * 128;

class PpmdAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a_.Allocate(1));
    a_.Init();
    units_ = a_.Units();
  }
  // Unit number of a block, counted from the bottom of the heap.
  static std::uint32_t Unit(std::uint32_t ref) { return ref / kUnitSize - 1; }
  // Takes contexts until the top meets the bottom; the next context comes from the lists.
  void ExhaustArea() {
    const std::uint32_t free = units_ - kReserveUnits;
    for (std::uint32_t i = 0; i < free; ++i) ASSERT_NE(a_.AllocContext(), 0u);
  }
  SubAllocator a_;
  std::uint32_t units_ = 0;
};

TEST_F(PpmdAllocator, HeapHasTheUnitsOfItsMegabytes) {
  for (std::uint32_t mb : {1u, 20u, 50u}) {
    SubAllocator a;
    ASSERT_TRUE(a.Allocate(mb));
    EXPECT_EQ(a.Units(), (mb << 20) / kUnitSize);
  }
  SubAllocator none;
  EXPECT_FALSE(none.Allocate(0));
  EXPECT_FALSE(none.Allocate(257));
}

TEST_F(PpmdAllocator, ContextsComeFromTheTopAndArraysFromAboveTheReserve) {
  EXPECT_EQ(Unit(a_.AllocContext()), units_ - 1);
  EXPECT_EQ(Unit(a_.AllocContext()), units_ - 2);
  EXPECT_EQ(Unit(a_.AllocUnits(1)), kReserveUnits);
  EXPECT_EQ(Unit(a_.AllocUnits(5)), kReserveUnits + 1);  // served in the class of 6 units
  EXPECT_EQ(Unit(a_.AllocUnits(1)), kReserveUnits + 7);
}

TEST_F(PpmdAllocator, ReserveIsGivenUpOnceAndSplitFromItsTopBlock) {
  ExhaustArea();
  // The reserve goes to the largest class, but that class is not looked at again for this
  // request, so even a 128-unit request fails right after the release.
  EXPECT_EQ(a_.AllocUnits(128), 0u);
  // A context now comes from the block pushed last, the top one; the 127 units left are
  // given back as 124 + 3.
  EXPECT_EQ(Unit(a_.AllocContext()), kReserveUnits - 128);
  EXPECT_EQ(Unit(a_.AllocUnits(3)), kReserveUnits - 3);
  EXPECT_EQ(Unit(a_.AllocUnits(124)), kReserveUnits - 127);
  EXPECT_EQ(Unit(a_.AllocUnits(128)), kReserveUnits - 256);
  unsigned blocks = 0;
  while (a_.AllocUnits(128) != 0) ++blocks;
  EXPECT_EQ(blocks, 126u);
  EXPECT_EQ(a_.AllocUnits(1), 0u);
  EXPECT_EQ(a_.AllocContext(), 0u);
  // A restart takes everything back and holds the reserve again.
  a_.Init();
  EXPECT_EQ(Unit(a_.AllocContext()), units_ - 1);
  EXPECT_EQ(Unit(a_.AllocUnits(1)), kReserveUnits);
}

TEST_F(PpmdAllocator, FreeBlocksAreReusedLastInFirstOutAndNeverMerged) {
  const std::uint32_t first = a_.AllocUnits(1), second = a_.AllocUnits(1);
  ASSERT_EQ(Unit(second), Unit(first) + 1);
  a_.FreeUnits(first, 1);
  a_.FreeUnits(second, 1);
  // Two neighbouring free units do not make a block of two.
  EXPECT_EQ(Unit(a_.AllocUnits(2)), Unit(second) + 1);
  EXPECT_EQ(a_.AllocUnits(1), second);
  EXPECT_EQ(a_.AllocUnits(1), first);
}

TEST_F(PpmdAllocator, LargerClassIsSplitIntoClassSizedPieces) {
  // After the reserve: the remainder of a split is one block when it is a class size,
  // else the largest class below it and the 1..3 units after that.
  ExhaustArea();
  const std::uint32_t top = a_.AllocUnits(24);  // 128 - 24 = 104, a class size
  ASSERT_NE(top, 0u);
  EXPECT_EQ(Unit(top), kReserveUnits - 128);
  EXPECT_EQ(Unit(a_.AllocUnits(104)), kReserveUnits - 104);
  const std::uint32_t next = a_.AllocUnits(27);  // in the class of 28: 100 left, a class size
  EXPECT_EQ(Unit(next), kReserveUnits - 256);
  EXPECT_EQ(Unit(a_.AllocUnits(100)), kReserveUnits - 228);
  const std::uint32_t third = a_.AllocUnits(10);  // 118 left: 116 + 2
  EXPECT_EQ(Unit(third), kReserveUnits - 384);
  EXPECT_EQ(Unit(a_.AllocUnits(2)), kReserveUnits - 384 + 126);
  EXPECT_EQ(Unit(a_.AllocUnits(116)), kReserveUnits - 384 + 10);
}

TEST_F(PpmdAllocator, GrowingMovesOnlyAcrossASizeClass) {
  const std::uint32_t p = a_.AllocUnits(4);
  for (unsigned i = 0; i < 4 * kUnitSize; ++i) a_.Base()[p + i] = static_cast<std::uint8_t>(i + 1);
  const std::uint32_t q = a_.ExpandUnits(p, 4);  // 4 -> 5 units: class of 4 -> class of 6
  ASSERT_NE(q, p);
  for (unsigned i = 0; i < 4 * kUnitSize; ++i) ASSERT_EQ(a_.Base()[q + i], static_cast<std::uint8_t>(i + 1));
  EXPECT_EQ(a_.ExpandUnits(q, 5), q);  // 5 -> 6 units: the same class
  EXPECT_EQ(a_.AllocUnits(4), p);      // the old block went back to its class
}

TEST_F(PpmdAllocator, ShrinkingTakesAFreeBlockOrGivesBackTheTail) {
  // No block of the smaller class free: the array stays, its tail goes back.
  const std::uint32_t p = a_.AllocUnits(28);
  EXPECT_EQ(a_.ShrinkUnits(p, 28, 1), p);  // 27 units back: 24 then 3
  EXPECT_EQ(Unit(a_.AllocUnits(3)), Unit(p) + 25);
  EXPECT_EQ(Unit(a_.AllocUnits(24)), Unit(p) + 1);
  EXPECT_EQ(a_.ShrinkUnits(p, 1, 1), p);

  // A block of the smaller class free: the array moves there.
  const std::uint32_t small = a_.AllocUnits(2);
  const std::uint32_t big = a_.AllocUnits(6);
  std::memset(a_.Base() + big, 0x5A, 2 * kUnitSize);
  a_.FreeUnits(small, 2);
  EXPECT_EQ(a_.ShrinkUnits(big, 6, 2), small);
  EXPECT_EQ(a_.Base()[small + 2 * kUnitSize - 1], 0x5A);
  EXPECT_EQ(a_.AllocUnits(6), big);
}

}  // namespace
}  // namespace kvt::test
