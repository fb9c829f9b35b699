/*
 * Checks the directory without a container file: the byte layout of one item, the splitting and
 * matching of names, and an array of items that is resolved by path, updated and searched. An item
 * is known by its number, which is its place in the order of AddItem calls, and ParentID holds the
 * number of its folder or -1 for the root. A search starts with FindFirst, which fills a record;
 * FindNext continues from that record until it returns nonzero, and FindClose gives its slot back.
 * Lookups ignore case.
 */
#include <gtest/gtest.h>

#include <array>

#include "container/DIRArray.h"
#include "container/ItemPath.h"
#include "container/NameCollation.h"

namespace ksfs {
namespace {

// The folder flag and the folder attribute are set together, because searches filter on the
// attribute bits.
TDirItem MakeItem(const std::string& name, std::int32_t parent, bool folder = false) {
  TDirItem item;
  item.Name = name;
  item.ParentID = parent;
  item.Folder = folder;
  item.Attributes = folder ? kFolderAttribute : 0;
  return item;
}

TEST(DirItemCodec, RoundTripsEveryFieldAndCutsLongNames) {
  TDirItem item = MakeItem(std::string(300, 'n'), 7, true);
  item.FirstMapPageNo = 1234;
  item.Size = 0x123456789ALL;
  item.CreationTime = 0x01D0000000000001ULL;
  item.LastWriteTime = 0x01D0000000000002ULL;
  item.LastAccessTime = 0x01D0000000000003ULL;
  item.OwnPassword = true;
  item.Deleted = true;
  for (std::size_t i = 0; i < item.PasswordBlock.size(); ++i) item.PasswordBlock[i] = std::uint8_t(i + 1);
  std::array<std::uint8_t, kDirItemSize> raw{};
  // Encode must write the unused bytes too: one it skipped would still be 0xEE and fail the zero
  // check on bytes 484 to 511.
  raw.fill(0xEE);
  item.Encode(raw);
  // Fixed offsets, as existing containers have them.
  EXPECT_EQ(platform::LoadI32(raw.data() + 0), 1234);
  EXPECT_EQ(platform::LoadI64(raw.data() + 4), 0x123456789ALL);
  EXPECT_EQ(platform::LoadU32(raw.data() + 36), 16u);
  EXPECT_EQ(platform::LoadI32(raw.data() + 40), 7);
  EXPECT_EQ(raw[48], 1);
  EXPECT_EQ(raw[220], 1);
  EXPECT_EQ(raw[221], 1);
  EXPECT_EQ(raw[222], 1);
  // The name slot starts at 224. Of the 300 characters 259 are kept, in bytes 224 to 482, and byte
  // 483 holds the zero.
  EXPECT_EQ(raw[224 + 258], 'n');
  EXPECT_EQ(raw[224 + 259], 0);  // terminator of a cut name
  for (std::size_t i = 484; i < 512; ++i) EXPECT_EQ(raw[i], 0) << i;
  const TDirItem back = TDirItem::Decode(raw);
  EXPECT_EQ(back.Name, std::string(259, 'n'));
  EXPECT_EQ(back.Size, item.Size);
  EXPECT_EQ(back.LastAccessTime, item.LastAccessTime);
  EXPECT_EQ(back.PasswordBlock, item.PasswordBlock);
  EXPECT_TRUE(back.Folder && back.Deleted && back.OwnPassword);
}

TEST(DirItemCodec, UnterminatedNameStopsAtTheSlot) {
  std::array<std::uint8_t, kDirItemSize> raw{};
  // No byte is zero, so only the slot length can end the name.
  raw.fill('x');
  EXPECT_EQ(TDirItem::Decode(raw).Name.size(), kMaxItemNameLength);
}

// One trailing separator is dropped, then the path is cut at the last one left. A lone leading
// separator comes back as a backslash whichever kind was given, while a longer folder part keeps
// its own slashes.
TEST(ItemPathSplit, Cases) {
  struct Case {
    const char* path;
    bool hasFolder;
    const char* folder;
    const char* name;
  } cases[] = {
      {"a", false, "", "a"},
      {"a\\", false, "", "a"},
      {"\\a", true, "\\", "a"},
      {"/a", true, "\\", "a"},
      {"a/b\\c", true, "a/b", "c"},
      {"a\\b\\", true, "a", "b"},
  };
  for (const Case& c : cases) {
    const SplitItemPath s = SplitPath(c.path);
    EXPECT_EQ(s.hasFolder, c.hasFolder) << c.path;
    EXPECT_EQ(s.folder, c.folder) << c.path;
    EXPECT_EQ(s.name, c.name) << c.path;
  }
}

TEST(ItemWildcard, Cases) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"README", "*.*", true},  // no extension, still listed
      {"cheat.dat", "*.dat", true},
      {"cheat.dat", "*.DAT", true},
      {"cheat.dat", "*.idx", false},
      {"a", "a*", true},        // a final star matches nothing too
      {"ab", "a*b", true},
      {"a", "a*?", false},      // an inner star needs a non-empty rest
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"@", "`", false},        // 32 apart but not letters
      {"\xE0", "\xC0", true},   // Latin-1 letters in either case
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*b", false},
  };
  // The last case guards the running time: trying every way to spread ten inner stars over the
  // long run of a's before giving up on the b would take far too long.
  for (const Case& c : cases) EXPECT_EQ(ItemWildcardMatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

class DirArrayTree : public ::testing::Test {
 protected:
  // The tests use these numbers directly, so an item inserted before the end would shift them.
  // Tables holds 1, 2 and 4, Sub holds 5, and 0 and 3 lie at the root.
  void SetUp() override {
    dir.AddItem(MakeItem("Tables", -1, true));    // 0
    dir.AddItem(MakeItem("cheat.dat", 0));        // 1
    dir.AddItem(MakeItem("cheat.idx", 0));        // 2
    dir.AddItem(MakeItem("readme", -1));          // 3
    dir.AddItem(MakeItem("Sub", 0, true));        // 4
    dir.AddItem(MakeItem("deep", 4));             // 5
  }
  TDIRArray dir;
};

TEST_F(DirArrayTree, PathResolution) {
  struct Case {
    const char* path;
    std::int32_t start;
    std::int32_t result;
  } cases[] = {
      {"", -1, kBadPath},
      {"x", 99, kBadPath},
      {"\\", -1, kRootItem},
      {"/", -1, kRootItem},
      {"tables\\CHEAT.DAT", -1, 1},
      {"/Tables/cheat.idx", -1, 2},
      {"Tables\\Sub\\", -1, 4},          // trailing separator
      {"Tables\\\\Sub", -1, kBadPath},   // two separators in a row
      {"Tables\\Sub\\..\\cheat.dat", -1, 1},
      {"..", -1, kPathNotFound},         // never item 0
      {"..\\readme", -1, kPathNotFound},
      {"Tables\\..", -1, kRootItem},
      {"deep", 4, 5},                    // relative to a start folder
      {"\\readme", 4, 3},                // leading separator restarts at the root
      {"Tables\\nothing", -1, kPathNotFound},
      {"readme\\x", -1, kPathNotFound},
  };
  // A malformed path or a start number out of range gives kBadPath; a well-formed path that leads
  // nowhere gives kPathNotFound. Tables\Sub\..\cheat.dat walks 0, 4, back to 0, then 1.
  for (const Case& c : cases) EXPECT_EQ(dir.FindPath(c.path, c.start), c.result) << c.path;
}

TEST_F(DirArrayTree, DeletedItemsLeaveBothIndexesAndComeBack) {
  TDirItem item = dir.ReadItem(1);
  item.Deleted = true;
  // A deleted item keeps its slot, so ItemCount stays 6 and the other numbers do not move;
  // LiveCount alone drops.
  dir.UpdateItem(item, 1);
  EXPECT_EQ(dir.FindPath("Tables\\cheat.dat", -1), kPathNotFound);
  EXPECT_EQ(dir.Children(0), (std::vector<std::int32_t>{2, 4}));
  EXPECT_EQ(dir.LiveCount(), 5);
  EXPECT_EQ(dir.ItemCount(), 6);
  // Revived under another name and parent.
  item.Deleted = false;
  item.Name = "moved.dat";
  item.ParentID = 4;
  dir.UpdateItem(item, 1);
  EXPECT_EQ(dir.FindPath("Tables\\Sub\\MOVED.dat", -1), 1);
  // Children come in order of item number, not of arrival or name: 1 joined the folder last and
  // "deep" sorts before "moved.dat".
  EXPECT_EQ(dir.Children(4), (std::vector<std::int32_t>{1, 5}));
  EXPECT_EQ(dir.LiveCount(), 6);
}

TEST_F(DirArrayTree, SameNameInTwoFoldersAndRenameByCase) {
  dir.AddItem(MakeItem("CHEAT.DAT", 4));  // 6
  EXPECT_EQ(dir.FindPath("Tables\\Sub\\cheat.dat", -1), 6);
  EXPECT_EQ(dir.FindPath("Tables\\cheat.dat", -1), 1);
  TDirItem item = dir.ReadItem(1);
  // Old and new name are equal to the lookup, so an update that removed the old key after adding
  // the new one would lose the item.
  item.Name = "Cheat.Dat";
  dir.UpdateItem(item, 1);
  EXPECT_EQ(dir.ReadItem(1).Name, "Cheat.Dat");
  EXPECT_EQ(dir.FindPath("Tables\\cheat.dat", -1), 1);
}

TEST_F(DirArrayTree, DamagedParentIsNotFollowed) {
  TDirItem item = dir.ReadItem(5);
  // The update accepts a parent beyond the six items; the path walk has to refuse it.
  item.ParentID = 1000;
  dir.UpdateItem(item, 5);
  EXPECT_EQ(dir.FindPath("..", 5), kPathNotFound);
}

TEST_F(DirArrayTree, InvalidIndexesRaise) {
  EXPECT_THROW(dir.ReadItem(6), Exception);
  try {
    dir.UpdateItem(MakeItem("x", -1), -1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDIRArray.UpdateItem - invalid itemNo = -1");
  }
  try {
    // Shrinking below the six items in use would cut some off.
    dir.SetSize(2);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TDIRArray.SetSize - newSize < itemCount error.  newSize = 2 itemCount = 6");
  }
}

TEST_F(DirArrayTree, SearchFiltersByAttributesAndPattern) {
  TSearchRec rec;
  // Mask 0 leaves folders out.
  ASSERT_EQ(dir.FindFirst(0, "*.*", (0 & 0x1E) ^ 0x1E, rec), 0);
  std::vector<std::string> names{rec.Name};
  while (dir.FindNext(rec) == 0) names.push_back(rec.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"cheat.dat", "cheat.idx"}));
  dir.FindClose(rec);

  TSearchRec withFolders;
  // The third argument holds the attribute bits to leave out. Mask 0 gives 0x1E, which includes
  // the folder bit 16 and hides Sub; mask 16 gives 0x0E, so Sub is listed and the count is 3.
  ASSERT_EQ(dir.FindFirst(0, "*", (16 & 0x1E) ^ 0x1E, withFolders), 0);
  int count = 1;
  while (dir.FindNext(withFolders) == 0) ++count;
  EXPECT_EQ(count, 3);

  TSearchRec none;
  EXPECT_NE(dir.FindFirst(0, "*.bif", 0, none), 0);
  EXPECT_NE(dir.FindFirst(kPathNotFound, "*", 0, none), 0);
  // Slots are reused once closed.
  const std::int32_t slot = withFolders.FindHandle;
  dir.FindClose(withFolders);
  EXPECT_NE(dir.FindNext(withFolders), 0);
  TSearchRec again;
  dir.FindFirst(0, "*", 0, again);
  EXPECT_EQ(again.FindHandle, slot);
  EXPECT_NE(dir.FindNext(none), 0);
}

