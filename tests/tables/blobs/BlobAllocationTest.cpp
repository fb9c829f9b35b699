// Where values land in T.bdf: allocation from the free list's end, reuse of freed blocks,
// and what record deletion does to the headers.
#include <gtest/gtest.h>

#include "tests/tables/blobs/BlobFixture.h"

namespace kvt::test {
namespace {

using Parts = TkvBlobParts;

TEST(BlobAllocation, MemoRewrittenShorterTakesTheFirstFreedBlock) {
  BlobFiles files;
  auto s = files.Create(1);
  s->AddRecord();
  const std::string memo = Text(1000, 1);
  Write(*s, 0, 0, memo);
  EXPECT_EQ(s->Header(0, 0).Parts, (Parts{{0, 2}}));
  EXPECT_EQ(s->Header(0, 0).StoredSize, 1000);
  EXPECT_EQ(s->Header(0, 0).ValueSize, 1000);
  EXPECT_EQ(files.bdf->GetSize(), 1024);

  Write(*s, 0, 0, memo.substr(0, 100));
  EXPECT_EQ(s->Header(0, 0).Parts, (Parts{{0, 1}}));
  EXPECT_EQ(s->FreeList(), (Parts{{1, 1}}));
  EXPECT_EQ(s->TotalBlocks(), 2);
  EXPECT_EQ(Read(*s, 0, 0), memo.substr(0, 100));
}

// Each scenario fills records 0..n-1 with values of the given block counts, deletes the
// listed ones in order, then writes a value of `want` blocks into record 0.
struct Scenario {
  const char* name;
  std::vector<int> filled;    // blocks per record
  std::vector<int> deleted;   // records whose value is deleted, in order
  int want;                   // blocks of the new value
  Parts parts;                // where it lands, in order taken
  Parts freeAfter;
  int totalAfter;
};

class AllocationScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(AllocationScenario, TakesFromTheEndOfTheFreeList) {
  const Scenario& c = GetParam();
  BlobFiles files;
  auto s = files.Create(1, 0, false, {}, 16);
  for (std::size_t r = 0; r < c.filled.size(); ++r) {
    s->AddRecord();
    Write(*s, 0, std::int32_t(r), Text(std::size_t(c.filled[r]) * 16, unsigned(r)));
  }
  for (int r : c.deleted) s->DeleteValue(0, r);
  const std::string value = Text(std::size_t(c.want) * 16 - 3, 99);  // the last block not full
  Write(*s, 0, 0, value);
  EXPECT_EQ(s->Header(0, 0).Parts, c.parts);
  EXPECT_EQ(s->FreeList(), c.freeAfter);
  EXPECT_EQ(s->FileHeader().FreePartCount, std::int32_t(c.freeAfter.size()));
  EXPECT_EQ(s->TotalBlocks(), c.totalAfter);
  EXPECT_EQ(Read(*s, 0, 0), value);
  // The values that were not touched still read back whole.
  for (std::size_t r = 1; r < c.filled.size(); ++r) {
    if (std::find(c.deleted.begin(), c.deleted.end(), int(r)) != c.deleted.end()) continue;
    EXPECT_EQ(Read(*s, 0, std::int32_t(r)), Text(std::size_t(c.filled[r]) * 16, unsigned(r))) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllocationScenario,
    ::testing::Values(
        // records 1 at (0,3), 2 at (3,1); record 0 has no value yet
        Scenario{"EmptyFreeListAppends", {0, 3, 1}, {}, 2, {{4, 2}}, {}, 6},
        // records: 0 at (0,2), 1 at (2,3), 2 at (5,1); record 0's own blocks are freed first
        Scenario{"OwnBlocksFirstThenAppends", {2, 3, 1}, {}, 4, {{0, 2}, {6, 2}}, {}, 8},
        Scenario{"LastFreePartSplitFromItsStart", {2, 3, 1}, {1}, 1, {{0, 1}}, {{2, 3}, {1, 1}}, 6},
        Scenario{"ExactFitStopsAtOnePart", {2, 3, 1}, {1}, 2, {{0, 2}}, {{2, 3}}, 6},
        Scenario{"WalksBackOverSeveralParts", {2, 3, 1}, {1, 2}, 5, {{0, 2}, {5, 1}, {2, 2}}, {{4, 1}}, 6},
        Scenario{"UsesUpTheListThenAppendsTheRest", {2, 3, 1}, {1}, 7, {{0, 2}, {2, 3}, {6, 2}}, {}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlobAllocation, DeletingARecordFreesItsBlocksAndMovesTheLastRecord) {
  BlobFiles files;
  auto s = files.Create(2);
  const std::string values[3][2] = {{Text(700, 1), ""}, {Text(300, 2), Text(1200, 3)}, {"", Text(520, 4)}};
  for (int r = 0; r < 3; ++r) {
    s->AddRecord();
    for (int f = 0; f < 2; ++f) Write(*s, f, r, values[r][f]);
  }
  const Parts freedParts = s->Header(0, 0).Parts;
  s->DeleteRecord(0);
  ASSERT_EQ(s->RecordCount(), 2);
  EXPECT_EQ(s->BlobMap().ItemCount(), 2);
  EXPECT_EQ(s->FreeList(), freedParts);
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(Read(*s, f, 0), values[2][f]) << "the former last record now at 0";
    EXPECT_EQ(Read(*s, f, 1), values[1][f]);
  }
  // The next value reuses the freed blocks instead of growing the file.
  const std::int32_t total = s->TotalBlocks();
  Write(*s, 0, 0, Text(600, 5));
  EXPECT_EQ(s->Header(0, 0).Parts, freedParts);
  EXPECT_EQ(s->TotalBlocks(), total);
  EXPECT_THROW(s->DeleteRecord(2), Exception);
}

TEST(BlobAllocation, EmptyStreamClearsTheValue) {
  BlobFiles files;
  auto s = files.Create(1);
  s->AddRecord();
  Write(*s, 0, 0, Text(900, 1));
  Write(*s, 0, 0, "");
  const TkvBLOBHeader& h = s->Header(0, 0);
  EXPECT_TRUE(h.Empty());
  EXPECT_EQ(h.PartCount, 0);
  EXPECT_EQ(h.StoredSize, 0);
  EXPECT_EQ(h.ValueSize, 0);
  EXPECT_EQ(s->FreeList(), (Parts{{0, 2}}));
  EXPECT_EQ(Read(*s, 0, 0), "");
}

TEST(BlobAllocation, MissingStreamAndUnknownHeaderAreRefused) {
  BlobFiles files;
  auto s = files.Create(1);
  s->AddRecord();
  EXPECT_EQ(MessageOf([&] { s->ReadValue(nullptr, 0, 0); }),
            "Error in TKorvelDataManager.kvReadBLOBValue - stream is not opened.");
  EXPECT_EQ(MessageOf([&] { s->WriteValue(nullptr, 0, 0); }),
            "Error in TKorvelDataManager.kvWriteBLOBValue - stream is not opened.");
  platform::TMemoryStream m("x");
  for (auto [rank, rec] : {std::pair{1, 0}, {0, 1}, {-1, 0}, {0, -1}})
    EXPECT_THROW(s->WriteValue(&m, rank, rec), Exception) << rank << "/" << rec;
}

}  // namespace
}  // namespace kvt::test
