#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FlatTestUtil.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweRecMgr.h"
#include "flat/usNarweRecord.h"

namespace flat {
namespace {

constexpr std::int32_t kLen = 16;

// A record file of live records (a payload in bytes 8..11) and free records (their next word).
struct Rec {
  bool free;
  std::int32_t value;  // live: payload; free: next word
};
Rec Live(std::int32_t v) { return {false, v}; }
Rec FreeTo(std::int32_t next) { return {true, next}; }

std::vector<std::uint8_t> MakeFile(const std::vector<Rec>& recs, std::size_t extraBytes = 0) {
  std::vector<std::uint8_t> bytes(recs.size() * kLen + extraBytes, 0);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    std::uint8_t* r = bytes.data() + i * kLen;
    if (recs[i].free) {
      MakeFreeRecord(r, kLen, recs[i].value);
    } else {
      r[0] = 1;
      platform::StoreI32(r + 8, recs[i].value);
    }
  }
  return bytes;
}

class RecMgrTest : public ::testing::Test {
 protected:
  void Open(const std::vector<Rec>& recs, bool readOnly = false, std::size_t extra = 0) {
    test::WriteAll(path_, MakeFile(recs, extra));
    mgr_.OpenRecordFile(path_, kLen, readOnly);
  }
  std::string Error(const std::function<void()>& f) {
    try {
      f();
    } catch (const ENarweRecMgrError& e) {
      return e.Message();
    }
    return "no error";
  }
  test::TempDir dir_;
  std::string path_ = dir_.File("t.NWD");
  TnrwRecMgr mgr_;
};

TEST(RecordPool, SlotsHalveUntilThePoolStaysBelow64K) {
  EXPECT_EQ(PoolSlotsFor(16), 32);
  EXPECT_EQ(PoolSlotsFor(3000), 16);
  EXPECT_EQ(PoolSlotsFor(2041), 16);  // 32 x 2048 would be 65,536
  EXPECT_EQ(PoolSlotsFor(65000), 1);
  for (std::int32_t len = 8; len < 70000; len += 97) {
    const int slots = PoolSlotsFor(len);
    ASSERT_GE(slots, 1);
    ASSERT_EQ(slots & (slots - 1), 0) << len;  // record n uses slot n AND (slots - 1)
    if (len + 7 < 65535) {
      ASSERT_LT(std::size_t((len + 7 + 3) & ~3) * std::size_t(slots), 65536u) << len;
    }
    if (slots < 32) {
      ASSERT_GE(std::size_t(len + 7) * std::size_t(slots) * 2, 65535u) << len;  // no more would fit
    }
  }
}

TEST_F(RecMgrTest, OpenCountsWholeRecordsOnly) {
  Open({Live(1), Live(2), Live(3)}, false, 5);
  EXPECT_EQ(mgr_.RecordCount(), 3);
  EXPECT_EQ(mgr_.VerifiedCount(), 3);
  std::vector<std::uint8_t> buf(kLen);
  mgr_.ReadRecord(2, buf.data());
  EXPECT_EQ(platform::LoadI32(buf.data() + 8), 3);
}

// A deleted record read by number names the number and the file length in records.
TEST_F(RecMgrTest, ReadFailuresCarryNumberAndLength) {
  std::vector<Rec> recs(16, Live(0));
  recs[5] = FreeTo(-1);
  Open(recs);
  std::vector<std::uint8_t> buf(kLen);
  EXPECT_EQ(Error([&] { mgr_.ReadRecord(5, buf.data()); }), "I/O error on nwd file5/16");
  EXPECT_EQ(Error([&] { mgr_.ReadRecord(17, buf.data()); }), "I/O error on nwd file17/16");
  EXPECT_EQ(Error([&] { mgr_.ReadRecord(16, buf.data()); }), "I/O error on nwd file16/16");
  EXPECT_EQ(Error([&] { mgr_.ReadRecord(-1, buf.data()); }), "I/O error on nwd file-1/16");
  EXPECT_EQ(Error([&] { mgr_.WriteRecord(16, buf.data()); }), "I/O error on nwd file16/16");
  // The file shrank behind the manager's back: the verified count notices.
  mgr_.CloseRecordFile();
  Open(recs);
  {
    auto f = platform::File::Open(path_, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                  platform::FileDisposition::OpenExisting);
    f->SetSize(10 * kLen);
  }
  EXPECT_EQ(Error([&] { mgr_.VerifiedCount(); }), "I/O error on nwd file");
}

TEST_F(RecMgrTest, PoolRefusesToEvictALockedSlotAndNeverServesStaleData) {
  std::vector<Rec> recs;
  for (int i = 0; i < 40; ++i) recs.push_back(Live(i));
  Open(recs);
  const int slots = mgr_.PoolSlots();
  ASSERT_EQ(slots, 32);
  std::uint8_t* p = mgr_.Fetch(3);
  EXPECT_EQ(platform::LoadI32(p + 8), 3);
  EXPECT_EQ(Error([&] { mgr_.Fetch(3 + slots); }), kMsgRecordCacheInvalid);
  EXPECT_EQ(Error([&] { mgr_.Forget(3); }), kMsgRecordCacheInvalid);
  mgr_.Release(3);
  EXPECT_EQ(Error([&] { mgr_.Release(3); }), kMsgRecordCacheInvalid);
  // Written behind the pool: the next fetch sees the file.
  {
    auto f = platform::File::Open(path_, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                  platform::FileDisposition::OpenExisting);
    std::int32_t v = 777;
    f->WriteAt(3 * kLen + 8, &v, 4);
  }
  p = mgr_.Fetch(3);
  EXPECT_EQ(platform::LoadI32(p + 8), 777);
  mgr_.Release(3);
  mgr_.Forget(3);
  std::uint8_t* q = mgr_.Fetch(3 + slots);  // the slot is free for another record now
  EXPECT_EQ(platform::LoadI32(q + 8), 3 + slots);
  mgr_.Release(3 + slots);
}

// A trusted pool serves a slot without reading, so every write of the manager must keep the
// slot in step with the file.
TEST_F(RecMgrTest, TrustedPoolFollowsItsOwnWrites) {
  Open({Live(0), Live(1), Live(2)});
  mgr_.SetPoolTrusted(true);
  std::vector<std::uint8_t> buf(kLen);
  mgr_.ReadRecord(1, buf.data());
  platform::StoreI32(buf.data() + 8, 55);
  mgr_.WriteRecord(1, buf.data());
  std::vector<std::uint8_t> got(kLen);
  mgr_.ReadRecord(1, got.data());
  EXPECT_EQ(platform::LoadI32(got.data() + 8), 55);
  std::vector<std::uint8_t> freeRec(kLen);
  MakeFreeRecord(freeRec.data(), kLen, -1);
  mgr_.WriteRaw(1, freeRec.data());
  EXPECT_THROW(mgr_.ReadRecord(1, got.data()), ENarweRecMgrError);
  mgr_.Store(1, buf.data());
  mgr_.Release(1);
  mgr_.ReadRecord(1, got.data());
  EXPECT_EQ(got, buf);
  mgr_.CloseRecordFile();
  EXPECT_EQ(test::ReadAll(path_), MakeFile({Live(0), Live(55), Live(2)}));
}

// A trusted read brings in the records around it. Every later write of the manager (record,
// pool store, free record, growth, truncation) must leave those copies as the file holds them,
// in any order of reading; an untrusted manager reads each record when it is asked for.
TEST_F(RecMgrTest, RecordsReadAheadFollowTheFileAndOnlyWhileTrusted) {
  std::vector<Rec> recs;
  for (int i = 0; i < 300; ++i) recs.push_back(i % 7 == 3 ? FreeTo(-1) : Live(i));
  Open(recs);
  mgr_.SetPoolTrusted(true);
  std::vector<std::uint8_t> buf(kLen), rec(kLen);
  auto expectMatchesFile = [&](const char* after) {
    const auto file = test::ReadAll(path_);
    ASSERT_EQ(file.size(), std::size_t(mgr_.RecordCount()) * kLen) << after;
    // Backwards, so that a run is entered from its end as well.
    for (std::int32_t n = mgr_.RecordCount() - 1; n >= 0; --n) {
      const std::uint8_t* want = file.data() + std::size_t(n) * kLen;
      if (IsFreeRecord(want)) {
        EXPECT_THROW(mgr_.ReadRecord(n, rec.data()), ENarweRecMgrError) << after << " " << n;
      } else {
        mgr_.ReadRecord(n, rec.data());
        ASSERT_EQ(std::vector<std::uint8_t>(want, want + kLen), rec) << after << " " << n;
      }
    }
  };
  mgr_.ReadRecord(149, buf.data());
  platform::StoreI32(buf.data() + 8, 1500);
  mgr_.WriteRecord(151, buf.data());
  expectMatchesFile("write");
  mgr_.Store(152, buf.data());
  mgr_.Release(152);
  MakeFreeRecord(rec.data(), kLen, -1);
  mgr_.WriteRaw(154, rec.data());
  expectMatchesFile("store and free record");
  mgr_.GrowFreeList();
  expectMatchesFile("growth");
  mgr_.Truncate(15);
  mgr_.GrowFreeList();
  expectMatchesFile("truncation and growth");

  mgr_.CloseRecordFile();
  Open(recs, true);
  mgr_.SetPoolTrusted(false);
  mgr_.ReadRecord(8, buf.data());
  {
    auto f = platform::File::Open(path_, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                  platform::FileDisposition::OpenExisting);
    std::int32_t v = 4321;
    f->WriteAt(9 * kLen + 8, &v, 4);
  }
  mgr_.ReadRecord(9, buf.data());
  EXPECT_EQ(platform::LoadI32(buf.data() + 8), 4321);
}

TEST_F(RecMgrTest, GrowthAppendsTenChainedFreeRecords) {
  Open({Live(0), Live(1), Live(2)});
  mgr_.GrowFreeList();
  EXPECT_EQ(mgr_.RecordCount(), 13);
  EXPECT_EQ(test::FileSize(path_), 13 * kLen);
  EXPECT_EQ(std::vector<std::int32_t>(mgr_.FreeList().begin(), mgr_.FreeList().end()),
            (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  auto bytes = test::ReadAll(path_);
  for (int r = 3; r < 13; ++r) {
    EXPECT_EQ(bytes[std::size_t(r) * kLen], 0xFF);
    EXPECT_EQ(platform::LoadI32(&bytes[std::size_t(r) * kLen + 4]), r < 12 ? r + 1 : -1);
  }
  // Growing a non-empty list links its old last element to the new records.
  mgr_.GrowFreeList();
  bytes = test::ReadAll(path_);
  EXPECT_EQ(platform::LoadI32(&bytes[12 * kLen + 4]), 13);
  EXPECT_EQ(mgr_.FreeList().size(), 20u);
}

// The chain in the file is followed for the count of TableInfo; a next word outside the file
// ends it, every record reached must be free and none may come twice. Never a loop.
TEST_F(RecMgrTest, FreeChainLoadEndsCleanlyOrReportsDamage) {
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    std::int32_t count, head;
    std::vector<std::int32_t> list;  // empty with error
    bool error;
  };
  const std::vector<Rec> chain = {Live(0), Live(1), FreeTo(5), Live(3), Live(4), FreeTo(7), Live(6), FreeTo(-1)};
  std::vector<Rec> beyond = chain;
  beyond[7] = FreeTo(99);
  std::vector<Rec> toLive = chain;
  toLive[5] = FreeTo(6);
  std::vector<Rec> cycle = chain;
  cycle[7] = FreeTo(2);
  const Case cases[] = {
      {"whole chain", chain, 3, 2, {2, 5, 7}, false},
      {"count larger than the chain", chain, 10, 2, {2, 5, 7}, false},
      {"count shorter than the chain", chain, 2, 2, {2, 5}, false},
      {"next beyond the file ends it", beyond, 10, 2, {2, 5, 7}, false},
      {"no count", chain, 0, 2, {}, false},
      {"no head", chain, 3, -1, {}, false},
      {"chain into a live record", toLive, 3, 2, {}, true},
      {"chain back to its start", cycle, 100, 2, {}, true},
      {"head is live", chain, 1, 0, {}, true},
      {"head outside the file", chain, 1, 8, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mgr_.CloseRecordFile();
    Open(c.recs);
    if (c.error) {
      EXPECT_THROW(mgr_.LoadFreeChain(c.count, c.head), ENarweRecMgrError);
    } else {
      mgr_.LoadFreeChain(c.count, c.head);
      EXPECT_EQ(std::vector<std::int32_t>(mgr_.FreeList().begin(), mgr_.FreeList().end()), c.list);
    }
  }
}

TEST_F(RecMgrTest, RescanAndChainWriteAgree) {
  std::vector<Rec> recs;
  for (int i = 0; i < 30; ++i) recs.push_back(i % 4 == 1 ? FreeTo(0) : Live(i));
  Open(recs);
  mgr_.RescanFreeRecords();
  std::vector<std::int32_t> want;
  for (int i = 0; i < 30; ++i)
    if (i % 4 == 1) want.push_back(i);
  EXPECT_EQ(std::vector<std::int32_t>(mgr_.FreeList().begin(), mgr_.FreeList().end()), want);
  mgr_.WriteFreeChain();
  mgr_.ClearFreeList();
  mgr_.LoadFreeChain(std::int32_t(want.size()), want.front());
  EXPECT_EQ(std::vector<std::int32_t>(mgr_.FreeList().begin(), mgr_.FreeList().end()), want);
  EXPECT_THROW(mgr_.AddFree(want[2]), ENarweRecMgrError);
}

TEST_F(RecMgrTest, TruncateDropsRecordsFreeEntriesAndPoolSlots) {
  Open({Live(0), Live(1), FreeTo(-1), Live(3), FreeTo(-1)});
  mgr_.RescanFreeRecords();
  mgr_.Fetch(3);
  mgr_.Release(3);
  mgr_.Truncate(2);
  EXPECT_EQ(mgr_.RecordCount(), 3);
  EXPECT_EQ(test::FileSize(path_), 3 * kLen);
  EXPECT_EQ(std::vector<std::int32_t>(mgr_.FreeList().begin(), mgr_.FreeList().end()), std::vector<std::int32_t>{2});
  EXPECT_THROW(mgr_.Fetch(3), ENarweRecMgrError);
  mgr_.Truncate(-1);
  EXPECT_EQ(test::FileSize(path_), 0);
}

TEST_F(RecMgrTest, ReadOnlyFileIsNeverWritten) {
  Open({Live(0), Live(1)}, true);
  const auto before = test::ReadAll(path_);
  std::vector<std::uint8_t> buf(kLen, 1);
  EXPECT_THROW(mgr_.WriteRecord(0, buf.data()), ENarweRecMgrError);
  EXPECT_THROW(mgr_.GrowFreeList(), ENarweRecMgrError);
  EXPECT_THROW(mgr_.Truncate(1), ENarweRecMgrError);
  mgr_.CloseRecordFile();
  EXPECT_EQ(test::ReadAll(path_), before);
}

}  // namespace
}  // namespace flat
