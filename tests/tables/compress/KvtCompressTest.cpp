// kvCompressBuffer / kvDecompressBuffer at the four levels: stored forms, round trips at the
// chunk edges, and the failures a damaged or misused stored form must give.
#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/Bytes.h"
#include "tables/KvtCompress.h"
#include "tables/ppmd/ChunkCoder.h"
#include "tests/tables/compress/TestFiles.h"

namespace kvt::test {
namespace {

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& in, int level) {
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(kvCompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), level, out)) << "level " << level;
  return out;
}

bool Decompress(const std::vector<std::uint8_t>& in, int level, std::int32_t expected, std::vector<std::uint8_t>& out) {
  return kvDecompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), level, expected, out);
}

// Splits a level 2/3 stored form into its coded chunks, checking the length words.
std::vector<std::vector<std::uint8_t>> Chunks(const std::vector<std::uint8_t>& stored) {
  std::vector<std::vector<std::uint8_t>> chunks;
  std::size_t at = 0;
  while (at < stored.size()) {
    EXPECT_GE(stored.size() - at, 4u);
    const auto len = static_cast<std::size_t>(platform::LoadI32(stored.data() + at));
    at += 4;
    EXPECT_LE(len, stored.size() - at);
    chunks.emplace_back(stored.begin() + static_cast<std::ptrdiff_t>(at),
                        stored.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return chunks;
}

struct EdgeCase {
  int level;
  std::size_t size;
  std::size_t chunks;
};

class ChunkEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

// Each slice is its own chunk with its own length word and information word, and decodes
// independently of the others.
TEST_P(ChunkEdgeTest, SlicesIntoIndependentChunks) {
  const EdgeCase& c = GetParam();
  const std::vector<std::uint8_t> in = HintLikeText(c.size, static_cast<std::uint32_t>(c.size));
  const std::vector<std::uint8_t> stored = Compress(in, c.level);
  const auto chunks = Chunks(stored);
  ASSERT_EQ(chunks.size(), c.chunks);
  const PpmLevel& params = c.level == clDefault ? kLevelDefault : kLevelMax;
  std::size_t offset = 0;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(platform::LoadU32(chunk.data()), c.level == clDefault ? 0x6134u : 0x631Fu);
    const std::size_t n = std::min<std::size_t>(params.chunkSize, in.size() - offset);
    std::vector<std::uint8_t> part(n);
    std::size_t produced = 0;
    ASSERT_TRUE(ppmd::DecodeChunk(chunk, part, produced));
    ASSERT_EQ(produced, n);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), in.begin() + static_cast<std::ptrdiff_t>(offset)));
    offset += n;
  }
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(Decompress(stored, c.level, static_cast<std::int32_t>(in.size()), back));
  EXPECT_TRUE(back == in);
}

INSTANTIATE_TEST_SUITE_P(Edges, ChunkEdgeTest,
                         ::testing::Values(EdgeCase{clDefault, 819200, 1}, EdgeCase{clDefault, 819201, 2},
                                           EdgeCase{clDefault, 1638400, 2}, EdgeCase{clDefault, 1638401, 3},
                                           EdgeCase{clMax, 819201, 1}, EdgeCase{clMax, 1638400, 1},
                                           EdgeCase{clMax, 1638401, 2}));

TEST(KvtCompress, SmallAndRandomInputsRoundTripAtEveryLevel) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {0x00}, {0xFF}, {'a', 'b'}, HintLikeText(300, 1), RandomBytes(5000, 2), RandomBytes(70000, 3),
      std::vector<std::uint8_t>(40000, 0x20)};
  for (int level = clFastest; level <= clMax; ++level) {
    for (const auto& in : inputs) {
      const std::vector<std::uint8_t> stored = Compress(in, level);
      std::vector<std::uint8_t> back;
      ASSERT_TRUE(Decompress(stored, level, static_cast<std::int32_t>(in.size()), back))
          << "level " << level << ", " << in.size() << " bytes";
      EXPECT_TRUE(back == in) << "level " << level << ", " << in.size() << " bytes";
    }
  }
}

TEST(KvtCompress, ModelLevelsFitTheirOutputAreaOnText) {
  const std::vector<std::uint8_t> in = HintLikeText(200000, 7);
  for (int level : {clDefault, clMax}) {
    const std::vector<std::uint8_t> stored = Compress(in, level);
    EXPECT_LT(stored.size(), in.size() / 3) << "level " << level;
  }
}

