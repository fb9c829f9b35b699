#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "container/files/KvtFileManage.h"
#include "platform/Exception.h"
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

// Writing the log out in runs must leave the files as writing every entry alone, in order, would:
// records that continue each other, rewrites of records and blocks written earlier in the same
// log, parts out of order and a padded last block.
TEST(WriteLog, WritingInRunsGivesTheBytesOfEntryByEntryWrites) {
  LogRig rig({100000, 1000, 1 << 30});
  std::string dat(10, '\0'), bdf;
  auto put = [](std::string& file, std::size_t at, std::string_view bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
  };
  auto record = [&](std::int32_t n, const std::string& four) {
    rig.log->LogRecord(n, Rec(four.c_str()));
    put(dat, 10 + std::size_t(n) * 4, four);
  };
  auto blob = [&](const std::string& value, std::vector<TkvLogPart> parts) {
    rig.log->LogBlob(std::vector<std::uint8_t>(value.begin(), value.end()), parts);
    std::size_t from = 0;
    for (const TkvLogPart& p : parts) {
      std::string block = value.substr(std::min(from, value.size()), std::size_t(p.blockCount) * 8);
      block.resize(std::size_t(p.blockCount) * 8, '\0');
      put(bdf, std::size_t(p.startBlock) * 8, block);
      from += block.size();
    }
  };
  for (int i = 0; i < 40; ++i) {
    record(i, std::string(1, char('A' + i % 26)) + "rec" );
    blob(std::string(std::size_t(5 + i % 11), char('a' + i % 26)), {{2 * i, 2}});
  }
  record(3, "new3");            // an earlier record again
  record(40, "last");           // continues the first run after a gap in time
  blob("0123456789", {{79, 1}, {5, 1}});  // out of order, over blocks written before
  record(7, "new7");
  rig.log->FlushBuffers();
  EXPECT_EQ(rig.log->Count(), 0);
  EXPECT_EQ(rig.Bytes(rig.dat), dat);
  EXPECT_EQ(rig.Bytes(rig.bdf), bdf);
}

// A flush that stops at an entry it cannot write keeps that entry and every later one, and
// what it wrote before is what was logged.
TEST(WriteLog, AFailedFlushKeepsWhatIsNotOnDisk) {
  ksfs::TMemoryPlainFileSystem fs("write-log-nothing");
  ksfs::TAbstractFile* dat = fs.OpenFile("t.dat", true, false, false);
  TkvBufferLogArray log(dat, 10, 4, nullptr, 8, {100000, 1000, 1 << 30});
  log.LogRecord(0, Rec("abcd"));
  log.LogRecord(1, Rec("efgh"));
  log.LogBlob(std::vector<std::uint8_t>(3, 7), {{0, 1}});  // no blob file to take it
  log.LogRecord(2, Rec("ijkl"));
  EXPECT_THROW(log.FlushBuffers(), Exception);
  EXPECT_GE(log.Count(), 2);
  ASSERT_NE(log.PendingRecord(2), nullptr);
  EXPECT_EQ(std::memcmp(log.PendingRecord(2), "ijkl", 4), 0);
  std::string on(std::size_t(dat->Size()), '\0');
  dat->Seek(0, ksfs::soFromBeginning);
  if (!on.empty()) dat->ReadBuffer(on.data(), std::int32_t(on.size()));
  EXPECT_EQ(on, std::string("\0\0\0\0\0\0\0\0\0\0abcdefgh", 18).substr(0, on.size()));
  EXPECT_THROW(log.FlushBuffers(), Exception);  // still there, still refused
}

// Scattered writes over a file that has bytes already: joined into runs through the bytes
// between them, they leave the file as entry-by-entry writes would, old bytes included.
TEST(WriteLog, ScatteredWritesKeepTheBytesBetweenThem) {
  LogRig rig({100000, 1000, 1 << 30});
  std::string dat(10 + 4 * 3000, '\0');
  for (std::size_t i = 0; i < dat.size(); ++i) dat[i] = char('0' + i % 43);
  rig.dat->Seek(0, ksfs::soFromBeginning);
  rig.dat->WriteBuffer(dat.data(), std::int32_t(dat.size()));
  std::uint32_t x = 7;
  for (int i = 0; i < 600; ++i) {
    x = x * 1103515245u + 12345u;
    // Mostly inside the file, some past its end (gaps there are not read back).
    const std::int32_t n = std::int32_t((x >> 8) % 3200);
    const std::string four = {char('a' + i % 26), char('A' + i % 26), char('0' + i % 10), '!'};
    rig.log->LogRecord(n, Rec(four.c_str()));
    const std::size_t at = 10 + std::size_t(n) * 4;
    if (dat.size() < at + 4) dat.resize(at + 4, '\0');
    dat.replace(at, 4, four);
  }
  rig.log->FlushBuffers();
  EXPECT_EQ(rig.Bytes(rig.dat), dat);
}

// A blob value still being encoded holds its place: it counts and ages from its write, and
// the log cannot go out before it is filled.
TEST(WriteLog, ReservedEntriesCountAndMustBeFilledFirst) {
  LogRig rig({3, 1000, 64});
  rig.log->LogRecord(0, Rec("abcd"));
  const std::size_t slot = rig.log->ReserveBlob(60);
  EXPECT_EQ(rig.log->Count(), 2);
  EXPECT_EQ(rig.log->Unfilled(), 1);
  EXPECT_FALSE(rig.log->Due());
  EXPECT_TRUE(rig.log->MayBeDueBySize()) << "4 bytes logged and up to 60 to come: maybe";
  rig.now += 1001;
  EXPECT_TRUE(rig.log->Due()) << "aged from the reservation on";
  EXPECT_THROW(rig.log->FlushBuffers(), Exception);
  rig.log->FillBlob(slot, std::vector<std::uint8_t>(8, 'z'), {{1, 1}});
  EXPECT_EQ(rig.log->Unfilled(), 0);
  EXPECT_FALSE(rig.log->MayBeDueBySize());
  EXPECT_THROW(rig.log->FillBlob(slot, {}, {}), Exception) << "filled already";
  rig.log->FlushBuffers();
  EXPECT_EQ(rig.Bytes(rig.dat), std::string(10, '\0') + "abcd");
  EXPECT_EQ(rig.Bytes(rig.bdf), std::string(8, '\0') + "zzzzzzzz");
}

}  // namespace
}  // namespace kvt
