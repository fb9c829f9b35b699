/*
 * Exercises the table engine end to end on real files: inserts, updates, deletes, compaction, file
 * sharing and older format versions. The fixture gives each test its own temporary directory,
 * table path and engine; a test calls Create first, then OpenRW or OpenRO, and closes before
 * opening in another mode. Checks mix the engine's own view, mainly index walks and single
 * records, with the sizes and bytes of the files underneath. Several expected numbers follow from
 * the growth step of ten records and the 256-byte blob block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "EngineTestSupport.h"
#include "flat/usNarweConst.h"

namespace flat {
namespace {

using test::Row;

class EngineTest : public ::testing::Test {
 protected:
  void Create(double version = 4.0) { CreateTable(table_, test::CheatTable(version)); }
  // The ASSERT leaves only this helper, so a test carries on after a failed open and may report
  // further failures that merely follow from it.
  void OpenRW() { ASSERT_EQ(eng_.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenOk); }
  void OpenRO() { ASSERT_EQ(eng_.OpenTable(table_, TnrwOpenMode::ReadDenyWrite, 0), kOpenOk); }
  std::int64_t RecordFileBytes() { return test::FileSize(RecordFileName(table_)); }
  // Deletes the record with this title (through the cursor, as the dataset does).
  void DeleteTitle(const std::string& title) {
    // Walks the primary index for the title and returns straight after the deletion, because
    // DeleteRecord changes the index this loop is stepping through.
    TIndex& ix = eng_.Indexes().Index(0);
    for (std::int32_t r = ix.First(); r >= 0; r = ix.Next())
      if (test::ReadRow(eng_, r).title == title) {
        ASSERT_TRUE(eng_.GoToRecord(r));
        eng_.DeleteRecord();
        return;
      }
    FAIL() << "no " << title;
  }
  // Titles count up from 1000 with four digits, so the rows are already in primary key order and
  // can be compared directly with a walk of index 0. Memo lengths grow by one byte per row, and
  // Zahl repeats every seven rows to give index 2 equal keys.
  std::vector<Row> Rows(int n, std::size_t memo = 40) {
    std::vector<Row> rows;
    for (int i = 0; i < n; ++i) rows.push_back({"Title " + std::to_string(1000 + i), test::Memo(i, memo + std::size_t(i)), i % 7});
    return rows;
  }

  // Declaration order matters: table_ is built from dir_, and eng_ is destroyed before the
  // directory it has files in.
  test::TempDir dir_;
  std::string table_ = dir_.File("cheat.nwt");
  TnrwDBEng eng_;
};

TEST_F(EngineTest, EmptyTableAsCreatedOpensAndReadsBack) {
  Create();
  OpenRW();
  EXPECT_EQ(eng_.LiveRecordCount(), 0);
  EXPECT_EQ(eng_.CurrentRecord(), -1);
  EXPECT_EQ(eng_.Indexes().Count(), 3);
  EXPECT_EQ(eng_.Blobs().BlockSize(), 256);
  const auto rows = Rows(25);
  for (const Row& r : rows) test::InsertRow(eng_, r);
  EXPECT_EQ(test::Walk(eng_), rows);
  eng_.CloseTable();
  OpenRO();
  EXPECT_EQ(test::Walk(eng_), rows);
  // Index 2 orders by Zahl with the title as the tie-break.
  auto byZahl = rows;
  std::stable_sort(byZahl.begin(), byZahl.end(), [](const Row& a, const Row& b) { return a.zahl < b.zahl; });
  EXPECT_EQ(test::Walk(eng_, 2), byZahl);
}

TEST_F(EngineTest, InsertsTakeFreeRecordsTenAtATime) {
  Create();
  OpenRW();
  const std::int32_t len = eng_.RecordLength();
  const auto rows = Rows(21);
  struct Step {
    int inserted;
    std::int64_t records;
  };
  // Carries over between steps, so each step inserts only the difference. The file grows when no
  // free record is left: insert 1 makes it 10 records long, insert 11 makes it 20 and insert 21
  // makes it 30.
  int done = 0;
  for (const Step& s : {Step{1, 10}, Step{10, 10}, Step{11, 20}, Step{20, 20}, Step{21, 30}}) {
    for (; done < s.inserted; ++done) test::InsertRow(eng_, rows[std::size_t(done)]);
    EXPECT_EQ(RecordFileBytes(), s.records * len) << s.inserted;
    EXPECT_EQ(eng_.LiveRecordCount(), s.inserted);
  }
  // Free records are used lowest first: the records sit at 0..20.
  for (std::int32_t r = 0; r < 21; ++r) EXPECT_EQ(test::ReadRow(eng_, r), rows[std::size_t(r)]);
}

TEST_F(EngineTest, AutoIncrementCountsFromTableInfoAndRestartsAfterEmpty) {
  Create();
  OpenRW();
  for (const Row& r : Rows(3)) test::InsertRow(eng_, r);
  std::vector<std::uint8_t> rec(std::size_t(eng_.RecordLength()));
  for (std::int32_t r = 0; r < 3; ++r) {
    eng_.ReadRecord(r, rec.data());
    EXPECT_EQ(GetFieldInt32(rec.data(), eng_.FieldDesc(test::fNr)), r);
  }
  eng_.CloseTable();
  OpenRW();
  test::InsertRow(eng_, {"Later", "x", 1});
  // The fourth insert lands on record 3 and must get number 3, so the counter has survived the
  // close rather than restarting with the engine.
  eng_.ReadRecord(3, rec.data());
  EXPECT_EQ(GetFieldInt32(rec.data(), eng_.FieldDesc(test::fNr)), 3);
  eng_.EmptyTable();
  EXPECT_EQ(RecordFileBytes(), 0);
  // What remains is the header block alone.
  EXPECT_EQ(test::FileSize(BlobFileName(table_)), 256);
  test::InsertRow(eng_, {"Fresh", "y", 1});
  eng_.ReadRecord(0, rec.data());
  // Needed beside the value check: a null field in a zeroed record would read as 0 too.
  EXPECT_TRUE(FieldHasValue(rec.data(), test::fNr));
  EXPECT_EQ(GetFieldInt32(rec.data(), eng_.FieldDesc(test::fNr)), 0);
}

TEST_F(EngineTest, DuplicatePrimaryKeyIsRefusedBeforeAnyChange) {
  Create();
  OpenRW();
  test::InsertRow(eng_, {"Same", "first", 1});
  try {
    test::InsertRow(eng_, {"Same", "second", 2});
    FAIL() << "inserted a duplicate";
  } catch (const EDuplicateKeyError& e) {
    EXPECT_EQ(e.Message(), kMsgDuplicateKey);
  }
  // After the refusal nothing may have moved: the count, both title indexes and the current record
  // are as they were before the second insert.
  EXPECT_EQ(eng_.LiveRecordCount(), 1);
  EXPECT_EQ(test::Walk(eng_), (std::vector<Row>{{"Same", "first", 1}}));
  EXPECT_EQ(test::Walk(eng_, 1).size(), 1u);
  EXPECT_EQ(eng_.CurrentRecord(), 0);
  // Case-insensitive secondary index: equal keys are told apart by the primary key.
  test::InsertRow(eng_, {"SAME", "third", 1});
  EXPECT_EQ(test::Walk(eng_, 1).size(), 2u);
}

TEST_F(EngineTest, UpdateMovesKeysAndRewritesMemosInPlace) {
  Create();
  OpenRW();
  for (const Row& r : Rows(12)) test::InsertRow(eng_, r);
  ASSERT_TRUE(eng_.GoToRecord(4));
  std::vector<std::uint8_t> rec(std::size_t(eng_.RecordLength()));
  eng_.ReadRecord(4, rec.data());
  // Record 4 starts with a 44-byte memo in one block. This reference to its first block has to
  // survive the growth to three blocks below.
  const std::int32_t ref = GetBlobRef(rec.data(), eng_.FieldDesc(test::fText));

  // New title (key change in every title index), a memo long enough for three blocks.
  const Row changed{"AAA first now", test::Memo(99, 600), 6};
  test::StageRow(eng_, changed, false);
  eng_.UpdateRecord();
  EXPECT_EQ(eng_.CurrentRecord(), 4);
  EXPECT_EQ(test::Walk(eng_).front(), changed);
  EXPECT_EQ(test::Walk(eng_, 1).front(), changed);
  eng_.ReadRecord(4, rec.data());
  EXPECT_EQ(GetBlobRef(rec.data(), eng_.FieldDesc(test::fText)), ref);  // rewritten in place

  // Clearing the memo frees its chain and leaves the field null with reference 0.
  const std::size_t freeBefore = eng_.Blobs().FreeList().size();
  test::StageRow(eng_, {changed.title, "", 6}, false);
  eng_.UpdateRecord();
  eng_.ReadRecord(4, rec.data());
  EXPECT_FALSE(FieldHasValue(rec.data(), test::fText));
  EXPECT_EQ(GetBlobRef(rec.data(), eng_.FieldDesc(test::fText)), 0);
  // All three blocks of the 600-byte memo return to the free list, the first one included.
  EXPECT_EQ(eng_.Blobs().FreeList().size(), freeBefore + 3);

  // Updating to another record's primary key is a duplicate.
  ASSERT_TRUE(eng_.GoToRecord(5));
  // "Title 1000" belongs to record 0. The refused update must leave record 5 as it was in the
  // file, which the last line reads back.
  test::StageRow(eng_, {"Title 1000", "dup", 0}, false);
  EXPECT_THROW(eng_.UpdateRecord(), EDuplicateKeyError);
  EXPECT_EQ(test::ReadRow(eng_, 5).title, "Title 1005");
}

// A cache belongs to one record at a time: asked for another record it loads that one, and a
// change staged for one record is not written into another.
TEST_F(EngineTest, BlobCacheFollowsTheRecordItIsLoadedFor) {
  Create();
  OpenRW();
  const auto rows = Rows(3, 300);
  for (const Row& r : rows) test::InsertRow(eng_, r);
  std::vector<std::uint8_t> a(static_cast<std::size_t>(eng_.RecordLength()));
  std::vector<std::uint8_t> b(a.size());
  eng_.ReadRecord(0, a.data());
  eng_.ReadRecord(2, b.data());
  // Drops whatever the inserts left in the caches, so the first load below has to come from the
  // blob file.
  eng_.ResetBlobCaches();
  TBlob* c = eng_.LoadBlobCache(test::fText, a.data(), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->Data.begin(), c->Data.end()), rows[0].memo);
  EXPECT_EQ(c->CacheState, TBlob::Loaded);
  // Changes the cached copy only. Since no UpdateRecord follows, the read of record 0 at the end
  // must still give the original memo.
  c->Write(0, "XY", 2);
  EXPECT_EQ(c->CacheState, TBlob::Changed);
  EXPECT_EQ(eng_.LoadBlobCache(test::fText, a.data(), 0), c);  // same record: the staged change stays
  EXPECT_EQ(std::string(c->Data.begin(), c->Data.begin() + 2), "XY");
  c = eng_.LoadBlobCache(test::fText, b.data(), 2);
  EXPECT_EQ(std::string(c->Data.begin(), c->Data.end()), rows[2].memo);
  EXPECT_EQ(eng_.LoadBlobCache(test::fTitel, a.data(), 0), nullptr);  // not a blob field
  eng_.ResetBlobCaches();
  EXPECT_EQ(test::ReadRow(eng_, 0), rows[0]);
}

TEST_F(EngineTest, UpdateOfTheOnlyRecordRebuildsTheIndexes) {
  Create();
  OpenRW();
  // With a single live record, its entry is the sole one in every index. Title and Zahl both
  // change, so the walks of indexes 0 and 2 each have to show the new key once and the old one not
  // at all.
  test::InsertRow(eng_, {"One", "m", 1});
  test::StageRow(eng_, {"Two", "mm", 2}, false);
  eng_.UpdateRecord();
  EXPECT_EQ(test::Walk(eng_), (std::vector<Row>{{"Two", "mm", 2}}));
  EXPECT_EQ(test::Walk(eng_, 2), (std::vector<Row>{{"Two", "mm", 2}}));
}

TEST_F(EngineTest, DeletesFreeRecordsAndTheLastOneEmptiesTheFiles) {
  Create();
  OpenRW();
  // Sixteen inserts leave a file of 20 records with 16 to 19 free. Deleting record 3 puts it
  // behind those in the free list, so the next insert takes 16.
  const auto rows = Rows(16);
  for (const Row& r : rows) test::InsertRow(eng_, r);
  DeleteTitle("Title 1003");
  // A deleted record read by number names the number and the file length in records.
  std::vector<std::uint8_t> rec(std::size_t(eng_.RecordLength()));
  try {
    eng_.ReadRecord(3, rec.data());
    FAIL();
  } catch (const ENarweRecMgrError& e) {
    EXPECT_EQ(e.Message(), "I/O error on nwd file3/20");
  }
  EXPECT_FALSE(eng_.GoToRecord(3));
  // The freed record is taken again only after the older free records (list order).
  test::InsertRow(eng_, {"New", "n", 0});
  EXPECT_EQ(test::ReadRow(eng_, 16).title, "New");

  // Deleting down to nothing cuts the record file to zero bytes and the blob file to its header.
  // The reopen further on shows that such files are still a valid table.
  for (const Row& r : rows)
    if (r.title != "Title 1003") DeleteTitle(r.title);
  DeleteTitle("New");
  EXPECT_EQ(eng_.LiveRecordCount(), 0);
  EXPECT_EQ(RecordFileBytes(), 0);
  EXPECT_EQ(test::FileSize(BlobFileName(table_)), 256);
  EXPECT_EQ(eng_.CurrentRecord(), -1);
  // With no current record the call throws and also leaves the message in LastErrorText.
  EXPECT_THROW(eng_.DeleteRecord(), ENarweDBError);
  EXPECT_EQ(eng_.LastErrorText(), kMsgRangeEmpty);
  eng_.CloseTable();
  OpenRW();
  EXPECT_EQ(eng_.LiveRecordCount(), 0);
  test::InsertRow(eng_, {"Again", "a", 0});
  EXPECT_EQ(test::Walk(eng_).size(), 1u);
}

// 21 free records at open: the record file is cut to the live records plus ten, moved records
// keep their index entries and blob owners; the blob file compacted at close before.
TEST_F(EngineTest, OpenCompactsTwentyOneFreeRecords) {
  Create();
  OpenRW();
  // Forty rows fill the file exactly, with no free records left over. Removing the 20 even
  // positions and number 39 therefore gives 21 free records and 19 live ones.
  const auto rows = Rows(40, 100);
  for (const Row& r : rows) test::InsertRow(eng_, r);
  std::vector<Row> kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 2 == 0 || i == 39) {
      DeleteTitle(rows[i].title);
    } else {
      kept.push_back(rows[i]);
    }
  }
  ASSERT_EQ(eng_.FreeList().size(), 21u);
  eng_.CloseTable();
  // 21 one-block memos were freed: the blob file kept its 19 used blocks and five free ones.
  EXPECT_EQ(test::FileSize(BlobFileName(table_)), (1 + 19 + 5) * 256);

  // Read-only opens do not compact.
  const auto before = test::TableFiles(table_, 3);
  OpenRO();
  EXPECT_EQ(eng_.FreeList().size(), 21u);
  EXPECT_EQ(test::Walk(eng_), kept);
  eng_.CloseTable();
  EXPECT_EQ(test::TableFiles(table_, 3), before);

  OpenRW();
  // 19 live records plus 10 free ones remain of the original 40.
  EXPECT_EQ(eng_.RecordCount(), 19 + 10);
  EXPECT_EQ(RecordFileBytes(), std::int64_t(29) * eng_.RecordLength());
  EXPECT_EQ(eng_.FreeList().size(), 10u);
  EXPECT_EQ(test::Walk(eng_), kept);
  // The second index is walked as well, because every index entry of a moved record has to point
  // to its new place.
  EXPECT_EQ(test::Walk(eng_, 1), kept);
  eng_.CloseTable();
  OpenRO();
  EXPECT_EQ(test::Walk(eng_), kept);
}

// A live record the indexes do not know: compaction refuses (-6), read-only still opens.
TEST_F(EngineTest, CompactionRefusesWhenIndexCountDisagrees) {
  Create();
  OpenRW();
  const auto rows = Rows(30);
  for (const Row& r : rows) test::InsertRow(eng_, r);
  // Leaves 9 live records and 21 free ones, enough for the next writable open to attempt
  // compaction.
  for (int i = 0; i < 21; ++i) DeleteTitle(rows[std::size_t(i)].title);
  const std::int32_t len = eng_.RecordLength();
  eng_.CloseTable();
  auto bytes = test::ReadAll(RecordFileName(table_));
  std::vector<std::uint8_t> stray(std::size_t(len), 0);
  // A nonzero first byte keeps the appended record from counting as free. The file then holds 10
  // live records while each index has 9 entries.
  stray[0] = 1;
  bytes.insert(bytes.end(), stray.begin(), stray.end());
  test::WriteAll(RecordFileName(table_), bytes);
  EXPECT_EQ(eng_.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenCompactionFailed);
  EXPECT_FALSE(eng_.Active());
  OpenRO();
  // The walk follows the index, so the stray record does not appear.
  EXPECT_EQ(test::Walk(eng_).size(), 9u);
}

TEST_F(EngineTest, OneWriterOrManyReaders) {
  Create();
  TnrwDBEng other;
  OpenRO();
  ASSERT_EQ(other.OpenTable(table_, TnrwOpenMode::ReadDenyWrite, 0), kOpenOk);
  // Uses a temporary engine, which is gone before the two readers close.
  EXPECT_EQ(TnrwDBEng().OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenDefinitionLocked);
  eng_.CloseTable();
  other.CloseTable();
  OpenRW();
  EXPECT_EQ(other.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenDefinitionLocked);
  EXPECT_EQ(other.OpenTable(table_, TnrwOpenMode::ReadDenyWrite, 0), kOpenDefinitionLocked);
  // The designer's read-only open shares everything and so does not collide with the writer.
  EXPECT_EQ(other.OpenTable(table_, TnrwOpenMode::ReadShareAll, 0), kOpenOk);
  other.CloseTable();
  eng_.CloseTable();
}

TEST_F(EngineTest, OpenRetriesEvery200MsForTheRetryCount) {
  Create();
  // Holds the definition file through a plain file handle, so the engine meets a lock that no
  // other engine is managing.
  auto lock = platform::File::Open(table_, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                                   platform::FileDisposition::OpenExisting);
  ASSERT_TRUE(lock);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(eng_.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenDefinitionLocked);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));  // one attempt
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(eng_.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 2), kOpenDefinitionLocked);
  // Two retries mean two waits of 200 ms before the open gives up, hence at least 400 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(400));
  // The lock goes after about 250 ms, between the first and second retry, and five retries leave
  // up to a second to notice. The thread uses lock by reference, so it must be joined before the
  // test ends.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    lock.reset();
  });
  // EXPECT rather than ASSERT, so that a failure still reaches the join; destroying a thread that
  // has not been joined terminates the program.
  EXPECT_EQ(eng_.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 5), kOpenOk);
  release.join();
}

TEST_F(EngineTest, RealFieldsComeBackRoundedToReal48) {
  Create();
  OpenRW();
  // Fills the engine's work record directly in order to set Wert. Both the zeroing and the cache
  // reset are needed, or values and memos from earlier use could go into the new record.
  std::uint8_t* w = eng_.Work(TnrwRecMgr::wbCurrent);
  std::memset(w, 0, std::size_t(eng_.RecordLength()));
  eng_.ResetBlobCaches();
  SetFieldString(w, test::fTitel, eng_.FieldDesc(test::fTitel), "Real");
  SetFieldReal(w, test::fWert, eng_.FieldDesc(test::fWert), 0.1);
  eng_.InsertRecord();
  eng_.CloseTable();
  OpenRO();
  std::vector<std::uint8_t> rec(std::size_t(eng_.RecordLength()));
  eng_.ReadRecord(0, rec.data());
  const double back = GetFieldReal(rec.data(), eng_.FieldDesc(test::fWert));
  EXPECT_NE(back, 0.1);
  // Exact equality is intended: the value must have gone through precisely one Real48 conversion.
  EXPECT_EQ(back, platform::Real48ToDouble(platform::DoubleToReal48(0.1)));
  EXPECT_NEAR(back, 0.1, 1e-12);
}

// A 3.x table uses the large index layout but ignores index options written in its blocks.
TEST_F(EngineTest, Version3IgnoresIndexOptions) {
  // Building at 4.0 and lowering FormatVersion afterwards puts option flags into a file whose
  // version says to ignore them.
  TTableDef def = MakeTableDef(test::CheatTable(4.0));
  def.FormatVersion = 3.5;
  def.Indexes[2].Flags |= ixDescending;
  CreateTableFiles(table_, def, 256);
  OpenRW();
  EXPECT_EQ(eng_.Version10(), 35);
  EXPECT_TRUE(eng_.Def().LargeIndexLayout());
  EXPECT_EQ(eng_.IndexDesc(1).Flags, 0u);
  EXPECT_EQ(eng_.IndexDesc(2).Flags, 0u);
  for (const Row& r : Rows(9)) test::InsertRow(eng_, r);
  const auto byZahl = test::Walk(eng_, 2);
  // Only the order of Zahl is checked; an index that honoured the descending flag would fail here.
  EXPECT_TRUE(std::is_sorted(byZahl.begin(), byZahl.end(), [](const Row& a, const Row& b) { return a.zahl < b.zahl; }));
  EXPECT_EQ(test::FileSize(NodeFileName(table_, 0)) % 4096, 0);
}

TEST_F(EngineTest, SmallIndexLayoutBeforeVersion3) {
  Create(1.5);
  OpenRW();
  EXPECT_FALSE(eng_.Def().LargeIndexLayout());
  auto rows = Rows(60, 10);
  // Inserting in descending title order makes each new key the smallest so far, so the primary
  // index keeps growing at its front.
  std::reverse(rows.begin(), rows.end());
  for (const Row& r : rows) test::InsertRow(eng_, r);
  // Removes 20 of the 60 rows, leaving 40 to be found in order after the reopen.
  for (int i = 0; i < 60; i += 3) DeleteTitle(rows[std::size_t(i)].title);
  eng_.CloseTable();
  OpenRO();
  std::vector<Row> want;
  for (int i = 0; i < 60; ++i)
    if (i % 3) want.push_back(rows[std::size_t(i)]);
  std::sort(want.begin(), want.end(), [](const Row& a, const Row& b) { return a.title < b.title; });
  EXPECT_EQ(test::Walk(eng_), want);
}

}  // namespace
}  // namespace flat
