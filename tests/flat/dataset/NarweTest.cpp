// The flat-table dataset over real table files: opening and its messages, field reads and
// writes with their conversions, editing, bookmarks, Locate, filters, ranges, master-detail
// and blob streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flat/dataset/Narwe.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweCreate.h"
#include "platform/DataSource.h"
#include "platform/DateTime.h"
#include "platform/File.h"

namespace flat {
namespace {

namespace fs = std::filesystem;
using platform::Variant;

TFieldSchema Field(const char* name, char type, int size = 0) {
  TFieldSchema f;
  f.Name = name;
  f.Type = type;
  f.Size = size;
  return f;
}

// SetUp creates the table but leaves ds_ closed, so that a test can set properties or provoke open
// errors before its own Open.
class NarweTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("narwe_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    table_ = (dir_ / "cheats.nwt").string();
    TTableSchema schema;
    schema.FormatVersion = 4.0;
    TFieldSchema seite = Field("Seite", 'I');
    // Default and limits are given as text in the schema and come back from the open field as the
    // default expression "7" and the numbers 1 and 999.
    seite.HasDefault = true;
    seite.Default = "7";
    seite.HasMin = seite.HasMax = true;
    seite.Min = "1";
    seite.Max = "999";
    // The schema size is one more than the characters a field holds: 21 here shows up as 20 in the
    // field definitions.
    TFieldSchema titel = Field("Titel", 'S', 21);
    titel.Required = true;
    schema.Fields = {titel, Field("Text", 'M'), Field("Date", 'D'), seite, Field("Preis", 'R'),
                   Field("Neu", 'B'), Field("System", 'S', 21)};
    TIndexSchema primary;
    primary.Name = "Primary";
    // Both fields form the key, so one title may exist once per system; the Locate test stores
    // "Mr. X" twice this way.
    primary.Fields = {"Titel", "System"};
    TIndexSchema ci;
    ci.Name = "TitelCI";
    ci.Fields = {"Titel"};
    ci.CaseInsensitive = true;
    TIndexSchema bySystem;
    bySystem.Name = "BySystem";
    // System comes first so that a range or a master value can pick out one system, with its
    // titles in order.
    bySystem.Fields = {"System", "Titel"};
    schema.Indexes = {primary, ci, bySystem};
    schema.BlobBlockSize = 64;
    CreateTable(table_, schema);
    ds_.SetTableName(table_);
  }
  void TearDown() override {
    ds_.Close();
    fs::remove_all(dir_);
  }

  // Post leaves the cursor on the added record, and callers read its fields straight away. An
  // empty text is not assigned at all, so the memo stays as Append left it.
  void Add(const std::string& titel, const std::string& system = "PC", const std::string& text = "") {
    ds_.Append();
    ds_.FieldByName("Titel").SetAsString(titel);
    ds_.FieldByName("System").SetAsString(system);
    if (!text.empty()) ds_.FieldByName("Text").SetAsString(text);
    ds_.Post();
  }
  // Moves the cursor: afterwards the dataset stands on the last record with Eof set, or on none if
  // nothing is visible.
  std::vector<std::string> Titles() {
    std::vector<std::string> out;
    ds_.First();
    while (!ds_.Eof()) {
      out.push_back(ds_.FieldByName("Titel").AsString());
      ds_.Next();
    }
    return out;
  }
  // The upper-case name also exercises that field names are found regardless of case, unlike index
  // names.
  std::string Titel() { return ds_.FieldByName("TITEL").AsString(); }
  std::string OpenError() {
    try {
      ds_.Open();
    } catch (const EDatabaseError& e) {
      return e.Message();
    }
    // Returned when Open succeeds, so a comparison with an expected message fails with a readable
    // text rather than an exception.
    return "(opened)";
  }

  fs::path dir_;
  std::string table_;
  TNarwe ds_;
};

TEST_F(NarweTest, OpenErrors) {
  TNarwe missing;
  missing.SetTableName((dir_ / "nope.nwt").string());
  try {
    missing.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "File not found: " + (dir_ / "nope.nwt").string());
  }

