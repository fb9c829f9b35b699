// Workload T2: the table dataset (TKorvelTable) on the T1 "cheat" table (Titel string 80,
// Text memo, Seite string 30, ADate/UDate float, Flag/wieoft/favorit/rate integer,
// NoteFlag/FileFlag/FileFlag1/Graphicflag string 3) plus a System string 20, in a folder of
// tables; the system index, a case-insensitive index on Titel and an index on Titel;System.
// Memos of 300-3,000 bytes at compression level 1.
//
// First a fill of N records, timed only for information: it goes through the data manager, so
// that the table the phases start from is made the same way whatever the dataset does. Then the
// phases: Locate on "titel" (exact, case-insensitive, partial with a prefix) and on
// "titel;system", each for 2,000 random existing records; Append+Post of 10,000 new records; a
// First..Eof walk reading every field, the memo included; for information, the same walk
// leaving the memo out, which shows how much of the walk is reading and unpacking memos, and
// the update run's pattern: Locate on "titel", then Edit and Post of one field, 2,000 times.
//
// Peer: SQLite in the same run, same columns, indexes on Titel COLLATE NOCASE and on
// (Titel, System); a range query for the prefix; one transaction for the appends.
//
// T2_RECORDS in the environment changes N (default 100,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/files/PFSManager.h"
#include "platform/DataSet.h"
#include "platform/Field.h"
#include "platform/Stream.h"
#include "platform/Sync.h"
#include "tables/KvtDataManager.h"
#include "tables/KvtFieldValue.h"
#include "tables/KvtTable.h"

namespace {

using Clock = std::chrono::steady_clock;

// The values index the arrays in Result and kPhaseNames, so names and phases must keep the same
// order, with kPhases last as the count.
enum Phase { kFill, kExact, kCaseless, kPartial, kTwoFields, kAppend, kWalk, kWalkNoMemo, kLocateEdit, kPhases };
const char* kPhaseNames[kPhases] = {"fill N (dm)",     "locate exact", "locate caseless", "locate partial",
                                    "locate 2 fields", "append+post",  "walk",            "walk w/o memo",
                                    "locate+edit"};

constexpr int kLocates = 2000;
constexpr int kAppends = 10000;

// One side's outcome. found counts the hits or records of a phase, so that a fast time with
// missing hits shows up in the printout; the fill leaves its count at 0. ok is set only after the
// whole run has returned without an exception.
struct Result {
  double seconds[kPhases] = {};
  std::int64_t found[kPhases] = {};
  std::int64_t walkBytes = 0;
  bool ok = false;
  std::string error;
};

Result gTable, gSqlite;

// atoi gives 0 for text that is no number, so such a value, like any below 100, ends up as 100.
// The lower bound also keeps the range the probes are drawn from non-empty.
int RecordCount() {
  const char* env = std::getenv("T2_RECORDS");
  const int n = env ? std::atoi(env) : 100000;
  return n >= 100 ? n : 100;
}

// The process id keeps parallel runs apart, and within a process the path stays the same, so main
// can remove what both runs have left.
std::filesystem::path Scratch() {
  return std::filesystem::temp_directory_path() / ("bench_t2_" + std::to_string(::getpid()));
}

// Start may be called again for each phase, and Stop stores the time since the latest Start. It
// writes through a reference, so the Result must outlive the clock.
class PhaseClock {
 public:
  explicit PhaseClock(Result& r) : r_(r) {}
  void Start() { t0_ = Clock::now(); }
  void Stop(Phase p) { r_.seconds[p] = std::chrono::duration<double>(Clock::now() - t0_).count(); }

