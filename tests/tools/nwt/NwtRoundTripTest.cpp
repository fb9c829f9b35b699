// The nwt commands on real tables: the demo issue made with create and import checks clean
// and dumps back to its sources; damaged tables and bad records are reported, not crashed on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/File.h"
#include "tools/nwt/NwtArgs.h"
#include "tools/nwt/NwtCommands.h"

namespace nwt {
namespace {

namespace fs = std::filesystem;

// What one command run left behind: its exit code and the text of both streams. Nwt and NwtBinary
// fill it alike, so a test can check either the same way; a code of -1 comes only from NwtBinary,
// when the process did not exit normally.
struct Result {
  int code;
  std::string out, err;
};

// Runs the command inside the test process. Arguments reach the parser as they are, with no shell
// between, so values with spaces or quotes need no escaping.
Result Nwt(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = Run(ParseArguments(args), out, err);
  return {code, out.str(), err.str()};
}

// The nwt binary itself, its output streams caught in files beside the table.
Result NwtBinary(const std::vector<std::string>& args, const fs::path& dir) {
  // Single quotes keep the shell from splitting or expanding an argument, so an argument passed
  // here must not hold a single quote itself.
  std::string cmd = NWT_PATH;
  for (const std::string& a : args) cmd += " '" + a + "'";
  // Each call overwrites these two files, so they are read back before the function returns.
  const fs::path out = dir / "stdout", err = dir / "stderr";
  cmd += " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  // system() gives a wait status, not the exit code, hence the macros. A process ended by a signal
  // becomes -1, which no expected code in these tests equals.
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
  platform::ReadWholeFile(out.string(), r.out);
  platform::ReadWholeFile(err.string(), r.err);
  return r;
}

// Sorting drops the order of the lines but keeps duplicates, so a dump in index order can be
// compared with a source in file order. A line that is not JSON throws and fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string ReadFile(const fs::path& p) {
  std::string s;
  EXPECT_TRUE(platform::ReadWholeFile(p.string(), s)) << p;
  return s;
}

// The directory name joins process id and test name, so tests running at the same time do not
// share files.
class NwtTables : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nwt_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Remains of a killed run could carry the same name, and create refuses an existing table, so
    // the directory is emptied before use too.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) { return (dir_ / name).string(); }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // command opens it.
  void Write(const std::string& name, const std::string& text) { std::ofstream(P(name)) << text; }

  fs::path dir_;
  const fs::path demo_ = MARNIVALE_DEMO_ISSUE;
};

TEST_F(NwtTables, DemoIssueRoundTrips) {
  for (const std::string base : {"News", "walks", "kons"}) {
    SCOPED_TRACE(base);
    const std::string table = P(base + ".nwt");
    const std::string source = (demo_ / (base + ".jsonl")).string();
    // ASSERT ends the whole test, not just this pass: the steps below and the kons checks after
    // the loop need the table.
    ASSERT_EQ(Nwt({"create", table, "--schema", (demo_ / (base + ".schema.json")).string()}).code, 0);
    Result imp = Nwt({"import", table, source});
    ASSERT_EQ(imp.code, 0) << imp.err;
    Result check = Nwt({"check", table});
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(check.out, "ok\n");
    Result dump = Nwt({"dump", table});
    ASSERT_EQ(dump.code, 0) << dump.err;
    const auto dumped = JsonLines(dump.out);
    // Parsed rows are compared, so neither row order nor the order of fields within a row counts
    // here.
    EXPECT_EQ(dumped, JsonLines(ReadFile(source)));

    // The dump imports into a second table and dumps to the same text.
    const std::string copy = P(base + "2.nwt");
    const std::string dumpFile = P(base + ".dump.jsonl");
    Write(base + ".dump.jsonl", dump.out);
    ASSERT_EQ(Nwt({"create", copy, "--schema", (demo_ / (base + ".schema.json")).string()}).code, 0);
    ASSERT_EQ(Nwt({"import", copy, dumpFile}).code, 0);
    // Raw text is compared this time, so row order, field order and number format must match as
    // well.
    EXPECT_EQ(Nwt({"dump", copy}).out, dump.out);

    // Index order and the info summary.
    Result info = Nwt({"info", table});
    ASSERT_EQ(info.code, 0);
    const auto j = nlohmann::json::parse(info.out);
    EXPECT_EQ(j["records"], dumped.size());
    EXPECT_EQ(j["blobBlockSize"], 512);
    EXPECT_EQ(j["indexes"][1]["caseInsensitive"], true);
  }
  // Console titles in case-insensitive order, dotted titles and both named systems present.
  Result kons = Nwt({"dump", P("kons.nwt"), "--index", "TitelNoCase", "--format", "csv"});
  // kons.nwt is still there from the last pass of the loop.
  ASSERT_EQ(kons.code, 0);
  // The commas on both sides show that the value fills a whole unquoted column; System is the
  // fifth of six.
  EXPECT_NE(kons.out.find(",X.Box 360,"), std::string::npos);
  EXPECT_NE(kons.out.find(",Playstation,"), std::string::npos);
  EXPECT_EQ(kons.out.substr(0, kons.out.find("\r\n")), "Titel,Text,Date,Seite,System,art");
  Result filtered = Nwt({"dump", P("kons.nwt"), "--filter", "System = 'X.Box 360'"});
  ASSERT_EQ(filtered.code, 0);
  for (const auto& row : JsonLines(filtered.out)) EXPECT_EQ(row["System"], "X.Box 360");
  // The loop above would also pass on an empty result, so the filter must have kept something.
  EXPECT_FALSE(JsonLines(filtered.out).empty());
}

