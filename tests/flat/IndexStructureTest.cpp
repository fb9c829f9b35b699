// Index files as the engine maintains them: empty index files, leaf splits, leaf freeing
// and reuse, compaction at open, the count list, navigation and positions, and a long
// randomized run against a sorted model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "IndexTestSupport.h"
#include "platform/Text.h"

namespace flat {
namespace {

using testing::IndexedTable;
using testing::IntTable;
using testing::kLarge;
using testing::kSmall;
using testing::Layout;
using testing::MakeDef;
using testing::ReadAll;
using testing::ReadI32;
using testing::TempDir;


std::vector<std::uint8_t> Row(IndexedTable& t, std::int32_t key, const std::string& title) {
  auto r = t.Recs().Blank();
  t.Recs().SetInt(r, 0, key);
  t.Recs().SetString(r, 1, title);
  return r;
}

std::int32_t L2Count(IndexedTable& t, const Layout& l, int k) {
  if (l.version10 >= 30) return ReadI32(t.Level2File(k), 0);
  return std::int32_t(ReadAll(t.Level2File(k)).size() / 8);
}
std::int32_t NodeCount(IndexedTable& t, const Layout& l, int k) {
  return std::int32_t(ReadAll(t.NodeFile(k)).size() / std::size_t(l.nodeSize));
}
std::int32_t NodeWord(IndexedTable& t, const Layout& l, int k, std::int32_t node, int word) {
  return ReadI32(t.NodeFile(k), std::uint64_t(node) * std::uint64_t(l.nodeSize) + 4u * unsigned(word));
}

TEST(IndexFiles, EmptyIndexFilesAreExactlyNodesZeroToTwoAndOneLevel2Entry) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    const std::string node = ReadAll(t.NodeFile(0));
    ASSERT_EQ(node.size(), std::size_t(3 * l.nodeSize));
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(NodeWord(t, l, 0, n, 0), 0) << n;
      EXPECT_EQ(NodeWord(t, l, 0, n, 1), -1) << n;
    }
    const std::string l2 = ReadAll(t.Level2File(1));
    if (l.version10 >= 30) {
      ASSERT_EQ(l2.size(), 8192u);
      EXPECT_EQ(platform::LoadI32(l2.data()), 1);
      EXPECT_EQ(platform::LoadI32(l2.data() + 4096), 2);
      EXPECT_EQ(platform::LoadI32(l2.data() + 4100), -1);
      EXPECT_EQ(std::count(l2.begin() + 4104, l2.begin() + 4116, '\0'), 12);
    } else {
      ASSERT_EQ(l2.size(), 8u);
      EXPECT_EQ(platform::LoadI32(l2.data()), 2);
      EXPECT_EQ(platform::LoadI32(l2.data() + 4), -1);
    }
    t.Open();
    EXPECT_EQ(t[0].EntryCount(), 0);
    EXPECT_EQ(t[0].First(), -1);
    EXPECT_EQ(t[0].Last(), -1);
    EXPECT_EQ(t[1].Next(), -1);
    TTableInfo info = t.Idx().ReadTableInfo();
    EXPECT_EQ(info.FreeCount, 0);
    EXPECT_EQ(info.FirstFree, -1);
    t.Close();
    // Opening and closing an empty index leaves it as it was.
    EXPECT_EQ(ReadAll(t.NodeFile(0)), node);
  }
}

TEST(IndexFiles, TableInfoLivesInNodeOneOfIndexZero) {
  TempDir dir;
  IndexedTable t(IntTable(30), dir);
  t.Open();
  t.Idx().WriteTableInfo({3, 17, 42, 9, -5});
  t.Reopen(true);
  TTableInfo info = t.Idx().ReadTableInfo();
  EXPECT_EQ(info.FreeCount, 3);
  EXPECT_EQ(info.FirstFree, 17);
  EXPECT_EQ(info.NextAutoInc, 42);
  EXPECT_EQ(info.ModCount, 9);
  EXPECT_EQ(info.Spare, -5);
  EXPECT_EQ(ReadI32(t.NodeFile(0), 4096 + 8), 42);
}

