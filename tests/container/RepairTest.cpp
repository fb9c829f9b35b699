// edb repair: large puts into an encrypted container killed with SIGKILL at 20 points (and
// some repairs killed as well) come back to a container that checks clean, with every file
// written before the kill reading back identical; damage of each kind is mended once and a
// second run finds nothing; a container open elsewhere is refused; a dry run writes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "container/DIRManager.h"
#include "container/DirItem.h"
#include "container/FreeSpaceManager.h"
#include "container/IntegerArray.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "platform/File.h"
#include "tests/ChildProcess.h"
#include "tests/container/TempDir.h"
#include "tools/edb/Edb.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kPassword = "geheim";

struct Result {
  int code;
  std::string out, err;
};

Result Edb(std::vector<std::string> args, const std::string& input = {}, const std::string& password = kPassword) {
  std::istringstream in(input);
  std::ostringstream out, err;
  args.push_back("--password");
  args.push_back(password);
  const int code = edb::Run(args, in, out, err);
  return {code, out.str(), err.str()};
}

std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  auto f = platform::File::Open(path, platform::FileAccess::Write, platform::FileShare::DenyNone,
                                platform::FileDisposition::CreateAlways);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->Write(bytes.data(), bytes.size()), std::int64_t(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::string s;
  platform::ReadWholeFile(path, s);
  return s;
}

using testsupport::KillAfter;
using testsupport::Running;
using testsupport::Spawn;
using testsupport::Wait;
using testsupport::WrittenInAll;

fs::file_time_type Stamp(const std::string& p) {
  std::error_code ec;
  return fs::last_write_time(p, ec);
}