// Each index orders the dump its own way; the default is index 0; a name the table does not
// have is refused with the engine's message rather than dumped in some other order.
TEST_F(NwtTables, DumpFollowsTheNamedIndex) {
  Write("s.json", R"({"fields": [{"name": "Nr", "type": "I"}, {"name": "Name", "type": "S", "size": 11}],
      "indexes": [{"name": "ByNr", "fields": ["Nr"]}, {"name": "ByName", "fields": ["Name"]},
                  {"name": "NewestFirst", "fields": ["Nr"], "descending": true}]})");
  ASSERT_EQ(Nwt({"create", P("t.nwt"), "--schema", P("s.json")}).code, 0);
  // Numbers and names run against each other, so every index gives another order.
  std::string records;
  const std::vector<std::string> names = {"kilo", "alfa", "hotel", "echo", "zulu", "bravo", "mike"};
  // With seven names the numbers are 0, 5, 3, 1, 6, 4, 2: 5 and 7 share no factor, so none
  // repeats. By number the dump starts kilo, echo, mike; by name it starts alfa, bravo, echo.
  for (std::size_t i = 0; i < names.size(); ++i)
    records += R"({"Nr": )" + std::to_string((i * 5) % names.size()) + R"(, "Name": ")" + names[i] + "\"}\n";
  Write("r.jsonl", records);
  ASSERT_EQ(Nwt({"import", P("t.nwt"), P("r.jsonl")}).code, 0);

  // Values of one field in the order of the lines, unlike JsonLines, which sorts and would hide
  // the order under test.
  auto column = [](const std::string& jsonl, const char* field) {
    std::vector<nlohmann::json> values;
    std::istringstream in(jsonl);
    for (std::string line; std::getline(in, line);) values.push_back(nlohmann::json::parse(line)[field]);
    return values;
  };
  // The key is the field the dump must be sorted by; a null key marks the CSV case, which is
  // compared with a JSON dump instead.
  struct Case {
    std::vector<std::string> option;
    const char* key;
    bool descending;
  } cases[] = {
      {{}, "Nr", false},
      {{"--index", "ByNr"}, "Nr", false},
      {{"--index", "ByName"}, "Name", false},
      {{"--index", "NewestFirst"}, "Nr", true},
      {{"--index", "ByName", "--format", "csv"}, nullptr, false},
  };
  std::vector<std::vector<nlohmann::json>> orders;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dump", P("t.nwt")};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const Result r = NwtBinary(args, dir_);
    SCOPED_TRACE(r.out + r.err);
    ASSERT_EQ(r.code, 0);
    if (!c.key) {
      // CSV rows in the same order as the JSON dump of that index.
      std::istringstream in(r.out);
      std::string line;
      std::getline(in, line);
      // getline leaves the carriage return on the row, so the name runs from after the comma to
      // one before the end: "0,kilo\r" has 7 characters with the comma at 1, and 7 - 1 - 2 = 4
      // gives "kilo".
      std::vector<nlohmann::json> csvNames;
      while (std::getline(in, line)) csvNames.push_back(line.substr(line.find(',') + 1, line.size() - line.find(',') - 2));
      EXPECT_EQ(csvNames, column(NwtBinary({"dump", P("t.nwt"), "--index", "ByName"}, dir_).out, "Name"));
      // This case adds nothing to orders. It stands last, so the positions in orders still match
      // those in cases.
      continue;
    }
    const auto keys = column(r.out, c.key);
    // An empty dump would equal its own sorted copy, so the count is checked first.
    ASSERT_EQ(keys.size(), names.size());
    auto sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    if (c.descending) std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted);
    // Names are kept even when the key is Nr, so that the orders of different indexes can be
    // compared.
    orders.push_back(column(r.out, "Name"));
  }
  // Positions 1, 2 and 3 are ByNr, ByName and NewestFirst; an ignored --index option would make
  // them equal.
  EXPECT_NE(orders[1], orders[2]);
  EXPECT_NE(orders[1], orders[3]);

  // The second name differs from ByName only in case: index names must match exactly.
  for (const char* unknown : {"Nope", "byname"}) {
    const Result r = NwtBinary({"dump", P("t.nwt"), "--index", unknown}, dir_);
    EXPECT_EQ(r.code, 2) << unknown;
    EXPECT_EQ(r.out, "") << unknown;
    EXPECT_EQ(r.err, std::string("nwt: ") + unknown + " is not a valid index name\n") << unknown;
  }
}