  // Another writer holds the table: one attempt without retries.
  TNarwe writer;
  writer.SetTableName(table_);
  writer.Open();
  EXPECT_EQ(OpenError(), table_ + " cannot be opened for exclusive use.");
  // The writer must let go first, or the next Open would report the exclusive-use message instead
  // of the bad index name.
  writer.Close();

  // While the dataset is closed a wrong index name is accepted and only Open reports it; on an
  // open dataset SetIndexName throws at once.
  ds_.SetIndexName("NoSuchIndex");
  EXPECT_EQ(OpenError(), "NoSuchIndex is not a valid index name");
  EXPECT_FALSE(ds_.Active());
  // An empty name goes back to the default index, so the next Open gets as far as the removed
  // index file.
  ds_.SetIndexName("");

  // A damaged table (index file missing) is reported with the rebuild hint.
  fs::remove(dir_ / "cheats.nb1");
  EXPECT_EQ(OpenError(), table_ + " cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild");
}

TEST_F(NarweTest, FieldDefinitionsAndConstraints) {
  ds_.UpdateFieldDefs();  // works while closed
  ASSERT_EQ(ds_.FieldDefs().size(), 7u);
  EXPECT_EQ(ds_.FieldDefs()[0].DataType, platform::ftString);
  EXPECT_EQ(ds_.FieldDefs()[0].Size, 20);
  EXPECT_EQ(ds_.FieldDefs()[1].DataType, platform::ftMemo);
  EXPECT_EQ(ds_.FieldDefs()[2].DataType, platform::ftDateTime);
  EXPECT_EQ(ds_.FieldDefs()[4].DataType, platform::ftFloat);
  EXPECT_EQ(ds_.FieldDefs()[5].DataType, platform::ftBoolean);
  ds_.Open();
  EXPECT_TRUE(ds_.FieldByName("Titel").Required());
  EXPECT_EQ(ds_.FieldByName("Seite").DefaultExpression(), "7");
  EXPECT_EQ(ds_.FieldByName("Seite").MinValue(), 1);
  EXPECT_EQ(ds_.FieldByName("Seite").MaxValue(), 999);
  // With no index name set the first index is in use. This list ends in a semicolon, while the
  // Fields of an index definition have none at the end.
  EXPECT_EQ(ds_.IndexFieldNames(), "Titel;System;");
  auto defs = ds_.IndexDefs();
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_TRUE(defs[0].Primary);
  EXPECT_TRUE(defs[1].CaseInsensitive);
  EXPECT_EQ(defs[2].Fields, "System;Titel");
}

TEST_F(NarweTest, WritesReadBackWithConversions) {
  ds_.Open();
  // An empty table has no current record, which RecNo reports as -1 rather than 0.
  EXPECT_EQ(ds_.RecNo(), -1);
  EXPECT_EQ(ds_.RecordCount(), 0);
  const double when = platform::EncodeDate(2008, 9, 1) + 0.75;
  ds_.Append();
  EXPECT_EQ(ds_.FieldByName("Seite").AsInteger(), 7);  // default
  ds_.FieldByName("Titel").SetAsString("Alpha");
  ds_.FieldByName("Date").SetAsDateTime(when);
  // 0.1 has no finite binary form. With 39 fraction bits one step is about 1.8e-12, so the stored
  // value stays well within the 1e-11 allowed below.
  ds_.FieldByName("Preis").SetAsFloat(0.1);
  ds_.FieldByName("Neu").SetAsBoolean(true);
  ds_.FieldByName("System").SetAsString("");  // stored as null
  ds_.FieldByName("Text").SetAsString("{\\rtf1 hello}");
  ds_.Post();
  // Closing and opening again makes the checks below read what the files hold, not the edit
  // buffer.
  ds_.Close();
  ds_.Open();
  EXPECT_EQ(Titel(), "Alpha");
  EXPECT_DOUBLE_EQ(ds_.FieldByName("Date").AsDateTime(), when);
  // Real fields keep 39 fraction bits: close to, not exactly, the double.
  EXPECT_NEAR(ds_.FieldByName("Preis").AsFloat(), 0.1, 1e-11);
  EXPECT_TRUE(ds_.FieldByName("Neu").AsBoolean());
  EXPECT_TRUE(ds_.FieldByName("System").IsNull());
  EXPECT_EQ(ds_.FieldByName("System").AsString(), "");
  EXPECT_EQ(ds_.FieldByName("Text").AsString(), "{\\rtf1 hello}");
  EXPECT_EQ(ds_.FieldByName("Seite").AsInteger(), 7);

  // Required field and the limits copied from the table.
  ds_.Append();
  EXPECT_THROW(ds_.Post(), EDatabaseError);
  // The limit is enforced when the value is assigned, not at Post: 1000 is above the maximum of
  // 999.
  EXPECT_THROW(ds_.FieldByName("Seite").SetAsInteger(1000), EDatabaseError);
  ds_.Cancel();
  // Key violation; the record stays in insert state with its memo and posts once corrected.
  ds_.Append();
  ds_.FieldByName("Titel").SetAsString("Alpha");
  ds_.FieldByName("Text").SetAsString("kept");
  // System is null in both records, the first having been given an empty text, so two null key
  // parts count as equal here.
  EXPECT_THROW(ds_.Post(), EDuplicateKeyError);
  EXPECT_EQ(ds_.State(), platform::dsInsert);
  ds_.FieldByName("Titel").SetAsString("Beta");
  ds_.Post();
  EXPECT_EQ(ds_.FieldByName("Text").AsString(), "kept");
  EXPECT_EQ(ds_.RecordCount(), 2);
}

