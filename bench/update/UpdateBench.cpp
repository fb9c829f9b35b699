// Workload U1: the update run merging an enlarged issue (2,000 PC cheats, 500 walkthroughs,
// 2,000 console cheats) into all nine installed editions whose tables hold 50,000 records each;
// half the issue's titles are installed already, a quarter with a newer date. Measured: the
// first run on fresh copies of the editions, and a second run of the same update on its
// result, per edition kind and in total. Peer in the same run: the same merge expressed in
// SQLite (an UPSERT per issue record, by title / title and system, with the same date rules),
// over the same data, nine databases, one transaction per edition.
//
// MARNIVALE_BENCH_RECORDS sets the installed records per table (default 50000).
// MARNIVALE_BENCH_KEEP (any value) keeps the work folder at exit, so that the editions left by
// the last measured run can be compared file by file between builds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/EditionMerge.h"
#include "app/core/UpdateRun.h"
#include "flat/dataset/Narwe.h"
#include "flat/usNarweCreate.h"
#include "platform/FieldType.h"
#include "platform/Registry.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtTable.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr int kIssuePc = 2000, kIssueWalks = 500, kIssueConsole = 2000;
constexpr double kIssueDate = 39710.5;  // September 2008
const char* const kSystems[] = {"Playstation", "Playstation 2", "Wii", "X.Box 360", "Nintendo DS"};
const char* const kPassword = "580371946";

// atoi gives 0 for text that is not a number, so a bad value and a value below 1000 both end as
// 50000: a setting of 200 builds 50000 records, not 200. The floor of 1000 equals the number of
// shared records in the larger tables (the even i below 2000), so those fit in whole.
int Installed() {
  const char* env = std::getenv("MARNIVALE_BENCH_RECORDS");
  const int n = env ? std::atoi(env) : 50000;
  return n >= 1000 ? n : 50000;
}

// Titles depend on i alone, so the installed tables, the issue and the SQLite databases agree on
// which records match without sharing any list.
std::string Title(int i) { return "Game Title " + std::to_string(i); }
std::string Text(int i, const char* what) {
  return std::string(what) + " for " + Title(i) + ": press up, up, down, down, left, right, start. " +
         std::to_string(i * 7919);
}

// Issue record i is installed when i is even; with a newer date when i is a multiple of 4.
bool Present(int i) { return i % 2 == 0; }
// The dates steer the merge. Record 4 is installed at 39740.5, newer than the issue's 39710.5, and
// should stay as it is; record 2 is installed at 39410.5 and should take the new text; record 1 is
// not installed and gets appended.
double InstalledDate(int i) { return i % 4 == 0 ? kIssueDate + 30 : kIssueDate - 300; }
// Installed-only titles are numbered from here on.
constexpr int kOwnBase = 1000000;

// Console tables key the primary index on title plus system, so one title may occur once per
// system; the other tables key it on the title alone. The second index covers the title without
// regard to case in both kinds.
flat::TTableSchema FlatSchema(std::vector<flat::TFieldSchema> fields, bool console) {
  flat::TTableSchema s;
  s.Fields = std::move(fields);
  flat::TIndexSchema primary, noCase;
  primary.Name = "Primary";
  primary.Fields = {"Titel"};
  if (console) primary.Fields.push_back("System");
  noCase.Name = "TitelNoCase";
  noCase.Fields = {"Titel"};
  noCase.CaseInsensitive = true;
  s.Indexes = {primary, noCase};
  s.BlobBlockSize = 512;
  return s;
}

using flat::FieldSchema;

// Which issue records an installed table shares: count issue records of that table.
template <class Fill>
void FlatTable(const fs::path& path, const flat::TTableSchema& schema, int issueCount, int total, Fill fill) {
  // Fills one new table up to total records: first the titles shared with the issue, then titles
  // of its own. The caller's fill sets only the fields, while Append and Post stay here, so a fill
  // must not post the record itself.
  flat::CreateTable(path.string(), schema);
  flat::TNarwe t;
  t.SetTableName(path.string());
  t.Open();
  int n = 0;
  // With issueCount 2000 this adds i = 0, 2, ... 1998, which is 1000 records; with 500 it adds
  // 250. The check on n keeps a small total from being exceeded.
  for (int i = 0; i < issueCount && n < total; ++i)
    if (Present(i)) {
      t.Append();
      fill(t, i, InstalledDate(i));
      t.Post();
      ++n;
    }
  // Pads the table with titles the issue does not contain, dated 1000 days before it. For 50000
  // records and 1000 shared ones, i runs from 1000000 to 1048999. The loop ends on n, not on i.
  for (int i = kOwnBase; n < total; ++i, ++n) {
    t.Append();
    fill(t, i, kIssueDate - 1000);
    t.Post();
  }
}

