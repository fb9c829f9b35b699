// The level-2 list on its own: inserts and deletes at random positions keep every block but
// the last full, the count and the block copies right, and the file as long as it must be.
#include <gtest/gtest.h>

#include <random>

#include "flat/usNarweLevel2.h"
#include "IndexTestSupport.h"

namespace flat {
namespace {

using testing::ReadAll;
using testing::TempDir;

// Runs both level-2 list layouts against a plain vector of node numbers. Entry derives every other
// value from the node number, so the vector alone tells ExpectSame what each position must hold,
// and an entry mixed from two others is noticed. The random test changes list and vector in step,
// reopens the file at intervals, and finally checks file size, renumbering and clearing. The
// second test asks for positions that a one-entry list does not have.
TLevel2Entry Entry(std::int32_t id) {
  TLevel2Entry e;
  e.Node = id;
  e.FirstRec = id * 3 + 1;
  for (int i = 0; i < kKeyPrefixSize; ++i) e.Prefix[std::size_t(i)] = std::uint8_t(id * 7 + i);
  return e;
}

void ExpectSame(TSecondIndex& list, const std::vector<std::int32_t>& model, bool prefixes) {
  ASSERT_EQ(list.Count(), std::int32_t(model.size()));
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TLevel2Entry e = list.Read(i);
    ASSERT_EQ(e.Node, model[std::size_t(i)]) << i;
    ASSERT_EQ(e.FirstRec, model[std::size_t(i)] * 3 + 1) << i;
    // Small-layout entries are 8 bytes, just the two numbers, so there is no prefix to compare.
    if (prefixes) {
      ASSERT_EQ(e.Prefix, Entry(model[std::size_t(i)]).Prefix) << i;
    }
  }
}

TEST(IndexLevel2, RandomInsertsAndDeletesAcrossBlocks) {
  for (bool large : {true, false}) {
    TempDir dir;
    const std::string name = dir.File("t.na2");
    CreateEmptyLevel2File(name, large);
    std::unique_ptr<TSecondIndex> list;
    // Each call builds a new list object, so after a Close the entries checked come from the file
    // and not from the old object's memory.
    auto open = [&] {
      if (large)
        list = std::make_unique<TKeyBufSecondIndex>();
      else
        list = std::make_unique<TIndex2V1>();
      list->Open(name, false);
    };
    open();
    std::vector<std::int32_t> model = {2};
    std::mt19937 rng(99);
    std::int32_t next = 3;
    for (int step = 0; step < 3000; ++step) {
      // Grow to about 650 entries (four blocks), then shrink back.
      const bool grow = step < 1800 ? rng() % 10 < 7 : rng() % 10 < 2;
      // The last remaining entry is never deleted: with fewer than two, the step inserts instead.
      if (grow || model.size() < 2) {
        // The position may equal the size, which appends; a delete below draws only from existing
        // positions.
        const std::int32_t at = std::int32_t(rng() % (model.size() + 1));
        list->Insert(at, Entry(next));
        model.insert(model.begin() + at, next++);
      } else {
        const std::int32_t at = std::int32_t(rng() % model.size());
        list->Delete(at);
        model.erase(model.begin() + at);
      }
      if (step % 500 == 499) {
        // Probing sees the same entries as reading.
        TLevel2Entry probed;
        const std::int32_t mid = list->Probe(0, list->Count() - 1, probed);
        EXPECT_EQ(probed.Node, model[std::size_t(mid)]);
        list->Close();
        open();
        ExpectSame(*list, model, large);
      }
    }
    ExpectSame(*list, model, large);
    // The size is taken while the list is still open, so it must be right without a Close. The
    // large layout has one 4096-byte header block plus one block for every 200 entries begun: 201
    // entries need (201 + 199) / 200 = 2, which makes 12288 bytes.
    const std::size_t size = ReadAll(name).size();
    if (large)
      EXPECT_EQ(size, std::size_t(4096 * (1 + (model.size() + 199) / 200)));
    else
      EXPECT_EQ(size, model.size() * 8);
    // Renumbering rewrites every occurrence and says how many there were.
    std::vector<std::int32_t> from = {model[0], model.back()}, to = {100000, 100001};
    EXPECT_EQ(list->Renumber(from, to), 2);
    EXPECT_EQ(list->Read(0).Node, 100000);
    EXPECT_EQ(list->Read(list->Count() - 1).Node, 100001);
    // Clearing leaves a list of one entry, not none: header and one block in the large layout, 8
    // bytes in the small one.
    list->Clear();
    list->Close();
    EXPECT_EQ(ReadAll(name).size(), large ? 8192u : 8u);
  }
}

TEST(IndexLevel2, PositionsOutsideTheListAreReported) {
  TempDir dir;
  const std::string name = dir.File("t.na2");
  CreateEmptyLevel2File(name, true);
  TKeyBufSecondIndex large;
  large.Open(name, false);
  try {
    large.Read(5);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Index structure may be corrupted. Suggest rebuildidx L2 code 5 1");
  }
  CreateEmptyLevel2File(dir.File("s.na2"), false);
  TIndex2V1 small;
  small.Open(dir.File("s.na2"), false);
  // The new list has a single entry at position 0, so 1 is the first position past its end.
  EXPECT_THROW(small.Read(1), ENarweDBError);
  EXPECT_THROW(small.Delete(-1), ENarweDBError);
}

}  // namespace
}  // namespace flat