// Starts the tool and returns once it has begun to change the container.
pid_t SpawnWriter(const std::vector<std::string>& args, const std::string& container) {
  const auto before = Stamp(container);
  const pid_t pid = Spawn(args);
  while (Stamp(container) == before && Running(pid)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return pid;
}

class EdbRepair : public ::testing::Test {
 protected:
  ksfs::testing::TempDir dir;
  std::string file = dir.File("base.edb");
};

TEST_F(EdbRepair, KilledPutsComeBackWholeAndChecked) {
  constexpr int kKills = 20;
  ASSERT_EQ(Edb({"create", file}).code, edb::kExitOk);
  const std::string a = Bytes(600000, 1), b = Bytes(70001, 2), big = Bytes(10000000, 3);
  ASSERT_EQ(Edb({"put", file, "done/a.bin"}, a).code, edb::kExitOk);
  ASSERT_EQ(Edb({"put", file, "done/b.bin"}, b).code, edb::kExitOk);
  const std::string src = dir.File("big.src");
  WriteFile(src, big);
  const std::vector<std::string> put = {EDB_TOOL, "put", file, "big.bin", src, "--password", kPassword};

  // How much a whole put writes: kill points are drawn from that amount, so they fall
  // inside the put however busy the machine is.
  const pid_t ref = Spawn(put);
  const std::int64_t total = WrittenInAll(ref);
  const int refStatus = Wait(ref);
  ASSERT_TRUE(WIFEXITED(refStatus) && WEXITSTATUS(refStatus) == 0);

  std::mt19937 rng(2022);
  int killedMidway = 0, leftDamage = 0, kill = 0;
  // Where a kill lands depends on how busy the machine is: when too few of the first kills
  // left damage to repair, more are made, so the repair of damage is always exercised.
  for (; kill < kKills || (leftDamage < kKills / 4 && kill < 3 * kKills); ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Each put first deletes the file the one before left, then writes it anew.
    if (KillAfter(Spawn(put), 1 + std::int64_t(rng() % std::uint64_t(total)))) ++killedMidway;

    if (kill % 4 == 3) {
      // A repair killed part way leaves the container no worse: the finished files read back.
      const pid_t r = SpawnWriter({EDB_TOOL, "repair", file, "--password", kPassword}, file);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      ::kill(r, SIGKILL);
      Wait(r);
      EXPECT_EQ(Edb({"cat", file, "done/a.bin"}).out, a);
    }
    const Result repair = Edb({"repair", file});
    EXPECT_EQ(repair.code, edb::kExitOk) << repair.out << repair.err;
    if (repair.out.rfind("nothing to repair", 0) != 0) ++leftDamage;
    EXPECT_EQ(Edb({"check", file}).out, "ok\n");
    EXPECT_EQ(Edb({"cat", file, "done/a.bin"}).out, a);
    EXPECT_EQ(Edb({"cat", file, "done/b.bin"}).out, b);
    // What the killed put wrote of its file, the size says: a prefix of its source.
    const Result part = Edb({"cat", file, "big.bin"});
    if (part.code == edb::kExitOk) {
      EXPECT_EQ(part.out, big.substr(0, part.out.size()));
    }
    EXPECT_EQ(Edb({"repair", file}).out, "nothing to repair\ncheck: ok\n");
  }
  EXPECT_GE(killedMidway, kill * 3 / 4);
  // The kill points are not all harmless ones.
  EXPECT_GE(leftDamage, kKills / 4);
}

// ---- damage of each kind, made through the container's layers -----------------------------

struct Damage {
  const char* name;
  void (*make)(ksfs::TKSingleFileSystem& fs);
  const char* reported;
  bool aLost = false;  // the damage takes a.bin with it
};

std::int32_t ItemOf(ksfs::TKSingleFileSystem& fs, const char* path) { return fs.Directory().FindItem(path); }

const Damage kDamages[] = {
    {"a map chain past the size",
     [](ksfs::TKSingleFileSystem& fs) {
       // The size a killed write had not yet stored: 5 MB of pages and two map pages.
       const std::int32_t h = fs.FileOpen("c.bin", ksfs::kOpenCreate);
       const std::string bytes = Bytes(5000000, 9);
       fs.FileWrite(h, bytes.data(), std::int32_t(bytes.size()));
       fs.FileClose(h);
       const std::int32_t k = ItemOf(fs, "c.bin");
       ksfs::TDirItem item = fs.Directory().ReadItem(k);
       item.Size = 1000;
       fs.Directory().WriteItem(k, item);
     },
     "map chains: 1 file"},
    {"pages taken that nothing owns",
     [](ksfs::TKSingleFileSystem& fs) {
       ksfs::TIntegerArray pages;
       fs.FreeSpace().GetPages(5, 0, false, pages);
     },
     "5 pages marked in use that nothing owns"},
    {"a whole extent taken that nothing owns",
     [](ksfs::TKSingleFileSystem& fs) {
       ksfs::TIntegerArray pages;
       fs.FreeSpace().GetPages(fs.PageFile().ExtentPageCount(), 0, true, pages);
     },
     "1 extents"},
    {"a map page that does not read",
     [](ksfs::TKSingleFileSystem& fs) {
       // Its third entry names a page far beyond the page space.
       const std::int32_t map = fs.Directory().ReadItem(ItemOf(fs, "a.bin")).FirstMapPageNo;
       fs.Flush();
       const std::uint8_t junk[4] = {1, 2, 3, 4};
       ksfs::TKSFSHugeFile& huge = fs.PageFile().HugeFile();
       huge.Seek(ksfs::TSeekOrigin::soBeginning, fs.PageFile().PageOffset(map) + ksfs::kPageHeaderSize + 8);
       huge.Write(junk, 4);
     },
     "file \"a.bin\" (item 0, 300000 bytes): map page", true},
    {"a deleted item still naming its map",
     [](ksfs::TKSingleFileSystem& fs) {
       const std::int32_t k = ItemOf(fs, "b.bin");
       ksfs::TDirItem item = fs.Directory().ReadItem(k);
       item.Deleted = true;
       fs.Directory().WriteItem(k, item);
     },
     "deleted items: 1 still named a page map"},
};

TEST_F(EdbRepair, EachKindOfDamageIsMendedOnce) {
  const std::string a = Bytes(300000, 4), b = Bytes(5000, 5);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const std::string c = dir.File(std::string("d") + std::to_string(&d - kDamages) + ".edb");
    ASSERT_EQ(Edb({"create", c}).code, edb::kExitOk);
    ASSERT_EQ(Edb({"put", c, "a.bin"}, a).code, edb::kExitOk);
    ASSERT_EQ(Edb({"put", c, "b.bin"}, b).code, edb::kExitOk);
    {
      ksfs::TKSingleFileSystem fs(c, -1, 8, 4096, false, kPassword, ksfs::kOpenReadWrite);
      d.make(fs);
    }
    EXPECT_NE(Edb({"check", c}).out, "ok\n");

    const std::string image = ReadFile(c);
    const Result dry = Edb({"repair", c, "--dry-run"});
    EXPECT_NE(dry.out.find(d.reported), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("dry run: nothing was written"), std::string::npos);
    EXPECT_EQ(ReadFile(c), image);

    const Result repair = Edb({"repair", c});
    EXPECT_EQ(repair.code, edb::kExitOk) << repair.out << repair.err;
    EXPECT_NE(repair.out.find(d.reported), std::string::npos) << repair.out;
    EXPECT_EQ(Edb({"check", c}).out, "ok\n");
    EXPECT_EQ(Edb({"repair", c}).out, "nothing to repair\ncheck: ok\n");
    const Result catA = Edb({"cat", c, "a.bin"});
    if (d.aLost) {
      EXPECT_NE(catA.code, edb::kExitOk);
    } else {
      EXPECT_EQ(catA.out, a);
    }
    // The repaired container takes a new file in the space it gave back.
    ASSERT_EQ(Edb({"put", c, "new.bin"}, b).code, edb::kExitOk);
    EXPECT_EQ(Edb({"check", c}).out, "ok\n");
    EXPECT_EQ(Edb({"cat", c, "new.bin"}).out, b);
  }
}

TEST_F(EdbRepair, AContainerOpenElsewhereIsRefused) {
  ASSERT_EQ(Edb({"create", file}).code, edb::kExitOk);
  {
    ksfs::TKSingleFileSystem reader(file, -1, 8, 4096, false, kPassword, 0x40);
    for (bool dry : {false, true}) {
      std::vector<std::string> args = {"repair", file};
      if (dry) args.push_back("--dry-run");
      const Result r = Edb(args);
      EXPECT_EQ(r.code, edb::kExitError);
      EXPECT_NE(r.err.find("is open in another program"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(Edb({"repair", file}).out, "nothing to repair\ncheck: ok\n");
  const Result wrong = Edb({"repair", file}, {}, "falsch");
  EXPECT_EQ(wrong.code, edb::kExitError);
}

}  // namespace
