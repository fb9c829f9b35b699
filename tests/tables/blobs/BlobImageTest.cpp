// The blob header file: the image's layout, its round trip through T.bif, and damaged
// files that must fail the open with the table's message and nothing worse.
#include <gtest/gtest.h>

#include "tables/KvtCompress.h"
#include "tests/tables/blobs/BlobFixture.h"

namespace kvt::test {
namespace {

using platform::LoadI32;

// Both damage suites expect this exact text, table name included, whatever part of the file was
// damaged.
const char kCorrupted[] = "Table is corrupted - blob headers cannot be decompressed. TableName = T";

std::vector<std::uint8_t> FileBytes(ksfs::TAbstractFile& f) {
  std::vector<std::uint8_t> b(std::size_t(f.GetSize()));
  // The file keeps one position, and whoever used it last may have left it anywhere, so the read
  // has to start with a seek.
  f.Seek(0, ksfs::soFromBeginning);
  f.ReadBuffer(b.data(), std::int32_t(b.size()));
  return b;
}

void SetFileBytes(ksfs::TAbstractFile& f, const std::vector<std::uint8_t>& b) {
  // Cutting to zero first keeps a replacement shorter than the old file from leaving a tail of old
  // bytes behind it.
  f.SetSize(0);
  f.Seek(0, ksfs::soFromBeginning);
  f.WriteBuffer(b.data(), std::int32_t(b.size()));
}

// Undoes the packing of T.bif: a four-byte size word, then the image compressed at level 1. The
// file must hold at least those four bytes, or file.size() - 4 wraps around. The checks are EXPECT
// because gtest's ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> ImageOf(ksfs::TAbstractFile& bif) {
  const std::vector<std::uint8_t> file = FileBytes(bif);
  std::vector<std::uint8_t> image;
  EXPECT_TRUE(kvDecompressBuffer(file.data() + 4, std::int32_t(file.size() - 4), 1, LoadI32(file.data()), image));
  EXPECT_EQ(image.size(), std::size_t(LoadI32(file.data())));
  return image;
}

// Counterpart of ImageOf. The size word is passed apart from the image so that a test can make the
// two disagree; an undamaged file needs sizeWord == image.size(). A failed ASSERT leaves this
// helper but not the calling test.
void StoreImage(ksfs::TAbstractFile& bif, const std::vector<std::uint8_t>& image, std::int32_t sizeWord) {
  std::vector<std::uint8_t> packed;
  ASSERT_TRUE(kvCompressBuffer(image.data(), std::int32_t(image.size()), 1, packed));
  std::vector<std::uint8_t> file(4);
  platform::StoreI32(file.data(), sizeWord);
  file.insert(file.end(), packed.begin(), packed.end());
  SetFileBytes(bif, file);
}

// Three records of two blob fields, stored plain in blocks of 64 bytes: a value split over
// three parts, empty values and a free list.
struct Sample {
  BlobFiles files;
  std::vector<std::vector<std::string>> values;
  Sample() {
    auto s = files.Create(2, 0, false, {}, 64);
    // In blocks of 64 bytes the four non-empty values take 47, 3, 1 and 79 blocks (3000, 150, 64
    // and 5000 bytes, rounded up). Empty values take none.
    values = {{Text(3000, 1), ""}, {"", Text(150, 2)}, {Text(64, 3), Text(5000, 4)}};
    for (int r = 0; r < 3; ++r) {
      s->AddRecord();
      for (int f = 0; f < 2; ++f) Write(*s, f, r, values[r][f]);
    }
    // Free the first value, then store a longer one there: it spans several parts.
    Write(*s, 1, 1, "");
    // 9000 bytes need 141 blocks. The 47 blocks of the old value and the 3 just freed make 50, so
    // one run of freed blocks cannot hold it. The values table is changed along with the writes
    // because the tests compare against it.
    values[0][0] = Text(9000, 5);
    Write(*s, 0, 0, values[0][0]);
    values[1][1] = "";
    // A free part at the end of the free list.
    Write(*s, 0, 2, "");
    values[2][0] = "";
    // The tests open the storage anew from the files, so the headers must be in T.bif before the
    // constructor ends.
    s->Save();
  }
};

TEST(BlobImage, LayoutFollowsTheRecordsAndEndsWithTheFreeList) {
  Sample sample;
  auto s = sample.files.Open(2, 0);
  const std::vector<std::uint8_t> image = ImageOf(*sample.files.bif);
  // 24 bytes of file header plus six value headers of 32 bytes make 216. This must be an ASSERT,
  // since the reads below go through raw pointers without a bounds check.
  ASSERT_GE(image.size(), 24u + 6 * 32);
  EXPECT_EQ(LoadI32(image.data()), 64);
  EXPECT_EQ(LoadI32(image.data() + 4), std::int32_t(s->FreeList().size()));
  EXPECT_EQ(LoadI32(image.data() + 8), 2);
  EXPECT_EQ(LoadI32(image.data() + 12), 3);
  // The double fills bytes 16 to 23, so the value headers start at 24.
  EXPECT_EQ(platform::LoadF64(image.data() + 16), 4.5);

  // Follows where the next part list must start. It begins at 216 behind the headers and grows by
  // 8 per part: a first value of three parts would put the next header's offset at 240.
  std::size_t running = 24 + 6 * 32;
  bool sawSplit = false;
  for (int r = 0; r < 3; ++r)
    for (int f = 0; f < 2; ++f) {
      // Headers are stored record by record, with the fields side by side: record 2, field 1 is
      // header 5, at 24 + 5 * 32 = 184.
      const std::uint8_t* h = image.data() + 24 + (r * 2 + f) * 32;
      const TkvBLOBHeader& mem = s->Header(f, r);
      // Checked before the empty case on purpose: an empty value also carries the running offset,
      // but does not move it on.
      EXPECT_EQ(LoadI32(h + 4), std::int32_t(running)) << r << "/" << f;
      if (sample.values[r][f].empty()) {
        EXPECT_EQ(LoadI32(h), 0);
        EXPECT_EQ(LoadI32(h + 8), 0);
        EXPECT_EQ(LoadI32(h + 12), 0);
        EXPECT_EQ(h[16], 0) << "empty check";
        continue;
      }
      EXPECT_EQ(LoadI32(h + 12), std::int32_t(sample.values[r][f].size()));
      EXPECT_EQ(platform::LoadShortString(h + 16, 13), mem.Check);
      // The check string's 13 bytes run from 16 to 28; the three left over up to 32 must be
      // written as zero.
      EXPECT_EQ(h[29] | h[30] | h[31], 0);
      const std::int32_t parts = LoadI32(h);
      // ASSERT, because the count read from the image drives the loop that indexes mem.Parts.
      ASSERT_EQ(parts, std::int32_t(mem.Parts.size()));
      sawSplit |= parts > 1;
      for (int k = 0; k < parts; ++k) {
        EXPECT_EQ(LoadI32(image.data() + running), mem.Parts[std::size_t(k)].StartBlock);
        EXPECT_EQ(LoadI32(image.data() + running + 4), mem.Parts[std::size_t(k)].BlockCount);
        running += 8;
      }
    }
  // Without a value of several parts the loop above would pass while proving nothing about split
  // values.
  EXPECT_TRUE(sawSplit);
  // The free list follows the last part list directly, 8 bytes per part, and nothing comes after
  // it.
  ASSERT_EQ(image.size(), running + 8 * s->FreeList().size());
  for (std::size_t k = 0; k < s->FreeList().size(); ++k)
    EXPECT_EQ(LoadI32(image.data() + running + 8 * k), s->FreeList()[k].StartBlock);
  EXPECT_EQ(s->TotalBlocks(), sample.files.bdf->GetSize() / 64);
}

TEST(BlobImage, RoundTripKeepsHeadersPartsAndFreeList) {
  Sample sample;
  auto first = sample.files.Open(2, 0);
  // Saving what was just loaded gives the reference image. The second storage loads that and saves
  // again, so a field lost or reordered in either direction shows up as a difference.
  first->Save();
  const std::vector<std::uint8_t> once = ImageOf(*sample.files.bif);
  auto second = sample.files.Open(2, 0);
  EXPECT_EQ(second->FreeList(), first->FreeList());
  EXPECT_EQ(second->TotalBlocks(), first->TotalBlocks());
  // Open is given no block size here; 64 is the size the sample was created with.
  EXPECT_EQ(second->BlockSize(), 64) << "the block size read wins over the component's";
  for (int r = 0; r < 3; ++r)
    for (int f = 0; f < 2; ++f) {
      EXPECT_EQ(second->Header(f, r).Parts, first->Header(f, r).Parts);
      EXPECT_EQ(Read(*second, f, r), sample.values[r][f]);
    }
  second->Save();
  EXPECT_EQ(ImageOf(*sample.files.bif), once);
}

TEST(BlobImage, NoRecordsLeaveTheBareHeaderAndAnEmptyDataFile) {
  Sample sample;
  auto s = sample.files.Open(2, 0);
  while (s->RecordCount() > 0) s->DeleteRecord(0);
  // Deleting records only moves their blocks to the free list. It is the Save below that drops the
  // list and cuts the data file, once no record is left.
  EXPECT_FALSE(s->FreeList().empty());
  s->Save();
  const std::vector<std::uint8_t> image = ImageOf(*sample.files.bif);
  ASSERT_EQ(image.size(), 24u);
  EXPECT_EQ(LoadI32(image.data() + 4), 0);
  EXPECT_EQ(LoadI32(image.data() + 12), 0);
  EXPECT_EQ(sample.files.bdf->GetSize(), 0);
  // The next value starts the file again.
  s->AddRecord();
  Write(*s, 0, 0, Text(100, 9));
  // 100 bytes take two blocks of 64. Starting at block 0 shows that the block count in memory was
  // reset together with the file.
  EXPECT_EQ(s->Header(0, 0).Parts, (TkvBlobParts{{0, 2}}));
}

// Empty headers may carry any offset and check: readers ignore both.
TEST(BlobImage, EmptyHeadersIgnoreOffsetAndCheck) {
  Sample sample;
  std::vector<std::uint8_t> image = ImageOf(*sample.files.bif);
  // Header 1 starts at byte 56. The ASSERT makes sure it has no parts, as the test would otherwise
  // damage a real value.
  std::uint8_t* empty = image.data() + 24 + 1 * 32;  // record 0, field 1
  ASSERT_EQ(LoadI32(empty), 0);
  platform::StoreI32(empty + 4, 0x7FFFFFF0);
  platform::StoreShortString(empty + 16, 13, "garbage");
  // The size word still matches, so the offset and the check are all that differs from the saved
  // file.
  StoreImage(*sample.files.bif, image, std::int32_t(image.size()));
  auto s = sample.files.Open(2, 0);
  EXPECT_EQ(Read(*s, 1, 0), "");
  EXPECT_EQ(Read(*s, 0, 0), sample.values[0][0]);
}

// One way to spoil a saved image. Both arguments are references, so a case may change the image,
// the size word or both; the result is then compressed properly, and the open gets past
// decompression to the checks behind it unless the size word is wrong.
struct Damage {
  const char* name;
  std::function<void(std::vector<std::uint8_t>& image, std::int32_t& sizeWord)> apply;
};

class DamagedImage : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedImage, OpenFailsWithTheCorruptionMessage) {
  // Built anew for every case, so no damage carries over to the next one.
  Sample sample;
  std::vector<std::uint8_t> image = ImageOf(*sample.files.bif);
  auto sizeWord = std::int32_t(image.size());
  GetParam().apply(image, sizeWord);
  StoreImage(*sample.files.bif, image, sizeWord);
  // Catches this exception type alone: any other one leaves the test body, and gtest reports it as
  // a failure even if its text were the same.
  try {
    sample.files.Open(2, 0);
    ADD_FAILURE() << "opened";
  } catch (const EBlobHeadersCorrupted& e) {
    EXPECT_STREQ(e.what(), kCorrupted);
  }
}

