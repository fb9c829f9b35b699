// The page layer: creating and opening containers, header checks, page checksums and
// encryption, LastError codes, growth, read-only use and the guard against writing with a
// key that only passed the 16-bit password check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "container/PageFileManager.h"
#include "container/crypto/Checksums.h"
#include "container/crypto/PasswordBlock.h"
#include "container/parts/PartHeader.h"
#include "platform/Bytes.h"
#include "tests/container/TestSupport.h"

namespace ksfs {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// Offsets inside the container header are added to this, because part 0 starts with a part header
// of its own. Page p begins at kHeaderAt + p * pageSize, so page 0 is the page that holds the
// container header.
constexpr std::int64_t kHeaderAt = kPartHeaderSize;  // container header offset in part 0

// Returns the text of a thrown Exception, so a test can compare the exact message. Anything not
// derived from Exception passes through and fails the test.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  // A fixed text rather than an empty one: the header table uses it as the expected result for
  // damage that must be accepted.
  return "(no exception)";
}

std::unique_ptr<TPageFileManager> Create(const std::string& path, const std::string& pw = "",
                                         std::int32_t pageSize = 4096, std::int32_t extent = 8) {
  return std::make_unique<TPageFileManager>(path, kOpenCreate, pw, 1 << 30, false, pageSize, extent);
}

std::unique_ptr<TPageFileManager> Open(const std::string& path, const std::string& pw = "",
                                       std::uint16_t mode = kOpenReadWrite) {
  return std::make_unique<TPageFileManager>(path, mode, pw, -1, false, 4096, 8);
}

// The cast keeps the low 8 bits: with seed 1, byte 40 is 31 + 280 + 1 = 312, stored as 56. The i
// >> 5 term stops the bytes from repeating every 256 positions, so data read from the wrong offset
// shows up.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 5));
  return b;
}

// Works on a buffer of its own, so encryption in place never reaches the caller's data. The data
// must fit in PayloadSize(), since the copy has no bound. Its size goes to WritePage as the
// length, so a short write is checksummed over those bytes and not the full payload.
bool Write(TPageFileManager& m, std::int32_t page, const Bytes& data, std::uint8_t type = ptData,
           std::uint8_t enc = 0, std::uint8_t csum = 0) {
  TPageBuffer buf(m.PayloadSize());
  std::copy(data.begin(), data.end(), buf.Data());
  buf.Record().PageType = type;
  buf.Record().EncryptionType = enc;
  buf.Record().ChecksumType = csum;
  return m.WritePage(page, buf.Record(), static_cast<std::int32_t>(data.size()));
}

// Rewrites header bytes on disk and fixes the header checksum, as a tool would.
void PatchHeader(const std::string& path, std::size_t at, const Bytes& bytes, bool fixChecksum = true) {
  Bytes f = ReadAll(path);
  std::copy(bytes.begin(), bytes.end(), f.begin() + kHeaderAt + static_cast<std::ptrdiff_t>(at));
  // The checksum sits at offset 8 and covers offsets 12 to 255 (12 + 244 = 256). The signature in
  // bytes 0 to 7 is outside it. Recomputing it lets a patched field get past the checksum, so the
  // check on the field itself is what gets tested.
  if (fixChecksum)
    platform::StoreU32(f.data() + kHeaderAt + 8, XorChecksum32(std::span(f.data() + kHeaderAt + 12, 244)));
  WriteAll(path, f);
}

