/*
 * Checks the table file format at the level of bytes: record layout, stored field sizes, the null
 * bits and record id of a record, header encoding and decoding, and version recognition. The tests
 * work on buffers in memory and open no table. Two header layouts run through them, an old one
 * with 56 bytes plus 32 per field and a newer one with 284 plus 267 per field, and the version
 * number decides which applies. Expected sizes and offsets are written out as numbers, so a change
 * to the format shows up here even if encoder and decoder change together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Exception.h"
#include "platform/FieldType.h"
#include "tables/KvtRecordLayout.h"
#include "tables/KvtTableFormat.h"

namespace kvt {
namespace {

using namespace platform;

// Takes the declared size and stores what StoredSizeOf makes of it, as the layout works with
// stored sizes only: a string declared 40 becomes 41.
FieldHeader Field(const char* name, std::uint8_t type, std::int32_t declared) {
  return FieldHeader{name, type, StoredSizeOf(type, declared), false};
}

TEST(TableLayout, SizesAndPositions) {
  struct Case {
    const char* what;
    std::vector<FieldHeader> fields;
    double version;
    std::int32_t dataSize, nullBytes, trailer, recordSize;
    std::int64_t headerSize;
  };
  std::vector<FieldHeader> many;
  for (int i = 0; i < 200; ++i) many.push_back(Field("f", ftInteger, 0));
  // A record is its data followed by a trailer, and the null bytes are part of the trailer, not
  // added to it: 41 + 32 = 73 for the first case. One bit per field is rounded up to bytes, so 15
  // fields take 2. Up to 8 null bytes the trailer stays at 32 here; the 25 bytes of 200 fields
  // stretch it to 42. The version 1.2 case has 8 null bytes for its single field.
  const Case cases[] = {
      {"string 40 and memo", {Field("a", ftString, 40), Field("m", ftMemo, 0)}, 4.5, 41, 1, 32, 73, 284 + 2 * 267},
      {"200 fields", many, 4.5, 800, 25, 42, 842, 284 + 200 * 267},
      {"old layout", {Field("a", ftSmallint, 0), Field("b", ftWideString, 5)}, 2.5, 9, 1, 32, 41, 56 + 2 * 32},
      {"no fields", {}, 4.5, 0, 0, 32, 32, 284},
      {"before wide null bits", {Field("a", ftLargeint, 0)}, 1.2, 8, 8, 32, 40, 56 + 32},
      {"15 fields need 2 bytes", std::vector<FieldHeader>(15, Field("x", ftWord, 0)), 4.5, 30, 2, 32, 62,
       284 + 15 * 267},
  };
  for (const Case& c : cases) {
    TableHeader h;
    h.Version = c.version;
    RecordLayout l = RecordLayout::Compute(h, c.fields);
    EXPECT_EQ(l.DataSize(), c.dataSize) << c.what;
    EXPECT_EQ(l.NullBytes(), c.nullBytes) << c.what;
    EXPECT_EQ(l.TrailerSize(), c.trailer) << c.what;
    EXPECT_EQ(l.RecordSize(), c.recordSize) << c.what;
    EXPECT_EQ(l.HeaderSize(), c.headerSize) << c.what;
    // The trailer opens with the 4-byte record id, and the null bits follow it directly.
    EXPECT_EQ(l.RecordIdOffset(), c.dataSize) << c.what;
    EXPECT_EQ(l.NullBitsOffset(), c.dataSize + 4) << c.what;
    // Record numbers count from 0, so record 3 has three whole records between it and the header.
    EXPECT_EQ(l.RecordOffset(3), c.headerSize + 3 * c.recordSize) << c.what;
    std::int32_t offset = 0;
    // Fields lie back to back without alignment. A memo has size 0 and so takes no room, but it
    // still has an offset and a null bit.
    for (std::int32_t i = 0; i < l.FieldCount(); ++i) {
      EXPECT_EQ(l.Field(i).offset, offset) << c.what << " field " << i;
      offset += c.fields[std::size_t(i)].Size;
    }
  }
}

TEST(TableLayout, DamagedFieldSizesAreRefused) {
  TableHeader h;
  // One value on each side of the allowed range. The header is built directly rather than with
  // Field, since the size stands for one read from a file and must reach Compute unchanged.
  for (std::int32_t bad : {-1, kMaxDataSize + 1}) {
    std::vector<FieldHeader> fields{Field("a", ftInteger, 0), FieldHeader{"b", ftBytes, bad, false}};
    EXPECT_THROW(RecordLayout::Compute(h, fields), Exception) << bad;
  }
  // Many fields that each fit but together overflow.
  std::vector<FieldHeader> big(3, FieldHeader{"b", ftBytes, kMaxDataSize / 2, false});
  // Three halves make about one and a half times the limit, so the running sum has to be checked
  // and not just each size.
  EXPECT_THROW(RecordLayout::Compute(h, big), Exception);
}

TEST(TableLayout, StoredAndDeclaredSizes) {
  struct Case {
    std::uint8_t type;
    std::int32_t declared, stored, shown;
  };
  // Only strings, wide strings and byte fields use the declared size: a string adds 1 byte, a wide
  // string 2, and DeclaredSizeOf takes them off again. For the other types it is ignored, as with
  // the smallint declared 9, and shown as 0.
  const Case cases[] = {
      {ftString, 40, 41, 40},  {ftSmallint, 9, 2, 0},    {ftInteger, 0, 4, 0},   {ftWord, 0, 2, 0},
      {ftBoolean, 0, 2, 0},    {ftFloat, 0, 8, 0},       {ftCurrency, 0, 8, 0},  {ftBCD, 0, 8, 0},
      {ftDate, 0, 8, 0},       {ftTime, 0, 8, 0},        {ftDateTime, 0, 8, 0},  {ftBytes, 16, 16, 16},
      {ftBlob, 5, 0, 0},       {ftMemo, 0, 0, 0},        {ftGraphic, 0, 0, 0},   {ftFmtMemo, 0, 0, 0},
      {ftWideString, 10, 12, 10}, {ftLargeint, 0, 8, 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsSupportedFieldType(c.type)) << int(c.type);
    EXPECT_EQ(StoredSizeOf(c.type, c.declared), c.stored) << int(c.type);
    EXPECT_EQ(DeclaredSizeOf(c.type, c.stored), c.shown) << int(c.type);
  }
  for (std::uint8_t t : {0, 13, 14, 19, 20, 21, 22, 23, 26, 255}) {
    EXPECT_FALSE(IsSupportedFieldType(t)) << int(t);
    // The -1 is also a size that RecordLayout::Compute refuses, so a field header made from an
    // unsupported type cannot end up in a layout.
    EXPECT_EQ(StoredSizeOf(t, 4), -1) << int(t);
  }
}

TEST(TableRecord, NullBitsRecordIdAndFreshRecord) {
  TableHeader h;
  std::vector<FieldHeader> fields;
  for (int i = 0; i < 11; ++i) fields.push_back(Field("f", ftSmallint, 0));
  RecordLayout l = RecordLayout::Compute(h, fields);
  // Filled with 0x55 first, so every 0 or 0xFF checked below must have been written by
  // InitNewRecord and is not left over from a zeroed buffer.
  std::vector<std::uint8_t> rec(std::size_t(l.RecordSize()), 0x55);
  // The argument is the last id given out; the new record gets the next one, 42.
  InitNewRecord(rec, l, 41);
  EXPECT_EQ(GetRecordId(rec.data(), l), 42);
  for (std::int32_t i = 0; i < 11; ++i) EXPECT_TRUE(IsFieldNull(rec.data(), l, i)) << i;
  for (std::int32_t i = 0; i < l.DataSize(); ++i) EXPECT_EQ(rec[std::size_t(i)], 0) << i;
  EXPECT_EQ(rec[std::size_t(l.NullBitsOffset())], 0xFF);
  // Eleven fields use only 3 bits of the second byte, but the unused bits are set as well.
  EXPECT_EQ(rec[std::size_t(l.NullBitsOffset() + 1)], 0xFF);
  for (std::int32_t i = l.RecordCrcOffset(); i < l.RecordSize(); ++i) EXPECT_EQ(rec[std::size_t(i)], 0) << i;

  // Clearing field 9 touches bit 1 of the second byte only.
  SetFieldNull(rec.data(), l, 9, false);
  // Field 9 is bit 9 - 8 = 1 of the second byte: 0xFF without 0x02 is 0xFD.
  EXPECT_EQ(rec[std::size_t(l.NullBitsOffset() + 1)], 0xFD);
  EXPECT_FALSE(IsFieldNull(rec.data(), l, 9));
  EXPECT_TRUE(IsFieldNull(rec.data(), l, 8));
  SetFieldNull(rec.data(), l, 9, true);
  EXPECT_TRUE(IsFieldNull(rec.data(), l, 9));

  StoreI16(FieldBytes(rec.data(), l, 3).data(), -7);
  // Three smallints of 2 bytes come before field 3, so it starts at byte 6. FieldBytes gives a
  // view into the record, not a copy, which is why the store shows up here.
  EXPECT_EQ(LoadI16(rec.data() + 6), -7);
  EXPECT_EQ(FieldBytes(rec.data(), l, 3).size(), 2u);
}

TEST(TableHeaders, RoundTripInBothLayouts) {
  for (double version : {4.5, 2.5}) {
    TableHeader h;
    h.LastAutoIncValue = 1234567;
    h.IdFieldName = "RecordKey";
    h.RecordCount = 77;
    h.Version = version;
    h.IdFieldMode = kIdVisible;
    h.BLOBCompression = 2;
    h.Encrypted = 1;
    // Four different bytes, so that a wrong byte order cannot go unnoticed.
    h.ChangeCounter = 0x01020304;
    std::vector<FieldHeader> fields{{"Titel", ftString, 101, true}, {"Text", ftMemo, 0, false}};
    const std::string bytes = EncodeHeaders(h, fields);
    const bool old = IsOldLayout(version);
    // This has to stop the test on failure, since the lines below index the bytes directly, up to
    // offset 279.
    ASSERT_EQ(std::int64_t(bytes.size()), HeaderSizeOf(version, 2));
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The byte before ChangeCounter is its low byte.
    EXPECT_EQ(p[old ? 51 : 279], 0x04);
    // Bytes 40 and 268 are the two places whose values GuessVersion is given, before it is known
    // which layout a file has.
    EXPECT_EQ(LoadF64(p + (old ? 40 : 268)), version);
    TableHeader back = DecodeTableHeader(Bytes(p, bytes.size()), old);
    EXPECT_EQ(back.LastAutoIncValue, h.LastAutoIncValue);
    EXPECT_EQ(back.IdFieldName, h.IdFieldName);
    // The count is never set in h; EncodeHeaders takes it from the list of fields.
    EXPECT_EQ(back.FieldCount, 2);
    EXPECT_EQ(back.RecordCount, 77);
    EXPECT_EQ(back.Version, version);
    EXPECT_EQ(back.IdFieldMode, kIdVisible);
    EXPECT_EQ(back.BLOBCompression, 2);
    EXPECT_EQ(back.Encrypted, 1);
    EXPECT_EQ(back.ChangeCounter, 0x01020304);
    const std::int32_t th = TableHeaderSizeOf(version), fh = FieldHeaderSizeOf(version);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      FieldHeader f = DecodeFieldHeader(Bytes(p + th + std::int32_t(i) * fh, std::size_t(fh)), old);
      EXPECT_EQ(f.Name, fields[i].Name);
      EXPECT_EQ(f.Type, fields[i].Type);
      EXPECT_EQ(f.Size, fields[i].Size);
      EXPECT_EQ(f.Required, fields[i].Required);
    }
  }
}

TEST(TableHeaders, ReadingRules) {
  TableHeader h;
  h.IdFieldName = "";
  std::string bytes = EncodeHeaders(h, {});
  auto* p = reinterpret_cast<std::uint8_t*>(bytes.data());
  struct Case {
    std::uint8_t storedMode, readMode;
  };
  for (Case c : {Case{0xFC, 0xFC}, Case{0xF0, 0xF0}, Case{0x00, 0xF0}, Case{0xFD, 0xF0}}) {
    // The mode is patched into the encoded bytes, so this tests the decoder alone. It keeps 0xFC
    // and 0xF0 and reads the other values tried here as 0xF0.
    p[276] = c.storedMode;
    TableHeader back = DecodeTableHeader(Bytes(p, bytes.size()), false);
    EXPECT_EQ(back.IdFieldMode, c.readMode) << int(c.storedMode);
    EXPECT_EQ(back.IdFieldName, "id");
  }
  // Names longer than the old slots are cut to them.
  TableHeader o;
  o.Version = 3.0;
  o.IdFieldName = std::string(40, 'i');
  std::vector<FieldHeader> f{{std::string(30, 'n'), ftInteger, 4, false}};
  // The result is 88 bytes long, 56 for the table header and 32 for the one field header, which
  // therefore starts at byte 56.
  std::string ob = EncodeHeaders(o, f);
  auto* q = reinterpret_cast<const std::uint8_t*>(ob.data());
  EXPECT_EQ(DecodeTableHeader(Bytes(q, ob.size()), true).IdFieldName, std::string(23, 'i'));
  EXPECT_EQ(DecodeFieldHeader(Bytes(q + 56, 32), true).Name, std::string(20, 'n'));
  // Too few bytes for a header never read beyond them.
  EXPECT_THROW(DecodeTableHeader(Bytes(q, 55), true), ETruncated);
  EXPECT_THROW(DecodeFieldHeader(Bytes(q + 56, 31), true), ETruncated);
}

TEST(TableVersion, Recognition) {
  struct Case {
    double at40;
    std::optional<double> at268;
    double expected;
  };
  // A recognised number at byte 40 wins, then one at byte 268, and 2.1 is the answer when neither
  // is recognised. The second is missing for a file too short to hold it. The stored number is
  // answered as it is and not rounded: 4.5005 stays 4.5005, and CheckVersion refuses it later.
  const Case cases[] = {
      {2.5, std::nullopt, 2.5},   {2.5, 4.5, 2.5},     {0.0, 4.5, 4.5},   {4.5, 0.0, 4.5},
      {0.0, 4.6, 2.1},            {1.11, 4.5, 4.5},    {4.501, 4.5, 4.5}, {0.0, std::nullopt, 2.1},
      {4.5005, 0.0, 4.5005},      {0.0, 4.499, 2.1},   {1.2, 0.0, 1.2},
  };
  for (const Case& c : cases) EXPECT_EQ(GuessVersion(c.at40, c.at268), c.expected) << c.at40;
}

TEST(TableVersion, Messages) {
  struct Case {
    double version;
    const char* message;  // empty: accepted
  };
  // Messages are compared to the letter. The version is printed with two decimals, so 4.5005 is
  // refused as newer than 4.5 although the text shows 4.50 for both.
  const Case cases[] = {
      {0.0, "Error opening table - invalid version = 0"},
      {0.5, "Error opening table - invalid version = 0.5"},
      {4.6, "Error in TKorvelDataManager.OpenTable - Invalid db engine version in file cheat.dat (version = 4.60, "
            "internalCurrentVersion = 4.50) !"},
      {4.5005, "Error in TKorvelDataManager.OpenTable - Invalid db engine version in file cheat.dat (version = "
               "4.50, internalCurrentVersion = 4.50) !"},
      {4.5, ""},
      {2.199, ""},
      {3.0, ""},
  };
  for (const Case& c : cases) {
    if (*c.message == 0) {
      EXPECT_NO_THROW(CheckVersion(c.version, "cheat")) << c.version;
      continue;
    }
    try {
      CheckVersion(c.version, "cheat");
      // Reached only when CheckVersion returns normally; without it a version accepted by mistake
      // would pass the test.
      ADD_FAILURE() << c.version;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Formats older than 2.199 are refused, never read.
  EXPECT_THROW(CheckVersion(1.5, "cheat"), Exception);
}

}  // namespace
}  // namespace kvt
