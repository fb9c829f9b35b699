// nwt repair: imports killed with SIGKILL at 20 points come back to a table that checks
// clean and holds every record written before the kill byte for byte; damage of each kind a
// killed writer leaves is mended once and a second run finds nothing; a table open in
// another program is refused and a dry run writes nothing.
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

#include "flat/usNarweBlob.h"
#include "flat/usNarweDef.h"
#include "flat/usNarweIdx.h"
#include "flat/usNarweKey.h"
#include "flat/usNarweRecMgr.h"
#include "flat/usNarweRecord.h"
#include "platform/File.h"
#include "tools/nwt/NwtArgs.h"
#include "tools/nwt/NwtCommands.h"

namespace nwt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {
  int code;
  std::string out, err;
};

Result Nwt(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int code = Run(ParseArguments(args), out, err);
  return {code, out.str(), err.str()};
}

std::string ReadFile(const std::string& p) {
  std::string s;
  platform::ReadWholeFile(p, s);
  return s;
}

// The tool as a child process, its output thrown away.
pid_t Spawn(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// Whether the child still runs; it is not reaped here.
bool Running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::uintmax_t SizeOf(const std::string& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Records, blobs of one to several blocks, two secondary indexes.
constexpr const char* kSchema = R"({"version": 4.0, "blobBlockSize": 256,
  "fields": [{"name": "Id", "type": "A"}, {"name": "Titel", "type": "S", "size": 41},
             {"name": "Text", "type": "M"}, {"name": "N", "type": "I"}],
  "indexes": [{"name": "Primary", "fields": ["Id"]},
              {"name": "ByTitel", "fields": ["Titel"], "caseInsensitive": true},
              {"name": "ByN", "fields": ["N"]}]})";

class NwtRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nwt_repair_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(P("s.json")) << kSchema;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& name) { return (dir_ / name).string(); }

  void WriteRecords(const std::string& name, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::ofstream out(P(name));
    for (int i = 0; i < count; ++i) {
      const std::size_t textLength = rng() % 3 == 0 ? 0 : rng() % 900;
      std::string text(textLength, 'a');
      for (char& c : text) c = char('a' + rng() % 26);
      out << "{\"Titel\": \"T" << rng() % 100000 << " " << i << "\", \"Text\": \"" << text << "\", \"N\": "
          << int(rng() % 2001) - 1000 << "}\n";
    }
  }
  std::string NewTable(const std::string& name) {
    const std::string t = P(name);
    EXPECT_EQ(Nwt({"create", t, "--schema", P("s.json")}).code, 0);
    return t;
  }
  // Live records in the record file, counted from their first bytes.
  std::int64_t LiveRecords(const std::string& table) {
    const flat::TTableDef def = flat::ReadTableDefinition(platform::Bytes(
        reinterpret_cast<const std::uint8_t*>(ReadFile(table).data()), ReadFile(table).size()));
    const std::string nwd = ReadFile(flat::RecordFileName(table));
    std::int64_t live = 0;
    for (std::size_t at = 0; at + std::size_t(def.RecordLength) <= nwd.size(); at += std::size_t(def.RecordLength))
      if (std::uint8_t(nwd[at]) != flat::kFreeRecordMark) ++live;
    return live;
  }

  fs::path dir_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