// Builds the issue's three tables. Their records carry one common date, so whether an installed
// record is replaced depends only on the date InstalledDate gave it.
void MakeIssue(const fs::path& dir) {
  const std::vector<flat::TFieldSchema> fields{FieldSchema("Titel", 'S', 81), FieldSchema("Text", 'M'),
                                               FieldSchema("Date", 'D'), FieldSchema("Seite", 'S', 31)};
  auto fill = [](flat::TNarwe& t, int i, const char* what, bool console) {
    t.Append();
    t.FieldByName("Titel").SetAsString(Title(i));
    // The suffix makes the issue's text differ from the installed one, so a replaced text can be
    // told from one that was left alone.
    t.FieldByName("Text").SetAsString(Text(i, what) + " (new)");
    t.FieldByName("Date").SetAsDateTime(kIssueDate);
    t.FieldByName("Seite").SetAsString(std::to_string(i % 150));
    // System and art exist only in the console table, whose schema is extended below; the other
    // two tables have no such fields to set.
    if (console) {
      t.FieldByName("System").SetAsString(kSystems[i % 5]);
      t.FieldByName("art").SetAsString("Cheat");
    }
    t.Post();
  };
  struct {
    const char* file;
    int count;
    const char* what;
    bool console;
  } tables[] = {{"news.nwt", kIssuePc, "cheat", false},
                {"walks.nwt", kIssueWalks, "walk", false},
                {"kons.nwt", kIssueConsole, "console", true}};
  for (const auto& tb : tables) {
    // The shared field list is copied for each table, so the two console fields do not leak into
    // the other schemas.
    auto f = fields;
    if (tb.console) {
      f.push_back(FieldSchema("System", 'S', 31));
      f.push_back(FieldSchema("art", 'S', 31));
    }
    const fs::path path = dir / tb.file;
    flat::CreateTable(path.string(), FlatSchema(f, tb.console));
    flat::TNarwe t;
    t.SetTableName(path.string());
    t.Open();
    for (int i = 0; i < tb.count; ++i) fill(t, i, tb.what, tb.console);
  }
}

// An installed console record's system: the one the issue gives, stored the way each kind
// stores it ("Playstation 1" in the single-file editions).
std::string InstalledSystem(int i, bool single) {
  // Uses the same i % 5 as MakeIssue, so title and system match the issue record. For i = 10 the
  // issue says "Playstation"; a flat edition stores that unchanged, a single-file edition stores
  // "Playstation 1".
  const std::string s = kSystems[i % 5];
  return single && s == "Playstation" ? "Playstation 1" : s;
}