TEST(PageFileManager, CreationChecksRunBeforeAnyFileIsTouched) {
  TempDir dir;
  // Each row breaks one rule: 543 is one below the smallest page, 0 is no extent at all, and 3
  // does not divide the 4096 pages that a PFS page covers at page size 544.
  struct Case {
    std::int32_t pageSize, extent;
    const char* message;
  } cases[] = {
      {543, 8, "TPageFileManager.Create - page size should be >= 544bytes ."},
      {4096, 0, "TPageFileManager.Create - extent page count should be >= 1 Page."},
      {544, 3, "TPageFileManager.Create - page size 544 with 3 pages per extent gives no whole number of extents per map page."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Message([&] { Create(dir / "c", "", c.pageSize, c.extent); }), c.message);
    EXPECT_FALSE(platform::FileExists(dir / "c"));
    // Opening must report a missing file, which shows that the refused creation left nothing
    // behind.
    EXPECT_EQ(Message([&] { Open(dir / "c"); }), "File '" + dir / "c" + "' not found");
  }
  EXPECT_EQ(Message([&] { Create(dir / "c", std::string(33, 'p')); }), "Password length should be shorter then 32");
  EXPECT_FALSE(platform::FileExists(dir / "c"));
  auto m = Create(dir / "c", "", 544, 2);
  // The smallest page, 544 bytes, is a 32-byte page header plus 512 bytes of payload.
  EXPECT_EQ(m->DirectoryPageLength(), 512);  // one directory item per page
}

TEST(PageFileManager, NewContainerHeader) {
  TempDir dir;
  {
    auto m = Create(dir / "plain");
    // The header already counts page 0, but only its 256 header bytes exist. The rest of that page
    // appears when AddPages first grows the file.
    EXPECT_EQ(m->HugeFile().GetSize(), 256);
    EXPECT_EQ(m->PageKey(), "");
  }
  const Bytes f = ReadAll(dir / "plain");
  ASSERT_EQ(f.size(), static_cast<std::size_t>(kHeaderAt + 256));
  const std::uint8_t* h = f.data() + kHeaderAt;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 8), "KVSFSSGN");
  EXPECT_EQ(Bytes(h + 12, h + 16), (Bytes{0x66, 0x66, 0x26, 0x40}));
  EXPECT_EQ(platform::LoadU32(h + 8), XorChecksum32(std::span(h + 12, 244)));
  const std::int32_t expect[] = {4096, 8, 1, 0, 0, 0, 0, 0, 1};  // offsets 16..48
  for (int i = 0; i < 9; ++i) EXPECT_EQ(platform::LoadI32(h + 16 + 4 * i), expect[i]) << i;
  // The password block occupies offsets 52 to 223 (172 bytes). Without a password it stays zero,
  // like the tail after it.
  EXPECT_TRUE(std::all_of(h + 52, h + 256, [](auto c) { return c == 0; }));

  auto e = Create(dir / "enc", "580371946");
  EXPECT_EQ(e->EncryptionType(), kEncryptionAES256);
  std::string key;
  // The block must give back the very key the open container encrypts with; otherwise a later open
  // with the same password could not read its pages.
  EXPECT_TRUE(CheckPasswordBlock(std::span<const std::uint8_t, kPasswordBlockSize>(e->PasswordBlock().data(), 172),
                                 "580371946", &key));
  EXPECT_EQ(key, e->PageKey());
  EXPECT_EQ(e->PageKey().size(), kPageKeySize);
}

TEST(PageFileManager, DamagedHeadersAreRefused) {
  TempDir dir;
  // The temporary manager is destroyed at the end of this statement, so the file is closed before
  // it is read back.
  Create(dir / "c");
  const Bytes good = ReadAll(dir / "c");
  const std::string corrupted = "TKSingleFileSystem.LoadHeader - Invalid KSFS file, header is corrupted.";
  // Rows that leave the checksum stale show which bytes it covers; rows that fix it show which
  // fields are checked by value. A changed version is accepted, while zero sizes and a zero page
  // count are not.
  struct Case {
    const char* what;
    std::size_t at;
    Bytes bytes;
    bool fixChecksum;
    std::string message;
  } cases[] = {
      {"byte in the checked range", 100, {1}, false, corrupted},
      {"last checked byte", 255, {1}, false, corrupted},
      {"page count", 48, {2}, false, corrupted},
      {"signature", 0, {'X'}, true, corrupted},
      {"version with checksum fixed", 12, {1, 2, 3, 4}, true, "(no exception)"},
      {"page size 0 with checksum fixed", 16, {0, 0, 0, 0}, true, corrupted},
      {"extent size 0 with checksum fixed", 20, {0, 0, 0, 0}, true, corrupted},
      {"page count 0 with checksum fixed", 48, {0, 0, 0, 0}, true, corrupted},
  };
  for (const auto& c : cases) {
    // Starts from the good image each time, so one row's damage does not carry over into the next.
    WriteAll(dir / "c", good);
    PatchHeader(dir / "c", c.at, c.bytes, c.fixChecksum);
    EXPECT_EQ(Message([&] { Open(dir / "c"); }), c.message) << c.what;
  }
  // The part header in front of the container header is damaged: the part cannot be read.
  Bytes bad = good;
  bad[0] = 'X';
  WriteAll(dir / "c", bad);
  EXPECT_EQ(Message([&] { Open(dir / "c"); }), "File c has corrupted header.");
  // The cut keeps the part header whole but ends inside the container header, so the complaint
  // comes from the header check and not from the part.
  WriteAll(dir / "c", Bytes(good.begin(), good.begin() + 300));
  EXPECT_EQ(Message([&] { Open(dir / "c"); }), corrupted);
}

