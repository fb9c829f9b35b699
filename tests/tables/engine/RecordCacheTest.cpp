#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Exception.h"
#include "tables/KvtRecordsArray.h"

namespace kvt {
namespace {

constexpr std::int32_t kRecSize = 8;

// A cache over synthetic records (record n holds n in its first four bytes) that counts
// loads, with a clock the test moves.
struct CacheRig {
  CacheRig(bool full, std::int32_t param)
      : cache(full, param, kRecSize, [this](std::int32_t first, std::int32_t count, std::uint8_t* out) {
          ++loads;
          for (std::int32_t i = 0; i < count; ++i) std::memcpy(out + i * kRecSize, &(values[std::size_t(first + i)]), 4);
        }) {
    cache.tick = [this] { return now; };
  }
  std::int32_t At(std::int32_t n) {
    std::int32_t v;
    std::memcpy(&v, cache.RecordPointer(n, std::int32_t(values.size())), 4);
    return v;
  }
  std::vector<std::int32_t> values;
  std::uint32_t now = 1000;
  int loads = 0;
  TkvRecordsArray cache;
};

std::vector<std::uint8_t> Image(std::int32_t v) {
  std::vector<std::uint8_t> b(kRecSize, 0);
  std::memcpy(b.data(), &v, 4);
  return b;
}

TEST(RecordCache, ModeChoice) {
  struct Case {
    bool enabled;
    std::int32_t param, records, recordSize;
    std::uint64_t memory;
    bool full;
    std::int32_t perPage;
  };
  const Case cases[] = {
      {true, 1000, 100, 73, 1u << 30, true, 334},
      {true, 1000, 50 * 334, 73, 1u << 30, true, 334},
      {true, 1000, 50 * 334 + 1, 73, 1u << 30, false, 334},
      {false, 1000, 10, 73, 1u << 30, false, 334},
      {true, -1, 50'000, 8, 1u << 30, true, 1000},
      {true, 1000, 100, 1000, 3 * 1000 * 99, false, 334},  // a third of memory holds 99 records
      {true, 1000, 99, 1000, 3 * 1000 * 99, false, 334},   // but a page of 334 does not
      {true, 1000, 99, 1000, 3 * 1000 * 334, true, 334},
      {true, 1000, 10, 250'000, std::uint64_t(1) << 40, false, 334},  // a page would take 64 MB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TkvRecordsArray::ChooseFullMode(c.enabled, c.param, c.records, c.recordSize, c.memory), c.full)
        << c.records << " records of " << c.recordSize;
    EXPECT_EQ(TkvRecordsArray::FullPageRecords(c.param), c.perPage);
  }
  TkvRecordsArray small(false, 1000, 8, nullptr), full(true, 1000, 8, nullptr);
  EXPECT_EQ(small.RecordsPerPage(), 1);
  EXPECT_EQ(small.PageSlots(), 25);
  EXPECT_EQ(full.RecordsPerPage(), 334);
  EXPECT_EQ(full.PageSlots(), 50);
}

TEST(RecordCache, FullModeHoldsAHundredRecordsInOnePage) {
  CacheRig rig(true, 1000);
  for (int i = 0; i < 100; ++i) rig.values.push_back(i * 7);
  EXPECT_EQ(rig.At(42), 42 * 7);
  EXPECT_EQ(rig.loads, 1);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(rig.cache.IsCached(i));
    EXPECT_EQ(rig.At(i), i * 7);
  }
  EXPECT_EQ(rig.loads, 1);
  EXPECT_EQ(rig.cache.LoadedPages(), 1);
  EXPECT_THROW(rig.At(100), Exception);
  EXPECT_THROW(rig.cache.RecordPointer(-1, 100), Exception);
}

TEST(RecordCache, ReplacementPrefersIdlePagesAndSparesLockedOnes) {
  CacheRig rig(false, 1000);
  for (int i = 0; i < 40; ++i) rig.values.push_back(i);
  for (int i = 0; i < 25; ++i) {
    rig.now += 10;
    EXPECT_EQ(rig.At(i), i);
  }
  EXPECT_FALSE(rig.cache.ReplacementHappened());
  // Record 3 was used long ago, but it is locked; record 4 is the oldest unlocked idle page.
  rig.cache.LockRecordPage(3);
  rig.now += 1000;
  for (int i = 5; i < 25; ++i) EXPECT_EQ(rig.At(i), i);  // recently used again
  EXPECT_EQ(rig.At(30), 30);
  EXPECT_TRUE(rig.cache.ReplacementHappened());
  EXPECT_TRUE(rig.cache.IsCached(3));
  EXPECT_FALSE(rig.cache.IsCached(0));  // oldest idle: 0 (first touched, never again)
  EXPECT_EQ(rig.cache.LoadedPages(), 25);

  // With every page locked there is nothing to replace.
  for (int i = 0; i < 40; ++i)
    if (rig.cache.IsCached(i) && i != 3) rig.cache.LockRecordPage(i);
  EXPECT_THROW(
      {
        try {
          rig.At(39);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "TkvRecordsArray.GetPageToUse - There are no free pages.");
          throw;
        }
      },
      Exception);
  EXPECT_THROW(rig.cache.LockRecordPage(39), Exception);
  EXPECT_THROW(rig.cache.UnlockRecordPage(39), Exception);
}

TEST(RecordCache, WithoutIdlePagesTheFirstUnlockedGoes) {
  CacheRig rig(false, 1000);
  for (int i = 0; i < 30; ++i) rig.values.push_back(i);
  for (int i = 0; i < 25; ++i) rig.At(i);  // all within one tick: none idle
  rig.cache.LockRecordPage(0);
  rig.At(26);
  EXPECT_TRUE(rig.cache.IsCached(0));
  EXPECT_FALSE(rig.cache.IsCached(1));
  EXPECT_TRUE(rig.cache.IsCached(2));
}

TEST(RecordCache, AppendUpdateAndDropLast) {
  CacheRig rig(true, 9);  // 4 records a page
  for (int i = 0; i < 6; ++i) rig.values.push_back(100 + i);
  EXPECT_EQ(rig.At(5), 105);  // page 1: records 4, 5
  for (int i = 6; i < 10; ++i) {
    rig.values.push_back(100 + i);
    rig.cache.AppendRecord(i, Image(100 + i));
  }
  const int loads = rig.loads;
  EXPECT_EQ(rig.At(7), 107);  // appended into page 1
  EXPECT_EQ(rig.At(9), 109);  // a new append page 2
  EXPECT_EQ(rig.loads, loads);

  rig.cache.UpdateRecord(5, Image(555));
  EXPECT_EQ(rig.At(5), 555);

  // Deleting record 5: record 9 takes its place and leaves page 2.
  rig.cache.DropLastRecord(5, 9, Image(109));
  rig.values.pop_back();
  rig.values[5] = 109;
  EXPECT_EQ(rig.At(5), 109);
  EXPECT_TRUE(rig.cache.IsCached(8));
  EXPECT_FALSE(rig.cache.IsCached(9));
  EXPECT_EQ(rig.At(8), 108);
  // Deleting the last record itself empties page 2, which unloads.
  rig.cache.DropLastRecord(8, 8, Image(108));
  rig.values.pop_back();
  EXPECT_FALSE(rig.cache.IsCached(8));
  rig.values.push_back(777);
  rig.cache.AppendRecord(8, Image(777));
  EXPECT_EQ(rig.At(8), 777);
}

}  // namespace
}  // namespace kvt
