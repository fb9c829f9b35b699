/*
 * Drives a TKvtIndexSet over a table held in memory: indexes are created, sorted, kept up to date,
 * checked for unique keys, deleted, saved and loaded. Records go through the table's Append,
 * Change and Delete, which take the set along so that its indexes follow; most tests then compare
 * index contents, positions or exact error texts. Fixture joins table, set, a clock moved by hand
 * and a seeded random source. Index positions are written as plain numbers, so the order in which
 * AddStandardIndexes creates them matters throughout.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tables/KvtExcept.h"
#include "tables/KvtIndexFile.h"
#include "tests/tables/indexes/IndexTestSupport.h"

namespace kvt::test {
namespace {

using namespace platform;
using Rec = std::vector<std::uint8_t>;

// The "C" locale keeps the sort order the same on every machine. Being static, the one collation
// outlives the sets that are built on it.
const TKvtCollation& Root() {
  static const TKvtCollation c("C");
  return c;
}

// Title, Blob, Zahl, Datum, Flag
std::vector<FieldDef> Fields() {
  // Tests address fields by position: 0 is Title, 2 Zahl, 3 Datum. The memo at 1 cannot be indexed
  // and gets no automatic index.
  return {{"Title", ftString, 30}, {"Text", ftMemo}, {"Zahl", ftInteger}, {"Datum", ftDate}, {"Flag", ftBoolean}};
}

// table must stay declared before set, which is constructed from it. The tick source captures
// this, so a Fixture must not be copied or moved.
struct Fixture {
  MemoryTable table{Fields()};
  TKvtIndexSet set{table, Root()};
  // Time stands still unless a test advances it, so changes made in a row belong to one burst.
  std::uint32_t now = 100000;
  std::mt19937 rng{12345};

  Fixture() { set.SetTickSource([this] { return now; }); }

  Rec Make(const std::string& title, std::int32_t zahl) {
    Rec r = table.NewRecord();
    table.SetString(r, 0, title);
    table.SetValue(r, 2, zahl);
    return r;
  }
  // Few distinct values force many equal keys: eight words with case variants and an empty text,
  // Zahl from -3 to 3 and null in about one record of five, Datum from 0 to 3. The cast comes
  // before the subtraction so that Zahl can go below zero.
  Rec Random() {
    static const char* words[] = {"alpha", "Beta", "beta", "gamma", "", "delta", "Alpha", "zeta"};
    Rec r = Make(words[rng() % 8], std::int32_t(rng() % 7) - 3);
    if (rng() % 5 == 0) table.SetNull(r, 2);
    table.SetValue<std::int32_t>(r, 3, std::int32_t(rng() % 4));
    return r;
  }
  // Leaves seven indexes, with ByZahlTitle at position 6. Its third argument lists the fields
  // compared without regard to case, the fourth those sorted descending.
  void AddStandardIndexes() {
    set.CreateSystemIndexes(true);
    set.InternalAddIndex("ByZahlTitle", "Zahl;Title", "Title", "Zahl", 0, true);
  }
};

TEST(IndexSet, SystemAndAutomaticIndexes) {
  Fixture f;
  f.AddStandardIndexes();
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < f.set.Count(); ++i) names.push_back(f.set.Index(i).Header.Name);
  // The record id comes first, then the string field twice, without and with regard to case, then
  // the remaining fields in table order.
  EXPECT_EQ(names, (std::vector<std::string>{"@id", "@@Title", "@Title", "@Zahl", "@Datum", "@Flag", "ByZahlTitle"}));
  EXPECT_EQ(f.set.Index(0).Header.Segments, std::vector<std::int32_t>{kRecordIdSegment});
  EXPECT_EQ(f.set.Index(0).Header.Options, ixUnique);
  EXPECT_TRUE(f.set.Index(1).Header.CaseInsensitive);
  EXPECT_TRUE(f.set.Index(1).Header.SegmentCaseInsensitive(0));
  const IndexHeaderType& user = f.set.Index(6).Header;
  EXPECT_FALSE(user.SegmentAscending(0));  // Zahl descending
  EXPECT_TRUE(user.SegmentAscending(1));
  EXPECT_FALSE(user.SegmentCaseInsensitive(0));  // case rule only for strings
  EXPECT_TRUE(user.SegmentCaseInsensitive(1));
  EXPECT_TRUE(f.set.IndexExists("bYzAhLtItLe"));
}

// Replacing a damaged file must succeed whatever the field names: names are cut to what the
// format stores, and a field that cannot be named in a field list gets no automatic index.
TEST(IndexSet, SystemIndexesForAwkwardFieldNames) {
  // Format 4.0 stores names of at most 20 characters, so the 20-letter field name keeps 18 letters
  // after "@@" and 19 after "@". The record id is called Nr here and its index takes the name
  // "@Nr"; the integer field of that name gets none. "a;b" contains the list separator and the
  // last name is empty.
  MemoryTable table({{"ABCDEFGHIJKLMNOPQRST", ftString, 5}, {"Nr", ftInteger}, {"a;b", ftInteger}, {"", ftWord}},
                    4.0, "Nr");
  TKvtIndexSet set(table, Root());
  set.CreateSystemIndexes(true);
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < set.Count(); ++i) names.push_back(set.Index(i).Header.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"@Nr", "@@ABCDEFGHIJKLMNOPQR", "@ABCDEFGHIJKLMNOPQRS"}));
  EXPECT_EQ(set.Index(1).Header.Segments, std::vector<std::int32_t>{0});
}

TEST(IndexSet, AddIndexRefusals) {
  // The name limit depends on the format: 256 characters are refused in 4.5 and 21 already in 4.0.
  // A field list of blanks and separators counts as empty, and "@ID" collides with the existing
  // "@id" because case is ignored.
  struct Case {
    std::string name, fields;
    std::uint8_t options;
    double version;
    std::string message;
  } cases[] = {
      {"", "Title", 0, 4.5, "Error in TKorvelDataManager.InternalAddIndex - name is empty."},
      {std::string(256, 'n'), "Title", 0, 4.5, "Error in TKorvelDataManager.InternalAddIndex - name length > .253"},
      {std::string(21, 'n'), "Title", 0, 4.0, "Error in TKorvelDataManager.InternalAddIndex - name length > .253"},
      {"x", "", 0, 4.5, "Error in TKorvelDataManager.InternalAddIndex - empty field name list"},
      {"x", " ; ;", 0, 4.5, "Error in TKorvelDataManager.InternalAddIndex - empty field name list"},
      {"@ID", "Title", 0, 4.5, "Error in TKorvelDataManager.InternalAddIndex - index \"@ID\" already exists!"},
      {"x", "Title;Text", 0, 4.5, "Error in TKorvelDataManager.InternalAddIndex - unsupported field type!"},
      {"x", "Title;Nope", 0, 4.5, "Cannot add index. Field 'Nope' not found - Native error: 01067"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    MemoryTable table(Fields(), c.version);
    TKvtIndexSet set(table, Root());
    set.CreateSystemIndexes(false);
    try {
      set.InternalAddIndex(c.name, c.fields, "", "", c.options, true);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // Only the record id index remains, so a refused index leaves nothing half added behind.
    EXPECT_EQ(set.Count(), 1);
  }
  // An unknown field is the engine's coded error.
  MemoryTable table(Fields());
  TKvtIndexSet coded(table, Root());
  try {
    coded.InternalAddIndex("x", "Nope", "", "", 0, true);
    ADD_FAILURE();
  } catch (const KvtException& e) {
    EXPECT_EQ(e.NativeError(), 1067);
  }
  MemoryTable old(Fields(), 4.0);
  TKvtIndexSet set(old, Root());
  // Twenty characters just fit. Field names match without regard to case, and ID stands for the
  // record id, which is stored as kRecordIdSegment and not as a field number.
  EXPECT_NO_THROW(set.InternalAddIndex(std::string(20, 'n'), "title;ID", "", "", 0, true));
  EXPECT_EQ(set.Index(0).Header.Segments, (std::vector<std::int32_t>{0, kRecordIdSegment}));
}

class Progress : public TKvtIndexProgress {
 public:
  void BuildIndexesProgress(double percent, bool start, bool finish) override {
    calls.push_back({percent, start, finish});
  }
  struct Call {
    double percent;
    bool start, finish;
  };
  std::vector<Call> calls;
};

TEST(IndexSet, BuildingSortsEveryIndexAndReportsProgress) {
  Fixture f;
  Progress progress;
  f.set.SetProgress(&progress);
  for (int i = 0; i < 3000; ++i) f.table.Append(f.set, f.Random());
  f.set.CreateSystemIndexes(true);  // built silently
  EXPECT_TRUE(progress.calls.empty());
  f.set.InternalAddIndex("ByZahlTitle", "Zahl;Title", "Title", "Zahl", 0, true);
  ASSERT_FALSE(progress.calls.empty());
  progress.calls.clear();
  f.set.InternalAddIndex("Desc", "Title;Datum", "", "", ixDescending | ixCaseInsensitive, true);
  ExpectIndexesValid(f.table, f.set);
  // At least a start, something in between and a finish.
  ASSERT_GE(progress.calls.size(), 3u);
  EXPECT_TRUE(progress.calls.front().start);
  EXPECT_TRUE(progress.calls.back().finish);
  EXPECT_EQ(progress.calls.back().percent, 100);
  for (const auto& c : progress.calls) {
    EXPECT_GE(c.percent, 0);
    EXPECT_LE(c.percent, 100);
  }
  // A rebuild is silent and gives the same order.
  const auto before = f.set.Index(7).Records;
  progress.calls.clear();
  f.set.RebuildAllIndexes();
  EXPECT_EQ(f.set.Index(7).Records, before);
  EXPECT_TRUE(progress.calls.empty());
}

// Randomised appends, changes and deletes in a table of more than 10 records: every index
// follows every change and agrees with the positions reported for the current index.
TEST(IndexSet, MaintenanceFollowsEveryChange) {
  Fixture f;
  f.AddStandardIndexes();
  const std::int32_t current = 6;
  for (int i = 0; i < 40; ++i) f.table.Append(f.set, f.Random(), current);
  for (int step = 0; step < 600; ++step) {
    const std::int32_t n = f.table.SourceRecordCount();
    const int op = int(f.rng() % 3);
    std::int32_t at, rec;
    // rec is the record whose new place in the current index the operation reports through at.
    // Appending whenever fewer than 20 records remain keeps the table above the 10 at which upkeep
    // may be deferred.
    if (op == 0 || n < 20) {
      rec = n;
      at = f.table.Append(f.set, f.Random(), current);
    } else if (op == 1) {
      rec = std::int32_t(f.rng() % std::uint32_t(n));
      Rec r = f.Random();
      // Random makes a record with an id of its own; the old id is copied in so that the change
      // keeps the record's identity.
      StoreI32(r.data() + f.table.IndexLayout().RecordIdOffset(), f.table.Id(f.table.Record(rec)));
      at = f.table.Change(f.set, rec, r, current);
    } else {
      const std::int32_t k = std::int32_t(f.rng() % std::uint32_t(n));
      // Deleting k moves the last record into the gap, and at is that record's position. With 30
      // records, deleting 12 gives rec = 12, whereas deleting 29 moves nothing and the position
      // check is skipped.
      rec = k < n - 1 ? k : -1;  // the former last record now at k
      at = f.table.Delete(f.set, k, current);
    }
    // A fatal failure inside the helper only leaves the helper; this wrapper ends the test at the
    // first bad step.
    ASSERT_NO_FATAL_FAILURE(ExpectIndexesValid(f.table, f.set)) << "step " << step;
    for (std::int32_t i = 0; i < f.set.Count(); ++i) ASSERT_TRUE(f.set.Index(i).Built) << i;
    if (rec >= 0) ASSERT_EQ(f.set.Index(current).Records[std::size_t(at)], rec) << "step " << step;
  }
  for (const auto& [rec, count] : f.table.locks) EXPECT_EQ(count, 0) << "page of record " << rec << " left locked";
}

// String keys follow the locale: Turkish by its own alphabet (h ı I i İ j, Windows-1254),
// German with the umlaut beside its letter, Swedish with it after z.
TEST(IndexSet, BuiltOrderFollowsTheLocale) {
  struct Case {
    const char* locale;
    std::vector<std::string> expected;
  } cases[] = {
      {"tr_TR", {"h", "\xFD", "I", "i", "\xDD", "j"}},
      {"de_DE", {"a", "\xE4", "b", "z"}},
      {"sv_SE", {"a", "b", "z", "\xE4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    const TKvtCollation collation(c.locale);
    MemoryTable table(Fields());
    TKvtIndexSet set(table, collation);
    // The words go in backwards, so insertion order cannot pass for sorted order. A record's
    // number is its position in words, which is how the sorted entries are turned back into text.
    std::vector<std::string> words(c.expected.rbegin(), c.expected.rend());
    for (const auto& w : words) {
      Rec r = table.NewRecord();
      table.SetString(r, 0, w);
      table.Append(set, r);
    }
    // Added after the records, so the order comes from a full sort and not from single insertions.
    set.InternalAddIndex("T", "Title", "", "", 0, true);
    std::vector<std::string> sorted;
    for (std::int32_t rec : set.Index(0).Records) sorted.push_back(words[std::size_t(rec)]);
    EXPECT_EQ(sorted, c.expected);
  }
}

TEST(IndexSet, EqualKeysAndSmallMoves) {
  Fixture f;
  f.set.InternalAddIndex("Z", "Zahl", "", "", 0, true);
  for (int z : {10, 20, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}) f.table.Append(f.set, f.Make("t", z), 0);
  // A new equal key goes before the equal entry the search meets.
  const std::int32_t at = f.table.Append(f.set, f.Make("t", 20), 0);
  EXPECT_EQ(f.table.Id(f.table.Record(f.set.Index(0).Records[std::size_t(at)])), 13);
  const std::int32_t zahl = f.table.IndexLayout().Fields[2].Offset;
  EXPECT_EQ(LoadI32(f.table.Record(f.set.Index(0).Records[std::size_t(at + 1)]).data() + zahl), 20);
  // A key changed to sort right after its old place keeps its entry.
  const auto before = f.set.Index(0).Records;
  // Record 4 is a copy here; the table sees the new key only through Change. 45 still lies between
  // 30 and 50, so the entry need not move.
  Rec r = f.table.Record(4);  // 40
  f.table.SetValue<std::int32_t>(r, 2, 45);
  f.table.Change(f.set, 4, r, 0);
  EXPECT_EQ(f.set.Index(0).Records, before);
  ExpectIndexesValid(f.table, f.set);
}

// Tables of at most 10 records: after 100 quick changes only the current index follows; a
// pause ends the burst; a table grown past 10 records has every index sorted before a change.
TEST(IndexSet, DeferredMaintenanceInBursts) {
  Fixture f;
  f.AddStandardIndexes();
  const std::int32_t current = 2;
  for (int i = 0; i < 5; ++i) f.table.Append(f.set, f.Random(), current);  // first starts a burst: 4 counted
  // With the 4 counted appends these 96 changes make exactly 100, the last number at which every
  // index still follows. Steps of 10 are far too short to count as a pause.
  for (int i = 0; i < 96; ++i) {
    f.now += 10;
    f.table.Change(f.set, i % 5, f.Random(), current);
  }
  for (std::int32_t i = 0; i < f.set.Count(); ++i) EXPECT_TRUE(f.set.Index(i).Built) << "change 100";
  // One tick short of a pause, so the burst goes on.
  f.now += 999;
  f.table.Change(f.set, 0, f.Random(), current);  // the 101st of the burst
  for (std::int32_t i = 0; i < f.set.Count(); ++i) EXPECT_EQ(f.set.Index(i).Built, i == current) << i;
  ExpectIndexesValid(f.table, f.set);

  f.now += 1000;  // a pause: every built index follows again, the others stay for their next use
  f.table.Change(f.set, 1, f.Random(), current);
  EXPECT_FALSE(f.set.Index(0).Built);
  // A pause does not bring back indexes that fell behind. Index 0 is sorted here on request and
  // follows the next change, while index 1 stays unbuilt.
  f.set.BuildIndex(0, TKvtBuildCaller::OnDemand);
  f.table.Change(f.set, 2, f.Random(), current);
  EXPECT_TRUE(f.set.Index(0).Built);
  EXPECT_FALSE(f.set.Index(1).Built);

  for (int i = 0; i < 6; ++i) f.table.Append(f.set, f.Random(), current);  // 11 records, no pause
  f.table.Change(f.set, 3, f.Random(), current);
  for (std::int32_t i = 0; i < f.set.Count(); ++i) EXPECT_TRUE(f.set.Index(i).Built) << i;
  ExpectIndexesValid(f.table, f.set);
}

TEST(IndexSet, DeleteReportsARecordItCannotFind) {
  Fixture f;
  f.set.InternalAddIndex("Z", "Zahl", "", "", 0, true);
  for (int i = 0; i < 12; ++i) f.table.Append(f.set, f.Make("t", i), 0);
  // The set hands out its indexes as const; the cast lets the test spoil an array from outside.
  auto& records = const_cast<std::vector<std::int32_t>&>(f.set.Index(0).Records);
  std::replace(records.begin(), records.end(), 11, 3);  // record 11 lost, 3 twice
  try {
    // Deleting record 5 moves the last record, 11, into its place, so the entry for 11 has to be
    // found and renumbered. It is missing, and the error names it.
    f.table.Delete(f.set, 5, -1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TKorvelDataManager.kvDeleteRecord - invalid record Number, last = 11");
  }
  try {
    // Twelve records have the numbers 0 to 11, so 12 is one past the end.
    f.set.RemoveFromIndexes(12, -1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TKorvelDataManager.kvDeleteRecord - invalid record Number, recPos = 12");
  }
}

TEST(IndexSet, UniqueIndexes) {
  Fixture f;
  f.set.CreateSystemIndexes(false);
  f.set.InternalAddIndex("UTitle", "Title", "", "", ixUnique | ixCaseInsensitive, true);
  for (const char* t : {"one", "two", "three"}) f.table.Append(f.set, f.Make(t, 0));

  Rec dup = f.Make("TWO", 0);  // new record, key equal without regard to case
  try {
    f.set.CheckKeyViolations(dup.data(), true, "cheat", 3);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "TKorvelDataSet.InternalPost - key violation.\r\nTable name = \"cheat\".\r\nUnique index name = \"UTitle\".");
  }
  // Rewriting a record with its own key is no violation.
  Rec same = f.table.Record(1);
  EXPECT_NO_THROW(f.set.CheckKeyViolations(same.data(), false, "cheat", 3));
  // A new record whose id is taken gets the next free id instead.
  Rec clash = f.Make("four", 0);
  // Ids 1 to 3 are in use. The title is new, so only the id clashes, and the check writes the free
  // id 4 straight into the caller's buffer.
  StoreI32(clash.data() + f.table.IndexLayout().RecordIdOffset(), 2);
  f.set.CheckKeyViolations(clash.data(), true, "cheat", 3);
  EXPECT_EQ(f.table.Id(clash), 4);
  Rec fresh = f.Make("five", 0);
  // An id that is not taken is kept, even with a gap before it.
  StoreI32(fresh.data() + f.table.IndexLayout().RecordIdOffset(), 9);
  f.set.CheckKeyViolations(fresh.data(), true, "cheat", 3);
  EXPECT_EQ(f.table.Id(fresh), 9);
}

TEST(IndexSet, DeletingAndTemporaryIndexes) {
  Fixture f;
  f.AddStandardIndexes();
  for (int i = 0; i < 5; ++i) f.table.Append(f.set, f.Random());
  const AnsiString temp = f.set.CreateTemporaryIndex("Datum;Title", "Title", "Datum");
  EXPECT_EQ(temp.rfind("$_IDX_", 0), 0u);
  EXPECT_TRUE(f.set.Index(f.set.IndexPosition(temp)).Built);
  f.set.SaveIndexFile();
  const std::string bytes = f.table.IndexBytes();
  EXPECT_EQ(LoadI32(bytes.data() + 4), 7);  // the temporary index is not stored
  EXPECT_EQ(bytes.find("$_IDX_"), std::string::npos);

  // "@Zahl" does exist, so in the first case the closed table alone is the reason for the refusal.
  struct Case {
    std::string name;
    bool open;
    std::string message;
  } refusals[] = {
      {"@Zahl", false, "Error in TKorvelDataManager.DeleteIndex - table is not opened."},
      {"", true, "Error in TKorvelDataManager.DeleteIndex - name is empty."},
      {"nope", true, "Error in TKorvelDataManager.DeleteIndex - index \"nope\" doesn't exist!"},
  };
  for (const Case& c : refusals) {
    f.table.open = c.open;
    try {
      f.set.DeleteIndex(c.name, true);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  f.table.open = true;
  // The name is found without regard to case, and the result is the position the index had: after
  // @id, @@Title and @Title.
  EXPECT_EQ(f.set.DeleteIndex("@zahl", false), 3);
  EXPECT_FALSE(f.set.IndexExists("@Zahl"));
  // The deletion has already written the file again, without a call to SaveIndexFile.
  EXPECT_EQ(LoadI32(f.table.IndexBytes().data() + 4), 6);
  while (f.set.Count() > 1) f.set.DeleteIndex(f.set.Index(0).Header.Name, true);
  try {
    f.set.DeleteIndex(f.set.Index(0).Header.Name, true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TKorvelDataManager.DeleteIndex - last index deleted!");
  }
  EXPECT_EQ(f.set.Count(), 1);
}

// Opening: an intact file is taken as stored; a stale, short or foreign one is replaced.
TEST(IndexSet, LoadingTheIndexFile) {
  Fixture f;
  f.AddStandardIndexes();
  for (int i = 0; i < 50; ++i) f.table.Append(f.set, f.Random());
  f.set.SaveIndexFile();
  const std::string good = f.table.IndexBytes();
  const std::int32_t indexes = f.set.Count();
  // The same definitions as a table of format 4.0 writes them (21-byte names).
  TKvtIndexLayout oldLayout = f.table.IndexLayout();
  oldLayout.Version = 4.0;
  std::vector<const IndexHeaderType*> defs;
  for (std::int32_t i = 0; i < indexes; ++i) defs.push_back(&f.set.Index(i).Header);
  // Written with no arrays and a record count of 0, so it consists of header and definitions.
  const std::string foreign = KvtWriteIndexFile(f.table.ChangeCounter(), oldLayout, defs, {}, 0);

  // A damaged file is replaced by the record id index alone, or by all 6 system and automatic
  // indexes if a second system name was read before the fault. Definitions take 269 bytes, so a
  // cut at 300 falls into the second name, which starts at 285, and leaves 1 index; a fault in the
  // third definition leaves 6. ByZahlTitle is lost either way. Stale or invalid arrays keep all 7
  // definitions and are sorted again without writing the file.
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    bool readOnly;
    std::int32_t expectedIndexes;  // after loading
    bool rewritten;                // T.idx written again
  } cases[] = {
      {"intact", [](std::string&) {}, false, indexes, false},
      {"stale counter", [](std::string& b) { StoreI32(b.data(), LoadI32(b.data()) - 1); }, false, indexes, false},
      {"record out of range", [](std::string& b) { StoreI32(b.data() + b.size() - 4, 5000); }, false, indexes, false},
      {"definitions cut", [](std::string& b) { b.resize(300); }, false, 1, true},
      {"second definition damaged", [](std::string& b) { b[16 + 269] = 0; }, false, 1, true},
      {"third definition damaged", [](std::string& b) { b[16 + 2 * 269] = 0; }, false, 6, true},
      {"other version", [&](std::string& b) { b = foreign; }, false, 6, true},
      {"damaged, read-only", [](std::string& b) { b.resize(10); }, true, 1, false},
      {"empty file", [](std::string& b) { b.clear(); }, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.edit(bytes);
    f.table.SetIndexBytes(bytes);
    f.table.readOnly = c.readOnly;
    TKvtIndexSet loaded(f.table, Root());
    loaded.LoadIndexFile();
    EXPECT_EQ(loaded.Count(), c.expectedIndexes);
    for (std::int32_t i = 0; i < loaded.Count(); ++i) EXPECT_TRUE(loaded.Index(i).Built);
    ExpectIndexesValid(f.table, loaded);
    EXPECT_EQ(f.table.IndexBytes() != bytes, c.rewritten);
    if (std::string(c.what) == "intact")
      for (std::int32_t i = 0; i < indexes; ++i) EXPECT_EQ(loaded.Index(i).Records, f.set.Index(i).Records);
  }
  f.table.readOnly = false;
}

// The stored arrays of a current file are used as they are, not sorted again.
TEST(IndexSet, CurrentFileArraysAreTrusted) {
  Fixture f;
  f.set.InternalAddIndex("Z", "Zahl", "", "", 0, true);
  for (int i = 0; i < 20; ++i) f.table.Append(f.set, f.Make("t", 20 - i));
  f.set.SaveIndexFile();
  std::string bytes = f.table.IndexBytes();
  const std::size_t arrays = bytes.size() - 20 * 4;
  // Swaps the first two entries of the only array, which fills the last 20 * 4 = 80 bytes. The
  // file still lists every record once and its counter is current, so nothing but the sort order
  // is wrong, and loading must not notice.
  std::swap_ranges(bytes.begin() + std::ptrdiff_t(arrays), bytes.begin() + std::ptrdiff_t(arrays) + 4,
                   bytes.begin() + std::ptrdiff_t(arrays) + 4);
  f.table.SetIndexBytes(bytes);
  TKvtIndexSet loaded(f.table, Root());
  const auto fetches = f.table.fetches;
  loaded.LoadIndexFile();
  EXPECT_EQ(f.table.fetches, fetches);  // no record read
  EXPECT_EQ(loaded.Index(0).Records[0], f.set.Index(0).Records[1]);
}

TEST(IndexSet, EmptyTableFileNeedsNoRebuild) {
  Fixture f;
  f.AddStandardIndexes();
  f.set.SaveIndexFile();
  f.table.BumpChangeCounter();  // counters do not matter without records
  TKvtIndexSet loaded(f.table, Root());
  // Taken after the counter has moved on, so equal bytes later show that loading did not rewrite
  // the file.
  const std::string before = f.table.IndexBytes();
  loaded.LoadIndexFile();
  EXPECT_EQ(loaded.Count(), f.set.Count());
  EXPECT_EQ(f.table.IndexBytes(), before);
  for (std::int32_t i = 0; i < loaded.Count(); ++i) EXPECT_EQ(loaded.Index(i).Header, f.set.Index(i).Header);
}

}  // namespace
}  // namespace kvt::test