TEST(PageFileManager, PagesRoundTripAndReportTheirFaults) {
  TempDir dir;
  auto m = Create(dir / "c");
  ASSERT_TRUE(m->AddPages(8));
  // Eight new pages plus page 0. The size checked next leaves out the part header, which is why it
  // is an exact multiple of the page size.
  EXPECT_EQ(m->PageCount(), 9);
  EXPECT_EQ(m->HugeFile().GetSize(), 9 * 4096);
  const Bytes a = Pattern(4064, 1), b = Pattern(4064, 2);
  ASSERT_TRUE(Write(*m, 1, a));
  ASSERT_TRUE(Write(*m, 2, b, ptData, 0, kChecksumCrc16));
  ASSERT_TRUE(Write(*m, 3, Pattern(10, 3)));
  // 9 is no known checksum type. The page is still written, but carries nothing to verify, so the
  // damage done to it below goes unnoticed.
  ASSERT_TRUE(Write(*m, 4, a, ptData, 0, 9));
  // Closes the container, because the bytes are now read and changed directly on disk.
  m.reset();

  const std::int64_t p2 = kHeaderAt + 2 * 4096;
  EXPECT_EQ(platform::LoadU32(ReadAll(dir / "c").data() + p2 + 4), Crc16Arc(b));

  // Flips a single bit. Page 3 holds 10 bytes, of which the XOR checksum covers the two whole
  // 32-bit words, bytes 0 to 7, so a flip in byte 9 is not seen.
  auto damage = [&](std::int64_t at) {
    Bytes f = ReadAll(dir / "c");
    f[static_cast<std::size_t>(at)] ^= 0x40;
    WriteAll(dir / "c", f);
  };
  damage(kHeaderAt + 1 * 4096 + 32 + 1000);  // payload of page 1
  damage(kHeaderAt + 3 * 4096 + 32 + 9);     // outside the checked words of page 3
  damage(kHeaderAt + 4 * 4096 + 32 + 5);     // page 4 has no checksum
  m = Open(dir / "c");
  TPageBuffer buf(m->PayloadSize());
  // A length of -1 reads the whole payload. Valid pages here are 1 to 8: page 0 is the header and
  // 9 is past the end. 4065 is one byte more than a payload holds. The successes that follow a
  // failure also show that LastError goes back to 0.
  struct Case {
    std::int32_t page, length;
    bool ok;
    std::int32_t error;
  } cases[] = {{1, -1, false, kErrChecksum}, {2, -1, true, 0},  {3, 10, true, 0},
               {4, -1, true, 0},             {9, -1, false, kErrReadHeader}, {0, -1, false, kErrReadHeader},
               {5, 4065, false, kErrReadHeader}};
  for (const auto& c : cases) {
    EXPECT_EQ(m->ReadPage(c.page, buf.Record(), c.length), c.ok) << c.page;
    EXPECT_EQ(m->LastError(), c.error) << c.page;
  }
  ASSERT_TRUE(m->ReadPage(2, buf.Record()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), buf.Data()));

  // Header only: no buffer needed. A payload read without one is a caller error.
  PageRecord bare;
  EXPECT_TRUE(m->ReadPage(2, bare, 0));
  EXPECT_EQ(bare.PageType, ptData);
  EXPECT_EQ(bare.ChecksumType, kChecksumCrc16);
  EXPECT_EQ(Message([&] { m->ReadPage(2, bare); }), "TPageFileManager.ReadPage - pData is nil.");

  // A page cut short by the end of the file.
  m->HugeFile().SetSize(8 * 4096 + 100);
  // 100 bytes of page 8 remain: its 32-byte header is complete but only 68 payload bytes follow,
  // so the payload read fails. With 10 bytes left, below, even the header is short.
  EXPECT_FALSE(m->ReadPage(8, buf.Record()));
  EXPECT_EQ(m->LastError(), kErrReadPayload);
  m->HugeFile().SetSize(8 * 4096 + 10);
  EXPECT_FALSE(m->ReadPage(8, buf.Record()));
  EXPECT_EQ(m->LastError(), kErrReadHeader);
}