TEST_F(NarweTest, RecNoRecordCountAndWalks) {
  ds_.Open();
  // Added out of order, so the sorted results below come from the index and not from the order of
  // writing.
  for (auto t : {"e", "c", "a", "d", "b"}) Add(t);
  ds_.First();
  EXPECT_EQ(ds_.RecNo(), 1);
  ds_.Last();
  EXPECT_EQ(ds_.RecNo(), 5);
  EXPECT_EQ(ds_.RecordCount(), 5);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(ds_.Eof());
  EXPECT_EQ(Titel(), "e");  // Next on the last record keeps it
  ds_.SetRecNo(3);
  EXPECT_EQ(Titel(), "c");
  EXPECT_EQ(ds_.RecNo(), 3);
  ds_.SetIndexName("BySystem");
  EXPECT_EQ(ds_.IndexName(), "BySystem");
  // All five records share the system PC, so "c" would be third in this index too; position 1
  // shows that switching the index went to the first record.
  EXPECT_EQ(ds_.RecNo(), 1);
  EXPECT_THROW(ds_.SetIndexName("bysystem"), EDatabaseError);  // names match exactly
  // The refused index name changed nothing: the cursor is still on "a", and after its deletion the
  // following record "b" is current.
  ds_.Delete();
  EXPECT_EQ(ds_.RecordCount(), 4);
  EXPECT_EQ(Titel(), "b");
  ds_.EmptyTable();
  EXPECT_EQ(ds_.RecordCount(), 0);
  EXPECT_EQ(ds_.RecNo(), -1);
  EXPECT_TRUE(ds_.Eof() && ds_.Bof());
}

// Records appended to an empty table are found by Locate and shown by a walk at once.
TEST_F(NarweTest, AppendsToAnEmptyTableAreFoundAndWalked) {
  ds_.Open();
  Add("Zulu");
  Add("Alpha");
  EXPECT_TRUE(ds_.Locate("Titel", Variant("Zulu"), platform::loNone));
  EXPECT_EQ(Titel(), "Zulu");
  EXPECT_TRUE(ds_.Locate("Titel", Variant("Alpha"), platform::loNone));
  EXPECT_EQ(Titel(), "Alpha");
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Alpha", "Zulu"}));
}

