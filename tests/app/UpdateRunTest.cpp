// The update run's driver on small editions made here: what each window sees, which programs
// are ended and started, a sibling window stopping the run, an engine error in the middle of a
// merge, and the rules that are plain functions (date text of 2001, console names, password).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/EditionMerge.h"
#include "app/core/UpdateRun.h"
#include "app/core/UpdateSettings.h"
#include "flat/dataset/Narwe.h"
#include "flat/usNarweCreate.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtTable.h"

using namespace app;
namespace fs = std::filesystem;

namespace {

// The text becomes the value's bytes as it stands, without a terminating zero.
const platform::RegistryValue Sz(const std::string& s) { return {platform::REG_SZ, s}; }
// Four raw bytes, lowest first: Dword(1) gives 01 00 00 00. The braces build the string from a
// list of characters, so zero bytes count and the length is 4; built from a C string it would end
// at the first zero.
const platform::RegistryValue Dword(std::uint32_t v) {
  return {platform::REG_DWORD, std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}};
}

// Turns the view calls into one list of texts in the order they came, so a test can compare a
// whole sequence at once. SetProgress leaves no entry, and the expected lists therefore hold no
// progress steps.
struct Recorder final : UpdateRunView {
  std::vector<std::string> calls;
  void SetWaitCursor(bool on) override { calls.push_back(on ? "wait" : "default"); }
  void ShowProgressBar() override { calls.push_back("progress bar"); }
  void SetProgress(int, int) override {}
  void ShowMessage(const std::string& text) override { calls.push_back("message " + text); }
  void CloseStartingWindow() override { calls.push_back("close"); }
  void EditionMerged(const InstalledEdition& e) override { calls.push_back("merged " + std::string(e.edition)); }
  void CloseIssueViews() override { calls.push_back("views closed"); }
  void OpenIssueViews() override { calls.push_back("views open"); }
};

// Logs what the run asks of the system and touches no real process. StartProgram reports success
// without starting anything, so the uninstaller files of the tests only have to exist.
struct FakeServices final : UpdateServices {
  std::vector<std::string> calls;
  std::string openWindow;  // the title of the one window that exists
  int TerminateProcesses(std::string_view exe) override {
    calls.push_back("terminate " + std::string(exe));
    return 0;
  }
  bool TopLevelWindowExists(std::string_view cls, std::string_view title) override {
    // Logged before the answer is known, so questions answered with no are counted too.
    // SiblingWindowStopsOnlyAnEditionThatIsThere counts these entries per title.
    calls.push_back("window " + std::string(title));
    return cls == "TApplication" && title == openWindow;
  }
  bool StartProgram(const std::string& path) override {
    calls.push_back("start " + path);
    return true;
  }
};

// Builds a table description with a single index, "Primary", over the named fields. The names in
// primary must be among the fields.
flat::TTableSchema Schema(std::vector<flat::TFieldSchema> fields, std::vector<std::string> primary) {
  flat::TTableSchema s;
  s.Fields = std::move(fields);
  flat::TIndexSchema p;
  p.Name = "Primary";
  p.Fields = std::move(primary);
  s.Indexes = {p};
  s.BlobBlockSize = 512;
  return s;
}