TEST(PageFileManager, EncryptedPages) {
  TempDir dir;
  const Bytes plain = Pattern(4064, 5);
  {
    auto m = Create(dir / "c", "pw");
    ASSERT_TRUE(m->AddPages(8));
    // Built by hand instead of through Write, because the check after the call needs the buffer
    // that WritePage encrypted in place.
    TPageBuffer buf(m->PayloadSize());
    std::copy(plain.begin(), plain.end(), buf.Data());
    buf.Record().PageType = ptData;
    buf.Record().EncryptionType = kEncryptionAES256;
    ASSERT_TRUE(m->WritePage(1, buf.Record()));
    EXPECT_FALSE(std::equal(plain.begin(), plain.end(), buf.Data()));  // the caller's buffer holds ciphertext
    ASSERT_TRUE(Write(*m, 2, plain, ptData, kEncryptionAES256));
    // A file's own key encrypts differently.
    TPageBuffer own(m->PayloadSize());
    std::copy(plain.begin(), plain.end(), own.Data());
    own.Record().EncryptionType = kEncryptionAES256;
    // A key passed in takes the place of the container's page key, and the same key has to be
    // given again to read the page.
    ASSERT_TRUE(m->WritePage(3, own.Record(), -1, "own key"));
  }
  const Bytes f = ReadAll(dir / "c");
  auto payload = [&](int page) {
    const auto at = f.begin() + kHeaderAt + page * 4096 + 32;
    return Bytes(at, at + 4064);
  };
  EXPECT_EQ(payload(1), payload(2));  // no per-page variation
  EXPECT_NE(payload(1), plain);
  EXPECT_NE(payload(3), payload(1));

  auto m = Open(dir / "c", "pw");
  TPageBuffer buf(m->PayloadSize());
  ASSERT_TRUE(m->ReadPage(1, buf.Record()));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.Data()));
  ASSERT_TRUE(m->ReadPage(3, buf.Record(), -1, "own key"));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.Data()));

  EXPECT_EQ(Message([&] { Write(*m, 5, plain, ptData, 2); }), "TPageFileManager.EncodeBuffer - Unknown encryption type");
  Bytes scratch = plain;
  // An unknown type makes WritePage throw, but DecodeBuffer only returns false, as EncodeBuffer
  // does for an empty key. Callers have to check the result.
  EXPECT_FALSE(m->DecodeBuffer(scratch.data(), 16, m->PageKey(), 2));
  EXPECT_FALSE(m->EncodeBuffer(scratch.data(), 16, "", kEncryptionAES256));

  // A page whose header names an unknown encryption cannot be decrypted.
  Bytes g = ReadAll(dir / "c");
  m.reset();
  // Byte 9 of the page header is the encryption type. The page checksum covers only the payload,
  // so this change passes it and fails at decryption.
  g[kHeaderAt + 2 * 4096 + 9] = 5;
  WriteAll(dir / "c", g);
  m = Open(dir / "c", "pw");
  EXPECT_FALSE(m->ReadPage(2, buf.Record()));
  EXPECT_EQ(m->LastError(), kErrDecrypt);
  // A flipped ciphertext byte is caught by the checksum before decryption.
  g[kHeaderAt + 1 * 4096 + 40] ^= 1;
  m.reset();
  WriteAll(dir / "c", g);
  m = Open(dir / "c", "pw");
  EXPECT_FALSE(m->ReadPage(1, buf.Record()));
  EXPECT_EQ(m->LastError(), kErrChecksum);
}

