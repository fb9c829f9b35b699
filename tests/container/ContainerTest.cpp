/*
 * Runs the container file system against real files in a temporary folder, from directory items
 * and page maps down to full disks and passwords. Typically a test builds a container, changes it
 * through file handles and destroys the object, then opens the file again so that the checks see
 * what reached the disk. Small helpers create, fill and read back files, and a derived fixture
 * exposes which map and data pages a file occupies. Failures of the device are produced by a disk
 * part with a size limit, passed in through the part factory. Several tests finish with the
 * consistency checker, which must report no problems.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "container/ContainerCheck.h"
#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "container/UserFilePageMapManager.h"
#include "container/parts/KSFSDiskFile.h"
#include "platform/File.h"
#include "tests/container/TempDir.h"

namespace ksfs {
namespace {

// The two layouts under test. The compact one holds one directory item per page and 128 page
// numbers per map page, so limits that need large files in the normal layout are reached with
// small ones.
struct Geometry {
  std::int32_t pageSize, extent;
};
constexpr Geometry kCompact{544, 2};
constexpr Geometry kNormal{4096, 8};

std::unique_ptr<TKSingleFileSystem> Make(const std::string& file, Geometry g = kNormal,
                                         const platform::AnsiString& password = {}) {
  return std::make_unique<TKSingleFileSystem>(file, -1, g.extent, g.pageSize, false, password, kOpenCreate);
}

// Passes the normal geometry even for containers made as kCompact. Those tests still expect their
// files to read back, so an existing container has to keep the page size it was made with.
std::unique_ptr<TKSingleFileSystem> Open(const std::string& file, const platform::AnsiString& password = {},
                                         std::uint16_t mode = kOpenReadWrite) {
  return std::make_unique<TKSingleFileSystem>(file, -1, 8, 4096, false, password, mode);
}

// The i * 7 part alone repeats every 256 bytes; the i / 251 part shifts it, so swapped or repeated
// pages show up. With seed 1, byte 0 is 1 and byte 256 is 2. A shorter pattern is a prefix of a
// longer one with the same seed.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed + i * 7 + i / 251);
  return v;
}

// Replaces the file if it exists. A failed ASSERT leaves only this helper, not the calling test,
// which then carries on.
void WriteFile(TKSingleFileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::int32_t h = fs.FileOpen(path, kOpenCreate);
  ASSERT_GE(h, 0) << path;
  ASSERT_EQ(fs.FileWrite(h, bytes.data(), std::int32_t(bytes.size())), std::int32_t(bytes.size()));
  fs.FileClose(h);
}

// ASSERT needs a void function, so a failed open is recorded with EXPECT and followed by an
// explicit return. The empty result could equal an expected empty file, but the recorded failure
// still fails the test.
std::vector<std::uint8_t> ReadFile(TKSingleFileSystem& fs, const std::string& path) {
  const std::int32_t h = fs.FileOpen(path, kOpenReadWrite);
  EXPECT_GE(h, 0) << path;
  if (h < 0) return {};
  std::vector<std::uint8_t> out(std::size_t(fs.FileSize(h)));
  EXPECT_EQ(fs.FileRead(h, out.data(), std::int32_t(out.size())), std::int32_t(out.size()));
  fs.FileClose(h);
  return out;
}

// FindItem gives a slot index, negative when the path is unknown. In that case the test is marked
// failed and a default item comes back, so callers can read its fields without reading a bad slot.
TDirItem ItemOf(TKSingleFileSystem& fs, const std::string& path) {
  const std::int32_t k = fs.Directory().FindItem(path);
  EXPECT_GE(k, 0) << path;
  return k >= 0 ? fs.Directory().ReadItem(k) : TDirItem{};
}

class ContainerTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Must stay below dir, since its initialiser calls dir.
  std::string file = dir.File("c.edb");
};

// Paths are written with one mix of separators, letter case and leading slash and read back with
// another, so lookup must treat them as the same path. The inner scope destroys the writer before
// the reader opens the container.
TEST_F(ContainerTest, FilesSurviveReopenPlainAndEncrypted) {
  for (const char* password : {"", "s3cret"}) {
    {
      auto fs = Make(file, kNormal, password);
      EXPECT_EQ(fs->IsEncrypted(), *password != 0);
      ASSERT_TRUE(fs->ForceDirectories("Tables\\Sub"));
      WriteFile(*fs, "Tables\\cheat.dat", Pattern(10000));
      WriteFile(*fs, "/Tables/Sub/empty", {});
      WriteFile(*fs, "readme", Pattern(5, 9));
    }
    auto fs = Open(file, password);
    EXPECT_EQ(ReadFile(*fs, "tables/CHEAT.DAT"), Pattern(10000));
    EXPECT_EQ(ReadFile(*fs, "Tables\\Sub\\empty"), std::vector<std::uint8_t>{});
    EXPECT_EQ(ReadFile(*fs, "README"), Pattern(5, 9));
    // An empty file owns no pages at all: -1 marks the missing map.
    EXPECT_EQ(ItemOf(*fs, "Tables\\Sub\\empty").FirstMapPageNo, -1);
    EXPECT_TRUE(fs->Directory().DirectoryExists("Tables/Sub"));
  }
}

TEST_F(ContainerTest, PasswordIsCheckedBeforeAnythingOpens) {
  Make(file, kNormal, "right").reset();
  for (const char* wrong : {"", "wrong"}) {
    try {
      // The constructor must throw here. If it does not, FAIL ends the test; the empty password
      // counts as a wrong one for an encrypted container.
      Open(file, wrong);
      FAIL() << wrong;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "TKSingleFileSystem.Create - invalid password specified, file name = \"" + file + "\"");
    }
  }
  EXPECT_TRUE(TKSingleFileSystem::CheckPassword(file, "right"));
  EXPECT_FALSE(TKSingleFileSystem::CheckPassword(file, "Right"));
  EXPECT_TRUE(TKSingleFileSystem::IsFileEncrypted(file));
  // An unencrypted container ignores any password.
  const std::string plain = dir.File("plain.edb");
  Make(plain).reset();
  EXPECT_FALSE(TKSingleFileSystem::IsFileEncrypted(plain));
  EXPECT_NO_THROW(Open(plain, "whatever"));
}

// Numbers start at 0 and go on rising after a close, so "a" comes back as 2 and not as 0. An old
// handle therefore cannot reach a file opened later; calls with it return 0 or kErrBadHandle.
TEST_F(ContainerTest, HandlesCountUpAndAreNeverReused) {
  auto fs = Make(file);
  const std::int32_t a = fs->FileOpen("a", kOpenCreate);
  const std::int32_t b = fs->FileOpen("b", kOpenCreate);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  fs->FileClose(a);
  fs->FileClose(a);  // unknown by now: ignored
  EXPECT_EQ(fs->FileOpen("a", kOpenReadWrite), 2);
  // The null buffer is never written to, because the unknown handle ends the call first.
  EXPECT_EQ(fs->FileRead(a, nullptr, 1), 0);
  EXPECT_EQ(fs->FileSetSize(a, 1), kErrBadHandle);
}

TEST_F(ContainerTest, OpenCodes) {
  auto fs = Make(file);
  ASSERT_TRUE(fs->CreateDir("folder"));
  EXPECT_EQ(fs->FileOpen("folder", kOpenReadWrite), kErrOpenFailed);
  EXPECT_EQ(fs->FileOpen("missing", kOpenReadWrite), kErrOpenFailed);
  // Creating a file does not create its folder; ForceDirectories or CreateDir has to come first.
  EXPECT_EQ(fs->FileOpen("nofolder\\x", kOpenCreate), kErrOpenFailed);

  WriteFile(*fs, "busy", Pattern(100));
  const std::int32_t h = fs->FileOpen("busy", kOpenReadWrite);
  ASSERT_GE(h, 0);
  // Creating over an open file is refused and the open file keeps its bytes.
  EXPECT_EQ(fs->FileOpen("busy", kOpenCreate), kErrFileInUse);
  EXPECT_EQ(fs->LastError(), kErrFileInUse);
  EXPECT_FALSE(fs->FileDelete("busy"));
  fs->FileClose(h);
  EXPECT_EQ(ReadFile(*fs, "busy"), Pattern(100));
  // Creating over a closed file replaces it.
  WriteFile(*fs, "busy", Pattern(3));
  // Pattern(3) is a prefix of Pattern(100), so only the length shows that the old content is gone.
  EXPECT_EQ(ReadFile(*fs, "busy"), Pattern(3));
}

// With one item per page, file f0 sits in slot 0, f1 in slot 1 and so on. Deleting f2 leaves slot
// 2 open, "new" takes it, and the item and page counts stay at 5 instead of growing to 6.
TEST_F(ContainerTest, CompactContainerTakesAPagePerItemAndReusesDeletedSlots) {
  auto fs = Make(file, kCompact);
  for (int i = 0; i < 5; ++i) WriteFile(*fs, "f" + std::to_string(i), Pattern(10));
  TPageFileManager& pages = fs->PageFile();
  EXPECT_EQ(pages.DIRItemCount(), 5);
  EXPECT_EQ(pages.DIRPageCount(), 5);
  EXPECT_EQ(fs->Directory().ItemsPerPage(), 1);
  ASSERT_TRUE(fs->FileDelete("f2"));
  EXPECT_FALSE(fs->FileExists("f2"));
  WriteFile(*fs, "new", Pattern(20));
  EXPECT_EQ(pages.DIRItemCount(), 5);
  EXPECT_EQ(fs->Directory().FindItem("new"), 2);
  fs.reset();
  auto again = Open(file);
  EXPECT_EQ(ReadFile(*again, "new"), Pattern(20));
  EXPECT_EQ(ReadFile(*again, "f4"), Pattern(10));
  EXPECT_EQ(again->PageFile().DIRPageCount(), 5);
}

TEST_F(ContainerTest, LongNamesAreCutTo259) {
  auto fs = Make(file);
  const std::string name(300, 'q');
  WriteFile(*fs, name, Pattern(1));
  EXPECT_EQ(ItemOf(*fs, name.substr(0, 259)).Name, name.substr(0, 259));
  EXPECT_TRUE(fs->FileExists(name));  // looked up by its first 259 characters
}

TEST_F(ContainerTest, Rename) {
  auto fs = Make(file);
  WriteFile(*fs, "a.dat", Pattern(50));
  WriteFile(*fs, "b.dat", Pattern(60));
  // Names compare without regard to case, so "B.DAT" collides with b.dat. The next rename collides
  // only with the file itself and must be let through.
  EXPECT_FALSE(fs->FileRename("a.dat", "B.DAT"));  // target exists
  EXPECT_TRUE(fs->FileRename("a.dat", "A.Dat"));   // case only
  EXPECT_EQ(ItemOf(*fs, "a.dat").Name, "A.Dat");
  EXPECT_TRUE(fs->FileRename("A.Dat", "new\\deep\\moved.dat"));  // folders are made
  EXPECT_EQ(ReadFile(*fs, "new\\deep\\moved.dat"), Pattern(50));
  EXPECT_FALSE(fs->FileExists("A.Dat"));

  const std::int32_t h = fs->FileOpen("b.dat", kOpenReadWrite);
  // Renaming an open file is refused, and the refusal must come before the item is touched: both
  // its name and its write time have to be the same afterwards.
  const TDirItem before = ItemOf(*fs, "b.dat");
  EXPECT_FALSE(fs->FileRename("b.dat", "c.dat"));
  const TDirItem after = ItemOf(*fs, "b.dat");
  EXPECT_EQ(after.Name, before.Name);
  EXPECT_EQ(after.LastWriteTime, before.LastWriteTime);
  fs->FileClose(h);

  // A folder cannot move below itself.
  EXPECT_FALSE(fs->FileRename("new", "new\\deep\\inner"));
  EXPECT_TRUE(fs->Directory().DirectoryExists("new\\deep"));
}

TEST_F(ContainerTest, DeletingAFolderWithItemsIsRefused) {
  auto fs = Make(file);
  EXPECT_LT(fs->FileOpen("dir\\x", kOpenCreate), 0);  // no folder "dir": refused
  ASSERT_TRUE(fs->ForceDirectories("dir"));
  WriteFile(*fs, "dir\\x", Pattern(1));
  EXPECT_FALSE(fs->FileDelete("dir"));
  EXPECT_TRUE(fs->FileDelete("dir\\x"));
  EXPECT_TRUE(fs->FileDelete("dir"));
  // Nothing goes below a file.
  WriteFile(*fs, "plain", Pattern(1));
  EXPECT_LT(fs->FileOpen("plain\\x", kOpenCreate), 0);
  EXPECT_FALSE(fs->CreateDir("plain\\sub"));
  WriteFile(*fs, "other", Pattern(2));
  EXPECT_FALSE(fs->FileRename("other", "plain\\other"));
  EXPECT_TRUE(fs->FileExists("other"));
}

class PageMapTest : public ContainerTest {
 protected:
  // Data and map pages of a file.
  TFileMaps Maps(TKSingleFileSystem& fs, const std::string& path) {
    // Files without a map page return empty lists, since there is no chain to follow from -1.
    const TDirItem item = ItemOf(fs, path);
    if (item.FirstMapPageNo == -1) return {};
    return fs.PageMaps().GetMaps(TFileRec{item.FirstMapPageNo, item.Size});
  }
};

TEST_F(PageMapTest, OneByteMakesOneMapAndOneDataPage) {
  auto fs = Make(file);
  WriteFile(*fs, "one", {42});
  const TFileMaps m = Maps(*fs, "one");
  EXPECT_EQ(m.maps.size(), 1u);
  EXPECT_EQ(m.data.size(), 1u);
  EXPECT_EQ(ItemOf(*fs, "one").Size, 1);
}

TEST_F(PageMapTest, WriteEndingOnAPageBoundaryTouchesOnlyItsPages) {
  auto fs = Make(file);
  // Payload is the part of a page that holds file bytes, so page boundaries in a file fall at its
  // multiples and not at multiples of 4096.
  const std::int32_t payload = fs->PageFile().PayloadSize();
  const std::int32_t h = fs->FileOpen("f", kOpenCreate);
  const auto page = Pattern(std::size_t(payload));
  ASSERT_EQ(fs->FileWrite(h, page.data(), payload), payload);
  EXPECT_EQ(Maps(*fs, "f").data.size(), 1u);
  std::vector<std::int32_t> range;
  TDirItem item = ItemOf(*fs, "f");
  TFileRec rec{item.FirstMapPageNo, item.Size};
  // A range of exactly one payload covers one page. Treating its end offset as a byte inside the
  // range would ask for a second page.
  ASSERT_TRUE(fs->PageMaps().GetRangePages(rec, false, payload, 0, range));
  EXPECT_EQ(range.size(), 1u);
  ASSERT_EQ(fs->FileWrite(h, page.data(), payload), payload);
  EXPECT_EQ(Maps(*fs, "f").data.size(), 2u);
  // Rewriting exactly the first page leaves the second page's bytes alone.
  const auto other = Pattern(std::size_t(payload), 77);
  fs->FileSeek(h, 0, 0);
  ASSERT_EQ(fs->FileWrite(h, other.data(), payload), payload);
  fs->FileClose(h);
  std::vector<std::uint8_t> expect = other;
  expect.insert(expect.end(), page.begin(), page.end());
  EXPECT_EQ(ReadFile(*fs, "f"), expect);
}

TEST_F(PageMapTest, PartialWritesKeepNeighbouringBytesAndGapsReadAsZero) {
  for (const char* password : {"", "pw"}) {
    auto fs = Make(file, kNormal, password);
    const std::int32_t h = fs->FileOpen("f", kOpenCreate);
    const auto base = Pattern(9000);
    ASSERT_EQ(fs->FileWrite(h, base.data(), 9000), 9000);
    // The second argument picks the origin: 0 counts from the start, 1 from the current position
    // and 2 from the end. Seeking 10000 past the end of the 9000 bytes therefore lands on 19000.
    fs->FileSeek(h, 0, 100);
    const std::uint8_t mid[3] = {1, 2, 3};
    ASSERT_EQ(fs->FileWrite(h, mid, 3), 3);
    // Past the end: the gap reads back as zeros.
    EXPECT_EQ(fs->FileSeek(h, 2, 10000), 19000);
    ASSERT_EQ(fs->FileWrite(h, mid, 3), 3);
    EXPECT_EQ(fs->FileSize(h), 19003);
    fs->FileClose(h);
    std::vector<std::uint8_t> expect = base;
    std::memcpy(expect.data() + 100, mid, 3);
    // Fills bytes 9000 to 18999 with the zeros expected for the gap; the three bytes behind them
    // bring the size to 19003.
    expect.resize(19000, 0);
    expect.insert(expect.end(), mid, mid + 3);
    EXPECT_EQ(ReadFile(*fs, "f"), expect) << password;
  }
}

TEST_F(PageMapTest, ReadsStopAtTheSize) {
  auto fs = Make(file);
  WriteFile(*fs, "f", Pattern(10));
  const std::int32_t h = fs->FileOpen("f", kOpenReadWrite);
  std::uint8_t buf[20];
  // From position 8 of 10 only two bytes are left, so the read is short, and the next one gives 0.
  // A position beyond the end is allowed and also reads 0.
  fs->FileSeek(h, 0, 8);
  EXPECT_EQ(fs->FileRead(h, buf, 20), 2);
  EXPECT_EQ(fs->FileRead(h, buf, 20), 0);
  fs->FileSeek(h, 0, 50);
  EXPECT_EQ(fs->FileRead(h, buf, 20), 0);
  fs->FileClose(h);
}

TEST_F(PageMapTest, WritesAcrossMapPageBoundaries) {
  // 544-byte pages: 128 page numbers per map page.
  auto fs = Make(file, kCompact);
  const std::int32_t perMap = fs->PageMaps().PageNumbersPerMapPage();
  ASSERT_EQ(perMap, 128);
  const std::int32_t payload = fs->PageFile().PayloadSize();
  // Exactly 128 full data pages fill the first map page to its last entry, and a second map page
  // must not appear before it is needed.
  const auto exact = Pattern(std::size_t(perMap) * std::size_t(payload));
  WriteFile(*fs, "f", exact);
  TFileMaps m = Maps(*fs, "f");
  EXPECT_EQ(m.maps.size(), 1u);
  EXPECT_EQ(m.data.size(), std::size_t(perMap));
  // One more page adds a second map page and links the first to it.
  const std::int32_t h = fs->FileOpen("f", kOpenReadWrite);
  fs->FileSeek(h, 2, 0);
  // Two payloads and 5 bytes add three data pages, whose numbers all go into the second map page.
  const auto tail = Pattern(std::size_t(payload) * 2 + 5, 3);
  ASSERT_EQ(fs->FileWrite(h, tail.data(), std::int32_t(tail.size())), std::int32_t(tail.size()));
  fs->FileClose(h);
  m = Maps(*fs, "f");
  ASSERT_EQ(m.maps.size(), 2u);
  TPageBuffer first(payload);
  // Reads the first map page raw, to see the link on the page itself and not only through GetMaps.
  ASSERT_TRUE(fs->PageFile().ReadPage(m.maps[0], first.Record()));
  EXPECT_EQ(first.Record().NextPageNo, m.maps[1]);
  fs.reset();
  // Read back through a fresh object, so the chain comes from disk.
  auto again = Open(file);
  std::vector<std::uint8_t> expect = exact;
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadFile(*again, "f"), expect);
  // Cutting back below the boundary frees the second map page again.
  const std::int32_t h2 = again->FileOpen("f", kOpenReadWrite);
  // One byte less than 128 payloads still needs all 128 data pages but just one map page, so the
  // second map page must be released. Its number, kept in m from before the reopening, still names
  // the same page.
  EXPECT_EQ(again->FileSetSize(h2, std::int64_t(perMap) * payload - 1), std::int64_t(perMap) * payload - 1);
  again->FileClose(h2);
  EXPECT_EQ(Maps(*again, "f").maps.size(), 1u);
  EXPECT_TRUE(again->FreeSpace().IsPageFree(m.maps[1]));
}

TEST_F(PageMapTest, SetSizeToZeroFreesEveryPage) {
  auto fs = Make(file);
  WriteFile(*fs, "f", Pattern(100000));
  // The page list is taken before the cut, because afterwards the item no longer leads to any
  // page.
  const TFileMaps m = Maps(*fs, "f");
  ASSERT_FALSE(m.data.empty());
  const std::int32_t h = fs->FileOpen("f", kOpenReadWrite);
  EXPECT_EQ(fs->FileSetSize(h, 0), 0);
  EXPECT_EQ(fs->FileSeek(h, 1, 0), 0);
  EXPECT_EQ(ItemOf(*fs, "f").FirstMapPageNo, -1);
  EXPECT_EQ(ItemOf(*fs, "f").Size, 0);
  for (std::int32_t p : m.maps) EXPECT_TRUE(fs->FreeSpace().IsPageFree(p)) << p;
  for (std::int32_t p : m.data) EXPECT_TRUE(fs->FreeSpace().IsPageFree(p)) << p;
  // A later write starts a new map.
  const std::uint8_t b = 5;
  ASSERT_EQ(fs->FileWrite(h, &b, 1), 1);
  EXPECT_NE(ItemOf(*fs, "f").FirstMapPageNo, -1);
  fs->FileClose(h);
  EXPECT_EQ(ReadFile(*fs, "f"), std::vector<std::uint8_t>{5});
}

TEST_F(PageMapTest, SetSizeGrowsWithZeros) {
  auto fs = Make(file, kCompact);
  const std::int32_t h = fs->FileOpen("f", kOpenCreate);
  // 3000 bytes span several 544-byte pages, so newly added pages must be zeroed as well. The
  // position moves along to the new end.
  EXPECT_EQ(fs->FileSetSize(h, 3000), 3000);
  EXPECT_EQ(fs->FileSeek(h, 1, 0), 3000);
  fs->FileClose(h);
  EXPECT_EQ(ReadFile(*fs, "f"), std::vector<std::uint8_t>(3000, 0));
}

// Old bytes could come back in two ways. Growing from 10 to 300 exposes bytes 10 to 299 of the
// same page, and the write at 2000 exposes 300 to 999 inside its gap. Both stretches must read as
// zero, giving 10 old bytes, 1990 zeros and the final 7.
TEST_F(PageMapTest, BytesOfAnEarlierLongerFileNeverReappear) {
  auto fs = Make(file);
  const std::int32_t h = fs->FileOpen("f", kOpenCreate);
  const auto old = Pattern(1000, 99);
  ASSERT_EQ(fs->FileWrite(h, old.data(), 1000), 1000);
  ASSERT_EQ(fs->FileSetSize(h, 10), 10);
  ASSERT_EQ(fs->FileSetSize(h, 300), 300);  // grown again within the same page
  fs->FileSeek(h, 0, 2000);
  const std::uint8_t b = 7;
  ASSERT_EQ(fs->FileWrite(h, &b, 1), 1);  // a gap behind the old end
  fs->FileClose(h);
  std::vector<std::uint8_t> expect(old.begin(), old.begin() + 10);
  expect.resize(2000, 0);
  expect.push_back(7);
  EXPECT_EQ(ReadFile(*fs, "f"), expect);
}

TEST_F(ContainerTest, OwnPasswordFilesAskThroughTheCallback) {
  {
    auto fs = Make(file, kNormal, "outer");
    // The third argument gives this file its own password, separate from the container's "outer".
    const std::int32_t h = fs->FileOpen("secret", kOpenCreate, "inner");
    ASSERT_GE(h, 0);
    const auto bytes = Pattern(5000);
    ASSERT_EQ(fs->FileWrite(h, bytes.data(), 5000), 5000);
    fs->FileClose(h);
  }
  auto fs = Open(file, "outer");
  EXPECT_TRUE(ItemOf(*fs, "secret").OwnPassword);
  // No callback and no dialog: cancelled.
  EXPECT_EQ(fs->FileOpen("secret", kOpenReadWrite), kErrOpenFailed);
  int asked = 0;
  // A wrong answer makes the open ask again: "nope" is rejected and "inner" accepted, so asked
  // ends at 2. Setting cancel, as the second callback does, ends the open with kErrOpenFailed.
  fs->OnPassword = [&](TKSingleFileSystem&, const platform::AnsiString& path, platform::AnsiString& pw, bool& cancel) {
    EXPECT_EQ(path, "secret");
    pw = ++asked == 1 ? "nope" : "inner";
    cancel = false;
  };
  const std::int32_t h = fs->FileOpen("secret", kOpenReadWrite);
  ASSERT_GE(h, 0);
  EXPECT_EQ(asked, 2);
  std::vector<std::uint8_t> back(5000);
  EXPECT_EQ(fs->FileRead(h, back.data(), 5000), 5000);
  EXPECT_EQ(back, Pattern(5000));
  fs->FileClose(h);
  fs->OnPassword = [](TKSingleFileSystem&, const platform::AnsiString&, platform::AnsiString&, bool& cancel) {
    cancel = true;
  };
  EXPECT_EQ(fs->FileOpen("secret", kOpenReadWrite), kErrOpenFailed);
}

TEST_F(ContainerTest, ReadOnlyContainerRefusesWrites) {
  Make(file).reset();
  {
    auto fs = Open(file);
    WriteFile(*fs, "f", Pattern(10));
  }
  auto fs = Open(file, {}, kOpenReadOnly);
  EXPECT_TRUE(fs->ReadOnly());
  // ReadFile asks for read-write access, and in a read-only container that open still succeeds;
  // the refusal comes with the write.
  EXPECT_EQ(ReadFile(*fs, "f"), Pattern(10));
  const std::int32_t h = fs->FileOpen("f", kOpenReadOnly);
  const std::uint8_t b = 1;
  // The calls report a refusal differently: FileWrite returns 0 and sets LastError, while
  // FileSetSize returns a negative code.
  EXPECT_EQ(fs->FileWrite(h, &b, 1), 0);
  EXPECT_NE(fs->LastError(), 0);
  EXPECT_LT(fs->FileSetSize(h, 0), 0);
  fs->FileClose(h);
  EXPECT_LT(fs->FileOpen("g", kOpenCreate), 0);
  EXPECT_FALSE(fs->FileDelete("f"));
  EXPECT_EQ(ReadFile(*fs, "f"), Pattern(10));
}

// A disk part on a device that fills up at `limit` bytes.
class FullDiskPart : public TKSFSDiskFile {
 public:
  FullDiskPart(const std::string& path, bool exclusive, bool readOnly, std::int64_t limit)
      : TKSFSDiskFile(path, exclusive, readOnly), limit_(limit) {}
  // Growing is all or nothing: a size above the limit throws before the real file is touched.
  void SetSize(std::int64_t size) override {
    if (size > limit_) throw Exception("There is not enough space on the disk.");
    TKSFSDiskFile::SetSize(size);
  }
  // Writes only what still fits, as a filling disk does. With a limit of 163840 and the position
  // at 163000, a write of 4096 bytes stores 840; at or beyond the limit it stores nothing and
  // returns 0.
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t room = limit_ - GetPosition();
    if (room <= 0) return 0;
    return TKSFSDiskFile::Write(buffer, std::min(count, room));
  }

 private:
  std::int64_t limit_;
};

TEST_F(ContainerTest, FullDiskReportsNoSpaceAndKeepsTheFile) {
  // 163840 bytes in total: enough for the 8000 bytes of "small", never for the 400000 of "big".
  const std::int64_t limit = 40 * 4096;
  auto factory = [limit](const std::string& path, bool, bool exclusive, bool readOnly) {
    return std::unique_ptr<TKSFSAbstractFile>(new FullDiskPart(path, exclusive, readOnly, limit));
  };
  auto fs = std::make_unique<TKSingleFileSystem>(file, std::int64_t(1) << 40, 8, 4096, false, "", kOpenCreate,
                                                 factory);
  int reported = 0;
  fs->OnNoSpace = [&](TKSingleFileSystem&) { ++reported; };
  WriteFile(*fs, "small", Pattern(8000));
  const std::int32_t h = fs->FileOpen("big", kOpenCreate);
  const auto big = Pattern(400000);
  // The write fails as a whole. It returns 0 instead of a partial count, the size stays 0, and
  // after reopening the item has no map page. OnNoSpace fires once for each failed call.
  EXPECT_EQ(fs->FileWrite(h, big.data(), std::int32_t(big.size())), 0);
  EXPECT_EQ(fs->LastError(), kErrNoSpace);
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(fs->FileSize(h), 0);
  EXPECT_EQ(fs->FileSetSize(h, 400000), kErrNoSpace);
  EXPECT_EQ(reported, 2);
  fs->FileClose(h);
  EXPECT_EQ(ReadFile(*fs, "small"), Pattern(8000));
  fs.reset();
  auto again = Open(file);
  EXPECT_EQ(ReadFile(*again, "small"), Pattern(8000));
  EXPECT_EQ(ItemOf(*again, "big").FirstMapPageNo, -1);
}

TEST_F(ContainerTest, DirectoryThatCannotGrowReportsNoSpace) {
  // 544-byte pages take a directory page per item; the device is full after a few.
  auto factory = [](const std::string& path, bool, bool exclusive, bool readOnly) {
    return std::unique_ptr<TKSFSAbstractFile>(new FullDiskPart(path, exclusive, readOnly, 24 * 544));
  };
  auto fs = std::make_unique<TKSingleFileSystem>(file, std::int64_t(1) << 40, 2, 544, false, "", kOpenCreate,
                                                 factory);
  int reported = 0;
  fs->OnNoSpace = [&](TKSingleFileSystem&) { ++reported; };
  int made = 0;
  std::int32_t h = 0;
  // The open runs before the count is tested, so h still holds the failing code when the loop ends
  // for lack of space. The limit of 100 only stops the loop if the device never fills.
  while ((h = fs->FileOpen("f" + std::to_string(made), kOpenCreate)) >= 0 && made < 100) {
    fs->FileClose(h);
    ++made;
  }
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 100);
  EXPECT_EQ(h, kErrOpenFailed);
  EXPECT_EQ(fs->LastError(), kErrNoSpace);
  EXPECT_EQ(reported, 1);
  // The create that failed must leave no half-made item behind; the check after closing confirms
  // this for the pages on disk.
  EXPECT_EQ(fs->PageFile().DIRItemCount(), made);
  fs.reset();
  EXPECT_EQ(CheckContainer(file, "").problems, std::vector<std::string>{});
}

TEST_F(ContainerTest, ChecksCleanAfterMixedOperations) {
  for (Geometry g : {kCompact, kNormal}) {
    for (const char* password : {"", "pw"}) {
      {
        auto fs = Make(file, g, password);
        ASSERT_TRUE(fs->ForceDirectories("a\\b"));
        // Sizes run from 0 for f0 to 33011 for f11, so the mix holds an empty file, files within
        // one page and files over many pages. The steps below then delete f3, move f4, cut f11 to
        // 100 bytes and replace f5 with one byte.
        for (int i = 0; i < 12; ++i) WriteFile(*fs, "a\\f" + std::to_string(i), Pattern(std::size_t(i) * 3001));
        const std::int32_t own = fs->FileOpen("a\\b\\own", kOpenCreate, "inner");
        const auto bytes = Pattern(7000);
        ASSERT_EQ(fs->FileWrite(own, bytes.data(), 7000), 7000);
        fs->FileClose(own);
        EXPECT_TRUE(fs->FileDelete("a\\f3"));
        EXPECT_TRUE(fs->FileRename("a\\f4", "a\\b\\f4"));
        const std::int32_t h = fs->FileOpen("a\\f11", kOpenReadWrite);
        EXPECT_EQ(fs->FileSetSize(h, 100), 100);
        fs->FileClose(h);
        WriteFile(*fs, "a\\f5", Pattern(1));
      }
      // Runs after the inner scope has closed the container, so the checker reads a finished file.
      const auto report = CheckContainer(file, password);
      EXPECT_EQ(report.problems, std::vector<std::string>{}) << g.pageSize << " " << password;
    }
  }
}

TEST_F(ContainerTest, InMemoryContainerStartsFromTheDiskFileAndLeavesItAlone) {
  {
    auto fs = Make(file);
    WriteFile(*fs, "kept", Pattern(3000));
  }
  // The whole file is kept byte for byte. After the in-memory object is gone, the comparison shows
  // that neither "added" nor any bookkeeping was written back.
  std::string before;
  ASSERT_TRUE(platform::ReadWholeFile(file, before));
  {
    // Create mode over an existing file opens its content in memory instead.
    TKSingleFileSystem fs(file, -1, 8, 4096, true, "", kOpenCreate);
    EXPECT_EQ(ReadFile(fs, "kept"), Pattern(3000));
    WriteFile(fs, "added", Pattern(10));
    EXPECT_EQ(ReadFile(fs, "added"), Pattern(10));
  }
  std::string after;
  ASSERT_TRUE(platform::ReadWholeFile(file, after));
  EXPECT_EQ(after, before);
}

TEST_F(ContainerTest, SearchThroughTheObject) {
  auto fs = Make(file);
  ASSERT_TRUE(fs->ForceDirectories("Tables"));
  for (const char* name : {"Tables\\cheat.dat", "Tables\\cheat.idx", "Tables\\walk.DAT", "Tables\\README"}) {
    WriteFile(*fs, name, Pattern(1));
  }
  // Zero means a match, from FindFirst as well as FindNext. FindClose runs whether or not anything
  // was found, and sorting keeps the checks independent of slot order.
  auto names = [&](const std::string& pattern, std::uint32_t mask) {
    std::vector<std::string> out;
    TSearchRec rec;
    if (fs->FindFirst(pattern, mask, rec) == 0) {
      do out.push_back(rec.Name);
      while (fs->FindNext(rec) == 0);
    }
    fs->FindClose(rec);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The extension matches without regard to case, and names come back as stored, without their
  // folder.
  EXPECT_EQ(names("\\Tables\\*.dat", 0), (std::vector<std::string>{"cheat.dat", "walk.DAT"}));
  EXPECT_EQ(names("Tables/*.*", 0).size(), 4u);  // README has no extension and is listed
  EXPECT_EQ(names("*", 0), std::vector<std::string>{});  // folders left out
  // Mask 16 lets folders into the result, which mask 0 leaves out.
  EXPECT_EQ(names("*", 16), std::vector<std::string>{"Tables"});
  EXPECT_EQ(names("Missing\\*", 16), std::vector<std::string>{});
}

TEST_F(ContainerTest, PasswordDialogIsTheFallback) {
  {
    auto fs = Make(file);
    const std::int32_t h = fs->FileOpen("own", kOpenCreate, "pw");
    ASSERT_GE(h, 0);
    fs->FileClose(h);
  }
  std::string caption, prompt;
  // The dialog is shared by all containers and is used here because fs has no OnPassword callback.
  SetPasswordDialog([&](const platform::AnsiString& c, const platform::AnsiString& p, platform::AnsiString& value) {
    caption = c;
    prompt = p;
    value = "pw";
    return true;
  });
  auto fs = Open(file);
  const std::int32_t h = fs->FileOpen("own", kOpenReadWrite);
  // Removed before the checks, since the lambda refers to locals of this test and must not be
  // called after they are gone.
  SetPasswordDialog({});
  EXPECT_GE(h, 0);
  EXPECT_EQ(caption, "Password for \"own\"");
  EXPECT_EQ(prompt, "Enter password: ");
}

// The message puts the file name in quotes, so a quote inside the name is doubled to keep its end
// clear: a"b.edb appears as a""b.edb.
TEST_F(ContainerTest, InvalidPasswordMessageDoublesQuotes) {
  const std::string odd = dir.File("a\"b.edb");
  Make(odd, kNormal, "pw").reset();
  try {
    Open(odd, "no");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TKSingleFileSystem.Create - invalid password specified, file name = \"" + dir.Path() +
                               "/a\"\"b.edb\"");
  }
}

}  // namespace
}  // namespace ksfs
