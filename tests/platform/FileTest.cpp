/*
 * Checks the file layer against a real temporary directory: names that differ only in case, share
 * modes, positioned and sequential transfers, and transfers over many slices. Each test works in a
 * directory of its own, which is removed afterwards. Share modes are tried from a forked child
 * while the parent holds the file, because they have to hold between processes. Failures are
 * reported through empty results, -1 or a FileError rather than by exceptions.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/File.h"

using namespace platform;

namespace {

// The directory name joins the process id and the test's name, so test programs running side by
// side do not meet in the same place.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mv-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that broke off may have left a directory of the same name behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

// Opens path in a child process and reports whether that open succeeded.
bool OpensInOtherProcess(const std::string& path, FileAccess access, FileShare share) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child reports only through its exit code. It leaves by _exit, which skips the exit
    // handlers and buffered output inherited from the test program.
    auto f = File::Open(path, access, share, FileDisposition::OpenExisting);
    ::_exit(f ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal counts as not having opened the file.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST_F(FileTest, ExistingNamesOpenWhateverTheirCase) {
  std::filesystem::create_directories(dir_ / "Edition");
  {
    // The inner block closes this exclusive handle before the file is opened again below.
    auto f = File::Open(Path("Edition/news.nwt"), FileAccess::Write, FileShare::Exclusive,
                        FileDisposition::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->Write("abc", 3), 3);
  }
  FileError err;
  auto f = File::Open(Path("EDITION/News.NWT"), FileAccess::Read, FileShare::DenyNone,
                      FileDisposition::OpenExisting, &err);
  ASSERT_TRUE(f) << FileErrorText(err);
  EXPECT_EQ(f->Size(), 3);
  // Path gives the name as it stands on disk, not the spelling that was asked for, for the
  // directory as well as the file.
  EXPECT_EQ(f->Path(), Path("Edition/news.nwt"));
  EXPECT_FALSE(File::Open(Path("nothing.nwt"), FileAccess::Read, FileShare::DenyNone,
                          FileDisposition::OpenExisting, &err));
  EXPECT_EQ(err, FileError::NotFound);
  EXPECT_EQ(FindFiles(dir_.string() + "/edition", "*.NWT"), std::vector<std::string>{"news.nwt"});
}

TEST_F(FileTest, ShareModesHoldBetweenProcesses) {
  const std::string path = Path("table.nwt");
  // The file is only created here: the temporary handle closes at the end of the statement and so
  // does not disturb the cases.
  ASSERT_TRUE(File::Open(path, FileAccess::ReadWrite, FileShare::DenyNone, FileDisposition::CreateNew));

  // Both sides are checked against each other: what the newcomer wants against what the holder
  // permits, and what the holder already has against what the newcomer permits. So a holder with
  // ReadWrite and DenyNone still blocks a reader that asks for DenyWrite.
  struct Case {
    FileAccess heldAccess;
    FileShare heldShare;
    FileAccess otherAccess;
    FileShare otherShare;
    bool opens;
  } cases[] = {
      // One writer or many readers: the writer denies writing to others.
      {FileAccess::ReadWrite, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyNone, true},
      {FileAccess::ReadWrite, FileShare::DenyWrite, FileAccess::ReadWrite, FileShare::DenyWrite, false},
      {FileAccess::Read, FileShare::DenyWrite, FileAccess::Read, FileShare::DenyWrite, true},
      {FileAccess::Read, FileShare::DenyWrite, FileAccess::ReadWrite, FileShare::DenyNone, false},
      // A reader that allows writers blocks a newcomer that denies writing.
      {FileAccess::ReadWrite, FileShare::DenyNone, FileAccess::Read, FileShare::DenyWrite, false},
      {FileAccess::Read, FileShare::Exclusive, FileAccess::Read, FileShare::DenyNone, false},
      {FileAccess::Read, FileShare::DenyNone, FileAccess::ReadWrite, FileShare::DenyNone, true},
  };
  for (const Case& c : cases) {
    // The handle lives for one pass only, so each case starts with the file unheld.
    auto held = File::Open(path, c.heldAccess, c.heldShare, FileDisposition::OpenExisting);
    ASSERT_TRUE(held);
    EXPECT_EQ(OpensInOtherProcess(path, c.otherAccess, c.otherShare), c.opens)
        << int(c.heldAccess) << "/" << int(c.heldShare) << " vs " << int(c.otherAccess) << "/"
        << int(c.otherShare);
  }
  // Closed files hold nothing.
  EXPECT_TRUE(OpensInOtherProcess(path, FileAccess::ReadWrite, FileShare::Exclusive));
}

TEST_F(FileTest, RefusedCreateAlwaysLeavesTheFileWhole) {
  const std::string path = Path("data.nwd");
  auto held = File::Open(path, FileAccess::ReadWrite, FileShare::DenyWrite, FileDisposition::CreateNew);
  ASSERT_EQ(held->WriteAt(0, "keep", 4), 4);
  FileError err;
  // CreateAlways empties an existing file, so the refusal has to come before that: the holder must
  // still see its 4 bytes.
  EXPECT_FALSE(File::Open(path, FileAccess::Write, FileShare::Exclusive, FileDisposition::CreateAlways, &err));
  EXPECT_EQ(err, FileError::SharingViolation);
  EXPECT_EQ(held->Size(), 4);
}

TEST_F(FileTest, PositionedAndSequentialIo) {
  auto f = File::Open(Path("io.bin"), FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways);
  ASSERT_TRUE(f);
  // The offset is beyond 4,294,967,296, so it would be cut off if it passed through 32 bits
  // anywhere.
  EXPECT_EQ(f->WriteAt(5'000'000'000ULL, "x", 1), 1);  // 64-bit offsets, sparse
  EXPECT_EQ(f->Size(), 5'000'000'001LL);
  ASSERT_TRUE(f->SetSize(10));
  // Four bytes before the end of 10 is position 6, and the write fills the file exactly up to its
  // end.
  EXPECT_EQ(f->Seek(-4, File::Whence::End), 6);
  EXPECT_EQ(f->Write("tail", 4), 4);
  char buf[16] = {};
  EXPECT_EQ(f->ReadAt(6, buf, sizeof buf), 4);  // short read at end of file
  EXPECT_EQ(std::string(buf, 4), "tail");
  EXPECT_TRUE(WildcardMatch("*.n?t", "KONS.NWT"));
  EXPECT_FALSE(WildcardMatch("*.nwt", "kons.nwd"));
}

// Vectored transfers move the slices' bytes in order from one position, across more slices
// than one system call takes, with empty slices anywhere and a short read at the end.
TEST_F(FileTest, VectoredIoMovesSlicesInOrder) {
  auto f = File::Open(Path("v.bin"), FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways);
  ASSERT_TRUE(f);
  std::string expected;
  std::vector<std::string> pieces;
  // The lengths run from 1 to 5 with every seventh piece empty, and the letter changes with each
  // piece, so lost or swapped slices show up in the joined text.
  for (int i = 0; i < 2500; ++i) pieces.push_back(i % 7 == 3 ? std::string() : std::string(1 + i % 5, char('a' + i % 26)));
  // The slices only point into pieces, which must stay unchanged as long as out is in use.
  std::vector<ConstIoSlice> out;
  for (const std::string& p : pieces) {
    out.push_back({p.data(), p.size()});
    expected += p;
  }
  // Starting at 100 leaves a gap before the data, which must read as zeros.
  ASSERT_EQ(f->WriteVAt(100, out), std::int64_t(expected.size()));
  std::string whole(expected.size() + 100, '?');
  ASSERT_EQ(f->ReadAt(0, whole.data(), whole.size()), std::int64_t(whole.size()));
  EXPECT_EQ(whole.substr(0, 100), std::string(100, '\0'));
  EXPECT_EQ(whole.substr(100), expected);
  // Read back in slices of other sizes, asking for 10 bytes more than the file has.
  std::vector<std::string> back;
  std::size_t asked = 0;
  for (int i = 0; asked < expected.size() + 10; ++i) {
    back.emplace_back(std::size_t(i % 3 == 0 ? 0 : 1 + i % 11), '?');
    asked += back.back().size();
  }
  // The slices are taken only once back is complete, since a growing vector moves its strings and
  // could leave the pointers stale.
  std::vector<IoSlice> in;
  for (std::string& b : back) in.push_back({b.data(), b.size()});
  ASSERT_EQ(f->ReadVAt(100, in), std::int64_t(expected.size()));
  std::string joined;
  for (const std::string& b : back) joined += b;
  EXPECT_EQ(joined.substr(0, expected.size()), expected);
  // Slices beyond the end of the file must be left untouched, so their filler is still there.
  EXPECT_EQ(joined.substr(expected.size()), std::string(asked - expected.size(), '?'));
  // A start far past the end gives 0, as at the end of a file, and not -1 for an error.
  EXPECT_EQ(f->ReadVAt(1u << 30, in), 0);
  auto reader = File::Open(Path("v.bin"), FileAccess::Read, FileShare::DenyNone, FileDisposition::OpenExisting);
  ASSERT_FALSE(reader);  // held exclusively
  // The exclusive hold ends with the handle, and the same open then succeeds.
  f.reset();
  reader = File::Open(Path("v.bin"), FileAccess::Read, FileShare::DenyNone, FileDisposition::OpenExisting);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->WriteVAt(0, out), -1);
  EXPECT_EQ(reader->LastError(), FileError::AccessDenied);
}
