// Random appends, rewrites and deletes with memo values and indexes, checked against a plain
// model after every reopen, in every store mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/FieldType.h"
#include "platform/Stream.h"
#include "tables/KvtDataManager.h"
#include "tables/KvtFieldValue.h"
#include "tests/tables/engine/TestLocation.h"

namespace kvt {
namespace {

using namespace platform;

// A record's position in the model vector is its physical record number in the table, which lets
// verify compare the two by index.
struct ModelRecord {
  std::int32_t id;
  std::string title;  // "" is NULL
  std::int32_t number;
  std::string memo;   // "" is no value
};

struct Scenario {
  ksfs::TFileStoreMode mode;
  bool encrypted;
  std::uint8_t compression;
  TkvLogLimits limits;
  std::int32_t cacheSize;
};

class RandomOps : public ::testing::TestWithParam<Scenario> {};

// The length runs from 0 to maxLen inclusive, so an empty result, which the model treats as NULL,
// does occur.
std::string RandomText(std::mt19937& rng, std::size_t maxLen) {
  std::uniform_int_distribution<std::size_t> len(0, maxLen);
  std::uniform_int_distribution<int> ch('a', 'z');
  std::string s(len(rng), ' ');
  for (char& c : s) c = char(ch(rng));
  return s;
}

TEST_P(RandomOps, MatchTheModelAfterEveryReopen) {
  const Scenario sc = GetParam();
  testing::ModeFixture m(sc.mode);
  TkvCreateOptions options;
  options.Encrypted = sc.encrypted;
  options.Password = sc.encrypted ? "pass" : "";
  options.BLOBCompression = sc.compression;
  options.BlobBlockSize = 64;
  {
    TKorvelDataManager creator("rnd", &m.location);
    creator.CreateTable({{"Titel", ftString, 12, false}, {"Zahl", ftInteger, 0, false}, {"Text", ftMemo, 0, false}},
                        options,
                        {{"ByNumber", "Zahl", "", "", 0}, {"ByTitle", "Titel;Zahl", "Titel", "Zahl", 0}});
  }
  // The seed depends only on the scenario, so a failing run can be repeated with the same
  // operations.
  std::mt19937 rng(12345u + unsigned(sc.mode) * 7 + (sc.encrypted ? 1 : 0));
  std::vector<ModelRecord> model;
  std::int32_t lastId = 0;

  TkvDatasetLink link;
  link.Password = options.Password;
  link.CacheSize = sc.cacheSize;
  TKorvelDataManager* dm = nullptr;
  auto open = [&] {
    dm = kvGetDataManager("rnd", &m.location);
    // The limits are set before connecting, and again on each open, because close gives the
    // manager up.
    dm->logLimits = sc.limits;
    ASSERT_EQ(dm->ConnectDataset(&link), kOpenOk) << dm->LastOpenError();
  };
  auto close = [&] {
    // The table is released before the location it lives in.
    kvReleaseDataManager(dm, &link);
    dm = nullptr;
    // A container is closed and opened again, so its pages are read back from the file.
    m.location.Release();
  };
  auto image = [&](const ModelRecord& r) {
    std::vector<std::uint8_t> rec(std::size_t(dm->Layout().RecordSize()));
    // Passing r.id - 1 makes the image carry r.id: the first record passes 0 and is expected back
    // with id 1. A rewrite keeps its id the same way.
    InitNewRecord(rec, dm->Layout(), r.id - 1);
    SetStringField(rec.data(), dm->Layout(), 0, r.title);
    SetIntegerField(rec.data(), dm->Layout(), 1, r.number);
    // The image carries only the memo's null flag; the text itself goes through writeMemo.
    SetFieldNull(rec.data(), dm->Layout(), 2, r.memo.empty());
    return rec;
  };
  auto writeMemo = [&](std::int32_t physRecNo, const std::string& memo) {
    TMemoryStream s(memo);
    dm->WriteBLOBValue(&s, 2, physRecNo);
  };
  auto verify = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(dm->RecordCount(), std::int32_t(model.size()));
    // Deletes don't lower this value, so it is compared with the last id given out and not with
    // the record count.
    EXPECT_EQ(dm->Header().LastAutoIncValue, lastId);
    const RecordLayout& l = dm->Layout();
    for (std::size_t i = 0; i < model.size(); ++i) {
      const std::uint8_t* rec = dm->RecordPointer(std::int32_t(i));
      ASSERT_EQ(GetRecordId(rec, l), model[i].id) << i;
      EXPECT_EQ(GetStringField(rec, l, 0), model[i].title) << i;
      EXPECT_EQ(IsFieldNull(rec, l, 0), model[i].title.empty()) << i;
      EXPECT_EQ(GetIntegerField(rec, l, 1), model[i].number) << i;
      TMemoryStream s;
      dm->ReadBLOBValue(&s, 2, std::int32_t(i));
      EXPECT_EQ(s.Data(), model[i].memo) << i;
    }
    // Every index holds every record once, in key order.
    TKvtIndexSet& ix = dm->Indexes();
    // CreateTable was given two index definitions, yet the table is expected to have three
    // indexes.
    ASSERT_EQ(ix.Count(), 3);
    for (std::int32_t k = 0; k < ix.Count(); ++k) {
      ix.BuildIndex(k, TKvtBuildCaller::Silent);
      std::vector<std::int32_t> recs = ix.Index(k).Records;
      ASSERT_EQ(recs.size(), model.size()) << ix.Index(k).Header.Name;
      for (std::size_t j = 1; j < recs.size(); ++j) {
        const auto a = dm->ReadRecord(recs[j - 1]);
        const auto b = dm->ReadRecord(recs[j]);
        // Equal neighbours are allowed, since numbers come from 0 to 49 and repeat often.
        EXPECT_LE(ix.CompareImages(k, a.data(), b.data()), 0) << ix.Index(k).Header.Name << " at " << j;
      }
      // Sorting this copy must give 0, 1, 2 and so on. Records {2, 0, 1} pass, while {0, 0, 2} has
      // the right size but fails at position 1.
      std::sort(recs.begin(), recs.end());
      for (std::size_t j = 0; j < recs.size(); ++j) ASSERT_EQ(recs[j], std::int32_t(j));
    }
  };

