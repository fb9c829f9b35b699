// A process killed during a flush: the blocks of new memo values are in T.bdf, the blob header
// file is still the one the flush before saved. Every memo must read as that file has it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// Snapshots a folder as file name to whole contents. Binary mode keeps the bytes as they are on
// disk, so that a copy written back from the map is exact.
std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// Fills n letters from a linear congruential generator: the same n and seed give the same text,
// and different seeds give different text, so a block read for the wrong memo shows. The letter
// comes from the bits above 16 because the low bits of such a generator repeat after a few steps.
std::string Memo(std::size_t n, unsigned seed) {
  std::string s(n, ' ');
  std::uint32_t x = seed * 2654435761u + 7;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char('a' + (x >> 16) % 26);
  }
  return s;
}

std::vector<std::string> ReadMemos(TKorvelDataManager& dm) {
  std::vector<std::string> memos;
  for (std::int32_t n = 0; n < dm.RecordCount(); ++n) {
    TMemoryStream s;
    dm.ReadBLOBValue(&s, 1, n);
    memos.push_back(s.Data());
  }
  return memos;
}

TEST(CrashedFlush, MemosReadAsTheLastSavedBlobHeaderFileHasThem) {
  testing::ScratchDir dir;
  testing::TestLocation location(dir.Path(), ksfs::fsmDisk);
  {
    TkvCreateOptions options;
    // Small blocks make the longer memos span several: 550 characters need more than one block of
    // 64.
    options.BLOBCompression = 1;
    options.BlobBlockSize = 64;
    TKorvelDataManager creator("c", &location);
    creator.CreateTable({{"Titel", ftString, 12, false}, {"Text", ftMemo, 0, false}}, options, {});
  }
  TkvDatasetLink link;
  TKorvelDataManager* dm = kvGetDataManager("c", &location);
  ASSERT_EQ(dm->ConnectDataset(&link), kOpenOk) << dm->LastOpenError();
  std::vector<std::string> saved;
  for (unsigned r = 0; r < 4; ++r) {
    std::vector<std::uint8_t> rec(std::size_t(dm->Layout().RecordSize()));
    InitNewRecord(rec, dm->Layout(), dm->Header().LastAutoIncValue);
    SetStringField(rec.data(), dm->Layout(), 0, "r" + std::to_string(r));
    SetFieldNull(rec.data(), dm->Layout(), 1, false);
    // The blob record goes in first, and the value is written at RecordCount(), the place the
    // record will take once AppendRecord has run.
    dm->kvAddBLOBRecord();
    saved.push_back(Memo(100 + 150 * r, r));
    TMemoryStream s(saved.back());
    dm->WriteBLOBValue(&s, 1, dm->RecordCount());
    dm->AppendRecord(rec);
  }
  dm->FlushBuffers();
  for (unsigned round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Taken before this round's writes, so its c.bif is the one the last flush saved.
    const auto before = FolderBytes(dir.Path());
    std::vector<std::string> now;
    for (std::int32_t n = 0; n < dm->RecordCount(); ++n) {
      // The lengths go up and down between rounds: record 3 has 570 characters in round 0 and 200
      // in round 1, record 2 has 400 and then 630.
      now.push_back(Memo(std::size_t(60 + (n * 170 + round * 230) % 600), 10 * round + unsigned(n)));
      TMemoryStream s(now.back());
      dm->WriteBLOBValue(&s, 1, n);
    }
    dm->FlushBuffers();
    testing::ScratchDir crashed;
    for (const auto& [name, bytes] : FolderBytes(dir.Path())) {
      // The blob header file goes out last: the kill came before it.
      const std::string& keep = name == "c.bif" ? before.at(name) : bytes;
      std::ofstream(crashed.Path() + "/" + name, std::ios::binary) << keep;
    }
    {
      // A location of its own gives the copied table its own manager while dm still has the first
      // one open.
      testing::TestLocation at(crashed.Path(), ksfs::fsmDisk);
      TkvDatasetLink other;
      TKorvelDataManager* reopened = kvGetDataManager("c", &at);
      ASSERT_EQ(reopened->ConnectDataset(&other), kOpenOk) << reopened->LastOpenError();
      // Compared with the values of the flush before, not with those just written.
      EXPECT_EQ(ReadMemos(*reopened), saved);
      kvReleaseDataManager(reopened, &other);
    }
    EXPECT_EQ(ReadMemos(*dm), now);
    // The next round's snapshot holds the c.bif that describes these values.
    saved = now;
  }
  kvReleaseDataManager(dm, &link);
}

}  // namespace
}  // namespace kvt
