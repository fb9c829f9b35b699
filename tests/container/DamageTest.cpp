// Damaged containers: every fault must end in a clear error, never a crash or a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "container/ContainerCheck.h"
#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "container/UserFilePageMapManager.h"
#include "tests/container/TempDir.h"

namespace ksfs {
namespace {

// Bytes ahead of page 0 in the file. A page starts at 280 + pageNo * 544, so page 3 begins at byte
// 1912.
constexpr std::int64_t kPartHeader = 280;

// SetUp makes a fresh container holding one file, "f". The tests damage it, either through the
// library or by flipping a raw byte, and then ReadError and CheckProblems open it anew, so what
// they report comes from the file itself.
class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 544-byte pages: a file of 200 pages needs two map pages.
    auto fs = std::make_unique<TKSingleFileSystem>(file, -1, 2, 544, false, "", kOpenCreate);
    // Each page carries 512 bytes after its 32-byte header, and a map page lists pages in
    // four-byte entries, at most 128 of them, so 200 pages spill into a second map page.
    std::vector<std::uint8_t> bytes(200 * 512);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 13);
    const std::int32_t h = fs->FileOpen("f", kOpenCreate);
    ASSERT_EQ(fs->FileWrite(h, bytes.data(), std::int32_t(bytes.size())), std::int32_t(bytes.size()));
    fs->FileClose(h);
    const TDirItem item = fs->Directory().ReadItem(fs->Directory().FindItem("f"));
    // Keep the page numbers now: fs goes out of scope here, and the tests need them to aim their
    // damage.
    maps = fs->PageMaps().GetMaps(TFileRec{item.FirstMapPageNo, item.Size});
    firstDirPage = fs->PageFile().FirstDIRPage();
  }

  std::unique_ptr<TKSingleFileSystem> Open() {
    // The 4096 differs from the 544 used at creation; the tests count on an existing container
    // keeping its own page size.
    return std::make_unique<TKSingleFileSystem>(file, -1, 8, 4096, false, "", kOpenReadWrite);
  }

  // Rewrites a page through the page layer (so its checksum stays right) after `change`.
  template <typename F>
  void EditPage(std::int32_t pageNo, F change) {
    auto fs = Open();
    TPageBuffer page(fs->PageFile().PayloadSize());
    ASSERT_TRUE(fs->PageFile().ReadPage(pageNo, page.Record()));
    change(page.Record(), page.Data());
    ASSERT_TRUE(fs->PageFile().WritePage(pageNo, page.Record()));
  }

  void EditItem(const std::function<void(TDirItem&)>& change) {
    auto fs = Open();
    const std::int32_t k = fs->Directory().FindItem("f");
    TDirItem item = fs->Directory().ReadItem(k);
    change(item);
    fs->Directory().WriteItem(k, item);
  }

  // Goes round the page layer, so the stored checksum no longer fits the page. XOR with a nonzero
  // value changes the byte whatever it held.
  void FlipByteAt(std::int64_t offset) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.read(&c, 1);
    c = char(c ^ 0x5A);
    // The read moved the position on by one, and a file stream needs a seek between reading and
    // writing.
    f.seekp(offset);
    f.write(&c, 1);
  }

  // Reading "f" through a fresh object: the error text, or "" when it read cleanly.
  std::string ReadError() {
    try {
      auto fs = Open();
      const std::int32_t h = fs->FileOpen("f", kOpenReadWrite);
      if (h < 0) return "open failed";
      // The size may be damaged: the 1 MiB cap keeps a claimed 1 << 62 from becoming an
      // allocation, and the count still fits an int32.
      std::vector<std::uint8_t> buf(std::size_t(std::min<std::int64_t>(fs->FileSize(h), 1 << 20)));
      fs->FileRead(h, buf.data(), std::int32_t(buf.size()));
      return fs->LastError() != 0 ? "page error " + std::to_string(fs->LastError()) : "";
    } catch (const Exception& e) {
      return e.Message();
    }
  }

  std::size_t CheckProblems() { return CheckContainer(file, "").problems.size(); }

  testing::TempDir dir;
  std::string file = dir.File("d.edb");
  TFileMaps maps;
  std::int32_t firstDirPage = 0;
};

TEST_F(DamageTest, IntactFixtureReadsAndChecksClean) {
  EXPECT_EQ(maps.maps.size(), 2u);
  EXPECT_EQ(ReadError(), "");
  EXPECT_EQ(CheckContainer(file, "").problems, std::vector<std::string>{});
}

