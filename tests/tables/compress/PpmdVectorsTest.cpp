// The published variant G vectors: our coder must produce each expected stream byte for byte
// and decode it back, using exactly each chunk's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/Bytes.h"
#include "tables/KvtCompress.h"
#include "tables/ppmd/ChunkCoder.h"
#include "tables/ppmd/Model.h"
#include "tables/ppmd/RangeCoder.h"
#include "tests/tables/compress/TestFiles.h"

namespace kvt::test {
namespace {

class PpmdVectorTest : public ::testing::TestWithParam<PpmdVector> {
 protected:
  void SetUp() override {
    input_ = ReadFile(PpmdDataDir() + GetParam().name + ".in");
    expected_ = ReadFile(PpmdDataDir() + GetParam().name + ".out");
    ASSERT_EQ(input_.size(), GetParam().inputSize);
    ASSERT_EQ(expected_.size(), GetParam().outputSize);
  }
  std::vector<std::uint8_t> Encode() const {
    std::vector<std::uint8_t> out;
    const PpmdVector& v = GetParam();
    if (v.kind == "chunk") {
      EXPECT_TRUE(ppmd::EncodeChunk(input_, v.order, v.memoryMb, out));
    } else {
      EXPECT_TRUE(kvCompressBuffer(input_.data(), static_cast<std::int32_t>(input_.size()),
                                   v.kind == "level2" ? clDefault : clMax, out));
    }
    return out;
  }
  std::vector<std::uint8_t> input_, expected_;
};

TEST_P(PpmdVectorTest, EncodesToThePublishedStream) {
  const std::vector<std::uint8_t> out = Encode();
  ASSERT_EQ(out.size(), expected_.size());
  EXPECT_TRUE(out == expected_);
  EXPECT_EQ(platform::LoadU32(out.data() + (GetParam().kind == "chunk" ? 0 : 4)), GetParam().infoWord);
}

TEST_P(PpmdVectorTest, DecodesThePublishedStreamUsingEveryByte) {
  const PpmdVector& v = GetParam();
  if (v.kind == "chunk") {
    std::vector<std::uint8_t> out(v.inputSize);
    std::size_t produced = 0;
    unsigned restarts = 0;
    ASSERT_TRUE(ppmd::DecodeChunk(expected_, out, produced, &restarts));
    EXPECT_EQ(produced, v.inputSize);
    EXPECT_TRUE(out == input_);
    EXPECT_EQ(restarts, v.restarts);
    // One byte short, the chunk no longer decodes; one byte more is left unused.
    std::vector<std::uint8_t> cut(expected_.begin(), expected_.end() - 1), longer = expected_;
    longer.push_back(0);
    EXPECT_FALSE(ppmd::DecodeChunk(cut, out, produced));
    EXPECT_FALSE(ppmd::DecodeChunk(longer, out, produced));
  } else {
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(kvDecompressBuffer(expected_.data(), static_cast<std::int32_t>(expected_.size()),
                                   v.kind == "level2" ? clDefault : clMax, static_cast<std::int32_t>(v.inputSize),
                                   out));
    EXPECT_TRUE(out == input_);
  }
}

TEST_P(PpmdVectorTest, OwnStreamRoundTrips) {
  const std::vector<std::uint8_t> out = Encode();
  const PpmdVector& v = GetParam();
  std::vector<std::uint8_t> back;
  if (v.kind == "chunk") {
    back.resize(v.inputSize);
    std::size_t produced = 0;
    ASSERT_TRUE(ppmd::DecodeChunk(out, back, produced));
    back.resize(produced);
  } else {
    ASSERT_TRUE(kvDecompressBuffer(out.data(), static_cast<std::int32_t>(out.size()),
                                   v.kind == "level2" ? clDefault : clMax, static_cast<std::int32_t>(v.inputSize),
                                   back));
  }
  EXPECT_TRUE(back == input_);
}

// The multi-megabyte vector carries a suffix so a quick run can filter it out.
std::string VectorName(const ::testing::TestParamInfo<PpmdVector>& info) {
  return info.param.name + (info.param.inputSize > 1000000 ? "_Huge" : "");
}

INSTANTIATE_TEST_SUITE_P(Published, PpmdVectorTest, ::testing::ValuesIn(LoadPpmdManifest()), VectorName);

// Where the published model ran out of memory on the restart vector (0-based index of the
// symbol whose update was dropped), found from the published stream alone. Our model must run
// out at exactly these points, in both directions.
const std::vector<std::uint64_t> kPublishedRestarts = {
    29601, 60128, 90685, 121550, 152363, 182759, 213189, 243449,
    272700, 302646, 332939, 363188, 393217, 424212, 455479, 485209,
    515328, 547204, 577010, 607199, 636977, 666647, 697001, 727280,
    758145, 788448, 818747, 847713, 877361, 906917, 936886, 966097,
    995943, 1026709, 1056711, 1087271, 1117429, 1147551, 1178996, 1208796,
    1238138, 1268457, 1298104, 1328480, 1359033, 1388817, 1420287, 1450592,
    1480542, 1510847, 1540907, 1570861, 1601503, 1631716, 1661307, 1690846,
    1721246, 1752074, 1782605, 1812422, 1842731, 1873259, 1903888, 1935123,
    1966205, 1996984,
};

TEST(PpmdRestartVector, RestartsAtThePublishedPointsByItself_Huge) {
  const std::string name = "restart_o16_m1";
  const std::vector<std::uint8_t> input = ReadFile(PpmdDataDir() + name + ".in");
  const std::vector<std::uint8_t> expected = ReadFile(PpmdDataDir() + name + ".out");
  ASSERT_GT(expected.size(), ppmd::kInfoWordSize);
  ASSERT_EQ(kPublishedRestarts.size(), 66u);  // the count the vector's manifest gives

  auto decoder = std::make_unique<ppmd::Model>();
  ASSERT_TRUE(decoder->Start(16, 1));
  ppmd::RangeDecoder rd(expected.data() + ppmd::kInfoWordSize, expected.size() - ppmd::kInfoWordSize);
  std::vector<std::uint64_t> decodedAt;
  std::size_t i = 0;
  for (; i < input.size(); ++i) {
    const unsigned before = decoder->Restarts();
    const int c = decoder->Decode(rd);
    if (c != input[i]) break;
    if (decoder->Restarts() != before) decodedAt.push_back(i);
  }
  EXPECT_EQ(i, input.size()) << "first wrong symbol";
  EXPECT_EQ(decoder->Decode(rd), -1);
  EXPECT_EQ(rd.Position(), expected.size() - ppmd::kInfoWordSize);
  EXPECT_EQ(decodedAt, kPublishedRestarts);

  auto encoder = std::make_unique<ppmd::Model>();
  ASSERT_TRUE(encoder->Start(16, 1));
  std::vector<std::uint8_t> out(expected.begin(), expected.begin() + ppmd::kInfoWordSize);
  ppmd::RangeEncoder re(out);
  std::vector<std::uint64_t> encodedAt;
  for (std::size_t k = 0; k < input.size(); ++k) {
    const unsigned before = encoder->Restarts();
    encoder->Encode(input[k], re);
    if (encoder->Restarts() != before) encodedAt.push_back(k);
  }
  encoder->Encode(-1, re);
  re.Flush();
  EXPECT_TRUE(out == expected);
  EXPECT_EQ(encodedAt, kPublishedRestarts);
}

// Decoding the restart vector on its own must give back the exact input or fail; it must
// never hand out other bytes.
TEST(PpmdRestartVector, DecodesExactlyOrFails) {
  const std::string name = "restart_o16_m1";
  const std::vector<std::uint8_t> input = ReadFile(PpmdDataDir() + name + ".in");
  const std::vector<std::uint8_t> expected = ReadFile(PpmdDataDir() + name + ".out");
  std::vector<std::uint8_t> out(input.size());
  std::size_t produced = 0;
  if (ppmd::DecodeChunk(expected, out, produced)) {
    EXPECT_EQ(produced, input.size());
    EXPECT_TRUE(out == input);
  } else {
    // Up to the first point where the published model ran out of memory the two models are
    // the same, so everything before it must have come out right.
    const std::size_t same = kPublishedRestarts.front() + 1;
    ASSERT_GE(produced, same);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + same, input.begin()));
  }
}

TEST(PpmdVectorManifest, ListsEveryKind) {
  std::set<std::string> kinds;
  for (const PpmdVector& v : LoadPpmdManifest()) kinds.insert(v.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"chunk", "level2"}));
}

}  // namespace
}  // namespace kvt::test
