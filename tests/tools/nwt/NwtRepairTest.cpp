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
#include <nlohmann/json.hpp>
#include <functional>
#include <set>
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
#include "tests/ChildProcess.h"
#include "platform/Real48.h"
#include "tools/nwt/NwtArgs.h"
#include "tools/nwt/NwtCommands.h"

namespace nwt {
namespace {

namespace fs = std::filesystem;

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

using testsupport::KillAfter;
using testsupport::Running;
using testsupport::Spawn;
using testsupport::Wait;
using testsupport::WrittenInAll;


// Records, blobs of one to several blocks, two secondary indexes.
constexpr const char* kSchema = R"({"version": 4.0, "blobBlockSize": 256,
  "fields": [{"name": "Id", "type": "A"}, {"name": "Titel", "type": "S", "size": 41},
             {"name": "Text", "type": "M"}, {"name": "N", "type": "I"}],
  "indexes": [{"name": "Primary", "fields": ["Id"]},
              {"name": "ByTitel", "fields": ["Titel"], "caseInsensitive": true},
              {"name": "ByN", "fields": ["N"]}]})";


// ---- a reader that knows only the file format ----------------------------------------------
//
// It reads the definition, record, blob and index files with byte offsets alone (no engine
// code), so that whatever repair writes is shown to be what the format defines: every free
// record in the chain TableInfo starts, each index listing every live record once in key
// order, each memo a chain of blocks that gives back its text, and every other block free.
class FormatOnlyTable {
 public:
  explicit FormatOnlyTable(const std::string& table) : table_(table) {
    def_ = ReadFile(table);
    fields_ = I32(def_, 320);
    indexes_ = I32(def_, 324);
    recordLength_ = I32(def_, 328);
    records_ = ReadFile(Sibling(".NWD"));
    blobs_ = ReadFile(Sibling(".blb"));
  }

  // Problems found; memo(r) is the expected text of live record r's memo field.
  std::vector<std::string> Problems(const std::function<std::string(std::int32_t id)>& memoOfId) {
    std::vector<std::string> p;
    const std::int32_t n = std::int32_t(records_.size() / std::size_t(recordLength_));
    std::set<std::int32_t> live, free;
    for (std::int32_t r = 0; r < n; ++r) (std::uint8_t(records_[Rec(r)]) == 0xFF ? free : live).insert(r);
    // The free chain from TableInfo (node 1 of the first index's node file).
    const std::string na1 = ReadFile(Sibling(".na1"));
    const std::int32_t freeCount = I32(na1, 4096), firstFree = I32(na1, 4100), nextAuto = I32(na1, 4104);
    std::set<std::int32_t> chained;
    for (std::int32_t at = firstFree, i = 0; i < freeCount; ++i) {
      if (at < 0 || at >= n || std::uint8_t(records_[Rec(at)]) != 0xFF || !chained.insert(at).second) {
        p.push_back("free chain breaks at " + std::to_string(at));
        break;
      }
      for (std::int32_t b = 1; b < recordLength_; ++b)
        if ((b < 4 || b >= 8) && records_[Rec(at) + std::size_t(b)] != 0) p.push_back("free record " + std::to_string(at) + " is not zero");
      at = I32(records_, Rec(at) + 4);
      if (i + 1 == freeCount && at != -1) p.push_back("free chain does not end");
    }
    if (chained != free) p.push_back("the chain holds " + std::to_string(chained.size()) + " of " + std::to_string(free.size()) + " free records");
    // Field 0 is the auto-increment field of these tables.
    for (std::int32_t r : live)
      if (I32(records_, Rec(r) + Offset(0)) >= nextAuto) p.push_back("next auto-increment is not above record " + std::to_string(r));
    for (int k = 0; k < indexes_; ++k) CheckIndex(k, live, p);
    CheckBlobs(live, memoOfId, p);
    return p;
  }

 private:
  static std::int32_t I32(const std::string& s, std::size_t at) {
    return at + 4 <= s.size() ? platform::LoadI32(s.data() + at) : -2;
  }
  std::string Sibling(const std::string& ext) const { return table_.substr(0, table_.rfind('.')) + ext; }
  std::size_t Rec(std::int32_t r) const { return std::size_t(r) * std::size_t(recordLength_); }
  std::size_t FieldBlock(int f) const { return 520 * std::size_t(1 + f); }
  std::size_t Offset(int f) const { return std::size_t(I32(def_, FieldBlock(f) + 324) & 0xFFFF); }
  int Size(int f) const { return I32(def_, FieldBlock(f) + 320) & 0xFFFF; }
  char Type(int f) const { return def_[FieldBlock(f) + 65]; }

