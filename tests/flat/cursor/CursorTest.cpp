// The engine cursor: moves, positions, ranges, the filter cache, bookmarks, Locate and how
// the cursor follows inserts, updates and deletes. Tables are made with the table creator in
// a fresh folder per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flat/usNarweConst.h"
#include "flat/usNarweCreate.h"
#include "flat/usNarweCursor.h"
#include "flat/usNarweRecord.h"

namespace flat {
namespace {

namespace fs = std::filesystem;

// Fields: 0 Titel S 21, 1 Nr I, 2 System S 21.
// Indexes: 0 Primary (Titel, System); 1 TitelCI (Titel, case-insensitive);
//          2 NrDesc (Nr, descending); 3 SystemTitel (System, Titel).
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cursor_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    table_ = (dir_ / "t.nwt").string();
    TTableSchema schema;
    schema.FormatVersion = 4.0;
    auto field = [](const char* name, char type, int size) {
      TFieldSchema f;
      f.Name = name;
      f.Type = type;
      f.Size = size;
      return f;
    };
    schema.Fields = {field("Titel", 'S', 21), field("Nr", 'I', 0), field("System", 'S', 21)};
    schema.Indexes = {{"Primary", {"Titel", "System"}},
                    {"TitelCI", {"Titel"}, false, true},
                    {"NrDesc", {"Nr"}, true, false},
                    {"SystemTitel", {"System", "Titel"}}};
    CreateTable(table_, schema);
    ASSERT_EQ(eng_.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), 0);
    eng_.RegisterFilterCallbacks([this](const std::uint8_t* rec, std::int32_t) { return Expr(rec); },
                                 [this](const std::uint8_t* rec, std::int32_t) {
                                   ++onFilterCalls_;
                                   return !onFilterRejects_.count(Titel(rec));
                                 });
  }
  void TearDown() override {
    eng_.CloseTable();
    fs::remove_all(dir_);
  }

  const TFieldDesc& F(int i) { return eng_.FieldDesc(i); }
  std::string Titel(const std::uint8_t* rec) { return GetFieldString(rec, F(0)); }
  std::string CurrentTitel() { return eng_.CurrentRecord() < 0 ? "-" : Titel(eng_.Work(0)); }

  void Fill(std::uint8_t* rec, const std::string& titel, int nr, const std::string& system) {
    std::memset(rec, 0, std::size_t(eng_.RecordLength()));
    SetFieldString(rec, 0, F(0), titel);
    SetFieldInt32(rec, 1, F(1), nr);
    if (!system.empty()) SetFieldString(rec, 2, F(2), system);
  }
  void Insert(const std::string& titel, int nr, const std::string& system = "PC") {
    Fill(eng_.Work(0), titel, nr, system);
    eng_.InsertRecord();
  }
  // Titles from First to the end through Next.
  std::vector<std::string> Walk() {
    std::vector<std::string> out;
    if (!eng_.First()) return out;
    do out.push_back(CurrentTitel());
    while (eng_.Next());
    return out;
  }
  std::vector<std::string> WalkBack() {
    std::vector<std::string> out;
    if (!eng_.Last()) return out;
    do out.push_back(CurrentTitel());
    while (eng_.Prior());
    return out;
  }
  bool LocateTitel(const std::string& text, bool ci, bool partial, bool move = true, int* usedIndex = nullptr) {
    std::vector<std::uint8_t> s(std::size_t(eng_.RecordLength()), 0);
    SetFieldString(s.data(), 0, F(0), text);
    std::vector<int> fields{0};
    int ix = eng_.FindLocateIndex(fields, ci, !partial);
    if (usedIndex) *usedIndex = ix;
    return eng_.Locate(fields, s, move, ci, partial ? int(text.size()) : 0, ix);
  }

  bool Expr(const std::uint8_t* rec) {
    ++exprCalls_;
    return exprMinNr_ < 0 || GetFieldInt32(rec, F(1)) >= exprMinNr_;
  }

  fs::path dir_;
  std::string table_;
  TnrwDBCursor eng_;
  int exprMinNr_ = -1;
  int exprCalls_ = 0, onFilterCalls_ = 0;
  std::set<std::string> onFilterRejects_;
};

TEST_F(CursorTest, EmptyTableHasNoRecordAndBothEnds) {
  EXPECT_TRUE(eng_.IsRangeEmpty());
  EXPECT_EQ(eng_.RecPosition(), 0);
  EXPECT_EQ(eng_.RangeRecordCount(), 0);
  EXPECT_FALSE(eng_.First());
  EXPECT_TRUE(eng_.AtFirst());
  EXPECT_TRUE(eng_.AtLast());
  EXPECT_FALSE(eng_.Next());
  EXPECT_FALSE(eng_.Prior());
  EXPECT_EQ(eng_.CurrentRecord(), -1);
  EXPECT_FALSE(LocateTitel("x", false, false));
}

