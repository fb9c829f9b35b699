// Search, walk and position on a flat table shaped like an installed cheat table (workload F1:
// Titel S 81, Text M with 300-3000 byte memos, Date D, Seite S 31 and three integer fields;
// index 0 on Titel, a case-insensitive index on Titel), through TNarwe, and the same lookups
// in SQLite on a table with the same columns in the same run. The ratios printed at the end
// are flat-table time / SQLite time (below 1: the flat table is faster).
//
// MARNIVALE_BENCH_RECORDS sets the number of records (default 100000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "flat/dataset/Narwe.h"
#include "flat/usNarweCreate.h"
#include "flat/usNarweRecord.h"

namespace {

namespace fs = std::filesystem;
using platform::Variant;

// Unset, non-numeric and negative values, and anything up to 10, fall back to 100000: "abc"
// becomes 0 through atoi and so gives 100000, while "11" is taken as it is. main prints this
// number and Data stores it, both through this function.
int RecordCount() {
  const char* env = std::getenv("MARNIVALE_BENCH_RECORDS");
  const int n = env ? std::atoi(env) : 100000;
  return n > 10 ? n : 100000;
}

// MakeTitle picks with % 20, so the divisor has to change with the length of this list. The
// entries start with a lower-case ASCII letter, which the capitalisation in MakeTitle relies on,
// and have at least two letters.
const char* const kSyllables[] = {"ka", "lo", "mer", "tin", "ab", "vor", "qui", "zen", "dra", "pol",
                                  "ix", "sun", "gar", "bel", "to", "wen", "rak", "ol", "us", "fe"};

// Joins two to four syllables, capitalises the first letter and appends the record number.
// Syllables "ka" and "lo" with i = 17 give "Kalo 17". The space and number keep titles distinct
// even when case is ignored, which the unique SQLite index needs.
std::string MakeTitle(std::mt19937& rng, int i) {
  std::string t;
  const int parts = 2 + int(rng() % 3);
  for (int p = 0; p < parts; ++p) t += kSyllables[rng() % 20];
  t[0] = char(t[0] - 32);
  t += ' ';
  t += std::to_string(i);  // unique
  return t;
}

// Owns the scratch directory, both databases and the keys the benchmarks look up. The strings in
// titles must stay unchanged after the build, because SQLite statements bind pointers into them
// without copying.
struct Data {
  fs::path dir;
  std::string table;
  sqlite3* db = nullptr;
  std::vector<std::string> titles;    // exact keys
  std::vector<std::string> prefixes;  // lower-case two- and three-letter prefixes
  int records = 0;

