/*
 * Checks how single field values go into and out of a raw record buffer: the cutting of strings,
 * the time stamp form of dates, and when a field counts as null. Each test builds a Rec, drives
 * the field setters on it and compares the getters' answers, and in places the bytes at fixed
 * offsets. The cases of a test share one record, so each set works over what the case before it
 * left behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/DateTime.h"
#include "platform/FieldType.h"
#include "tables/KvtFieldValue.h"

namespace kvt {
namespace {

using namespace platform;

struct Rec {
  // The layout has to be computed first, since it gives the size of the buffer that InitNewRecord
  // then fills. Sizes passed in are stored sizes, terminator included: 11 for a string of 10
  // characters.
  explicit Rec(std::vector<FieldHeader> f) : fields(std::move(f)) {
    layout = RecordLayout::Compute(TableHeader{}, fields);
    bytes.assign(std::size_t(layout.RecordSize()), 0);
    InitNewRecord(bytes, layout, 0);
  }
  std::vector<FieldHeader> fields;
  RecordLayout layout;
  std::vector<std::uint8_t> bytes;
  std::uint8_t* p() { return bytes.data(); }
};

TEST(FieldValues, StringsAreCutAndEmptyMeansNull) {
  Rec r({{"s", ftString, 11, false}, {"w", ftWideString, 8, false}, {"after", ftInteger, 4, false}});
  // A guard right behind the wide string's slot (bytes 11 to 18): -1 sets all of its bits, so a
  // zero written past that slot would change it.
  SetIntegerField(r.p(), r.layout, 2, -1);
  struct Case {
    std::string in, out;
    bool null;
  };
  const Case cases[] = {
      {"abc", "abc", false},
      {"123456789012", "1234567890", false},  // declared 10: keeps 10
      {"", "", true},
      {std::string("\0x", 2), "", true},
      {std::string("ab\0cd", 5), "ab", false},
  };
  for (const Case& c : cases) {
    SetStringField(r.p(), r.layout, 0, c.in);
    EXPECT_EQ(GetStringField(r.p(), r.layout, 0), c.out) << c.in;
    EXPECT_EQ(IsFieldNull(r.p(), r.layout, 0), c.null) << c.in;
    EXPECT_EQ(r.bytes[10], 0) << "the slot's terminator stays";
  }
  struct WCase {
    std::u16string in, out;
    bool null;
  };
  // The 8 bytes of the slot hold three units and the closing zero unit, hence "abcdef" comes back
  // as "abc".
  const WCase wcases[] = {
      {u"äb", u"äb", false}, {u"abcdef", u"abc", false}, {u"", u"", true}, {std::u16string(u"\0z", 2), u"", true}};
  for (const WCase& c : wcases) {
    SetWideStringField(r.p(), r.layout, 1, c.in);
    EXPECT_EQ(GetWideStringField(r.p(), r.layout, 1), c.out);
    EXPECT_EQ(IsFieldNull(r.p(), r.layout, 1), c.null);
    EXPECT_EQ(LoadU16(r.p() + 11 + 6), 0) << "a zero unit always follows";
  }
  EXPECT_EQ(GetIntegerField(r.p(), r.layout, 2), -1) << "neighbours untouched";
}

TEST(FieldValues, DatesOnDayZeroAreNullAndStoredAsTimeStamps) {
  Rec r({{"d", ftDate, 8, false}, {"dt", ftDateTime, 8, false}, {"t", ftTime, 8, false}});
  // Date-time number 0 is day 693594 of the time stamp, in days and in milliseconds.
  SetDateTimeField(r.p(), r.layout, 0, 0.0);
  SetDateTimeField(r.p(), r.layout, 1, 0.25);
  EXPECT_EQ(LoadI32(r.p()), 693594);
  EXPECT_EQ(LoadF64(r.p() + 8), 693594.0 * 86'400'000 + 6 * 3'600'000);
  EXPECT_EQ(*GetDateTimeField(r.p(), r.layout, 0), 0.0);
  EXPECT_EQ(*GetDateTimeField(r.p(), r.layout, 1), 0.25);
  // A time holds only the milliseconds since midnight, with no day part: half a day is 43,200,000.
  SetDateTimeField(r.p(), r.layout, 2, 0.5);
  EXPECT_EQ(LoadI32(r.p() + 16), 43'200'000);
  EXPECT_EQ(*GetDateTimeField(r.p(), r.layout, 2), 0.5);

  struct Case {
    std::int32_t field;
    double value;  // raw stored value
    bool null;
  };
  // These are raw stored values, where day 0 is the null mark. A date-time below 86,400,000 ms
  // still lies on day 0 and is null whatever its time, while 0.0 set above is stored as day 693594
  // and is a real value.
  const Case cases[] = {
      {0, 0, true}, {0, -5, true}, {0, 1, false},
      {1, 0, true}, {1, 86'399'999, true}, {1, 86'400'000, false},
  };
  for (const Case& c : cases) {
    std::uint8_t native[8] = {};
    if (c.field == 0)
      StoreI32(native, std::int32_t(c.value));
    else
      StoreF64(native, c.value);
    SetFieldData(r.p(), r.layout, c.field, Bytes(native, 8));
    EXPECT_EQ(IsFieldNull(r.p(), r.layout, c.field), c.null) << c.field << " " << c.value;
  }
}

TEST(FieldValues, NullBitWinsAndNumbersRoundTrip) {
  Rec r({{"s", ftSmallint, 2, false},
         {"i", ftInteger, 4, false},
         {"w", ftWord, 2, false},
         {"b", ftBoolean, 2, false},
         {"l", ftLargeint, 8, false},
         {"f", ftFloat, 8, false},
         {"c", ftCurrency, 8, false},
         {"x", ftBytes, 3, false}});
  struct Case {
    std::int32_t field;
    std::int64_t in, out;
  };
  // The values sit at the edges of their types. The last boolean case starts with the null bit set
  // by the case before, so reading 0 instead of null shows that setting a value clears the bit.
  const Case cases[] = {{0, -32768, -32768}, {1, -7, -7}, {2, 65535, 65535}, {3, 5, 1}, {3, 0, 0},
                        {4, -(std::int64_t(1) << 40), -(std::int64_t(1) << 40)}};
  for (const Case& c : cases) {
    SetIntegerField(r.p(), r.layout, c.field, c.in);
    EXPECT_EQ(GetIntegerField(r.p(), r.layout, c.field), c.out) << c.field;
    SetFieldNull(r.p(), r.layout, c.field, true);
    EXPECT_EQ(GetIntegerField(r.p(), r.layout, c.field), std::nullopt) << "a set null bit wins";
  }
  SetFloatField(r.p(), r.layout, 6, 12.5);
  EXPECT_EQ(GetFloatField(r.p(), r.layout, 6), 12.5);
  SetFloatField(r.p(), r.layout, 6, std::nullopt);
  EXPECT_TRUE(IsFieldNull(r.p(), r.layout, 6));
  const std::uint8_t raw[5] = {1, 2, 3, 4, 5};
  SetFieldData(r.p(), r.layout, 7, Bytes(raw, 5));
  // Filled with 9 so that the zero expected in the last byte can only come from GetFieldData,
  // which clears what the 3-byte field does not cover.
  std::uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_TRUE(GetFieldData(r.p(), r.layout, 7, out));
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0);  // cut to the 3 stored bytes
}

}  // namespace
}  // namespace kvt