 private:
  Result& r_;
  Clock::time_point t0_;
};

// ---- the workload -------------------------------------------------------------------------

struct Workload {
  std::vector<std::string> titles;  // N to fill, then the appended ones
  std::vector<std::string> systems;
  std::vector<std::size_t> memoLen;
  std::vector<int> probes;  // records the Locate phases look for
  std::string memoText;     // memos are slices of this
  int n = 0;
  // The fixed seed gives both sides the same workload. All parts draw from one generator in turn,
  // so an added or moved draw changes everything drawn after it and makes the figures incomparable
  // with earlier runs.
  explicit Workload(int count) : n(count) {
    std::mt19937 rng(2008);
    static const char* kWords[] = {
        "Age",    "Dragon", "Quest",  "Need",   "Speed",  "Star",   "Wars",   "Empire", "Legend", "Zelda",
        "Metal",  "Gear",   "Solid",  "Final",  "Fantasy", "Grand", "Theft",  "Auto",   "Tomb",   "Raider",
        "Call",   "Duty",   "Battle", "Field",  "Silent", "Hill",   "Resident", "Evil", "Half",   "Life",
        "Sim",    "City",   "World",  "Craft",  "Mario",  "Kart",   "Sonic",  "Rally",  "Racer",  "Soccer",
        "Pro",    "Street", "Fighter", "Tekken", "Mortal", "Kombat", "Doom",  "Quake",  "Unreal", "Tourney",
        "Prince", "Persia", "Splinter", "Cell", "Hitman", "Max",    "Payne",  "Far",    "Cry",    "Crysis"};
    static const char* kSystems[] = {"PC", "PS2", "Xbox", "GameCube", "GBA", "Wii", "DS", "PSP"};
    constexpr int kW = int(sizeof kWords / sizeof kWords[0]);
    std::vector<std::string> all;
    // 60 words in three places give 216,000 different titles.
    for (int a = 0; a < kW; ++a)
      for (int b = 0; b < kW; ++b)
        for (int c = 0; c < kW; ++c) all.push_back(std::string(kWords[a]) + " " + kWords[b] + " " + kWords[c]);
    std::shuffle(all.begin(), all.end(), rng);
    const int total = n + kAppends;
    for (int i = 0; i < total; ++i) {
      // Past the end of the list the record number is added: i = 216,000 gives all[0] followed by
      // " 216000". Titles therefore stay unique, and an exact search has just one matching record.
      // The default of 110,000 records does not reach this case.
      titles.push_back(i < int(all.size()) ? all[std::size_t(i)]
                                           : all[std::size_t(i) % all.size()] + " " + std::to_string(i));
      systems.push_back(kSystems[rng() % 8]);
    }
    std::uniform_int_distribution<int> len(300, 3000);
    for (int i = 0; i < total; ++i) memoLen.push_back(std::size_t(len(rng)));
    // Only filled records are drawn, not the ones appended later, so each probe exists before the
    // append phase. The same record may be drawn more than once.
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int i = 0; i < kLocates; ++i) probes.push_back(pick(rng));
    static const char* kHint[] = {"press", "the", "key", "during", "play", "to", "get", "all", "weapons",
                                  "and", "full", "health", "then", "enter", "code", "level", "door",
                                  "boss", "gold", "lives", "F1", "F12", "menu", "cheat", "mode", "secret",
                                  "room", "behind", "waterfall", "jump", "twice", "left", "right"};
    std::uniform_int_distribution<int> word(0, int(sizeof kHint / sizeof kHint[0]) - 1);
    // A slice starts at 59,999 at the latest and is at most 3,000 long, so it ends below 63,000.
    // With 70,000 characters no memo is cut short.
    while (memoText.size() < 70000) {
      memoText += kHint[word(rng)];
      memoText += (rng() % 9 == 0) ? ".\r\n" : " ";
    }
  }
  // The view points into memoText and is valid only as long as the Workload. The start moves on by
  // 131 per record and wraps: i = 500 gives 65,500 and so 5,500. Neighbouring records thus get
  // overlapping but different text.
  std::string_view Memo(int i) const {
    return std::string_view(memoText).substr(std::size_t((i * 131) % 60000), memoLen[std::size_t(i)]);
  }
  static std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // The first word and three letters of the second: a prefix several titles share.
  std::string Prefix(int i) const {
    // For "Dragon Quest Need" the space is at 6, so 10 characters are taken: "Dragon Que". No word
    // in the list is shorter than three letters, so the prefix does not reach the second space;
    // the SQLite range query relies on that.
    const std::string& t = titles[std::size_t(i)];
    return t.substr(0, std::min(t.size(), t.find(' ') + 4));
  }
};

// ---- the table dataset --------------------------------------------------------------------