// Builds one flat edition. The version number selects the layout: 2001 has a cheat table and a
// small extra one and returns early, while the two later versions share the code below and differ
// in the fields that v2 switches on.
void MakeFlat(const fs::path& dir, int version, int total) {  // 2001, 20021, 20022
  fs::create_directories(dir);
  const auto titel = FieldSchema("Titel", 'S', 81), text = FieldSchema("Text", 'M');
  const std::vector<flat::TFieldSchema> marks{FieldSchema("NoteFlag", 'S', 4), FieldSchema("FileFlag", 'S', 4),
                                              FieldSchema("Graphicflag", 'S', 4)};
  if (version == 2001) {
    // This layout keeps the date as text in a 20-character string field, so the number goes
    // through app::DateText instead of SetAsDateTime.
    FlatTable(dir / "cheat.nwt",
              FlatSchema({titel, text, FieldSchema("Date", 'S', 20), FieldSchema("Flag", 'S', 2)}, false), kIssuePc,
              total, [](flat::TNarwe& t, int i, double d) {
                t.FieldByName("Titel").SetAsString(Title(i));
                t.FieldByName("Text").SetAsString(Text(i, "cheat"));
                t.FieldByName("Date").SetAsString(app::DateText(d));
                t.FieldByName("Flag").SetAsString(i % 3 == 0 ? "2" : "1");
              });
    // An issue count of 0 skips the shared titles, so this table gets 300 records numbered from
    // 1000000, whatever the requested total is. It has no date field, hence the unnamed parameter.
    FlatTable(dir / "new.nwt", FlatSchema({titel, text}, false), 0, 300, [](flat::TNarwe& t, int i, double) {
      t.FieldByName("Titel").SetAsString(Title(i));
      t.FieldByName("Text").SetAsString(Text(i, "cheat"));
    });
    return;
  }
  // Fields are appended in table order, so the conditional inserts must stay where they are;
  // moving one changes the record layout of the edition.
  const bool v2 = version == 20022;
  std::vector<flat::TFieldSchema> cheat{titel, text, FieldSchema("Date", 'D'), FieldSchema("UDate", 'D')};
  if (v2) cheat.insert(cheat.end(), {FieldSchema("FDate", 'F'), FieldSchema("FUDate", 'F')});
  cheat.push_back(FieldSchema("wieoft", 'I'));
  if (v2) cheat.insert(cheat.end(), {FieldSchema("favorit", 'I'), FieldSchema("rate", 'I')});
  cheat.push_back(FieldSchema("Flag", 'S', 2));
  cheat.insert(cheat.end(), marks.begin(), marks.end());
  FlatTable(dir / "cheat.nwt", FlatSchema(cheat, false), kIssuePc, total, [v2](flat::TNarwe& t, int i, double d) {
    t.FieldByName("Titel").SetAsString(Title(i));
    t.FieldByName("Text").SetAsString(Text(i, "cheat"));
    t.FieldByName("Date").SetAsDateTime(d);
    // The later layout holds the date twice, as a date and as a float, and both get the same value
    // so that they agree whichever one is read.
    if (v2) t.FieldByName("FDate").SetAsFloat(d);
  });
  std::vector<flat::TFieldSchema> walk{titel, text};
  if (v2) walk.push_back(FieldSchema("Date", 'D'));
  walk.push_back(FieldSchema("wieoft", 'I'));
  if (v2) walk.push_back(FieldSchema("favorit", 'I'));
  walk.insert(walk.end(), marks.begin(), marks.end());
  FlatTable(dir / "walk.nwt", FlatSchema(walk, false), kIssueWalks, total, [v2](flat::TNarwe& t, int i, double d) {
    t.FieldByName("Titel").SetAsString(Title(i));
    t.FieldByName("Text").SetAsString(Text(i, "walk"));
    // The walk table of version 20021 has no Date field, so the date may be written only for the
    // later layout.
    if (v2) t.FieldByName("Date").SetAsDateTime(d);
  });
  // The sixth field changes its name with the version, UDate in the later layout and EDate in the
  // earlier one, while its type and position stay the same.
  std::vector<flat::TFieldSchema> kons{titel, text, FieldSchema("System", 'S', 31), FieldSchema("art", 'S', 31),
                                       FieldSchema("Date", 'D'), FieldSchema(v2 ? "UDate" : "EDate", 'D')};
  if (v2) kons.insert(kons.end(), {FieldSchema("FDate", 'F'), FieldSchema("FUDate", 'F')});
  kons.push_back(FieldSchema("wieoft", 'I'));
  if (v2) kons.insert(kons.end(), {FieldSchema("favorit", 'I'), FieldSchema("rate", 'I')});
  kons.insert(kons.end(), marks.begin(), marks.end());
  FlatTable(dir / "konsole.nwt", FlatSchema(kons, true), kIssueConsole, total, [](flat::TNarwe& t, int i, double d) {
    t.FieldByName("Titel").SetAsString(Title(i));
    t.FieldByName("Text").SetAsString(Text(i, "console"));
    t.FieldByName("System").SetAsString(InstalledSystem(i, false));
    t.FieldByName("Date").SetAsDateTime(d);
  });
}

