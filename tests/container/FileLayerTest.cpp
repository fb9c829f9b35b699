/*
 * Tests the layer that gives named files one interface, TAbstractFile, whether they live in
 * memory, in a folder on disk or in a container reached through PFSManager. A file system hands
 * out file objects by name from OpenFile and takes them back with CloseFile; what closing does
 * differs, since memory and temporary files stay open for reuse by name. PFSManager keeps one file
 * system per container path until ReleaseHandle, and that state outlives a single test, so the
 * container fixture releases it after each one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "container/KSingleFileSystem.h"
#include "container/files/KvtFileManage.h"
#include "platform/File.h"
#include "tests/container/TempDir.h"

namespace ksfs {
namespace {

// Rewinds first and leaves the position at the end, so a test that cares about the position must
// not call it before looking.
std::string Text(TAbstractFile& f) {
  f.SetPosition(0);
  std::string s(std::size_t(f.Size()), '\0');
  f.ReadBuffer(s.data(), std::int32_t(s.size()));
  return s;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The fallback text makes a test fail visibly when f raises nothing. Exceptions of other types are
// passed on.
template <typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

TEST(MemoryFileSystem, ReopenKeepsOrEmptiesAndNamesIgnoreCase) {
  TMemoryPlainFileSystem fs("db");
  TAbstractFile* f = fs.OpenFile("Cheat.dat", true, false, false);
  f->WriteBuffer("hello", 5);
  fs.CloseFile(f);  // memory files stay
  // The first flag asks to create, the second to open read-only. Closing did not destroy the
  // object, so f may still be compared and comes back rewound.
  TAbstractFile* again = fs.OpenFile("CHEAT.DAT", false, true, false);
  EXPECT_EQ(again, f);
  EXPECT_EQ(again->Position(), 0);
  EXPECT_TRUE(again->ReadOnly());
  EXPECT_EQ(Text(*again), "hello");
  EXPECT_EQ(fs.OpenFile("cheat.dat", true, false, false)->Size(), 0);

  EXPECT_EQ(MessageOf([&] { fs.OpenFile("other.dat", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
  fs.OpenFile("b.idx", true, false, false);
  fs.OpenFile("c.IDX", true, false, false);
  std::vector<std::string> names;
  fs.GetFileNames(".idx", names);
  // Memory files are listed with their extension; the disk and container file systems below cut it
  // off.
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"b.idx", "c.IDX"}));
  EXPECT_TRUE(fs.RenameFile("b.idx", "d.idx"));
  EXPECT_FALSE(fs.RenameFile("d.idx", "c.idx"));  // would leave two of one name
  EXPECT_TRUE(fs.FileExists("D.IDX"));
  EXPECT_TRUE(fs.DeleteFile("d.idx"));
  EXPECT_FALSE(fs.DeleteFile("d.idx"));
}

TEST(AbstractFile, BufferErrorsAndCopy) {
  TMemoryPlainFileSystem fs("db");
  TAbstractFile* a = fs.OpenFile("a", true, false, false);
  std::string big(150000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
  a->WriteBuffer(big.data(), std::int32_t(big.size()));
  TAbstractFile* b = fs.OpenFile("b", true, false, false);
  // a stands at its end after the write, so a copy from the current position would yield nothing;
  // a count of 0 rewinds it.
  EXPECT_EQ(b->CopyFrom(*a, 0), std::int64_t(big.size()));  // 0: all of it, from the start
  EXPECT_EQ(Text(*b), big);
  char c[10];
  // Five bytes are left and ten are asked for: ReadBuffer raises instead of returning a short
  // read.
  b->SetPosition(b->Size() - 5);
  EXPECT_EQ(MessageOf([&] { b->ReadBuffer(c, 10); }), "TAbstractFile.ReadBuffer - Stream read error");
}

class DiskLayerTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(DiskLayerTest, DiskFilesAndNames) {
  TDiskPlainFileSystem fs(dir.Path());
  TAbstractFile* f = fs.OpenFile("cheat.dat", true, false, false);
  f->WriteBuffer("0123456789", 10);
  // The open file is found without regard to letter case, so one file is not opened twice; the
  // message gives the name as it was asked for.
  EXPECT_EQ(MessageOf([&] { fs.OpenFile("CHEAT.dat", false, false, false); }),
            "TDiskPlainFileSystem.OpenFile - File \"" + dir.Path() + "/CHEAT.dat\" is already open.");
  f->SetPosition(4);
  EXPECT_EQ(f->Write(nullptr, 0), 0);  // a write of nothing cuts the file here
  EXPECT_EQ(f->Size(), 4);
  f->SetSize(2);
  EXPECT_EQ(Text(*f), "01");
  fs.CloseFile(f);
  fs.OpenFile("walk.dat", true, false, false);
  std::vector<std::string> names;
  fs.GetFileNames(".dat", names);
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"cheat", "walk"}));
  EXPECT_TRUE(fs.RenameFile("cheat.dat", "old.dat"));
  EXPECT_TRUE(fs.FileExists("old.dat"));
  EXPECT_TRUE(fs.DeleteFile("old.dat"));
  EXPECT_FALSE(fs.FileExists("old.dat"));
  EXPECT_EQ(MessageOf([&] { fs.OpenFile("missing.dat", false, true, false); }),
            "Cannot open file \"" + dir.Path() + "/missing.dat\"");
}

TEST_F(DiskLayerTest, FileHeldForWritingElsewhereOpensReadOnly) {
  TDiskPlainFileSystem fs(dir.Path());
  fs.CloseFile(fs.OpenFile("t.dat", true, false, false));
  // DenyWrite on this handle keeps others from opening the file for writing, so other has to stay
  // open while fs tries; fs then falls back to reading.
  auto other = platform::File::Open(dir.File("t.dat"), platform::FileAccess::Read, platform::FileShare::DenyWrite,
                                    platform::FileDisposition::OpenExisting);
  ASSERT_TRUE(other);
  TAbstractFile* f = fs.OpenFile("t.dat", false, false, false);
  EXPECT_TRUE(f->ReadOnly());
}

TEST_F(DiskLayerTest, TemporaryFilesGoAway) {
  const std::string path = dir.File("tmp.dat");
  {
    // The inner block matters: destroying the file system is what removes tmp.dat, while CloseFile
    // leaves it in place.
    TTemporaryPlainFileSystem fs(dir.Path());
    TAbstractFile* f = fs.OpenFile("tmp.dat", true, false, false);
    f->WriteBuffer("abc", 3);
    fs.CloseFile(f);  // stays open: reused by name
    EXPECT_EQ(fs.OpenFile("tmp.dat", false, false, false), f);
    EXPECT_EQ(Text(*f), "abc");
    EXPECT_TRUE(std::filesystem::exists(path));
    fs.OpenFile("second.dat", true, false, false);
    EXPECT_TRUE(fs.DeleteFile("second.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("second.dat")));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

class ContainerLayerTest : public DiskLayerTest {
 protected:
  // Runs before the members are destroyed, so the container is released before dir removes its
  // folder. Otherwise the registry would carry an open container into the next test.
  void TearDown() override { PFSManager().ReleaseHandle(file); }
  std::string file = dir.File("base.edb");
};

TEST_F(ContainerLayerTest, RegistryHandsOutOneFileSystemPerContainer) {
  ASSERT_TRUE(PFSManager().CreateDatabase(file, "pw", dfmCompact, false));
  EXPECT_EQ(PFSManager().FindHandle(file, fsmContainer), nullptr);  // closed at once
  bool readOnly = false;
  TAbstractPlainFileSystem* fs = PFSManager().GetPFSHandle(file, "pw", dfmNormal, false, readOnly, fsmContainer);
  ASSERT_NE(fs, nullptr);
  EXPECT_FALSE(readOnly);
  EXPECT_TRUE(static_cast<TKSFSPlainFileSystem*>(fs)->IsEncrypted());
  // Same container in other letter case: the same file system.
  std::string upper = file;
  // The last 8 characters are base.edb, so the file name alone changes case and the folder part
  // stays as it is.
  upper.replace(upper.size() - 8, 8, "BASE.EDB");
  bool ro2 = true;
  EXPECT_EQ(PFSManager().GetPFSHandle(upper, "", dfmNormal, false, ro2, fsmContainer), fs);
  EXPECT_FALSE(ro2);

  TAbstractFile* f = fs->OpenFile("cheat.dat", true, false, false);
  f->WriteBuffer("record", 6);
  EXPECT_EQ(MessageOf([&] { fs->OpenFile("Cheat.Dat", false, false, false); }),
            "TKSFSPlainFileSystem.OpenFile - File \"Cheat.Dat\" is already open.");
  fs->CloseFile(f);
  fs->CloseFile(fs->OpenFile("cheat.idx", true, false, false));
  fs->CloseFile(fs->OpenFile("walk.dat", true, false, false));
  std::vector<std::string> names;
  fs->GetFileNames(".dat", names);
  EXPECT_EQ(Sorted(names), (std::vector<std::string>{"cheat", "walk"}));
  EXPECT_TRUE(fs->RenameFile("walk.dat", "walk2.dat"));
  EXPECT_TRUE(fs->DeleteFile("walk2.dat"));
  EXPECT_FALSE(fs->FileExists("walk2.dat"));

  // One release is enough although the handle was fetched twice: requests are not counted. fs and
  // the files opened from it must not be used afterwards.
  PFSManager().ReleaseHandle(file);
  EXPECT_EQ(PFSManager().FindHandle(file, fsmContainer), nullptr);
  // Reopened: the bytes are there.
  fs = PFSManager().GetPFSHandle(file, "pw", dfmNormal, false, readOnly, fsmContainer);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(Text(*fs->OpenFile("cheat.dat", false, false, false)), "record");
}

TEST_F(ContainerLayerTest, FailuresGiveNoFileSystem) {
  bool readOnly = false;
  EXPECT_EQ(PFSManager().GetPFSHandle(dir.File("none.edb"), "", dfmNormal, false, readOnly, fsmContainer), nullptr);
  ASSERT_TRUE(PFSManager().CreateDatabase(file, "pw", dfmNormal, false));
  EXPECT_EQ(PFSManager().GetPFSHandle(file, "bad", dfmNormal, false, readOnly, fsmContainer), nullptr);
  EXPECT_EQ(PFSManager().GetPFSHandle(file, "", dfmNormal, false, readOnly, TFileStoreMode(9)), nullptr);
  EXPECT_FALSE(PFSManager().CreateDatabase(dir.File("no/such/folder/x.edb"), "", dfmNormal, false));
}

TEST_F(ContainerLayerTest, ReadOnlyAttributeMakesTheContainerReadOnly) {
  ASSERT_TRUE(PFSManager().CreateDatabase(file, "", dfmNormal, false));
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  bool readOnly = false;
  TAbstractPlainFileSystem* fs = PFSManager().GetPFSHandle(file, "", dfmNormal, false, readOnly, fsmContainer);
  ASSERT_NE(fs, nullptr);
  EXPECT_TRUE(readOnly);
  EXPECT_THROW(fs->OpenFile("new.dat", true, false, false), Exception);
  EXPECT_FALSE(fs->FileExists("new.dat"));
  ::chmod(file.c_str(), 0644);
}

TEST_F(ContainerLayerTest, SecondProcessGetsTheContainerReadOnly) {
  ASSERT_TRUE(PFSManager().CreateDatabase(file, "", dfmNormal, false));
  // One pipe for each direction: the child reports on toParent once it holds the container, then
  // waits on toChild until the parent has finished looking.
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child has to leave through _exit. Returning would run the fixture's cleanup and the
  // remaining tests a second time in the child.
  if (pid == 0) {
    // The writer: holds the container open for writing until told to stop.
    char status = 'x';
    try {
      bool ro = false;
      TAbstractPlainFileSystem* fs = PFSManager().GetPFSHandle(file, "", dfmNormal, false, ro, fsmContainer);
      if (fs && !ro) {
        TAbstractFile* f = fs->OpenFile("shared.dat", true, false, false);
        f->WriteBuffer("from the writer", 15);
        // Brings the bytes to where the other process can read them; the file is still open when
        // the parent looks.
        f->Flush();
        status = 'w';
      }
    } catch (...) {
    }
    (void)!::write(toParent[1], &status, 1);
    char go;
    (void)!::read(toChild[0], &go, 1);
    ::_exit(status == 'w' ? 0 : 1);
  }
  char status = 0;
  // Blocks until the child has reported, so the open below meets a container that is already held.
  ASSERT_EQ(::read(toParent[0], &status, 1), 1);
  ASSERT_EQ(status, 'w');
  bool readOnly = false;
  TAbstractPlainFileSystem* fs = PFSManager().GetPFSHandle(file, "", dfmNormal, false, readOnly, fsmContainer);
  ASSERT_NE(fs, nullptr);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(Text(*fs->OpenFile("shared.dat", false, false, false)), "from the writer");
  // Without this the last request would get the registered read-only file system back instead of a
  // new attempt to open for writing.
  PFSManager().ReleaseHandle(file);
  (void)!::write(toChild[1], "g", 1);
  int code = -1;
  ::waitpid(pid, &code, 0);
  EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0);
  // With the writer gone the container opens for writing again.
  readOnly = false;
  ASSERT_NE(PFSManager().GetPFSHandle(file, "", dfmNormal, false, readOnly, fsmContainer), nullptr);
  EXPECT_FALSE(readOnly);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

TEST_F(ContainerLayerTest, ContainerFileReopensAtItsPositionWhenItsModeChanges) {
  ASSERT_TRUE(PFSManager().CreateDatabase(file, "", dfmNormal, false));
  bool readOnly = false;
  TAbstractPlainFileSystem* fs = PFSManager().GetPFSHandle(file, "", dfmNormal, false, readOnly, fsmContainer);
  ASSERT_NE(fs, nullptr);
  TAbstractFile* f = fs->OpenFile("t.dat", true, false, false);
  f->WriteBuffer("0123456789", 10);
  f->SetPosition(4);
  f->SetReadOnly(true);
  EXPECT_EQ(f->Position(), 4);
  char c[3];
  f->ReadBuffer(c, 3);
  EXPECT_EQ(std::string(c, 3), "456");
  f->SetExclusive(true);
  // 4 plus the 3 bytes just read; the position survives the change of mode.
  EXPECT_EQ(f->Position(), 7);
  EXPECT_EQ(f->Size(), 10);
  f->SetReadOnly(false);
  f->SetSize(5);
  EXPECT_EQ(Text(*f), "01234");
}

TEST(PlainFileSystemNames, ExtensionHelpers) {
  EXPECT_EQ(WithoutExtension("cheat.dat"), "cheat");
  EXPECT_EQ(WithoutExtension("a.b.idx"), "a.b");
  EXPECT_EQ(WithoutExtension("noext"), "noext");
  // The dot belongs to the folder part before the backslash, so the name has no extension.
  EXPECT_EQ(ExtensionOf("dir.x\\name"), "");
  EXPECT_EQ(GeometryOf(dfmLarge).pageSize, 8192);
  EXPECT_EQ(GeometryOf(dfmCompact).extentPageCount, 2);
}

}  // namespace
}  // namespace ksfs
