// Multi-part files: part sizes, part chains on disk, the embedding offset, in-memory
// copies, and damaged chains (missing parts, circles, names that leave the folder).
#include <gtest/gtest.h>

#include <cstring>

#include "container/PageLayout.h"
#include "container/parts/KSFSDiskFile.h"
#include "container/parts/KSFSHugeFile.h"
#include "container/parts/PartHeader.h"
#include "container/parts/PartSize.h"
#include "platform/Bytes.h"
#include "tests/container/TestSupport.h"

namespace ksfs {
namespace {

using test::FileSize;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

std::string NextName(const Bytes& file, std::size_t at = 0) {
  return platform::LoadZString(file.data() + at + kPartHeaderNextNameOffset, kPartHeaderNextNameSize);
}

Bytes ReadStream(TKSFSHugeFile& f) {
  Bytes b(static_cast<std::size_t>(f.GetSize()));
  f.Seek(TSeekOrigin::soBeginning, 0);
  f.ReadBuffer(b.data(), static_cast<std::int64_t>(b.size()));
  return b;
}

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

std::string DirName(const TempDir& dir) { return dir.Path().substr(dir.Path().rfind('/') + 1); }

// A part header for hand-made chains.
Bytes PartHeaderBytes(std::int64_t partSize, const std::string& next) {
  Bytes h(kPartHeaderSize, 0);
  std::memcpy(h.data(), "KVMVHFSS", 8);
  platform::StoreI64(h.data() + 8, partSize);
  platform::StoreZString(h.data() + 16, 261, next);
  return h;
}

TEST(HugeFile, PartSizeLimits) {
  TempDir dir;
  EXPECT_EQ(Message([&] { TKSFSHugeFile f(dir / "c", 379, false, false, false); }),
            "File part size is too small. Minimal part size is 380");
  EXPECT_EQ(Message([&] { TKSFSHugeFile f(dir / "c", 380, false, false, false); }), "(no exception)");
  // Chosen by file system: everything without a row of its own takes the default.
  EXPECT_EQ(PartSizeForVolume({"FAT32", 0, 0}), 4294967295LL);
  EXPECT_EQ(PartSizeForVolume({"FAT16", 0, 0}), 2147483647);
  EXPECT_EQ(PartSizeForVolume({"NTFS", 0, 0}), 0x7FFFFFFFFFFFFFFELL);
  EXPECT_EQ(PartSizeForVolume({"CDFS", 0, 0}), 2147483647);
  EXPECT_EQ(PartSizeForVolume({"FS_UDF", 0, 123456789}), 123456789);
  EXPECT_EQ(PartSizeForVolume({"FS_UDF", 0, 0}), 2147483647);
  EXPECT_EQ(PartSizeForVolume({"", 0, 0}), 2147483647);
  EXPECT_GE(PartSizeForFile(dir / "c"), 2147483647);
}

TEST(HugeFile, FloppyPartsChainAndReopen) {
  TempDir dir;
  const std::int64_t S = 1457664;
  const Bytes data = Pattern(2000000);
  {
    TKSFSHugeFile f(dir / "db.edb", S, false, false, false);
    ASSERT_TRUE(f.Open(true));
    f.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(f.PartCount(), 2);
    EXPECT_EQ(f.GetSize(), 2000000);
  }
  const Bytes part0 = ReadAll(dir / "db.edb");
  ASSERT_EQ(static_cast<std::int64_t>(part0.size()), S);
  EXPECT_EQ(NextName(part0), "db.edb1");
  EXPECT_EQ(platform::LoadI64(part0.data() + 8), S);
  EXPECT_EQ(FileSize(dir / "db.edb1"), 280 + 2000000 - (S - 280));
  EXPECT_EQ(NextName(ReadAll(dir / "db.edb1")), "");

  // Opened with a different part size: the stored one wins.
  TKSFSHugeFile g(dir / "db.edb", 100000, false, false, true);
  ASSERT_TRUE(g.Open(false));
  EXPECT_EQ(g.PartSize(), S);
  EXPECT_EQ(ReadStream(g), data);
  // Reads across the part boundary.
  Bytes mid(1000);
  g.Seek(TSeekOrigin::soBeginning, S - 280 - 500);
  g.ReadBuffer(mid.data(), 1000);
  EXPECT_TRUE(std::equal(mid.begin(), mid.end(), data.begin() + (S - 280 - 500)));
}

TEST(HugeFile, GrowAndShrinkAcrossParts) {
  TempDir dir;
  const std::int64_t S = 1000, D = S - 280;
  TKSFSHugeFile f(dir / "c", S, false, false, false);
  ASSERT_TRUE(f.Open(true));
  // A write behind the end fills the gap by growing; the gap reads as zeros.
  const Bytes tail = Pattern(10);
  f.Seek(TSeekOrigin::soBeginning, 3 * D + 5);
  f.WriteBuffer(tail.data(), 10);
  EXPECT_EQ(f.PartCount(), 4);
  EXPECT_EQ(f.GetSize(), 3 * D + 15);
  Bytes all = ReadStream(f);
  EXPECT_TRUE(std::all_of(all.begin(), all.begin() + 3 * D + 5, [](auto c) { return c == 0; }));
  EXPECT_EQ(FileSize(dir / "c2"), S);
  EXPECT_EQ(FileSize(dir / "c3"), 280 + 15);

  // Shrinking below the start of the last part deletes it and clears the previous name.
  f.SetSize(2 * D + 7);
  EXPECT_EQ(f.PartCount(), 3);
  EXPECT_FALSE(platform::FileExists(dir / "c3"));
  EXPECT_EQ(NextName(ReadAll(dir / "c2")), "");
  EXPECT_EQ(FileSize(dir / "c2"), 280 + 7);
  // Exactly at a part boundary the next part is not needed.
  f.SetSize(D);
  EXPECT_EQ(f.PartCount(), 1);
  EXPECT_EQ(FileSize(dir / "c"), S);
  f.SetSize(D + 1);
  EXPECT_EQ(f.PartCount(), 2);

  EXPECT_EQ(Message([&] { f.Seek(TSeekOrigin::soBeginning, -1); }), "TKSFSHugeFile.Seek - Offset < 0 from file beginning.");
  f.Seek(TSeekOrigin::soEnd, 1);
  Bytes b(1);
  EXPECT_EQ(Message([&] { f.Read(b.data(), 1); }), "TKSFSHugeFile.Read - Stream read error.");
  f.Seek(TSeekOrigin::soEnd, 0);
  EXPECT_EQ(Message([&] { f.ReadBuffer(b.data(), 1); }), "TKSFSHugeFile.ReadBuffer - Stream read error");
  f.SetSize(0);
  EXPECT_EQ(Message([&] { f.DeleteLastPartFile(); }), "TKSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  EXPECT_EQ(Message([&] { f.Open(false); }), "TKSFSHugeFile.InternalOpen - File is already open.");
}

TEST(HugeFile, NewPartNamesSkipExistingFiles) {
  TempDir dir;
  WriteAll(dir / "c1", Pattern(5));
  TKSFSHugeFile f(dir / "c", 400, false, false, false);
  ASSERT_TRUE(f.Open(true));
  f.SetSize(300);
  ASSERT_EQ(f.PartCount(), 3);
  EXPECT_EQ(NextName(ReadAll(dir / "c")), "c2");
  EXPECT_EQ(NextName(ReadAll(dir / "c2")), "c3");
  EXPECT_EQ(ReadAll(dir / "c1"), Pattern(5));
}

// A container stream of a few bytes, made by the engine, as the bytes of its only part.
Bytes SmallContainerPart(std::int64_t S, const Bytes& payload, const std::string& path) {
  TKSFSHugeFile f(path, S, false, false, false);
  f.Open(true);
  f.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
  f.Close();
  return ReadAll(path);
}

TEST(HugeFile, EmbeddedStreamIsFoundBySignatures) {
  TempDir dir;
  Bytes payload(300, 0);
  std::memcpy(payload.data(), "KVSFSSGN", 8);
  for (std::size_t i = 8; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const Bytes part = SmallContainerPart(1 << 20, payload, dir / "plain");

  struct Case {
    std::int64_t offset;
    bool found;
  } cases[] = {{5000, true}, {65535 - 2, false}, {65535, true}, {0, true}};
  for (const auto& c : cases) {
    Bytes host = Pattern(static_cast<std::size_t>(c.offset), 3);
    if (c.offset > 100) std::memcpy(host.data() + 50, "KVMVHFSS", 8);  // a decoy without the container signature
    host.insert(host.end(), part.begin(), part.end());
    WriteAll(dir / "host", host);
    TKSFSHugeFile f(dir / "host", -1, false, false, true);
    EXPECT_EQ(f.Open(false), c.found) << c.offset;
    if (!c.found) continue;
    EXPECT_EQ(f.EmbeddingOffset(), c.offset);
    EXPECT_EQ(ReadStream(f), payload) << c.offset;
  }
}

// A container that starts the file is the one opened, even when a copy of a container lies
// further on (a container file stored in it, say).
TEST(HugeFile, AContainerAtTheStartWinsOverOneFurtherOn) {
  TempDir dir;
  Bytes payload(300, 0);
  std::memcpy(payload.data(), "KVSFSSGN", 8);
  const Bytes part = SmallContainerPart(1 << 20, payload, dir / "plain");
  for (const std::size_t gap : {std::size_t(0), std::size_t(70000)}) {
    Bytes host = part;
    const Bytes filler = Pattern(gap, 5);
    host.insert(host.end(), filler.begin(), filler.end());
    host.insert(host.end(), part.begin(), part.end());
    WriteAll(dir / "host", host);
    TKSFSHugeFile f(dir / "host", -1, false, false, true);
    ASSERT_TRUE(f.Open(false)) << gap;
    EXPECT_EQ(f.EmbeddingOffset(), 0) << gap;
  }
}

TEST(HugeFile, InMemoryCopyNeverWritesBack) {
  TempDir dir;
  const std::int64_t S = 600;
  const Bytes data = Pattern(700);
  {
    TKSFSHugeFile f(dir / "m", S, false, false, false);
    ASSERT_TRUE(f.Open(true));
    f.WriteBuffer(data.data(), 700);
  }
  const Bytes before0 = ReadAll(dir / "m"), before1 = ReadAll(dir / "m1");
  {
    TKSFSHugeFile f(dir / "m", -1, true, false, false);
    ASSERT_TRUE(f.Open(false));
    EXPECT_EQ(f.PartCount(), 3);
    EXPECT_EQ(ReadStream(f), data);
    const Bytes over = Pattern(2000, 9);
    f.Seek(TSeekOrigin::soBeginning, 100);
    f.WriteBuffer(over.data(), 2000);
    f.SetSize(50);
    f.Close();
  }
  EXPECT_EQ(ReadAll(dir / "m"), before0);
  EXPECT_EQ(ReadAll(dir / "m1"), before1);
  EXPECT_FALSE(platform::FileExists(dir / "m4"));

  // Created in memory: nothing reaches the disk at all.
  TKSFSHugeFile g(dir / "fresh", 400, true, false, false);
  ASSERT_TRUE(g.Open(true));
  g.WriteBuffer(data.data(), 700);
  EXPECT_EQ(g.PartCount(), 6);
  EXPECT_EQ(ReadStream(g), data);
  EXPECT_FALSE(platform::FileExists(dir / "fresh"));

  TKSFSMemoryFile mem("x", false, false);
  EXPECT_EQ(Message([&] { mem.Open(false); }),
            "TKSFSMemoryFile.Open - File cannot be open, only creation is available.");
}

TEST(HugeFile, DamagedChainsEndWithoutLeavingTheFolder) {
  TempDir dir;
  const std::int64_t S = 400;
  const Bytes full = Pattern(S - 280, 4);
  auto part = [&](const std::string& next, const Bytes& body) {
    Bytes b = PartHeaderBytes(S, next);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  WriteAll(dir / "outside", part("", full));  // would be a valid last part if followed

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    std::int32_t parts;
  } cases[] = {
      {"missing part", {{"c", part("c1", full)}}, 1},
      {"circle back to part 0", {{"c", part("c1", full)}, {"c1", part("c", full)}}, 2},
      {"part naming itself", {{"c", part("c1", full)}, {"c1", part("c1", full)}}, 2},
      {"name with a folder", {{"c", part("../" + DirName(dir) + "/outside", full)}}, 1},
      {"absolute name", {{"c", part(dir / "outside", full)}}, 1},
      {"dot dot", {{"c", part("..", full)}}, 1},
      {"short part naming another", {{"c", part("c1", Bytes(10, 1))}, {"c1", part("", full)}}, 1},
      {"bad signature in part 1", {{"c", part("c1", full)}, {"c1", Bytes(400, 7)}}, 1},
      {"part 1 shorter than a header", {{"c", part("c1", full)}, {"c1", Bytes(100, 7)}}, 1},
  };
  for (const auto& c : cases) {
    for (const auto& [name, bytes] : c.files) WriteAll(dir / name, bytes);
    TKSFSHugeFile f(dir / "c", -1, false, false, true);
    ASSERT_TRUE(f.Open(false)) << c.what;
    EXPECT_EQ(f.PartCount(), c.parts) << c.what;
    EXPECT_LE(f.GetSize(), c.parts * (S - 280)) << c.what;
    Bytes all = ReadStream(f);
    EXPECT_EQ(static_cast<std::int64_t>(all.size()), f.GetSize());
    for (const auto& [name, bytes] : c.files) platform::DeleteFile(dir / name);
  }

  // Part 0 itself damaged: nothing opens. A stored part size too small for a part is damage.
  for (const Bytes& bad : {Bytes(200, 0), Bytes(400, 'K'), part("", full)}) {
    Bytes b = bad;
    if (b.size() == 400 && b[0] == 'K' && b[1] == 'V') platform::StoreI64(b.data() + 8, 300);
    WriteAll(dir / "c", b);
    TKSFSHugeFile f(dir / "c", -1, false, false, true);
    EXPECT_FALSE(f.Open(false));
  }
}

TEST(HugeFile, CreatingDeletesOnlyARealPartChain) {
  TempDir dir;
  // An old chain of three parts is removed whole.
  {
    TKSFSHugeFile f(dir / "c", 400, false, false, false);
    ASSERT_TRUE(f.Open(true));
    f.SetSize(300);
  }
  ASSERT_TRUE(platform::FileExists(dir / "c2"));
  {
    TKSFSHugeFile f(dir / "c", 400, false, false, false);
    ASSERT_TRUE(f.Open(true));
    EXPECT_FALSE(platform::FileExists(dir / "c1"));
    EXPECT_FALSE(platform::FileExists(dir / "c2"));
  }
  // An ordinary file whose bytes 16.. happen to name a neighbour: the neighbour survives.
  const Bytes neighbour = Pattern(50, 8);
  WriteAll(dir / "notes.txt", neighbour);
  Bytes ordinary(400, ' ');
  platform::StoreZString(ordinary.data() + 16, 261, "notes.txt");
  WriteAll(dir / "d", ordinary);
  // A real part header naming something outside the folder: that file survives too.
  WriteAll(dir / "e", PartHeaderBytes(400, "../" + DirName(dir) + "/notes.txt"));
  for (const char* name : {"d", "e"}) {
    TKSFSHugeFile f(dir / name, 400, false, false, false);
    ASSERT_TRUE(f.Open(true));
    EXPECT_EQ(ReadAll(dir / "notes.txt"), neighbour) << name;
  }
}

}  // namespace
}  // namespace ksfs

namespace ksfs {
namespace {

TEST(PartFiles, BufferedIoCopyAndSharing) {
  TempDir dir;
  TKSFSMemoryFile src("src", false, false);
  ASSERT_TRUE(src.Open(true));
  const Bytes data = Pattern(150000, 5);  // more than two copy chunks
  src.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  TKSFSDiskFile disk(dir / "d", false, false);
  ASSERT_TRUE(disk.Open(true));
  EXPECT_EQ(disk.CopyFrom(src, 0), 150000);
  EXPECT_EQ(ReadAll(dir / "d"), data);
  // A write of no bytes cuts the file at the position.
  disk.Seek(TSeekOrigin::soBeginning, 1000);
  EXPECT_EQ(disk.Write(data.data(), 0), 0);
  EXPECT_EQ(disk.GetSize(), 1000);

  Bytes b(10);
  src.Seek(TSeekOrigin::soEnd, -5);
  EXPECT_EQ(Message([&] { src.ReadBuffer(b.data(), 10); }), "TKSFSAbstractFile.ReadBuffer - Stream read error");
  src.SetReadOnly(true);
  EXPECT_EQ(Message([&] { src.WriteBuffer(b.data(), 10); }), "TKSFSAbstractFile.WriteBuffer - Stream write error");

  // An exclusive part keeps every other open out; a shared one lets readers in.
  TKSFSDiskFile readerOfD(dir / "d", false, true);
  EXPECT_TRUE(readerOfD.Open(false));
  readerOfD.Close();
  disk.Close();
  TKSFSDiskFile exclusive(dir / "d", true, false);
  ASSERT_TRUE(exclusive.Open(false));
  TKSFSDiskFile second(dir / "d", false, true);
  EXPECT_FALSE(second.Open(false));
}

}  // namespace
}  // namespace ksfs

namespace ksfs {
namespace {

TEST(HugeFile, EmbeddedStreamGrowsIntoLaterParts) {
  // Part 0 of an embedded stream holds D - E bytes; the file stays S bytes long in all.
  TempDir dir;
  const std::int64_t S = 6000, D = S - 280, E = 5000;
  Bytes payload(100, 0);
  std::memcpy(payload.data(), "KVSFSSGN", 8);
  const Bytes part = SmallContainerPart(S, payload, dir / "plain");
  Bytes host = Pattern(static_cast<std::size_t>(E), 11);
  host.insert(host.end(), part.begin(), part.end());
  WriteAll(dir / "host", host);

  Bytes data = Pattern(2000, 12);
  std::memcpy(data.data(), "KVSFSSGN", 8);
  {
    TKSFSHugeFile f(dir / "host", -1, false, false, false);
    ASSERT_TRUE(f.Open(false));
    ASSERT_EQ(f.EmbeddingOffset(), E);
    f.WriteBuffer(data.data(), 2000);
    EXPECT_EQ(f.PartCount(), 2);
  }
  const Bytes h = ReadAll(dir / "host");
  ASSERT_EQ(static_cast<std::int64_t>(h.size()), S);
  EXPECT_TRUE(std::equal(host.begin(), host.begin() + E, h.begin()));  // the host's own bytes
  EXPECT_EQ(NextName(h, static_cast<std::size_t>(E)), "host1");
  EXPECT_EQ(FileSize(dir / "host1"), 280 + 2000 - (D - E));
  TKSFSHugeFile g(dir / "host", -1, false, false, true);
  ASSERT_TRUE(g.Open(false));
  EXPECT_EQ(g.GetSize(), 2000);
  EXPECT_EQ(ReadStream(g), data);
  // A read-only stream takes no writes.
  EXPECT_EQ(g.Write(data.data(), 10), 0);
}

}  // namespace
}  // namespace ksfs