TEST_F(NwtTables, ImportStopsAtTheFirstBadRecord) {
  const std::string schema = R"({"fields": [{"name": "Titel", "type": "S", "size": 21},
      {"name": "Nr", "type": "I"}, {"name": "Wann", "type": "D"}, {"name": "Bild", "type": "G"},
      {"name": "Ja", "type": "B"}, {"name": "Wert", "type": "F"}],
      "indexes": [{"name": "P", "fields": ["Titel"]}]})";
  Write("s.json", schema);
  ASSERT_EQ(Nwt({"create", P("t.nwt"), "--schema", P("s.json")}).code, 0);
  EXPECT_EQ(Nwt({"create", P("t.nwt"), "--schema", P("s.json")}).code, 2);  // never overwrites
  Write("r.jsonl",
        "{\"Titel\": \"a\", \"Nr\": 1, \"Wann\": \"2008-09-01T10:00:00.250\", \"Bild\": \"AAH/\", \"Ja\": true, "
        "\"Wert\": 2.5}\n\n"
        "{\"Titel\": \"b\", \"Nr\": null}\n"
        "{\"Titel\": \"a\"}\n"
        "{\"Titel\": \"c\"}\n");
  Result imp = Nwt({"import", P("t.nwt"), P("r.jsonl")});
  EXPECT_EQ(imp.code, 1);
  EXPECT_NE(imp.err.find("line 4: Key violation due to duplicate record."), std::string::npos) << imp.err;
  EXPECT_NE(imp.err.find("2 records before line 4"), std::string::npos) << imp.err;
  // The records before the bad line stay in the table. A field given as null and a field left out
  // both dump as null.
  Result dump = Nwt({"dump", P("t.nwt")});
  EXPECT_EQ(dump.out,
            "{\"Titel\":\"a\",\"Nr\":1,\"Wann\":\"2008-09-01T10:00:00.250\",\"Bild\":\"AAH/\",\"Ja\":true,\"Wert\":2.5}\n"
            "{\"Titel\":\"b\",\"Nr\":null,\"Wann\":null,\"Bild\":null,\"Ja\":null,\"Wert\":null}\n");
  // In turn: an unknown field, text for an integer, a value the G field refuses, an array in place
  // of an object, and JSON cut short.
  for (const char* bad : {"{\"Nope\": 1}", "{\"Titel\": \"x\", \"Nr\": \"zwei\"}", "{\"Titel\": \"y\", \"Bild\": \"!\"}",
                          "[1, 2]", "{\"Titel\": "}) {
    Write("bad.jsonl", std::string(bad) + "\n");
    Result r = Nwt({"import", P("t.nwt"), P("bad.jsonl")});
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_NE(r.err.find("line 1:"), std::string::npos) << bad << r.err;
  }
  // Still the two records from before: a refused line leaves no partly filled record behind.
  EXPECT_EQ(JsonLines(Nwt({"dump", P("t.nwt")}).out).size(), 2u);
}

TEST_F(NwtTables, DamagedTablesAreReportedNotCrashedOn) {
  ASSERT_EQ(Nwt({"create", P("News.nwt"), "--schema", (demo_ / "News.schema.json").string()}).code, 0);
  ASSERT_EQ(Nwt({"import", P("News.nwt"), (demo_ / "News.jsonl").string()}).code, 0);
  // A record whose title bytes change breaks the order of both indexes.
  {
    // Opening for both input and output keeps the existing bytes; output alone would empty the
    // file. The block closes the stream, so the change is on disk before the check runs.
    std::fstream f(P("News.NWD"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4 + 0);  // record 0, first byte of Titel (offset 4: four status bytes)
    f.write("~~~", 3);
  }
  Result check = Nwt({"check", P("News.nwt")});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("out of order"), std::string::npos) << check.out;
  // A blob block that names another owner.
  {
    std::fstream f(P("News.blb"), std::ios::in | std::ios::out | std::ios::binary);
    // Blocks are 512 bytes and the first one is the header, so this is the owner field, at offset
    // 12, of the first block after it.
    f.seekp(512 + 12);
    // The number is stored low byte first, so these bytes read as 127, the owner the check names
    // below.
    const char owner[4] = {0x7f, 0, 0, 0};
    f.write(owner, 4);
  }
  check = Nwt({"check", P("News.nwt")});
  EXPECT_NE(check.out.find("names owner 127"), std::string::npos) << check.out;
  // Dumping the damaged memo reports the engine's message.
  Result dump = Nwt({"dump", P("News.nwt")});
  EXPECT_EQ(dump.code, 2);
  EXPECT_NE(dump.err.find("Internal error in blob access"), std::string::npos) << dump.err;

  // An index file cut short: every command reports the open failure.
  fs::resize_file(dir_ / "News.na1", 100);
  for (const char* cmd : {"info", "dump", "check"}) {
    Result r = Nwt({cmd, P("News.nwt")});
    EXPECT_EQ(r.code, 2) << cmd;
    EXPECT_NE(r.err.find("cannot be opened for exclusive use."), std::string::npos) << cmd << r.err;
  }
  // Only the start of the message is compared, since the text after it depends on the temporary
  // directory.
  Result missing = Nwt({"info", P("none.nwt")});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("File not found: "), std::string::npos);
}

}  // namespace
}  // namespace nwt
