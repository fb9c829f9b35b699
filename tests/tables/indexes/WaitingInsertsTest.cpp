// Appends that land inside an index wait beside its array and are merged in later. Whatever the
// moment of the merge, every array, every position answered and every search must be what
// inserting into the array at once gives, equal keys (whose order the search's probes decide)
// included.
#include <gtest/gtest.h>

#include "tests/tables/indexes/IndexTestSupport.h"

namespace kvt::test {
namespace {

TEST(WaitingInserts, MergedLateTheyGiveWhatInsertingAtOnceGives) {
  const std::vector<FieldDef> fields = {{"Titel", platform::ftString, 20}, {"Zahl", platform::ftInteger}};
  // "late" keeps its inserts waiting until a change, a search through the array or their bound
  // merges them; "direct" has its arrays read, and so merged, after every step.
  MemoryTable lateTable(fields), directTable(fields);
  TKvtIndexSet late(lateTable), direct(directTable);
  for (TKvtIndexSet* set : {&late, &direct}) {
    std::uint32_t tick = 0;
    set->SetTickSource([tick]() mutable { return tick += 5000; });
    set->CreateSystemIndexes(false);
    set->InternalAddIndex("ci", "Titel", "", "", ixCaseInsensitive, true, TKvtBuildCaller::Silent);
    set->InternalAddIndex("down", "Zahl;Titel", "", "Zahl", 0, true, TKvtBuildCaller::Silent);
  }
  // Few distinct keys: most inserts meet equal entries.
  const char* texts[] = {"Quest", "quest", "QUEST", "Age", "age of empires", "", "Zebra", "zebra"};
  std::uint32_t x = 7;
  auto next = [&] { return (x = x * 1103515245u + 12345u) >> 16; };
  auto record = [&](MemoryTable& t, std::uint32_t a, std::uint32_t b) {
    auto r = t.NewRecord();
    t.SetString(r, 0, texts[a % (sizeof texts / sizeof texts[0])]);
    t.SetValue(r, 1, std::int32_t(b % 4));
    return r;
  };
  auto same = [&](const char* what, int step) {
    for (std::int32_t i = 0; i < late.Count(); ++i)
      ASSERT_EQ(late.Index(i).Records, direct.Index(i).Records) << what << ", index " << i << ", step " << step;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::int32_t n = lateTable.SourceRecordCount();
    // The first half only appends and searches: inserts pile up beyond their bound.
    const std::uint32_t op = next() % (step < 1500 ? 94 : 100), a = next(), b = next();
    const std::int32_t current = std::int32_t(next() % 3) - 1;
    if (n < 30 || op < 90) {
      const std::int32_t at = lateTable.Append(late, record(lateTable, a, b), current);
      ASSERT_EQ(at, directTable.Append(direct, record(directTable, a, b), current)) << "append, step " << step;
    } else if (op < 94) {
      // Searches see the inserts waiting.
      const auto probe = record(lateTable, a, b);
      for (std::int32_t i = 0; i < late.Count(); ++i)
        ASSERT_EQ(late.SearchPosition(i, probe.data(), n), direct.SearchPosition(i, probe.data(), n))
            << "search, step " << step;
    } else if (op < 97) {
      const std::int32_t rec = std::int32_t(a % std::uint32_t(n));
      const std::int32_t at = lateTable.Change(late, rec, record(lateTable, b, a), current);
      ASSERT_EQ(at, directTable.Change(direct, rec, record(directTable, b, a), current)) << "change, step " << step;
    } else {
      const std::int32_t rec = std::int32_t(a % std::uint32_t(n));
      ASSERT_EQ(lateTable.Delete(late, rec, current), directTable.Delete(direct, rec, current))
          << "delete, step " << step;
    }
    for (std::int32_t i = 0; i < direct.Count(); ++i) direct.Index(i);
    if (step % 700 == 699) same("read", step);
  }
  same("end", -1);
  ExpectIndexesValid(lateTable, late);
  // The index file written from waiting inserts holds the merged arrays.
  for (int k = 0; k < 40; ++k) lateTable.Append(late, record(lateTable, next(), next()));
  late.SaveIndexFile();
  TKvtIndexSet loaded(lateTable);
  loaded.LoadIndexFile();
  for (std::int32_t i = 0; i < late.Count(); ++i) EXPECT_EQ(loaded.Index(i).Records, late.Index(i).Records);
}

}  // namespace
}  // namespace kvt::test
