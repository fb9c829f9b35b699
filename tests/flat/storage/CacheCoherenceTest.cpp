// The engine keeps copies of file contents in memory (record cache, blank free blob blocks).
// These tests hold the copies against the files themselves through random write sequences
// with reopens, so a write that forgets to keep a copy current shows up as a difference.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "EngineTestSupport.h"
#include "flat/usNarweBlob.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweRecord.h"

namespace flat {
namespace {

using test::Row;

std::int32_t FindTitle(TnrwDBEng& e, const std::string& title) {
  std::vector<std::uint8_t> key(std::size_t(e.RecordLength()), 0);
  SetFieldString(key.data(), test::fTitel, e.FieldDesc(test::fTitel), title);
  TIndex& ix = e.Indexes().Index(0);
  return ix.Search(key) ? ix.Record() : -1;
}

// Every record the engine hands out must be the file's bytes; a free record is refused.
void ExpectRecordsMatchFile(TnrwDBEng& e, const std::string& table) {
  const auto file = test::ReadAll(RecordFileName(table));
  const std::size_t len = std::size_t(e.RecordLength());
  ASSERT_EQ(file.size() / len, std::size_t(e.RecordCount()));
  std::vector<std::uint8_t> rec(len);
  for (std::int32_t n = 0; n < e.RecordCount(); ++n) {
    const std::uint8_t* want = file.data() + std::size_t(n) * len;
    if (IsFreeRecord(want)) {
      EXPECT_THROW(e.ReadRecord(n, rec.data()), ENarweRecMgrError) << n;
    } else {
      e.ReadRecord(n, rec.data());
      ASSERT_EQ(std::vector<std::uint8_t>(want, want + len), rec) << "record " << n;
    }
  }
}

// A writer (trusting its copies) and a share-all reader (which must not) side by side.
TEST(CacheCoherence, RecordReadsFollowEveryWriteAndReopen) {
  test::TempDir dir;
  const std::string table = dir.File("cache.nwt");
  CreateTable(table, test::CheatTable(4.0, 128));
  TnrwDBEng e, reader;
  // The reader opens while the writer's free chain is still the one on disk.
  auto openBoth = [&] {
    ASSERT_EQ(e.OpenTable(table, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenOk);
    ASSERT_EQ(reader.OpenTable(table, TnrwOpenMode::ReadShareAll, 0), kOpenOk);
  };
  openBoth();

  std::mt19937 rng(20090415);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  std::map<std::string, Row> model;
  for (int op = 0; op < 400; ++op) {
    const int what = op < 150 ? 0 : pick(10);
    if (what < 5 || model.empty()) {
      Row r{"T" + std::to_string(pick(1000)), test::Memo(op, std::size_t(pick(300))), pick(7)};
      if (model.count(r.title)) continue;
      test::InsertRow(e, r);
      model[r.title] = r;
    } else {
      auto it = model.begin();
      std::advance(it, pick(int(model.size())));
      const std::int32_t rec = FindTitle(e, it->first);
      ASSERT_GE(rec, 0);
      ASSERT_TRUE(e.GoToRecord(rec));
      if (what < 8) {
        Row r{it->first, test::Memo(op, std::size_t(pick(300))), pick(7)};
        test::StageRow(e, r, false);
        e.UpdateRecord();
        it->second = r;
      } else {
        e.DeleteRecord();
        model.erase(it);
      }
    }
    if (op % 20 == 0) {
      SCOPED_TRACE(op);
      ExpectRecordsMatchFile(e, table);
      // The reader sees the writer's changes to the records that existed at its open.
      const auto file = test::ReadAll(RecordFileName(table));
      const std::size_t len = std::size_t(reader.RecordLength());
      std::vector<std::uint8_t> rec(len);
      for (std::int32_t n = 0; n < reader.RecordCount(); ++n) {
        const std::uint8_t* want = file.data() + std::size_t(n) * len;
        if (IsFreeRecord(want)) continue;
        reader.ReadRecord(n, rec.data());
        ASSERT_EQ(std::vector<std::uint8_t>(want, want + len), rec) << "reader, record " << n;
      }
    }
    if (op % 100 == 99) {
      reader.CloseTable();
      e.CloseTable();  // compacts the blob file, which rewrites blob references in records
      openBoth();
      ExpectRecordsMatchFile(e, table);
      std::vector<Row> want;
      for (const auto& [t, r] : model) want.push_back(r);
      ASSERT_EQ(test::Walk(e, 0), want);
    }
  }
}

std::vector<std::uint8_t> Value(std::size_t n, int seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed * 31 + int(i) * 7 + 1);
  return v;
}

// Blank free blocks joined into neighbouring writes must leave exactly the file that writing
// each block on its own leaves, after every operation and across close (compaction) and open.
TEST(CacheCoherence, JoinedBlobWritesLeaveTheSameFile) {
  constexpr std::int32_t B = 96;
  test::TempDir dir;
  const std::string joined = dir.File("joined.blb"), plain = dir.File("plain.blb");
  // Five free blocks that still hold old payload, as a file written elsewhere may have them:
  // a block whose bytes are not known must never be passed over with a write.
  std::vector<std::uint8_t> image(std::size_t(B) * 6, 0xAB);
  std::fill(image.begin(), image.begin() + B, 0);
  platform::StoreI32(image.data(), B);
  platform::StoreI32(image.data() + kBlobHdrFirstFree, B);
  for (std::int32_t k = 1; k <= 5; ++k) {
    std::uint8_t* h = image.data() + std::size_t(k) * B;
    for (std::size_t off : {kBhNext, kBhPrev, kBhUsed, kBhOwner, kBhField}) platform::StoreI32(h + off, -1);
    platform::StoreI32(h + kBhTotal, k < 5 ? (k + 1) * B : -1);
  }
  test::WriteAll(joined, image);
  test::WriteAll(plain, image);
  TBlobFile a, b;
  auto open = [&] {
    a.Open(joined, false, [](std::int32_t, int, std::int32_t) {});
    b.Open(plain, false, [](std::int32_t, int, std::int32_t) {});
    b.SetJoinBlankBlocks(false);
  };
  open();
  std::mt19937 rng(20090416);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  std::vector<std::int32_t> live;  // positions (the same in both files)
  // Two blocks: the first old block is taken, the file grows, and three old blocks stay free
  // between the value and the grown blocks.
  const auto first = Value(std::size_t(2 * (B - kBlobBlockHeader)), 7);
  live.push_back(a.WriteNewValue(first, 1, 0));
  ASSERT_EQ(b.WriteNewValue(first, 1, 0), live.back());
  ASSERT_EQ(test::ReadAll(joined), test::ReadAll(plain));
  int reopens = 0;
  for (int op = 0; op < 600; ++op) {
    const int what = pick(10);
    if (what < 5 || live.empty()) {
      const auto v = Value(std::size_t(1 + pick(5 * (B - kBlobBlockHeader))), op);
      const std::int32_t p = a.WriteNewValue(v, 1, op);
      ASSERT_EQ(b.WriteNewValue(v, 1, op), p);
      live.push_back(p);
    } else {
      const std::size_t i = std::size_t(pick(int(live.size())));
      if (what < 8) {
        const auto v = Value(std::size_t(1 + pick(5 * (B - kBlobBlockHeader))), op);
        ASSERT_EQ(a.RewriteValue(live[i], v), b.RewriteValue(live[i], v));
      } else {
        a.FreeValue(live[i]);
        b.FreeValue(live[i]);
        live.erase(live.begin() + std::ptrdiff_t(i));
      }
    }
    ASSERT_EQ(a.FreeList(), b.FreeList()) << op;
    ASSERT_EQ(test::ReadAll(joined), test::ReadAll(plain)) << op;
    if (op % 150 == 149) {
      // Close may compact and move values; keep only what both files still agree on.
      a.Close();
      b.Close();
      ASSERT_EQ(test::ReadAll(joined), test::ReadAll(plain)) << op;
      live.clear();
      open();
      ++reopens;
    }
  }
  EXPECT_GE(reopens, 3);
}

}  // namespace
}  // namespace flat