TEST_F(NwtRepair, KilledImportsComeBackWholeAndChecked) {
  constexpr int kRecords = 4000;
  constexpr int kKills = 20;
  WriteRecords("r.jsonl", kRecords, 22);
  // The reference: the whole import, its dump, and how long the writing takes.
  const std::string ref = NewTable("ref.nwt");
  const pid_t refPid = Spawn({NWT_TOOL, "import", ref, P("r.jsonl")});
  Clock::time_point started{};
  while (SizeOf(flat::RecordFileName(ref)) == 0 && Running(refPid))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  started = Clock::now();
  const int refStatus = Wait(refPid);
  ASSERT_TRUE(WIFEXITED(refStatus) && WEXITSTATUS(refStatus) == 0);
  const auto writing = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  const std::vector<std::string> all = Lines(Nwt({"dump", ref}).out);
  ASSERT_EQ(all.size(), std::size_t(kRecords));

  std::mt19937 rng(2022);
  int killedMidway = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::string t = NewTable("t" + std::to_string(kill) + ".nwt");
    const pid_t pid = Spawn({NWT_TOOL, "import", t, P("r.jsonl")});
    while (SizeOf(flat::RecordFileName(t)) == 0 && Running(pid))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % std::uint64_t(writing.count() + 1)));
    ::kill(pid, SIGKILL);
    if (WIFSIGNALED(Wait(pid))) ++killedMidway;

    const std::int64_t live = LiveRecords(t);
    const Result repair = Nwt({"repair", t});
    EXPECT_EQ(repair.code, 0) << repair.out << repair.err;
    const Result check = Nwt({"check", t});
    EXPECT_EQ(check.out, "ok\n");
    // Every record written before the kill, and nothing else: the import's prefix.
    const std::vector<std::string> dumped = Lines(Nwt({"dump", t}).out);
    ASSERT_EQ(std::int64_t(dumped.size()), live);
    EXPECT_TRUE(std::equal(dumped.begin(), dumped.end(), all.begin()));
    EXPECT_EQ(Nwt({"repair", t}).out, "nothing to repair\ncheck: ok\n");
    fs::remove(t);
  }
  // Most kill points fall inside the import; a few may come after its end.
  EXPECT_GE(killedMidway, kKills * 3 / 4);
}

// Damage of the kinds a killed writer leaves, made directly in the files of a table of
// three records, each with a memo.
struct Damage {
  const char* name;
  void (*make)(const std::string& table, const flat::TTableDef& def);
  const char* reported;  // a piece of the line the repair prints
  bool checkSees = true;  // the check tells; else only the next insert would (a key violation)
};

// Inserted records' TableInfo as an open would write it, with other free data.
void SetInfo(const std::string& table, const flat::TTableDef& def, flat::TTableInfo info) {
  struct Reader : flat::TRecordReader {
    void ReadIndexedRecord(std::int32_t, std::span<std::uint8_t>) override { throw std::runtime_error("no"); }
    std::int32_t IndexedRecordCount() override { return INT32_MAX; }
  } reader;
  flat::TIndex ix;
  ix.Open(table, def.Version10, flat::MakeIndexKey(def, 0), def.RecordLength, reader, false);
  ix.WriteTableInfo(info);
  ix.Close();
}
flat::TTableInfo GetInfo(const std::string& table, const flat::TTableDef& def) {
  struct Reader : flat::TRecordReader {
    void ReadIndexedRecord(std::int32_t, std::span<std::uint8_t>) override { throw std::runtime_error("no"); }
    std::int32_t IndexedRecordCount() override { return INT32_MAX; }
  } reader;
  flat::TIndex ix;
  ix.Open(table, def.Version10, flat::MakeIndexKey(def, 0), def.RecordLength, reader, true);
  return ix.ReadTableInfo();
}