// Builds a single-file edition: one password-protected database with three content tables and an
// update table. The tables find the database through the name bench_maker, so the database object
// has to exist before them; being declared first, it is also destroyed last.
void MakeSingle(const fs::path& file, int total) {
  fs::create_directories(file.parent_path());
  kvt::TKorvelDatabase db("maker");
  db.SetDatabaseName("bench_maker");
  db.SetDatabaseFileName(file.string());
  db.SetPassword(kPassword);
  db.CreateDatabase();
  auto f = [](const char* name, platform::TFieldType type, int size = 0) {
    return kvt::TkvFieldDef{name, std::uint8_t(type), size, false};
  };
  using namespace platform;
  const std::vector<kvt::TkvFieldDef> common{
      f("ID", ftAutoInc),        f("Titel", ftString, 100),  f("Text", ftMemo),         f("Seite", ftString, 10),
      f("ADate", ftFloat),       f("UDate", ftFloat),        f("AponDate", ftFloat),    f("UponDate", ftFloat),
      f("Flag", ftInteger),      f("wieoft", ftInteger),     f("favorit", ftInteger),   f("rate", ftInteger),
      f("NoteFlag", ftString, 5), f("FileFlag", ftString, 5), f("FileFlag1", ftString, 5), f("Graphicflag", ftString, 5)};
  struct {
    const char* name;
    int issue;
    bool console;
  } tables[] = {{"cheat", kIssuePc, false}, {"walk", kIssueWalks, false}, {"konsole", kIssueConsole, true}};
  for (const auto& tb : tables) {
    kvt::TKorvelTable t;
    t.SetDatabaseName("bench_maker");
    t.SetTableName(tb.name);
    t.SetBLOBCompression(kvt::TCompressionLevel(1));
    // The common fields are assigned first and the console ones added after them; in the other
    // order the assignment would discard the additions.
    t.CreateFieldDefs() = common;
    if (tb.console)
      t.CreateFieldDefs().insert(t.CreateFieldDefs().end(), {f("System", ftString, 40), f("art", ftString, 40),
                                                             f("Datum", ftDateTime), f("Datumup", ftDateTime)});
    t.CreateIndexDefs().push_back({"Titel", "Titel", "Titel", "", 0});
    // The console table gets a further index over title and system together, the pair by which its
    // records are matched.
    if (tb.console) t.CreateIndexDefs().push_back({"TitelSystem", "Titel;System", "Titel", "", 0});
    t.CreateTable();
    t.Open();
    int n = 0;
    // Both loops below go through this lambda, so n counts shared and own records alike and the
    // second loop stops at the requested total.
    auto add = [&](int i, double d) {
      t.Append();
      t.FieldByName("Titel").SetAsString(Title(i));
      t.FieldByName("Text").SetAsString(Text(i, tb.name));
      t.FieldByName("ADate").SetAsFloat(d);
      t.FieldByName("Flag").SetAsInteger(0);
      if (tb.console) t.FieldByName("System").SetAsString(InstalledSystem(i, true));
      t.Post();
      ++n;
    };
    // There is no check against total here: at most 1000 records are shared, and Installed never
    // returns less than 1000.
    for (int i = 0; i < tb.issue; ++i)
      if (Present(i)) add(i, InstalledDate(i));
    for (int i = kOwnBase; n < total; ++i) add(i, kIssueDate - 1000);
    t.Close();
  }
  // The update table is created with its three fields and left without records, so the first run
  // starts from an edition with no entry in it.
  kvt::TKorvelTable u;
  u.SetDatabaseName("bench_maker");
  u.SetTableName("update");
  u.CreateFieldDefs() = {f("ID", ftAutoInc), f("Issue", ftString, 50), f("Ok", ftString, 5)};
  u.CreateTable();
}

// Answers the update's requests to the system without acting: no process is ended, no window is
// reported as open and no program is started. The run therefore measures the merge and not the
// machine's state.
struct NoServices final : app::UpdateServices {
  int TerminateProcesses(std::string_view) override { return 0; }
  bool TopLevelWindowExists(std::string_view, std::string_view) override { return false; }
  bool StartProgram(const std::string&) override { return false; }
};

// Times per edition: through the view's work-folder calls.
struct TimingView final : app::UpdateRunView {
  // Not owned. It must point to a map before the first folder change, because Mark writes through
  // it as soon as current is set.
  std::map<std::string, double>* perKind = nullptr;
  clock_type::time_point started = clock_type::now();
  std::string current;
  // Charges the time since the previous mark to the kind that was current, then starts the next
  // interval from the same clock reading, so no time falls between two intervals. While current is
  // empty, the time is dropped. Times add up, so several editions of one kind share one entry.
  void Mark() {
    const auto now = clock_type::now();
    if (!current.empty()) (*perKind)[current] += std::chrono::duration<double>(now - started).count();
    started = now;
  }
  void SetWaitCursor(bool) override {}
  void ShowProgressBar() override {}
  void SetProgress(int, int) override {}
  void ShowMessage(const std::string&) override {}
  void CloseStartingWindow() override {}
  void SetWorkFolder(const std::string& folder) override {
    // The previous edition must be closed before current changes, or its time would go to the new
    // edition's kind.
    Mark();
    // Base2001, Base2002 and Base20022 are the flat editions.
    const bool flatKind = folder.find("Base2001") != std::string::npos || folder.find("Base2002") != std::string::npos;
    current = flatKind ? "flat" : "single-file";
  }
};

