#include <gtest/gtest.h>

#include <functional>

#include "EngineTestSupport.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweIdxNode.h"

namespace flat {
namespace {

using test::Row;

// A table with 30 records, 10 of them deleted (free chain of ten), memos in the blob file.
class EngineDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateTable(table_, test::CheatTable(4.0, 128));
    TnrwDBEng e;
    ASSERT_EQ(e.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenOk);
    for (int i = 0; i < 30; ++i) test::InsertRow(e, {"T" + std::to_string(100 + i), test::Memo(i, 50 + 20 * std::size_t(i)), i});
    for (int i = 0; i < 30; i += 3) {
      ASSERT_TRUE(e.GoToRecord(i));
      e.DeleteRecord();
    }
    len_ = e.RecordLength();
    e.CloseTable();
  }
  void Patch(const std::string& path, std::size_t at, std::int32_t v) {
    auto bytes = test::ReadAll(path);
    ASSERT_LE(at + 4, bytes.size());
    platform::StoreI32(bytes.data() + at, v);
    test::WriteAll(path, bytes);
  }
  void Cut(const std::string& path, std::int64_t size) {
    auto bytes = test::ReadAll(path);
    bytes.resize(std::size_t(size));
    test::WriteAll(path, bytes);
  }
  // TableInfo: node 1 of index 0, 4096-byte nodes in the large layout.
  std::size_t InfoAt(int word) const { return 4096 + 4 * std::size_t(word); }

  test::TempDir dir_;
  std::string table_ = dir_.File("bad.nwt");
  std::int32_t len_ = 0;
};

// Each damage: the open code for a writable open, and a read-only open that changes nothing.
TEST_F(EngineDamageTest, OpenReportsTheCodeOfTheDamagedFile) {
  const std::string nwd = RecordFileName(table_);
  struct Case {
    const char* what;
    std::function<void()> damage;
    int code;
  };
  const Case cases[] = {
      {"definition missing", [&] { platform::DeleteFile(table_); }, kOpenDefinitionLocked},
      {"definition cut", [&] { Cut(table_, 600); }, kOpenBadDefinition},
      {"definition with 77 fields", [&] { Patch(table_, kTbFieldCount, 77); }, kOpenBadDefinition},
      {"record file missing", [&] { platform::DeleteFile(nwd); }, kOpenNoRecordFile},
      {"index 1 node file cut", [&] { Cut(NodeFileName(table_, 1), 100); }, kOpenBadIndex},
      {"index 2 level-2 file missing", [&] { platform::DeleteFile(LevelTwoFileName(table_, 2)); }, kOpenBadIndex},
      {"blob file missing", [&] { platform::DeleteFile(BlobFileName(table_)); }, kOpenBadData},
      {"blob file with a block size of 8", [&] { Patch(BlobFileName(table_), 0, 8); }, kOpenBadData},
      {"free chain head on a live record", [&] { Patch(NodeFileName(table_, 0), InfoAt(1), 1); }, kOpenBadData},
      {"free chain head outside the file", [&] { Patch(NodeFileName(table_, 0), InfoAt(1), 5000); }, kOpenBadData},
      {"free chain in a cycle", [&] { Patch(nwd, std::size_t(len_) * 24 + 4, 0); }, kOpenBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.damage();
    const auto before = test::TableFiles(table_, 3);
    TnrwDBEng ro;
    const int roCode = ro.OpenTable(table_, TnrwOpenMode::ReadDenyWrite, 0);
    if (roCode == kOpenOk) {
      try {
        test::Walk(ro);
      } catch (const Exception&) {
      }
    }
    ro.CloseTable();
    EXPECT_EQ(test::TableFiles(table_, 3), before);
    TnrwDBEng rw;
    EXPECT_EQ(rw.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), c.code);
    EXPECT_FALSE(rw.Active());
    if (c.code == kOpenBadDefinition && std::string(c.what).find("77") != std::string::npos) {
      EXPECT_EQ(rw.LastErrorText(), kMsgTooManyFields);
    }
  }
}

// A free-count larger than the chain ends at the chain's end; a smaller one leaves the rest
// of the chain unused until the next compaction finds it.
TEST_F(EngineDamageTest, WrongFreeCountsDoNotBreakTheTable) {
  for (std::int32_t count : {10000, 3}) {
    SCOPED_TRACE(count);
    SetUp();
    Patch(NodeFileName(table_, 0), InfoAt(0), count);
    TnrwDBEng e;
    ASSERT_EQ(e.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenOk);
    EXPECT_EQ(e.FreeList().size(), std::size_t(std::min(count, 10)));
    EXPECT_EQ(test::Walk(e).size(), 20u);
    test::InsertRow(e, {"New", "x", 1});
    EXPECT_EQ(test::Walk(e).size(), 21u);
  }
}

// Records cut off the end of the record file: the index entries now point outside it, which
// the indexes notice when they open.
TEST_F(EngineDamageTest, IndexEntriesOutsideTheRecordFileRefuseTheOpen) {
  Cut(RecordFileName(table_), std::int64_t(len_) * 20 + 3);
  const auto before = test::TableFiles(table_, 3);
  TnrwDBEng e;
  EXPECT_EQ(e.OpenTable(table_, TnrwOpenMode::ReadDenyWrite, 0), kOpenBadIndex);
  EXPECT_EQ(e.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenBadIndex);
  EXPECT_EQ(test::TableFiles(table_, 3), before);
}

// A memo reference naming a block that another record owns.
TEST_F(EngineDamageTest, ForeignBlobReferenceIsABlobError) {
  TnrwDBEng e;
  ASSERT_EQ(e.OpenTable(table_, TnrwOpenMode::ReadWriteDenyWrite, 0), kOpenOk);
  std::vector<std::uint8_t> a(static_cast<std::size_t>(len_)), b(static_cast<std::size_t>(len_));
  e.ReadRecord(1, a.data());
  e.ReadRecord(2, b.data());
  SetBlobRef(a.data(), e.FieldDesc(test::fText), GetBlobRef(b.data(), e.FieldDesc(test::fText)));
  e.WriteRecord(1, a.data());
  e.ResetBlobCaches();
  try {
    e.LoadBlobCache(test::fText, a.data(), 1);
    FAIL();
  } catch (const EBlobError& x) {
    EXPECT_EQ(x.Message(), kMsgBlobInternal);
  }
}

}  // namespace
}  // namespace flat
