// The context model at every order it supports, on text and on binary inputs: streams decode
// back using exactly their own bytes, encoder and decoder restart at the same symbols, and
// what the model learns shows in the coded size.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "platform/Bytes.h"
#include "tables/ppmd/ChunkCoder.h"
#include "tables/ppmd/Model.h"
#include "tests/tables/compress/TestFiles.h"

namespace kvt::test {
namespace {

// Fixed-size binary records as a program writes them: a counter, a type from a few, a
// constant filler and a noisy measurement.
std::vector<std::uint8_t> Records(std::size_t count, unsigned size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> r(size, 0);
    for (unsigned k = 0; k < 4 && k < size; ++k) r[k] = static_cast<std::uint8_t>(i >> (8 * k));
    if (size > 5) r[4] = static_cast<std::uint8_t>(rng() % 3), r[5] = 0x80;
    for (unsigned k = 6; k + 2 < size; ++k) r[k] = static_cast<std::uint8_t>(0x20 + k);
    if (size > 8) r[size - 2] = static_cast<std::uint8_t>(rng()), r[size - 1] = static_cast<std::uint8_t>(rng() & 7);
    v.insert(v.end(), r.begin(), r.end());
  }
  return v;
}

// Mostly zero bytes with a few set: the model spends its time in one-state contexts.
std::vector<std::uint8_t> Sparse(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n, 0);
  for (auto& b : v)
    if (rng() % 23 == 0) b = static_cast<std::uint8_t>(rng());
  return v;
}

std::vector<std::uint8_t> Repeat(const std::string& unit, std::size_t n) {
  std::vector<std::uint8_t> v;
  while (v.size() < n) v.insert(v.end(), unit.begin(), unit.end());
  v.resize(n);
  return v;
}

std::string AllValues() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

struct Coded {
  std::vector<std::uint8_t> chunk;
  unsigned restarts = 0;
};

Coded Encode(const std::vector<std::uint8_t>& in, unsigned order, unsigned mb) {
  Coded c;
  EXPECT_TRUE(ppmd::EncodeChunk(in, order, mb, c.chunk, &c.restarts));
  return c;
}

struct NamedInput {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

const std::vector<NamedInput>& Inputs() {
  static const std::vector<NamedInput> inputs = {
      {"text", HintLikeText(30000, 5)},
      {"records16", Records(1500, 16, 6)},
      {"records7", Records(2000, 7, 7)},
      {"random", RandomBytes(6000, 8)},
      {"sparse", Sparse(20000, 9)},
      {"allValues", Repeat(AllValues(), 3 * 256)},
      {"oneByte", {0x00}},
      {"twoBytes", {0xFF, 0x00}},
  };
  return inputs;
}

class PpmdOrder : public ::testing::TestWithParam<unsigned> {};

// Every input at every order, with memory to spare and with 1 MB: the decoder gives back
// the input, reaches the end symbol exactly at the chunk's last byte, restarts as often as
// the encoder did, and fails once the last byte is missing.
TEST_P(PpmdOrder, RoundTripsUsingExactlyTheChunk) {
  const unsigned order = GetParam();
  for (const NamedInput& in : Inputs()) {
    for (unsigned mb : {1u, 8u}) {
      SCOPED_TRACE(in.name + " at " + std::to_string(mb) + " MB");
      const Coded c = Encode(in.bytes, order, mb);
      ASSERT_EQ(platform::LoadU32(c.chunk.data()), ppmd::MakeInfoWord(order, mb));
      std::vector<std::uint8_t> out(in.bytes.size() + 1);
      std::size_t produced = 0;
      unsigned restarts = ~0u;
      ASSERT_TRUE(ppmd::DecodeChunk(c.chunk, out, produced, &restarts));
      ASSERT_EQ(produced, in.bytes.size());
      out.resize(produced);
      EXPECT_TRUE(out == in.bytes);
      EXPECT_EQ(restarts, c.restarts);
      const std::vector<std::uint8_t> cut(c.chunk.begin(), c.chunk.end() - 1);
      EXPECT_FALSE(ppmd::DecodeChunk(cut, out, produced));
    }
  }
}

// Memory only matters once it runs out: until then the coder bytes are the same whatever
// the model's memory, and only the information word tells the two apart.
TEST_P(PpmdOrder, MemoryChangesNothingUntilItRunsOut) {
  const unsigned order = GetParam();
  for (const NamedInput& in : Inputs()) {
    SCOPED_TRACE(in.name);
    const Coded small = Encode(in.bytes, order, 20), large = Encode(in.bytes, order, 50);
    ASSERT_EQ(small.restarts, 0u);
    ASSERT_EQ(large.restarts, 0u);
    EXPECT_TRUE(std::equal(small.chunk.begin() + 4, small.chunk.end(), large.chunk.begin() + 4, large.chunk.end()));
  }
}

// What repeats is learnt: a run, a short period and repeated records cost next to nothing,
// while random bytes cost about what they weigh.
TEST_P(PpmdOrder, CodedSizeFollowsWhatRepeats) {
  const unsigned order = GetParam();
  const std::size_t runSize = Encode(Repeat("A", 4096), order, 8).chunk.size();
  EXPECT_LE(runSize, 4u + 16u);
  EXPECT_LT(Encode(Repeat("abc", 6000), order, 8).chunk.size(), 4u + 40u);
  const std::vector<std::uint8_t> record = Records(1, 24, 1);
  const std::string unit(record.begin(), record.end());
  EXPECT_LT(Encode(Repeat(unit, 24 * 500), order, 8).chunk.size(), 4u + 300u);
  const std::vector<std::uint8_t> random = RandomBytes(20000, 3);
  const std::size_t coded = Encode(random, order, 8).chunk.size();
  EXPECT_GT(coded, random.size());
  EXPECT_LT(coded, random.size() + random.size() / 20);
  const std::vector<std::uint8_t> text = HintLikeText(30000, 4);
  EXPECT_LT(Encode(text, order, 8).chunk.size(), text.size() / 3);
}

INSTANTIATE_TEST_SUITE_P(Orders, PpmdOrder, ::testing::Range(ppmd::kMinOrder, ppmd::kMaxOrder + 1),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return "order" + std::to_string(info.param);
                         });