TEST_F(NarweTest, LocateOptionsAndFields) {
  ds_.Open();
  Add("Abc", "PC");
  Add("Mr. X", "Wii");
  Add("Mr. X", "X.Box 360");
  Add("abd", "PC");
  ds_.Last();
  // The order is by bytes, capitals first, so "abd" is last and this is position 4.
  const int before = ds_.RecNo();
  // The search box: case-insensitive prefix, letters A-Z only.
  EXPECT_TRUE(ds_.Locate("TITEL", Variant("ab"), platform::loCaseInsensitivePartialKey));
  EXPECT_EQ(Titel(), "Abc");
  EXPECT_TRUE(ds_.Locate("TITEL", Variant("ab"), platform::loPartialKey));
  EXPECT_EQ(Titel(), "abd");
  ds_.Last();
  // The whole searched text must fit: "Abc" begins with "abc" but is too short for "abcd".
  EXPECT_FALSE(ds_.Locate("TITEL", Variant("abcd"), platform::loCaseInsensitivePartialKey));
  EXPECT_FALSE(ds_.Locate("TITEL", Variant("ABC"), platform::loNone));
  EXPECT_EQ(ds_.RecNo(), before);  // not found: the cursor stays
  // Two fields, as the console merge asks.
  EXPECT_TRUE(ds_.Locate("titel;system", Variant({Variant("Mr. X"), Variant("X.Box 360")}), platform::loNone));
  // The Wii record of the same title sorts first, so reaching this one shows that the second value
  // was compared as well.
  EXPECT_EQ(ds_.FieldByName("System").AsString(), "X.Box 360");
  // A field that is not a data field, one that does not exist, a value no field can hold.
  EXPECT_THROW(ds_.Locate("Nope", Variant("x"), platform::loNone), EDatabaseError);
  // An unknown field name throws, whereas text that cannot become a number simply finds nothing.
  EXPECT_FALSE(ds_.Locate("Seite", Variant("abc"), platform::loNone));
  // Lookup leaves the cursor.
  ds_.First();
  EXPECT_EQ(ds_.Lookup("Titel;System", Variant({Variant("Mr. X"), Variant("Wii")}), "System").AsString(), "Wii");
  EXPECT_TRUE(ds_.Lookup("Titel", Variant("nothing"), "System").IsNull());
  EXPECT_EQ(Titel(), "Abc");
}

TEST_F(NarweTest, CancelReturnsToTheRecordBefore) {
  ds_.Open();
  for (auto t : {"a", "b", "c"}) Add(t);
  ds_.First();
  // The cursor is put on the middle record so that a Cancel falling back to either end would show
  // "a" or "c" and fail.
  ds_.Next();
  ds_.Append();
  ds_.FieldByName("Titel").SetAsString("zzz");
  ds_.Cancel();
  EXPECT_EQ(Titel(), "b");
  EXPECT_EQ(ds_.RecNo(), 2);
  EXPECT_EQ(ds_.RecordCount(), 3);
  // An edit that is cancelled leaves the stored record, memo included.
  ds_.Edit();
  ds_.FieldByName("Titel").SetAsString("bb");
  ds_.FieldByName("Text").SetAsString("changed");
  ds_.Cancel();
  EXPECT_EQ(Titel(), "b");
  EXPECT_EQ(ds_.FieldByName("Text").AsString(), "");
  // Reopening checks that neither the cancelled append nor the cancelled edit reached the files.
  ds_.Close();
  ds_.Open();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(NarweTest, Bookmarks) {
  ds_.Open();
  for (auto t : {"a", "b", "c"}) Add(t);
  ds_.First();
  const auto a = ds_.GetBookmark();
  ds_.Next();
  const auto b = ds_.GetBookmark();
  EXPECT_EQ(ds_.CompareBookmarks(a, a), 0);
  // The result is 1 in both directions: it tells only whether two bookmarks differ, not which
  // record comes first.
  EXPECT_EQ(ds_.CompareBookmarks(a, b), 1);
  EXPECT_EQ(ds_.CompareBookmarks(b, a), 1);
  // Two empty bookmarks compare as equal although an empty one is not valid.
  EXPECT_EQ(ds_.CompareBookmarks({}, {}), 0);
  EXPECT_TRUE(ds_.BookmarkValid(a));
  EXPECT_FALSE(ds_.BookmarkValid({}));
  ds_.Last();
  ds_.GotoBookmark(a);
  EXPECT_EQ(Titel(), "a");
  ds_.Delete();
  EXPECT_FALSE(ds_.BookmarkValid(a));
  try {
    ds_.GotoBookmark(a);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "The bookmarked record is unavailable or deleted");
  }
}