// How the date is read depends on the table the row goes into: Fill parses it for an issue table
// and stores it unchanged for the 2001 edition.
struct Row {
  std::string title;
  std::string date;  // issue: "YYYY-MM-DD HH:MM:SS"; 2001 cheat: the stored text
};

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id keeps test programs running side by side apart, the counter the tests inside
    // one process.
    dir_ = fs::temp_directory_path() / ("marnivale_run_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(dir_ / "program");
    fs::create_directories(dir_ / "ed2001");
    fs::create_directories(dir_ / "work");
    old_ = fs::current_path();
    // The working folder is deliberately a different one from "program": a path taken relative to
    // the working folder then leads to the wrong files and shows up in the results.
    fs::current_path(dir_ / "work");
  }
  void TearDown() override {
    // Step out before deleting, so the process is not left standing in a folder that no longer
    // exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // Only the PC cheats get rows. The walkthrough and console tables exist with their full field
  // lists but stay empty, so the results of a run come from news.nwt alone. The console table's
  // primary index takes the system as well, so one title may occur once per system.
  void MakeIssue(const std::vector<Row>& pc) {
    using flat::FieldSchema;
    const auto fields = std::vector{FieldSchema("Titel", 'S', 81), FieldSchema("Text", 'M'), FieldSchema("Date", 'D'),
                                    FieldSchema("Seite", 'S', 31)};
    Fill((dir_ / "program" / "news.nwt").string(), Schema(fields, {"Titel"}), pc, true);
    Fill((dir_ / "program" / "walks.nwt").string(), Schema(fields, {"Titel"}), {}, true);
    auto kons = fields;
    kons.push_back(FieldSchema("System", 'S', 31));
    kons.push_back(FieldSchema("art", 'S', 31));
    Fill((dir_ / "program" / "kons.nwt").string(), Schema(kons, {"Titel", "System"}), {}, true);
  }
  // Unlike the issue's tables, the date here is a text field, which is why a row can hold
  // something that is no date at all. new.nwt has no date field; its row list must stay empty,
  // because Fill writes a date for each row it adds.
  void Make2001(const std::vector<Row>& cheats) {
    using flat::FieldSchema;
    Fill((dir_ / "ed2001" / "cheat.nwt").string(),
         Schema({FieldSchema("Titel", 'S', 81), FieldSchema("Text", 'M'), FieldSchema("Date", 'S', 20),
                 FieldSchema("Flag", 'S', 2)},
                {"Titel"}),
         cheats, false);
    Fill((dir_ / "ed2001" / "new.nwt").string(), Schema({FieldSchema("Titel", 'S', 81), FieldSchema("Text", 'M')}, {"Titel"}),
         {}, false);
    Register("Base2001", (dir_ / "ed2001").string() + "/");
  }
  // A single-file edition with nothing but its "update" table: enough for the probe.
  void MakeDatabaseEdition(const std::string& key) {
    const fs::path folder = dir_ / key;
    fs::create_directories(folder);
    {
      // The inner block destroys the table first and the database after it, and both before the
      // edition is registered and a run opens the same file.
      kvt::TKorvelDatabase db("maker");
      db.SetDatabaseName("maker_db");
      db.SetDatabaseFileName((folder / "marnivale.edb").string());
      // The same password that Settings() hands to the run.
      db.SetPassword("580371946");
      db.CreateDatabase();
      kvt::TKorvelTable t;
      t.SetDatabaseName("maker_db");
      t.SetTableName("update");
      t.CreateFieldDefs().push_back({"Issue", std::uint8_t(platform::ftString), 50, false});
      t.CreateFieldDefs().push_back({"Ok", std::uint8_t(platform::ftString), 5, false});
      t.CreateTable();
    }
    Register(key, folder.string() + "/");
  }
  // Writes the two values an installed edition has: its folder, passed with a trailing slash, and
  // the number 1. The folder need not exist, which one test uses for a registered edition without
  // a database.
  void Register(const std::string& key, const std::string& folder) {
    const std::string k = "SOFTWARE\\marnivale\\" + key;
    registry_.SetValue(k, "Cheat", Sz(folder));
    registry_.SetValue(k, "Zahl", Dword(1));
  }
  // Reads a table of the 2001 edition through a dataset of its own, so it sees what was really
  // posted. The dates are added to the caller's list in step with the titles; pass a list only for
  // a table that has a Date field, so not for new.nwt.
  std::vector<std::string> Titles(const std::string& table, std::vector<std::string>* dates = nullptr) {
    flat::TNarwe t;
    t.SetTableName((dir_ / "ed2001" / table).string());
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      out.push_back(t.FieldByName("Titel").AsString());
      if (dates) dates->push_back(t.FieldByName("Date").AsString());
    }
    return out;
  }
  UpdateRunSettings Settings() {
    UpdateRunSettings s;
    // Issue and program share one folder here, so MakeIssue's tables and the uninstaller lie side
    // by side.
    s.issueFolder = (dir_ / "program").string();
    s.programFolder = (dir_ / "program").string();
    s.databasePassword = "580371946";
    return s;
  }

  platform::Registry registry_;
  // Collects over all runs of a test that use it. Where a sequence is compared after an earlier
  // run, the test makes a fresh one.
  FakeServices services_;
  Recorder view_;
  fs::path dir_, old_;

 private:
  // Creates the table and posts the rows one by one. With issue set, the date is parsed into a
  // date field; otherwise the text goes in as given, readable or not.
  static void Fill(const std::string& path, const flat::TTableSchema& schema, const std::vector<Row>& rows, bool issue) {
    flat::CreateTable(path, schema);
    flat::TNarwe t;
    t.SetTableName(path);
    t.Open();
    for (const Row& r : rows) {
      t.Append();
      t.FieldByName("Titel").SetAsString(r.title);
      t.FieldByName("Text").SetAsString("text of " + r.title);
      // An empty date leaves the field unset instead of parsing an empty text. "Delta" in
      // The2001DateTextAndPreview depends on this.
      if (issue && !r.date.empty()) t.FieldByName("Date").SetAsDateTime(platform::StrToDateTime(r.date));
      if (!issue) t.FieldByName("Date").SetAsString(r.date);
      t.Post();
    }
  }
};

