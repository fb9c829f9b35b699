// Workload T1: a table shaped like an installed "cheat" table (Titel string 80, Text memo,
// Seite string 30, ADate/UDate float, Flag/wieoft/favorit/rate integer, NoteFlag/FileFlag/
// FileFlag1/Graphicflag string 3; the system index and a case-insensitive index on Titel),
// in a folder store and in an encrypted container. Phases: create and append N records with
// 300-3,000-byte memos at compression level 1 (closing included); reopen; N lookups through
// the Titel index; N/10 memo rewrites; N/10 deletes; close. Then two more opens: one with the
// current index file, one with an index file left from before the rewrites (stale: the
// indexes are rebuilt).
//
// Peer: SQLite in the same binary, same columns (memo as TEXT), an index on Titel COLLATE
// NOCASE, one transaction per phase. Each engine runs in a child process of its own, so the
// peak resident set of every phase (VmHWM, reset at the phase's start) is its own.
//
// T1_RECORDS in the environment changes N (default 100,000); with T1_KEEP set to a path, the
// files of every engine are moved there instead of removed (to compare the bytes two builds
// write for the same workload).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "container/files/PFSManager.h"
#include "platform/FieldType.h"
#include "platform/Stream.h"
#include "platform/Sync.h"
#include "tables/KvtDataManager.h"
#include "tables/KvtFieldValue.h"