  Data() {
    records = RecordCount();
    // The process id keeps runs that overlap in separate directories. A directory left behind by
    // an earlier process with the same id is removed before the build.
    dir = fs::temp_directory_path() / ("bench_flat_dataset_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    table = (dir / "cheat.nwt").string();
    // The order matters: BuildFlat fills titles, and BuildSqlite inserts those same strings into
    // its table.
    BuildFlat();
    BuildSqlite();
  }
  ~Data() {
    // The connection is closed before its database file is deleted with the directory.
    if (db) sqlite3_close(db);
    fs::remove_all(dir);
  }

  void BuildFlat() {
    auto field = [](const char* name, char type, int size = 0) {
      flat::TFieldSchema f;
      f.Name = name;
      f.Type = type;
      f.Size = size;
      return f;
    };
    flat::TTableSchema schema;
    // Titel has to stay field 0, since FlatScan addresses it by number and not by name.
    schema.Fields = {field("Titel", 'S', 81), field("Text", 'M'),   field("Date", 'D'), field("Seite", 'S', 31),
                   field("Wieoft", 'I'),    field("Favorit", 'I'), field("Rate", 'I')};
    flat::TIndexSchema primary, ci;
    primary.Name = "Primary";
    primary.Fields = {"Titel"};
    ci.Name = "TitelNoCase";
    ci.Fields = {"Titel"};
    ci.CaseInsensitive = true;
    // The position in this list is the index number, so primary comes first to be index 0.
    schema.Indexes = {primary, ci};
    schema.BlobBlockSize = 1024;
    flat::CreateTable(table, schema);
    // This writable dataset is a local, so its lifetime ends before Table() opens the same file
    // read-only.
    flat::TNarwe ds;
    ds.SetTableName(table);
    ds.Open();
    std::mt19937 rng(1);
    std::string memo;
    for (int i = 0; i < records; ++i) {
      const std::string t = MakeTitle(rng, i);
      titles.push_back(t);
      // rng() % 2701 yields 0 to 2700, so memos are 300 to 3000 bytes long, each filled with a
      // single letter chosen by the record number.
      memo.assign(300 + rng() % 2701, char('a' + i % 26));
      ds.Append();
      ds.FieldByName("Titel").SetAsString(t);
      ds.FieldByName("Text").SetAsString(memo);
      // Dates run from 39000 to 41999. They are all positive, so the date test in the walk
      // benchmarks adds 1 for each record.
      ds.FieldByName("Date").SetAsDateTime(39000 + i % 3000);
      ds.FieldByName("Seite").SetAsString(std::to_string(i % 160));
      ds.FieldByName("Wieoft").SetAsInteger(i % 7);
      ds.Post();
    }
    // Prefixes are cut from titles that exist, so a lookup that finds nothing is an error and not
    // a legitimate miss. "Kalo 17" gives "ka" or "kal"; with at least four letters before the
    // space, a prefix holds letters alone and no LIKE wildcard.
    for (int i = 0; i < 1000; ++i) {
      std::string p = titles[rng() % titles.size()].substr(0, 2 + rng() % 2);
      // The cast matters because std::tolower is undefined for negative values other than EOF, and
      // char may be signed.
      for (char& c : p) c = char(std::tolower(static_cast<unsigned char>(c)));
      prefixes.push_back(p);
    }
  }

  // Runs one or more statements and turns a failure into an exception. The message is copied into
  // a std::string first, because sqlite3_free releases the buffer it came from.
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg);
    }
  }

  void BuildSqlite() {
    sqlite3_open((dir / "peer.db").string().c_str(), &db);
    // The database is rebuilt on each run, so it needs neither a rollback journal nor syncs to
    // disk.
    Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    Exec("CREATE TABLE cheat (titel TEXT, text BLOB, date REAL, seite TEXT, wieoft INTEGER, favorit INTEGER,"
         " rate INTEGER)");
    // One transaction around the load avoids a separate commit for each inserted row.
    Exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO cheat VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL)", -1, &ins, nullptr);
    std::mt19937 rng(1);
    std::string memo;
    for (int i = 0; i < records; ++i) {
      memo.assign(300 + rng() % 2701, char('a' + i % 26));
      // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds for the titles,
      // which live in Data, and for memo, which is refilled after the step has finished.
      sqlite3_bind_text(ins, 1, titles[std::size_t(i)].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_blob(ins, 2, memo.data(), int(memo.size()), SQLITE_STATIC);
      sqlite3_bind_double(ins, 3, 39000 + i % 3000);
      const std::string seite = std::to_string(i % 160);
      sqlite3_bind_text(ins, 4, seite.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 5, i % 7);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec("COMMIT");
    // Building the indexes after the load sorts the keys once instead of updating two trees per
    // row. The unique index also makes the build throw if two titles are equal.
    Exec("CREATE UNIQUE INDEX cheat_titel ON cheat(titel)");
    Exec("CREATE INDEX cheat_titel_nc ON cheat(titel COLLATE NOCASE)");
    // Gathers statistics that the query planner uses when it chooses between the indexes.
    Exec("ANALYZE");
  }
};

// The first call builds everything and can take long. main makes that call before the benchmarks
// start, so the build is not counted in a measurement.
Data& D() {
  static Data data;
  return data;
}

// One open dataset shared by the flat benchmarks.
flat::TNarwe& Table() {
  // main calls D() before this dataset is constructed. Statics are destroyed in reverse order, so
  // the dataset goes away before ~Data deletes its files. Its position is shared too: a benchmark
  // starts wherever the previous one left it.
  static flat::TNarwe ds;
  if (!ds.Active()) {
    ds.SetTableName(D().table);
    ds.SetReadOnly(true);
    ds.Open();
  }
  return ds;
}

// ---- flat table ----

void BM_Flat_LocatePrefixNoCase_Index(benchmark::State& state) {
  auto& ds = Table();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    // Cycles through the prefixes in stored order, as the SQLite peer does. The result adds 0 or
    // 1, so found must equal the iteration count at the end; otherwise the run is marked as failed
    // and RatioReporter leaves it out.
    found += ds.Locate("TITEL", Variant(D().prefixes[i++ % D().prefixes.size()]), platform::loCaseInsensitivePartialKey);
  }
  if (found != std::size_t(state.iterations())) state.SkipWithError("a prefix was not found");
}

void BM_Flat_LocateExact_Index(benchmark::State& state) {
  auto& ds = Table();
  // The SQLite peer uses the same seed, so both draw the same sequence of titles. The other random
  // benchmarks pair their seeds in the same way.
  std::mt19937 rng(2);
  std::size_t found = 0;
  for (auto _ : state) found += ds.Locate("Titel", Variant(D().titles[rng() % D().titles.size()]), platform::loNone);
  if (found != std::size_t(state.iterations())) state.SkipWithError("a title was not found");
}