TEST_F(UpdateRunTest, NoEditionInstalled) {
  MakeIssue({{"Alpha", "2008-09-01"}});
  // Both folders get an uninstaller, so the path in the log tells which of the two was chosen.
  std::ofstream(dir_ / "program" / "uninstal.exe") << "#!/bin/sh\n";
  std::ofstream(dir_ / "work" / "uninstal.exe") << "#!/bin/sh\n";
  // The same run from both entries: the main window gets just the cursor changes, the start screen
  // also the bar, the message, the closing and the uninstaller.
  struct Case {
    UpdateEntry entry;
    std::vector<std::string> view;
    std::vector<std::string> services;
  } cases[] = {
      {UpdateEntry::MainWindow, {"wait", "default"}, {"terminate Qzt0401.exe", "terminate Trov2002.exe"}},
      {UpdateEntry::StartScreen,
       {"wait", "progress bar", "message Marnivale-DataBase successfully updated", "default", "close"},
       // The uninstaller of the program's folder, never the working folder's.
       {"terminate Qzt0401.exe", "terminate Trov2002.exe", "start " + (dir_ / "program" / "uninstal.exe").string()}},
  };
  for (const Case& c : cases) {
    // Fresh recorders per case, since the calls of the first case would otherwise stand in front
    // of those of the second.
    Recorder view;
    FakeServices services;
    UpdateRun run(registry_, platform::PathMapper(), services, Settings());
    // No registry value was set in this test, and a run that finds no edition still counts as
    // completed.
    EXPECT_EQ(run.Execute(c.entry, view), UpdateOutcome::Completed);
    EXPECT_EQ(view.calls, c.view);
    EXPECT_EQ(services.calls, c.services);
  }
  // Without an uninstaller in the program's folder nothing is started.
  fs::remove(dir_ / "program" / "uninstal.exe");
  UpdateRun run(registry_, platform::PathMapper(), services_, Settings());
  run.Execute(UpdateEntry::StartScreen, view_);
  // The two calls left are the ones ending the two programs.
  EXPECT_EQ(services_.calls.size(), 2u);
}