namespace {

using Clock = std::chrono::steady_clock;

// The order must match kPhaseNames, since a Phase value indexes the names and the arrays in
// Result. kPhases stays last, because it is the count that sizes them.
enum Phase { kInsert, kReopen, kLookup, kRewrite, kDelete, kClose, kOpenCurrent, kOpenStale, kPhases };
const char* kPhaseNames[kPhases] = {"append", "reopen", "lookup", "rewrite", "delete", "close", "open/current",
                                    "open/stale"};

// Crosses from child to parent as raw bytes through a pipe, so it must stay trivially copyable.
// That is why the error text is a fixed char array and not a std::string, whose pointer would mean
// nothing in the other process.
struct Result {
  double seconds[kPhases] = {};
  double peakMB[kPhases] = {};
  double fileMB = 0;
  // A sum of one value per lookup hit, not a number of hits. The two engines add different values,
  // so their sums cannot be compared.
  std::int64_t found = 0;
  bool ok = false;
  char error[200] = {};
};

// Filled in the parent by Report and read by main once the benchmarks have run. A benchmark that
// did not run leaves ok false and the error text empty.
Result gFolder, gContainer, gSqlite;

// Text that is not a number becomes 0 through atoi and is then raised to 100. The lower bound
// keeps n / 10 at 10 or more, so the rewrite and delete lists are not empty.
int RecordCount() {
  const char* env = std::getenv("T1_RECORDS");
  const int n = env ? std::atoi(env) : 100000;
  return n >= 100 ? n : 100;
}

// ---- measuring ----------------------------------------------------------------------------

void ResetPeak() {
  // Writing 5 to clear_refs sets VmHWM back to the current resident size, not to zero, so memory
  // still held from earlier phases counts in the next peak. The temporary stream closes at the end
  // of the statement, which sends the write out.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The kernel gives VmHWM in kB: a line with 20480 returns 20. The result is 0 if the line is not
// found.
double PeakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// Times one phase at a time: Start, the work, then Stop with the phase to store under. A second
// Stop for the same phase overwrites the first values.
class PhaseClock {
 public:
  explicit PhaseClock(Result& r) : r_(r) {}
  void Start() {
    // Comes before the clock is read, so the cost of the reset stays out of the phase.
    ResetPeak();
    t0_ = Clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0_);
  }
  void Stop(Phase p) {
    // Taken first, so that reading /proc and printing the trace do not count as phase time.
    const auto t1 = Clock::now();
    r_.seconds[p] = std::chrono::duration<double>(t1 - t0_).count();
    r_.peakMB[p] = PeakMB();
    // With T1_TRACE set, the phase's span on the monotonic clock (for "perf record -k
    // CLOCK_MONOTONIC" and "perf report --time") and the CPU time of the calling thread alone
    // (what the work handed to other threads leaves it) go to stderr.
    if (std::getenv("T1_TRACE")) {
      timespec cpu1{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
      std::fprintf(stderr, "phase %s %.6f,%.6f caller-cpu %.1f ms\n", kPhaseNames[p],
                   std::chrono::duration<double>(t0_.time_since_epoch()).count(),
                   std::chrono::duration<double>(t1.time_since_epoch()).count(),
                   double(cpu1.tv_sec - cpu0_.tv_sec) * 1e3 + double(cpu1.tv_nsec - cpu0_.tv_nsec) / 1e6);
    }
  }

 private:
  Result& r_;
  Clock::time_point t0_;
  timespec cpu0_{};
};

// Runs fn in a child process and brings its Result back through a pipe.
template <typename Fn>
Result InChild(Fn fn) {
  // fn works on the child's copy of memory, so only what it puts in the Result reaches the parent.
  // A failure comes back as ok == false with a text in error.
  int fd[2];
  if (pipe(fd) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    Result r;
    try {
      fn(r);
      r.ok = true;
    } catch (const std::exception& e) {
      // ok keeps its false here, and a message longer than 199 characters is cut to fit.
      std::snprintf(r.error, sizeof r.error, "%s", e.what());
    }
    const ssize_t w = write(fd[1], &r, sizeof r);
    // _exit skips the exit handlers and the stdio flush. With a plain exit, output buffered in the
    // parent before the fork could be printed a second time by the child.
    _exit(w == ssize_t(sizeof r) ? 0 : 1);
  }
  // The parent must drop its own write end, or read would not see end of file when the child dies
  // without writing and the loop below would hang.
  close(fd[1]);
  Result r;
  std::size_t got = 0;
  // read may deliver fewer bytes than asked for, so the loop collects the pieces until the struct
  // is complete or the pipe ends.
  while (got < sizeof r) {
    const ssize_t n = read(fd[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n <= 0) break;
    got += std::size_t(n);
  }
  close(fd[0]);
  int status = 0;
  // Reaps the child so that no zombie remains. The status itself is not evaluated: a complete
  // Result is what counts as an answer.
  waitpid(pid, &status, 0);
  if (got != sizeof r) std::snprintf(r.error, sizeof r.error, "the child process died");
  return r;
}

// Returns the size of a single file, or the sum over the regular files below a directory. A path
// that does not exist gives 0, because the iterator then starts at its end.
std::int64_t TreeSize(const std::filesystem::path& p) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return std::int64_t(std::filesystem::file_size(p, ec));
  std::int64_t n = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(p, ec))
    if (e.is_regular_file(ec)) n += std::int64_t(e.file_size(ec));
  return n;
}

// Named by the parent process, so that the children write where the parent cleans up.
const std::filesystem::path& Scratch() {
  // The name is fixed at the first call. That call has to happen before the first fork, or a child
  // would build the path from its own pid.
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_t1_" + std::to_string(::getpid()));
  return dir;
}

// ---- the workload -------------------------------------------------------------------------

struct Workload {
  // The same n gives both engines the same titles, memos and orders. The runs build it before they
  // start the clock, so generating the data is not measured.
  std::vector<std::string> titles;  // insertion order
  std::vector<std::size_t> memoLen;
  std::vector<int> lookupOrder, rewriteOrder, deleteOrder;
  std::string memoText;  // memos are slices of this: words in random order, as hints read
  explicit Workload(int n) {
    // The fixed seed makes runs repeatable. The draws share one generator, so adding or moving one
    // changes everything drawn after it.
    std::mt19937 rng(2008);
    static const char* kWords[] = {
        "Age",    "Dragon", "Quest",  "Need",   "Speed",  "Star",   "Wars",   "Empire", "Legend", "Zelda",
        "Metal",  "Gear",   "Solid",  "Final",  "Fantasy", "Grand", "Theft",  "Auto",   "Tomb",   "Raider",
        "Call",   "Duty",   "Battle", "Field",  "Silent", "Hill",   "Resident", "Evil", "Half",   "Life",
        "Sim",    "City",   "World",  "Craft",  "Mario",  "Kart",   "Sonic",  "Rally",  "Racer",  "Soccer",
        "Pro",    "Street", "Fighter", "Tekken", "Mortal", "Kombat", "Doom",  "Quake",  "Unreal", "Tourney",
        "Prince", "Persia", "Splinter", "Cell", "Hitman", "Max",    "Payne",  "Far",    "Cry",    "Crysis"};
    // 60 words give 60 * 60 * 60 = 216,000 different three-word titles.
    constexpr int kW = int(sizeof kWords / sizeof kWords[0]);
    std::vector<std::string> all;
    for (int a = 0; a < kW; ++a)
      for (int b = 0; b < kW; ++b)
        for (int c = 0; c < kW; ++c) all.push_back(std::string(kWords[a]) + " " + kWords[b] + " " + kWords[c]);
    std::shuffle(all.begin(), all.end(), rng);
    // Titles must be unique, because records are later found by title alone. Past the 216,000
    // combinations the number is appended: i = 216,005 takes all[5] followed by " 216005".
    for (int i = 0; i < n; ++i)
      titles.push_back(i < int(all.size()) ? all[std::size_t(i)]
                                           : all[std::size_t(i) % all.size()] + " " + std::to_string(i));
    std::uniform_int_distribution<int> len(300, 3000);
    for (int i = 0; i < n; ++i) memoLen.push_back(std::size_t(len(rng)));
    std::vector<int> order(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) order[std::size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    lookupOrder = order;
    // The rewrites are the first tenth of the lookup order. The second shuffle below makes the
    // deletes a separate draw, so a title can be in both lists; that works because the rewrites
    // run before the deletes.
    rewriteOrder.assign(order.begin(), order.begin() + n / 10);
    std::shuffle(order.begin(), order.end(), rng);
    deleteOrder.assign(order.begin(), order.begin() + n / 10);
    static const char* kHint[] = {"press", "the", "key", "during", "play", "to", "get", "all", "weapons",
                                  "and", "full", "health", "then", "enter", "code", "level", "door",
                                  "boss", "gold", "lives", "F1", "F12", "menu", "cheat", "mode", "secret",
                                  "room", "behind", "waterfall", "jump", "twice", "left", "right"};
    std::uniform_int_distribution<int> word(0, int(sizeof kHint / sizeof kHint[0]) - 1);
    // A slice starts at 59,999 at the latest and is at most 3,000 bytes long, so it ends by
    // 62,999. With 70,000 bytes or more here, no memo is cut short.
    while (memoText.size() < 70000) {
      memoText += kHint[word(rng)];
      memoText += (rng() % 9 == 0) ? ".\r\n" : " ";
    }
  }
  // The salt moves the start of the slice but not its length: record 1 starts at 131 with salt 0
  // and at 131 + 17 * 977 = 16,740 with salt 17. The view points into memoText and is valid only
  // while the Workload lives.
  std::string_view Memo(int i, int salt = 0) const {
    return std::string_view(memoText).substr(std::size_t((i * 131 + salt * 977) % 60000), memoLen[std::size_t(i)]);
  }
};

// ---- the table engine ---------------------------------------------------------------------

enum Field { fTitel, fText, fSeite, fADate, fUDate, fFlag, fWieoft, fFavorit, fRate, fNote, fFile, fFile1, fGraphic };

// Tells the table engine where its files are, for a folder or a container. Data managers get a
// pointer to it, so it must outlive the Table that uses it.
class BenchLocation : public kvt::TkvTableLocation {
 public:
  BenchLocation(std::string location, ksfs::TFileStoreMode mode, std::string password)
      : location_(std::move(location)), mode_(mode), password_(std::move(password)) {
    // Only the container has to be created up front. The directory it goes into must already
    // exist, so RunTable makes that first.
    if (mode_ == ksfs::fsmContainer)
      ksfs::PFSManager().CreateDatabase(location_, password_, ksfs::dfmNormal, false);
  }
  ~BenchLocation() override { Release(); }
  // Closes the container: its pages reach the disk file.
  void Release() {
    if (mode_ == ksfs::fsmContainer) ksfs::PFSManager().ReleaseHandle(location_);
  }
  const std::string& Location() const override { return location_; }
  // The handle is requested anew on each call and not kept here, so files can still be reached
  // after Release, as ReadWhole and WriteWhole need. The argument is ignored: there is one file
  // system for the table.
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t) override {
    bool readOnly = false;
    return ksfs::PFSManager().GetPFSHandle(location_, password_, ksfs::dfmNormal, false, readOnly, mode_);
  }
  bool ReadOnly() const override { return false; }