// The (maximum + 1)th entry of a leaf splits it: 125 + 126 in the large layout, 4 + 4 in the
// small one; the new leaf comes from four nodes appended at once.
TEST(IndexSplits, LeafSplitsAtMaximumPlusOne) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    t.Open();
    for (std::int32_t i = 0; i < l.maxEntries; ++i) t.Insert(Row(t, i * 2, "t"));
    EXPECT_EQ(t[0].LeafCount(), 1);
    EXPECT_EQ(NodeCount(t, l, 0), 3);
    t.Insert(Row(t, 2 * l.maxEntries, "t"));
    ASSERT_EQ(t[0].LeafCount(), 2);
    EXPECT_EQ(L2Count(t, l, 0), 2);
    EXPECT_EQ(NodeCount(t, l, 0), 7);
    const std::int32_t keep = (l.maxEntries + 1) / 2;
    EXPECT_EQ(NodeWord(t, l, 0, 2, 0), keep);
    EXPECT_EQ(NodeWord(t, l, 0, 3, 0), l.maxEntries + 1 - keep);
    // Node 3 was the first of the four new nodes; the other three are free.
    EXPECT_EQ(NodeWord(t, l, 0, 0, 0), 3);
    EXPECT_EQ(NodeWord(t, l, 0, 0, 1), 4);
    // Positions and ordinals across the split.
    t[0].Search(Row(t, 2 * keep, "t"));
    EXPECT_EQ(t[0].Record(), keep);
    EXPECT_EQ(t[0].Ordinal(), keep + 1);
    EXPECT_EQ(t[0].Position(), (TIndexPosition{1, 1}));
    // Inserting into the middle of the first leaf keeps order.
    t.Insert(Row(t, 3, "t"));
    t.Reopen();
    std::vector<std::int32_t> walk = t.Walk(0);
    ASSERT_EQ(walk.size(), std::size_t(l.maxEntries + 2));
    for (std::size_t i = 1; i < walk.size(); ++i)
      EXPECT_LT(t.Recs().GetInt(walk[i - 1], 0), t.Recs().GetInt(walk[i], 0));
    EXPECT_EQ(t.WalkBack(0), walk);
  }
}

// Deleting every entry of a leaf that is not the last frees its node (first free node in
// node 0) and drops its level-2 entry; the next split takes that node again.
TEST(IndexSplits, EmptiedLeafIsFreedAndReused) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    t.Open();
    const std::int32_t n = l.maxEntries + 1;
    for (std::int32_t i = 0; i < n; ++i) t.Insert(Row(t, i, "x" + std::to_string(i)));
    ASSERT_EQ(t[0].LeafCount(), 2);
    const std::int32_t keep = (l.maxEntries + 1) / 2;
    // Leaf in node 2 holds keys 0..keep-1.
    for (std::int32_t i = 0; i < keep; ++i) t.Delete(i);
    EXPECT_EQ(t[0].LeafCount(), 1);
    EXPECT_EQ(L2Count(t, l, 0), 1);
    EXPECT_EQ(NodeWord(t, l, 0, 0, 1), 2) << "freed node heads the free chain";
    EXPECT_EQ(NodeWord(t, l, 0, 0, 0), 4);
    EXPECT_EQ(NodeWord(t, l, 0, 2, 0), 0);
    EXPECT_EQ(t[0].EntryCount(), n - keep);
    EXPECT_EQ(t.Recs().GetInt(t[0].First(), 0), keep);
    // Fill the remaining leaf until it splits: the new leaf is node 2 again.
    for (std::int32_t i = 0; t[0].LeafCount() < 2; ++i) t.Insert(Row(t, 1000 + i, "y"));
    EXPECT_EQ(NodeWord(t, l, 0, 0, 1), 4);
    EXPECT_EQ(NodeCount(t, l, 0), 7) << "no growth while a free node was available";
    EXPECT_GT(NodeWord(t, l, 0, 2, 0), 0);
  }
}