struct Fields {
  // Looks the fields up by name once, so that the timed appends do not pay for it per record. The
  // pointers refer to fields of the given table and must not be used beyond its life.
  platform::TField *titel, *text, *seite, *adate, *udate, *flag, *wieoft, *favorit, *rate, *note, *file, *file1,
      *graphic, *system;
  explicit Fields(kvt::TKorvelTable& t)
      : titel(&t.FieldByName("Titel")), text(&t.FieldByName("Text")), seite(&t.FieldByName("Seite")),
        adate(&t.FieldByName("ADate")), udate(&t.FieldByName("UDate")), flag(&t.FieldByName("Flag")),
        wieoft(&t.FieldByName("wieoft")), favorit(&t.FieldByName("favorit")), rate(&t.FieldByName("rate")),
        note(&t.FieldByName("NoteFlag")), file(&t.FieldByName("FileFlag")), file1(&t.FieldByName("FileFlag1")),
        graphic(&t.FieldByName("Graphicflag")), system(&t.FieldByName("System")) {}
};

// The values follow from i by the same formulas as in Fill and Insert. A change to one of the
// three has to be made in the others, or the two sides no longer store the same data.
void AddRecord(kvt::TKorvelTable& t, const Fields& f, const Workload& w, int i) {
  t.Append();
  f.titel->SetAsString(w.titles[std::size_t(i)]);
  f.text->SetAsString(w.Memo(i));
  f.seite->SetAsString("Cheats");
  f.adate->SetAsFloat(39692.0 + i % 365);
  f.udate->SetAsFloat(39692.0 + i % 365);
  f.flag->SetAsInteger(1);
  f.wieoft->SetAsInteger(i % 7);
  f.favorit->SetAsInteger(0);
  f.rate->SetAsInteger(i % 5);
  f.note->SetAsString("0");
  f.file->SetAsString("0");
  f.file1->SetAsString("0");
  f.graphic->SetAsString("0");
  f.system->SetAsString(w.systems[std::size_t(i)]);
  t.Post();
}

// The folder of tables, for the data manager that does the fill.
class FolderLocation : public kvt::TkvTableLocation {
 public:
  explicit FolderLocation(std::string location) : location_(std::move(location)) {}
  const std::string& Location() const override { return location_; }
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t) override {
    bool readOnly = false;
    return ksfs::PFSManager().GetPFSHandle(location_, "", ksfs::dfmNormal, false, readOnly, ksfs::fsmDisk);
  }
  bool ReadOnly() const override { return false; }

 private:
  std::string location_;
};

// Field numbers as the data manager's setters take them. The order must match the field
// definitions in RunTable, from Titel as 0 to System as 13.
enum FieldNo { fTitel, fText, fSeite, fADate, fUDate, fFlag, fWieoft, fFavorit, fRate, fNote, fFile, fFile1, fGraphic, fSystem };

// Writes the records straight through the data manager, without a dataset. The link given to
// ConnectDataset is the one handed back on release, and the release comes before RunTable opens
// the table.
void Fill(const std::filesystem::path& dir, const Workload& w) {
  using namespace platform;
  FolderLocation loc(dir.string() + "/");
  kvt::TkvDatasetLink link;
  kvt::TKorvelDataManager* dm = kvt::kvGetDataManager("cheat", &loc);
  if (dm->ConnectDataset(&link) != kvt::kOpenOk) throw std::runtime_error("cheat does not open: " + dm->LastOpenError());
  const kvt::RecordLayout& l = dm->Layout();
  for (int i = 0; i < w.n; ++i) {
    std::vector<std::uint8_t> rec(std::size_t(l.RecordSize()));
    kvt::InitNewRecord(rec, l, dm->Header().LastAutoIncValue);
    kvt::SetStringField(rec.data(), l, fTitel, w.titles[std::size_t(i)]);
    kvt::SetStringField(rec.data(), l, fSeite, "Cheats");
    kvt::SetFloatField(rec.data(), l, fADate, 39692.0 + i % 365);
    kvt::SetFloatField(rec.data(), l, fUDate, 39692.0 + i % 365);
    kvt::SetIntegerField(rec.data(), l, fFlag, 1);
    kvt::SetIntegerField(rec.data(), l, fWieoft, i % 7);
    kvt::SetIntegerField(rec.data(), l, fFavorit, 0);
    kvt::SetIntegerField(rec.data(), l, fRate, i % 5);
    kvt::SetStringField(rec.data(), l, fNote, "0");
    kvt::SetStringField(rec.data(), l, fFile, "0");
    kvt::SetStringField(rec.data(), l, fFile1, "0");
    kvt::SetStringField(rec.data(), l, fGraphic, "0");
    kvt::SetStringField(rec.data(), l, fSystem, w.systems[std::size_t(i)]);
    // The memo's value is written separately as a blob, not by a field setter, so its null flag
    // has to be cleared by hand.
    kvt::SetFieldNull(rec.data(), l, fText, false);
    dm->SetAutoFlush(false);  // a post: blob and record go out together
    dm->kvAddBLOBRecord();
    TMemoryStream s{std::string(w.Memo(i))};
    // RecordCount is read before AppendRecord raises it, so it is the zero-based number the new
    // record is about to get. With the two calls swapped, the memo would be addressed to the
    // record after it.
    dm->WriteBLOBValue(&s, fText, dm->RecordCount());
    dm->AppendRecord(rec);
    dm->SetAutoFlush(true);
  }
  kvt::kvReleaseDataManager(dm, &link);
}