// Random bytes expand; the stored form grows past n + n/20 + 50 only if it must, and
// still decodes.
TEST(KvtCompress, IncompressibleInputStaysWhole) {
  const std::vector<std::uint8_t> in = RandomBytes(1 << 20, 11);
  const std::vector<std::uint8_t> stored = Compress(in, clDefault);
  EXPECT_GT(stored.size(), in.size());
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(Decompress(stored, clDefault, static_cast<std::int32_t>(in.size()), back));
  EXPECT_TRUE(back == in);
}

TEST(KvtCompress, LevelOneIsPlainZlibAtLevelOne) {
  const std::vector<std::uint8_t> in = HintLikeText(50000, 5);
  const std::vector<std::uint8_t> stored = Compress(in, clFastest);
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(stored[0], 0x78);
  EXPECT_EQ(stored[1], 0x01);
  uLongf n = compressBound(in.size());
  std::vector<std::uint8_t> reference(n);
  ASSERT_EQ(compress2(reference.data(), &n, in.data(), in.size(), 1), Z_OK);
  reference.resize(n);
  EXPECT_TRUE(stored == reference);
}

// The output area starts at the expected length and grows while the stream goes on, so
// a short estimate still yields the whole value; the caller sees the true length.
TEST(KvtCompress, LevelOneGrowsPastAShortEstimate) {
  const std::vector<std::uint8_t> in = HintLikeText(100000, 9);
  const std::vector<std::uint8_t> stored = Compress(in, clFastest);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(Decompress(stored, clFastest, 10, back));
  EXPECT_TRUE(back == in);
}

TEST(KvtCompress, EmptyInput) {
  std::vector<std::uint8_t> out;
  const std::uint8_t dummy = 0;
  // zlib still writes a stream for nothing; the model levels have no chunk to write.
  EXPECT_TRUE(kvCompressBuffer(&dummy, 0, clFastest, out));
  EXPECT_FALSE(kvCompressBuffer(&dummy, 0, clDefault, out));
  EXPECT_FALSE(kvCompressBuffer(&dummy, 0, clMax, out));
}

TEST(KvtCompress, MissingInputBufferRaisesOnCompress) {
  std::vector<std::uint8_t> out;
  try {
    kvCompressBuffer(nullptr, 10, clFastest, out);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "kvCompressBuffer - inBuf = nil");
  }
  std::vector<std::uint8_t> back;
  EXPECT_FALSE(kvDecompressBuffer(nullptr, 10, clDefault, 10, back));
}

TEST(KvtCompress, UnknownLevelsFail) {
  const std::vector<std::uint8_t> in = HintLikeText(100, 1);
  const std::vector<std::uint8_t> stored = Compress(in, clFastest);
  for (int level : {-1, 0, 4, 255}) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(kvCompressBuffer(in.data(), 100, level, out)) << level;
    EXPECT_FALSE(Decompress(stored, level, 100, out)) << level;
  }
}

// A stored form that is damaged or does not match the call must fail, never crash or
// write past the expected length.
TEST(KvtCompress, DamagedModelStoredFormsFail) {
  const std::vector<std::uint8_t> in = HintLikeText(5000, 3);
  const std::vector<std::uint8_t> good = Compress(in, clDefault);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(Decompress(good, clDefault, 5000, out));

  auto with = [&](auto change) {
    std::vector<std::uint8_t> s = good;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stored;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"expected length 0", good, 0},
      {"negative expected length", good, -5},
      {"expected length one short", good, 4999},
      {"variant letter F", with([](auto& s) { s[5] = static_cast<std::uint8_t>((s[5] & 0x0F) | 0x50); }), 5000},
      {"variant letter H", with([](auto& s) { s[5] = static_cast<std::uint8_t>((s[5] & 0x0F) | 0x70); }), 5000},
      {"bits above the variant", with([](auto& s) { s[6] = 1; }), 5000},
      {"order 1", with([](auto& s) { s[4] = static_cast<std::uint8_t>(s[4] & 0xF0); }), 5000},
      {"length word past the input", with([](auto& s) { platform::StoreI32(s.data(), static_cast<std::int32_t>(s.size())); }), 5000},
      {"negative length word", with([](auto& s) { platform::StoreI32(s.data(), -1); }), 5000},
      {"length word too short for a chunk", with([](auto& s) { platform::StoreI32(s.data(), 3); }), 5000},
      {"truncated chunk", with([](auto& s) { s.resize(s.size() - 3); platform::StoreI32(s.data(), static_cast<std::int32_t>(s.size() - 4)); }), 5000},
      {"trailing partial length word", with([](auto& s) { s.push_back(1); s.push_back(0); }), 5000},
      {"only a length word", std::vector<std::uint8_t>{0, 0, 0, 0}, 5000},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Decompress(c.stored, clDefault, c.expected, out)) << c.what;
  }
}