TEST_F(CursorTest, WalksAndPositionsFollowTheCurrentIndex) {
  for (auto [t, n] : std::vector<std::pair<std::string, int>>{{"delta", 4}, {"Alpha", 1}, {"charlie", 3}, {"Bravo", 2}, {"echo", 5}})
    Insert(t, n);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta", "echo"}));
  EXPECT_EQ(WalkBack(), (std::vector<std::string>{"echo", "delta", "charlie", "Bravo", "Alpha"}));
  eng_.SelectIndex(2);  // descending on Nr
  EXPECT_EQ(Walk(), (std::vector<std::string>{"echo", "delta", "charlie", "Bravo", "Alpha"}));
  eng_.SelectIndex(0);

  // Next on the last record sets at-last and keeps the record; a further Next changes nothing.
  ASSERT_TRUE(eng_.Last());
  EXPECT_EQ(eng_.RecPosition(), 5);
  EXPECT_FALSE(eng_.Next());
  EXPECT_TRUE(eng_.AtLast());
  EXPECT_EQ(CurrentTitel(), "echo");
  EXPECT_FALSE(eng_.Next());
  EXPECT_EQ(CurrentTitel(), "echo");
  ASSERT_TRUE(eng_.Prior());
  EXPECT_EQ(CurrentTitel(), "delta");
  EXPECT_FALSE(eng_.AtLast());

  ASSERT_TRUE(eng_.First());
  EXPECT_EQ(eng_.RecPosition(), 1);
  EXPECT_EQ(eng_.RangeRecordCount(), 5);
  EXPECT_EQ(eng_.MoveToPosition(4), 3);
  EXPECT_EQ(CurrentTitel(), "delta");
  EXPECT_EQ(eng_.RecPosition(), 4);
  EXPECT_EQ(eng_.MoveToPosition(2), 2);
  EXPECT_EQ(CurrentTitel(), "Bravo");
  EXPECT_EQ(eng_.MoveToPosition(99), 3);  // stops at the end
  EXPECT_EQ(eng_.RecPosition(), 5);
  EXPECT_EQ(eng_.MoveToPosition(-1), 0);
  EXPECT_EQ(eng_.RecPosition(), 5);
}

TEST_F(CursorTest, PositionsAcrossLeafSplitsMatchAModel) {
  // Enough records to split leaves several times; positions come from the count list.
  std::vector<std::string> titles;
  std::mt19937 rng(7);
  for (int i = 0; i < 700; ++i) titles.push_back("t" + std::to_string(rng() % 100000) + "_" + std::to_string(i));
  for (std::size_t i = 0; i < titles.size(); ++i) Insert(titles[i], int(i));
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(eng_.RangeRecordCount(), 700);
  for (int pos : {1, 250, 251, 500, 699, 700, 3, 400}) {
    eng_.MoveToPosition(pos);
    EXPECT_EQ(eng_.RecPosition(), pos);
    EXPECT_EQ(CurrentTitel(), titles[std::size_t(pos - 1)]);
  }
  EXPECT_EQ(Walk(), titles);
}

// Records appended to an empty table belong to the whole-table range: Locate finds them
// and a walk shows them.
TEST_F(CursorTest, AppendsToAnEmptyTableJoinTheRange) {
  Insert("Zulu", 1);
  EXPECT_EQ(CurrentTitel(), "Zulu");
  Insert("Alpha", 2);
  EXPECT_EQ(CurrentTitel(), "Alpha");
  EXPECT_EQ(eng_.RangeRecordCount(), 2);
  EXPECT_TRUE(LocateTitel("Zulu", false, false));
  EXPECT_EQ(CurrentTitel(), "Zulu");
  EXPECT_TRUE(LocateTitel("Alpha", false, false));
  EXPECT_EQ(eng_.RecPosition(), 1);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"Alpha", "Zulu"}));
}