// Creates the table, fills it and runs the phases on one open dataset. Later phases see the
// effects of earlier ones: the walks cover the appended records too, 110,000 by default. Failures
// leave as exceptions, which Run turns into a skipped benchmark.
void RunTable(Result& r) {
  using namespace platform;
  const int n = RecordCount();
  const Workload w(n);
  const auto dir = Scratch() / "folder";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  PhaseClock clock(r);

  {
    // The block ends the creating dataset's life before Fill reaches the same table through the
    // data manager.
    kvt::TKorvelTable creator;
    creator.SetDatabaseName(dir.string());
    creator.SetTableName("cheat");
    creator.SetBLOBCompression(kvt::clFastest);
    creator.CreateFieldDefs() = {{"Titel", ftString, 80, false},     {"Text", ftMemo, 0, false},
                                 {"Seite", ftString, 30, false},     {"ADate", ftFloat, 0, false},
                                 {"UDate", ftFloat, 0, false},       {"Flag", ftInteger, 0, false},
                                 {"wieoft", ftInteger, 0, false},    {"favorit", ftInteger, 0, false},
                                 {"rate", ftInteger, 0, false},      {"NoteFlag", ftString, 3, false},
                                 {"FileFlag", ftString, 3, false},   {"FileFlag1", ftString, 3, false},
                                 {"Graphicflag", ftString, 3, false}, {"System", ftString, 20, false}};
    creator.CreateIndexDefs() = {{"Titel", "Titel", "Titel", "", 0}, {"TitelSystem", "Titel;System", "", "", 0}};
    creator.CreateTable();
  }
  clock.Start();
  Fill(dir, w);
  clock.Stop(kFill);
  kvt::TKorvelTable t;
  t.SetDatabaseName(dir.string());
  t.SetTableName("cheat");
  t.Open();
  const Fields f(t);
  // The probes and the appended range both assume exactly n records; a short fill would otherwise
  // only show as missing hits.
  if (t.RecordCount() != n) throw std::runtime_error("wrong record count after the fill");

  // The search value is made inside the timed loop, by a callable that gets the record number. The
  // SQLite loops also prepare their strings within the timing, so both sides carry that cost.
  auto locate = [&](Phase p, std::string_view fields, TLocateOptions options, auto value) {
    clock.Start();
    for (int i : w.probes)
      if (t.Locate(fields, value(i), options)) ++r.found[p];
    clock.Stop(p);
  };
  locate(kExact, "titel", loNone, [&](int i) { return Variant(std::string_view(w.titles[std::size_t(i)])); });
  locate(kCaseless, "titel", loCaseInsensitive, [&](int i) { return Variant(Workload::Upper(w.titles[std::size_t(i)])); });
  // Several titles may share a prefix, so any record that matches counts as a hit, not just the
  // probed one.
  locate(kPartial, "titel", loPartialKey, [&](int i) { return Variant(w.Prefix(i)); });
  locate(kTwoFields, "titel;system", loNone, [&](int i) {
    // The values stand in the order of the field names in "titel;system".
    return Variant({Variant(std::string_view(w.titles[std::size_t(i)])), Variant(std::string_view(w.systems[std::size_t(i)]))});
  });

  clock.Start();
  for (int i = n; i < n + kAppends; ++i) AddRecord(t, f, w, i);
  clock.Stop(kAppend);
  // Counted from the table itself, so appends that did not arrive would show as a number below
  // 10,000.
  r.found[kAppend] = t.RecordCount() - n;

  std::vector<TField*> all;
  for (const auto& field : t.Fields()) all.push_back(field.get());
  clock.Start();
  // Collects the values read, so that the compiler cannot drop the reads as unused. The test of
  // sum near the end is what makes it needed.
  double sum = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++r.found[kWalk];
    for (TField* field : all) {
      if (field->DataType() == ftFloat)
        sum += field->AsFloat();
      else if (field->DataType() == ftInteger || field->DataType() == ftAutoInc)
        sum += double(field->AsInteger());
      else
        r.walkBytes += std::int64_t(field->AsString().size());
    }
  }
  clock.Stop(kWalk);
  clock.Start();
  for (t.First(); !t.Eof(); t.Next()) {
    ++r.found[kWalkNoMemo];
    for (TField* field : all) {
      if (field->DataType() == ftFloat)
        sum += field->AsFloat();
      else if (field->DataType() == ftInteger || field->DataType() == ftAutoInc)
        sum += double(field->AsInteger());
      else if (field->DataType() != ftMemo)
        sum += double(field->AsString().size());
    }
  }
  clock.Stop(kWalkNoMemo);
  clock.Start();
  for (int i : w.probes) {
    if (!t.Locate("titel", Variant(std::string_view(w.titles[std::size_t(i)])), loNone)) continue;
    t.Edit();
    // The fill stores rates from 0 to 4, so the first edit of a record changes its value; a record
    // drawn twice gets 7 again. No index here contains rate, so the index keys stay as they are.
    f.rate->SetAsInteger(7);
    t.Post();
    ++r.found[kLocateEdit];
  }
  clock.Stop(kLocateEdit);
  if (sum < 0) std::printf("?");
  t.Close();
}

