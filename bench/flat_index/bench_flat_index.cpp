// Index maintenance of a flat table against SQLite doing the same work in one binary:
// a title index (string of 81 bytes, unique) and a case-insensitive title index; insert
// 100,000 records in random order, 100,000 exact searches, 10,000 deletes. The flat indexes
// read records from memory here, so the figures are the index files' own cost.
// Prints records per second per phase and the ratio flat / SQLite (above 1: flat is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flat/usNarweConst.h"
#include "flat/usNarweIdx.h"

using namespace flat;

namespace {

// Deletes are a tenth of the inserts. The strides used below visit records without repeats because
// 7 and 13 share no factor with this number.
constexpr int kRecords = 100000;
constexpr int kDeletes = 10000;

// Game-like titles: two words from small lists and a number, so that titles often share
// their first letters, as series do ("Star ... 2", "Star ... 3").
std::vector<std::string> Titles() {
  // The list has 50 words, matching the % 50 below. With 2000 numbers that allows 50 * 50 * 2000 =
  // 5,000,000 titles before the change of case, far above kRecords, so the loop that rejects
  // duplicates finishes quickly.
  static const char* const kWords[] = {
      "Age", "Alien", "Battle", "Black", "Blood", "Call", "City", "Command", "Dark", "Dead",
      "Desert", "Dragon", "Dungeon", "Empire", "Fallen", "Final", "Fire", "Ghost", "Grand",
      "Heroes", "Iron", "Jungle", "Killer", "King", "Last", "Legend", "Lost", "Mafia", "Metal",
      "Might", "Moon", "Need", "Night", "Ninja", "Pirate", "Prince", "Quest", "Racing", "Red",
      "Rise", "Shadow", "Silent", "Space", "Star", "Storm", "Tomb", "Total", "War", "World", "Zero"};
  // The fixed seed gives both engines the same titles in the same order, although each benchmark
  // builds its own list.
  std::mt19937 rng(1);
  std::vector<std::string> t;
  std::set<std::string> seen;
  while (t.size() < std::size_t(kRecords)) {
    std::string s = std::string(kWords[rng() % 50]) + " " + kWords[rng() % 50] + " " + std::to_string(rng() % 2000);
    if (rng() % 3 == 0) s[0] = char(s[0] + 32);  // some lower-case spellings
    // The comparison respects case, so "Star War 5" and "star War 5" may both be in the list. They
    // are different keys for the exact index and differ only by case for the other one.
    if (seen.insert(s).second) t.push_back(s);
  }
  return t;
}

// Filled by both benchmarks and read again in main after they have finished. Reading a missing key
// with [] would add a zero, which is why main checks with count first.
std::map<std::string, double> g_rates;  // "engine/phase" -> records per second

// Empties the directory on each call, so a benchmark starts without old files. The tag keeps the
// two engines apart; call this before opening anything in the directory.
std::string ScratchDir(const char* tag) {
  auto dir = std::filesystem::temp_directory_path() / (std::string("bench_flat_index_") + tag);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Times one call of f and divides n by the seconds: 100,000 records in half a second give 200,000.
// n is taken on trust, so it must equal the number of records f handles.
template <typename F>
double Rate(int n, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return n / s;
}

// Serves records to the index from a vector, where the record number is the position counted from
// 0. Records stay in place after their keys are deleted, so the numbers remain valid.
class MemRecords : public TRecordReader {
 public:
  std::vector<std::vector<std::uint8_t>> recs;
  void ReadIndexedRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) override {
    // at() throws for a number outside the vector. The copy has no limit of its own, so buffer
    // must hold a complete record.
    const auto& r = recs.at(std::size_t(recNo));
    std::copy(r.begin(), r.end(), buffer.begin());
  }
  std::int32_t IndexedRecordCount() override { return std::int32_t(recs.size()); }
};

void BM_FlatIndexes(benchmark::State& state) {
  const auto titles = Titles();
  for (auto _ : state) {
    TTableDef def;
    def.Version10 = 30;
    def.FormatVersion = 3.0;
    TFieldDesc f;
    f.Name = "Titel";
    f.TypeLetter = 'S';
    f.Size = 81;
    // The field starts at byte 1 and takes 81 bytes, which gives the record length 82. The image
    // lambda below uses the same 82, so the three numbers have to change together.
    f.Offset = 1;
    def.Fields = {f};
    def.RecordLength = 82;
    TIndexDesc primary{"Titel", {0}, ixPrimary};
    TIndexDesc nocase{"TitelCI", {0}, ixCaseInsensitive};
    // The order fixes the numbers used below: idx[0] is the exact index and idx[1] the
    // case-insensitive one.
    def.Indexes = {primary, nocase};
    const std::string table = ScratchDir("flat") + "/t.nwt";
    TNarweIndex::CreateEmptyFiles(table, def);
    MemRecords recs;
    // Reserving up front keeps the outer vector from growing, and so from moving its elements,
    // during the timed insert phase.
    recs.recs.reserve(kRecords);
    // Declared after recs, so it is destroyed first and the records it was opened with outlive it.
    TNarweIndex idx;
    idx.Open(table, def, def.RecordLength, recs, false);
    auto image = [&](const std::string& t) {
      std::vector<std::uint8_t> r(82, 0);
      SetFieldString(r.data(), 0, def.Fields[0], t);
      return r;
    };
    g_rates["flat/insert"] = Rate(kRecords, [&] {
      for (const auto& t : titles) {
        auto r = image(t);
        const std::int32_t n = std::int32_t(recs.recs.size());
        // The record is stored before its keys are inserted, so the reader can already supply
        // number n while the indexes work on it.
        recs.recs.push_back(r);
        for (int k = 0; k < 2; ++k) {
          // A key found before its own insert means the data or the index is wrong, and the run
          // aborts instead of reporting a figure.
          if (idx[k].Search(r)) std::abort();
          idx[k].Insert(n, r);
        }
      }
    });
    g_rates["flat/search"] = Rate(kRecords, [&] {
      for (std::size_t i = 0; i < titles.size(); ++i) {
        // The stride of 7 visits each record once but not in insertion order: i = 14286 gives
        // 100002 and wraps to record 2.
        if (!idx[0].Search(recs.recs[(i * 7) % titles.size()])) std::abort();
      }
    });
    g_rates["flat/delete"] = Rate(kDeletes, [&] {
      for (int i = 0; i < kDeletes; ++i) {
        // Record numbers follow insertion order, so record n holds titles[n] and the SQLite phase
        // deletes the same titles. i = 7693 gives 100009 and wraps to 9; no number comes up twice.
        const std::int32_t n = std::int32_t((i * 13) % kRecords);
        for (int k = 0; k < 2; ++k) {
          // Delete takes no argument and works on the entry that Find has just located, so the two
          // calls must stay together.
          if (!idx[k].Find(recs.recs[std::size_t(n)], n)) std::abort();
          idx[k].Delete();
        }
      }
    });
    idx.Close();
  }
  state.counters["insert/s"] = g_rates["flat/insert"];
  state.counters["search/s"] = g_rates["flat/search"];
  state.counters["delete/s"] = g_rates["flat/delete"];
}

// Stops the whole program on an SQLite error, so no rate is printed from a half-finished phase.
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::abort();
  }
}