  // Ordering of the format for the types these tables key on: null below value, integers
  // signed, strings byte-wise (letters folded when the index says so).
  int CompareField(int f, std::int32_t a, std::int32_t b, bool noCase) const {
    const std::uint8_t sa = std::uint8_t(records_[Rec(a) + std::size_t(f)]), sb = std::uint8_t(records_[Rec(b) + std::size_t(f)]);
    if (sa != 1 || sb != 1) return int(sa) - int(sb);
    const char* pa = records_.data() + Rec(a) + Offset(f);
    const char* pb = records_.data() + Rec(b) + Offset(f);
    if (Type(f) == 'A' || Type(f) == 'I') {
      const std::int32_t x = platform::LoadI32(pa), y = platform::LoadI32(pb);
      return x < y ? -1 : x > y;
    }
    for (int i = 0; i < Size(f) - 1; ++i) {
      auto up = [noCase](char c) { return std::uint8_t(noCase && c >= 'a' && c <= 'z' ? c - 32 : c); };
      const int d = int(up(pa[i])) - int(up(pb[i]));
      if (d != 0) return d;
      if (pa[i] == 0) break;
    }
    return 0;
  }

  void CheckIndex(int k, const std::set<std::int32_t>& live, std::vector<std::string>& p) {
    const std::size_t block = 520 * std::size_t(1 + fields_ + k);
    const auto flags = std::uint32_t(platform::Real48ToDouble(reinterpret_cast<const std::uint8_t*>(def_.data() + block + 400)));
    std::vector<int> key;
    for (int i = 0; i < I32(def_, block + 320); ++i) key.push_back(I32(def_, block + 324 + 4 * std::size_t(i)) & 0xFFFF);
    if (k > 0) key.push_back(I32(def_, 520 * std::size_t(1 + fields_) + 324) & 0xFFFF);  // the primary key breaks ties
    const char letter = char('a' + k);
    const std::string nodes = ReadFile(Sibling(std::string(".n") + letter + "1"));
    const std::string level2 = ReadFile(Sibling(std::string(".n") + letter + "2"));
    std::vector<std::int32_t> listed;
    const std::int32_t leaves = I32(level2, 0);
    for (std::int32_t i = 0; i < leaves; ++i) {
      const std::size_t at = 4096 * std::size_t(1 + i / 200) + 20 * std::size_t(i % 200);
      const std::int32_t node = I32(level2, at), first = I32(level2, at + 4);
      const std::int32_t count = I32(nodes, 4096 * std::size_t(node));
      if (count < 0 || count > 250) {
        p.push_back("index " + std::to_string(k) + ": leaf " + std::to_string(node) + " cannot be read");
        return;
      }
      if (count > 0 && I32(nodes, 4096 * std::size_t(node) + 4) != first)
        p.push_back("index " + std::to_string(k) + ": level-2 entry " + std::to_string(i) + " names another first record");
      for (std::int32_t j = 1; j <= count; ++j) listed.push_back(I32(nodes, 4096 * std::size_t(node) + 4 * std::size_t(j)));
    }
    if (std::set<std::int32_t>(listed.begin(), listed.end()) != live || listed.size() != live.size()) {
      p.push_back("index " + std::to_string(k) + " does not list every live record once");
      return;
    }
    for (std::size_t i = 1; i < listed.size(); ++i) {
      int c = 0;
      for (std::size_t f = 0; f < key.size() && c == 0; ++f)
        c = CompareField(key[f], listed[i - 1], listed[i], (flags & 4) != 0 && f + 1 < key.size());
      if (c >= 0) p.push_back("index " + std::to_string(k) + " is out of order at entry " + std::to_string(i));
    }
  }

