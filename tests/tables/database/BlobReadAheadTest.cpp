// A walk forward through a dataset reads blob values ahead and decodes them on the work pool.
// Whatever the walk does -- forward, backward, jumps, writes through this dataset, another one
// or the data manager between reads -- every value read must be exactly what a plain read gives,
// and a damaged value must raise its own error at its own read, not before. Run on an encrypted
// table in a folder and in an encrypted container, with two memo fields per record.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tables/KvtDatabase.h"
#include "tables/KvtTable.h"
#include "tests/container/TempDir.h"
#include "tests/tables/database/MessageOf.h"

namespace kvt {
namespace {

using namespace platform;
using ksfs::testing::TempDir;

using kvt::testing::MessageOf;

constexpr int kRecords = 150;

// Texts of many lengths; some records have no value in one of the fields.
std::string TextFor(int i, int field) {
  if ((i + field) % 7 == 3) return "";
  std::string s = "rec " + std::to_string(i) + " field " + std::to_string(field) + ":";
  for (int k = 0; k < (i * 37 + field * 11) % 900 + 20; ++k) s += char('a' + (i * k + field) % 26);
  return s;
}

class BlobReadAheadTest : public ::testing::TestWithParam<bool> {
 protected:
  bool InContainer() const { return GetParam(); }
  void SetUp() override {
    if (InContainer()) {
      db_ = std::make_unique<TKorvelDatabase>("ReadAheadDb");
      db_->SetDatabaseName("readahead");
      db_->SetDatabaseFileName(dir_.File("readahead.edb"));
      db_->SetPassword("behälter");
    }
    TKorvelTable t;
    Bind(t);
    t.SetBLOBCompression(clFastest);
    t.SetEncrypted(true);
    t.SetPassword("tabelle");
    t.CreateFieldDefs() = {{"Nr", ftInteger, 0, false}, {"Text", ftMemo, 0, false}, {"Note", ftMemo, 0, false}};
    t.CreateIndexDefs() = {{"NrDown", "Nr", "", "Nr", 0}};
    t.CreateTable();
    auto w = Open();
    for (int i = 0; i < kRecords; ++i) {
      w->Append();
      w->FieldByName("Nr").SetAsInteger(i);
      for (int f : {0, 1}) {
        expected_[std::size_t(f)].push_back(TextFor(i, f));
        if (!TextFor(i, f).empty()) w->FieldByName(f == 0 ? "Text" : "Note").SetAsString(TextFor(i, f));
      }
      w->Post();
    }
  }
  void Bind(TKorvelDataset& ds) {
    ds.SetDatabaseName(InContainer() ? "readahead" : dir_.Path());
    ds.SetTableName("memos");
  }
  std::unique_ptr<TKorvelTable> Open() {
    auto t = std::make_unique<TKorvelTable>();
    Bind(*t);
    t->SetPassword("tabelle");
    t->Open();
    return t;
  }
  // Reads both memos of the current record and compares them with what was written.
  void Check(TKorvelDataset& t) {
    const auto nr = std::size_t(t.FieldByName("Nr").AsInteger());
    ASSERT_EQ(t.FieldByName("Text").AsString(), expected_[0][nr]) << "record " << nr;
    ASSERT_EQ(t.FieldByName("Note").AsString(), expected_[1][nr]) << "record " << nr;
  }
  static std::size_t ReadAhead(TKorvelDataset& t) { return t.DataManager()->Blobs()->ValuesReadAhead(); }