// Overwrites one 32-bit word and does no bounds check: at + 4 must not exceed the image size.
void Set(std::vector<std::uint8_t>& image, std::size_t at, std::int32_t v) { platform::StoreI32(image.data() + at, v); }
// Offset of the first part of record 0, field 0 (a value with parts).
std::size_t FirstPart(const std::vector<std::uint8_t>& image) { return std::size_t(LoadI32(image.data() + 24 + 4)); }

// Offsets below 24 hit the file header, 24 + n hits header 0, and FirstPart(i) + 0, + 4 and + 8
// hit the first part's start, its length and the second part's start. i.size() - 8 is the start of
// the last free part, which relies on the sample's free list not being empty. Cases that leave w
// alone keep a matching size word, so they must be caught by what the image says.
// ShorterThanFileHeader sets both to 20 for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedImage,
    ::testing::Values(
        Damage{"SizeWordTooLarge", [](auto&, std::int32_t& w) { w += 1; }},
        Damage{"SizeWordTooSmall", [](auto&, std::int32_t& w) { w -= 1; }},
        Damage{"SizeWordZero", [](auto&, std::int32_t& w) { w = 0; }},
        Damage{"SizeWordNegative", [](auto&, std::int32_t& w) { w = -24; }},
        Damage{"SizeWordHuge", [](auto&, std::int32_t& w) { w = 0x7FFFFFFF; }},
        Damage{"ShorterThanFileHeader", [](auto& i, std::int32_t& w) { i.resize(20); w = 20; }},
        Damage{"BlockSizeZero", [](auto& i, std::int32_t&) { Set(i, 0, 0); }},
        Damage{"BlockSizeAGigabyte", [](auto& i, std::int32_t&) { Set(i, 0, 1 << 30); }},
        Damage{"FreeCountBeyondImage", [](auto& i, std::int32_t&) { Set(i, 4, 0x10000000); }},
        Damage{"FreeCountNegative", [](auto& i, std::int32_t&) { Set(i, 4, -1); }},
        Damage{"RecordCountBeyondImage", [](auto& i, std::int32_t&) { Set(i, 12, 0x40000000); }},
        Damage{"RecordsWithoutFields", [](auto& i, std::int32_t&) { Set(i, 8, 0); }},
        Damage{"OtherFieldCount", [](auto& i, std::int32_t&) { Set(i, 8, 3); }},
        Damage{"HeadersTimesFieldsOverflow", [](auto& i, std::int32_t&) { Set(i, 8, 0x7FFFFFFF); Set(i, 12, 0x7FFFFFFF); }},
        Damage{"PartListOutsideImage", [](auto& i, std::int32_t&) { Set(i, 24 + 4, std::int32_t(i.size())); }},
        Damage{"PartListNegative", [](auto& i, std::int32_t&) { Set(i, 24 + 4, -8); }},
        Damage{"PartListIntoFreeList", [](auto& i, std::int32_t&) { Set(i, 24 + 4, std::int32_t(i.size()) - 8); }},
        Damage{"PartCountHuge", [](auto& i, std::int32_t&) { Set(i, 24, 0x7FFFFFFF); }},
        Damage{"PartPastDataFile", [](auto& i, std::int32_t&) { Set(i, FirstPart(i), 1 << 20); }},
        Damage{"PartNegativeStart", [](auto& i, std::int32_t&) { Set(i, FirstPart(i), -1); }},
        Damage{"PartEmpty", [](auto& i, std::int32_t&) { Set(i, FirstPart(i) + 4, 0); }},
        Damage{"PartLengthWraps", [](auto& i, std::int32_t&) { Set(i, FirstPart(i) + 4, 0x7FFFFFFF); }},
        Damage{"FreePartOverlapsAValue", [](auto& i, std::int32_t&) { Set(i, i.size() - 8, 0); }},
        Damage{"TwoValuesShareABlock", [](auto& i, std::int32_t&) { Set(i, FirstPart(i) + 8, 0); }},
        Damage{"FreePartPastDataFile", [](auto& i, std::int32_t&) { Set(i, i.size() - 8, 1 << 20); }},
        Damage{"ValueLargerThanItsBlocks", [](auto& i, std::int32_t&) { Set(i, 24 + 8, 0x7FFFFFFF); }},
        Damage{"ValueSizeNegative", [](auto& i, std::int32_t&) { Set(i, 24 + 12, -5); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage to the raw bytes of T.bif, size word and compressed stream. Nothing is packed again
// afterwards, unlike with Damage.
struct FileDamage {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> apply;
};

class DamagedFile : public ::testing::TestWithParam<FileDamage> {};

TEST_P(DamagedFile, OpenFailsWithTheCorruptionMessage) {
  Sample sample;
  std::vector<std::uint8_t> file = FileBytes(*sample.files.bif);
  GetParam().apply(file);
  SetFileBytes(*sample.files.bif, file);
  EXPECT_EQ(MessageOf([&] { sample.files.Open(2, 0); }), kCorrupted);
}

// Byte 4 is the first byte of the compressed stream, right behind the size word. Empty lacks even
// the size word, and OnlySizeWord has no stream after it. Truncated loses the end of the stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(FileDamage{"Empty", [](auto& f) { f.clear(); }},
                      FileDamage{"OnlySizeWord", [](auto& f) { f.resize(4); }},
                      FileDamage{"Truncated", [](auto& f) { f.resize(f.size() / 2); }},
                      FileDamage{"NotZlib", [](auto& f) { f[4] ^= 0xFF; }},
                      FileDamage{"FlippedInside", [](auto& f) { f[f.size() / 2] ^= 0x5A; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlobImage, TablesBeforeCompressedHeadersAreRefused) {
  Sample sample;
  const std::string m = MessageOf([&] { sample.files.Open(2, 0, false, {}, 2.0); });
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(m.rfind("Unsupported table format.", 0), 0u) << m;
  // The same files open with 2.2, so the refusal comes from the version passed in and not from the
  // image.
  EXPECT_NO_THROW(sample.files.Open(2, 0, false, {}, 2.2));
}

}  // namespace
}  // namespace kvt::test
