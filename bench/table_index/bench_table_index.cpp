// The indexes of a table of 100,000 records (title string of 80, date, integer) with the system
// id index, the automatic case-insensitive and plain title indexes and a date index, against
// SQLite doing the same work in one binary:
//   stale open:   every index sorted from the records (SQLite: CREATE INDEX for the three)
//   current open: T.idx read back and taken as stored (no peer: SQLite keeps its indexes)
//   search:       100,000 lookups of a title in the title index (SQLite: SELECT by title)
//   append:       10,000 records appended with every index maintained (SQLite: INSERTs)
// The records come from memory here, so the figures are the indexes' own cost.
// Prints records per second per phase and the ratio table / SQLite (above 1: table is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "container/files/MemoryFile.h"
#include "tables/KvtIndexSet.h"
#include "tables/KvtRecordLayout.h"

using namespace kvt;

namespace {

constexpr int kRecords = 100000;
constexpr int kAppends = 10000;

// The generator has a fixed algorithm and the same seed gives the same list, so both benchmarks
// work on identical titles. The list may hold duplicates: two of 32 words and a number below 5000
// are drawn for each title without checking earlier ones.
std::vector<std::string> Titles(int n, unsigned seed) {
  static const char* const kWords[] = {"Age", "Alien", "Battle", "Black", "Blood", "Call", "City", "Command",
                                       "Dark", "Dead", "Dragon", "Empire", "Fallen", "Final", "Ghost", "Grand",
                                       "Heroes", "Iron", "King", "Legend", "Lost", "Metal", "Moon", "Night",
                                       "Ninja", "Quest", "Racing", "Shadow", "Space", "Star", "Storm", "War"};
  std::mt19937 rng(seed);
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) {
    std::string s = std::string(kWords[rng() % 32]) + " " + kWords[rng() % 32] + " " + std::to_string(rng() % 5000);
    // About one title in three starts with a small letter ('A' 65 + 32 = 'a' 97), so the
    // case-insensitive and the plain index put the records in different orders.
    if (rng() % 3 == 0) s[0] = char(s[0] + 32);
    t.push_back(s);
  }
  return t;
}

// Keys are "table/" or "sqlite/" plus the phase name. main joins the same strings to pair the two
// sides, so a phase renamed here must be renamed there too.
std::map<std::string, double> g_rates;

// Runs the work once and divides n by the elapsed seconds; 100,000 records in 0.5 s give 200,000
// per second. Whatever the callable does is counted, so preparation belongs outside it.
template <typename F>
double Rate(int n, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return n / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class Table : public TKvtIndexHost {
 public:
  // The steps build on each other: the record layout is computed from the header and fields, and
  // the index layout from all three. The field count in the header must match the three entries of
  // fields_.
  Table() : file_(nullptr, "T.idx") {
    fields_ = {{"Title", platform::ftString, 81, false}, {"Datum", platform::ftDate, 8, false},
               {"Zahl", platform::ftInteger, 4, false}};
    header_.FieldCount = 3;
    layout_ = RecordLayout::Compute(header_, fields_);
    indexLayout_ = KvtIndexLayoutOf(header_, fields_, layout_);
    file_.Open(true);
  }
  // Builds one record image and uses up one automatic id, so calling it also changes the header.
  // The title is copied without a length check; the longest from Titles is 20 characters ("Command
  // Command 4999"), well within the field. Dates repeat every 3000 records: i = 3001 gives 730001,
  // as i = 1 does.
  std::vector<std::uint8_t> Make(const std::string& title, int i) {
    std::vector<std::uint8_t> r(std::size_t(layout_.RecordSize()));
    InitNewRecord(r, layout_, header_.LastAutoIncValue++);
    std::memcpy(r.data() + layout_.Field(0).offset, title.data(), title.size());
    platform::StoreI32(r.data() + layout_.Field(1).offset, 730000 + i % 3000);
    platform::StoreI32(r.data() + layout_.Field(2).offset, i);
    for (int f = 0; f < 3; ++f) SetFieldNull(r.data(), layout_, f, false);
    return r;
  }
  const TKvtIndexLayout& IndexLayout() const override { return indexLayout_; }
  std::int32_t ChangeCounter() const override { return header_.ChangeCounter; }
  std::int32_t SourceRecordCount() const override { return std::int32_t(records.size()); }
  // Growing the outer vector moves the inner ones but leaves their buffers in place, so a pointer
  // handed out here survives later appends.
  const std::uint8_t* RecordPointer(std::int32_t n) override { return records[std::size_t(n)].data(); }
  void LockRecordPage(std::int32_t) override {}
  void UnlockRecordPage(std::int32_t) override {}
  ksfs::TAbstractFile& IndexFile() override { return file_; }
  bool ReadOnly() const override { return false; }
  bool TableOpen() const override { return true; }

  std::vector<std::vector<std::uint8_t>> records;
  TableHeader header_;

 private:
  std::vector<FieldHeader> fields_;
  RecordLayout layout_;
  TKvtIndexLayout indexLayout_;
  ksfs::TMemoryFile file_;
};

// Only the work inside the Rate calls is measured; making the records and adding the index
// definitions stay outside. The phases depend on their order: the search needs the rebuilt
// indexes, and the appends come last because they enlarge the table.
void BM_TableIndexes(benchmark::State& state) {
  const auto titles = Titles(kRecords, 1);
  const auto more = Titles(kAppends, 2);
  const TKvtCollation collation("de_DE");
  for (auto _ : state) {
    Table t;
    for (int i = 0; i < kRecords; ++i) t.records.push_back(t.Make(titles[std::size_t(i)], i));
    TKvtIndexSet set(t, collation);
    set.CreateSystemIndexes(false);
    // The phases below address indexes by number, 2 for the search and 3 for the check after
    // loading, so adding or reordering indexes here means changing those numbers.
    set.InternalAddIndex("@@Title", "Title", "", "", ixCaseInsensitive, true, TKvtBuildCaller::Silent);
    set.InternalAddIndex("@Title", "Title", "", "", 0, true, TKvtBuildCaller::Silent);
    set.InternalAddIndex("@Datum", "Datum", "", "", 0, true, TKvtBuildCaller::Silent);
    g_rates["table/stale open"] = Rate(kRecords, [&] { set.RebuildAllIndexes(); });
    // Writes what the next phase reads back. The saving itself is not timed.
    set.SaveIndexFile();
    g_rates["table/current open"] = Rate(kRecords, [&] {
      // A second set on the same host starts without the lists of the first, so the index has to
      // come from the file. The Built check stops the run if loading did not deliver it.
      TKvtIndexSet opened(t, collation);
      opened.LoadIndexFile();
      if (!opened.Index(3).Built) std::abort();
    });
    g_rates["table/search"] = Rate(kRecords, [&] {
      for (int i = 0; i < kRecords; ++i) {
        // 7 and 100,000 share no factor, so the steps visit each record exactly once, but not in
        // sequence: i = 14,286 gives 100,002 and so record 2.
        const std::int32_t rec = std::int32_t((std::int64_t(i) * 7) % kRecords);
        const std::int32_t at = set.SearchPosition(2, t.records[std::size_t(rec)].data(), kRecords);
        // The position found is turned into a record number through Records, and the keys are
        // compared, not the numbers: with duplicate titles another record may rightly be the one
        // found.
        if (set.CompareImages(2, t.records[std::size_t(set.Index(2).Records[std::size_t(at)])].data(),
                              t.records[std::size_t(rec)].data()) != 0)
          std::abort();
      }
    });
    g_rates["table/append"] = Rate(kAppends, [&] {
      for (int i = 0; i < kAppends; ++i) {
        auto r = t.Make(more[std::size_t(i)], kRecords + i);
        // The number passed is the one the record gets from the push_back that follows, 100,000
        // for the first. The image must be handed over before the move empties r.
        set.InsertIntoIndexes(r.data(), std::int32_t(t.records.size()), 2);
        t.records.push_back(std::move(r));
      }
    });
  }
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::abort();
  }
}