// The scan: the engine's Locate without an index (as for field lists no index covers). It
// finds the first match in the current order; the SQLite peer is asked for the same (the
// first match by title, no index).
bool FlatScan(const std::string& text, bool noCase) {
  auto& ds = Table();
  flat::TnrwIFace& f = ds.Iface();
  // The search text is passed as a record image: a zeroed buffer of full record length in which
  // just field 0 is filled.
  std::vector<std::uint8_t> s(std::size_t(ds.RecordLength()), 0);
  flat::SetFieldString(s.data(), 0, f.FieldDesc(0), text);
  // noCase also selects prefix matching. The prefix "kal" passes length 3, while an exact search
  // passes 0; callers therefore use true for prefixes and false for complete titles.
  return f.Locate({0}, s, true, noCase, noCase ? int(text.size()) : 0, -1);
}

void BM_Flat_LocatePrefixNoCase_Scan(benchmark::State& state) {
  std::size_t i = 0, found = 0;
  for (auto _ : state) found += FlatScan(D().prefixes[i++ % D().prefixes.size()], true);
  if (found != std::size_t(state.iterations())) state.SkipWithError("a prefix was not found");
}

void BM_Flat_LocateExact_Scan(benchmark::State& state) {
  std::mt19937 rng(3);
  std::size_t found = 0;
  for (auto _ : state) found += FlatScan(D().titles[rng() % D().titles.size()], false);
  if (found != std::size_t(state.iterations())) state.SkipWithError("a title was not found");
}

void BM_Flat_WalkFieldByName(benchmark::State& state) {
  auto& ds = Table();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration is one complete pass over the table, so the reported time is per walk; the
    // item count set below turns it into records per second.
    ds.First();
    while (!ds.Eof()) {
      bytes += ds.FieldByName("Titel").AsString().size();
      bytes += std::size_t(ds.FieldByName("Date").AsDateTime() > 0);
      bytes += ds.FieldByName("Seite").AsString().size();
      ds.Next();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * D().records);
}

void BM_Flat_RecNoRandom(benchmark::State& state) {
  auto& ds = Table();
  std::mt19937 rng(4);
  long sum = 0;
  for (auto _ : state) {
    // Record numbers start at 1, so the draw is shifted to 1 to records. The SQLite peer uses the
    // same draw unshifted as an OFFSET: 0 means record 1 here and OFFSET 0 there.
    ds.SetRecNo(1 + int(rng() % unsigned(D().records)));
    sum += ds.RecNo();
  }
  benchmark::DoNotOptimize(sum);
}

// ---- SQLite ----

struct Stmt {
  sqlite3_stmt* s = nullptr;
  explicit Stmt(const char* sql) { sqlite3_prepare_v2(D().db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
};

void BM_Sqlite_LocatePrefixNoCase_Index(benchmark::State& state) {
  // LIKE ignores ASCII case by default, which agrees with the NOCASE collation of cheat_titel_nc,
  // so that index can serve both the prefix and the order.
  Stmt q("SELECT rowid, titel, date, seite FROM cheat WHERE titel LIKE ?1 ORDER BY titel COLLATE NOCASE LIMIT 1");
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const std::string pattern = D().prefixes[i++ % D().prefixes.size()] + "%";
    // pattern dies at the end of the iteration, so SQLite is told to take its own copy.
    sqlite3_bind_text(q.s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    found += sqlite3_step(q.s) == SQLITE_ROW;
    // A statement that has returned a row must be reset before it can be bound again.
    sqlite3_reset(q.s);
  }
  if (found != std::size_t(state.iterations())) state.SkipWithError("a prefix was not found");
}

void BM_Sqlite_LocateExact_Index(benchmark::State& state) {
  Stmt q("SELECT rowid, titel, date, seite FROM cheat WHERE titel = ?1");
  std::mt19937 rng(2);
  std::size_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_text(q.s, 1, D().titles[rng() % D().titles.size()].c_str(), -1, SQLITE_STATIC);
    found += sqlite3_step(q.s) == SQLITE_ROW;
    sqlite3_reset(q.s);
  }
  if (found != std::size_t(state.iterations())) state.SkipWithError("a title was not found");
}

void BM_Sqlite_LocatePrefixNoCase_Scan(benchmark::State& state) {
  // NOT INDEXED rules out both title indexes. The smallest matching title may be in the last row,
  // so the table has to be read to the end.
  Stmt q("SELECT rowid, titel FROM cheat NOT INDEXED WHERE titel LIKE ?1 ORDER BY titel LIMIT 1");
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const std::string pattern = D().prefixes[i++ % D().prefixes.size()] + "%";
    sqlite3_bind_text(q.s, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    found += sqlite3_step(q.s) == SQLITE_ROW;
    sqlite3_reset(q.s);
  }
  if (found != std::size_t(state.iterations())) state.SkipWithError("a prefix was not found");
}

void BM_Sqlite_LocateExact_Scan(benchmark::State& state) {
  Stmt q("SELECT rowid, titel FROM cheat NOT INDEXED WHERE titel = ?1 ORDER BY titel LIMIT 1");
  std::mt19937 rng(3);
  std::size_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_text(q.s, 1, D().titles[rng() % D().titles.size()].c_str(), -1, SQLITE_STATIC);
    found += sqlite3_step(q.s) == SQLITE_ROW;
    sqlite3_reset(q.s);
  }
  if (found != std::size_t(state.iterations())) state.SkipWithError("a title was not found");
}