// The ordinal of an entry counts the entries of every leaf before it, so a split, a merge
// or a count change in an earlier leaf moves it, whichever leaf was asked last.
TEST(IndexNavigation, OrdinalFollowsChangesInEarlierLeaves) {
  TempDir dir;
  IndexedTable t(IntTable(21), dir);
  t.Open();
  std::int32_t probe = -1;
  for (std::int32_t i = 1; i <= 60; ++i) {
    const std::int32_t r = t.Insert(Row(t, i * 10, "a"));
    if (i == 40) probe = r;
  }
  const auto probeImage = t.Recs().Image(probe);
  auto ordinalOfProbe = [&] {
    EXPECT_TRUE(t[0].Find(probeImage, probe));
    return t[0].Ordinal();
  };
  std::int32_t want = 40;
  std::vector<std::int32_t> added;
  for (std::int32_t key = 5; key < 400; key += 10) {  // splits the earlier leaves again and again
    ASSERT_EQ(ordinalOfProbe(), want) << key;
    added.push_back(t.Insert(Row(t, key, "a")));
    ++want;
  }
  ASSERT_EQ(ordinalOfProbe(), want);
  for (std::int32_t r : added) {  // empties and frees leaves before the probe
    ASSERT_EQ(ordinalOfProbe(), want);
    t.Delete(r);
    --want;
  }
  ASSERT_EQ(ordinalOfProbe(), 40);
  // Steps across leaf ends in both directions.
  for (std::int32_t k = 39; k >= 1; --k) {
    ASSERT_GE(t[0].Prior(), 0);
    ASSERT_EQ(t[0].Ordinal(), k);
  }
  for (std::int32_t k = 2; k <= 60; ++k) {
    ASSERT_GE(t[0].Next(), 0);
    ASSERT_EQ(t[0].Ordinal(), k);
  }
}

// Search ends: below every key at entry 1 of the first leaf, above every key behind the last
// entry of the last leaf (no record there).
TEST(IndexNavigation, SearchEndsAndNeighbours) {
  TempDir dir;
  IndexedTable t(IntTable(21), dir);
  t.Open();
  for (std::int32_t i = 1; i <= 30; ++i) t.Insert(Row(t, i * 10, "a"));
  EXPECT_FALSE(t[0].Search(Row(t, -5, "a")));
  EXPECT_EQ(t[0].Position(), (TIndexPosition{0, 1}));
  EXPECT_EQ(t.Recs().GetInt(t[0].Record(), 0), 10);
  EXPECT_EQ(t[0].Prior(), -1);
  EXPECT_FALSE(t[0].Search(Row(t, 1000, "a")));
  EXPECT_EQ(t[0].Record(), -1);
  EXPECT_EQ(t[0].Position().Level2, t[0].LeafCount() - 1);
  EXPECT_EQ(t[0].RecordAtOrNext(), -1);
  EXPECT_EQ(t.Recs().GetInt(t[0].Prior(), 0), 300);
  EXPECT_EQ(t[0].Next(), -1);
  // A key between two leaves lands behind the first one; RecordAtOrNext crosses over.
  for (std::int32_t key = 15; key < 300; key += 10) {
    EXPECT_FALSE(t[0].Search(Row(t, key, "a")));
    ASSERT_GE(t[0].RecordAtOrNext(), 0);
    EXPECT_EQ(t.Recs().GetInt(t[0].Record(), 0), key + 5);
    EXPECT_EQ(t[0].Ordinal(), (key + 5) / 10);
  }
  EXPECT_TRUE(t[0].Search(Row(t, 120, "a")));
  EXPECT_EQ(t[0].Ordinal(), 12);
  // Seeking an ordinal lands on the same entry a walk reaches, across leaves.
  const std::vector<std::int32_t> walk = t.Walk(0);
  for (std::int32_t n = 1; n <= 30; ++n) {
    ASSERT_EQ(t[0].SeekOrdinal(n), walk[std::size_t(n - 1)]) << n;
    ASSERT_EQ(t[0].Ordinal(), n);
  }
  const TIndexPosition at = t[0].Position();
  EXPECT_EQ(t[0].SeekOrdinal(0), -1);
  EXPECT_EQ(t[0].SeekOrdinal(31), -1);
  EXPECT_EQ(t[0].Position(), at);
}

