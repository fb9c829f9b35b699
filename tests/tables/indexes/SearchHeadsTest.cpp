// Searches settle most probes on the beginning of each record's first key segment, kept apart
// by the index set through appends, changes and deletes. The place a search finds, and with it
// every index array, must be what comparing whole records gives, ties and nulls included.
#include <gtest/gtest.h>

#include "tests/tables/indexes/IndexTestSupport.h"

namespace kvt::test {
namespace {

// The halving search done with whole-record comparisons only.
std::int32_t SearchByRecords(MemoryTable& t, TKvtIndexSet& set, std::int32_t pos, const std::uint8_t* image,
                             std::int32_t n) {
  const auto& r = set.Index(pos).Records;
  n = std::min<std::int32_t>(n, std::int32_t(r.size()));
  if (n <= 0) return 0;
  std::int32_t probe = n / 2, step = std::max(n / 2, 1), lastProbe = -2, lastSign = 0;
  for (;;) {
    const int c = set.CompareImages(pos, image, t.Record(r[std::size_t(probe)]).data());
    if (c == 0) return probe;
    const int sign = c < 0 ? -1 : 1;
    if (probe - lastProbe == 1 && lastSign > 0 && sign < 0) return probe;
    if (lastProbe - probe == 1 && lastSign < 0 && sign > 0) return probe + 1;
    if (sign < 0 && probe == 0) return 0;
    if (sign > 0 && probe == n - 1) return n;
    lastProbe = probe;
    lastSign = sign;
    step = std::max(step / 2, 1);
    probe = std::clamp(sign < 0 ? probe - step : probe + step, 0, n - 1);
  }
}

TEST(SearchHeads, SearchesFindWhatWholeRecordsGiveThroughEveryChange) {
  MemoryTable t({{"Titel", platform::ftString, 20}, {"Zahl", platform::ftInteger}});
  TKvtIndexSet set(t);
  set.CreateSystemIndexes(false);
  set.InternalAddIndex("ci", "Titel", "", "", ixCaseInsensitive, true, TKvtBuildCaller::Silent);
  set.InternalAddIndex("cs", "Titel", "", "", 0, true, TKvtBuildCaller::Silent);
  set.InternalAddIndex("down", "Titel;Zahl", "", "Titel", 0, true, TKvtBuildCaller::Silent);
  set.InternalAddIndex("zahl", "Zahl", "", "", 0, true, TKvtBuildCaller::Silent);
  const char* texts[] = {"Level number 1", "LEVEL NUMBER 1", "level number 10", "Level numbeR 2", "a", "B", "b",
                         "", "Levels", "Level", "\xC4rger", "\xE4rger", "Zebra crossing"};
  const std::int32_t numbers[] = {0, -1, 1, 2147483647, -2147483647 - 1, 5, 5, 70000};
  std::uint32_t x = 11;
  auto next = [&] { return (x = x * 1103515245u + 12345u) >> 16; };
  auto record = [&] {
    auto r = t.NewRecord();
    t.SetString(r, 0, texts[next() % (sizeof texts / sizeof texts[0])]);
    if (next() % 9 == 0)
      t.SetNull(r, 1);
    else
      t.SetValue(r, 1, numbers[next() % (sizeof numbers / sizeof numbers[0])]);
    return r;
  };
  auto check = [&](int step) {
    const std::int32_t n = t.SourceRecordCount();
    for (int k = 0; k < 12; ++k) {
      const auto probe = record();
      for (std::int32_t i = 0; i < set.Count(); ++i)
        ASSERT_EQ(set.SearchPosition(i, probe.data(), n), SearchByRecords(t, set, i, probe.data(), n))
            << set.Index(i).Header.Name << ", step " << step;
    }
  };
  for (int step = 0; step < 1500; ++step) {
    const std::int32_t n = t.SourceRecordCount();
    const std::uint32_t op = next() % 10;
    if (n < 20 || op < 5) {
      // Where the record goes, found through the heads, must be where whole records put it.
      auto r = record();
      std::vector<std::int32_t> expected;
      for (std::int32_t i = 0; i < set.Count(); ++i) expected.push_back(SearchByRecords(t, set, i, r.data(), n));
      t.Append(set, std::move(r));
      for (std::int32_t i = 0; i < set.Count(); ++i)
        ASSERT_EQ(set.Index(i).Records[std::size_t(expected[std::size_t(i)])], n) << "step " << step;
    } else if (op < 8) {
      t.Change(set, std::int32_t(next() % std::uint32_t(n)), record());
    } else {
      t.Delete(set, std::int32_t(next() % std::uint32_t(n)));
    }
    if (step % 50 == 0) {
      check(step);
      ExpectIndexesValid(t, set);
    }
  }
  check(-1);
  ExpectIndexesValid(t, set);
}

}  // namespace
}  // namespace kvt::test
