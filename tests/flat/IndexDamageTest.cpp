// Damaged index files: every fault ends in the index's error (or the table's search error),
// never in a crash, a hang or a silently wrong walk.
#include <gtest/gtest.h>

#include <functional>

#include "IndexTestSupport.h"

namespace flat {
namespace {

using testing::IndexedTable;
using testing::IntTable;
using testing::kLarge;
using testing::kSmall;
using testing::Layout;
using testing::MakeDef;
using testing::PatchI32;
using testing::ReadAll;
using testing::ReadI32;
using testing::TempDir;


std::vector<std::uint8_t> Row(IndexedTable& t, std::int32_t key) {
  auto r = t.Recs().Blank();
  t.Recs().SetInt(r, 0, key);
  t.Recs().SetString(r, 1, "r" + std::to_string(key % 13));
  return r;
}

// A table with two leaves in index 0 (node 2 then node 3).
void TwoLeaves(IndexedTable& t, const Layout& l) {
  t.Open();
  for (std::int32_t i = 0; i <= l.maxEntries; ++i) t.Insert(Row(t, i));
  ASSERT_EQ(t[0].LeafCount(), 2);
  t.Close();
}

std::uint64_t NodeAt(const Layout& l, std::int32_t n, int word) {
  return std::uint64_t(n) * std::uint64_t(l.nodeSize) + 4u * unsigned(word);
}
// Position of level-2 entry i, word w (0 node, 1 first record).
std::uint64_t L2At(const Layout& l, std::int32_t i, int w) {
  if (l.version10 >= 30) return 4096u * (1u + unsigned(i) / 200u) + 20u * (unsigned(i) % 200u) + 4u * unsigned(w);
  return 8u * unsigned(i) + 4u * unsigned(w);
}

void ExpectIndexError(IndexedTable& t, bool readOnly, const std::string& what) {
  try {
    t.Open(readOnly);
    t.Close();
    ADD_FAILURE() << what << ": opened";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Index structure may be corrupted. Suggest rebuild") << what;
  }
  EXPECT_FALSE(t.Idx().IsOpen()) << what;
}

TEST(IndexDamage, OpenRefusesInconsistentFiles) {
  struct Case {
    const char* what;
    std::function<void(IndexedTable&, const Layout&)> damage;
  };
  const std::vector<Case> cases = {
      {"entry beyond the record file",
       [](IndexedTable& t, const Layout&) { t.Recs().SetCount(t.Recs().IndexedRecordCount() - 1); }},
      {"negative record number",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.NodeFile(0), NodeAt(l, 3, 2), -7); }},
      {"record listed twice",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.NodeFile(0), NodeAt(l, 3, 2), ReadI32(t.NodeFile(0), NodeAt(l, 2, 1))); }},
      {"level-2 names a node outside the file",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.Level2File(0), L2At(l, 1, 0), 999); }},
      {"level-2 names a header node",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.Level2File(0), L2At(l, 1, 0), 1); }},
      {"level-2 names one node twice",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.Level2File(0), L2At(l, 1, 0), 2); }},
      {"level-2 first record differs from the leaf",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.Level2File(0), L2At(l, 1, 1), 0); }},
      {"level-2 prefix differs from the leaf",
       [](IndexedTable& t, const Layout& l) {
         // The small layout has no prefixes; its first-record word stands in.
         PatchI32(t.Level2File(0), L2At(l, 1, l.version10 >= 30 ? 2 : 1), 0x01020304);
       }},
      {"leaf count above the maximum",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.NodeFile(0), NodeAt(l, 2, 0), l.maxEntries + 1); }},
      {"negative leaf count", [](IndexedTable& t, const Layout& l) { PatchI32(t.NodeFile(0), NodeAt(l, 3, 0), -1); }},
      {"empty leaf that is not the only one",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.NodeFile(0), NodeAt(l, 3, 0), 0); }},
      {"free chain with a cycle",
       [](IndexedTable& t, const Layout& l) {
         PatchI32(t.NodeFile(0), NodeAt(l, 0, 1), 4);
         PatchI32(t.NodeFile(0), NodeAt(l, 4, 1), 5);
         PatchI32(t.NodeFile(0), NodeAt(l, 5, 1), 4);
       }},
      {"free chain that loops on itself",
       [](IndexedTable& t, const Layout& l) { PatchI32(t.NodeFile(0), NodeAt(l, 4, 1), 4); }},
      {"node file shorter than three nodes",
       [](IndexedTable& t, const Layout& l) {
         std::string b = ReadAll(t.NodeFile(0));
         testing::WriteAll(t.NodeFile(0), b.substr(0, std::size_t(2 * l.nodeSize)));
       }},
      {"missing node file", [](IndexedTable& t, const Layout&) { platform::DeleteFile(t.NodeFile(1)); }},
      {"missing level-2 file", [](IndexedTable& t, const Layout&) { platform::DeleteFile(t.Level2File(1)); }},
      {"empty level-2 file", [](IndexedTable& t, const Layout&) { testing::WriteAll(t.Level2File(0), ""); }},
      {"level-2 count beyond its blocks",
       [](IndexedTable& t, const Layout& l) {
         if (l.version10 >= 30)
           PatchI32(t.Level2File(0), 0, 201);
         else
           testing::WriteAll(t.Level2File(0), "1234");
       }},
      {"level-2 count zero or negative",
       [](IndexedTable& t, const Layout& l) {
         if (l.version10 >= 30)
           PatchI32(t.Level2File(0), 0, -3);
         else
           testing::WriteAll(t.Level2File(0), "");
       }},
  };
  for (const Layout& l : {kLarge, kSmall}) {
    for (const Case& c : cases) {
      for (bool readOnly : {true, false}) {
        TempDir dir;
        IndexedTable t(IntTable(l.version10), dir);
        TwoLeaves(t, l);
        c.damage(t, l);
        // The free chain is only checked where it leads; make the looping cases reachable.
        if (std::string(c.what) == "free chain that loops on itself") PatchI32(t.NodeFile(0), NodeAt(l, 0, 1), 4);
        ExpectIndexError(t, readOnly,
                         std::string(c.what) + (l.version10 >= 30 ? " (large" : " (small") +
                             (readOnly ? ", read-only)" : ", writable)"));
      }
    }
  }
}

