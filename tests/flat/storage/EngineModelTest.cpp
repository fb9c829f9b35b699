/*
 * Runs 1500 random inserts, updates and deletes through the engine and mirrors each accepted one
 * in a map keyed by title. CheckAgainstModel then compares the live count, the three index walks
 * and the entry counts with that map. The seed is fixed, so a failure repeats, but any added or
 * removed random draw changes the whole sequence after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "EngineTestSupport.h"
#include "flat/usNarweConst.h"
#include "platform/Text.h"

namespace flat {
namespace {

using test::Row;

// Searches the primary index with a blank record in which only the title is set. The number found
// is good only until the record is deleted or a reopen compacts the file, so callers look it up
// afresh for each operation.
std::int32_t FindTitle(TnrwDBEng& e, const std::string& title) {
  std::vector<std::uint8_t> key(std::size_t(e.RecordLength()), 0);
  SetFieldString(key.data(), test::fTitel, e.FieldDesc(test::fTitel), title);
  TIndex& ix = e.Indexes().Index(0);
  return ix.Search(key) ? ix.Record() : -1;
}

// The map already yields rows in primary key order, and stable sorting keeps that order among
// equal keys. That reproduces the indexes' tie-break: "TAb" and "TaB" are equal without case, and
// "TAb" stays first.
void CheckAgainstModel(TnrwDBEng& e, const std::map<std::string, Row>& model) {
  std::vector<Row> want;
  for (const auto& [t, r] : model) want.push_back(r);
  ASSERT_EQ(e.LiveRecordCount(), std::int32_t(want.size()));
  ASSERT_EQ(test::Walk(e, 0), want);
  auto noCase = want;
  std::stable_sort(noCase.begin(), noCase.end(), [](const Row& a, const Row& b) {
    return platform::AsciiUpper(a.title) < platform::AsciiUpper(b.title);
  });
  ASSERT_EQ(test::Walk(e, 1), noCase);
  auto byZahl = want;
  std::stable_sort(byZahl.begin(), byZahl.end(), [](const Row& a, const Row& b) { return a.zahl < b.zahl; });
  ASSERT_EQ(test::Walk(e, 2), byZahl);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(e.Indexes().Index(k).EntryCount(), std::int32_t(want.size()));
}

// Inserts, updates and deletes with a fixed seed, checked against a map after every reopen
// (which compacts the record file at open and the blob file at close) and at the end.
TEST(EngineModel, RandomWritesMatchAnInMemoryModelAcrossReopens) {
  test::TempDir dir;
  const std::string table = dir.File("model.nwt");
  CreateTable(table, test::CheatTable(4.0, 128));
  TnrwDBEng e;
  ASSERT_EQ(e.OpenTable(table, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenOk);

  std::mt19937 rng(20080901);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // One to three letters from a to f in either case make repeats frequent, both exact ones, which
  // must be refused, and ones differing only in case, which must be accepted.
  auto title = [&] {
    std::string t = "T";
    for (int i = 0, n = 1 + pick(3); i < n; ++i) t.push_back(char((pick(2) ? 'a' : 'A') + pick(6)));
    return t;
  };
  auto memo = [&] { return pick(5) == 0 ? std::string() : test::Memo(pick(100), std::size_t(pick(600))); };

  std::map<std::string, Row> model;
  int compactions = 0;
  for (int op = 0; op < 1500; ++op) {
    // Growing, then shrinking, then mixed: free records pile up for compaction at open.
    const int phase = op / 500;
    const int r10 = pick(10);
    // Maps the draw to insert below 5, update from 5 to 7, and delete above. Insert, update and
    // delete shares are 60/20/20 percent, then 20/20/60, then 50/30/20.
    const int what = phase == 0 ? (r10 < 6 ? 0 : r10 < 8 ? 5 : 9) : phase == 1 ? (r10 < 2 ? 0 : r10 < 4 ? 5 : 9) : r10;
    if (what < 5 || model.empty()) {
      Row r{title(), memo(), pick(5)};
      if (model.count(r.title)) {
        EXPECT_THROW(test::InsertRow(e, r), EDuplicateKeyError);
      } else {
        test::InsertRow(e, r);
        model[r.title] = r;
      }
    } else {
      auto it = model.begin();
      // The model cannot be empty here, since that case went to the insert branch; pick(0) would
      // divide by zero.
      std::advance(it, pick(int(model.size())));
      const std::int32_t rec = FindTitle(e, it->first);
      ASSERT_GE(rec, 0) << it->first;
      ASSERT_TRUE(e.GoToRecord(rec));
      if (what < 8) {
        Row r{pick(2) ? it->first : title(), memo(), pick(5)};
        test::StageRow(e, r, false);
        if (r.title != it->first && model.count(r.title)) {
          EXPECT_THROW(e.UpdateRecord(), EDuplicateKeyError);
        } else {
          e.UpdateRecord();
          // Erasing comes first because the title may be unchanged; the other way round would
          // remove the row just stored.
          model.erase(it);
          model[r.title] = r;
        }
      } else {
        e.DeleteRecord();
        model.erase(it);
      }
    }
    if (op % 150 == 149) {
      SCOPED_TRACE(op);
      // Has to be counted before the close, because the writable open that follows shortens the
      // free list.
      if (e.FreeList().size() >= kCompactFreeRecords) ++compactions;
      e.CloseTable();
      ASSERT_EQ(e.OpenTable(table, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenOk);
      CheckAgainstModel(e, model);
      EXPECT_LT(e.FreeList().size(), kCompactFreeRecords);
    }
  }
  EXPECT_GE(compactions, 2);  // the sequence did exercise compaction at open
  CheckAgainstModel(e, model);
  e.CloseTable();
  ASSERT_EQ(e.OpenTable(table, TnrwOpenMode::ReadDenyWrite, 0), kOpenOk);
  CheckAgainstModel(e, model);
}

}  // namespace
}  // namespace flat