TEST_F(UpdateRunTest, SiblingWindowStopsOnlyAnEditionThatIsThere) {
  MakeIssue({{"Alpha", "2008-09-01"}});
  Make2001({});
  // 2004 is registered but has no database: its window does not matter, and the probe
  // leaves no database file behind.
  Register("Base2004", (dir_ / "ed2004").string() + "/");
  services_.openWindow = "Marnivale-DataBase 2004";
  UpdateRun run(registry_, platform::PathMapper(), services_, Settings());
  EXPECT_EQ(run.Execute(UpdateEntry::MainWindow, view_), UpdateOutcome::Completed);
  EXPECT_FALSE(fs::exists(dir_ / "ed2004" / "marnivale.edb"));
  // The open window of 2004 did not hold anything up: 2001 was merged and the run completed.
  EXPECT_EQ(run.Merged(), std::vector<std::string>{"2001"});

  // With a database there, the run stops at 2004 after 2001, before 2005.
  MakeDatabaseEdition("Base2004");
  MakeDatabaseEdition("Base2005");
  // New recorders, so that the tail and the counts below belong to the second run alone.
  Recorder view;
  FakeServices services;
  services.openWindow = "Marnivale-DataBase 2004";
  UpdateRun again(registry_, platform::PathMapper(), services, Settings());
  EXPECT_EQ(again.Execute(UpdateEntry::MainWindow, view), UpdateOutcome::StoppedBySibling);
  EXPECT_EQ(again.Merged(), std::vector<std::string>{"2001"});
  // Compares the last three calls only; what the merge of 2001 recorded before them is left open.
  // The stop closes the starting window even for the main window entry, which a completed run does
  // not do.
  const std::vector<std::string> tail(view.calls.end() - 3, view.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"message " + SiblingRunningMessage("2004"), "default", "close"}));
  EXPECT_EQ(SiblingRunningMessage("2004"),
            "Please CLOSE your Copy of Marnivale-DataBase 2004\nthen come back and try again Update your Marnivale!");
  // Flat editions have no program window to ask about; 2005 is never reached.
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "window Marnivale-DataBase 2004"), 1);
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "window Marnivale-DataBase 2005"), 0);
}

TEST_F(UpdateRunTest, EngineErrorEndsTheRunKeepingWhatWasPosted) {
  // Issue order is title order: Alpha is appended, Bravo's installed date text cannot be read.
  MakeIssue({{"Alpha", "2008-09-01"}, {"Bravo", "2008-09-02"}, {"Charlie", "2008-09-03"}});
  // Bravo exists on both sides, so its two dates have to be compared, and that is where reading
  // the installed text raises.
  Make2001({{"Bravo", "not a date"}});
  UpdateRun run(registry_, platform::PathMapper(), services_, Settings());
  EXPECT_THROW(run.Execute(UpdateEntry::MainWindow, view_), EConvertError);
  // Alpha was posted before the error and stays, so there is no rollback. Charlie, which comes
  // after Bravo, was not reached.
  EXPECT_EQ(Titles("cheat.nwt"), (std::vector<std::string>{"Alpha", "Bravo"}));
  // The window's views come back; the cursor stays the wait cursor; nothing is reported merged.
  EXPECT_EQ(view_.calls.back(), "views open");
  EXPECT_EQ(std::count(view_.calls.begin(), view_.calls.end(), "default"), 0);
}

TEST_F(UpdateRunTest, The2001DateTextAndPreview) {
  MakeIssue({{"Alpha", "2008-09-01"}, {"Bravo", "2008-09-02 13:30:00"}, {"Delta", ""}});
  // One second before midnight on 1 September is older than the issue's 2 September 13:30, so
  // Bravo counts as an update. Alpha and Delta are not installed and count as appended: 2 and 1.
  Make2001({{"Bravo", "01.09.2008 23:59:59"}});
  UpdateRunSettings preview = Settings();
  preview.preview = true;
  UpdateRun dry(registry_, platform::PathMapper(), services_, preview);
  dry.Execute(UpdateEntry::MainWindow, view_);
  // One tally per 2001 table, the cheat table first.
  ASSERT_EQ(dry.Tallies().size(), 2u);
  EXPECT_EQ(dry.Tallies()[0].appended, 2);
  EXPECT_EQ(dry.Tallies()[0].updated, 1);
  EXPECT_TRUE(services_.calls.empty());  // a preview ends no program
  // The preview counted but wrote nothing, so the real run below starts from the same tables and
  // must arrive at the same numbers.
  EXPECT_EQ(Titles("new.nwt"), std::vector<std::string>{});

  UpdateRun run(registry_, platform::PathMapper(), services_, Settings());
  run.Execute(UpdateEntry::MainWindow, view_);
  std::vector<std::string> dates;
  EXPECT_EQ(Titles("cheat.nwt", &dates), (std::vector<std::string>{"Alpha", "Bravo", "Delta"}));
  // Midnight without a time; an empty issue date is the number 0.
  EXPECT_EQ(dates, (std::vector<std::string>{"01.09.2008", "02.09.2008 13:30:00", "30.12.1899"}));
  EXPECT_EQ(run.Tallies()[0].appended, dry.Tallies()[0].appended);
  EXPECT_EQ(run.Tallies()[0].updated, dry.Tallies()[0].updated);
  // The new list was empty and takes all three titles, the updated Bravo as well as the appended
  // ones.
  EXPECT_EQ(Titles("new.nwt"), (std::vector<std::string>{"Alpha", "Bravo", "Delta"}));
}

