// The files a table leaves on disk do not depend on how its write log is written out: a table
// whose log goes out after every entry and one whose log goes out in runs at close end up with
// the same bytes in the record and index files, after the same appends, memo writes, rewrites
// and deletes. Where memo blocks land does depend on it (blocks let go are reused only once the
// blob header file that let them go is saved); the memos read back the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Runs the same operations on a copy of the new table in folder made and answers its files' bytes.
std::map<std::string, std::string> RunScript(const std::string& made, bool encrypted, std::int32_t cacheSize,
                                             TkvLogLimits limits) {
  testing::ScratchDir dir;
  for (const auto& e : std::filesystem::directory_iterator(made))
    std::filesystem::copy_file(e.path(), std::filesystem::path(dir.Path()) / e.path().filename());
  testing::TestLocation location(dir.Path(), ksfs::fsmDisk);
  TkvDatasetLink link;
  link.Password = encrypted ? "pass" : "";
  link.CacheSize = cacheSize;
  TKorvelDataManager* dm = kvGetDataManager("w", &location);
  dm->logLimits = limits;
  EXPECT_EQ(dm->ConnectDataset(&link), kOpenOk) << dm->LastOpenError();
  std::mt19937 rng(4711);
  auto text = [&](std::size_t max) {
    std::string s(rng() % (max + 1), ' ');
    for (char& c : s) c = char('a' + rng() % 26);
    return s;
  };
  auto image = [&](const std::string& title, std::int32_t number) {
    std::vector<std::uint8_t> rec(std::size_t(dm->Layout().RecordSize()));
    InitNewRecord(rec, dm->Layout(), dm->Header().LastAutoIncValue);
    SetStringField(rec.data(), dm->Layout(), 0, title);
    SetIntegerField(rec.data(), dm->Layout(), 1, number);
    SetFieldNull(rec.data(), dm->Layout(), 2, false);
    return rec;
  };
  auto memo = [&](std::int32_t physRecNo) {
    TMemoryStream s(text(500));
    dm->WriteBLOBValue(&s, 2, physRecNo);
  };
  for (int step = 0; step < 300; ++step) {
    const unsigned what = rng() % 10;
    if (what < 6 || dm->RecordCount() < 2) {
      dm->kvAddBLOBRecord();
      memo(dm->RecordCount());
      dm->AppendRecord(image(text(12), std::int32_t(rng() % 50)));
    } else if (what < 8) {
      const std::int32_t n = std::int32_t(rng() % unsigned(dm->RecordCount()));
      if (rng() % 2) memo(n);
      std::vector<std::uint8_t> rec = dm->ReadRecord(n);
      SetStringField(rec.data(), dm->Layout(), 0, text(12));
      dm->RewriteRecord(n, rec);
    } else {
      dm->kvDeleteRecord(std::int32_t(rng() % unsigned(dm->RecordCount())));
    }
  }
  std::string memos;
  for (std::int32_t n = 0; n < dm->RecordCount(); ++n) {
    TMemoryStream s;
    dm->ReadBLOBValue(&s, 2, n);
    memos += s.Data() + '\n';
  }
  kvReleaseDataManager(dm, &link);
  auto files = FolderBytes(dir.Path());
  for (const char* blobFile : {"w.bdf", "w.bif"}) EXPECT_EQ(files.erase(blobFile), 1u) << blobFile;
  files["memos read back"] = memos;
  return files;
}

TEST(WriteOut, TheFilesDoNotDependOnHowTheLogIsWrittenOut) {
  for (const bool encrypted : {false, true}) {
    for (const std::int32_t cacheSize : {1000, 0}) {
      SCOPED_TRACE(std::string(encrypted ? "encrypted" : "plain") + ", cache " + std::to_string(cacheSize));
      // The table is made once: its header holds when it was made.
      testing::ScratchDir made;
      {
        testing::TestLocation location(made.Path(), ksfs::fsmDisk);
        TkvCreateOptions options;
        options.Encrypted = encrypted;
        options.Password = encrypted ? "pass" : "";
        options.BLOBCompression = 1;
        options.BlobBlockSize = 64;
        TKorvelDataManager creator("w", &location);
        creator.CreateTable(
            {{"Titel", ftString, 12, false}, {"Zahl", ftInteger, 0, false}, {"Text", ftMemo, 0, false}}, options,
            {{"ByTitle", "Titel;Zahl", "Titel", "", 0}});
      }
      const auto alone = RunScript(made.Path(), encrypted, cacheSize, {1, 1000, 0});
      const auto runs = RunScript(made.Path(), encrypted, cacheSize, {1000000, 3600000, std::int64_t(1) << 40});
      ASSERT_GE(alone.size(), 2u);
      ASSERT_EQ(alone.size(), runs.size());
      for (const auto& [name, bytes] : alone) {
        ASSERT_TRUE(runs.count(name)) << name;
        const std::string& other = runs.at(name);
        std::size_t at = 0;
        while (at < bytes.size() && at < other.size() && bytes[at] == other[at]) ++at;
        EXPECT_TRUE(other == bytes) << name << ": " << bytes.size() << " and " << other.size()
                                    << " bytes, first difference at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace kvt