 private:
  std::string location_;
  ksfs::TFileStoreMode mode_;
  std::string password_;
};

// Fetches the file system handle itself, so it can be called with the table closed; the caller
// must call Release afterwards to close the container again. The size is passed as a 32-bit
// integer, so the file must stay below 2 GiB.
std::string ReadWhole(kvt::TkvTableLocation& loc, const char* name) {
  ksfs::TAbstractPlainFileSystem* fs = loc.FileSystem(0);
  ksfs::TAbstractFile* f = fs->OpenFile(name, false, true, false);
  std::string bytes(std::size_t(f->GetSize()), '\0');
  f->Seek(0, ksfs::soFromBeginning);
  f->ReadBuffer(bytes.data(), std::int32_t(bytes.size()));
  fs->CloseFile(f);
  return bytes;
}

void WriteWhole(kvt::TkvTableLocation& loc, const char* name, const std::string& bytes) {
  ksfs::TAbstractPlainFileSystem* fs = loc.FileSystem(0);
  ksfs::TAbstractFile* f = fs->OpenFile(name, false, false, false);
  // Emptied first, so that no tail of a longer old file remains behind the new bytes.
  f->SetSize(0);
  f->Seek(0, ksfs::soFromBeginning);
  f->WriteBuffer(bytes.data(), std::int32_t(bytes.size()));
  fs->CloseFile(f);
}

// Wraps one connection to the "cheat" table. dm_ and titel_ are valid only between Open and Close,
// and the same object can be opened again after Close.
class Table {
 public:
  explicit Table(BenchLocation& loc) : loc_(loc) {}
  void Open() {
    dm_ = kvt::kvGetDataManager("cheat", &loc_);
    const std::int8_t rc = dm_->ConnectDataset(&link_);
    if (rc != kvt::kOpenOk) throw Exception("cheat does not open: " + std::to_string(rc) + " " + dm_->LastOpenError());
    // Looked up by name at each Open, because Find needs the position of the index and not its
    // name.
    titel_ = dm_->Indexes().IndexPosition("Titel");
    if (titel_ < 0) throw Exception("no Titel index");
  }
  void Close() {
    // The data manager goes first and the container second, since the manager reaches its files
    // through loc_.
    kvt::kvReleaseDataManager(dm_, &link_);
    dm_ = nullptr;
    loc_.Release();
  }
  kvt::TKorvelDataManager& dm() { return *dm_; }