TEST_F(CursorTest, CursorFollowsInsertsUpdatesAndDeletes) {
  for (auto t : {"b", "d", "f"}) Insert(t, 0);
  // An appended record whose key sorts last: the cursor is on it, the count grew by one.
  Insert("z", 0);
  EXPECT_EQ(CurrentTitel(), "z");
  EXPECT_EQ(eng_.RecPosition(), 4);
  EXPECT_EQ(eng_.RangeRecordCount(), 4);
  Insert("a", 0);
  EXPECT_EQ(eng_.RecPosition(), 1);

  // Update that moves the record: the cursor goes with it.
  ASSERT_TRUE(LocateTitel("b", false, false));
  Fill(eng_.Work(0), "m", 0, "PC");
  eng_.UpdateRecord();
  EXPECT_EQ(CurrentTitel(), "m");
  EXPECT_EQ(eng_.RecPosition(), 4);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"a", "d", "f", "m", "z"}));

  // Delete in the middle: the following record; the first: the new first; the last: the new last.
  ASSERT_TRUE(LocateTitel("f", false, false));
  eng_.DeleteRecord();
  EXPECT_EQ(CurrentTitel(), "m");
  EXPECT_EQ(eng_.RangeRecordCount(), 4);
  eng_.First();
  eng_.DeleteRecord();
  EXPECT_EQ(CurrentTitel(), "d");
  EXPECT_EQ(eng_.RecPosition(), 1);
  eng_.Last();
  eng_.DeleteRecord();
  EXPECT_EQ(CurrentTitel(), "m");
  EXPECT_EQ(eng_.RecPosition(), 2);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"d", "m"}));
  eng_.DeleteRecord();
  eng_.DeleteRecord();
  EXPECT_TRUE(eng_.IsRangeEmpty());
  EXPECT_EQ(eng_.CurrentRecord(), -1);
  try {
    eng_.DeleteRecord();
    FAIL();
  } catch (const ENarweDBError& e) {
    EXPECT_STREQ(e.what(), "Current range is empty");
  }
}

TEST_F(CursorTest, RangesNarrowTheIndexAndFollowWrites) {
  eng_.SelectIndex(3);  // System, Titel
  for (auto [t, s] : std::vector<std::pair<std::string, std::string>>{
           {"a", "PC"}, {"b", "Wii"}, {"c", "Wii"}, {"d", "X.Box 360"}, {"e", "Wii"}, {"f", "Playstation"}})
    Insert(t, 0, s);
  eng_.SetRange({"Wii"}, {"Wii"});
  EXPECT_EQ(Walk(), (std::vector<std::string>{"b", "c", "e"}));
  EXPECT_EQ(eng_.RangeRecordCount(), 3);
  eng_.Last();
  EXPECT_EQ(eng_.RecPosition(), 3);

  // A record written into the range joins it; one written outside sends the cursor to the
  // range's nearer end.
  Insert("a0", 0, "Wii");
  EXPECT_EQ(CurrentTitel(), "a0");
  EXPECT_EQ(eng_.RecPosition(), 1);
  EXPECT_EQ(eng_.RangeRecordCount(), 4);
  Insert("zz", 0, "Zeebo");
  EXPECT_EQ(CurrentTitel(), "e");
  EXPECT_EQ(eng_.RangeRecordCount(), 4);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"a0", "b", "c", "e"}));

  // Bookmarks outside the range are refused.
  eng_.First();
  const std::int32_t inRange = eng_.CurrentRecord();
  eng_.CancelRange();
  EXPECT_EQ(eng_.RangeRecordCount(), 8);
  eng_.First();  // "a" on PC
  const std::int32_t outside = eng_.CurrentRecord();
  eng_.SetRange({"Wii"}, {"Wii"});
  EXPECT_FALSE(eng_.GoToBookmark(outside));
  EXPECT_TRUE(eng_.GoToBookmark(inRange));
  EXPECT_EQ(CurrentTitel(), "a0");

  // Lower and upper bounds on two fields; a range with nothing in it, then a record into it.
  eng_.SetRange({"Wii", "b"}, {"Wii", "d"});
  EXPECT_EQ(Walk(), (std::vector<std::string>{"b", "c"}));
  eng_.SetRange({"Amiga"}, {"Amiga"});
  EXPECT_TRUE(eng_.IsRangeEmpty());
  EXPECT_EQ(eng_.RangeRecordCount(), 0);
  EXPECT_FALSE(eng_.First());
  Insert("q", 0, "Amiga");
  EXPECT_EQ(Walk(), (std::vector<std::string>{"q"}));

  // Null texts and conversion failures.
  eng_.SetRange({"NULL"}, {"Nil"});
  EXPECT_TRUE(eng_.IsRangeEmpty());
  eng_.SelectIndex(2);  // Nr
  try {
    eng_.SetRange({"abc"}, {"1"});
    FAIL();
  } catch (const ENarweDBError& e) {
    EXPECT_STREQ(e.what(), "Unable to convert array to field values");
  }
}