void BM_SqliteIndexes(benchmark::State& state) {
  const auto titles = Titles();
  for (auto _ : state) {
    const std::string file = ScratchDir("sqlite") + "/t.db";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    Exec(db, "CREATE TABLE t(rec INTEGER, titel TEXT)");
    // Both indexes exist before the first insert, so the insert phase pays for maintaining them
    // row by row, as the flat phase does.
    Exec(db, "CREATE UNIQUE INDEX t_titel ON t(titel)");
    // The second column orders titles that differ only in case, such as "Star War 5" and "star War
    // 5".
    Exec(db, "CREATE INDEX t_titel_ci ON t(titel COLLATE NOCASE, titel)");
    sqlite3_stmt *ins, *sel, *del;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT rec FROM t WHERE titel = ?", -1, &sel, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE titel = ?", -1, &del, nullptr);
    g_rates["sqlite/insert"] = Rate(kRecords, [&] {
      // Each phase is one transaction, with BEGIN and COMMIT inside the timed part, so the cost of
      // writing the changes counts towards the rate.
      Exec(db, "BEGIN");
      int n = 0;
      for (const auto& t : titles) {
        sqlite3_bind_int(ins, 1, n++);
        // The titles outlive the statements, so SQLite may keep the pointer instead of copying the
        // text.
        sqlite3_bind_text(ins, 2, t.c_str(), int(t.size()), SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
        sqlite3_reset(ins);
      }
      Exec(db, "COMMIT");
    });
    g_rates["sqlite/search"] = Rate(kRecords, [&] {
      Exec(db, "BEGIN");
      for (std::size_t i = 0; i < titles.size(); ++i) {
        const auto& t = titles[(i * 7) % titles.size()];
        sqlite3_bind_text(sel, 1, t.c_str(), int(t.size()), SQLITE_STATIC);
        if (sqlite3_step(sel) != SQLITE_ROW) std::abort();
        sqlite3_reset(sel);
      }
      Exec(db, "COMMIT");
    });
    g_rates["sqlite/delete"] = Rate(kDeletes, [&] {
      Exec(db, "BEGIN");
      for (int i = 0; i < kDeletes; ++i) {
        const auto& t = titles[std::size_t((i * 13) % kRecords)];
        sqlite3_bind_text(del, 1, t.c_str(), int(t.size()), SQLITE_STATIC);
        if (sqlite3_step(del) != SQLITE_DONE) std::abort();
        sqlite3_reset(del);
      }
      Exec(db, "COMMIT");
    });
    // Statements have to be finalized before the connection, or sqlite3_close reports that it is
    // busy and leaves it open.
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_finalize(del);
    sqlite3_close(db);
  }
  state.counters["insert/s"] = g_rates["sqlite/insert"];
  state.counters["search/s"] = g_rates["sqlite/search"];
  state.counters["delete/s"] = g_rates["sqlite/delete"];
}

// One iteration is a complete build, search and delete run. More iterations would overwrite
// g_rates, leaving the figures of the last one.
BENCHMARK(BM_FlatIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* phase : {"insert", "search", "delete"}) {
    const std::string p(phase);
    // Prints a ratio only if both engines ran the phase, so a command-line filter that selects one
    // of them gives no ratio lines.
    if (g_rates.count("flat/" + p) && g_rates.count("sqlite/" + p))
      std::printf("ratio flat/sqlite %-6s %.2f  (flat %.0f/s, sqlite %.0f/s)\n", phase,
                  g_rates["flat/" + p] / g_rates["sqlite/" + p], g_rates["flat/" + p], g_rates["sqlite/" + p]);
  }
  return 0;
}