// ---- SQLite -------------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before it is freed, because the exception outlives SQLite's buffer.
    const std::string m = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + m);
  }
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
  return s;
}

void Text(sqlite3_stmt* s, int col, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite take a copy. Some callers pass a temporary, such as the result
  // of Upper, which is gone before the statement is stepped.
  sqlite3_bind_text(s, col, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// Binds the 14 columns after id, in table order; parameters count from 1. The id is NULL in the
// statement, so SQLite assigns it. The reset makes the statement ready to be bound again for the
// next record.
void Insert(sqlite3_stmt* ins, const Workload& w, int i) {
  Text(ins, 1, w.titles[std::size_t(i)]);
  Text(ins, 2, w.Memo(i));
  Text(ins, 3, "Cheats");
  sqlite3_bind_double(ins, 4, 39692.0 + i % 365);
  sqlite3_bind_double(ins, 5, 39692.0 + i % 365);
  sqlite3_bind_int(ins, 6, 1);
  sqlite3_bind_int(ins, 7, i % 7);
  sqlite3_bind_int(ins, 8, 0);
  sqlite3_bind_int(ins, 9, i % 5);
  for (int c = 10; c <= 13; ++c) Text(ins, c, "0");
  Text(ins, 14, w.systems[std::size_t(i)]);
  if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
  sqlite3_reset(ins);
}

// Steps a one-row query with its parameters bound; as a Locate loads the record, the row's
// columns are read.
bool Found(sqlite3_stmt* s) {
  const bool row = sqlite3_step(s) == SQLITE_ROW;
  if (row)
    for (int c = 0; c < sqlite3_column_count(s); ++c) sqlite3_column_text(s, c);
  // Without the reset the next bind on this statement would be refused. It also drops the current
  // row, so columns must be read before it.
  sqlite3_reset(s);
  return row;
}

void RunSqlite(Result& r) {
  const int n = RecordCount();
  const Workload w(n);
  const auto dir = Scratch() / "sqlite";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "cheat.db").string();
  PhaseClock clock(r);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
  Exec(db,
       "CREATE TABLE cheat (id INTEGER PRIMARY KEY, Titel TEXT, Text TEXT, Seite TEXT, ADate REAL, UDate REAL, "
       "Flag INTEGER, wieoft INTEGER, favorit INTEGER, rate INTEGER, NoteFlag TEXT, FileFlag TEXT, "
       "FileFlag1 TEXT, Graphicflag TEXT, System TEXT)");
  // Both indexes exist before the fill, so SQLite maintains them with each insert.
  Exec(db, "CREATE INDEX Titel ON cheat (Titel COLLATE NOCASE)");
  Exec(db, "CREATE INDEX TitelSystem ON cheat (Titel, System)");
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO cheat VALUES (NULL,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");

  clock.Start();
  Exec(db, "BEGIN");
  for (int i = 0; i < n; ++i) Insert(ins, w, i);
  Exec(db, "COMMIT");
  clock.Stop(kFill);

  // Leaves out the memo column Text, for the searches and for the walk without memos. id must stay
  // first, as the edit phase reads it from column 0.
  const char* kRow = "SELECT id, Titel, Seite, ADate, UDate, Flag, wieoft, favorit, rate, NoteFlag, FileFlag, "
                     "FileFlag1, Graphicflag, System FROM cheat ";
  sqlite3_stmt* exact = Prepare(db, (std::string(kRow) + "WHERE Titel = ? LIMIT 1").c_str());
  // The collation in the query has to match that of an index for the index to serve. NOCASE fits
  // the index Titel, while the exact and range queries compare bytes and fit TitelSystem.
  sqlite3_stmt* caseless = Prepare(db, (std::string(kRow) + "WHERE Titel = ? COLLATE NOCASE LIMIT 1").c_str());
  sqlite3_stmt* partial = Prepare(db, (std::string(kRow) + "WHERE Titel >= ?1 AND Titel < ?2 LIMIT 1").c_str());
  sqlite3_stmt* two = Prepare(db, (std::string(kRow) + "WHERE Titel = ? AND System = ? LIMIT 1").c_str());

  clock.Start();
  for (int i : w.probes) {
    Text(exact, 1, w.titles[std::size_t(i)]);
    r.found[kExact] += Found(exact);
  }
  clock.Stop(kExact);
  clock.Start();
  for (int i : w.probes) {
    Text(caseless, 1, Workload::Upper(w.titles[std::size_t(i)]));
    r.found[kCaseless] += Found(caseless);
  }
  clock.Stop(kCaseless);
  clock.Start();
  for (int i : w.probes) {
    const std::string low = w.Prefix(i);
    std::string high = low;
    // Raising the last character gives the first string past the prefix: "Dragon Que" becomes
    // "Dragon Quf", and the range from one up to but not including the other holds just the titles
    // that begin with "Dragon Que".
    ++high.back();  // the prefixes end in a letter
    Text(partial, 1, low);
    Text(partial, 2, high);
    r.found[kPartial] += Found(partial);
  }
  clock.Stop(kPartial);
  clock.Start();
  for (int i : w.probes) {
    Text(two, 1, w.titles[std::size_t(i)]);
    Text(two, 2, w.systems[std::size_t(i)]);
    r.found[kTwoFields] += Found(two);
  }
  clock.Stop(kTwoFields);

  clock.Start();
  Exec(db, "BEGIN");
  for (int i = n; i < n + kAppends; ++i) Insert(ins, w, i);
  Exec(db, "COMMIT");
  clock.Stop(kAppend);
  // Insert throws when a row fails, so reaching this line means that all were added.
  r.found[kAppend] = kAppends;

  sqlite3_stmt* walk = Prepare(db, "SELECT * FROM cheat ORDER BY id");
  clock.Start();
  double sum = 0;
  while (sqlite3_step(walk) == SQLITE_ROW) {
    ++r.found[kWalk];
    for (int c = 0; c < sqlite3_column_count(walk); ++c) {
      switch (sqlite3_column_type(walk, c)) {
        case SQLITE_FLOAT: sum += sqlite3_column_double(walk, c); break;
        case SQLITE_INTEGER: sum += double(sqlite3_column_int64(walk, c)); break;
        default:
          // The text is fetched first so that the byte count refers to that form of the value.
          sqlite3_column_text(walk, c);
          r.walkBytes += sqlite3_column_bytes(walk, c);
      }
    }
  }
  clock.Stop(kWalk);
  sqlite3_stmt* walkNoMemo = Prepare(db, (std::string(kRow) + "ORDER BY id").c_str());
  clock.Start();
  while (sqlite3_step(walkNoMemo) == SQLITE_ROW) {
    ++r.found[kWalkNoMemo];
    for (int c = 0; c < sqlite3_column_count(walkNoMemo); ++c) {
      switch (sqlite3_column_type(walkNoMemo, c)) {
        case SQLITE_FLOAT: sum += sqlite3_column_double(walkNoMemo, c); break;
        case SQLITE_INTEGER: sum += double(sqlite3_column_int64(walkNoMemo, c)); break;
        default:
          sqlite3_column_text(walkNoMemo, c);
          sum += sqlite3_column_bytes(walkNoMemo, c);
      }
    }
  }
  clock.Stop(kWalkNoMemo);
  // As the appends: one transaction.
  sqlite3_stmt* edit = Prepare(db, "UPDATE cheat SET rate = 7 WHERE id = ?");
  clock.Start();
  Exec(db, "BEGIN");
  for (int i : w.probes) {
    Text(exact, 1, w.titles[std::size_t(i)]);
    if (sqlite3_step(exact) != SQLITE_ROW) {
      sqlite3_reset(exact);
      continue;
    }
    // The id is taken before the reset, which ends access to the row. The statement is then free
    // for the next probe while the update runs.
    const sqlite3_int64 id = sqlite3_column_int64(exact, 0);
    for (int c = 0; c < sqlite3_column_count(exact); ++c) sqlite3_column_text(exact, c);
    sqlite3_reset(exact);
    sqlite3_bind_int64(edit, 1, id);
    if (sqlite3_step(edit) != SQLITE_DONE) throw std::runtime_error("sqlite update");
    sqlite3_reset(edit);
    ++r.found[kLocateEdit];
  }
  Exec(db, "COMMIT");
  clock.Stop(kLocateEdit);
  if (sum < 0) std::printf("?");
  for (sqlite3_stmt* s : {ins, exact, caseless, partial, two, walk, walkNoMemo, edit}) sqlite3_finalize(s);
  sqlite3_close(db);
}

// Clears the result, runs one side and reports each phase as a counter in milliseconds. On an
// exception ok stays false and the message is kept in the result, where main finds it after the
// benchmarks are done.
template <typename Fn>
void Run(benchmark::State& state, Result& into, Fn fn) {
  for (auto _ : state) {
    into = Result{};
    try {
      fn(into);
      into.ok = true;
    } catch (const std::exception& e) {
      into.error = e.what();
      state.SkipWithError(into.error.c_str());
      continue;
    }
    for (int p = 0; p < kPhases; ++p) state.counters[std::string(kPhaseNames[p]) + "_ms"] = into.seconds[p] * 1000;
  }
}

void BM_T2_TableDataset(benchmark::State& state) { Run(state, gTable, RunTable); }
void BM_T2_SQLite(benchmark::State& state) { Run(state, gSqlite, RunSqlite); }

// One iteration, as each builds its whole table anew and the phases are timed inside. Real time is
// used so that waiting for the disk counts.
BENCHMARK(BM_T2_TableDataset)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_T2_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nT2 with %d records, %d locates per kind, %d appends; folder of tables vs SQLite\n"
              "(ratio = SQLite time / table time; >1: the table dataset is faster)\n",
              RecordCount(), kLocates, kAppends);
  // Ratios need both sides. If a filter left one out, or one failed, the table is omitted; a ratio
  // of 3 means that SQLite took three times as long.
  if (gTable.ok && gSqlite.ok) {
    std::printf("  %-16s %10s %10s %8s %9s %9s\n", "phase", "table ms", "SQLite ms", "ratio", "table n", "SQLite n");
    for (int p = 0; p < kPhases; ++p)
      std::printf("  %-16s %10.1f %10.1f %8.3f %9lld %9lld\n", kPhaseNames[p], gTable.seconds[p] * 1000,
                  gSqlite.seconds[p] * 1000, gSqlite.seconds[p] / gTable.seconds[p],
                  static_cast<long long>(gTable.found[p]), static_cast<long long>(gSqlite.found[p]));
    std::printf("  walk text bytes: table %lld, SQLite %lld\n", static_cast<long long>(gTable.walkBytes),
                static_cast<long long>(gSqlite.walkBytes));
  }
  for (const Result* r : {&gTable, &gSqlite})
    if (!r->ok && !r->error.empty()) std::printf("failed: %s\n", r->error.c_str());
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed does not end the
  // program after its results are printed. Both sides' files lie below this folder.
  std::filesystem::remove_all(Scratch(), ec);
  return 0;
}
