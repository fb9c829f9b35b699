#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "container/files/KvtFileManage.h"
#include "tables/KvtBufferLog.h"

namespace kvt {
namespace {

struct LogRig {
  explicit LogRig(TkvLogLimits limits) : fs("write-log-rig") {
    dat = fs.OpenFile("t.dat", true, false, false);
    bdf = fs.OpenFile("t.bdf", true, false, false);
    log = std::make_unique<TkvBufferLogArray>(dat, 10, 4, bdf, 8, limits);
    log->tick = [this] { return now; };
  }
  std::string Bytes(ksfs::TAbstractFile* f) {
    std::string s(std::size_t(f->Size()), '\0');
    f->Seek(0, ksfs::soFromBeginning);
    if (!s.empty()) f->ReadBuffer(s.data(), std::int32_t(s.size()));
    return s;
  }
  ksfs::TMemoryPlainFileSystem fs;
  ksfs::TAbstractFile* dat;
  ksfs::TAbstractFile* bdf;
  std::unique_ptr<TkvBufferLogArray> log;
  std::uint32_t now = 5000;
};

std::vector<std::uint8_t> Rec(const char* four) { return std::vector<std::uint8_t>(four, four + 4); }

TEST(WriteLog, DueRules) {
  struct Case {
    const char* what;
    TkvLogLimits limits;
    int records;
    std::uint32_t age;
    bool due;
  };
  const Case cases[] = {
      {"empty", {10, 1000, 1000}, 0, 5000, false},
      {"few and young", {10, 1000, 1000}, 3, 1000, false},
      {"entry limit", {3, 1000, 1000}, 3, 0, true},
      {"byte limit", {10, 1000, 12}, 3, 0, true},
      {"below byte limit", {10, 1000, 13}, 3, 0, false},
      {"older than a second", {10, 1000, 1000}, 1, 1001, true},
      {"exactly a second", {10, 1000, 1000}, 1, 1000, false},
  };
  for (const Case& c : cases) {
    LogRig rig(c.limits);
    for (int i = 0; i < c.records; ++i) rig.log->LogRecord(i, Rec("abcd"));
    rig.now += c.age;
    EXPECT_EQ(rig.log->Due(), c.due) << c.what;
  }
  // The clock wraps like the system's tick count.
  LogRig wrap({10, 1000, 1000});
  wrap.now = 0xFFFFFF00u;
  wrap.log->LogRecord(0, Rec("abcd"));
  wrap.now = 0x100;
  EXPECT_FALSE(wrap.log->Due());
  wrap.now = 0x400;
  EXPECT_TRUE(wrap.log->Due());
}

TEST(WriteLog, PendingImagesAndWritingOut) {
  LogRig rig({100, 1000, 1000});
  rig.log->LogRecord(2, Rec("CCCC"));
  rig.log->LogRecord(0, Rec("AAAA"));
  rig.log->LogRecord(2, Rec("cccc"));  // newest wins
  EXPECT_EQ(std::memcmp(rig.log->PendingRecord(2), "cccc", 4), 0);
  EXPECT_EQ(rig.log->PendingRecord(1), nullptr);
  // 20 bytes of blob data in parts of 8-byte blocks: (3,1), (0,2); the last block padded.
  std::vector<std::uint8_t> blob;
  for (int i = 0; i < 20; ++i) blob.push_back(std::uint8_t('a' + i));
  rig.log->LogBlob(blob, {{3, 1}, {0, 2}});
  EXPECT_EQ(rig.log->Count(), 4);
  EXPECT_EQ(rig.log->TotalBytes(), 32);
  EXPECT_EQ(rig.Bytes(rig.dat), "");
  rig.log->FlushBuffers();
  EXPECT_EQ(rig.log->Count(), 0);
  EXPECT_EQ(rig.log->PendingRecord(2), nullptr);
  EXPECT_EQ(rig.Bytes(rig.dat), std::string(10, '\0') + "AAAA" + std::string(4, '\0') + "cccc");
  EXPECT_EQ(rig.Bytes(rig.bdf), std::string("ijklmnopqrst") + std::string(4, '\0') + std::string(8, '\0') + "abcdefgh");
}

}  // namespace
}  // namespace kvt