// A free chain that names a leaf in use is rebuilt from the nodes at a writable open, so
// that later splits never overwrite the leaf.
TEST(IndexDamage, FreeChainNamingALeafInUseIsRebuilt) {
  for (const Layout& l : {kLarge, kSmall}) {
    TempDir dir;
    IndexedTable t(IntTable(l.version10), dir);
    TwoLeaves(t, l);
    PatchI32(t.NodeFile(0), NodeAt(l, 0, 0), 1);
    PatchI32(t.NodeFile(0), NodeAt(l, 0, 1), 2);
    t.Open();
    for (std::int32_t i = 0; i < 3 * l.maxEntries; ++i) t.Insert(Row(t, 100000 + i));
    t.Reopen();
    const std::vector<std::int32_t> walk = t.Walk(0);
    ASSERT_EQ(walk.size(), std::size_t(4 * l.maxEntries + 1));
    for (std::size_t i = 1; i < walk.size(); ++i)
      ASSERT_LT(t.Recs().GetInt(walk[i - 1], 0), t.Recs().GetInt(walk[i], 0));
  }
}

// A stored record that cannot be read during a search is the table's corruption error;
// index writes on a read-only index are the index's error.
TEST(IndexDamage, SearchAndWriteFailures) {
  TempDir dir;
  IndexedTable t(IntTable(30), dir);
  TwoLeaves(t, kLarge);
  t.Open();
  const std::int32_t gone = t[1].First();
  t.Recs().Free(gone);
  // Searching for the record's own key needs the record itself to settle the tie.
  const auto probe = t.Recs().Image(gone);
  for (int k : {0, 1}) {
    try {
      t[k].Search(probe);
      ADD_FAILURE() << "search succeeded";
    } catch (const ENarweDBError&) {
      ADD_FAILURE() << "wrong class";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Internal error in table - table may be corrupted");
    }
  }
  t.Reopen(true);
  t[0].First();
  try {
    t[0].Delete();
    FAIL() << "deleted from a read-only index";
  } catch (const ENarweDBError& e) {
    EXPECT_EQ(e.Message(), "Index structure may be corrupted. Suggest rebuild");
  }
  EXPECT_THROW(t[0].Insert(0, Row(t, 1)), ENarweDBError);
  EXPECT_THROW(t[0].Replace(0), ENarweDBError);
}

}  // namespace
}  // namespace flat