TEST(IndexNavigation, DescendingStringIndexListsValuesThenNull) {
  TempDir dir;
  TTableDef def = MakeDef(30, {{'I', 4}, {'S', 31}}, {{{0}}, {{1}, ixDescending}});
  IndexedTable t(def, dir);
  t.Open();
  auto nul = t.Recs().Blank();
  t.Recs().SetInt(nul, 0, 1);
  const std::int32_t rNull = t.Insert(nul);
  const std::int32_t rA = t.Insert(Row(t, 2, "a"));
  const std::int32_t rB = t.Insert(Row(t, 3, "b"));
  EXPECT_EQ(t.Walk(1), (std::vector<std::int32_t>{rB, rA, rNull}));
}

TEST(IndexNavigation, EqualSecondaryKeysFollowPrimaryOrder) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    t.Open();
    std::vector<std::int32_t> keys = {50, 3, 27, 8, 99, 1, 64, 12, 33, 70};
    for (std::int32_t k : keys) t.Insert(Row(t, k, k % 2 ? "Same" : "SAME"));
    std::vector<std::int32_t> walk = t.Walk(1);
    ASSERT_EQ(walk.size(), keys.size());
    for (std::size_t i = 1; i < walk.size(); ++i)
      EXPECT_LT(t.Recs().GetInt(walk[i - 1], 0), t.Recs().GetInt(walk[i], 0));
  }
}

// A case-insensitive secondary index over a case-sensitive primary key: titles equal but for
// case, with primary keys equal but for case, are two entries ordered by the primary's rule.
TEST(IndexNavigation, TieBreakFollowsPrimaryCaseAndDirection) {
  for (std::uint32_t primaryFlags : {0u, ixDescending}) {
    TempDir dir;
    IndexedTable t(MakeDef(30, {{'S', 8}, {'S', 31}}, {{{0}, primaryFlags}, {{1}, ixCaseInsensitive}}), dir);
    t.Open();
    auto row = [&](const char* code, const char* title) {
      auto r = t.Recs().Blank();
      t.Recs().SetString(r, 0, code);
      t.Recs().SetString(r, 1, title);
      return r;
    };
    const std::int32_t lower = t.Insert(row("a", "Same"));
    const std::int32_t upper = t.Insert(row("A", "SAME"));  // not a duplicate in index 1
    const std::int32_t other = t.Insert(row("b", "same"));
    std::vector<std::int32_t> expect = {upper, lower, other};  // "A" < "a" < "b" case-sensitively
    if (primaryFlags & ixDescending) std::reverse(expect.begin(), expect.end());
    EXPECT_EQ(t.Walk(1), expect);
    EXPECT_EQ(t.Walk(0), expect);
    for (std::int32_t r : expect) EXPECT_TRUE(t[1].Find(t.Recs().Image(r), r));
  }
}

// The current index's saved position stays on its entry across a split and a deletion.
TEST(IndexNavigation, SavedPositionFollowsWrites) {
  TempDir dir;
  IndexedTable t(IntTable(21), dir);
  t.Open();
  t.Idx().SelectIndex(0);
  for (std::int32_t i = 0; i < 7; ++i) t.Insert(Row(t, i * 10, "s"));
  t[0].Search(Row(t, 60, "s"));
  const std::int32_t saved = t[0].Record();
  t[0].SavePosition();
  t.Insert(Row(t, 5, "s"));  // splits the leaf; 60 moves to the new leaf
  ASSERT_EQ(t[0].LeafCount(), 2);
  EXPECT_EQ(t[0].RestorePosition(), saved);
  t[0].SavePosition();
  t.Delete(t[0].First());  // an entry in front of the saved one goes away
  EXPECT_EQ(t[0].RestorePosition(), saved);
  t.Delete(saved);  // the saved entry itself goes: the position moves to the last entry
  EXPECT_EQ(t.Recs().GetInt(t[0].RestorePosition(), 0), 50);
  // An index that is not current keeps no saved position across writes.
  t.Idx().SelectIndex(1);
  EXPECT_EQ(t.Idx().CurrentIndexNo(), 1);
}