  // Builds the full record for workload entry i. The values depend only on i, and RunSqlite binds
  // the same ones, so a change here must be made there too.
  std::vector<std::uint8_t> Image(const Workload& w, int i) {
    const kvt::RecordLayout& l = dm_->Layout();
    std::vector<std::uint8_t> rec(std::size_t(l.RecordSize()));
    kvt::InitNewRecord(rec, l, dm_->Header().LastAutoIncValue);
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
    // The memo text is not part of the image. Only the null flag is cleared here, and the text
    // goes through WriteBLOBValue.
    kvt::SetFieldNull(rec.data(), l, fText, false);
    return rec;
  }
  // physRecNo of the record with that title, or -1; the search runs through the Titel index.
  std::int32_t Find(const std::string& title) {
    // Held for the whole search, so that the record count, the index position and the record
    // pointer belong to the same state of the table.
    platform::CriticalSectionGuard guard(dm_->Lock());
    const kvt::RecordLayout& l = dm_->Layout();
    // The index compares whole record images, so the key is a zeroed record with only Titel set.
    // The buffer is a member so that repeated lookups reuse its memory.
    key_.assign(std::size_t(l.RecordSize()), 0);
    kvt::SetStringField(key_.data(), l, fTitel, title);
    kvt::TKvtIndexSet& ix = dm_->Indexes();
    const std::int32_t n = dm_->RecordCount();
    const std::int32_t p = ix.SearchPosition(titel_, key_.data(), n);
    // A position at or past the record count means there is no entry to compare with.
    if (p >= n) return -1;
    const std::int32_t rec = ix.Index(titel_).Records[std::size_t(p)];
    // A position inside the index is not yet a hit, as it may belong to a neighbouring title. Only
    // an equal comparison makes it one.
    return ix.CompareImages(titel_, key_.data(), dm_->RecordPointer(rec)) == 0 ? rec : -1;
  }

