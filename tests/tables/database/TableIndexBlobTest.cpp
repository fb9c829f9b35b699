/*
 * Tests indexes, memo values, table files and passwords on tables stored as separate files in a
 * folder. The fixture's Create makes the table "walk", plain or encrypted; unlike a SetUp it must
 * be called by the test itself before Open. Add fills the table, and Titles returns the titles in
 * the current index order, which is how the tests see whether an index sorts correctly. Blocks in
 * braces close a dataset before the next step, so that later reads start from the files or the
 * table is free to be renamed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tables/KvtDatabase.h"
#include "tables/KvtIndexDefs.h"
#include "tables/KvtTable.h"
#include "tests/container/TempDir.h"
#include "tests/tables/database/MessageOf.h"

namespace kvt {
namespace {

using namespace platform;
using ksfs::testing::TempDir;

using kvt::testing::MessageOf;

// "walk": Titel (unique index "Titel", case-insensitive index "TitelCi"), a memo Text, Seite.
class TableIndexBlobTest : public ::testing::Test {
 protected:
  void Create(bool encrypted = false) {
    TKorvelTable t;
    Bind(t);
    t.CreateFieldDefs() = {{"Titel", ftString, 60, true}, {"Text", ftMemo, 0, false}, {"Seite", ftInteger, 0, false}};
    // Each entry gives the index name, its fields, those compared without case, those sorted
    // downwards, and the options. TitelCi is not unique, so titles that differ in case alone can
    // stand side by side.
    t.CreateIndexDefs() = {{"Titel", "Titel", "", "", ixUnique}, {"TitelCi", "Titel", "Titel", "", 0},
                           {"SeiteDown", "Seite", "", "Seite", 0}};
    t.SetEncrypted(encrypted);
    t.SetPassword(encrypted ? "tabelle" : "");
    t.CreateTable();
  }
  void Bind(TKorvelDataset& ds) {
    ds.SetDatabaseName(dir_.Path());  // a folder of tables
    ds.SetTableName("walk");
  }
  // The empty default password fits tables created without encryption.
  std::unique_ptr<TKorvelTable> Open(const char* password = "") {
    auto t = std::make_unique<TKorvelTable>();
    Bind(*t);
    t->SetPassword(password);
    t->Open();
    return t;
  }
  static void Add(TKorvelDataset& ds, const std::string& titel, const std::string& text, int seite) {
    ds.Append();
    ds.FieldByName("Titel").SetAsString(titel);
    // An empty text leaves the memo unset, so the field reads as NULL.
    if (!text.empty()) ds.FieldByName("Text").SetAsString(text);
    ds.FieldByName("Seite").SetAsInteger(seite);
    ds.Post();
  }
  // Walks the whole dataset and leaves the cursor at the end, so callers have to move it before
  // they read a record.
  static std::vector<std::string> Titles(TKorvelDataset& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("Titel").AsString());
    return out;
  }
  TempDir dir_;
};

TEST_F(TableIndexBlobTest, MemoValuesSurviveEditDeleteAndReopen) {
  Create();
  const std::string big(5000, 'x');
  {
    auto t = Open();
    Add(*t, "one", "erster Text", 1);
    Add(*t, "two", big, 2);
    Add(*t, "three", "", 3);
    EXPECT_EQ(t->FieldByName("Text").AsString(), "");
    EXPECT_TRUE(t->FieldByName("Text").IsNull());
    t->First();
    t->Edit();
    // The new text is longer than the one it replaces. The 5000 characters of the next record are
    // read afterwards to show that its memo was not damaged.
    t->FieldByName("Text").SetAsString("geänderter Text");
    t->Post();
    t->Next();
    EXPECT_EQ(t->FieldByName("Text").AsString(), big);
  }
  auto t = Open();
  t->First();
  EXPECT_EQ(t->FieldByName("Text").AsString(), "geänderter Text");
  // Deleting the first record moves the last into its place, memo and all.
  t->Delete();
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"two", "three"}));
  t->First();
  EXPECT_EQ(t->FieldByName("Text").AsString(), big);
  t->Next();
  EXPECT_TRUE(t->FieldByName("Text").IsNull());
  // A read-only dataset reads memo values but hands out no stream for writing.
  TKorvelTable reader;
  Bind(reader);
  reader.SetReadOnly(true);
  reader.Open();
  // A newly opened dataset stands on its first record, which is "two" now that "one" is gone.
  EXPECT_EQ(reader.FieldByName("Text").AsString(), big);
  EXPECT_EQ(MessageOf([&] { reader.CreateBlobStream(reader.FieldByName("Text"), TBlobStreamMode::bmWrite); }),
            "Error in TKorvelDataset.CreateBlobStream - Dataset is read only!");
  reader.Close();
  // A cancelled edit leaves the stored value.
  t->Edit();
  // The cursor of t is on "three", whose memo is NULL, so Cancel has to bring back NULL and not
  // merely an older text.
  t->FieldByName("Text").SetAsString("verworfen");
  t->Cancel();
  EXPECT_TRUE(t->FieldByName("Text").IsNull());
}

TEST_F(TableIndexBlobTest, IndexOrderAndSwitchingKeepsTheCursor) {
  Create();
  auto t = Open();
  Add(*t, "beta", "", 2);
  Add(*t, "Alpha", "", 3);
  Add(*t, "alpha", "", 1);
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"beta", "Alpha", "alpha"}));  // index 0: ids
  // Titles ran to the end, so a record is made current here; the change of index must keep the
  // cursor on it.
  t->Locate("Titel", Variant("beta"), loNone);
  t->SetIndexName("SeiteDown");
  EXPECT_EQ(t->FieldByName("Titel").AsString(), "beta");
  // By falling Seite the order is Alpha 3, beta 2, alpha 1, so "beta" goes from first to second
  // place although the cursor stays on the same record.
  EXPECT_EQ(t->RecNo(), 2);
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"Alpha", "beta", "alpha"}));
  // The field is found without regard to case, and choosing an index by its fields clears the
  // index name.
  t->SetIndexFieldNames("titel");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(MessageOf([&] { t->SetIndexName("nosuch"); }), "Error in TKorvelDataSet.OpenIndex - index \"nosuch\" not found!");
  // Seite and Titel each have an index, but no single index covers the two together.
  EXPECT_EQ(MessageOf([&] { t->SetIndexFieldNames("Seite;Titel"); }), "Index for fields \"Seite;Titel\" does not exist.");
  t->Close();
  // On a closed dataset the name is accepted as it is; the error comes with Open, which leaves the
  // dataset closed so that another choice can be tried.
  t->SetIndexName("nosuch");
  EXPECT_EQ(MessageOf([&] { t->Open(); }), "TKorvelDataSet.InternalOpen - Invalid index name 'nosuch'");
  EXPECT_FALSE(t->Active());
  t->SetIndexName("");
  t->SetIndexFieldNames("Text");
  EXPECT_EQ(MessageOf([&] { t->Open(); }), "TKorvelDataSet.InternalOpen - Invalid index field names 'Text'");
}

TEST_F(TableIndexBlobTest, UniqueIndexRefusesADuplicateAndKeepsTheEdit) {
  Create();
  auto t = Open();
  Add(*t, "same", "text", 1);
  t->Append();
  t->FieldByName("Titel").SetAsString("same");
  const std::string message = MessageOf([&] { t->Post(); });
  // A position of 0 means the message starts with this text. The rest carries details, of which
  // only the index name is checked.
  EXPECT_EQ(message.rfind("TKorvelDataSet.InternalPost - key violation.", 0), 0u) << message;
  EXPECT_NE(message.find("Unique index name = \"Titel\""), std::string::npos) << message;
  EXPECT_EQ(t->State(), dsInsert);
  t->FieldByName("Titel").SetAsString("SAME");  // the unique index compares with case
  t->Post();
  EXPECT_EQ(t->RecordCount(), 2);
  // AppendRecord takes the values in field order: Titel, Text, Seite. The same violation is
  // reported here under InternalAddRecord instead of InternalPost.
  EXPECT_EQ(MessageOf([&] { t->AppendRecord({Variant("same"), Variant(), Variant(4)}); })
                .rfind("TKorvelDataSet.InternalAddRecord - key violation.", 0),
            0u);
}

TEST_F(TableIndexBlobTest, IndexesAddedAndDeletedOnAnOpenTable) {
  Create();
  auto t = Open();
  auto other = Open();
  Add(*t, "b", "", 1);
  Add(*t, "a", "", 3);
  Add(*t, "c", "", 2);
  EXPECT_FALSE(t->AutoIndexes());
  // SeiteDown is defined after TitelCi, so deleting TitelCi below shifts its position while this
  // dataset is using it.
  other->SetIndexName("SeiteDown");
  // The index is built over records that already exist; by rising Seite they are b 1, c 2, a 3.
  t->AddIndex("BySeite", "Seite", 0);
  t->SetIndexName("BySeite");
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"b", "c", "a"}));
  // Deleting an index before another dataset's current one moves positions, not its order.
  t->DeleteIndex("TitelCi");
  // Added after the deletion, with the lowest Seite, "d" must come last in the falling order and
  // first in the rising one. This shows that both remaining indexes are still maintained.
  Add(*t, "d", "", 0);
  EXPECT_EQ(Titles(*other), (std::vector<std::string>{"a", "c", "b", "d"}));
  EXPECT_EQ(Titles(*t), (std::vector<std::string>{"d", "b", "c", "a"}));
  t->Close();
  other->Close();
  t->SetIndexName("TitelCi");
  EXPECT_EQ(MessageOf([&] { t->Open(); }), "TKorvelDataSet.InternalOpen - Invalid index name 'TitelCi'");
}

TEST_F(TableIndexBlobTest, TablesAreRenamedAndDeletedWithAllTheirFiles) {
  Create();
  {
    auto t = Open();
    Add(*t, "x", "memo", 1);
  }
  TKorvelTable t;
  Bind(t);
  // This table, with its memo and indexes, consists of four files. Renaming and deleting must
  // cover each of them, or parts of the old table would stay behind.
  const std::vector<std::string> exts = {".dat", ".idx", ".bif", ".bdf"};
  for (const auto& e : exts) EXPECT_TRUE(std::filesystem::exists(dir_.File("walk" + e))) << e;
  t.RenameTable("gang");
  for (const auto& e : exts) {
    EXPECT_FALSE(std::filesystem::exists(dir_.File("walk" + e))) << e;
    EXPECT_TRUE(std::filesystem::exists(dir_.File("gang" + e))) << e;
  }
  // The dataset takes over the new name, so the following Open finds the renamed table.
  EXPECT_EQ(t.TableName(), "gang");
  t.Open();
  EXPECT_EQ(t.FieldByName("Text").AsString(), "memo");
  EXPECT_EQ(MessageOf([&] { t.DeleteTable(); }),
            "TKorvelDataSet.DeleteTable - Cannot perform this operation on an open DataSet.");
  TKorvelTable same;
  Bind(same);
  same.SetTableName("gang");
  EXPECT_EQ(MessageOf([&] { same.DeleteTable(); }), "TKorvelDataSet.DeleteTable - Table is busy, table gang");
  t.Close();
  Create();  // a new "walk" beside "gang": renaming onto it is refused
  EXPECT_EQ(MessageOf([&] { t.RenameTable("walk"); }),
            "Error in TKorvelDataManager.RenameTable - walk.dat file cannot be overwritten");
  // The refused rename has left t on "gang", so this deletes that table and not the new "walk".
  t.DeleteTable();
  for (const auto& e : exts) EXPECT_FALSE(std::filesystem::exists(dir_.File("gang" + e))) << e;
  EXPECT_FALSE(t.Exists());
}

TEST_F(TableIndexBlobTest, EncryptedTableNeedsItsPassword) {
  Create(true);
  {
    auto t = Open("tabelle");
    Add(*t, "geheim", "verborgener Text", 7);
  }
  TKorvelTable wrong;
  Bind(wrong);
  wrong.SetPassword("falsch");
  EXPECT_EQ(MessageOf([&] { wrong.Open(); }), "TKorvelDataset.OpenTable - invalid password.");
  EXPECT_FALSE(wrong.Active());
  // Kept open until the end of the test: the next attempt with the wrong password then meets a
  // table already in use and is refused with a different message from the one above.
  auto t = Open("tabelle");
  EXPECT_EQ(t->FieldByName("Text").AsString(), "verborgener Text");
  // A second dataset on the open table must bring the same password.
  EXPECT_EQ(MessageOf([&] { wrong.Open(); }), "TKorvelDataManager.ConnectDataset - Inavlid password for table \"walk\"");
}

}  // namespace
}  // namespace kvt