// Owns the temporary folder. The pristine editions are built once and not updated in place; each
// measured iteration works on a copy, so earlier runs cannot influence later ones.
struct Workload {
  fs::path dir;
  fs::path pristine;
  int records;
  Workload() : records(Installed()) {
    dir = fs::temp_directory_path() / ("bench_update_" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same process id would otherwise mix with the
    // new editions.
    fs::remove_all(dir);
    pristine = dir / "pristine";
    fs::create_directories(pristine / "program");
    std::fprintf(stderr, "building the issue and nine editions of %d records per table...\n", records);
    MakeIssue(pristine / "program");
    MakeFlat(pristine / "Base2001", 2001, records);
    MakeFlat(pristine / "Base2002", 20021, records);
    MakeFlat(pristine / "Base20022", 20022, records);
    MakeSingle(pristine / "Base2003" / "marnivale.edb", records);
    // These five editions use the same file layout as Base2003, so copying its file replaces five
    // further builds. With the three flat ones that makes nine editions.
    for (const char* y : {"Base2004", "Base2005", "Base2006", "Base2007", "Base2008"}) {
      fs::create_directories(pristine / y);
      fs::copy_file(pristine / "Base2003" / "marnivale.edb", pristine / y / "marnivale.edb");
    }
  }
  ~Workload() {
    // Only the presence of the variable counts, so setting it to 0 keeps the folder too.
    if (std::getenv("MARNIVALE_BENCH_KEEP")) {
      std::fprintf(stderr, "kept: %s\n", dir.string().c_str());
      return;
    }
    fs::remove_all(dir);
  }

  // Replaces the one work folder on each call, so a path returned earlier then refers to the new
  // copy. After the benchmark the folder holds the result of the last run.
  fs::path FreshCopy() {
    const fs::path work = dir / "work";
    fs::remove_all(work);
    fs::copy(pristine, work, fs::copy_options::recursive);
    return work;
  }
};

// Built on first use, which the benchmarks place in a paused section, so the long setup is not
// timed. The destructor runs after main returns and removes the folder, including the SQLite
// databases below it.
Workload& W() {
  static Workload w;
  return w;
}

// Describes the nine copied editions as installed programs, so the update finds them under the
// work folder and not through a real registry.
platform::Registry RegistryFor(const fs::path& work) {
  platform::Registry r;
  for (const char* key : {"Base2001", "Base2002", "Base20022", "Base2003", "Base2004", "Base2005", "Base2006",
                          "Base2007", "Base2008"}) {
    const std::string k = std::string("SOFTWARE\\marnivale\\") + key;
    r.SetValue(k, "Cheat", {platform::REG_SZ, (work / key).string() + "/"});
    // The value is a 4-byte DWORD of zero. The length is given explicitly because a string made
    // from a "\0" literal would be empty.
    r.SetValue(k, "Zahl", {platform::REG_DWORD, std::string(4, '\0')});
  }
  return r;
}

std::map<std::string, double> g_seconds;  // label -> seconds of the last measured iteration

// Argument 0 measures the update on fresh copies, argument 1 the same update on editions that have
// already been through it. Copying and setup happen while the timer is paused.
void BM_UpdateRun(benchmark::State& state) {
  const bool second = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = W().FreshCopy();
    const platform::Registry registry = RegistryFor(work);
    NoServices services;
    app::UpdateRunSettings settings;
    settings.issueFolder = (work / "program").string();
    settings.programFolder = settings.issueFolder;
    settings.databasePassword = kPassword;
    app::UpdateRun run(registry, platform::PathMapper(), services, settings);
    std::map<std::string, double> perKind;
    TimingView view;
    view.perKind = &perKind;
    // Untimed first run: it leaves the work folder in the merged state that the measured run then
    // starts from.
    if (second) run.Execute(app::UpdateEntry::MainWindow, view);
    // The preparing run has filled the map and left current at its last kind. Without clearing
    // both, its times would be added to the measured ones.
    perKind.clear();
    view.current.clear();
    state.ResumeTiming();
    const auto t0 = clock_type::now();
    view.started = t0;
    run.Execute(app::UpdateEntry::MainWindow, view);
    // No folder change follows the last edition, so its interval has to be closed by hand.
    view.Mark();
    const double total = std::chrono::duration<double>(clock_type::now() - t0).count();
    const std::string label = second ? "second" : "first";
    // The labels are read again in main as "first total" and "second total"; a change here must be
    // made there too.
    g_seconds[label + " total"] = total;
    for (const auto& [kind, s] : perKind) g_seconds[label + " " + kind] = s;
  }
}
// One fixed iteration, since each needs a full copy of nine editions and g_seconds keeps only the
// last one anyway.
BENCHMARK(BM_UpdateRun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// ---------------------------------------------------------------------------------- SQLite

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string m = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(m);
  }
}

