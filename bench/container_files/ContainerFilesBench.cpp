// Files inside a container against the same bytes as plain disk files and as SQLite blobs.
//   Sequential: one 64 MiB file written in 64 KiB pieces, flushed, then read back.
//   Small files: 10,000 files of 1-8 KB written, flushed once, then each read back.
// Every peer runs in this binary on the same disk, so the ratios come from one run. Each
// iteration starts without the previous iteration's files (removed outside the timing), so
// no side pays for freeing the last run's blocks, and each side makes its bytes durable the
// same number of times: one fdatasync after the writes for the sequential pair, one flush
// (fdatasync) of the container against SQLite's commit with its default synchronous setting
// for the small files.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/KSingleFileSystem.h"
#include "container/files/KvtFileManage.h"
#include "platform/File.h"

namespace {

constexpr std::int64_t kSeqBytes = 64ll << 20;
constexpr std::int32_t kPiece = 64 << 10;
constexpr int kSmallFiles = 10000;

std::filesystem::path ScratchPath() {
  return std::filesystem::temp_directory_path() / ("bench-container-files-" + std::to_string(::getpid()));
}

std::string ScratchDir() {
  static const std::string dir = [] {
    std::filesystem::create_directories(ScratchPath());
    return ScratchPath().string();
  }();
  return dir;
}

// The path is built anew here: the function-local string above is already gone when this
// runs at exit, and a run leaves several hundred MB behind otherwise.
struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(ScratchPath(), ec);
  }
} cleanup;

const std::vector<char>& Piece() {
  static const std::vector<char> p = [] {
    std::vector<char> v(kPiece);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = char(i * 131 + i / 4099);
    return v;
  }();
  return p;
}

std::int32_t SmallSize(int i) { return 1024 + (i * 2654435761u) % (7 * 1024 + 1); }
std::string SmallName(int i) {
  std::string name(1, 'f');
  name.append(std::to_string(i)).append(".dat");
  return name;
}

void Fail(const std::string& what) { throw std::runtime_error(what); }

// Removes what the previous iteration left, outside the timed region.
void FreshStart(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  std::filesystem::remove_all(path);
  state.ResumeTiming();
}

// --- container through the file layer (TKSFSFile) -------------------------------------

// shared: the container is made beforehand and opened the way the file layer opens an
// existing database for writing (others may still read it), which writes every change
// through; a created container is held exclusively and may keep metadata back until Flush.
void ContainerSequential(benchmark::State& state, const char* password, bool shared = false) {
  const std::string file = ScratchDir() + "/seq.edb";
  std::vector<char> back(kPiece);
  for (auto _ : state) {
    FreshStart(state, file);
    if (shared) {
      state.PauseTiming();
      ksfs::TKSFSPlainFileSystem(file, password, ksfs::dfmNormal, false, false, true);
      state.ResumeTiming();
    }
    ksfs::TKSFSPlainFileSystem fs(file, password, ksfs::dfmNormal, false, false, !shared);
    ksfs::TAbstractFile* f = fs.OpenFile("big.dat", true, false, false);
    for (std::int64_t done = 0; done < kSeqBytes; done += kPiece) f->WriteBuffer(Piece().data(), kPiece);
    f->Flush();
    f->SetPosition(0);
    for (std::int64_t done = 0; done < kSeqBytes; done += kPiece) f->ReadBuffer(back.data(), kPiece);
    if (back != Piece()) Fail("container read back other bytes");
    fs.CloseFile(f);
  }
  state.SetBytesProcessed(state.iterations() * kSeqBytes * 2);
}

void BM_Sequential_Container(benchmark::State& state) { ContainerSequential(state, ""); }
void BM_Sequential_ContainerEncrypted(benchmark::State& state) { ContainerSequential(state, "bench-password"); }
void BM_Sequential_ContainerShared(benchmark::State& state) {
  ContainerSequential(state, "", true);
}
void BM_Sequential_ContainerSharedEncrypted(benchmark::State& state) {
  ContainerSequential(state, "bench-password", true);
}

void BM_Sequential_PlainFile(benchmark::State& state) {
  const std::string file = ScratchDir() + "/seq.bin";
  std::vector<char> back(kPiece);
  for (auto _ : state) {
    FreshStart(state, file);
    auto f = platform::File::Open(file, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                  platform::FileDisposition::CreateAlways);
    for (std::int64_t done = 0; done < kSeqBytes; done += kPiece) f->Write(Piece().data(), kPiece);
    f->Flush();
    f->Seek(0);
    for (std::int64_t done = 0; done < kSeqBytes; done += kPiece) f->Read(back.data(), kPiece);
    if (back != Piece()) Fail("plain file read back other bytes");
  }
  state.SetBytesProcessed(state.iterations() * kSeqBytes * 2);
}

// --- SQLite: blobs in one table, one transaction ------------------------------------------

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& file) {
    std::filesystem::remove(file);
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
    Exec("CREATE TABLE blobs(name TEXT PRIMARY KEY, data BLOB)");
  }
  ~Db() { sqlite3_close(db); }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
    return s;
  }
};

void BM_Sequential_SQLite(benchmark::State& state) {
  const std::string file = ScratchDir() + "/seq.sqlite";
  for (auto _ : state) {
    FreshStart(state, file);
    Db db(file);
    db.Exec("BEGIN");
    sqlite3_stmt* ins = db.Prepare("INSERT INTO blobs VALUES(?, ?)");
    for (std::int64_t done = 0, i = 0; done < kSeqBytes; done += kPiece, ++i) {
      const std::string name = "big." + std::to_string(100000 + i);
      sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 2, Piece().data(), kPiece, SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    db.Exec("COMMIT");
    sqlite3_stmt* sel = db.Prepare("SELECT data FROM blobs ORDER BY name");
    std::int64_t got = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) got += sqlite3_column_bytes(sel, 0);
    sqlite3_finalize(sel);
    if (got != kSeqBytes) Fail("sqlite read back a different size");
  }
  state.SetBytesProcessed(state.iterations() * kSeqBytes * 2);
}