void BM_SqliteIndexes(benchmark::State& state) {
  const auto titles = Titles(kRecords, 1);
  const auto more = Titles(kAppends, 2);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, title TEXT, datum INTEGER, zahl INTEGER)");
    sqlite3_stmt *ins, *sel;
    // Both statements are prepared before the indexes exist. SQLite prepares them again by itself
    // when the schema has changed, so the later searches can use t_title.
    sqlite3_prepare_v2(db, "INSERT INTO t(title, datum, zahl) VALUES(?, ?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT id FROM t WHERE title = ?", -1, &sel, nullptr);
    auto insert = [&](const std::string& s, int i) {
      // SQLITE_STATIC makes SQLite keep the pointer instead of a copy. That holds here because the
      // strings live in titles and more, which outlast the statements.
      sqlite3_bind_text(ins, 1, s.c_str(), int(s.size()), SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, 730000 + i % 3000);
      sqlite3_bind_int(ins, 3, i);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins);
    };
    Exec(db, "BEGIN");
    for (int i = 0; i < kRecords; ++i) insert(titles[std::size_t(i)], i);
    Exec(db, "COMMIT");
    g_rates["sqlite/stale open"] = Rate(kRecords, [&] {
      Exec(db, "CREATE INDEX t_title_ci ON t(title COLLATE NOCASE)");
      Exec(db, "CREATE INDEX t_title ON t(title)");
      Exec(db, "CREATE INDEX t_datum ON t(datum)");
    });
    g_rates["sqlite/search"] = Rate(kRecords, [&] {
      Exec(db, "BEGIN");
      for (int i = 0; i < kRecords; ++i) {
        const auto& s = titles[std::size_t((std::int64_t(i) * 7) % kRecords)];
        sqlite3_bind_text(sel, 1, s.c_str(), int(s.size()), SQLITE_STATIC);
        if (sqlite3_step(sel) != SQLITE_ROW) std::abort();
        sqlite3_reset(sel);
      }
      Exec(db, "COMMIT");
    });
    g_rates["sqlite/append"] = Rate(kAppends, [&] {
      Exec(db, "BEGIN");
      for (int i = 0; i < kAppends; ++i) insert(more[std::size_t(i)], kRecords + i);
      Exec(db, "COMMIT");
    });
    // Statements go before the connection: sqlite3_close refuses to close while one is still open.
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_close(db);
  }
}

BENCHMARK(BM_TableIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIndexes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* phase : {"stale open", "current open", "search", "append"}) {
    const std::string p(phase);
    // count is used because operator[] would add an empty entry. "current open" has no SQLite
    // figure and takes the branch without a ratio.
    if (g_rates.count("sqlite/" + p))
      std::printf("ratio table/sqlite %-12s %.2f  (table %.0f/s, sqlite %.0f/s)\n", phase,
                  g_rates["table/" + p] / g_rates["sqlite/" + p], g_rates["table/" + p], g_rates["sqlite/" + p]);
    else
      std::printf("table %-12s %.0f records/s\n", phase, g_rates["table/" + p]);
  }
  return 0;
}
