// Workload F1: a table shaped like an installed cheat table (Titel S 81, Text M, Datum D,
// Seite S 31 and three integers; index 0 on Titel, a case-insensitive secondary index on
// Titel). Phases: insert N records with 300-3,000-byte memos, N exact searches by title,
// N/10 memo updates, N/10 deletes. The same phases run on SQLite (one table with the same
// columns, an index on Titel, one transaction per phase) in the same process, and the
// ratios are printed at the end.
//
// F1_RECORDS in the environment changes N (default 100,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "flat/usNarweCreate.h"
#include "flat/usNarweEng.h"

namespace {

using Clock = std::chrono::steady_clock;

// The values index the arrays in Result and kPhaseNames. kPhases is the number of phases and must
// stay last; the names below have to keep the same order.
enum Phase { kInsert, kSearch, kUpdate, kDelete, kPhases };
const char* kPhaseNames[kPhases] = {"insert", "search", "update", "delete"};

// A benchmark fills in seconds and bytes, then Report derives the rates and sets done. After a
// failed open done stays false, and main leaves out the comparison.
struct Result {
  double seconds[kPhases] = {};
  double rate[kPhases] = {};
  std::int64_t bytes = 0;
  bool done = false;
};
Result gFlat, gSqlite;

// Values below 100 are raised to 100, including text that atoi reads as 0. With that minimum the
// update and delete phases, which use n / 10 records, still have 10 to work on.
int RecordCount() {
  const char* env = std::getenv("F1_RECORDS");
  const int n = env ? std::atoi(env) : 100000;
  return n >= 100 ? n : 100;
}

// Prepares all input before any timing starts. The seed is fixed, so the two benchmarks, which
// each build their own Workload, get the same titles, memo lengths and orders. The order vectors
// hold positions in titles and memoLen.
struct Workload {
  std::vector<std::string> titles;  // insertion order (shuffled)
  std::vector<std::size_t> memoLen;
  std::vector<int> searchOrder, updateOrder, deleteOrder;
  std::string memoText;  // memos are slices of this
  explicit Workload(int n) {
    std::mt19937 rng(2008);
    // Titles built from words like real game titles, so that many share their first words.
    static const char* kWords[] = {
        "Age",    "Dragon", "Quest",  "Need",   "Speed",  "Star",   "Wars",   "Empire", "Legend", "Zelda",
        "Metal",  "Gear",   "Solid",  "Final",  "Fantasy", "Grand", "Theft",  "Auto",   "Tomb",   "Raider",
        "Call",   "Duty",   "Battle", "Field",  "Silent", "Hill",   "Resident", "Evil", "Half",   "Life",
        "Sim",    "City",   "World",  "Craft",  "Mario",  "Kart",   "Sonic",  "Rally",  "Racer",  "Soccer",
        "Pro",    "Street", "Fighter", "Tekken", "Mortal", "Kombat", "Doom",  "Quake",  "Unreal", "Tourney",
        "Prince", "Persia", "Splinter", "Cell", "Hitman", "Max",    "Payne",  "Far",    "Cry",    "Crysis"};
    constexpr int kW = int(sizeof kWords / sizeof kWords[0]);
    std::vector<std::string> all;
    // Three nested loops over 60 words give 216,000 distinct titles, which are then shuffled so
    // that inserts do not arrive in sorted order.
    for (int a = 0; a < kW; ++a)
      for (int b = 0; b < kW; ++b)
        for (int c = 0; c < kW; ++c) all.push_back(std::string(kWords[a]) + " " + kWords[b] + " " + kWords[c]);
    std::shuffle(all.begin(), all.end(), rng);
    // Beyond 216,000 records the titles are reused with the record number appended: record 216000
    // gets the first title plus " 216000". Titles therefore stay unique, as the primary key
    // requires.
    for (int i = 0; i < n; ++i)
      titles.push_back(i < int(all.size()) ? all[std::size_t(i)] : all[std::size_t(i) % all.size()] + " " + std::to_string(i));
    std::uniform_int_distribution<int> len(300, 3000);
    for (int i = 0; i < n; ++i) memoLen.push_back(std::size_t(len(rng)));
    for (int i = 0; i < n; ++i) searchOrder.push_back(i);
    std::shuffle(searchOrder.begin(), searchOrder.end(), rng);
    // Takes the first tenth of a shuffled permutation, so no record is updated twice. For n =
    // 100,000 that is 10,000 records.
    updateOrder.assign(searchOrder.begin(), searchOrder.begin() + n / 10);
    std::shuffle(searchOrder.begin(), searchOrder.end(), rng);
    // Taken from a fresh shuffle, so a record may be both updated and deleted but is deleted only
    // once. The last shuffle below then gives the search phase an order of its own.
    deleteOrder.assign(searchOrder.begin() + n / 10, searchOrder.begin() + n / 5);
    std::shuffle(searchOrder.begin(), searchOrder.end(), rng);
    // A memo starts at offset 3999 at the latest and is at most 3000 long, so it ends by 6999.
    // With 8000 characters or more, substr never shortens a slice.
    for (int i = 0; memoText.size() < 8000; ++i) memoText += "Press F" + std::to_string(i % 12) + " during play. ";
  }
  // Returns a view into memoText, valid as long as the Workload lives. salt moves the start and
  // leaves the length alone: record 400 starts at 5200 % 4000 = 1200, and with salt 17 at 1217, so
  // an update writes different text of the same size.
  std::string_view Memo(int i, int salt = 0) const {
    return std::string_view(memoText).substr(std::size_t((i * 13 + salt) % 4000), memoLen[std::size_t(i)]);
  }
};

// Creates the directory for this process if needed and returns a path inside it. Existing files
// are left alone, so callers have to replace or remove their own.
std::string Scratch(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("bench_f1_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// Adds up the sizes of the files that can be read. One that does not exist counts as zero instead
// of throwing.
std::int64_t SizeOf(const std::vector<std::string>& files) {
  std::int64_t n = 0;
  for (const auto& f : files) {
    std::error_code ec;
    auto s = std::filesystem::file_size(f, ec);
    if (!ec) n += std::int64_t(s);
  }
  return n;
}

// Turns the measured seconds into rates. The counts must agree with the loops in both benchmarks:
// n inserts and searches, and a tenth of that for updates and deletes.
void Report(benchmark::State& state, Result& r, int n) {
  const int counts[kPhases] = {n, n, n / 10, n / 10};
  for (int p = 0; p < kPhases; ++p) {
    r.rate[p] = counts[p] / r.seconds[p];
    state.counters[std::string(kPhaseNames[p]) + "/s"] = r.rate[p];
  }
  state.counters["file_MB"] = double(r.bytes) / 1e6;
  r.done = true;
}

// ---- flat table engine --------------------------------------------------------------------

enum { fTitel, fText, fDatum, fSeite, fA, fB, fC };

// Prepares record i in the engine's working buffer; the caller then stores it with InsertRecord.
// The buffer is used again for each record, so it is cleared before the fields are set.
void Stage(flat::TnrwDBEng& e, const Workload& w, int i) {
  std::uint8_t* rec = e.Work(flat::TnrwRecMgr::wbCurrent);
  std::memset(rec, 0, std::size_t(e.RecordLength()));
  // The reset has to come before the memo is written at the end of this function, as the memo goes
  // into one of these caches.
  e.ResetBlobCaches();
  flat::SetFieldString(rec, fTitel, e.FieldDesc(fTitel), w.titles[std::size_t(i)]);
  flat::SetFieldDouble(rec, fDatum, e.FieldDesc(fDatum), 39692.0 + i % 365);
  flat::SetFieldString(rec, fSeite, e.FieldDesc(fSeite), "Cheats");
  flat::SetFieldInt32(rec, fA, e.FieldDesc(fA), i);
  flat::SetFieldInt32(rec, fB, e.FieldDesc(fB), i % 3);
  flat::SetFieldInt32(rec, fC, e.FieldDesc(fC), 1);
  const auto memo = w.Memo(i);
  // The record has no number yet, so -1 is passed here, where the update phase passes the number
  // it has found.
  e.LoadBlobCache(fText, rec, -1)->Write(0, memo.data(), memo.size());
}

// Looks a title up in index 0 and returns its record number, or -1 if it is missing. The caller
// supplies the key buffer, which must be a full record long; it is reused to avoid an allocation
// per search and cleared so that nothing of the previous title remains.
std::int32_t Find(flat::TnrwDBEng& e, std::vector<std::uint8_t>& key, const std::string& title) {
  std::memset(key.data(), 0, key.size());
  flat::SetFieldString(key.data(), fTitel, e.FieldDesc(fTitel), title);
  flat::TIndex& ix = e.Indexes().Index(0);
  return ix.Search(key) ? ix.Record() : -1;
}

void BM_F1_FlatTable(benchmark::State& state) {
  const int n = RecordCount();
  const Workload w(n);
  const std::string table = Scratch("cheat.nwt");
  flat::TTableSchema schema;
  schema.FormatVersion = 4.0;
  // The field order must match the enum fTitel to fC, whose values are used as field numbers in
  // Stage, Find and the update phase.
  schema.Fields = {flat::FieldSchema("Titel", 'S', 81), flat::FieldSchema("Text", 'M'), flat::FieldSchema("Datum", 'D'),
                 flat::FieldSchema("Seite", 'S', 31), flat::FieldSchema("A", 'I'),    flat::FieldSchema("B", 'I'),
                 flat::FieldSchema("C", 'I')};
  // Titel's plain index comes first because Find searches index 0.
  schema.Indexes = {{"Primary", {"Titel"}}, {"TitelNoCase", {"Titel"}, false, true}};
  schema.BlobBlockSize = 512;
  for (auto _ : state) {
    // Creating and opening the table happens before t0, so neither is part of the insert time.
    flat::CreateTable(table, schema);
    flat::TnrwDBEng e;
    if (e.OpenTable(table, flat::TnrwOpenMode::ReadWriteDenyWrite, 0) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    // The buffers can be sized only after the open, which makes the record length available.
    std::vector<std::uint8_t> key(std::size_t(e.RecordLength()));
    std::vector<std::uint8_t> rec(std::size_t(e.RecordLength()));
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
      Stage(e, w, i);
      e.InsertRecord();
    }
    auto t1 = Clock::now();
    std::int64_t found = 0;
    for (int i : w.searchOrder) {
      const std::int32_t r = Find(e, key, w.titles[std::size_t(i)]);
      if (r >= 0) {
        // The record is read as well as located, to match the SELECT on the SQLite side, which
        // returns columns and not just a hit. Summing a byte gives the read a visible result.
        e.ReadRecord(r, rec.data());
        found += rec[0];
      }
    }
    benchmark::DoNotOptimize(found);
    auto t2 = Clock::now();
    for (int i : w.updateOrder) {
      const std::int32_t r = Find(e, key, w.titles[std::size_t(i)]);
      e.GoToRecord(r);
      const auto memo = w.Memo(i, 17);
      // Emptying the memo first makes the write replace the old content. The changed memo is
      // stored with the record by UpdateRecord, so the order load, truncate, write, update has to
      // be kept.
      flat::TBlob* b = e.LoadBlobCache(fText, e.Work(0), r);
      b->Truncate(0);
      b->Write(0, memo.data(), memo.size());
      e.UpdateRecord();
    }
    auto t3 = Clock::now();
    for (int i : w.deleteOrder) {
      // Updates leave titles unchanged and deleteOrder has no repeats, so each title is still in
      // the table when its turn comes.
      e.GoToRecord(Find(e, key, w.titles[std::size_t(i)]));
      e.DeleteRecord();
    }
    auto t4 = Clock::now();
    // Closed after t4, so closing is not charged to the delete phase, and before the file sizes
    // are read below.
    e.CloseTable();
    gFlat.seconds[kInsert] = std::chrono::duration<double>(t1 - t0).count();
    gFlat.seconds[kSearch] = std::chrono::duration<double>(t2 - t1).count();
    gFlat.seconds[kUpdate] = std::chrono::duration<double>(t3 - t2).count();
    gFlat.seconds[kDelete] = std::chrono::duration<double>(t4 - t3).count();
    // Counts the table file, the records, the memos and two files for each of the two indexes. An
    // index added to the schema needs its files added here.
    gFlat.bytes = SizeOf({table, flat::RecordFileName(table), flat::BlobFileName(table), flat::NodeFileName(table, 0),
                          flat::LevelTwoFileName(table, 0), flat::NodeFileName(table, 1),
                          flat::LevelTwoFileName(table, 1)});
  }
  Report(state, gFlat, n);
}

// ---- SQLite -------------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    std::abort();
  }
}

// Aborts on a statement that does not compile, so the timed loops can use the result without
// checking it. The caller finalizes it.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  return s;
}