// Free nodes beyond a few are handed back to the file at the next writable open: used
// leaves behind the cut move into the lowest free nodes; a read-only open changes nothing.
TEST(IndexCompaction, OpenKeepsFourFreeNodes) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    t.Open();
    std::vector<std::int32_t> recs;
    for (std::int32_t i = 0; i < l.maxEntries * 8; ++i) recs.push_back(t.Insert(Row(t, i, "c")));
    // Empty the early leaves (low key order sits in low node numbers).
    for (std::int32_t i = 0; i < l.maxEntries * 4; ++i) t.Delete(recs[std::size_t(i)]);
    const std::vector<std::int32_t> before = t.Walk(0);
    const std::vector<std::int32_t> beforeTitle = t.Walk(1);
    t.Close();
    const std::int32_t nodes = NodeCount(t, l, 0);
    const std::int32_t freeNodes = NodeWord(t, l, 0, 0, 0);
    ASSERT_GE(freeNodes, 6);
    const std::string nodeBytes = ReadAll(t.NodeFile(0)), l2Bytes = ReadAll(t.Level2File(0));
    t.Open(true);
    EXPECT_EQ(t.Walk(0), before);
    t.Close();
    EXPECT_EQ(ReadAll(t.NodeFile(0)), nodeBytes);
    EXPECT_EQ(ReadAll(t.Level2File(0)), l2Bytes);

    t.Open();
    EXPECT_EQ(NodeCount(t, l, 0), nodes - freeNodes + 4);
    EXPECT_EQ(NodeWord(t, l, 0, 0, 0), 4);
    EXPECT_EQ(t.Walk(0), before);
    EXPECT_EQ(t.Walk(1), beforeTitle);
    // Still fully usable: a search, an insert and a reopen.
    t.Insert(Row(t, -1, "c"));
    t.Reopen();
    EXPECT_EQ(t[0].EntryCount(), std::int32_t(before.size()) + 1);
    EXPECT_EQ(t.Recs().GetInt(t[0].First(), 0), -1);
  }
}

// A node count that disagrees with the free chain makes a writable open rebuild the free list.
TEST(IndexCompaction, LostFreeNodesAreFoundAgain) {
  TempDir dir;
  IndexedTable t(IntTable(30), dir);
  t.Open();
  for (std::int32_t i = 0; i < 251; ++i) t.Insert(Row(t, i, "f"));
  t.Close();
  // Forget the three spare nodes in node 0.
  testing::PatchI32(t.NodeFile(0), 0, 0);
  testing::PatchI32(t.NodeFile(0), 4, -1);
  t.Open();
  t.Close();
  EXPECT_EQ(ReadI32(t.NodeFile(0), 0), 3);
  EXPECT_EQ(ReadI32(t.NodeFile(0), 4), 4);
}

TEST(IndexClear, ClearResetsToTheEmptyIndex) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    const std::string emptyNodes = ReadAll(t.NodeFile(1));
    const std::string emptyL2 = ReadAll(t.Level2File(0));
    t.Open();
    for (std::int32_t i = 0; i < 600; ++i) t.Insert(Row(t, i, "z"));
    t.Idx().ClearAll();
    EXPECT_EQ(t[0].EntryCount(), 0);
    EXPECT_EQ(t[1].First(), -1);
    t.Close();
    EXPECT_EQ(ReadAll(t.NodeFile(1)), emptyNodes) << "a cleared index is the empty index";
    EXPECT_EQ(ReadAll(t.Level2File(0)), emptyL2);
    t.Open();
    t.Insert(Row(t, 7, "z"));
    EXPECT_EQ(t.Walk(0).size(), 1u);
  }
}

// Record-file compaction renumbers entries in place; a leaf's first entry takes its
// level-2 entry along, so the index still opens and walks the same keys.
TEST(IndexClear, ReplaceRenumbersEntries) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    t.Open();
    for (std::int32_t i = 0; i < 3 * l.maxEntries; ++i) t.Insert(Row(t, i, "r"));
    const std::vector<std::int32_t> before = t.Walk(0);
    // Move every record to a new number behind the old ones (a copy of its image).
    std::map<std::int32_t, std::int32_t> moved;
    for (std::int32_t r : before) {
      const std::int32_t copy = t.Recs().Add(t.Recs().Image(r));
      for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(t[k].Find(t.Recs().Image(r), r));
        t[k].Replace(copy);
      }
      t.Recs().Free(r);
      moved[r] = copy;
    }
    t.Reopen();
    std::vector<std::int32_t> expect;
    for (std::int32_t r : before) expect.push_back(moved[r]);
    EXPECT_EQ(t.Walk(0), expect);
    EXPECT_EQ(t.Walk(1).size(), expect.size());
  }
}

