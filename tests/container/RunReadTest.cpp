// Runs of data pages read with one call: an encrypted run is read and decrypted by the
// workers side by side (each reading its own stretch of the part file), an unencrypted one
// by the caller alone. Both must give the caller the same bytes at any offset and length,
// and stop at the first damaged or missing page with that page's error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "container/DIRManager.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "container/UserFilePageMapManager.h"
#include "tests/container/TempDir.h"

namespace ksfs {
namespace {

constexpr std::int64_t kPartHeader = 280;
constexpr std::int32_t kPageSize = 4096;
constexpr std::int32_t kPayload = kPageSize - kPageHeaderSize;
constexpr std::int32_t kPages = 40;

class RunReadTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bytes.resize(std::size_t(kPages) * kPayload - 1000);
    std::mt19937 rng(3);
    for (auto& b : bytes) b = std::uint8_t(rng());
    auto fs = Open(kOpenCreate);
    const std::int32_t h = fs->FileOpen("f", kOpenCreate);
    ASSERT_EQ(fs->FileWrite(h, bytes.data(), std::int32_t(bytes.size())), std::int32_t(bytes.size()));
    fs->FileClose(h);
    const TDirItem item = fs->Directory().ReadItem(fs->Directory().FindItem("f"));
    data = fs->PageMaps().GetMaps(TFileRec{item.FirstMapPageNo, item.Size}).data;
    ASSERT_EQ(data.size(), std::size_t(kPages));
  }

  std::unique_ptr<TKSingleFileSystem> Open(std::uint16_t mode) {
    return std::make_unique<TKSingleFileSystem>(file, -1, 8, kPageSize, false, GetParam(), mode);
  }

  std::int64_t PayloadOffset(std::size_t k) const {
    return kPartHeader + std::int64_t(data[k]) * kPageSize + kPageHeaderSize;
  }

  // Reads n bytes at pos through a fresh open; the bytes read and the error left.
  std::pair<std::vector<std::uint8_t>, std::int32_t> ReadAt(std::int64_t pos, std::int32_t n) {
    auto fs = Open(kOpenReadWrite | kOpenExclusive);
    const std::int32_t h = fs->FileOpen("f", kOpenReadWrite);
    fs->FileSeek(h, 0, pos);
    std::vector<std::uint8_t> out(std::size_t(n), 0xEE);
    const std::int32_t got = fs->FileRead(h, out.data(), n);
    out.resize(std::size_t(std::max(got, 0)));
    return {out, fs->LastError()};
  }

  std::vector<std::uint8_t> Expected(std::int64_t pos, std::int64_t n) const {
    const auto from = std::size_t(std::min<std::int64_t>(pos, std::int64_t(bytes.size())));
    const auto to = std::size_t(std::min<std::int64_t>(pos + n, std::int64_t(bytes.size())));
    return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
  }

  testing::TempDir dir;
  std::string file = dir.File("r.edb");
  std::vector<std::uint8_t> bytes;
  std::vector<std::int32_t> data;
};

TEST_P(RunReadTest, AnyOffsetAndLengthReadsTheBytesWritten) {
  const std::pair<std::int64_t, std::int32_t> reads[] = {
      {0, std::int32_t(bytes.size())}, {1, 5 * kPayload}, {kPayload - 3, 3 * kPayload + 7},
      {17 * kPayload + 100, 9 * kPayload}, {std::int64_t(bytes.size()) - 5000, 20000}, {123, 40}};
  for (const auto& [pos, n] : reads) {
    const auto [got, error] = ReadAt(pos, n);
    EXPECT_EQ(error, kErrNone) << pos;
    EXPECT_TRUE(got == Expected(pos, n)) << pos << " + " << n;
  }
}

TEST_P(RunReadTest, ADamagedPageStopsTheReadThere) {
  // A payload byte: the pages before it are read, that page fails its checksum.
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(PayloadOffset(13) + 500);
    const char c = char(f.get() ^ 0x5A);
    f.seekp(PayloadOffset(13) + 500);
    f.put(c);
  }
  const auto [got, error] = ReadAt(kPayload / 2, 30 * kPayload);
  EXPECT_EQ(error, kErrChecksum);
  EXPECT_TRUE(got == Expected(kPayload / 2, 13 * kPayload - kPayload / 2));
}

TEST_P(RunReadTest, AFileCutShortStopsTheReadAtTheFirstMissingPage) {
  // The part file ends inside the header, or inside the payload, of the file's 21st page.
  for (const std::int64_t into : {std::int64_t(10), std::int64_t(kPageHeaderSize + 100)}) {
    std::filesystem::resize_file(file, PayloadOffset(20) - kPageHeaderSize + into);
    const auto [got, error] = ReadAt(kPayload, 30 * kPayload);
    EXPECT_EQ(error, into < kPageHeaderSize ? kErrReadHeader : kErrReadPayload) << into;
    EXPECT_TRUE(got == Expected(kPayload, 19 * kPayload)) << into;
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, RunReadTest, ::testing::Values("", "run-pw"),
                         [](const auto& info) { return std::string(info.param[0] ? "Encrypted" : "Plain"); });

}  // namespace
}  // namespace ksfs
