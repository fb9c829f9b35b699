// Random sequences of writes, moves, index switches, ranges and filter switches on the engine
// cursor, checked after every step against a plain model of the table: the records of the
// range in index order, the record count, the position of the current record and where the
// cursor stands after each write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "flat/usNarweConst.h"
#include "flat/usNarweCreate.h"
#include "flat/usNarweCursor.h"
#include "flat/usNarweRecord.h"

namespace flat {
namespace {

namespace fs = std::filesystem;

// Fields: 0 Titel S 9 (unique), 1 Nr I. Index 0 Titel; index 1 Nr descending (ties by Titel).
struct Model {
  std::map<std::string, int> rows;
  int index = 0;
  // Range bounds: titles for index 0, numbers (lower = larger) for index 1.
  std::optional<std::pair<std::string, std::string>> titleRange;
  std::optional<std::pair<int, int>> nrRange;
  bool filterEven = false;

  bool InRange(const std::string& t, int nr) const {
    if (index == 0 && titleRange) return t >= titleRange->first && t <= titleRange->second;
    if (index == 1 && nrRange) return nr <= nrRange->first && nr >= nrRange->second;
    return true;
  }
  // The range in index order, filter not applied.
  std::vector<std::string> Range() const {
    std::vector<std::tuple<int, std::string>> keys;
    for (const auto& [t, nr] : rows)
      if (InRange(t, nr)) keys.emplace_back(index == 1 ? -nr : 0, t);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(std::get<1>(k));
    return out;
  }
  std::vector<std::string> Visible() const {
    std::vector<std::string> out;
    for (const auto& t : Range())
      if (!filterEven || rows.at(t) % 2 == 0) out.push_back(t);
    return out;
  }
};

class CursorModel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cursor_model_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    TTableSchema schema;
    TFieldSchema titel, nr;
    titel.Name = "Titel";
    titel.Type = 'S';
    titel.Size = 9;
    nr.Name = "Nr";
    nr.Type = 'I';
    schema.Fields = {titel, nr};
    TIndexSchema p, byNr;
    p.Name = "Primary";
    p.Fields = {"Titel"};
    byNr.Name = "ByNr";
    byNr.Fields = {"Nr"};
    byNr.Descending = true;
    schema.Indexes = {p, byNr};
    const std::string table = (dir_ / "m.nwt").string();
    CreateTable(table, schema);
    ASSERT_EQ(eng_.OpenTable(table, TnrwOpenMode::ReadWriteDenyWrite, 0), 0);
    eng_.RegisterFilterCallbacks(
        [this](const std::uint8_t* rec, std::int32_t) { return GetFieldInt32(rec, eng_.FieldDesc(1)) % 2 == 0; },
        [](const std::uint8_t*, std::int32_t) { return true; });
    eng_.SetActiveFilters(true, false);
  }
  void TearDown() override {
    eng_.CloseTable();
    fs::remove_all(dir_);
  }

  std::string Current() { return eng_.CurrentRecord() < 0 ? "" : GetFieldString(eng_.Work(0), eng_.FieldDesc(0)); }
  void Fill(const std::string& t, int nr) {
    std::memset(eng_.Work(0), 0, std::size_t(eng_.RecordLength()));
    SetFieldString(eng_.Work(0), 0, eng_.FieldDesc(0), t);
    SetFieldInt32(eng_.Work(0), 1, eng_.FieldDesc(1), nr);
  }

  // The current record, when there is one, is a visible record at its position in the range.
  // A record just written stays current even when the filter rejects it.
  void CheckCurrent(const Model& m, const std::string& step, const std::string& written) {
    const std::string cur = Current();
    if (cur.empty()) return;
    const auto range = m.Range();
    auto it = std::find(range.begin(), range.end(), cur);
    ASSERT_NE(it, range.end()) << step << ": current " << cur << " outside the range";
    EXPECT_EQ(eng_.RecPosition(), int(it - range.begin()) + 1) << step;
    if (m.filterEven && cur != written) {
      EXPECT_EQ(m.rows.at(cur) % 2, 0) << step << ": current " << cur << " fails the filter";
    }
  }
  void CheckWalk(const Model& m, const std::string& step) {
    const auto visible = m.Visible();
    EXPECT_EQ(eng_.RangeRecordCount(), int(visible.size())) << step;
    std::vector<std::string> walked;
    if (eng_.First()) {
      do {
        walked.push_back(Current());
      } while (eng_.Next() && walked.size() <= visible.size());
    }
    ASSERT_EQ(walked, visible) << step;
    std::vector<std::string> back;
    if (eng_.Last()) {
      do {
        back.push_back(Current());
      } while (eng_.Prior() && back.size() <= visible.size());
    }
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, visible) << step;
  }

  fs::path dir_;
  TnrwDBCursor eng_;
};