void BM_F1_SQLite(benchmark::State& state) {
  const int n = RecordCount();
  const Workload w(n);
  const std::string path = Scratch("cheat.db");
  for (auto _ : state) {
    // Needed because Scratch keeps existing files, and CREATE TABLE fails if the table is already
    // there.
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // SQLite builds a unique index of its own for a TEXT primary key, which is the counterpart of
    // index 0 on the flat side.
    Exec(db,
         "CREATE TABLE cheat (Titel TEXT PRIMARY KEY, Text TEXT, Datum REAL, Seite TEXT, A INTEGER, B INTEGER, "
         "C INTEGER)");
    Exec(db, "CREATE INDEX TitelNoCase ON cheat (Titel COLLATE NOCASE)");
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO cheat VALUES (?,?,?,?,?,?,?)");
    sqlite3_stmt* sel = Prepare(db, "SELECT Titel, Datum, Seite, A, B, C FROM cheat WHERE Titel = ?");
    sqlite3_stmt* upd = Prepare(db, "UPDATE cheat SET Text = ? WHERE Titel = ?");
    sqlite3_stmt* del = Prepare(db, "DELETE FROM cheat WHERE Titel = ?");
    auto t0 = Clock::now();
    Exec(db, "BEGIN");
    for (int i = 0; i < n; ++i) {
      const auto& t = w.titles[std::size_t(i)];
      const auto memo = w.Memo(i);
      // The title and memo point into w, which outlives the statement, so no copy is needed. The
      // memo is a slice without a terminating zero, so its length has to be passed.
      sqlite3_bind_text(ins, 1, t.data(), int(t.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, memo.data(), int(memo.size()), SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, 39692.0 + i % 365);
      sqlite3_bind_text(ins, 4, "Cheats", 6, SQLITE_STATIC);
      sqlite3_bind_int(ins, 5, i);
      sqlite3_bind_int(ins, 6, i % 3);
      sqlite3_bind_int(ins, 7, 1);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    // The commit comes before the clock is read, so writing out the transaction belongs to the
    // phase that caused it.
    Exec(db, "COMMIT");
    auto t1 = Clock::now();
    Exec(db, "BEGIN");
    std::int64_t found = 0;
    for (int i : w.searchOrder) {
      const auto& t = w.titles[std::size_t(i)];
      sqlite3_bind_text(sel, 1, t.data(), int(t.size()), SQLITE_STATIC);
      // Result columns count from 0, unlike parameters, so 3 is A, the record's position in the
      // workload.
      if (sqlite3_step(sel) == SQLITE_ROW) found += sqlite3_column_int(sel, 3);
      sqlite3_reset(sel);
    }
    Exec(db, "COMMIT");
    benchmark::DoNotOptimize(found);
    auto t2 = Clock::now();
    Exec(db, "BEGIN");
    for (int i : w.updateOrder) {
      const auto& t = w.titles[std::size_t(i)];
      const auto memo = w.Memo(i, 17);
      // Parameters are numbered as they appear in the SQL, so the new text is 1 and the title is
      // 2.
      sqlite3_bind_text(upd, 1, memo.data(), int(memo.size()), SQLITE_STATIC);
      sqlite3_bind_text(upd, 2, t.data(), int(t.size()), SQLITE_STATIC);
      sqlite3_step(upd);
      sqlite3_reset(upd);
    }
    Exec(db, "COMMIT");
    auto t3 = Clock::now();
    Exec(db, "BEGIN");
    for (int i : w.deleteOrder) {
      const auto& t = w.titles[std::size_t(i)];
      sqlite3_bind_text(del, 1, t.data(), int(t.size()), SQLITE_STATIC);
      sqlite3_step(del);
      sqlite3_reset(del);
    }
    Exec(db, "COMMIT");
    auto t4 = Clock::now();
    for (sqlite3_stmt* s : {ins, sel, upd, del}) sqlite3_finalize(s);
    sqlite3_close(db);
    gSqlite.seconds[kInsert] = std::chrono::duration<double>(t1 - t0).count();
    gSqlite.seconds[kSearch] = std::chrono::duration<double>(t2 - t1).count();
    gSqlite.seconds[kUpdate] = std::chrono::duration<double>(t3 - t2).count();
    gSqlite.seconds[kDelete] = std::chrono::duration<double>(t4 - t3).count();
    // Taken after the connection is closed, when the one database file holds the table and both
    // indexes.
    gSqlite.bytes = SizeOf({path});
  }
  Report(state, gSqlite, n);
}

// One iteration is the complete workload. Each further one would start from a new database and
// overwrite the stored seconds.
BENCHMARK(BM_F1_FlatTable)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_F1_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both engines must have finished; after a filter or a failed open there is nothing to compare
  // and the table is left out.
  if (gFlat.done && gSqlite.done) {
    std::printf("\nF1 (%d records): flat table vs SQLite, records/s and ratio (>1: flat is faster)\n", RecordCount());
    for (int p = 0; p < kPhases; ++p)
      std::printf("  %-7s %12.0f %12.0f   ratio %.2f\n", kPhaseNames[p], gFlat.rate[p], gSqlite.rate[p],
                  gFlat.rate[p] / gSqlite.rate[p]);
    std::printf("  files   %9.1f MB %9.1f MB\n", double(gFlat.bytes) / 1e6, double(gSqlite.bytes) / 1e6);
  }
  std::error_code ec;
  // The name "x" is never created; it just leads to the scratch directory through its parent. The
  // error code keeps a failed removal from throwing at the end of the program.
  std::filesystem::remove_all(std::filesystem::path(Scratch("x")).parent_path(), ec);
  return 0;
}
