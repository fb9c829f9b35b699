/*
 * Tests the dataset behaviour of TKorvelTable on a real single-file database: cursor movement,
 * appending and editing, searching, filtering, deleting and the messages of refused calls. The
 * fixture creates the table anew for each test in a temporary folder; Bind points a dataset at it,
 * OpenTable also opens it, and Add appends a record. Several tests open more than one dataset on
 * the same table to check what they share. Numbers in Wert mostly serve to identify the record
 * under the cursor.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tables/KvtDatabase.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtExcept.h"
#include "tables/KvtSession.h"
#include "tables/KvtTable.h"
#include "tests/container/TempDir.h"
#include "tests/tables/database/MessageOf.h"

namespace kvt {
namespace {

using namespace platform;
using ksfs::testing::TempDir;

using kvt::testing::MessageOf;

// A table "cheat" (Titel required, System, Wert, the id shown as "ID") in a single-file
// database, and helpers to open datasets on it.
class TableDatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("marnivale.edb");
    TKorvelTable t;
    Bind(t);
    // Each entry gives name, type, size and whether a value is required. Titel alone is required,
    // which the tests of refused posts depend on.
    t.CreateFieldDefs() = {{"ID", ftAutoInc, 0, false},
                           {"Titel", ftString, 40, true},
                           {"System", ftString, 20, false},
                           {"Wert", ftInteger, 0, false}};
    t.CreateTable();
  }
  // Sets names without opening, so it also serves datasets that are meant to fail on Open or to
  // stay closed.
  void Bind(TKorvelDataset& ds) {
    ds.SetDatabaseFileName(file_);
    ds.SetTableName("cheat");
  }
  // Each call gives the caller a dataset of its own, with its own cursor, on the same table.
  std::unique_ptr<TKorvelTable> OpenTable() {
    auto t = std::make_unique<TKorvelTable>();
    Bind(*t);
    t->Open();
    return t;
  }
  // A null system leaves the field unset, so it is stored as NULL. After Post the cursor stands on
  // the new record, and callers read from it directly.
  static void Add(TKorvelDataset& ds, const char* titel, const char* system, int wert) {
    ds.Append();
    ds.FieldByName("Titel").SetAsString(titel);
    if (system) ds.FieldByName("System").SetAsString(system);
    ds.FieldByName("Wert").SetAsInteger(wert);
    ds.Post();
  }
  TempDir dir_;
  std::string file_;
};

TEST_F(TableDatasetTest, NewEmptyTable) {
  auto t = OpenTable();
  // With no records there is no position: RecNo is 0, and the cursor is at the beginning and the
  // end at once.
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->RecNo(), 0);
  EXPECT_TRUE(t->Eof());
  EXPECT_TRUE(t->Bof());
  EXPECT_FALSE(t->Locate("Titel", Variant("abc"), loNone));
  EXPECT_EQ(t->CurrentVersion(), "6.20 ");
  // The id field is shown last, as an auto-increment field.
  EXPECT_EQ(t->Fields().back()->FieldName(), "ID");
  EXPECT_EQ(t->Fields().back()->DataType(), ftAutoInc);
}

TEST_F(TableDatasetTest, AppendPutsCursorOnNewRecordWithNextId) {
  auto t = OpenTable();
  Add(*t, "first", "PC", 1);
  // The first id is read rather than assumed; the next record is then expected to have exactly one
  // more.
  const std::int64_t firstId = t->FieldByName("ID").AsInteger();
  t->Append();
  EXPECT_EQ(t->RecNo(), 2);  // the table's count + 1 while inserting
  t->FieldByName("Titel").SetAsString("abc");
  t->Post();
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "abc");
  EXPECT_EQ(t->FieldByName("ID").AsInteger(), firstId + 1);
  EXPECT_EQ(t->RecNo(), 2);
  t->First();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "first");
  EXPECT_EQ(t->RecNo(), 1);
}

TEST_F(TableDatasetTest, LocateVariants) {
  auto t = OpenTable();
  Add(*t, "abc", "PC", 1);
  Add(*t, "abc", "PS2", 2);
  Add(*t, "Crimson Harbor", "PC", 3);
  Add(*t, "Nameless", nullptr, 4);  // System NULL
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int wert;  // 0: not found
  } cases[] = {
      {"titel", Variant("ABC"), loCaseInsensitive, 1},
      {"titel", Variant("ABC"), loNone, 0},
      {"titel", Variant("abc"), loNone, 1},
      {"titel;system", Variant(std::vector<Variant>{Variant("abc"), Variant("PS2")}), loNone, 2},
      {"titel;system", Variant(std::vector<Variant>{Variant("abc"), Variant("Wii")}), loNone, 0},
      {"system", Variant(""), loNone, 4},
      {"titel", Variant("Cr"), loPartialKey, 3},
      {"titel", Variant("Cr"), loNone, 0},
      {"titel", Variant("cr"), loCaseInsensitivePartialKey, 3},
      {"wert", Variant(3), loNone, 3},
      {"ID", Variant(2), loNone, 2},
  };
  for (const Case& c : cases) {
    // Starting on the last record, Wert 4, makes a wrong move visible: after a failed search Wert
    // must still read 4. For the row that expects record 4 itself, Wert cannot tell success from
    // failure, so the returned flag is checked separately.
    t->Last();  // a failed Locate must not move the cursor
    const bool found = t->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.wert != 0) << c.fields << " " << c.values.AsString();
    EXPECT_EQ(t->FieldByName("Wert").AsInteger(), found ? c.wert : 4) << c.fields;
  }
  EXPECT_EQ(MessageOf([&] { t->Locate("nosuch", Variant("x"), loNone); }), "Field 'nosuch' not found");
  // The two "abc" records have "PC" and "PS2" as System, so a NULL in the second value matches
  // neither of them.
  EXPECT_FALSE(t->Locate("titel;system", Variant(std::vector<Variant>{Variant("abc"), Variant::Null()}), loNone));
  // Lookup returns the value of the result field instead of a flag. It compares with case, so the
  // lower-case title finds nothing and gives NULL.
  EXPECT_EQ(t->Lookup("titel", Variant("Crimson Harbor"), "Wert").AsInteger(), 3);
  EXPECT_TRUE(t->Lookup("titel", Variant("crimson harbor"), "Wert").IsNull());
}

TEST_F(TableDatasetTest, RequiredFieldFailureKeepsEditState) {
  auto t = OpenTable();
  t->Append();
  t->FieldByName("System").SetAsString("PC");
  EXPECT_EQ(MessageOf([&] { t->Post(); }), "Field 'Titel' must have a value");
  // The refused Post leaves the insert open, so the missing title can be filled in and the same
  // record posted without starting again.
  EXPECT_EQ(t->State(), dsInsert);
  t->FieldByName("Titel").SetAsString("now");
  t->Post();
  EXPECT_EQ(t->RecordCount(), 1);
  t->Edit();
  t->FieldByName("Titel").SetAsString("");  // an empty string is NULL
  EXPECT_EQ(MessageOf([&] { t->Post(); }), "Field 'Titel' must have a value");
  EXPECT_EQ(t->State(), dsEdit);
  // Cancel drops the emptied title, and the record shows the value posted before the edit.
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "now");
}

TEST_F(TableDatasetTest, FieldWriteOutsideEditRaisesCode1085) {
  auto t = OpenTable();
  Add(*t, "x", "PC", 1);
  try {
    t->FieldByName("Wert").SetAsInteger(5);
    // Without this line a write that raised nothing would let the test pass.
    ADD_FAILURE() << "no exception";
  } catch (const KvtException& e) {
    EXPECT_EQ(e.NativeError(), kvErrNotEditing);
  }
}

TEST_F(TableDatasetTest, TwoDatasetsSeeEachOthersAppendsAndEdits) {
  auto a = OpenTable();
  auto b = OpenTable();
  // Both datasets work through one data manager, and the append made through a is counted by b
  // without reopening.
  EXPECT_EQ(a->DataManager(), b->DataManager());
  Add(*a, "one", "PC", 1);
  EXPECT_EQ(b->RecordCount(), 1);
  b->First();
  EXPECT_EQ(b->FieldByName("Titel").AsString(), "one");
  b->Edit();
  b->FieldByName("Wert").SetAsInteger(7);
  b->Post();
  // The cursor of a is still on the record that b changed. The new value is expected after a
  // Refresh; what a shows before that is not tested.
  a->Refresh();
  EXPECT_EQ(a->FieldByName("Wert").AsInteger(), 7);
  // Both begin an append: the second posted still gets an id of its own.
  a->Append();
  b->Append();
  a->FieldByName("Titel").SetAsString("two");
  b->FieldByName("Titel").SetAsString("three");
  a->Post();
  b->Post();
  EXPECT_NE(a->FieldByName("ID").AsInteger(), b->FieldByName("ID").AsInteger());
  EXPECT_EQ(a->RecordCount(), 3);
}

TEST_F(TableDatasetTest, DeleteFirstOfThree) {
  auto t = OpenTable();
  Add(*t, "one", "PC", 1);
  Add(*t, "two", "PC", 2);
  Add(*t, "three", "PC", 3);
  // Record numbers count from 1, so 3 is the last of the three records.
  t->SetRecNo(3);
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "three");
  t->SetRecNo(9);  // outside the table: ignored
  EXPECT_EQ(t->RecNo(), 3);
  t->First();
  t->Delete();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "two");  // the cursor goes on to the next one
  EXPECT_EQ(t->RecordCount(), 2);
  // Walks the table again from the start, because the deletion must leave the remaining records in
  // their order: "two", "three", then the end.
  t->First();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "two");
  t->Next();
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "three");
  t->Next();
  EXPECT_TRUE(t->Eof());
}

TEST_F(TableDatasetTest, RecordsSurviveReopen) {
  {
    // This dataset is destroyed at the end of the block, before the next one opens, so the record
    // has to come back from the database file.
    auto t = OpenTable();
    Add(*t, "kept", "PC", 9);
  }
  auto t = OpenTable();
  ASSERT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "kept");
  EXPECT_EQ(t->FieldByName("Wert").AsInteger(), 9);
}

TEST_F(TableDatasetTest, Filters) {
  auto t = OpenTable();
  // Wert runs from 1 to 6. Odd numbers get "PC" and even ones "Wii", so "Wii" stands for 2, 4 and
  // 6.
  for (int i = 1; i <= 6; ++i) Add(*t, ("t" + std::to_string(i)).c_str(), i % 2 ? "PC" : "Wii", i);
  t->SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("Wert").AsInteger() > 2; });
  // The cursor was on the last record, Wert 6. Switching the filter on takes it to the first
  // accepted record, Wert 3, and the walk then meets 3, 4, 5 and 6.
  t->SetFiltered(true);
  EXPECT_EQ(t->FieldByName("Wert").AsInteger(), 3);
  int seen = 0;
  for (t->First(); !t->Eof(); t->Next()) ++seen;
  EXPECT_EQ(seen, 4);
  // The handler is removed so that the text alone decides. Filtered is still on, so each new text
  // takes effect at once: first 2, 4 and 6 remain, then 5 and 6.
  t->SetOnFilterRecord(nullptr);
  t->SetFilter("System = 'Wii'");
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->FieldByName("Wert").AsInteger(), 2);
  t->SetFilter("Wert >= 5");
  EXPECT_EQ(t->RecordCount(), 2);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 6);
}

TEST_F(TableDatasetTest, FindOperationsSearchWithTheFilterText) {
  auto t = OpenTable();
  // The order matters: the titles with "b" are records 2, 3 and 5, so moving between the last two
  // has to skip "cherry" in both directions.
  for (const char* titel : {"apple", "banana", "blueberry", "cherry", "bilberry"}) Add(*t, titel, "PC", 1);
  // Filtered stays off. The text is used by the Find calls alone, and the star stands for the rest
  // of the title.
  t->SetFilter("Titel = 'b*'");
  EXPECT_TRUE(t->FindFirst());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "banana");
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "blueberry");
  EXPECT_TRUE(t->FindNext());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "bilberry");
  EXPECT_FALSE(t->FindNext());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "bilberry");  // a failed find stays
  EXPECT_TRUE(t->FindPrior());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "blueberry");
  EXPECT_TRUE(t->FindLast());
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "bilberry");
  EXPECT_EQ(t->RecordCount(), 5);  // the filter never narrowed the view
  // Like the older engine's filters: without Filtered they are plain moves.
  t->SetBDELikeFilter(true);
  EXPECT_TRUE(t->FindFirst());
  // "apple" does not match the filter text, which shows that FindFirst has become a plain move to
  // the first record.
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "apple");
}

TEST_F(TableDatasetTest, OpenFailuresAndClosedDatasets) {
  TKorvelTable missing;
  Bind(missing);
  missing.SetTableName("nosuch");
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(MessageOf([&] { missing.Open(); }), "TKorvelDataset.OpenTable - table \"nosuch\" does not exist.");
  EXPECT_FALSE(missing.Active());
  TKorvelTable elsewhere;
  elsewhere.SetDatabaseFileName(dir_.File("absent.edb"));
  elsewhere.SetTableName("cheat");
  EXPECT_FALSE(elsewhere.Exists());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("absent.edb")));  // asking creates nothing
  TKorvelTable t;
  Bind(t);
  EXPECT_TRUE(t.Exists());
  EXPECT_EQ(MessageOf([&] { t.RecNo(); }), "Error in TKorvelDataSet.GetRecNo - no table was opened.");
  EXPECT_EQ(MessageOf([&] { t.RecordCount(); }), "Error in TKorvelDataSet.GetRecordCount - no table was opened.");
  t.Open();
  EXPECT_EQ(MessageOf([&] { t.CreateTable(); }),
            "TKorvelDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  // This dataset is not open itself; it is refused because t still holds the table open.
  TKorvelTable other;
  Bind(other);
  EXPECT_EQ(MessageOf([&] { other.CreateTable(); }), "TKorvelDataSet.InternalCreateTable - Table is busy, table cheat");
}

TEST_F(TableDatasetTest, ChangingDatabaseFileNameClosesTables) {
  TKorvelDatabase db("KorvelDatabase1");
  // The table below finds db by this database name, not by the component name given to the
  // constructor or by a file name.
  db.SetDatabaseName("marnivale");
  db.SetDatabaseFileName(file_);
  TKorvelTable t;
  t.SetDatabaseName("marnivale");
  t.SetTableName("cheat");
  t.Open();
  EXPECT_EQ(t.Database(), &db);
  EXPECT_TRUE(db.Connected());
  // Changing the file must disconnect db and close t with it, or t would go on working on the old
  // file.
  db.SetDatabaseFileName(dir_.File("other.edb"));
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(db.Connected());
  // The next open finds the database on its new file, where the table does not exist.
  EXPECT_EQ(MessageOf([&] { t.Open(); }), "TKorvelDataset.OpenTable - table \"cheat\" does not exist.");
  // The failed open leaves a database file behind, unlike Exists, which in the test above leaves
  // an absent file absent.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("other.edb")));
}

}  // namespace
}  // namespace kvt