TEST_F(NarweTest, FiltersWithOptions) {
  ds_.Open();
  for (auto t : {"Abc", "abd", "xyz", "AB", "ab*"}) Add(t);
  EXPECT_TRUE(ds_.IsSequenced());
  ds_.SetFilter("Titel = 'ab*'");
  // The first option ignores case. With the second off, the asterisk at the end of the constant
  // stands for any ending, so only xyz drops out.
  ds_.SetFilterOptions({true, false});
  ds_.SetFiltered(true);
  EXPECT_FALSE(ds_.IsSequenced());
  EXPECT_EQ(ds_.RecordCount(), 4);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"AB", "Abc", "ab*", "abd"}));

  ds_.SetFilterOptions({false, false});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"ab*", "abd"}));
  EXPECT_EQ(ds_.RecordCount(), 2);
  // Positions stay those of the whole order: the records left out still count.
  ds_.First();
  // The whole order is AB, Abc, ab*, abd, xyz; the first record that passes is therefore third.
  EXPECT_EQ(ds_.RecNo(), 3);
  // Now the asterisk is an ordinary character, so "abd" no longer matches.
  ds_.SetFilterOptions({false, true});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"ab*"}));
  ds_.SetFilterOptions({true, true});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"AB"}));

  // A text that does not prepare fails and the old one stays.
  try {
    ds_.SetFilter("Titel = 'ab");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Unterminated string constant");
  }
  EXPECT_EQ(ds_.Filter(), "Titel = 'ab*'");
  EXPECT_THROW(ds_.SetFilter("Nope = 1"), EDatabaseError);

  // OnFilterRecord together with the expression; nothing passing.
  ds_.SetFilterOptions({true, false});
  // A record must pass both the expression and this handler: AB satisfies the expression but is
  // turned down here, leaving three.
  ds_.SetOnFilterRecord([](platform::TDataSet& d, bool& accept) { accept = d.FieldByName("Titel").AsString() != "AB"; });
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Abc", "ab*", "abd"}));
  EXPECT_EQ(ds_.RecordCount(), 3);
  ds_.SetFilter("Titel = 'nothing'");
  EXPECT_EQ(ds_.RecordCount(), 0);
  EXPECT_TRUE(ds_.IsEmpty());
  // This switches off the expression and the handler together, so all five records are back.
  ds_.SetFiltered(false);
  EXPECT_EQ(ds_.RecordCount(), 5);

  // Find operations filter one move while Filtered is off.
  ds_.SetOnFilterRecord(nullptr);
  // With Filtered off, the expression hides nothing from ordinary moves and is used only by the
  // Find calls.
  ds_.SetFilter("Titel = 'ab*'");
  ds_.SetFilterOptions({true, false});
  ds_.First();
  EXPECT_EQ(Titel(), "AB");
  EXPECT_TRUE(ds_.FindLast());
  EXPECT_EQ(Titel(), "abd");
  // A Find that has no match returns false and puts the cursor back on the record it started from.
  EXPECT_FALSE(ds_.FindNext());  // xyz does not pass
  EXPECT_EQ(Titel(), "abd");
  EXPECT_TRUE(ds_.FindPrior());
  EXPECT_EQ(Titel(), "ab*");
  ds_.Last();
  EXPECT_EQ(Titel(), "xyz");  // the filter is off again
  EXPECT_TRUE(ds_.FindFirst());
  EXPECT_EQ(Titel(), "AB");

  // A filter set before opening is applied on the first fetch.
  ds_.Close();
  ds_.SetOnFilterRecord(nullptr);
  ds_.SetFilter("Titel > 'b'");
  ds_.SetFiltered(true);
  ds_.Open();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"xyz"}));
}