TEST(MergeRules, DateTextReading) {
  // A negative number marks texts that must raise, because 0 is a valid result: the one for an
  // empty or blank text. A time is a fraction of a day, so 13:30 is 13.5 / 24 = 0.5625.
  struct Case {
    const char* text;
    double expected;  // -1: raises
  } cases[] = {
      {"", 0},
      {"   ", 0},
      {"01.09.2008", platform::EncodeDate(2008, 9, 1)},
      {"01.09.2008 13:30:00", platform::EncodeDate(2008, 9, 1) + 13.5 / 24},
      {"2008-09-01 13:30:00", platform::EncodeDate(2008, 9, 1) + 13.5 / 24},
      {"2008-09-01", platform::EncodeDate(2008, 9, 1)},
      {"yesterday", -1},
      {"32.01.2008", -1},
  };
  for (const Case& c : cases) {
    if (c.expected < 0) {
      EXPECT_THROW(ReadDateText(c.text), EConvertError) << c.text;
    } else {
      // The tolerance is in days: 1e-9 is less than a tenth of a millisecond.
      EXPECT_NEAR(ReadDateText(c.text), c.expected, 1e-9) << c.text;
    }
  }
  // Writing a date and reading it back must give the same moment. The raising cases and the zeros
  // are left out.
  for (const Case& c : cases)
    if (c.expected > 0) EXPECT_NEAR(ReadDateText(DateText(c.expected)), c.expected, 1e-9) << c.text;
}

TEST(MergeRules, ConsoleNames) {
  // "Playstation" becomes "Playstation 1" with either flag, "X.Box 360" loses its dot only with
  // from2007. Names match as a whole and in exact case: "playstation", "X.Box" and "Playstation 2"
  // pass unchanged.
  struct Case {
    const char* system;
    bool from2007;
    const char* expected;
  } cases[] = {
      {"Playstation", false, "Playstation 1"}, {"Playstation", true, "Playstation 1"},
      {"playstation", true, "playstation"},    {"Playstation 2", true, "Playstation 2"},
      {"X.Box 360", false, "X.Box 360"},       {"X.Box 360", true, "XBox 360"},
      {"x.box 360", true, "x.box 360"},        {"X.Box", true, "X.Box"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalisedSystem(c.system, c.from2007), c.expected) << c.system;
}

// Goes from the weakest source to the strongest: built-in value, settings file, environment
// variable, given value. Each step leaves the earlier sources in place, so the result proves which
// one wins.
TEST(MergeRules, DatabasePasswordSources) {
  const fs::path dir = fs::temp_directory_path() / ("marnivale_pw_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The shell that starts the tests may have the variable set, which would hide the two weaker
  // sources.
  unsetenv(kPasswordVariable);
  EXPECT_EQ(DatabasePassword(std::nullopt, dir.string()), "580371946");
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read. The comment line, the spaces around the equals sign and the carriage return must not end
  // up in the value.
  std::ofstream(dir / "marnivale.ini") << "# settings\ndb-password = from-file\r\n";
  EXPECT_EQ(DatabasePassword(std::nullopt, dir.string()), "from-file");
  setenv(kPasswordVariable, "from-env", 1);
  EXPECT_EQ(DatabasePassword(std::nullopt, dir.string()), "from-env");
  EXPECT_EQ(DatabasePassword(std::string("given"), dir.string()), "given");
  // The environment belongs to the whole process and would carry over into later tests.
  unsetenv(kPasswordVariable);
  fs::remove_all(dir);
}

}  // namespace