TEST_F(CursorTest, FilterCacheAndCounts) {
  for (int i = 1; i <= 6; ++i) Insert(std::string(1, char('a' + i - 1)), i);
  TnrwDBCursor bare;
  ASSERT_EQ(bare.OpenTable(table_, TnrwOpenMode::ReadShareAll, 0), 0);
  try {
    bare.SwitchFilter(true);
    FAIL();
  } catch (const ENarweDBError& e) {
    EXPECT_STREQ(e.what(), "Internal error in filter operations");
  }
  bare.CloseTable();

  exprMinNr_ = 3;
  eng_.SetActiveFilters(true, false);
  eng_.SwitchFilter(true);
  EXPECT_EQ(eng_.RangeRecordCount(), 4);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"c", "d", "e", "f"}));
  EXPECT_EQ(WalkBack(), (std::vector<std::string>{"f", "e", "d", "c"}));

  // The expression is cached: walking again does not evaluate it; OnFilterRecord is asked
  // every time a cached-accepted record is considered.
  eng_.SetActiveFilters(true, true);
  onFilterRejects_ = {"d"};
  exprCalls_ = 0;
  onFilterCalls_ = 0;
  EXPECT_EQ(Walk(), (std::vector<std::string>{"c", "e", "f"}));
  EXPECT_EQ(exprCalls_, 0);
  EXPECT_GE(onFilterCalls_, 4);
  EXPECT_EQ(eng_.RangeRecordCount(), 3);

  // Written records are judged at once.
  Insert("g", 1);
  Insert("h", 9);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"c", "e", "f", "h"}));

  // Nothing passes: count 0 and no record.
  onFilterRejects_ = {"c", "d", "e", "f", "h"};
  EXPECT_EQ(eng_.RangeRecordCount(), 0);
  EXPECT_EQ(eng_.CurrentRecord(), -1);
  EXPECT_FALSE(eng_.First());
  EXPECT_EQ(eng_.CurrentRecord(), -1);

  // Off again: every record, cursor back on one.
  onFilterRejects_.clear();
  eng_.SwitchFilter(false);
  EXPECT_EQ(eng_.RangeRecordCount(), 8);
  EXPECT_TRUE(eng_.First());
  EXPECT_EQ(CurrentTitel(), "a");
}

TEST_F(CursorTest, LocateChoosesAnIndexOrScans) {
  for (auto [t, s] : std::vector<std::pair<std::string, std::string>>{
           {"Abc", "PC"}, {"abd", "PC"}, {"Mr. X", "Wii"}, {"Mr. X", "Playstation"}, {"zeta", "PC"}})
    Insert(t, 0, s);
  int ix = -2;
  // Case-insensitive with partial key: the case-insensitive index on Titel.
  EXPECT_TRUE(LocateTitel("ab", true, true, true, &ix));
  EXPECT_EQ(ix, 1);
  EXPECT_EQ(CurrentTitel(), "Abc");
  // Case-sensitive: index 0 (Titel first); "ab" is not a prefix of "Abc" then.
  EXPECT_TRUE(LocateTitel("ab", false, true, true, &ix));
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(CurrentTitel(), "abd");
  EXPECT_FALSE(LocateTitel("abcd", true, true));  // longer than the title
  EXPECT_EQ(CurrentTitel(), "abd");               // a failed Locate leaves the cursor
  EXPECT_FALSE(LocateTitel("ab", false, false));  // exact
  EXPECT_TRUE(LocateTitel("ABC", true, false));
  EXPECT_EQ(CurrentTitel(), "Abc");

  // Two fields: Titel and System are index 0's key fields (in any order).
  std::vector<std::uint8_t> s(std::size_t(eng_.RecordLength()), 0);
  SetFieldString(s.data(), 0, F(0), "Mr. X");
  SetFieldString(s.data(), 2, F(2), "Wii");
  std::vector<int> fields{2, 0};
  ASSERT_EQ(eng_.FindLocateIndex(fields, false, true), 3);  // SystemTitel, the highest number
  EXPECT_EQ(fields, (std::vector<int>{2, 0}));
  fields = {0, 2};
  ASSERT_EQ(eng_.FindLocateIndex(fields, false, true), 3);
  EXPECT_EQ(fields, (std::vector<int>{2, 0}));  // reordered into key order
  EXPECT_TRUE(eng_.Locate(fields, s, true, false, 0, 3));
  EXPECT_EQ(GetFieldString(eng_.Work(0), F(2)), "Wii");

  // Titel with Nr: no index starts with both, so the scan finds it.
  std::memset(s.data(), 0, s.size());
  SetFieldString(s.data(), 0, F(0), "zeta");
  SetFieldInt32(s.data(), 1, F(1), 0);
  fields = {0, 1};
  EXPECT_EQ(eng_.FindLocateIndex(fields, false, true), -1);
  EXPECT_TRUE(eng_.Locate(fields, s, true, false, 0, -1));
  EXPECT_EQ(CurrentTitel(), "zeta");
  // Without moving, the found image comes back and the cursor stays.
  eng_.First();
  std::memset(s.data(), 0, s.size());
  SetFieldString(s.data(), 0, F(0), "Mr. X");
  fields = {0};
  EXPECT_TRUE(eng_.Locate(fields, s, false, false, 0, -1));
  EXPECT_EQ(GetFieldString(s.data(), F(2)), "Playstation");  // first in the current order
  EXPECT_EQ(CurrentTitel(), "Abc");

  // A partial Locate does not use a descending index.
  eng_.SelectIndex(2);
  fields = {1};
  EXPECT_EQ(eng_.FindLocateIndex(fields, false, false), -1);
  EXPECT_EQ(eng_.FindLocateIndex(fields, false, true), 2);
}