// Random inserts and deletes with a fixed seed, checked against a sorted model after each
// phase and after reopening.
TEST(IndexRandomized, MatchesSortedModel) {
  struct Run {
    Layout layout;
    int operations;
  };
  for (const Run& run : {Run{kLarge, 60000}, Run{kSmall, 6000}}) {
    TempDir dir;
    IndexedTable t(IntTable(run.layout.version10), dir);
    t.Open();
    std::mt19937 rng(4711);
    std::map<std::int32_t, std::int32_t> byKey;  // key -> record
    std::map<std::pair<std::string, std::int32_t>, std::int32_t> byTitle;
    auto title = [](std::int32_t key) {
      std::string s = "T" + std::to_string(key % 97);
      if (key % 3 == 0) s[0] = 't';
      return s;
    };
    auto upper = [](std::string s) {
      for (char& c : s) c = platform::AsciiUpper(c);
      return s;
    };
    auto check = [&] {
      std::vector<std::int32_t> expect;
      for (auto& [k, r] : byKey) expect.push_back(r);
      ASSERT_EQ(t.Walk(0), expect);
      ASSERT_EQ(t[0].EntryCount(), std::int32_t(expect.size()));
      std::vector<std::int32_t> expectTitle;
      for (auto& [k, r] : byTitle) expectTitle.push_back(r);
      ASSERT_EQ(t.Walk(1), expectTitle);
      ASSERT_EQ(t.WalkBack(1), expectTitle);
    };
    for (int phase = 0; phase < 4; ++phase) {
      for (int op = 0; op < run.operations / 4; ++op) {
        const bool insert = byKey.empty() || rng() % 100 < (phase % 2 == 0 ? 70u : 35u);
        if (insert) {
          std::int32_t key = std::int32_t(rng() % 1000000) - 500000;
          if (byKey.count(key)) continue;
          const std::int32_t r = t.Insert(Row(t, key, title(key)));
          byKey[key] = r;
          byTitle[{upper(title(key)), key}] = r;
        } else {
          auto it = byKey.lower_bound(std::int32_t(rng() % 1000000) - 500000);
          if (it == byKey.end()) it = byKey.begin();
          t.Delete(it->second);
          byTitle.erase({upper(title(it->first)), it->first});
          byKey.erase(it);
        }
      }
      check();
      t.Reopen();
      check();
      // Exact searches find every record at its ordinal.
      std::int32_t ordinal = 0;
      for (auto& [k, r] : byKey) {
        ++ordinal;
        if (ordinal % 37 != 0) continue;
        ASSERT_TRUE(t[0].Find(t.Recs().Image(r), r));
        ASSERT_EQ(t[0].Ordinal(), ordinal);
      }
    }
    if (run.layout.version10 >= 30) {
      EXPECT_GT(L2Count(t, run.layout, 0), 20) << "many leaves";
    }
  }
}

// The prefixes spare most record reads: a search in a large index reads only a few records.
TEST(IndexRandomized, PrefixesSpareRecordReads) {
  TempDir dir;
  IndexedTable t(IntTable(30), dir);
  t.Open();
  for (std::int32_t i = 0; i < 5000; ++i) t.Insert(Row(t, (i * 7919) % 100003, "p"));
  t.Recs().reads = 0;
  for (std::int32_t i = 0; i < 1000; ++i) t[0].Search(Row(t, (i * 7919) % 100003, "p"));
  // An exact hit is confirmed by one read (two when the key also starts a leaf); the rest
  // is settled by the prefixes. Without them a search reads about log2(5000) records.
  EXPECT_LE(t.Recs().reads, 1100);
}

}  // namespace
}  // namespace flat