 private:
  BenchLocation& loc_;
  kvt::TkvDatasetLink link_;
  kvt::TKorvelDataManager* dm_ = nullptr;
  std::int32_t titel_ = -1;
  std::vector<std::uint8_t> key_;
};

// Runs the phases in their fixed order on one table; each builds on the state the one before left.
// Errors leave as exceptions, which InChild turns into the error text.
void RunTable(Result& r, ksfs::TFileStoreMode mode) {
  using namespace platform;
  const int n = RecordCount();
  const Workload w(n);
  const auto dir = Scratch() / (mode == ksfs::fsmContainer ? "container" : "folder");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // A container is one file inside the directory, while a folder store is named by the directory
  // itself with a slash at the end.
  const std::string where = mode == ksfs::fsmContainer ? (dir / "marnivale.edb").string() : dir.string() + "/";
  BenchLocation loc(where, mode, mode == ksfs::fsmContainer ? "580371946" : "");
  PhaseClock clock(r);
  Table t(loc);

  clock.Start();
  {
    // The block ends the creator's life before t.Open() connects through a data manager of its
    // own.
    kvt::TKorvelDataManager creator("cheat", &loc);
    kvt::TkvCreateOptions options;
    options.BLOBCompression = 1;
    // The columns must stay in the order of the Field enum, whose values are used as field numbers
    // in Image, Find and the memo writes.
    creator.CreateTable({{"Titel", ftString, 80, false},
                         {"Text", ftMemo, 0, false},
                         {"Seite", ftString, 30, false},
                         {"ADate", ftFloat, 0, false},
                         {"UDate", ftFloat, 0, false},
                         {"Flag", ftInteger, 0, false},
                         {"wieoft", ftInteger, 0, false},
                         {"favorit", ftInteger, 0, false},
                         {"rate", ftInteger, 0, false},
                         {"NoteFlag", ftString, 3, false},
                         {"FileFlag", ftString, 3, false},
                         {"FileFlag1", ftString, 3, false},
                         {"Graphicflag", ftString, 3, false}},
                        options, {{"Titel", "Titel", "Titel", "", 0}});
  }
  t.Open();
  for (int i = 0; i < n; ++i) {
    t.dm().SetAutoFlush(false);  // a post: blob and record go out together
    t.dm().kvAddBLOBRecord();
    const auto memo = w.Memo(i);
    TMemoryStream s{std::string(memo)};
    // The record does not exist yet. RecordCount() is the number it will get from AppendRecord
    // below: 0 for the first one, i for entry i.
    t.dm().WriteBLOBValue(&s, fText, t.dm().RecordCount());
    t.dm().AppendRecord(t.Image(w, i));
    t.dm().SetAutoFlush(true);
  }
  t.Close();
  clock.Stop(kInsert);
  // A copy of the index as it is with n records and the first memos, kept for the stale open at
  // the end. It is read between two phases, so it is not timed.
  const std::string indexAfterAppend = ReadWhole(loc, "cheat.idx");
  // ReadWhole asked for the file system again after Close. Releasing it here lets the reopen phase
  // start from a closed container.
  loc.Release();

  clock.Start();
  t.Open();
  clock.Stop(kReopen);

  clock.Start();
  for (int i : w.lookupOrder) {
    const std::int32_t rec = t.Find(w.titles[std::size_t(i)]);
    // Reads the first byte of the record, so a lookup reaches the record data and not only the
    // index.
    if (rec >= 0) r.found += t.dm().RecordPointer(rec)[0];
  }
  clock.Stop(kLookup);

  clock.Start();
  for (int i : w.rewriteOrder) {
    const std::int32_t rec = t.Find(w.titles[std::size_t(i)]);
    if (rec < 0) throw Exception("a title to rewrite is missing");
    t.dm().SetAutoFlush(false);
    // Another slice of the same length as the first memo, so the rewrite changes the text but not
    // its uncompressed size.
    const auto memo = w.Memo(i, 17);
    TMemoryStream s{std::string(memo)};
    t.dm().WriteBLOBValue(&s, fText, rec);
    // Read after the memo is written, so that a change WriteBLOBValue made to the record is kept
    // when the image is written back.
    std::vector<std::uint8_t> image = t.dm().ReadRecord(rec);
    kvt::SetFloatField(image.data(), t.dm().Layout(), fUDate, 39800.0);
    t.dm().RewriteRecord(rec, image);
    t.dm().SetAutoFlush(true);
  }
  clock.Stop(kRewrite);

  clock.Start();
  for (int i : w.deleteOrder) {
    const std::int32_t rec = t.Find(w.titles[std::size_t(i)]);
    if (rec < 0) throw Exception("a title to delete is missing");
    t.dm().kvDeleteRecord(rec);
  }
  clock.Stop(kDelete);

  clock.Start();
  t.Close();
  clock.Stop(kClose);
  // Measured after Close, when the pages have reached the disk. It covers the whole directory,
  // index file included.
  r.fileMB = double(TreeSize(dir)) / 1e6;

  clock.Start();
  t.Open();
  clock.Stop(kOpenCurrent);
  // n / 10 rounds down: with n = 105, 10 records are deleted and 95 must remain.
  if (t.dm().RecordCount() != n - n / 10) throw Exception("wrong record count after reopen");
  t.Close();

  // The table is closed at this point. The old index still describes the n records from before the
  // rewrites and deletes, so it no longer fits the data file.
  WriteWhole(loc, "cheat.idx", indexAfterAppend);
  // Closes the container again, so that the stale open is timed from the same starting point as
  // the current one.
  loc.Release();
  clock.Start();
  t.Open();
  // Stopped before the check below, so that its search does not count. A missing title is accepted
  // there only if it is also in the delete list.
  clock.Stop(kOpenStale);
  // The rebuilt index finds what is left.
  if (t.Find(w.titles[std::size_t(w.rewriteOrder[0])]) < 0 &&
      std::find(w.deleteOrder.begin(), w.deleteOrder.end(), w.rewriteOrder[0]) == w.deleteOrder.end())
    throw Exception("the rebuilt index misses a record");
  t.Close();
}

// ---- SQLite -------------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before sqlite3_free, because the exception is thrown after the buffer
    // is gone.
    const std::string m = err ? err : "?";
    sqlite3_free(err);
    throw Exception("sqlite: " + m);
  }
}

