// The dataset's blob stream: a view of the field's cache with the dataset's read-only
// rules, telling the dataset when the value changed and when the stream is gone.
#include <gtest/gtest.h>

#include "tables/KvtBlobStream.h"
#include "tests/tables/blobs/BlobFixture.h"

namespace kvt::test {
namespace {

using platform::TBlobStreamMode;

// Stands in for the dataset and logs the stream's calls in order, which lets the tests check both
// what was called and when. The stream works directly on the cache member, so the dataset must
// outlive it; the tests put the stream in an inner scope and look at the log after it is gone.
struct FakeDataset : TKorvelBlobStreamOwner {
  bool readOnly = false;
  std::string stored = "stored value";  // what ReadBLOBValue would give
  platform::TMemoryStream cache;
  std::vector<std::string> calls;
  bool nullBit = false;

  bool BlobReadOnly() const override { return readOnly; }
  platform::TMemoryStream& BlobCache(int field, TBlobStreamMode mode) override {
    calls.push_back("cache " + std::to_string(field));
    // Plain writing starts from an empty cache, while bmRead and bmReadWrite start from the stored
    // value.
    if (mode == TBlobStreamMode::bmWrite) {
      cache.SetSize(0);
    } else {
      cache.Data() = stored;
    }
    // Left off the start on purpose: the stream has to rewind by itself, or reads would begin at
    // "d value".
    cache.SetPosition(5);
    return cache;
  }
  void BlobModified(int field) override { calls.push_back("modified " + std::to_string(field)); }
  void CloseBlob(int field) override {
    calls.push_back("close " + std::to_string(field));
    // Taken from the cache at the moment of closing, so everything written must be in the cache by
    // then.
    nullBit = cache.Size() == 0;
  }
};

TEST(BlobStream, ReadingSeesTheCacheFromItsStartAndRefusesWrites) {
  FakeDataset ds;
  {
    TKorvelBlobStream s(ds, 3, TBlobStreamMode::bmRead);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.ReadAll(), ds.stored);
    EXPECT_EQ(MessageOf([&] { s.Write("x", 1); }), "Error in TKorvelBlobStream.Write - blob stream is read only!");
    EXPECT_FALSE(s.Modified());
  }
  // A refused write adds no "modified" entry, and the close comes from the stream's destructor.
  EXPECT_EQ(ds.calls, (std::vector<std::string>{"cache 3", "close 3"}));
  EXPECT_EQ(ds.cache.Data(), ds.stored);
}

TEST(BlobStream, WritingMarksTheFieldAndTheNullBitFollowsTheCache) {
  struct Case {
    TBlobStreamMode mode;
    std::string written;
    std::string cacheAfter;
    bool modified;
    bool null;
  };
  // In the second case nothing is written: the cache was emptied, so the null bit is set, yet no
  // modification is reported. In the third, three bytes replace the first three of "stored value"
  // and the rest stays, as opening for both does not truncate.
  const Case cases[] = {
      {TBlobStreamMode::bmWrite, "new text", "new text", true, false},
      {TBlobStreamMode::bmWrite, "", "", false, true},
      {TBlobStreamMode::bmReadWrite, "STO", "STOred value", true, false},
  };
  for (const Case& c : cases) {
    FakeDataset ds;
    {
      TKorvelBlobStream s(ds, 1, c.mode);
      if (!c.written.empty()) s.Write(c.written.data(), c.written.size());
    }
    EXPECT_EQ(ds.cache.Data(), c.cacheAfter);
    std::vector<std::string> want = {"cache 1"};
    if (c.modified) want.push_back("modified 1");
    want.push_back("close 1");
    EXPECT_EQ(ds.calls, want);
    EXPECT_EQ(ds.nullBit, c.null);
  }
}

TEST(BlobStream, WritingModesOnAReadOnlyDatasetAreRefused) {
  FakeDataset ds;
  ds.readOnly = true;
  for (auto mode : {TBlobStreamMode::bmWrite, TBlobStreamMode::bmReadWrite})
    EXPECT_EQ(MessageOf([&] { TKorvelBlobStream s(ds, 0, mode); }),
              "Error in TKorvelBlobStream.Create - Dataset is read only!");
  // The constructor throws before it asks for the cache, and C++ runs no destructor for an object
  // whose constructor threw, so there is no close either.
  EXPECT_TRUE(ds.calls.empty()) << "a refused stream neither fills nor closes the cache";
  TKorvelBlobStream reader(ds, 0, TBlobStreamMode::bmRead);
  EXPECT_EQ(reader.ReadAll(), ds.stored);
}

}  // namespace
}  // namespace kvt::test