TEST(DirArraySearch, SizeAndTimesReachTheRecord) {
  TDIRArray dir;
  TDirItem item = MakeItem("big", -1);
  // The record splits the size: Size holds the low 32 bits, here 5, and FullSize joins both halves
  // to 12884901893.
  item.Size = (std::int64_t(3) << 32) + 5;
  item.LastWriteTime = 0x01D0000000000000ULL;
  dir.AddItem(item);
  TSearchRec rec;
  ASSERT_EQ(dir.FindFirst(-1, "BIG", 0, rec), 0);
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.FullSize(), item.Size);
  EXPECT_EQ(rec.FindData.LastWriteTime, item.LastWriteTime);
  EXPECT_NE(rec.Time, 0);
}

}  // namespace
}  // namespace ksfs

namespace ksfs {
namespace {

TEST(ItemNames, CaseFoldsByLocaleButAccentsCount) {
  EXPECT_EQ(CompareNames("Cheat.DAT", "cheat.dat"), 0);
  EXPECT_EQ(CompareNames("\xC4rger", "\xE4RGER"), 0);  // Windows-1252 umlauts in both cases
  EXPECT_NE(CompareNames("a", "\xE1"), 0);             // an accent is a different name
  EXPECT_LT(CompareNames("apple", "Banana"), 0);       // order ignores case
  // Sort keys must order names as CompareNames does. By plain bytes "Banana" would come first, as
  // B is 0x42 and a is 0x61.
  EXPECT_LT(NameSortKey("apple"), NameSortKey("Banana"));
  EXPECT_EQ(NameSortKey("\xC4rger"), NameSortKey("\xE4rger"));
}

}  // namespace
}  // namespace ksfs