  TempDir dir_;
  std::unique_ptr<TKorvelDatabase> db_;
  std::vector<std::string> expected_[2];
};

TEST_P(BlobReadAheadTest, EveryMoveReadsThePlainValues) {
  auto t = Open();
  std::size_t most = 0;
  for (const char* index : {"", "NrDown"}) {
    t->SetIndexName(index);
    int n = 0;
    for (t->First(); !t->Eof(); t->Next(), ++n) {
      Check(*t);
      most = std::max(most, ReadAhead(*t));
    }
    EXPECT_EQ(n, kRecords);
    for (t->Last(); !t->Bof(); t->Prior()) Check(*t);
  }
  EXPECT_GT(most, 8u);  // the walks did read ahead
  EXPECT_LE(most, TkvBlobReadAhead::kMaxValues);
  // Jumps into, past and back out of what was read ahead, and a second walk over the same range.
  t->SetIndexName("");
  t->First();
  for (int i = 0; i < 5; ++i, t->Next()) Check(*t);
  for (const int recNo : {40, 12, 13, 14, 70, 71, 72, 73, 5, 149, 150, 1}) {
    t->SetRecNo(recNo);
    Check(*t);
    t->MoveBy(3);
    Check(*t);
    t->Next();
    Check(*t);
  }
  // Only one field read on the way: the other's values come when asked for.
  for (t->First(); !t->Eof(); t->Next())
    ASSERT_EQ(t->FieldByName("Note").AsString(), expected_[1][std::size_t(t->FieldByName("Nr").AsInteger())]);
  for (t->First(); !t->Eof(); t->Next()) Check(*t);
}

TEST_P(BlobReadAheadTest, WritesBetweenReadsShowAtOnce) {
  auto t = Open();
  auto other = Open();
  t->First();
  for (int i = 0; i < 6; ++i, t->Next()) Check(*t);
  ASSERT_GT(ReadAhead(*t), 0u);
  // Another dataset changes values the walk has read ahead.
  for (const int nr : {7, 9, 12}) {
    ASSERT_TRUE(other->Locate("Nr", Variant(std::int64_t(nr)), loNone));
    other->Edit();
    expected_[0][std::size_t(nr)] = "changed by the other dataset " + std::to_string(nr);
    other->FieldByName("Text").SetAsString(expected_[0][std::size_t(nr)]);
    other->Post();
  }
  for (int i = 0; i < 10; ++i, t->Next()) Check(*t);
  // This dataset rewrites the record after the cursor, then deletes one further on.
  ASSERT_GT(ReadAhead(*t), 0u);
  const int here = int(t->FieldByName("Nr").AsInteger());
  t->Next();
  t->Edit();
  expected_[1][std::size_t(here + 1)] = std::string(3000, 'n');
  t->FieldByName("Note").SetAsString(expected_[1][std::size_t(here + 1)]);
  t->Post();
  t->Prior();
  for (int i = 0; i < 4; ++i, t->Next()) Check(*t);
  t->Next();
  t->Delete();
  for (; !t->Eof(); t->Next()) Check(*t);
  // The data manager writes a value without touching the record (and so without a change of
  // the table's ChangeCounter): a walk that read it ahead must still see the new one.
  t->First();
  for (int i = 0; i < 3; ++i, t->Next()) Check(*t);
  t->Next();
  const std::int32_t phys = t->CurrentPhysRecNo();
  const auto nr = std::size_t(t->FieldByName("Nr").AsInteger());
  t->Prior();
  ASSERT_GT(ReadAhead(*t), 0u);
  expected_[0][nr] = "written by the data manager";
  TMemoryStream s{expected_[0][nr]};
  t->DataManager()->WriteBLOBValue(&s, 1, phys);
  t->Next();
  Check(*t);
}

// A value damaged in T.bdf: the walk reads it ahead with its neighbours, yet the records before
// it read fine, it raises at its own read what a plain read raises, and the walk goes on.
TEST_P(BlobReadAheadTest, DamagedValueRaisesAtItsOwnRead) {
  constexpr int kDamaged = 20;
  {
    auto t = Open();
    const TkvBLOBHeader& h = t->DataManager()->Blobs()->Header(0, kDamaged);
    ASSERT_FALSE(h.Empty());
    const std::int64_t at = std::int64_t(h.Parts[0].StartBlock) * t->DataManager()->Blobs()->BlockSize() + h.StoredSize / 2;
    ksfs::TAbstractFile* bdf = t->DataManager()->BlobDataFile();
    std::uint8_t c = 0;
    bdf->Seek(at, ksfs::soFromBeginning);
    bdf->ReadBuffer(&c, 1);
    c ^= 0x5A;
    bdf->Seek(at, ksfs::soFromBeginning);
    ASSERT_EQ(bdf->Write(&c, 1), 1);
  }
  std::string plain;
  {
    auto t = Open();
    t->SetRecNo(kDamaged + 1);
    ASSERT_EQ(t->FieldByName("Nr").AsInteger(), kDamaged);
    plain = MessageOf([&] { t->FieldByName("Text").AsString(); });
  }
  ASSERT_NE(plain, "(no exception)");
  EXPECT_NE(plain.find("kvReadBLOBValue"), std::string::npos) << plain;
  auto t = Open();
  t->First();
  bool sawWindow = false;
  for (int i = 0; i < kDamaged; ++i, t->Next()) {
    Check(*t);
    sawWindow = sawWindow || (i > kDamaged - 8 && t->DataManager()->Blobs()->ValuesReadAhead() > 0);
  }
  EXPECT_TRUE(sawWindow);
  EXPECT_EQ(MessageOf([&] { t->FieldByName("Text").AsString(); }), plain);
  EXPECT_EQ(t->FieldByName("Note").AsString(), expected_[1][kDamaged]);
  // Asked again, the same error: it is not a value the window lost.
  EXPECT_EQ(MessageOf([&] { t->FieldByName("Text").AsString(); }), plain);
  for (t->Next(); !t->Eof(); t->Next()) Check(*t);
}

INSTANTIATE_TEST_SUITE_P(Stores, BlobReadAheadTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Container" : "Folder"; });

}  // namespace
}  // namespace kvt
