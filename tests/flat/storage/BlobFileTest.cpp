/*
 * Takes a blob file with 128-byte blocks through writing, rewriting, freeing, reopening and
 * compaction, and then through damaged images. The fixture creates an empty file before each test,
 * but the test opens it itself, in some cases after replacing it with handmade block headers.
 * Results are checked through the blob object and also by reading headers straight from disk, so
 * the chains in the file must agree with the free list in memory. The callback given on opening
 * records where values were moved to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "FlatTestUtil.h"
#include "flat/usNarweBlob.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweCreate.h"

namespace flat {
namespace {

// Small blocks let values of a few hundred bytes span several of them, and the size cases are
// computed from P to fall on either side of a block boundary.
constexpr std::int32_t B = 128;
constexpr std::int32_t P = B - kBlobBlockHeader;  // payload per block

// The bytes step by 7 modulo 256, so the pattern repeats only after 256 bytes and a neighbouring
// block read in the wrong place changes the result. The seed tells values apart.
std::vector<std::uint8_t> Value(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(seed + i * 7);
  return v;
}

// The six words at the start of a block. In a value, total is the length of the whole value and is
// repeated in each of its blocks, while owner is set in the first block and -1 in those behind it.
// In a free block used is -1 and total holds the position of the next free block.
struct Header {
  std::int32_t next, prev, used, owner, total, field;
};

class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateEmptyBlobFile(path_, B); }
  void Open(bool readOnly = false) {
    blobs_.Open(path_, readOnly, [this](std::int32_t r, int f, std::int32_t pos) { moved_[{r, f}] = pos; });
  }
  // Reads the file again on each call, so it shows what is on disk and not what the blob object
  // remembers. Position 0 gives the file header, where next is the block size and prev the first
  // free block.
  Header At(std::int32_t pos) {
    const auto bytes = test::ReadAll(path_);
    const std::uint8_t* h = bytes.data() + pos;
    return {platform::LoadI32(h), platform::LoadI32(h + 4), platform::LoadI32(h + 8),
            platform::LoadI32(h + 12), platform::LoadI32(h + 16), platform::LoadI32(h + 20)};
  }
  std::vector<std::int32_t> Chain(std::int32_t pos) {
    std::vector<std::int32_t> out;
    // The limit of 100 ends the walk if damaged links form a cycle, so a test fails instead of
    // hanging.
    for (; pos >= 0 && out.size() < 100; pos = At(pos).next) out.push_back(pos);
    return out;
  }
  // A blob file image: header with firstFree, then the given block headers.
  void WriteImage(std::int32_t firstFree, const std::vector<Header>& blocks) {
    std::vector<std::uint8_t> img(std::size_t(B) * (1 + blocks.size()), 0);
    platform::StoreI32(img.data(), B);
    platform::StoreI32(img.data() + 4, firstFree);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // The file header takes up the whole first block, so blocks[0] lies at B and blocks[1] at 2
      // * B. Payloads stay zero.
      std::uint8_t* h = img.data() + (i + 1) * B;
      const Header& b = blocks[i];
      for (auto [off, v] : {std::pair{0, b.next}, {4, b.prev}, {8, b.used}, {12, b.owner}, {16, b.total}, {20, b.field}})
        platform::StoreI32(h + off, v);
    }
    test::WriteAll(path_, img);
  }
  static Header FreeBlock(std::int32_t next) { return {-1, -1, -1, -1, next, -1}; }

  // Must be declared before path_, whose initialiser calls dir_.File; members are initialised in
  // declaration order.
  test::TempDir dir_;
  std::string path_ = dir_.File("t.blb");
  TBlobFile blobs_;
  // New position by record and field. A pair without an entry was not moved, so the position
  // returned by WriteNewValue still holds.
  std::map<std::pair<std::int32_t, int>, std::int32_t> moved_;
};

TEST_F(BlobFileTest, WritableOpenGrowsToFiveChainedFreeBlocks) {
  Open();
  EXPECT_EQ(blobs_.BlockSize(), B);
  EXPECT_EQ(blobs_.FreeList(), (std::vector<std::int32_t>{B, 2 * B, 3 * B, 4 * B, 5 * B}));
  blobs_.Close();
  EXPECT_EQ(test::FileSize(path_), 6 * B);
  EXPECT_EQ(At(0).prev, B);  // header word 1: first free block
  // The links run 128 to 256 and on to 640, where -1 ends the chain.
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(At(k * B).total, k < 5 ? (k + 1) * B : -1);
}

TEST_F(BlobFileTest, ValueSizesAroundOneBlock) {
  Open();
  std::size_t usedBlocks = 0;
  struct Case {
    std::size_t n;
    std::size_t blocks;
  };
  for (const Case& c : {Case{1, 1}, Case{P - 1, 1}, Case{P, 1}, Case{P + 1, 2}, Case{3 * P, 3}, Case{3 * P + 1, 4}}) {
    SCOPED_TRACE(c.n);
    const auto v = Value(c.n, std::uint8_t(c.n));
    const std::int32_t pos = blobs_.WriteNewValue(v, 3, 42);
    const auto chain = Chain(pos);
    EXPECT_EQ(chain.size(), c.blocks);
    EXPECT_EQ(At(pos).owner, 42);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const Header h = At(chain[i]);
      EXPECT_EQ(h.total, std::int32_t(c.n));
      EXPECT_EQ(h.field, 3);
      EXPECT_EQ(h.prev, i ? chain[i - 1] : -1);
      // Each block but the last is full. For 3 * P + 1 bytes the first three hold P each and the
      // fourth holds the single byte left over.
      EXPECT_EQ(h.used, i + 1 < chain.size() ? P : std::int32_t(c.n - (chain.size() - 1) * P));
      if (i) {
        EXPECT_EQ(h.owner, -1);
      }
    }
    int field = -1;
    EXPECT_EQ(blobs_.ReadValue(pos, 42, &field), v);
    EXPECT_EQ(field, 3);
    // Grown to five before each block is taken, so at most one below that afterwards.
    EXPECT_GE(blobs_.FreeList().size(), kBlobGrowth - 1);
    // The file holds the header, the values and the free blocks, and its chain of free blocks
    // from the header is the free list.
    usedBlocks += c.blocks;
    EXPECT_EQ(test::FileSize(path_), std::int64_t(1 + usedBlocks + blobs_.FreeList().size()) * B);
    std::vector<std::int32_t> walked;
    for (std::int32_t p = At(0).prev; p > 0 && walked.size() < 50; p = At(p).total) {
      EXPECT_EQ(At(p).used, -1);
      walked.push_back(p);
    }
    EXPECT_EQ(walked, blobs_.FreeList());
  }
  // An empty value takes no block, and -1 stands for having no position.
  EXPECT_EQ(blobs_.WriteNewValue({}, 0, 1), -1);
}

// A three-block value rewritten shorter frees its tail; rewritten longer it keeps its blocks
// and gets new ones linked behind the old last block. Every block carries the whole length.
TEST_F(BlobFileTest, RewriteShrinksAndGrowsInPlace) {
  Open();
  const std::int32_t pos = blobs_.WriteNewValue(Value(3 * P, 1), 0, 7);
  const auto old = Chain(pos);
  ASSERT_EQ(old.size(), 3u);
  const std::size_t freeBefore = blobs_.FreeList().size();

  EXPECT_EQ(blobs_.RewriteValue(pos, Value(10, 2)), pos);
  EXPECT_EQ(Chain(pos), std::vector<std::int32_t>{pos});
  EXPECT_EQ(blobs_.FreeList().size(), freeBefore + 2);
  // The binary search works only because the free list is kept in ascending order.
  EXPECT_TRUE(std::binary_search(blobs_.FreeList().begin(), blobs_.FreeList().end(), old[1]));
  EXPECT_TRUE(std::binary_search(blobs_.FreeList().begin(), blobs_.FreeList().end(), old[2]));
  EXPECT_EQ(blobs_.ReadValue(pos, 7), Value(10, 2));

  EXPECT_EQ(blobs_.RewriteValue(pos, Value(3 * P, 3)), pos);
  const auto three = Chain(pos);
  ASSERT_EQ(three.size(), 3u);
  // Three bytes short of five full blocks, so two blocks must be added and the last one is only
  // partly filled.
  const auto big = Value(5 * P - 3, 4);
  EXPECT_EQ(blobs_.RewriteValue(pos, big), pos);
  const auto five = Chain(pos);
  ASSERT_EQ(five.size(), 5u);
  // The old blocks keep their places and order, so a reference to pos stays valid after the value
  // has grown.
  EXPECT_EQ(std::vector<std::int32_t>(five.begin(), five.begin() + 3), three);
  EXPECT_EQ(At(five[3]).prev, three[2]);
  EXPECT_EQ(At(five[3]).owner, -1);
  EXPECT_EQ(At(five[0]).owner, 7);
  for (std::int32_t b : five) EXPECT_EQ(At(b).total, std::int32_t(big.size())) << b;
  EXPECT_EQ(blobs_.ReadValue(pos, 7), big);
  // Rewriting to nothing is refused, and the value must survive the attempt: the read after
  // reopening still expects big.
  EXPECT_THROW(blobs_.RewriteValue(pos, {}), EBlobError);

  // Reopened, the value and the free list are as left.
  const auto freeNow = blobs_.FreeList();
  blobs_.Close();
  Open();
  EXPECT_EQ(blobs_.ReadValue(pos, 7), big);
  EXPECT_EQ(blobs_.FreeList(), freeNow);
}

TEST_F(BlobFileTest, FreedBlocksJoinTheChainInAscendingOrder) {
  Open();
  std::vector<std::int32_t> vals;
  for (int i = 0; i < 4; ++i) vals.push_back(blobs_.WriteNewValue(Value(2 * P, std::uint8_t(i)), 0, i));
  // The later value is freed first, so ascending order cannot simply come from the order of the
  // calls.
  blobs_.FreeValue(vals[2]);
  blobs_.FreeValue(vals[0]);
  const auto list = blobs_.FreeList();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  // The file's chain from the header visits exactly the list.
  std::vector<std::int32_t> walked;
  for (std::int32_t p = At(0).prev; p > 0 && walked.size() < 50; p = At(p).total) walked.push_back(p);
  EXPECT_EQ(walked, list);
  EXPECT_THROW(blobs_.FreeValue(vals[0]), EBlobError);  // a free block is not a value
  EXPECT_EQ(blobs_.ReadValue(vals[1], 1), Value(2 * P, 1));
}

TEST_F(BlobFileTest, CloseCompactsDownToFiveFreeBlocksAndMovesReferences) {
  Open();
  std::vector<std::int32_t> pos;
  // Every third value, starting with 0, takes two blocks and the others one. That is 7 * 2 + 13 =
  // 27 blocks.
  for (int i = 0; i < 20; ++i) pos.push_back(blobs_.WriteNewValue(Value(i % 3 ? P : 2 * P, std::uint8_t(i)), i % 2, i));
  std::vector<int> kept;
  for (int i = 0; i < 20; ++i) {
    if (i % 4 == 3) {
      kept.push_back(i);
    } else {
      blobs_.FreeValue(pos[std::size_t(i)]);
    }
  }
  // Checks the premise of the test: there must be more free blocks than the limit, so that closing
  // has something to compact.
  ASSERT_GT(blobs_.FreeList().size(), kBlobMaxFree);
  blobs_.Close();
  std::int64_t usedBlocks = 0;
  for (int i : kept) usedBlocks += i % 3 ? 1 : 2;
  // Values 3, 7, 11, 15 and 19 are kept, and 3 and 15 take two blocks, so 7 are in use. With the
  // header and five free blocks the file shrinks to 13 blocks.
  EXPECT_EQ(test::FileSize(path_), (1 + usedBlocks + 5) * B);
  Open();
  EXPECT_EQ(blobs_.FreeList().size(), 5u);
  for (int i : kept) {
    auto it = moved_.find({i, i % 2});
    const std::int32_t p = it == moved_.end() ? pos[std::size_t(i)] : it->second;
    EXPECT_EQ(blobs_.ReadValue(p, i), Value(i % 3 ? P : 2 * P, std::uint8_t(i))) << i;
  }
  // At least one value must have moved, otherwise the lookup above would never have used a
  // reported position.
  EXPECT_FALSE(moved_.empty());
}

TEST_F(BlobFileTest, ReadOnlyFileNeverGrowsOrChanges) {
  WriteImage(-1, {{-1, -1, 5, 9, 5, 0}, {-1, -1, 0, 4, 0, 0}});
  // Taken before opening, so the comparison at the end also covers the refused write and free.
  const auto before = test::ReadAll(path_);
  Open(true);
  EXPECT_TRUE(blobs_.FreeList().empty());
  EXPECT_EQ(blobs_.ReadValue(B, 9).size(), 5u);
  EXPECT_TRUE(blobs_.ReadValue(2 * B, 4).empty());  // a stored empty value (never written by us)
  EXPECT_THROW(blobs_.WriteNewValue(Value(3, 0), 0, 1), EBlobError);
  EXPECT_THROW(blobs_.FreeValue(B), EBlobError);
  blobs_.Close();
  EXPECT_EQ(test::ReadAll(path_), before);
}

// The free chain ends at position 0 like at -1: the header block is never free.
TEST_F(BlobFileTest, FreeChainEndsAtZero) {
  // The second block is marked free but nothing links to it, so it must not appear in the list.
  WriteImage(B, {FreeBlock(0), FreeBlock(-1)});
  Open(true);
  EXPECT_EQ(blobs_.FreeList(), std::vector<std::int32_t>{B});
}

TEST_F(BlobFileTest, DamagedFilesGiveTheBlobError) {
  struct Case {
    const char* what;
    std::int32_t firstFree;
    std::vector<Header> blocks;
  };
  // The chain is well formed and ends in -1, so its length alone is the reason for refusing it.
  std::vector<Header> eleven;
  for (int i = 1; i <= 11; ++i) eleven.push_back(FreeBlock(i < 11 ? (i + 1) * B : -1));
  const Case cases[] = {
      {"eleven free blocks", B, eleven},
      {"free chain that comes back", B, {FreeBlock(2 * B), FreeBlock(B)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteImage(c.firstFree, c.blocks);
    try {
      Open(true);
      ADD_FAILURE() << "opened";
    } catch (const EBlobError& e) {
      EXPECT_EQ(e.Message(), kMsgBlobInternal);
    }
  }
  // A block of 24 bytes would hold the six header words and no payload.
  for (std::int32_t size : {0, 24, -5}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> img(256, 0);
    platform::StoreI32(img.data(), size);
    test::WriteAll(path_, img);
    EXPECT_THROW(Open(true), EBlobError);
  }
  test::WriteAll(path_, {0x80, 0, 0});  // shorter than its block size
  EXPECT_THROW(Open(true), EBlobError);
}

TEST_F(BlobFileTest, DamagedValuesGiveTheBlobErrorAndNeverLoop) {
  struct Case {
    const char* what;
    std::vector<Header> blocks;
    // For the free block the owner asked for is -1, the same as the one stored, so the refusal has
    // to come from its free mark and not from an owner mismatch.
    std::int32_t pos, owner;
    // False where the links are sound and just the owner or a length is wrong. FreeValue gets a
    // position and no owner, so the test makes no claim about freeing in those cases.
    bool chainDamaged;  // freeing must fail too
  };
  const Case cases[] = {
      {"another owner", {{-1, -1, 5, 3, 5, 0}}, B, 4, false},
      {"chain to itself", {{B, -1, P, 3, 3 * P, 0}}, B, 3, true},
      {"two blocks in a cycle", {{2 * B, -1, P, 3, 9 * P, 0}, {B, B, P, -1, 9 * P, 0}}, B, 3, true},
      {"total longer than the chain", {{-1, -1, 5, 3, 50, 0}}, B, 3, false},
      {"total beyond the file", {{-1, -1, 5, 3, 1 << 30, 0}}, B, 3, false},
      {"payload count beyond the block", {{-1, -1, P + 1, 3, P + 1, 0}}, B, 3, false},
      {"next block outside the file", {{9 * B, -1, P, 3, 2 * P, 0}}, B, 3, true},
      {"misaligned reference", {{-1, -1, 5, 3, 5, 0}}, B + 4, 3, true},
      {"reference to the header", {{-1, -1, 5, 3, 5, 0}}, 0, 3, true},
      {"free block", {FreeBlock(-1)}, B, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the previous case has to be closed before its image is overwritten.
    blobs_.Close();
    WriteImage(-1, c.blocks);
    // Opened for writing, because on a read-only file FreeValue throws anyway and would prove
    // nothing about the chain. Opening adds five free blocks, so the single-block images end at 7
    // * B and the link to 9 * B still points outside.
    Open();
    EXPECT_THROW(blobs_.ReadValue(c.pos, c.owner), EBlobError);
    if (c.chainDamaged) {
      EXPECT_THROW(blobs_.FreeValue(c.pos), EBlobError);
    }
  }
}

}  // namespace
}  // namespace flat