  void CheckBlobs(const std::set<std::int32_t>& live, const std::function<std::string(std::int32_t)>& memoOfId,
                  std::vector<std::string>& p) {
    const std::int32_t B = I32(blobs_, 0);
    const std::int32_t blocks = std::int32_t(blobs_.size() / std::size_t(B));
    std::set<std::int32_t> used, free;
    for (std::int32_t at = I32(blobs_, 4); at > 0; at = I32(blobs_, std::size_t(at) + 16)) {
      for (std::size_t w : {0, 4, 8, 12, 20})
        if (I32(blobs_, std::size_t(at) + w) != -1) p.push_back("free block " + std::to_string(at) + " is not free");
      if (!free.insert(at).second || free.size() > 10) {
        p.push_back("the free block chain runs on");
        break;
      }
    }
    const int memo = 2;  // Id, Titel, Text, N: the memo is field 2
    for (std::int32_t r : live) {
      if (records_[Rec(r) + memo] != 1) {
        if (!memoOfId(I32(records_, Rec(r) + Offset(0))).empty()) p.push_back("record " + std::to_string(r) + " lost its memo");
        continue;
      }
      std::string text;
      std::int32_t prev = -1;
      for (std::int32_t at = I32(records_, Rec(r) + Offset(memo)); at != -1; at = I32(blobs_, std::size_t(at) + 0)) {
        if (at < B || at % B != 0 || at / B >= blocks || used.count(at) || free.count(at) ||
            I32(blobs_, std::size_t(at) + 4) != prev || I32(blobs_, std::size_t(at) + 12) != (prev == -1 ? r : -1)) {
          p.push_back("record " + std::to_string(r) + ": memo chain broken at " + std::to_string(at));
          break;
        }
        used.insert(at);
        text.append(blobs_, std::size_t(at) + 24, std::size_t(I32(blobs_, std::size_t(at) + 8)));
        prev = at;
      }
      if (text != memoOfId(I32(records_, Rec(r) + Offset(0)))) p.push_back("record " + std::to_string(r) + ": memo differs");
    }
    if (std::int64_t(used.size() + free.size()) != blocks - 1) p.push_back("blocks neither used nor free");
  }

  std::string table_, def_, records_, blobs_;
  int fields_ = 0, indexes_ = 0;
  std::int32_t recordLength_ = 0;
};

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
  constexpr int kRecords = 1500;
  constexpr int kKills = 20;
  WriteRecords("r.jsonl", kRecords, 22);
  // The reference: the whole import, its dump, and how much it writes. Kill points are
  // drawn from that amount, so they fall inside the import however busy the machine is.
  const std::string ref = NewTable("ref.nwt");
  const pid_t refPid = Spawn({NWT_PATH, "import", ref, P("r.jsonl")});
  const std::int64_t total = WrittenInAll(refPid);
  const int refStatus = Wait(refPid);
  ASSERT_TRUE(WIFEXITED(refStatus) && WEXITSTATUS(refStatus) == 0);
  const std::vector<std::string> all = Lines(Nwt({"dump", ref}).out);
  ASSERT_EQ(all.size(), std::size_t(kRecords));

  // The memo each record was imported with, by its auto-increment value (its line).
  std::vector<std::string> memos;
  {
    std::ifstream in(P("r.jsonl"));
    for (std::string line; std::getline(in, line);) memos.push_back(nlohmann::json::parse(line)["Text"]);
  }
  const auto memoOfId = [&memos](std::int32_t id) {
    return id >= 0 && std::size_t(id) < memos.size() ? memos[std::size_t(id)] : std::string("?");
  };

  std::mt19937 rng(2022);
  int killedMidway = 0, damaged = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::string t = NewTable("t" + std::to_string(kill) + ".nwt");
    const pid_t pid = Spawn({NWT_PATH, "import", t, P("r.jsonl")});
    if (KillAfter(pid, 1 + std::int64_t(rng() % std::uint64_t(total)))) ++killedMidway;

    const std::int64_t live = LiveRecords(t);
    if (!FormatOnlyTable(t).Problems(memoOfId).empty()) ++damaged;
    const Result repair = Nwt({"repair", t});
    EXPECT_EQ(repair.code, 0) << repair.out << repair.err;
    const Result check = Nwt({"check", t});
    EXPECT_EQ(check.out, "ok\n");
    // Every record written before the kill, and nothing else: the import's prefix.
    const std::vector<std::string> dumped = Lines(Nwt({"dump", t}).out);
    ASSERT_EQ(std::int64_t(dumped.size()), live);
    EXPECT_TRUE(std::equal(dumped.begin(), dumped.end(), all.begin()));
    EXPECT_EQ(FormatOnlyTable(t).Problems(memoOfId), std::vector<std::string>{});
    if (kill % 4 == 0) {
      EXPECT_EQ(Nwt({"repair", t}).out, "nothing to repair\ncheck: ok\n");
    }
    fs::remove(t);
  }
  // Kill points fall inside the import; one may come just as it ends.
  EXPECT_GE(killedMidway, kKills * 3 / 4);
  // The kill points are not all harmless ones (the free chain reaches the file only at close).
  EXPECT_GE(damaged, kKills / 2);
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