// Where memory runs out, both sides restart at the same symbol: the model the decoder
// rebuilds after each restart must be the one the encoder coded with.
TEST(PpmdModel, EncoderAndDecoderRestartAtTheSameSymbols) {
  std::vector<std::uint8_t> in = HintLikeText(300000, 12);
  const std::vector<std::uint8_t> noise = RandomBytes(150000, 13), records = Records(10000, 12, 14);
  in.insert(in.end(), noise.begin(), noise.end());
  in.insert(in.end(), records.begin(), records.end());
  for (unsigned order : {2u, 3u, 6u, 16u}) {
    SCOPED_TRACE("order " + std::to_string(order));
    auto encoder = std::make_unique<ppmd::Model>();
    ASSERT_TRUE(encoder->Start(order, 1));
    std::vector<std::uint8_t> coded;
    ppmd::RangeEncoder re(coded);
    std::vector<std::size_t> encodedAt;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const unsigned before = encoder->Restarts();
      encoder->Encode(in[i], re);
      if (encoder->Restarts() != before) encodedAt.push_back(i);
    }
    encoder->Encode(-1, re);
    re.Flush();
    EXPECT_GE(encodedAt.size(), 2u);

    auto decoder = std::make_unique<ppmd::Model>();
    ASSERT_TRUE(decoder->Start(order, 1));
    ppmd::RangeDecoder rd(coded.data(), coded.size());
    std::vector<std::size_t> decodedAt;
    std::size_t i = 0;
    for (; i < in.size(); ++i) {
      const unsigned before = decoder->Restarts();
      if (decoder->Decode(rd) != in[i]) break;
      if (decoder->Restarts() != before) decodedAt.push_back(i);
    }
    EXPECT_EQ(i, in.size()) << "first wrong symbol";
    EXPECT_EQ(decoder->Decode(rd), -1);
    EXPECT_EQ(rd.Position(), coded.size());
    EXPECT_EQ(decodedAt, encodedAt);
  }
}

// The end symbol escapes down to and out of the root from wherever the model stands, so
// an empty chunk is its own short stream and decodes to nothing.
TEST(PpmdModel, EmptyChunkHoldsOnlyTheEndSymbol) {
  for (unsigned order = ppmd::kMinOrder; order <= ppmd::kMaxOrder; ++order) {
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(ppmd::EncodeChunk({}, order, 1, chunk));
    std::vector<std::uint8_t> out(4);
    std::size_t produced = 1;
    EXPECT_TRUE(ppmd::DecodeChunk(chunk, out, produced)) << "order " << order;
    EXPECT_EQ(produced, 0u);
  }
}

TEST(PpmdModel, RefusesOrdersAndMemoryItCannotHave) {
  ppmd::Model m;
  EXPECT_FALSE(m.Start(1, 1));
  EXPECT_FALSE(m.Start(17, 1));
  EXPECT_FALSE(m.Start(6, 0));
  EXPECT_FALSE(m.Start(6, 257));
  ASSERT_TRUE(m.Start(6, 3));
  EXPECT_EQ(m.HeapBytes(), (std::size_t{3} << 20) / 12 * 12);
}

}  // namespace
}  // namespace kvt::test
