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

// A log that holds places for values still being encoded, as the data manager's does.
class ReservingLog : public FakeLog {
 public:
  using FakeLog::FakeLog;
  std::size_t ReserveBlob(std::int64_t maxBytes) override {
    EXPECT_GT(maxBytes, 0);
    ++reserved;
    entries.push_back({});
    filled.push_back(false);
    return entries.size() - 1;
  }
  void FillBlob(std::size_t slot, std::vector<std::uint8_t> buffer, TkvBlobParts parts) override {
    ASSERT_LT(slot, entries.size());
    EXPECT_FALSE(filled[slot]) << "slot " << slot << " filled twice";
    entries[slot] = {std::move(buffer), std::move(parts)};
    filled[slot] = true;
  }
  void LogBlob(std::vector<std::uint8_t> buffer, TkvBlobParts parts) override {
    FakeLog::LogBlob(std::move(buffer), std::move(parts));
    filled.push_back(true);
  }
  std::vector<bool> filled;
  int reserved = 0;
};

// Values encoded on the work pool end in the same blocks, log entries and header file as
// values encoded one by one at their write: over several hundred writes (more than are ever
// held back), rewrites, deletes and moved records, compressed and enciphered.
TEST(BlobStore, ValuesEncodedInTheBackgroundGiveTheBytesOfValuesEncodedAtOnce) {
  struct Run {
    BlobFiles files;
    std::unique_ptr<TkvBlobStorage> s;
    std::unique_ptr<FakeLog> log;
  };
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    auto drive = [&](Run& r, bool reserving) {
      r.s = r.files.Create(2, 1, encrypted, encrypted ? "580371946" : "");
      r.s->SetKeepFreed(true);
      if (reserving)
        r.log = std::make_unique<ReservingLog>(*r.files.bdf, r.s->BlockSize());
      else
        r.log = std::make_unique<FakeLog>(*r.files.bdf, r.s->BlockSize());
      r.s->SetWriteTarget(r.log.get());
      for (std::int32_t rec = 0; rec < 400; ++rec) {
        r.s->AddRecord();
        Write(*r.s, rec % 2, rec, Text(std::size_t(300 + (rec * 37) % 2700), unsigned(rec)));
      }
      for (std::int32_t rec = 0; rec < 400; rec += 7) Write(*r.s, rec % 2, rec, Text(900, unsigned(rec + 1000)));
      r.s->DeleteValue(0, 10);
      Write(*r.s, 1, 11, "");
      r.s->DeleteRecord(3);
      r.s->Save();
      r.s->ReleaseFreed();
      for (std::int32_t rec = 0; rec < 60; ++rec) Write(*r.s, 1, rec * 5, Text(1200, unsigned(rec + 5000)));
      r.s->Save();
    };
    Run atOnce, background;
    drive(atOnce, false);
    drive(background, true);
    EXPECT_EQ(background.s->PendingValues(), 0u);
    const auto& rl = static_cast<ReservingLog&>(*background.log);
    EXPECT_GT(rl.reserved, 400) << "values went to the background";
    EXPECT_TRUE(std::all_of(rl.filled.begin(), rl.filled.end(), [](bool f) { return f; }));
    ASSERT_EQ(background.log->entries.size(), atOnce.log->entries.size());
    for (std::size_t i = 0; i < atOnce.log->entries.size(); ++i) {
      ASSERT_EQ(background.log->entries[i].second, atOnce.log->entries[i].second) << "entry " << i;
      ASSERT_EQ(background.log->entries[i].first, atOnce.log->entries[i].first) << "entry " << i;
    }
    std::string a(std::size_t(atOnce.files.bif->GetSize()), '\0'), b(std::size_t(background.files.bif->GetSize()), '\0');
    atOnce.files.bif->Seek(0, ksfs::soFromBeginning);
    atOnce.files.bif->ReadBuffer(a.data(), std::int32_t(a.size()));
    background.files.bif->Seek(0, ksfs::soFromBeginning);
    background.files.bif->ReadBuffer(b.data(), std::int32_t(b.size()));
    EXPECT_EQ(a, b) << "blob header files differ";
    // Reading flushes the log and gives every value back.
    EXPECT_EQ(Read(*background.s, 1, 5), Text(1200, 5001));
    EXPECT_EQ(Read(*background.s, 0, 3), Read(*atOnce.s, 0, 3));
  }
}

// An encrypted table without password refuses the write at once, not when the value would
// have been encoded.
TEST(BlobStore, AWriteThatCannotBeEncodedFailsAtTheWrite) {
  BlobFiles files;
  auto s = files.Create(1, 1, true, "");
  ReservingLog log(*files.bdf, s->BlockSize());
  s->SetWriteTarget(&log);
  s->AddRecord();
  EXPECT_EQ(MessageOf([&] { Write(*s, 0, 0, Text(500, 1)); }),
            "Error in TKorvelDataManager.kvWriteBLOBValue - no password specified.");
  EXPECT_EQ(s->PendingValues(), 0u);
  EXPECT_TRUE(log.entries.empty());
  EXPECT_TRUE(s->Header(0, 0).Empty());
}

}  // namespace
}  // namespace kvt::test
