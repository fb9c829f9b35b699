// TIntegerArray and TSortedPtrArray: ordering, editing and the messages of bad deletes.
#include <gtest/gtest.h>

#include <random>

#include "container/IntegerArray.h"
#include "container/SortedPtrArray.h"

namespace ksfs {
namespace {

// Runs edits on an integer array and on an array of owned pointers sorted by key, and compares the
// contents after them. The integer array is edited by position, so its items are copied to a
// vector to check their order. In the pointer array Get, Find and Delete take a key, while Key
// takes a position.
std::vector<std::int32_t> Items(const TIntegerArray& a) { return {a.Items().begin(), a.Items().end()}; }

TEST(IntegerArray, EditsKeepOrderAndSortBothWays) {
  TIntegerArray a(8);
  for (int v : {5, 1, 4}) a.Add(v);
  a.Insert(0, 9);                     // 9 5 1 4
  // Inserting at ItemCount is allowed and appends.
  a.Insert(a.ItemCount(), 7);         // 9 5 1 4 7
  a.Delete(2);                        // 9 5 4 7
  a.Move(0, 3);                       // 5 4 7 9
  EXPECT_EQ(Items(a), (std::vector<std::int32_t>{5, 4, 7, 9}));
  a.Move(3, 0);                       // 9 5 4 7
  EXPECT_EQ(Items(a), (std::vector<std::int32_t>{9, 5, 4, 7}));
  a.SetCount(6);
  EXPECT_EQ(Items(a), (std::vector<std::int32_t>{9, 5, 4, 7, 0, 0}));
  a.Sort(false);
  EXPECT_EQ(Items(a), (std::vector<std::int32_t>{9, 7, 5, 4, 0, 0}));

  std::mt19937 rng(7);
  TIntegerArray big(64);
  std::vector<std::int32_t> model;
  for (int i = 0; i < 5000; ++i) {
    // Values run from -500 to 499, so 5000 of them bring negatives and many duplicates into the
    // sort.
    const auto v = static_cast<std::int32_t>(rng() % 1000) - 500;
    big.Add(v);
    model.push_back(v);
  }
  EXPECT_GE(big.Capacity(), big.ItemCount());
  big.Sort(true);
  std::sort(model.begin(), model.end());
  EXPECT_EQ(Items(big), model);
}

TEST(SortedPtrArray, KeepsKeysSortedAndReportsBadDeletes) {
  TSortedPtrArray<std::string> a;
  try {
    // An empty array has a message of its own, without the key.
    a.Delete(1);
    FAIL();
  } catch (const EKSFSError& e) {
    EXPECT_STREQ(e.what(), "TSortedPtrArray.Delete - no elements in array!");
  }
  for (int k : {30, 10, 20}) a.Add(k, std::make_unique<std::string>("v" + std::to_string(k)));
  ASSERT_EQ(a.ItemCount(), 3);
  EXPECT_EQ(a.Key(0), 10);
  EXPECT_EQ(a.Key(2), 30);
  ASSERT_NE(a.Get(20), nullptr);
  EXPECT_EQ(*a.Get(20), "v20");
  EXPECT_EQ(a.Get(25), nullptr);
  std::int32_t at = -1;
  EXPECT_FALSE(a.Find(25, at));
  // A failed Find still gives the place where the key would go: 25 belongs between 20 at index 1
  // and 30 at index 2.
  EXPECT_EQ(at, 2);
  try {
    a.Delete(25);
    FAIL();
  } catch (const EKSFSError& e) {
    EXPECT_STREQ(e.what(), "TSortedPtrArray.Delete - element not found, key = 25, itemCount = 3!");
  }
  a.Delete(10);
  EXPECT_EQ(a.ItemCount(), 2);
  EXPECT_EQ(a.Key(0), 20);
}

}  // namespace
}  // namespace ksfs