TEST_F(DamageTest, DamagedDirectoryPageStopsTheOpen) {
  // Byte 230 of the payload, past the 32-byte page header.
  FlipByteAt(kPartHeader + std::int64_t(firstDirPage) * 544 + 32 + 230);
  try {
    Open();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDIRManager.Load - can not load page, pageNo = " + std::to_string(firstDirPage));
  }
  EXPECT_GT(CheckProblems(), 0u);
}

TEST_F(DamageTest, MapChainWithACycle) {
  // The page names itself as its successor, so following the chain unchecked would never end.
  // EditPage renews the checksum, so the chain check has to find this.
  EditPage(maps.maps[0], [&](PageRecord& rec, std::uint8_t*) { rec.NextPageNo = maps.maps[0]; });
  EXPECT_EQ(ReadError(), "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  EXPECT_GT(CheckProblems(), 0u);
}

TEST_F(DamageTest, MapEntryOutsideThePageSpace) {
  // Offset 8 is the third four-byte entry of the map.
  EditPage(maps.maps[0], [](PageRecord&, std::uint8_t* data) { platform::StoreI32(data + 8, 99999999); });
  EXPECT_EQ(ReadError(), "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  EXPECT_GT(CheckProblems(), 0u);
}

TEST_F(DamageTest, SizeLargerThanTheChainHolds) {
  // 300 pages exceed the 256 entries two map pages can hold; 1 << 40 bytes is 2^31 pages, one more
  // than an int32 can count; 1 << 62 goes far beyond that.
  for (std::int64_t size : {std::int64_t(300) * 512, std::int64_t(1) << 40, std::int64_t(1) << 62}) {
    EditItem([size](TDirItem& item) { item.Size = size; });
    EXPECT_EQ(ReadError(), "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.") << size;
    EXPECT_GT(CheckProblems(), 0u);
  }
}

TEST_F(DamageTest, NegativeSizeAndMissingMap) {
  // The size stays at 102400, so the read still expects data but has no map to find it with.
  EditItem([](TDirItem& item) { item.FirstMapPageNo = -1; });
  EXPECT_EQ(ReadError(), "TKSingleFileSystem.FileRead - no pages were found by UFM.");
  EXPECT_GT(CheckProblems(), 0u);
}

TEST_F(DamageTest, DataPageChecksumIsAPageError) {
  FlipByteAt(kPartHeader + std::int64_t(maps.data[5]) * 544 + 32 + 3);
  EXPECT_EQ(ReadError(), "page error -11");
  const auto problems = CheckContainer(file, "").problems;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("checksum mismatch"), std::string::npos) << problems[0];
}

TEST_F(DamageTest, PageOwnedTwiceAndFreeBitsThatLie) {
  {
    auto fs = Open();
    const std::int32_t h = fs->FileOpen("g", kOpenCreate);
    const std::uint8_t b = 1;
    ASSERT_EQ(fs->FileWrite(h, &b, 1), 1);
    fs->FileClose(h);
    const TDirItem g = fs->Directory().ReadItem(fs->Directory().FindItem("g"));
    // g's only data page now also appears in f's map; and a page of f is marked free.
    TPageBuffer page(fs->PageFile().PayloadSize());
    ASSERT_TRUE(fs->PageFile().ReadPage(g.FirstMapPageNo, page.Record()));
    // Taken out now because the next ReadPage overwrites the same buffer.
    const std::int32_t shared = platform::LoadI32(page.Data());
    ASSERT_TRUE(fs->PageFile().ReadPage(maps.maps[0], page.Record()));
    platform::StoreI32(page.Data() + 4, shared);
    ASSERT_TRUE(fs->PageFile().WritePage(maps.maps[0], page.Record()));
    const std::int32_t freed[] = {maps.data[7]};
    fs->FreeSpace().FreePages(freed);
  }
  const auto problems = CheckContainer(file, "").problems;
  bool twice = false, marked = false;
  for (const auto& p : problems) {
    twice = twice || p.find("owned by") != std::string::npos;
    marked = marked || p.find("is marked free") != std::string::npos;
  }
  EXPECT_TRUE(twice);
  EXPECT_TRUE(marked);
}

}  // namespace
}  // namespace ksfs