const Damage kDamages[] = {
    {"free records appended but never chained",
     [](const std::string& t, const flat::TTableDef& def) {
       flat::TnrwRecMgr rec;
       rec.OpenRecordFile(flat::RecordFileName(t), def.RecordLength, false);
       rec.GrowFreeList();  // the list is in memory only and is not written at close
     },
     "were not in the chain"},
    {"TableInfo behind the auto-increment values given",
     [](const std::string& t, const flat::TTableDef& def) {
       flat::TTableInfo info = GetInfo(t, def);
       info.NextAutoInc = 1;
       SetInfo(t, def, info);
     },
     "next auto-increment 1 -> 3", false},
    {"an index of fewer records",
     [](const std::string& t, const flat::TTableDef& def) { flat::TIndex::CreateEmptyFiles(t, 2, def.Version10); },
     "index 2 (ByN): lists 0 of 3 live records; rebuilt from 3"},
    {"index 0 lost with the table information",
     [](const std::string& t, const flat::TTableDef& def) { flat::TIndex::CreateEmptyFiles(t, 0, def.Version10); },
     "index 0 (Primary)"},
    {"a memo written for a record never stored",
     [](const std::string& t, const flat::TTableDef&) {
       flat::TBlobFile blobs;
       blobs.Open(flat::BlobFileName(t), false, {});
       std::vector<std::uint8_t> text(700, 'q');
       blobs.WriteNewValue(text, 2, 3);
       blobs.Close();
     },
     "blocks no live record uses"},
    {"free blocks beyond what a blob file chains",
     [](const std::string& t, const flat::TTableDef&) {
       flat::TBlobFile blobs;
       blobs.Open(flat::BlobFileName(t), false, {});
       std::vector<std::uint8_t> text(256 * 14, 'q');
       const std::int32_t pos = blobs.WriteNewValue(text, 2, 7);
       blobs.Close();
       // The chain's head is lost: fourteen blocks and the grown ones nobody reaches.
       auto f = platform::File::Open(flat::BlobFileName(t), platform::FileAccess::ReadWrite,
                                     platform::FileShare::DenyNone, platform::FileDisposition::OpenExisting);
       std::uint8_t minus[4] = {0xFF, 0xFF, 0xFF, 0xFF};
       f->WriteAt(flat::kBlobHdrFirstFree, minus, 4);
       (void)pos;
     },
     "compacted"},
};

TEST_F(NwtRepair, EachKindOfDamageIsMendedOnce) {
  WriteRecords("three.jsonl", 3, 5);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const std::string t = NewTable(std::string("d") + std::to_string(&d - kDamages) + ".nwt");
    ASSERT_EQ(Nwt({"import", t, P("three.jsonl")}).code, 0);
    const std::string before = Nwt({"dump", t}).out;
    const std::string image = ReadFile(t);
    const flat::TTableDef def = flat::ReadTableDefinition(
        platform::Bytes(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
    d.make(t, def);
    EXPECT_EQ(Nwt({"check", t}).out != "ok\n", d.checkSees);

    // A dry run reports and leaves every file as it is.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().stem() == fs::path(t).stem()) files.push_back(ReadFile(e.path().string()));
    const Result dry = Nwt({"repair", t, "--dry-run"});
    EXPECT_NE(dry.out.find("dry run: nothing was written"), std::string::npos);
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().stem() == fs::path(t).stem()) after.push_back(ReadFile(e.path().string()));
    EXPECT_EQ(after, files);

    const Result repair = Nwt({"repair", t});
    EXPECT_EQ(repair.code, 0) << repair.out << repair.err;
    EXPECT_NE(repair.out.find(d.reported), std::string::npos) << repair.out;
    EXPECT_EQ(Nwt({"check", t}).out, "ok\n");
    EXPECT_EQ(Nwt({"dump", t}).out, before);
    EXPECT_EQ(Nwt({"repair", t}).out, "nothing to repair\ncheck: ok\n");
    // The repaired table takes new records: the free chain and auto-increment are sound.
    ASSERT_EQ(Nwt({"import", t, P("three.jsonl")}).code, 0);
    EXPECT_EQ(Nwt({"check", t}).out, "ok\n");
    const std::vector<std::string> grown = Lines(Nwt({"dump", t}).out);
    EXPECT_EQ(grown.size(), 6u);
  }
}

TEST_F(NwtRepair, ATableOpenElsewhereIsRefused) {
  const std::string t = NewTable("busy.nwt");
  {
    auto writer = platform::File::Open(t, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                                       platform::FileDisposition::OpenExisting);
    ASSERT_TRUE(writer);
    for (bool dry : {false, true}) {
      std::vector<std::string> args = {"repair", t};
      if (dry) args.push_back("--dry-run");
      const Result r = Nwt(args);
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("is open in another program"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(Nwt({"repair", t}).code, 0);
}

}  // namespace
}  // namespace nwt