void BM_Sqlite_WalkFieldByName(benchmark::State& state) {
  Stmt q("SELECT titel, date, seite FROM cheat ORDER BY titel");
  std::size_t bytes = 0;
  for (auto _ : state) {
    while (sqlite3_step(q.s) == SQLITE_ROW) {
      // The std::string adds the cost of building a string for each text field. Neither text
      // column is ever NULL in these rows, so the pointer can be used directly.
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0))).size();
      bytes += std::size_t(sqlite3_column_double(q.s, 1) > 0);
      bytes += std::string(reinterpret_cast<const char*>(sqlite3_column_text(q.s, 2))).size();
    }
    sqlite3_reset(q.s);
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * D().records);
}

void BM_Sqlite_RecNoRandom(benchmark::State& state) {
  // SQLite has no record numbers by title; it steps over the skipped entries one by one, so the
  // cost grows with the offset.
  Stmt q("SELECT titel FROM cheat ORDER BY titel LIMIT 1 OFFSET ?1");
  std::mt19937 rng(4);
  std::size_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_int(q.s, 1, int(rng() % unsigned(D().records)));
    found += sqlite3_step(q.s) == SQLITE_ROW;
    sqlite3_reset(q.s);
  }
  benchmark::DoNotOptimize(found);
}

BENCHMARK(BM_Flat_LocatePrefixNoCase_Index);
BENCHMARK(BM_Sqlite_LocatePrefixNoCase_Index);
BENCHMARK(BM_Flat_LocateExact_Index);
BENCHMARK(BM_Sqlite_LocateExact_Index);
// A scan's cost depends on where its match lies, so a fixed count makes both engines search for
// exactly the same texts. The count also becomes part of the benchmark name, so peers need the
// same one or PrintRatios finds no partner.
BENCHMARK(BM_Flat_LocatePrefixNoCase_Scan)->Iterations(20);
BENCHMARK(BM_Sqlite_LocatePrefixNoCase_Scan)->Iterations(20);
BENCHMARK(BM_Flat_LocateExact_Scan)->Iterations(10);
BENCHMARK(BM_Sqlite_LocateExact_Scan)->Iterations(10);
// Times are stored in the unit of the benchmark, so both peers must use the same unit for the
// ratio to be meaningful.
BENCHMARK(BM_Flat_WalkFieldByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_WalkFieldByName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flat_RecNoRandom);
BENCHMARK(BM_Sqlite_RecNoRandom);

// Collects the times so the ratios can be printed after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // The base class prints the usual table first. Times are stored by full benchmark name, so a
  // later run with the same name replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // Pairs results by name: the 8 characters of "BM_Flat_" are cut off and "BM_Sqlite_" is put in
  // front, so "BM_Flat_RecNoRandom" looks for "BM_Sqlite_RecNoRandom". A flat result without a
  // peer, for example after a filter, prints nothing.
  void PrintRatios() {
    std::printf("\nflat table / SQLite (time per operation; below 1 means the flat table is faster)\n");
    for (const auto& [name, t] : times_) {
      if (name.rfind("BM_Flat_", 0) != 0) continue;
      const std::string peer = "BM_Sqlite_" + name.substr(8);
      auto it = times_.find(peer);
      if (it != times_.end() && it->second > 0)
        std::printf("  %-34s %8.3f\n", name.substr(8).c_str(), t / it->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  std::printf("records: %d (building the flat table and the SQLite peer...)\n", RecordCount());
  D();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  return 0;
}