  open();
  ASSERT_NE(dm, nullptr);
  std::uniform_int_distribution<int> op(0, 9);
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 60; ++step) {
      const int what = op(rng);
      // Of ten equally likely draws, 0 to 4 append, 5 to 7 rewrite and 8 or 9 delete. An empty
      // model forces an append, which also keeps the modulo by model.size() below from dividing by
      // zero.
      if (what < 5 || model.empty()) {
        ModelRecord r{lastId + 1, RandomText(rng, 14).substr(0, 12), std::int32_t(rng() % 50),
                      (rng() % 3 == 0) ? std::string() : RandomText(rng, 300)};
        const std::string full = r.title;
        dm->kvAddBLOBRecord();
        // RecordCount() is the number the new record is about to get: with 5 records present the
        // memo goes to 5. This has to come before AppendRecord raises the count.
        writeMemo(dm->RecordCount(), r.memo);
        auto rec = image(r);
        SetStringField(rec.data(), dm->Layout(), 0, full);
        dm->AppendRecord(rec);
        lastId = r.id;
        model.push_back(r);
      } else if (what < 8) {
        const std::size_t i = rng() % model.size();
        ModelRecord& r = model[i];
        r.title = RandomText(rng, 12);
        r.number = std::int32_t(rng() % 50);
        // About half the rewrites leave the memo alone, so its old value must survive a change to
        // the other fields.
        if (rng() % 2) {
          r.memo = (rng() % 4 == 0) ? std::string() : RandomText(rng, 700);
          writeMemo(std::int32_t(i), r.memo);
        }
        dm->RewriteRecord(std::int32_t(i), image(r));
      } else {
        const std::size_t i = rng() % model.size();
        dm->kvDeleteRecord(std::int32_t(i));
        // A delete moves the last record into the gap, and the model does likewise: removing 1
        // from a, b, c, d leaves a, d, c.
        model[i] = model.back();
        model.pop_back();
      }
    }
    // Checking on both sides of the reopen tells a wrong live state from one that was stored or
    // loaded wrongly.
    verify("before close");
    close();
    open();
    verify("after reopen");
  }
  close();
}

INSTANTIATE_TEST_SUITE_P(
    StoreModes, RandomOps,
    ::testing::Values(Scenario{ksfs::fsmDisk, false, 1, {10000, 1000, 0}, 1000},
                      Scenario{ksfs::fsmContainer, true, 1, {10000, 1000, 0}, 1000},
                      Scenario{ksfs::fsmMemory, false, 0, {7, 1000, 0}, 9},
                      Scenario{ksfs::fsmTemporary, true, 1, {3, 1000, 1024}, -1},
                      Scenario{ksfs::fsmDisk, true, 0, {1, 1000, 0}, 0},
                      Scenario{ksfs::fsmContainer, false, 0, {5, 1000, 0}, 3}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
      // Test names must be unique, and the index keeps them so even if a mode and encryption pair
      // is listed twice.
      return std::string(testing::ModeName(info.param.mode)) + (info.param.encrypted ? "Encrypted" : "Plain") +
             std::to_string(info.index);
    });

}  // namespace
}  // namespace kvt
