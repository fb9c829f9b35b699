/*
 * Runs the table commands of the edb tool inside the test process and checks their exit codes,
 * output and error text. The fixture writes a schema and a JSON Lines file of records into a
 * temporary directory, and a test feeds them through create-table and import before it looks at
 * the result with dump, schema or check. A database is either one container file, which needs
 * create first, or a plain folder, where a table's bytes can be patched directly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/FieldType.h"
#include "platform/File.h"
#include "tables/KvtRecordLayout.h"
#include "tables/KvtTableFormat.h"
#include "tests/container/TempDir.h"
#include "tools/edb/Edb.h"

namespace {

struct Result {
  int code;
  std::string out, err;
};

Result Edb(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out, err;
  const int code = edb::Run(args, in, out, err);
  return {code, out.str(), err.str()};
}

// A blank line would make parse throw, so output handed to this must be JSON values with nothing
// between them.
std::vector<nlohmann::json> Lines(const std::string& text) {
  std::vector<nlohmann::json> v;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) v.push_back(nlohmann::json::parse(line));
  return v;
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before the next command reads it. An existing file is replaced, which lets a test overwrite the
// fixture's schema or records.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Titel (string 40, required), Wert, Datum, Kurs, the id shown as "ID".
const char* const kSchema = R"({"blobBlockSize": 512, "fields": [
  {"name": "ID", "type": "ftAutoInc"},
  {"name": "Titel", "type": "ftString", "size": 40, "required": true},
  {"name": "Wert", "type": "ftInteger"},
  {"name": "Datum", "type": "ftDateTime"},
  {"name": "Kurs", "type": 6}]})";

class EdbTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(schema, kSchema);
    // Four lines but three records: the blank one is skipped. Between them they cover non-ASCII
    // text, an explicit null, a date without a time, an id that is supplied and fields that are
    // left out.
    WriteText(records,
              "{\"Titel\": \"Äpfel & Birnen\", \"Wert\": 3, \"Datum\": \"2008-09-01T12:30:00\", \"Kurs\": 1.25}\n"
              "\n"
              "{\"Titel\": \"Zweiter\", \"Wert\": null, \"Datum\": \"2001-02-03\", \"ID\": 99}\n"
              "{\"Titel\": \"Dritter\", \"Wert\": -7, \"Kurs\": 0.1}\n");
  }
  // Declared first because the initializers below call dir.File, and members are initialized in
  // declaration order.
  ksfs::testing::TempDir dir;
  std::string file = dir.File("marnivale.edb");
  std::string schema = dir.File("cheat.schema.json");
  std::string records = dir.File("cheat.jsonl");
};

TEST_F(EdbTablesTest, CreateTableImportDumpCheckRoundTrip) {
  const std::vector<std::string> pw = {"--password", "580371946"};
  auto with = [&](std::vector<std::string> a) {
    a.insert(a.end(), pw.begin(), pw.end());
    return a;
  };
  ASSERT_EQ(Edb(with({"create", file})).code, edb::kExitOk);
  Result r = Edb(with({"create-table", file, "cheat", "--schema", schema}));
  ASSERT_EQ(r.code, edb::kExitOk) << r.err;
  r = Edb(with({"import", file, "cheat", records}));
  ASSERT_EQ(r.code, edb::kExitOk) << r.err;
  EXPECT_EQ(r.out, "imported 3 records\n");

  r = Edb(with({"dump", file, "cheat"}));
  ASSERT_EQ(r.code, edb::kExitOk) << r.err;
  const auto rows = Lines(r.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["Titel"], "Äpfel & Birnen");
  EXPECT_EQ(rows[0]["Wert"], 3);
  EXPECT_EQ(rows[0]["Datum"], "2008-09-01T12:30:00");
  EXPECT_EQ(rows[0]["Kurs"], 1.25);
  // Wert was an explicit null and Kurs was left out of the input; both come back as null.
  EXPECT_TRUE(rows[1]["Wert"].is_null());
  // A date without a time is read as midnight.
  EXPECT_EQ(rows[1]["Datum"], "2001-02-03T00:00:00");
  EXPECT_TRUE(rows[1]["Kurs"].is_null());
  // Ids are the table's own: the one given in the input is ignored.
  EXPECT_EQ(rows[0]["ID"], 1);
  EXPECT_EQ(rows[1]["ID"], 2);
  EXPECT_EQ(rows[2]["ID"], 3);

  r = Edb(with({"tables", file}));
  EXPECT_EQ(r.out, "cheat\n");
  r = Edb(with({"schema", file, "cheat"}));
  ASSERT_EQ(r.code, edb::kExitOk) << r.err;
  const auto s = nlohmann::json::parse(r.out);
  EXPECT_EQ(s["records"], 3);
  EXPECT_EQ(s["idField"]["name"], "ID");
  EXPECT_EQ(s["idField"]["mode"], 0xF0);
  // The schema lists five fields, but the ftAutoInc one is reported as idField, which leaves four
  // here, with Titel at index 0 and Kurs at 3.
  ASSERT_EQ(s["fields"].size(), 4u);
  EXPECT_EQ(s["fields"][0]["type"], "ftString");
  EXPECT_EQ(s["fields"][0]["code"], platform::ftString);
  EXPECT_EQ(s["fields"][0]["size"], 40);
  EXPECT_EQ(s["fields"][0]["required"], true);
  EXPECT_EQ(s["fields"][3]["type"], "ftFloat");
  EXPECT_EQ(s["encrypted"], false);

  r = Edb(with({"check", file}));
  EXPECT_EQ(r.code, edb::kExitOk) << r.out << r.err;
  EXPECT_EQ(r.out, "ok\n");

  // The container password is checked before anything is read.
  r = Edb({"dump", file, "cheat", "--password", "wrong"});
  EXPECT_EQ(r.code, edb::kExitError);
  EXPECT_EQ(r.err, "edb: TKorvelDatabase.Open - Invalid password or corrupted database file.\n");
}

TEST_F(EdbTablesTest, ImportStopsAtTheFirstFailingRecordNamingItsLine) {
  const std::string folder = dir.Path();
  ASSERT_EQ(Edb({"create-table", folder, "t", "--schema", schema}).code, edb::kExitOk);
  WriteText(records, "{\"Titel\": \"eins\"}\n{\"Titel\": \"zwei\"}\n{\"Wert\": 5}\n{\"Titel\": \"vier\"}\n");
  Result r = Edb({"import", folder, "t", records});
  EXPECT_EQ(r.code, edb::kExitProblems);
  EXPECT_NE(r.err.find("line 3: Field 'Titel' must have a value"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the 2 records before line 3 were imported and stay"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(Edb({"dump", folder, "t"}).out).size(), 2u);
  WriteText(records, "{\"Nosuch\": 1}\n");
  r = Edb({"import", folder, "t", records});
  EXPECT_EQ(r.code, edb::kExitProblems);
  EXPECT_NE(r.err.find("line 1: Field 'Nosuch' not found"), std::string::npos) << r.err;
}

TEST_F(EdbTablesTest, CheckFindsAnEmptyRequiredField) {
  const std::string folder = dir.Path();
  ASSERT_EQ(Edb({"create-table", folder, "t", "--schema", schema}).code, edb::kExitOk);
  ASSERT_EQ(Edb({"import", folder, "t", records}).code, edb::kExitOk);
  ASSERT_EQ(Edb({"check", folder}).out, "ok\n");
  // Set the NULL bit of Titel in the second record behind the engine's back.
  kvt::TableHeader h;
  // The layout is rebuilt by hand to find the byte to patch. It must match kSchema in field order,
  // types and sizes, without the id field; otherwise the offset points somewhere else in t.dat.
  h.FieldCount = 4;
  const std::vector<kvt::FieldHeader> fields = {
      {"Titel", platform::ftString, kvt::StoredSizeOf(platform::ftString, 40), true},
      {"Wert", platform::ftInteger, kvt::StoredSizeOf(platform::ftInteger, 0), false},
      {"Datum", platform::ftDateTime, kvt::StoredSizeOf(platform::ftDateTime, 0), false},
      {"Kurs", platform::ftFloat, kvt::StoredSizeOf(platform::ftFloat, 0), false}};
  const kvt::RecordLayout l = kvt::RecordLayout::Compute(h, fields);
  // Records count from zero, so 1 is the second record, the same number that check reports.
  const std::int64_t at = l.RecordOffset(1) + l.NullBitsOffset();
  {
    // Opening for both in and out keeps the existing contents; out alone would empty the file. The
    // block closes the stream before check reads the table.
    std::fstream f(dir.File("t.dat"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.put(char(1));
  }
  const Result r = Edb({"check", folder});
  EXPECT_EQ(r.code, edb::kExitProblems);
  EXPECT_NE(r.out.find("t: record 1: required field Titel is empty"), std::string::npos) << r.out;
}

TEST_F(EdbTablesTest, DumpOfATableWithHiddenIdsImportsAgain) {
  const std::string folder = dir.Path();
  WriteText(schema, R"({"fields": [{"name": "Titel", "type": "ftString", "size": 10}],
                        "indexes": [{"name": "T", "fields": ["Titel"], "descending": true}]})");
  ASSERT_EQ(Edb({"create-table", folder, "a", "--schema", schema}).code, edb::kExitOk);
  WriteText(records, "{\"Titel\": \"m\"}\n{\"Titel\": \"z\"}\n{\"Titel\": \"a\"}\n");
  ASSERT_EQ(Edb({"import", folder, "a", records}).code, edb::kExitOk);
  const Result s = Edb({"schema", folder, "a"});
  const auto j = nlohmann::json::parse(s.out);
  const std::string idName = j["idField"]["name"];
  EXPECT_EQ(j["idField"]["visible"], false);
  // rfind with position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ(idName.rfind("id", 0), 0u);
  ASSERT_EQ(j["indexes"].size(), 2u);  // the system index over the id, then "T"
  EXPECT_EQ(j["indexes"][1]["name"], "T");
  EXPECT_EQ(j["indexes"][1]["segments"][0]["descending"], true);

  const Result byT = Edb({"dump", folder, "a", "--index", "T"});
  ASSERT_EQ(byT.code, edb::kExitOk) << byT.err;
  const auto rows = Lines(byT.out);
  ASSERT_EQ(rows.size(), 3u);
  // The index is descending, so the rows come as z, m, a; z was imported second and therefore has
  // id 2.
  EXPECT_EQ(rows[0]["Titel"], "z");
  EXPECT_EQ(rows[0][idName], 2);
  EXPECT_EQ(rows[2]["Titel"], "a");
  EXPECT_EQ(Edb({"dump", folder, "a", "--index", "nosuch"}).err,
            "edb: Error in TKorvelDataSet.OpenIndex - index \"nosuch\" not found!\n");

  ASSERT_EQ(Edb({"create-table", folder, "b", "--schema", schema}).code, edb::kExitOk);
  // The dump goes back in unchanged, including the id column that table b's schema does not
  // declare; import has to accept it.
  WriteText(records, byT.out);
  const Result again = Edb({"import", folder, "b", records});
  EXPECT_EQ(again.code, edb::kExitOk) << again.err;
  EXPECT_EQ(Lines(Edb({"dump", folder, "b", "--index", "T"}).out).size(), 3u);
}

TEST_F(EdbTablesTest, MissingDatabaseAndTable) {
  Result r = Edb({"tables", dir.File("none.edb")});
  EXPECT_EQ(r.code, edb::kExitError);
  EXPECT_FALSE(platform::FileExists(dir.File("none.edb")));  // reading never creates
  ASSERT_EQ(Edb({"create", file}).code, edb::kExitOk);
  r = Edb({"dump", file, "nosuch"});
  EXPECT_EQ(r.code, edb::kExitError);
  EXPECT_EQ(r.err, "edb: TKorvelDataset.OpenTable - table \"nosuch\" does not exist.\n");
  r = Edb({"create-table", file, "t"});
  EXPECT_EQ(r.code, edb::kExitError);
}

}  // namespace