TEST(PageFileManager, UnencryptedContainerIgnoresAPassword) {
  TempDir dir;
  {
    auto m = Create(dir / "c");
    ASSERT_TRUE(m->AddPages(8));
    ASSERT_TRUE(Write(*m, 1, Pattern(4064, 1)));
  }
  auto m = Open(dir / "c", "anything");
  EXPECT_FALSE(m->IsEncrypted());
  // With no encryption there is no key to doubt, so writing stays allowed whatever password was
  // given.
  EXPECT_TRUE(m->KeyConfirmed());
  EXPECT_EQ(m->PageKey(), "");
  TPageBuffer buf(m->PayloadSize());
  EXPECT_TRUE(m->ReadPage(1, buf.Record()));
  EXPECT_TRUE(Write(*m, 2, Pattern(4064, 2)));
}

TEST(PageFileManager, ReadOnlyContainersWriteNothing) {
  TempDir dir;
  {
    auto m = Create(dir / "c");
    ASSERT_TRUE(m->AddPages(8));
  }
  const Bytes before = ReadAll(dir / "c");
  auto m = Open(dir / "c", "", kOpenReadOnly);
  EXPECT_TRUE(m->IsReadOnly());
  m->SetDIRItemCount(5);
  m->SaveHeader();
  EXPECT_EQ(m->DIRItemCount(), 5);  // the copy changes, the disk does not
  EXPECT_FALSE(Write(*m, 1, Pattern(100, 1)));
  EXPECT_EQ(m->LastError(), kErrWriteHeader);
  EXPECT_FALSE(m->AddPages(8));
  EXPECT_EQ(m->PageCount(), 9);
  // Closing comes before the comparison, so anything written on close would be caught too.
  m.reset();
  EXPECT_EQ(ReadAll(dir / "c"), before);
}

TEST(PageFileManager, FailedGrowthKeepsPageCountAndLength) {
  // Room for 20 pages: the first growth reaches 9, the second would need 25 and must leave count
  // and length as they were.
  auto cap = std::make_shared<test::Disk>(280 + 20 * 4096);
  TPageFileManager m("mem", kOpenCreate, "", 1 << 30, true, 4096, 8, test::CappedFactory(cap));
  ASSERT_TRUE(m.AddPages(8));
  EXPECT_FALSE(m.AddPages(16));
  EXPECT_EQ(m.PageCount(), 9);
  EXPECT_EQ(m.HugeFile().GetSize(), 9 * 4096);
  // Across part files: the growth that fails takes back the parts it added.
  auto cap2 = std::make_shared<test::Disk>(2 * 280 + 4 * 544);
  TPageFileManager p("mem2", kOpenCreate, "", 380 + 2 * 544, true, 544, 2, test::CappedFactory(cap2));
  ASSERT_TRUE(p.AddPages(2));
  // Three pages take 1632 bytes, more than the 1468 allowed per part, so two parts exist already.
  // Thirteen pages exceed the shared disk limit, and the part count must return to 2.
  EXPECT_FALSE(p.AddPages(10));
  EXPECT_EQ(p.PageCount(), 3);
  EXPECT_EQ(p.HugeFile().PartCount(), 2);
  EXPECT_EQ(p.HugeFile().GetSize(), 3 * 544);
}