// The caller owns the statement and must finalize it before closing the database: sqlite3_close
// refuses while statements are open.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw Exception("sqlite prepare");
  return s;
}

void Text(sqlite3_stmt* s, int col, std::string_view v) {
  // The length is passed because memo slices have no terminating zero. SQLITE_TRANSIENT makes
  // SQLite copy the bytes, so the view may end after the call. Parameter numbers start at 1.
  sqlite3_bind_text(s, col, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// Mirrors RunTable phase by phase with the same Workload. A phase added or changed in one must be
// matched in the other, or the ratios compare different work.
void RunSqlite(Result& r) {
  const int n = RecordCount();
  const Workload w(n);
  const auto dir = Scratch() / "sqlite";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "cheat.db").string();
  PhaseClock clock(r);
  sqlite3* db = nullptr;

  clock.Start();
  sqlite3_open(path.c_str(), &db);
  Exec(db,
       "CREATE TABLE cheat (id INTEGER PRIMARY KEY, Titel TEXT, Text TEXT, Seite TEXT, ADate REAL, UDate REAL, "
       "Flag INTEGER, wieoft INTEGER, favorit INTEGER, rate INTEGER, NoteFlag TEXT, FileFlag TEXT, "
       "FileFlag1 TEXT, Graphicflag TEXT)");
  Exec(db, "CREATE INDEX Titel ON cheat (Titel COLLATE NOCASE)");
  // NULL for id lets SQLite assign the key. The 13 parameters follow the column order of the
  // CREATE TABLE above.
  sqlite3_stmt* ins = Prepare(db, "INSERT INTO cheat VALUES (NULL,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  // Without an explicit transaction, each INSERT would be committed on its own and the commits
  // would dominate the time.
  Exec(db, "BEGIN");
  for (int i = 0; i < n; ++i) {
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
    sqlite3_step(ins);
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(ins);
  sqlite3_close(db);
  clock.Stop(kInsert);

  clock.Start();
  sqlite3_open(path.c_str(), &db);
  // COLLATE NOCASE has to match the index, or SQLite would scan the table for each title.
  // sqlite3_open reads little by itself; preparing the query makes it load the schema, so that
  // belongs to the reopen time.
  sqlite3_stmt* sel = Prepare(
      db, "SELECT id, Titel, Seite, ADate, UDate, Flag, wieoft, favorit, rate FROM cheat WHERE Titel = ? COLLATE NOCASE");
  clock.Stop(kReopen);

  clock.Start();
  Exec(db, "BEGIN");
  for (int i : w.lookupOrder) {
    Text(sel, 1, w.titles[std::size_t(i)]);
    // Result columns count from 0, so 6 is wieoft.
    if (sqlite3_step(sel) == SQLITE_ROW) r.found += sqlite3_column_int(sel, 6);
    sqlite3_reset(sel);
  }
  Exec(db, "COMMIT");
  clock.Stop(kLookup);

  clock.Start();
  sqlite3_stmt* upd = Prepare(db, "UPDATE cheat SET Text = ?, UDate = 39800.0 WHERE Titel = ? COLLATE NOCASE");
  Exec(db, "BEGIN");
  for (int i : w.rewriteOrder) {
    Text(upd, 1, w.Memo(i, 17));
    Text(upd, 2, w.titles[std::size_t(i)]);
    sqlite3_step(upd);
    sqlite3_reset(upd);
  }
  Exec(db, "COMMIT");
  clock.Stop(kRewrite);

  clock.Start();
  sqlite3_stmt* del = Prepare(db, "DELETE FROM cheat WHERE Titel = ? COLLATE NOCASE");
  Exec(db, "BEGIN");
  for (int i : w.deleteOrder) {
    Text(del, 1, w.titles[std::size_t(i)]);
    sqlite3_step(del);
    sqlite3_reset(del);
  }
  Exec(db, "COMMIT");
  clock.Stop(kDelete);

  clock.Start();
  // The statements are kept open until here, so finalizing them is part of the close phase, as it
  // must precede sqlite3_close.
  for (sqlite3_stmt* s : {sel, upd, del}) sqlite3_finalize(s);
  sqlite3_close(db);
  clock.Stop(kClose);
  r.fileMB = double(TreeSize(dir)) / 1e6;

  // SQLite keeps its indexes in the file: there is no stale index to open with.
  clock.Start();
  sqlite3_open(path.c_str(), &db);
  // Counting makes SQLite walk a whole b-tree, so this phase covers more than opening the file. It
  // also checks that the deletes took effect.
  sqlite3_stmt* count = Prepare(db, "SELECT count(*) FROM cheat");
  sqlite3_step(count);
  if (sqlite3_column_int(count, 0) != n - n / 10) throw Exception("sqlite: wrong count");
  sqlite3_finalize(count);
  clock.Stop(kOpenCurrent);
  sqlite3_close(db);
  // Copied so that the last row of the report has a value to compare with. main prints a note that
  // both rows are one open.
  r.seconds[kOpenStale] = r.seconds[kOpenCurrent];
  r.peakMB[kOpenStale] = r.peakMB[kOpenCurrent];
}

void Report(benchmark::State& state, Result& r, Result& into) {
  // Stored before the check, so that main can also print the error of a failed run.
  into = r;
  if (!r.ok) {
    state.SkipWithError(r.error);
    return;
  }
  for (int p = 0; p < kPhases; ++p) state.counters[std::string(kPhaseNames[p]) + "_ms"] = r.seconds[p] * 1000;
  state.counters["file_MB"] = r.fileMB;
}

void BM_T1_TableFolder(benchmark::State& state) {
  for (auto _ : state) {
    Result r = InChild([](Result& out) { RunTable(out, ksfs::fsmDisk); });
    Report(state, r, gFolder);
  }
}
void BM_T1_TableContainer(benchmark::State& state) {
  for (auto _ : state) {
    Result r = InChild([](Result& out) { RunTable(out, ksfs::fsmContainer); });
    Report(state, r, gContainer);
  }
}
void BM_T1_SQLite(benchmark::State& state) {
  for (auto _ : state) {
    Result r = InChild([](Result& out) { RunSqlite(out); });
    Report(state, r, gSqlite);
  }
}

// One iteration is the whole workload, and a second would overwrite the stored Result. Real time
// is used because the work happens in a child process, which the CPU time of the parent does not
// show.
BENCHMARK(BM_T1_TableFolder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_T1_TableContainer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_T1_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 ms for the table and 500 ms for SQLite print as a ratio of 2.50.
void PrintSide(const char* name, const Result& t, const Result& s) {
  std::printf("\n%s vs SQLite (ratio = SQLite time / table time; >1: the table engine is faster)\n", name);
  std::printf("  %-13s %10s %10s %7s %11s %11s\n", "phase", "table ms", "SQLite ms", "ratio", "table MB", "SQLite MB");
  for (int p = 0; p < kPhases; ++p)
    std::printf("  %-13s %10.1f %10.1f %7.2f %11.1f %11.1f\n", kPhaseNames[p], t.seconds[p] * 1000,
                s.seconds[p] * 1000, s.seconds[p] / t.seconds[p], t.peakMB[p], s.peakMB[p]);
  std::printf("  %-13s %10.1f %10.1f MB on disk\n", "files", t.fileMB, s.fileMB);
}

}  // namespace

int main(int argc, char** argv) {
  // Fixes the directory name with the parent's pid before a benchmark forks.
  Scratch();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nT1 with %d records; peak resident MB per phase (VmHWM, reset at each phase start)\n",
              RecordCount());
  // The tables need the SQLite run as their other side. If it was filtered out or failed, no
  // comparison is printed.
  if (gSqlite.ok) {
    if (gFolder.ok) PrintSide("table engine, folder store", gFolder, gSqlite);
    if (gContainer.ok) PrintSide("table engine, encrypted container", gContainer, gSqlite);
    std::printf("  (SQLite has no separate index file: both its open rows are one open)\n");
  }
  // The error text tells a failed run from one that was filtered out: both have ok false, but only
  // the failed one has a message.
  for (const Result* r : {&gFolder, &gContainer, &gSqlite})
    if (!r->ok && r->error[0]) std::printf("failed: %s\n", r->error);
  std::error_code ec;
  if (const char* keep = std::getenv("T1_KEEP")) {
    // Whatever is at that path is deleted first, since a directory cannot be renamed onto one that
    // is not empty. The path must be on the same file system as the temporary directory, because
    // rename does not move across file systems.
    std::filesystem::remove_all(keep, ec);
    std::filesystem::rename(Scratch(), keep, ec);
  }
  // After a successful rename there is nothing left under the old name, and this does nothing.
  std::filesystem::remove_all(Scratch(), ec);
  return 0;
}