TEST_F(NarweTest, RangesAndMasterDetail) {
  ds_.Open();
  Add("a", "Wii");
  Add("b", "PC");
  Add("c", "Wii");
  Add("d", "Playstation");
  ds_.SetIndexName("BySystem");
  // The values belong to the leading fields of the current index, here System, and both ends are
  // included. With Titel left out, every title of the system is in the range.
  ds_.ApplyRange({"Wii"}, {"Wii"});
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ds_.RecordCount(), 2);
  ds_.CancelRange();
  EXPECT_EQ(ds_.RecordCount(), 4);

  // Master: a one-field table of systems; the detail follows its current record.
  const std::string masterName = (dir_ / "systems.nwt").string();
  TTableSchema schema;
  schema.Fields = {Field("Name", 'S', 21)};
  TIndexSchema p;
  p.Name = "Primary";
  p.Fields = {"Name"};
  schema.Indexes = {p};
  CreateTable(masterName, schema);
  TNarwe master;
  master.SetTableName(masterName);
  master.Open();
  for (auto s : {"PC", "Wii"}) {
    master.Append();
    master.FieldByName("Name").SetAsString(s);
    master.Post();
  }
  platform::TDataSource source(&master);
  // "Name" is paired with the first field of the detail's current index, so BySystem must still be
  // selected; under Primary the system name would be matched against titles.
  ds_.SetMasterFields("Name");
  ds_.SetMasterSource(&source);
  master.First();
  // Moving the master is enough to narrow the detail; no call on ds_ sets this range. "d" on
  // Playstation matches neither master record.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"b"}));
  master.Next();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "c"}));
  // A new detail record gets the master's value.
  ds_.Append();
  EXPECT_EQ(ds_.FieldByName("System").AsString(), "Wii");
  ds_.FieldByName("Titel").SetAsString("e");
  ds_.Post();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "c", "e"}));
  // Detaching lifts the range, so all five records count again. source and master are locals that
  // are destroyed before ds_, so the detail must not keep pointing at them.
  ds_.SetMasterSource(nullptr);
  EXPECT_EQ(ds_.RecordCount(), 5);
}

TEST_F(NarweTest, BlobStreams) {
  ds_.Open();
  // 200 characters fill exactly five payloads, so the byte appended below has to go into a sixth
  // block.
  const std::string big(200, 'x');  // several 40-byte payloads
  Add("a", "PC", big);
  EXPECT_EQ(ds_.FieldByName("Text").AsString(), big);
  ds_.Edit();
  {
    auto s = ds_.CreateBlobStream(ds_.FieldByName("Text"), platform::TBlobStreamMode::bmReadWrite);
    // Seek returns the new position, which at the end equals the size; writing there lengthens the
    // blob from 200 to 201 bytes.
    EXPECT_EQ(s->Seek(0, platform::TSeekOrigin::End), 200);
    s->Write("!", 1);
    EXPECT_EQ(s->Size(), 201);
    // Three back from 201 is offset 198: the last two x and the added mark. The buffer has no
    // terminator, so its length is passed to the string below.
    s->Seek(-3, platform::TSeekOrigin::End);
    char tail[3];
    EXPECT_EQ(s->Read(tail, 3), 3u);
    EXPECT_EQ(std::string(tail, 3), "xx!");
  }
  ds_.Post();
  ds_.Close();
  ds_.Open();
  EXPECT_EQ(ds_.FieldByName("Text").AsString(), big + "!");
  // Writing needs edit state; an emptied memo becomes null.
  EXPECT_THROW(ds_.CreateBlobStream(ds_.FieldByName("Text"), platform::TBlobStreamMode::bmWrite), EDatabaseError);
  ds_.Edit();
  ds_.FieldByName("Text").SetAsString("");
  ds_.Post();
  EXPECT_TRUE(ds_.FieldByName("Text").IsNull());
}

TEST_F(NarweTest, ReadOnlyDatasetRefusesChanges) {
  ds_.Open();
  // The record has to be written before the dataset becomes read-only, and that switch needs a
  // closed dataset.
  Add("a");
  ds_.Close();
  ds_.SetReadOnly(true);
  ds_.Open();
  EXPECT_FALSE(ds_.CanModify());
  EXPECT_THROW(ds_.Edit(), EDatabaseError);
  EXPECT_THROW(ds_.SetReadOnly(false), EDatabaseError);  // only while closed
  // Readers share the table.
  TNarwe other;
  other.SetTableName(table_);
  other.SetReadOnly(true);
  // ds_ still has the table open here. Two read-only datasets can share it, whereas in OpenErrors
  // an open writer kept the second one out.
  other.Open();
  EXPECT_EQ(other.RecordCount(), 1);
}

}  // namespace
}  // namespace flat