// --- small files ---------------------------------------------------------------------------

std::int64_t SmallTotal() {
  std::int64_t n = 0;
  for (int i = 0; i < kSmallFiles; ++i) n += SmallSize(i);
  return n;
}

// Through the container object's handles, flushed once at the end like one transaction.
// shared: opened for reading and writing with sharing (every change written through).
void SmallFiles(benchmark::State& state, bool shared) {
  const std::string file = ScratchDir() + "/small.edb";
  std::vector<char> back(8 << 10);
  for (auto _ : state) {
    FreshStart(state, file);
    if (shared) {
      state.PauseTiming();
      ksfs::TKSingleFileSystem(file, -1, 8, 4096, false, "", ksfs::kOpenCreate);
      state.ResumeTiming();
    }
    ksfs::TKSingleFileSystem fs(file, -1, 8, 4096, false, "",
                                shared ? ksfs::kOpenReadWrite : ksfs::kOpenCreate);
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::int32_t h = fs.FileOpen(SmallName(i), ksfs::kOpenCreate);
      if (h < 0 || fs.FileWrite(h, Piece().data(), SmallSize(i)) != SmallSize(i)) Fail("container write");
      fs.FileClose(h);
    }
    fs.Flush();
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::int32_t h = fs.FileOpen(SmallName(i), 0x40);
      if (h < 0 || fs.FileRead(h, back.data(), SmallSize(i)) != SmallSize(i)) Fail("container read");
      fs.FileClose(h);
    }
  }
  state.SetBytesProcessed(state.iterations() * SmallTotal() * 2);
}

void BM_SmallFiles_Container(benchmark::State& state) {
  SmallFiles(state, false);
}
void BM_SmallFiles_ContainerShared(benchmark::State& state) {
  SmallFiles(state, true);
}

// Through the file layer, whose Close flushes every file to disk.
void BM_SmallFiles_ContainerFileLayer(benchmark::State& state) {
  const std::string file = ScratchDir() + "/small-layer.edb";
  std::vector<char> back(8 << 10);
  for (auto _ : state) {
    FreshStart(state, file);
    ksfs::TKSFSPlainFileSystem fs(file, "", ksfs::dfmNormal, false, false, true);
    for (int i = 0; i < kSmallFiles; ++i) {
      ksfs::TAbstractFile* f = fs.OpenFile(SmallName(i), true, false, false);
      f->WriteBuffer(Piece().data(), SmallSize(i));
      fs.CloseFile(f);
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      ksfs::TAbstractFile* f = fs.OpenFile(SmallName(i), false, true, false);
      f->ReadBuffer(back.data(), SmallSize(i));
      fs.CloseFile(f);
    }
  }
  state.SetBytesProcessed(state.iterations() * SmallTotal() * 2);
}

// Plain POSIX calls: the platform's files resolve names without regard to case, which
// costs a directory scan per open in a folder of 10,000 files and is not what is measured.
// Nothing is synced: the bytes only have to reach the operating system, as with the others
// up to their single flush.
void BM_SmallFiles_PlainFiles(benchmark::State& state) {
  const std::string dir = ScratchDir() + "/small";
  std::vector<char> back(8 << 10);
  for (auto _ : state) {
    FreshStart(state, dir);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < kSmallFiles; ++i) {
      const int fd = ::open((dir + "/" + SmallName(i)).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      if (fd < 0 || ::write(fd, Piece().data(), std::size_t(SmallSize(i))) != SmallSize(i)) Fail("plain write");
      ::close(fd);
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      const int fd = ::open((dir + "/" + SmallName(i)).c_str(), O_RDONLY);
      if (fd < 0 || ::read(fd, back.data(), std::size_t(SmallSize(i))) != SmallSize(i)) Fail("plain read");
      ::close(fd);
    }
  }
  state.SetBytesProcessed(state.iterations() * SmallTotal() * 2);
}

void BM_SmallFiles_SQLite(benchmark::State& state) {
  const std::string file = ScratchDir() + "/small.sqlite";
  for (auto _ : state) {
    FreshStart(state, file);
    Db db(file);
    db.Exec("BEGIN");
    sqlite3_stmt* ins = db.Prepare("INSERT INTO blobs VALUES(?, ?)");
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string name = SmallName(i);
      sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 2, Piece().data(), SmallSize(i), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    db.Exec("COMMIT");
    sqlite3_stmt* sel = db.Prepare("SELECT data FROM blobs WHERE name = ?");
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string name = SmallName(i);
      sqlite3_bind_text(sel, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(sel) != SQLITE_ROW || sqlite3_column_bytes(sel, 0) != SmallSize(i)) Fail("sqlite read");
      sqlite3_reset(sel);
    }
    sqlite3_finalize(sel);
  }
  state.SetBytesProcessed(state.iterations() * SmallTotal() * 2);
}

}  // namespace

BENCHMARK(BM_Sequential_Container)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sequential_ContainerEncrypted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sequential_ContainerShared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sequential_ContainerSharedEncrypted)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Sequential_PlainFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sequential_SQLite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallFiles_Container)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallFiles_ContainerShared)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallFiles_ContainerFileLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SmallFiles_PlainFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallFiles_SQLite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