TEST(PageFileManager, InMemoryContainersLeaveTheDiskAlone) {
  TempDir dir;
  {
    TPageFileManager m(dir / "mem", kOpenCreate, "", 1 << 30, true, 4096, 8);
    ASSERT_TRUE(m.AddPages(8));
    ASSERT_TRUE(Write(m, 1, Pattern(4064, 1)));
  }
  EXPECT_FALSE(platform::FileExists(dir / "mem"));
  {
    auto m = Create(dir / "c");
    ASSERT_TRUE(m->AddPages(8));
  }
  const Bytes before = ReadAll(dir / "c");
  {
    // Opening an existing file in memory works on a copy: page 70 exists only there, after growth
    // from 9 to 73 pages.
    TPageFileManager m(dir / "c", kOpenReadWrite, "", -1, true, 4096, 8);
    ASSERT_TRUE(m.AddPages(64));
    ASSERT_TRUE(Write(m, 70, Pattern(4064, 1)));
    TPageBuffer buf(m.PayloadSize());
    EXPECT_TRUE(m.ReadPage(70, buf.Record()));
  }
  EXPECT_EQ(ReadAll(dir / "c"), before);
}

// A one-item directory page, the way the directory writes it: a zero-filled item with a name.
void WriteDirectory(TPageFileManager& m, std::int32_t page) {
  Bytes items(static_cast<std::size_t>(m.DirectoryPageLength()), 0);
  platform::StoreI32(items.data(), -1);
  platform::StoreI32(items.data() + 40, -1);
  std::memcpy(items.data() + 224, "cheat.dat", 9);
  // The page is written before the header names it. A failed ASSERT leaves only this helper, and
  // the calling test runs on.
  ASSERT_TRUE(Write(m, page, items, ptDirectory, m.EncryptionType()));
  m.SetFirstDIRPage(page);
  m.SetDIRPageCount(1);
  m.SetDIRItemCount(1);
  m.SaveHeader();
}

// Opening succeeds even when the key is wrong, so KeyConfirmed decides whether writing is allowed.
// The directory page written here, encrypted with the real key, gives the container content that
// another key cannot decrypt.
TEST(PageFileManager, KeyThatOnlyPassesTheCrcIsNeverWrittenWith) {
  TempDir dir;
  {
    auto m = Create(dir / "c", "right");
    ASSERT_TRUE(m->AddPages(8));
    WriteDirectory(*m, 2);
  }
  {
    auto m = Open(dir / "c", "right");
    EXPECT_TRUE(m->KeyConfirmed());
    EXPECT_TRUE(Write(*m, 3, Pattern(4064, 3), ptData, kEncryptionAES256));
  }
  // Give "wrong" a password block of its own that passes the 16-bit check but holds another
  // MasterKey: what a wrong password that happens to pass the check looks like.
  std::array<std::uint8_t, kPasswordBlockSize> forged{};
  BuildPasswordBlock("wrong", forged);
  // The block starts at offset 52. The header checksum is fixed so that the header loads and only
  // the key is wrong.
  PatchHeader(dir / "c", 52, Bytes(forged.begin(), forged.end()));
  const Bytes before = ReadAll(dir / "c");
  // "wrong" passes the forged block but gets another key; "right" no longer matches the block.
  // Both must end up unable to write.
  for (const char* pw : {"wrong", "right"}) {
    auto m = Open(dir / "c", pw);
    EXPECT_FALSE(m->KeyConfirmed()) << pw;
    EXPECT_FALSE(Write(*m, 3, Pattern(4064, 4), ptData, kEncryptionAES256));
    EXPECT_EQ(m->LastError(), kErrEncrypt);
    // Unencrypted pages are refused as well, since a map page written here would damage the
    // container just the same. Only the error code differs.
    EXPECT_FALSE(Write(*m, 4, Pattern(100, 4), ptPFS));
    EXPECT_EQ(m->LastError(), kErrWriteHeader);
    EXPECT_FALSE(m->AddPages(8));
    m->SetDIRItemCount(9);
    m->SaveHeader();
  }
  EXPECT_EQ(ReadAll(dir / "c"), before);
}

}  // namespace
}  // namespace ksfs