// One database per edition with cheat, walk, konsole: titel (NOCASE where the edition matches
// without regard to case), text, system, adate, udate, flag.
void MakePeer(const fs::path& file, bool nocase, int total) {
  // CREATE TABLE would fail on a database that already has these tables.
  fs::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  // Declaring the collation on the column makes the UNIQUE constraint use it, and with it the
  // conflict test in PeerMerge. NOCASE folds only ASCII letters.
  const std::string coll = nocase ? " COLLATE NOCASE" : "";
  Exec(db, "BEGIN");
  for (const char* t : {"cheat", "walk"})
    Exec(db, std::string("CREATE TABLE ") + t + "(id INTEGER PRIMARY KEY, titel TEXT" + coll +
                 " UNIQUE, text BLOB, adate REAL, udate REAL, flag INTEGER, seite TEXT)");
  // PeerMerge names ON CONFLICT(titel, system), which SQLite accepts only if a unique constraint
  // covers exactly these columns.
  Exec(db, "CREATE TABLE konsole(id INTEGER PRIMARY KEY, titel TEXT" + coll +
               ", system TEXT" + coll + ", text BLOB, adate REAL, udate REAL, flag INTEGER, seite TEXT, art TEXT,"
               " UNIQUE(titel, system))");
  struct {
    const char* name;
    int issue;
    bool console;
  } tables[] = {{"cheat", kIssuePc, false}, {"walk", kIssueWalks, false}, {"konsole", kIssueConsole, true}};
  for (const auto& tb : tables) {
    sqlite3_stmt* ins = nullptr;
    // The system is parameter 4 although it stands second, so title, text and date keep the
    // numbers 1 to 3 in both statements. udate is not listed and stays NULL, which marks a record
    // that was never updated.
    const std::string sql = tb.console ? "INSERT INTO konsole(titel, system, text, adate, flag) VALUES(?1, ?4, ?2, ?3, 0)"
                                       : std::string("INSERT INTO ") + tb.name + "(titel, text, adate, flag) VALUES(?1, ?2, ?3, 0)";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &ins, nullptr);
    int n = 0;
    auto add = [&](int i, double d) {
      const std::string title = Title(i), text = Text(i, tb.name), system = InstalledSystem(i, true);
      sqlite3_bind_text(ins, 1, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 3, d);
      if (tb.console) sqlite3_bind_text(ins, 4, system.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      ++n;
    };
    for (int i = 0; i < tb.issue; ++i)
      if (Present(i)) add(i, InstalledDate(i));
    for (int i = kOwnBase; n < total; ++i) add(i, kIssueDate - 1000);
    // A statement that is still open would keep sqlite3_close from closing the database.
    sqlite3_finalize(ins);
  }
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

struct Peer {
  fs::path dir;
  Peer() {
    dir = W().dir / "peer";
    fs::create_directories(dir / "pristine");
    // Editions 0 to 4 compare titles exactly and 5 to 8 without regard to case. The record count
    // is taken from the workload, so both sides hold equally large tables.
    for (int e = 0; e < 9; ++e)
      MakePeer(dir / "pristine" / ("edition" + std::to_string(e) + ".db"), e >= 5, W().records);
  }
};

Peer& P() {
  static Peer p;
  return p;
}

// The merge of one edition: per issue record an UPSERT that appends or, when the issue's date
// is newer than adate and not older than a set udate, writes the text and udate.
void PeerMerge(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  Exec(db, "BEGIN");
  // Record 1 has no row and is inserted with flag 2. Record 2 has 39410.5, below 39710.5, and is
  // updated; record 4 has 39740.5, so the WHERE fails and nothing is written. In a second run,
  // record 2 of cheat has udate 39710.5, which is not less than the issue's date, and is left
  // alone. The walk statement does not test udate and writes such records again.
  const char* upsert[] = {
      "INSERT INTO cheat(titel, text, adate, flag, seite) VALUES(?1, ?2, ?3, 2, ?4) ON CONFLICT(titel) DO UPDATE SET "
      "text = excluded.text, udate = excluded.adate WHERE excluded.adate > cheat.adate AND "
      "(cheat.udate IS NULL OR excluded.adate > cheat.udate)",
      "INSERT INTO walk(titel, text, adate, flag, seite) VALUES(?1, ?2, ?3, 2, ?4) ON CONFLICT(titel) DO UPDATE SET "
      "text = excluded.text, udate = excluded.adate WHERE excluded.adate > walk.adate",
      "INSERT INTO konsole(titel, system, text, adate, flag, seite, art) VALUES(?1, ?5, ?2, ?3, 2, ?4, 'Cheat') "
      "ON CONFLICT(titel, system) DO UPDATE SET text = excluded.text, udate = excluded.adate, system = excluded.system "
      "WHERE excluded.adate > konsole.adate AND (konsole.udate IS NULL OR excluded.adate > konsole.udate)"};
  // Counts, text words and statements are parallel arrays: position tb must mean the same table in
  // all three.
  const int counts[] = {kIssuePc, kIssueWalks, kIssueConsole};
  const char* what[] = {"cheat", "walk", "console"};
  for (int tb = 0; tb < 3; ++tb) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, upsert[tb], -1, &st, nullptr);
    for (int i = 0; i < counts[tb]; ++i) {
      const std::string title = Title(i), text = Text(i, what[tb]) + " (new)", seite = std::to_string(i % 150);
      const std::string system = InstalledSystem(i, true);
      sqlite3_bind_text(st, 1, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(st, 3, kIssueDate);
      sqlite3_bind_text(st, 4, seite.c_str(), -1, SQLITE_TRANSIENT);
      // Only the console statement has a fifth parameter.
      if (tb == 2) sqlite3_bind_text(st, 5, system.c_str(), -1, SQLITE_TRANSIENT);
      // A record skipped by the WHERE also ends with SQLITE_DONE, so anything else is a real
      // failure.
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Counterpart of BM_UpdateRun with the same two arguments and its own work folder. The measured
// time includes opening, committing and closing the nine databases.
void BM_SqlitePeer(benchmark::State& state) {
  const bool second = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = P().dir / "work";
    fs::remove_all(work);
    fs::copy(P().dir / "pristine", work, fs::copy_options::recursive);
    // Brings the copies into the merged state first, untimed, as the update benchmark does for its
    // second run.
    if (second)
      for (int e = 0; e < 9; ++e) PeerMerge(work / ("edition" + std::to_string(e) + ".db"));
    state.ResumeTiming();
    const auto t0 = clock_type::now();
    for (int e = 0; e < 9; ++e) PeerMerge(work / ("edition" + std::to_string(e) + ".db"));
    g_seconds[std::string("sqlite ") + (second ? "second" : "first")] =
        std::chrono::duration<double>(clock_type::now() - t0).count();
  }
}
BENCHMARK(BM_SqlitePeer)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [label, s] : g_seconds) std::printf("%-24s %8.3f s\n", label.c_str(), s);
  // A benchmark filter on the command line can leave out some measurements; a missing label reads
  // as 0, and the checks below then skip the line instead of dividing by zero.
  auto get = [](const char* k) {
    const auto it = g_seconds.find(k);
    return it == g_seconds.end() ? 0.0 : it->second;
  };
  if (get("sqlite first") > 0 && get("first total") > 0)
    std::printf("first run / SQLite first run:   %.2f (below 1: the update run is faster)\n",
                get("first total") / get("sqlite first"));
  if (get("sqlite second") > 0 && get("second total") > 0)
    std::printf("second run / SQLite second run: %.2f\n", get("second total") / get("sqlite second"));
  // A higher value means the repeated run saves more: 10 s for the first and 2 s for the second
  // give 5.00.
  if (get("second total") > 0)
    std::printf("first run / second run:         %.2f (goal: at least 5)\n", get("first total") / get("second total"));
  return 0;
}
