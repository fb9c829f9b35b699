// From the bytes a user writes to the stored bytes and back: the picture-header rule, the
// check string, every compression level, the table cipher and the messages of failures.
#include <gtest/gtest.h>

#include "container/crypto/PageCipher.h"
#include "tables/KvtBlobValue.h"
#include "tables/KvtCheckString.h"
#include "tables/KvtCompress.h"
#include "tests/tables/blobs/BlobFixture.h"

namespace kvt::test {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Str(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// dropped is the number of leading bytes the storage removes before it stores the value: 8 or 0.
struct PictureCase {
  const char* name;
  std::string value;
  std::size_t dropped;
};

class PictureHeader : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureHeader, DropsTheEightBytesOnlyInFrontOfABitmap) {
  const PictureCase& c = GetParam();
  BlobFiles files;
  auto s = files.Create(1);
  s->AddRecord();
  Write(*s, 0, 0, c.value);
  const std::string kept = c.value.substr(c.dropped);
  // Size and check string describe the bytes that were kept, not those the user passed, so a value
  // of 10 bytes with 8 dropped has ValueSize 2.
  EXPECT_EQ(s->Header(0, 0).ValueSize, std::int32_t(kept.size()));
  EXPECT_EQ(s->Header(0, 0).Check, CheckString(Bytes(kept)));
  EXPECT_EQ(Read(*s, 0, 0), kept);
}

// The length is given because the literal holds zero bytes, which would end a C string. It is
// written in pieces because a to d are hex digits: "\x01abcd" would be read as one escape.
const std::string kPic("\x01\x00\x00\x01" "abcd" "BM", 10);
// Each case but PlainText sits close to the rule. Nine bytes end after the "B", so the bitmap mark
// is incomplete; WrongMagic differs in the fourth byte alone; NoBitmapBehind has the right first
// four bytes but "GIF89a" at offset 8. These three must be kept whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, PictureHeader,
    ::testing::Values(PictureCase{"ShortestBitmap", kPic, 8},
                      PictureCase{"BitmapWithPixels", kPic + Text(3000, 1), 8},
                      PictureCase{"NineBytesAreTooShort", kPic.substr(0, 9), 0},
                      PictureCase{"WrongMagic", std::string("\x01\x00\x00\x02" "abcd" "BM..", 12), 0},
                      PictureCase{"NoBitmapBehind", std::string("\x01\x00\x00\x01" "abcd" "GIF89a", 14), 0},
                      PictureCase{"PlainText", Text(40, 2), 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct CodecCase {
  int level;
  bool encrypted;
};

class RoundTrip : public ::testing::TestWithParam<CodecCase> {};

// Every level, plain and enciphered, through the storage, the files and a reopen.
TEST_P(RoundTrip, ValuesComeBackAfterReopen) {
  const CodecCase& c = GetParam();
  const std::string password = c.encrypted ? "580371946" : "";
  // 511, 512 and 513 bytes lie around the 512-byte block. The 3000 zero bytes are a value that
  // shrinks strongly and would come back empty if anything treated it as a C string.
  const std::vector<std::string> values = {Text(1, 1), Text(511, 2), Text(512, 3), Text(513, 4),
                                           Text(40000, 5), std::string(3000, '\0')};
  BlobFiles files;
  {
    // The writer lives in its own scope, so the storage opened below has nothing but the two files
    // to go by.
    auto s = files.Create(1, c.level, c.encrypted, password);
    for (std::size_t r = 0; r < values.size(); ++r) {
      s->AddRecord();
      Write(*s, 0, std::int32_t(r), values[r]);
      const TkvBLOBHeader& h = s->Header(0, std::int32_t(r));
      EXPECT_EQ(h.ValueSize, std::int32_t(values[r].size()));
      if (c.level == 0) {
        // Holds for the enciphered case too: the cipher does not change the length, so at level 0
        // nothing does.
        EXPECT_EQ(h.StoredSize, h.ValueSize);
      }
    }
    // Puts the headers into T.bif; without it the reopened storage would not know the records.
    s->Save();
  }
  auto s = files.Open(1, c.level, c.encrypted, password);
  ASSERT_EQ(s->RecordCount(), std::int32_t(values.size()));
  for (std::size_t r = 0; r < values.size(); ++r) EXPECT_EQ(Read(*s, 0, std::int32_t(r)), values[r]) << r;
}

INSTANTIATE_TEST_SUITE_P(Levels, RoundTrip,
                         ::testing::Values(CodecCase{0, false}, CodecCase{1, false}, CodecCase{2, false},
                                           CodecCase{3, false}, CodecCase{0, true}, CodecCase{1, true},
                                           CodecCase{2, true}, CodecCase{3, true}),
                         [](const auto& info) {
                           // Gives names such as Level1 and Level1Enc. gtest needs them unique
                           // within the suite, so the cipher flag has to be part of the name.
                           return "Level" + std::to_string(info.param.level) + (info.param.encrypted ? "Enc" : "");
                         });

// The stored bytes are the level's compressed form, enciphered as one message with the
// table password: a reader with the published pieces gets the value back.
TEST(BlobValue, StoredFormIsCompressedThenEnciphered) {
  // Takes the stored bytes apart without DecodeBlobValue, so a mistake made alike in encoding and
  // decoding cannot hide. The cipher comes off first and the decompression follows, the reverse of
  // the order in which they were applied.
  const std::string value = Text(5000, 7);
  for (int level : {0, 1}) {
    ksfs::TPageCipher cipher("secret");
    const TEncodedBlob e = EncodeBlobValue(Bytes(value), TBlobCodec{level, true, &cipher, 4.5});
    // A copy, because ChainDecrypt works in place and e is still needed for its size and check
    // string.
    std::vector<std::uint8_t> plain = e.Stored;
    ASSERT_TRUE(ksfs::ChainDecrypt("secret", plain));
    std::vector<std::uint8_t> out;
    if (level == 0) {
      out = plain;
    } else {
      // 0x78 0x01 is a zlib stream header, for a 32 KB window and the fastest compression setting.
      // It is visible only after deciphering.
      EXPECT_EQ(plain[0], 0x78);
      EXPECT_EQ(plain[1], 0x01);
      ASSERT_TRUE(kvDecompressBuffer(plain.data(), std::int32_t(plain.size()), level, e.ValueSize, out));
    }
    EXPECT_EQ(Str(out), value) << level;
    // The check string is made from the original value, not from the compressed or enciphered
    // bytes, so it does not depend on level or password.
    EXPECT_EQ(e.Check, CheckString(Bytes(value)));
  }
}

struct FailureCase {
  const char* name;
  int level;
  const char* readPassword;
  std::string expected;
};

class WrongKey : public ::testing::TestWithParam<FailureCase> {};

// The value is written with the password "right" and read with the case's own. The open stands
// outside MessageOf and must succeed: a wrong or absent password shows only when a value is read.
TEST_P(WrongKey, ReadingFailsWithTheReadersMessage) {
  const FailureCase& c = GetParam();
  BlobFiles files;
  {
    auto s = files.Create(1, c.level, true, "right");
    s->AddRecord();
    Write(*s, 0, 0, Text(2000, 3));
    s->Save();
  }
  auto s = files.Open(1, c.level, true, c.readPassword);
  EXPECT_EQ(MessageOf([&] { Read(*s, 0, 0); }), c.expected);
}

// The level decides which step notices a wrong key. At level 0 the deciphered garbage has the
// right length, so the check string is what gives it away; at level 1 the garbage is no valid
// stream and decompression fails before any check string is compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrongKey,
    ::testing::Values(
        FailureCase{"PlainValueFailsItsCheck", 0, "wrong", "Error in TKorvelDataManager.kvReadBLOBValue - crc error"},
        FailureCase{"CompressedValueDoesNotInflate", 1, "wrong",
                    "Error in TKorvelDataManager.kvReadBLOBValue - decompressing error, mode=1."},
        FailureCase{"NoPassword", 1, "", "Error in TKorvelDataManager.kvReadBLOBValue - no password specified."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlobValue, WritingWithoutPasswordIsRefused) {
  BlobFiles files;
  auto s = files.Create(1, 1, true, "");
  s->AddRecord();
  EXPECT_EQ(MessageOf([&] { Write(*s, 0, 0, "text"); }),
            "Error in TKorvelDataManager.kvWriteBLOBValue - no password specified.");
  // The refusal must come before the header is touched, or the record would point to a value that
  // was not stored.
  EXPECT_TRUE(s->Header(0, 0).Empty());
}

// A stored value whose check string differs from its bytes is refused, at every level.
TEST(BlobValue, ChangedCheckStringIsACrcError) {
  const std::string value = Text(800, 4);
  for (int level : {0, 1, 2}) {
    const TBlobCodec codec{level, false, nullptr, 4.5};
    TEncodedBlob e = EncodeBlobValue(Bytes(value), codec);
    // The untouched value has to decode first; otherwise the error below could have some cause
    // other than the changed check string.
    EXPECT_EQ(Str(DecodeBlobValue(e.Stored, std::int32_t(e.Stored.size()), e.ValueSize, e.Check, codec)), value);
    std::string check = e.Check;
    // Guarantees a different first character whatever it was: "A" becomes "B", anything else
    // becomes "A".
    check[0] = check[0] == 'A' ? 'B' : 'A';
    EXPECT_EQ(MessageOf([&] { DecodeBlobValue(e.Stored, std::int32_t(e.Stored.size()), e.ValueSize, check, codec); }),
              "Error in TKorvelDataManager.kvReadBLOBValue - crc error")
        << level;
  }
}

TEST(BlobValue, SizeMismatchesAndOldTablesFail) {
  const std::string value = Text(800, 4);
  const TBlobCodec level1{1, false, nullptr, 4.5};
  const TEncodedBlob e = EncodeBlobValue(Bytes(value), level1);
  const auto stored = std::int32_t(e.Stored.size());
  const std::string inflate = "Error in TKorvelDataManager.kvReadBLOBValue - decompressing error, mode=1.";
  // The claimed value size must match the decompressed length exactly. For this value of 800
  // bytes, 799, 801 and 0x7FFFFFFF all end in the same decompression message, not in a crc error.
  EXPECT_EQ(MessageOf([&] { DecodeBlobValue(e.Stored, stored, e.ValueSize - 1, e.Check, level1); }), inflate);
  EXPECT_EQ(MessageOf([&] { DecodeBlobValue(e.Stored, stored, e.ValueSize + 1, e.Check, level1); }), inflate);
  EXPECT_EQ(MessageOf([&] { DecodeBlobValue(e.Stored, stored, 0x7FFFFFFF, e.Check, level1); }), inflate);
  // Same bytes, sizes and check string as before; the table version 2.0 in the codec is the one
  // change, so it alone causes the refusal.
  EXPECT_EQ(MessageOf([&] { DecodeBlobValue(e.Stored, stored, e.ValueSize, e.Check, TBlobCodec{1, false, nullptr, 2.0}); }),
            "Error in TKorvelDataManager.kvReadBLOBValue - table version too old. Try to open it by Korvel version 2.20");
  // More stored bytes claimed than the blocks hold never reads past them.
  EXPECT_THROW(DecodeBlobValue(e.Stored, stored + 1, e.ValueSize, e.Check, level1), Exception);
}

// An encoding failure is reported with the reader's function name and the word "decompressing".
// The number after mode= is the level from the codec, here 7.
TEST(BlobValue, CompressionFailureEndsInTheReadersWording) {
  // Level 7 has no method: the compressor refuses it.
  EXPECT_EQ(MessageOf([&] { EncodeBlobValue(Bytes("abc"), TBlobCodec{7, false, nullptr, 4.5}); }),
            "Error in TKorvelDataManager.kvReadBLOBValue - decompressing error, mode=7.");
}

}  // namespace
}  // namespace kvt::test
