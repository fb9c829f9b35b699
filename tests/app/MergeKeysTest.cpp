// The merge's shortcuts must answer as the slow ways do: a key hash of a single-file table
// finds the record its Locate finds (case folded or not, keys cut to the field's width, the
// first of equal keys, appended records, keys the walk was not told about), an update that
// changes nothing leaves the table alone, and an issue table
// read once walks and reads, failures included, as the table itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/EditionMerge.h"
#include "app/core/IssueTable.h"
#include "app/core/MergeTarget.h"
#include "flat/dataset/Narwe.h"
#include "flat/usNarweCreate.h"
#include "platform/Format.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtTable.h"

using namespace app;
namespace fs = std::filesystem;

namespace {

using Key = std::vector<platform::AnsiString>;
using platform::Variant;

class MergeKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    dir_ = fs::temp_directory_path() / ("marnivale_keys_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Titel is 12 characters wide: longer keys are cut as Locate cuts them.
void MakeTable(kvt::TKorvelDatabase& db, const fs::path& file) {
  db.SetDatabaseName("keys_db");
  db.SetDatabaseFileName(file.string());
  db.CreateDatabase();
  kvt::TKorvelTable t;
  t.SetDatabaseName("keys_db");
  t.SetTableName("t");
  using platform::TFieldType;
  t.CreateFieldDefs() = {{"ID", std::uint8_t(platform::ftAutoInc), 0, false},
                         {"Titel", std::uint8_t(platform::ftString), 12, false},
                         {"System", std::uint8_t(platform::ftString), 10, false},
                         {"Text", std::uint8_t(platform::ftMemo), 0, false},
                         {"UDate", std::uint8_t(platform::ftFloat), 0, false}};
  t.CreateTable();
  t.Open();
  const std::vector<std::pair<const char*, const char*>> rows = {
      {"beta", "PS"},   {"Alpha", "PS"},        {"ALPHA", "PS"},       {"alpha", "Wii"},
      {"Beta", "Wii"},  {"\xDC" "ber", "PS"},   {"\xFC" "BER", "PS"},  {nullptr, "PS"},
      {"Longer title of many words", "PS"},     {"alpha", "PS"},       {"Gamma", nullptr}};
  for (const auto& [title, system] : rows) {
    t.Append();
    if (title) t.FieldByName("Titel").SetAsString(title);
    if (system) t.FieldByName("System").SetAsString(system);
    t.Post();
  }
}

std::unique_ptr<kvt::TKorvelTable> Open() {
  auto t = std::make_unique<kvt::TKorvelTable>();
  t->SetDatabaseName("keys_db");
  t->SetTableName("t");
  t->Open();
  return t;
}

// The record a find lands on: its ID, -1 for none.
int Found(MergeTarget& target, std::string_view fields, const Key& key, bool caseInsensitive) {
  const platform::TLocateOptions options = caseInsensitive ? platform::loCaseInsensitive : platform::loNone;
  auto equals = [](std::string_view a, std::string_view b) { return a == b; };
  if (!target.Find(fields, key, options, equals)) return -1;
  return target.Table().FieldByName("ID").AsInteger();
}

TEST_F(MergeKeysTest, KeyHashFindsWhatLocateFinds) {
  const std::vector<Key> titles = {{"alpha"}, {"ALPHA"}, {"Alpha"}, {"beta"}, {"BETA"}, {"\xFC" "ber"},
                                   {"\xDC" "BER"}, {"gamma"}, {"Longer title of many words"},
                                   {"Longer title, other ending"}, {"Longer"}, {"delta"}};
  const std::vector<Key> pairs = {{"alpha", "PS"}, {"ALPHA", "wii"}, {"beta", "WII"}, {"Gamma", "PS"}, {"\xFC" "ber", "ps"}};
  enum class Told { Nothing, Everything, Half };
  int round = 0;
  for (const bool ci : {false, true}) {
    for (const Told told : {Told::Nothing, Told::Everything, Told::Half}) {
      SCOPED_TRACE(std::string(ci ? "case folded" : "case kept") + ", told " + std::to_string(int(told)));
      kvt::TKorvelDatabase db("keys");
      MakeTable(db, dir_ / ("keys" + std::to_string(++round) + ".edb"));
      auto reference = Open(), table = Open(), tablePairs = Open();
      TableTally refTally, tally;
      MergeTarget locate(*reference, refTally, false);
      MergeTarget hashed(*table, tally, false), hashedPairs(*tablePairs, tally, false);
      const std::optional<MergeTarget::KeyFold> fold = CollationKeyFold(ci);
      ASSERT_TRUE(fold.has_value());
      hashed.UseKeyIndex(fold);
      hashedPairs.UseKeyIndex(fold);
      for (std::size_t i = 0; i < titles.size(); ++i)
        if (told == Told::Everything || (told == Told::Half && i % 2 == 0)) hashed.Expect(titles[i]);
      for (std::size_t i = 0; i < pairs.size(); ++i)
        if (told == Told::Everything || (told == Told::Half && i % 2 == 1)) hashedPairs.Expect(pairs[i]);

      auto check = [&] {
        for (const Key& k : titles)
          EXPECT_EQ(Found(hashed, "titel", k, ci), Found(locate, "titel", k, ci)) << k[0];
        for (const Key& k : pairs)
          EXPECT_EQ(Found(hashedPairs, "titel;system", k, ci), Found(locate, "titel;system", k, ci))
              << k[0] << "/" << k[1];
      };
      check();
      // A new key is found from then on; a key that was there keeps finding the first record.
      // (The pairs' walk has been made: records appended through another dataset are not its.)
      hashed.Append("Delta", {"Delta"}, {{"Titel", "Delta"}, {"System", "PS"}});
      hashed.Append("alpha", {"alpha"}, {{"Titel", "alpha"}, {"System", "PS"}});
      check();
      EXPECT_EQ(Found(hashed, "titel", {"DELTA"}, ci), ci ? 12 : -1);
    }
  }
}

TEST_F(MergeKeysTest, UpdateThatChangesNothingWritesNothing) {
  kvt::TKorvelDatabase db("keys");
  MakeTable(db, dir_ / "same.edb");
  auto table = Open();
  TableTally tally;
  auto counter = [&] { return table->DataManager()->ChangeCounter(); };
  const Key alpha = {"alpha"};
  {
    MergeTarget first(*table, tally, false);
    ASSERT_EQ(Found(first, "titel", alpha, false), 4);
    first.Update("alpha", {{"Text", "new text"}, {"UDate", Variant(39710.5)}});
  }
  struct Case {
    FieldValues values;
    bool writes;
  } cases[] = {
      {{{"Text", "new text"}, {"UDate", Variant(39710.5)}}, false},
      {{{"UDate", Variant(39710.5)}, {"System", "Wii"}}, false},
      {{{"UDate", Variant(39710.25)}}, true},
      {{{"System", "PS"}}, true},
      {{{"System", Variant::Null()}}, true},
  };
  for (const Case& c : cases) {
    MergeTarget target(*table, tally, false);  // a merge of its own, as a second run's
    ASSERT_EQ(Found(target, "titel", alpha, false), 4);
    const int before = counter();
    target.Update("alpha", c.values);
    EXPECT_EQ(counter() != before, c.writes) << before;
    for (const auto& [name, value] : c.values)
      EXPECT_EQ(table->FieldByName(name).AsVariant().AsString(), value.AsString()) << name;
  }
  EXPECT_EQ(tally.updated, 6);  // counted whether written or not
}

void MakeIssueTable(const fs::path& path) {
  using flat::FieldSchema;
  flat::TTableSchema s;
  s.Fields = {FieldSchema("Titel", 'S', 81), FieldSchema("Text", 'M'), FieldSchema("Date", 'D')};
  flat::TIndexSchema primary;
  primary.Name = "Primary";
  primary.Fields = {"Titel"};
  s.Indexes = {primary};
  s.BlobBlockSize = 512;
  flat::CreateTable(path.string(), s);
  flat::TNarwe t;
  t.SetTableName(path.string());
  t.Open();
  for (const char* title : {"Zulu", "Alpha", "Mike"}) {
    t.Append();
    t.FieldByName("Titel").SetAsString(title);
    t.FieldByName("Text").SetAsString(std::string("text of ") + title);
    if (std::string_view(title) != "Mike") t.FieldByName("Date").SetAsDateTime(39710.5);
    t.Post();
  }
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(none)";
}

TEST_F(MergeKeysTest, IssueReadOnceWalksAndFailsAsTheTable) {
  MakeIssueTable(dir_ / "news.nwt");
  flat::TNarwe direct;
  direct.SetTableName((dir_ / "news.nwt").string());
  direct.SetReadOnly(true);
  direct.Open();
  IssueTables issues(dir_.string() + "/");
  IssueTable& issue = issues.Get("news.nwt");
  EXPECT_EQ(&issues.Get("news.nwt"), &issue);  // read once
  const std::string missing = ErrorOf([&] { direct.FieldByName("Seite"); });
  ASSERT_NE(missing, "(none)");

  for (int pass = 0; pass < 2; ++pass) {  // every edition walks the same records
    std::vector<std::pair<int, int>> progress;
    direct.First();
    WalkIssue(issue, [&](int max, int pos) { progress.emplace_back(max, pos); }, [&] {
      EXPECT_EQ(Str(issue, IssueTable::kTitel), direct.FieldByName("Titel").AsString());
      EXPECT_EQ(Str(issue, IssueTable::kText), direct.FieldByName("Text").AsString());
      EXPECT_EQ(IssueDate(issue), direct.FieldByName("Date").AsDateTime());
      // A field the table lacks fails where it is read, with the table's own message.
      EXPECT_EQ(ErrorOf([&] { Str(issue, IssueTable::kSeite); }), missing);
      direct.Next();
    });
    EXPECT_TRUE(direct.Eof());
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{2, 0}, {2, 1}, {2, 2}}));
  }
  ASSERT_NE(issue.TryText(0, IssueTable::kTitel), nullptr);
  EXPECT_EQ(*issue.TryText(0, IssueTable::kTitel), "Alpha");  // the order the table shows
  EXPECT_EQ(issue.TryText(0, IssueTable::kSystem), nullptr);
  // A table that cannot be opened fails at every edition, as opening it each time would.
  for (int i = 0; i < 2; ++i) EXPECT_ANY_THROW(issues.Get("kons.nwt"));
}

}  // namespace