TEST_P(CursorModel, RandomOperationsAgreeWithTheModel) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  Model m;
  auto title = [&] { return std::string(1, char('a' + rng() % 12)) + std::string(1, char('a' + rng() % 12)); };
  for (int step = 0; step < 400; ++step) {
    const int op = int(rng() % 100);
    std::string written;
    std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
    if (op < 35) {  // insert
      const std::string t = title();
      const int nr = int(rng() % 20);
      Fill(t, nr);
      what += " insert " + t;
      if (m.rows.count(t)) {
        EXPECT_THROW(eng_.InsertRecord(), EDuplicateKeyError) << what;
      } else {
        eng_.InsertRecord();
        m.rows[t] = nr;
        written = t;
        if (m.InRange(t, nr)) {
          EXPECT_EQ(Current(), t) << what;
        }
      }
    } else if (op < 50) {  // delete the current record
      if (Current().empty()) continue;
      what += " delete " + Current();
      m.rows.erase(Current());
      eng_.DeleteRecord();
    } else if (op < 62) {  // update the current record's number (moves it in index 1)
      if (Current().empty()) continue;
      const std::string t = Current();
      const int nr = int(rng() % 20);
      what += " update " + t;
      std::memcpy(eng_.Work(5), eng_.Work(0), std::size_t(eng_.RecordLength()));
      Fill(t, nr);
      eng_.UpdateRecord();
      m.rows[t] = nr;
      written = t;
      if (m.InRange(t, nr)) {
        EXPECT_EQ(Current(), t) << what;
      }
    } else if (op < 72) {  // moves
      switch (rng() % 5) {
        case 0: eng_.First(); break;
        case 1: eng_.Last(); break;
        case 2: eng_.Next(); break;
        case 3: eng_.Prior(); break;
        default:
          if (!m.filterEven) eng_.MoveToPosition(1 + int(rng() % std::max<std::size_t>(1, m.Range().size())));
      }
    } else if (op < 78) {  // switch index (whole range)
      m.index = int(rng() % 2);
      m.titleRange.reset();
      m.nrRange.reset();
      eng_.SelectIndex(m.index);
      what += " index " + std::to_string(m.index);
    } else if (op < 88) {  // set or cancel a range
      if (rng() % 3 == 0) {
        m.titleRange.reset();
        m.nrRange.reset();
        eng_.CancelRange();
      } else if (m.index == 0) {
        std::string a = title(), b = title();
        if (a > b) std::swap(a, b);
        m.titleRange = {a, b};
        eng_.SetRange({a}, {b});
        what += " range " + a + ".." + b;
      } else {
        int a = int(rng() % 20), b = int(rng() % 20);
        if (a < b) std::swap(a, b);
        m.nrRange = {a, b};
        eng_.SetRange({std::to_string(a)}, {std::to_string(b)});
        what += " range " + std::to_string(a) + ".." + std::to_string(b);
      }
    } else if (op < 93) {  // filter on or off
      m.filterEven = !m.filterEven;
      eng_.SwitchFilter(m.filterEven);
      eng_.First();  // as the dataset does after switching
    } else {  // Locate a title by the primary index
      const std::string t = title();
      std::vector<std::uint8_t> s(std::size_t(eng_.RecordLength()), 0);
      SetFieldString(s.data(), 0, eng_.FieldDesc(0), t);
      const auto visible = m.Visible();
      const bool expect = std::find(visible.begin(), visible.end(), t) != visible.end();
      const std::string before = Current();
      EXPECT_EQ(eng_.Locate({0}, s, true, false, 0, 0), expect && !before.empty()) << what << " locate " << t;
      if (!expect) {
        EXPECT_EQ(Current(), before) << what;
      }
    }
    CheckCurrent(m, what, written);
    if (step % 10 == 0 || op < 62) CheckWalk(m, what);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CursorModel, ::testing::Values(1, 2, 3, 4, 134, 150));

}  // namespace
}  // namespace flat
