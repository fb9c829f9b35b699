// Index builds sort one-segment text keys with an inline comparison that looks at the first
// bytes of each key apart: it must order records exactly as the general comparison does, ties
// included, since the order of equal keys is what T.idx stores.
#include <gtest/gtest.h>

#include <numeric>

#include "tables/KvtBuildIndex.h"
#include "tests/tables/indexes/IndexTestSupport.h"

namespace kvt::test {
namespace {

std::vector<std::int32_t> Sorted(MemoryTable& t, const IndexHeaderType& def, const TKvtCollation* ranks) {
  const TKvtKeyPlan records = TKvtKeyPlan::ForRecords(def, t.IndexLayout());
  const TKvtKeyPlan keys = TKvtKeyPlan::ForKeys(def, t.IndexLayout(), ranks);
  const std::int32_t n = t.SourceRecordCount();
  std::vector<std::uint8_t> buffer(keys.KeySize() * std::size_t(n));
  for (std::int32_t r = 0; r < n; ++r)
    keys.ExtractKey(records, t.RecordPointer(r), buffer.data() + std::size_t(r) * keys.KeySize());
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  KvtSortIndex(order, buffer.data(), keys, KvtCollation(), n, nullptr);
  return order;
}

TEST(BuildIndex, InlineTextComparisonSortsAsTheGeneralOne) {
  const TKvtCollation& collation = KvtCollation();
  if (!collation.FastMode() || collation.Rank(0) != 0) GTEST_SKIP() << "no ranked keys under this collation";
  MemoryTable t({{"Titel", platform::ftString, 30}});
  TKvtIndexSet set(t);
  // Many ties (case variants, equal texts), long shared beginnings, texts shorter than the
  // bytes looked at apart, empty values (null) and bytes above 127.
  const char* texts[] = {"Level number 1", "LEVEL NUMBER 1", "level number 10", "Level number 1", "a", "B", "b",
                         "", "Levels", "Level", "\xC4rger", "\xE4rger", "Zebra crossing", "zebra", "Level numbeR 1"};
  std::uint32_t x = 3;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    auto r = t.NewRecord();
    t.SetString(r, 0, texts[(x >> 16) % (sizeof texts / sizeof texts[0])]);
    t.Append(set, std::move(r));
  }
  for (const bool ascending : {true, false})
    for (const bool caseInsensitive : {true, false}) {
      SCOPED_TRACE(std::string(ascending ? "ascending" : "descending") + (caseInsensitive ? " ci" : " cs"));
      IndexHeaderType def;
      def.Name = "x";
      def.Segments = {0};
      def.SetBits(0, ascending, caseInsensitive);
      ASSERT_TRUE(TKvtKeyPlan::ForKeys(def, t.IndexLayout(), &collation).Segments()[0].Ranked);
      ASSERT_FALSE(TKvtKeyPlan::ForKeys(def, t.IndexLayout(), nullptr).Segments()[0].Ranked);
      EXPECT_EQ(Sorted(t, def, &collation), Sorted(t, def, nullptr));
    }
}

}  // namespace
}  // namespace kvt::test
