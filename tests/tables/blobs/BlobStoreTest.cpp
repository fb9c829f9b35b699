// The storage as the data manager drives it: reconciliation with the record file at open,
// block writes routed through a write log, and the writes themselves.
#include <gtest/gtest.h>

#include "container/files/MemoryFile.h"
#include "tests/tables/blobs/BlobFixture.h"

namespace kvt::test {
namespace {

std::unique_ptr<TkvBlobStorage> Saved(BlobFiles& files, const std::vector<std::string>& values) {
  auto s = files.Create(1, 1);
  for (std::size_t r = 0; r < values.size(); ++r) {
    s->AddRecord();
    Write(*s, 0, std::int32_t(r), values[r]);
  }
  s->Save();
  return s;
}

struct ReconcileCase {
  const char* name;
  std::int32_t tableRecords;
  bool changed;
};

class Reconcile : public ::testing::TestWithParam<ReconcileCase> {};

TEST_P(Reconcile, BlobRecordsFollowTheRecordFile) {
  const ReconcileCase& c = GetParam();
  const std::vector<std::string> values = {Text(700, 1), Text(1500, 2), "", Text(2500, 3)};
  BlobFiles files;
  Saved(files, values);
  auto s = files.Open(1, 1);
  EXPECT_EQ(s->Reconcile(c.tableRecords), c.changed);
  ASSERT_EQ(s->RecordCount(), c.tableRecords);
  ASSERT_EQ(s->BlobMap().ItemCount(), c.tableRecords);
  for (std::int32_t r = 0; r < c.tableRecords; ++r)
    EXPECT_EQ(Read(*s, 0, r), r < std::int32_t(values.size()) ? values[std::size_t(r)] : "") << r;
  // Records cut away gave their blocks back; new ones take them before the file grows.
  std::int32_t freeBlocks = 0;
  for (const TkvBlobPart& p : s->FreeList()) freeBlocks += p.BlockCount;
  if (c.tableRecords < std::int32_t(values.size())) {
    EXPECT_GT(freeBlocks, 0);
  }
  EXPECT_NO_THROW(s->CheckRecordCount(c.tableRecords));
  EXPECT_EQ(MessageOf([&] { s->CheckRecordCount(c.tableRecords + 1); }),
            "TKorvelDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
  s->Save();
  const std::int32_t total = s->TotalBlocks();
  auto again = files.Open(1, 1);
  EXPECT_FALSE(again->Reconcile(c.tableRecords));
  EXPECT_EQ(again->TotalBlocks(), total);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reconcile,
                         ::testing::Values(ReconcileCase{"Equal", 4, false}, ReconcileCase{"MoreRecords", 7, true},
                                           ReconcileCase{"FewerRecords", 2, true}, ReconcileCase{"NoRecords", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write log as the data manager keeps one: entries pile up and reach T.bdf on flush.
class FakeLog : public TkvBlobWriteTarget {
 public:
  explicit FakeLog(ksfs::TAbstractFile& file, std::int32_t blockSize) : file_(file), blockSize_(blockSize) {}
  void LogBlob(std::vector<std::uint8_t> buffer, TkvBlobParts parts) override {
    entries.push_back({std::move(buffer), std::move(parts)});
  }
  void FlushBlobWrites() override {
    ++flushes;
    for (const auto& e : entries) WriteBlobParts(file_, blockSize_, e.first, e.second);
    entries.clear();
  }
  std::vector<std::pair<std::vector<std::uint8_t>, TkvBlobParts>> entries;
  int flushes = 0;

 private:
  ksfs::TAbstractFile& file_;
  std::int32_t blockSize_;
};

TEST(BlobStore, WritesWaitInTheLogUntilAReadFlushesThem) {
  BlobFiles files;
  auto s = files.Create(1, 0);
  FakeLog log(*files.bdf, s->BlockSize());
  s->SetWriteTarget(&log);
  const std::string a = Text(1300, 1), b = Text(200, 2);
  s->AddRecord();
  s->AddRecord();
  Write(*s, 0, 0, a);
  Write(*s, 0, 1, b);
  EXPECT_EQ(files.bdf->GetSize(), 0) << "nothing written before the flush";
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].first.size(), 3u * 512) << "whole blocks";
  EXPECT_EQ(log.entries[0].second, s->Header(0, 0).Parts);
  EXPECT_EQ(std::string(log.entries[0].first.begin(), log.entries[0].first.begin() + 1300), a);
  EXPECT_EQ(log.entries[1].second, (TkvBlobParts{{3, 1}}));
  EXPECT_EQ(Read(*s, 0, 1), b);
  EXPECT_EQ(log.flushes, 1);
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(files.bdf->GetSize(), 4 * 512);
  EXPECT_EQ(Read(*s, 0, 0), a);
  // An empty value is read without touching the log or the file.
  s->DeleteValue(0, 1);
  EXPECT_EQ(Read(*s, 0, 1), "");
  EXPECT_EQ(log.flushes, 2);
}

// Writes at most `limit` bytes per call, as a full disk would.
class ShortFile : public ksfs::TMemoryFile {
 public:
  ShortFile() : ksfs::TMemoryFile(nullptr, "T.bdf") { Open(true); }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    return ksfs::TMemoryFile::Write(buffer, std::min(count, limit));
  }
  std::int32_t limit = 700;
};

TEST(BlobStore, PartsAreWrittenWhereTheySayAndShortWritesFail) {
  ShortFile file;
  file.limit = 1 << 20;
  std::vector<std::uint8_t> buffer(3 * 16);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = std::uint8_t(i / 16 + 1);
  WriteBlobParts(file, 16, buffer, TkvBlobParts{{4, 1}, {0, 2}});
  ASSERT_EQ(file.GetSize(), 5 * 16);
  std::vector<std::uint8_t> back(std::size_t(file.GetSize()));
  file.Seek(0, ksfs::soFromBeginning);
  file.ReadBuffer(back.data(), std::int32_t(back.size()));
  for (std::size_t b = 0; b < 5; ++b) {
    const std::uint8_t want = b == 4 ? 1 : b < 2 ? std::uint8_t(b + 2) : 0;
    EXPECT_EQ(back[b * 16], want) << "block " << b;
  }
  file.limit = 700;
  std::vector<std::uint8_t> big(1024);
  EXPECT_EQ(MessageOf([&] { WriteBlobParts(file, 512, big, TkvBlobParts{{0, 2}}); }),
            "TkvBufferLogArray.FlushBuffers - error writing data to blob file, xx = 700, bc = 1024");
}

TEST(BlobStore, PartsBeyondTheDataFileReadAsAStreamError) {
  BlobFiles files;
  auto s = Saved(files, {Text(2000, 1)});
  files.bdf->SetSize(0);  // the data file lost its blocks after the headers were saved
  EXPECT_EQ(MessageOf([&] { Read(*s, 0, 0); }), "TAbstractFile.ReadBuffer - Stream read error");
  EXPECT_EQ(MessageOf([&] { files.Open(1, 1); }),
            "Table is corrupted - blob headers cannot be decompressed. TableName = T");
}

std::vector<std::uint8_t> Contents(ksfs::TAbstractFile& f) {
  std::vector<std::uint8_t> b(std::size_t(f.GetSize()));
  f.Seek(0, ksfs::soFromBeginning);
  if (!b.empty()) f.ReadBuffer(b.data(), std::int32_t(b.size()));
  return b;
}

void Replace(ksfs::TAbstractFile& f, const std::vector<std::uint8_t>& b) {
  f.SetSize(std::int64_t(b.size()));
  f.Seek(0, ksfs::soFromBeginning);
  if (!b.empty()) f.WriteBuffer(b.data(), std::int32_t(b.size()));
}

// A crash between the blocks and the header file leaves T.bdf as written and T.bif as last
// saved: every value must still read as that image has it. Blocks are written at once here,
// the worst a crash can leave.
TEST(BlobStore, ACrashBeforeTheHeaderFileIsSavedLeavesTheSavedValues) {
  BlobFiles files;
  auto s = files.Create(1, 1, false, {}, 64);
  s->SetKeepFreed(true);
  std::vector<std::string> saved = {Text(300, 1), Text(130, 2), Text(64, 3)};
  for (std::size_t r = 0; r < saved.size(); ++r) {
    s->AddRecord();
    Write(*s, 0, std::int32_t(r), saved[r]);
  }
  s->Save();
  s->ReleaseFreed();
  for (unsigned round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::uint8_t> bif = Contents(*files.bif);
    // Longer, shorter, emptied; record 0 is written twice before the next save.
    const std::vector<std::string> now = {Text(200, 10 + round), Text(400, 20 + round),
                                          round == 1 ? "" : Text(50, 30 + round)};
    Write(*s, 0, 0, Text(500, 40 + round));
    for (std::size_t r = 0; r < now.size(); ++r) Write(*s, 0, std::int32_t(r), now[r]);
    {
      BlobFiles crashed;
      Replace(*crashed.bif, bif);
      Replace(*crashed.bdf, Contents(*files.bdf));
      auto c = crashed.Open(1, 1);
      for (std::size_t r = 0; r < saved.size(); ++r) EXPECT_EQ(Read(*c, 0, std::int32_t(r)), saved[r]) << r;
    }
    s->Save();
    s->ReleaseFreed();
    auto reopened = files.Open(1, 1);
    for (std::size_t r = 0; r < now.size(); ++r) EXPECT_EQ(Read(*reopened, 0, std::int32_t(r)), now[r]) << r;
    EXPECT_EQ(reopened->FreeList(), s->FreeList());
    saved = now;
  }
  // Once the image is down the blocks it let go take new values again.
  const std::int32_t total = s->TotalBlocks();
  Write(*s, 0, 1, Text(100, 50));
  EXPECT_EQ(s->TotalBlocks(), total);
}

}  // namespace
}  // namespace kvt::test