// Through a case-insensitive index whose ties are broken by a case-sensitive primary key,
// titles differing only in case sort by that key; the first match of the index is found,
// also when it sorts below the searched text.
TEST_F(CursorTest, CaseInsensitiveLocateFindsTheFirstMatchOfTheIndex) {
  Insert("Ab", 0);
  Insert("zz", 0);
  EXPECT_TRUE(LocateTitel("ab", true, true));
  EXPECT_EQ(CurrentTitel(), "Ab");
  Insert("AB", 0);
  Insert("Abc", 0);
  eng_.Last();
  EXPECT_TRUE(LocateTitel("ab", true, true));
  EXPECT_EQ(CurrentTitel(), "AB");
  EXPECT_TRUE(LocateTitel("aB", true, false));
  EXPECT_EQ(CurrentTitel(), "AB");
  // Only A-Z fold: accented letters keep their case.
  Insert("\xC4rger", 0);
  EXPECT_FALSE(LocateTitel("\xE4r", true, true));
  EXPECT_TRUE(LocateTitel("\xC4R", true, true));
  EXPECT_EQ(CurrentTitel(), "\xC4rger");
}

TEST_F(CursorTest, LocateAndBookmarksRespectTheFilter) {
  for (int i = 1; i <= 4; ++i) Insert("r" + std::to_string(i), i);
  eng_.First();
  const std::int32_t r1 = eng_.CurrentRecord();
  exprMinNr_ = 3;
  eng_.SetActiveFilters(true, false);
  eng_.SwitchFilter(true);
  eng_.First();
  EXPECT_EQ(CurrentTitel(), "r3");
  EXPECT_FALSE(LocateTitel("r1", false, false));
  EXPECT_TRUE(LocateTitel("r4", false, false));
  int ix = 0;
  EXPECT_FALSE(LocateTitel("r2", true, false, true, &ix));  // through the case-insensitive index
  EXPECT_EQ(ix, 1);
  EXPECT_FALSE(eng_.GoToBookmark(r1));
  EXPECT_EQ(CurrentTitel(), "r4");
  eng_.SwitchFilter(false);
  EXPECT_TRUE(eng_.GoToBookmark(r1));
  EXPECT_EQ(CurrentTitel(), "r1");
  // A deleted record's bookmark is unavailable.
  eng_.DeleteRecord();
  EXPECT_FALSE(eng_.GoToBookmark(r1));
}

// A range set on an empty table takes in what is written into it and nothing else; the cursor
// reads the record it lands on, not the image just written. A refused write leaves the cursor
// on the record it stood on.
TEST_F(CursorTest, WritesOutsideARangeLeaveItAlone) {
  eng_.SetRange({"ca"}, {"gd"});
  Insert("di", 1);
  EXPECT_EQ(CurrentTitel(), "di");
  Insert("hl", 2);
  EXPECT_EQ(CurrentTitel(), "di");
  EXPECT_EQ(eng_.RangeRecordCount(), 1);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"di"}));
  Insert("ce", 3);
  EXPECT_EQ(CurrentTitel(), "ce");
  Fill(eng_.Work(0), "hl", 9, "PC");  // duplicate of a record outside the range
  EXPECT_THROW(eng_.InsertRecord(), EDuplicateKeyError);
  EXPECT_EQ(CurrentTitel(), "ce");
  EXPECT_EQ(eng_.RecPosition(), 1);
  EXPECT_EQ(Walk(), (std::vector<std::string>{"ce", "di"}));
}

}  // namespace
}  // namespace flat