TEST(KvtCompress, DamagedZlibStreamsFail) {
  const std::vector<std::uint8_t> in = HintLikeText(5000, 4);
  const std::vector<std::uint8_t> good = Compress(in, clFastest);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<std::uint8_t> flipped = good;
  flipped[good.size() - 2] ^= 0x55;  // breaks the Adler-32 check
  EXPECT_FALSE(Decompress(good, clFastest, 0, out));
  EXPECT_FALSE(Decompress(cut, clFastest, 5000, out));
  EXPECT_FALSE(Decompress(flipped, clFastest, 5000, out));
  EXPECT_FALSE(Decompress(std::vector<std::uint8_t>{}, clFastest, 5000, out));
  // A stream asking for a preset dictionary never ends; the area must not grow forever.
  const std::vector<std::uint8_t> wantsDictionary = {0x78, 0xF9, 0xF9, 0xF9, 0xF9, 0xF9, 0x01, 0x2B};
  EXPECT_FALSE(Decompress(wantsDictionary, clFastest, 100, out));
}

TEST(KvtZlib, ErrorsRaiseTheZlibClasses) {
  const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5, 6};
  try {
    std::vector<std::uint8_t> out;
    ZlibDecompress(garbage, 100, out);
    FAIL() << "no exception";
  } catch (const EDecompressionError& e) {
    EXPECT_EQ(e.Message(), "error");
    const EZlibError& base = e;
    const Exception& root = base;
    EXPECT_EQ(root.Message(), "error");
  }
  static_assert(std::is_base_of_v<EZlibError, ECompressionError>);
  static_assert(std::is_base_of_v<Exception, EZlibError>);
}

}  // namespace
}  // namespace kvt::test

namespace kvt::test {
namespace {

// What the streaming inflater alone makes of a stored form: whether it ends, and the bytes.
bool StreamingInflate(const std::vector<std::uint8_t>& in, std::size_t estimate, std::vector<std::uint8_t>& out) {
  try {
    ZlibDecompress(in, estimate, out);
    return true;
  } catch (const EDecompressionError&) {
    return false;
  }
}

// Level 1 takes the whole-buffer inflater first: for every stored form it must answer what the
// streaming one answers -- the value when the size is right, the bytes produced when it is not,
// and failure for every damaged stream.
TEST(KvtCompress, WholeBufferInflateAgreesWithStreaming) {
  const std::vector<std::uint8_t> in = HintLikeText(3000, 9);
  const std::vector<std::uint8_t> good = Compress(in, clFastest);
  std::vector<std::uint8_t> out, expected;
  for (const std::int32_t size : {1, 2999, 3000, 3001, 100000}) {
    const bool ok = Decompress(good, clFastest, size, out);
    ASSERT_TRUE(StreamingInflate(good, std::size_t(size), expected));
    EXPECT_EQ(ok, !expected.empty()) << size;
    EXPECT_EQ(out, expected) << size;
  }
  // Every byte of the stream spoilt in turn (header, blocks, Adler-32), and the stream cut at
  // every length: the two inflaters must agree on each.
  int failures = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      std::vector<std::uint8_t> spoilt = good;
      spoilt[i] ^= mask;
      const bool ok = Decompress(spoilt, clFastest, 3000, out);
      const bool streamingOk = StreamingInflate(spoilt, 3000, expected) && !expected.empty();
      ASSERT_EQ(ok, streamingOk) << "byte " << i << " mask " << int(mask);
      if (ok) ASSERT_EQ(out, expected) << "byte " << i;
      failures += ok ? 0 : 1;
    }
    const std::vector<std::uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(i));
    EXPECT_FALSE(Decompress(cut, clFastest, 3000, out)) << "cut at " << i;
  }
  EXPECT_GT(failures, int(good.size()));  // nearly every spoilt byte is caught
}

// Round trips of level-1 values of many sizes, text and incompressible bytes.
TEST(KvtCompress, LevelOneRoundTrips) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{255}, std::size_t{4096}, std::size_t{70001}}) {
    std::vector<std::uint8_t> noise(size);
    std::uint32_t x = 12345u + std::uint32_t(size);
    for (auto& b : noise) b = std::uint8_t((x = x * 1103515245u + 12345u) >> 24);
    for (const auto& in : {HintLikeText(size, std::uint32_t(size)), noise}) {
      const std::vector<std::uint8_t> stored = Compress(in, clFastest);
      std::vector<std::uint8_t> out;
      ASSERT_TRUE(Decompress(stored, clFastest, std::int32_t(size), out)) << size;
      EXPECT_EQ(out, in) << size;
    }
  }
}

}  // namespace
}  // namespace kvt::test
