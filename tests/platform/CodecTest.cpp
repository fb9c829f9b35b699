/*
 * Checks the platform conversions between in-memory values and their stored byte forms: 48-bit
 * reals, dates and times, CP1252 text, short strings and little-endian integers. Most tests pin a
 * known encoding first and then convert back, since a round trip alone would miss an error made
 * equally in both directions. The remaining checks cover the edges, where a codec must round,
 * substitute, cut off or throw. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/Real48.h"
#include "platform/Text.h"

using namespace platform;

// Byte 0 is the exponent with a bias of 129, and the top bit of the last byte is the sign. 2.5 is
// 1.25 * 2^1, giving exponent 0x82 and fraction 0.25, which is 0x20 of 0x80 in the last byte. The
// leading 1 is not stored.
TEST(Real48, KnownEncodings) {
  struct Case {
    double value;
    Real48 bytes;
  } cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {2.5, {0x82, 0, 0, 0, 0, 0x20}},
      {4.0, {0x83, 0, 0, 0, 0, 0}},
      {0.75, {0x80, 0, 0, 0, 0, 0x40}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleToReal48(c.value), c.bytes) << c.value;
    EXPECT_EQ(Real48ToDouble(c.bytes), c.value) << c.value;
  }
}

TEST(Real48, RoundsToThirtyNineFractionBits) {
  // 1 + 2^-39 is exact; 1 + 2^-40 is a tie and rounds to even (down); 1 + 3*2^-41 rounds up.
  EXPECT_EQ(Real48ToDouble(DoubleToReal48(1.0 + std::ldexp(1.0, -39))), 1.0 + std::ldexp(1.0, -39));
  EXPECT_EQ(Real48ToDouble(DoubleToReal48(1.0 + std::ldexp(1.0, -40))), 1.0);
  EXPECT_EQ(Real48ToDouble(DoubleToReal48(1.0 + 3 * std::ldexp(1.0, -41))), 1.0 + std::ldexp(1.0, -39));
  // A fraction of all ones rounds up into the next power of two.
  EXPECT_EQ(Real48ToDouble(DoubleToReal48(std::nextafter(2.0, 0.0))), 2.0);
  const double third = 1.0 / 3.0;
  // A third lies between 1/4 and 1/2, where neighbouring values are 2^-41 apart, so the tolerance
  // is one step.
  EXPECT_NEAR(Real48ToDouble(DoubleToReal48(third)), third, std::ldexp(1.0, -41));
  EXPECT_NE(Real48ToDouble(DoubleToReal48(third)), third);
}

// Too small a value quietly becomes zero, while too large a value, infinity and NaN throw.
TEST(Real48, RangeEdges) {
  EXPECT_EQ(Real48ToDouble(DoubleToReal48(1e-50)), 0.0);  // below the smallest exponent
  EXPECT_THROW(DoubleToReal48(1e39), EOverflow);
  EXPECT_THROW(DoubleToReal48(std::numeric_limits<double>::infinity()), EOverflow);
  EXPECT_THROW(DoubleToReal48(std::nan("")), EOverflow);
  // The exponent 0xFF means 2^126, so this value lies just below 2^127, about 1.7e38.
  const Real48 largest{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(DoubleToReal48(Real48ToDouble(largest)), largest);
}

TEST(DateTime, KnownValues) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2008, 9, 1), 39692.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), kUnixDateDelta);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2008, 9, 1) + EncodeTime(18, 30, 0, 0), 39692.770833333336);
  // Day -1 is 29 December 1899, and 0.25 of a day counts forward from its midnight to 6:00.
  const CivilDateTime c = DecodeDateTime(-1.25);  // the fraction is the time even below zero
  EXPECT_EQ((std::array{c.year, c.month, c.day, c.hour}), (std::array{1899, 12, 29, 6}));
  EXPECT_THROW(EncodeDate(2007, 2, 29), EConvertError);
}

TEST(DateTime, StoredForms) {
  const TDateTime t = EncodeDate(2008, 9, 1) + EncodeTime(12, 0, 0, 500);
  const TTimeStamp ts = DateTimeToTimeStamp(t);
  EXPECT_EQ(ts.Date, 39692 + kDateDelta);
  // The time part counts milliseconds since midnight.
  EXPECT_EQ(ts.Time, 12 * 3600000 + 500);
  EXPECT_EQ(TimeStampToDateTime(ts), t);
  EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(ts)).Date, ts.Date);
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, kDateDelta);

  // 1 January 1970 00:00 UTC as FILETIME.
  EXPECT_EQ(DateTimeToFileTime(kUnixDateDelta), 116444736000000000ULL);
  EXPECT_EQ(FileTimeToDateTime(116444736000000000ULL), kUnixDateDelta);
  // 39692 - 25569 = 14123 days of 86400 seconds each.
  EXPECT_EQ(DateTimeToUnix(EncodeDate(2008, 9, 1)), 1220227200);

  TDateTime back;
  const DosDateTime dos = DateTimeToDos(EncodeDate(2008, 9, 1) + EncodeTime(13, 45, 31, 0));
  // The year is stored as an offset from 1980, above four bits of month and five of day.
  EXPECT_EQ(dos.date, (28 << 9) | (9 << 5) | 1);
  EXPECT_EQ(dos.time, (13 << 11) | (45 << 5) | 15);  // seconds in 2-second steps
  // The odd second is lost: 31 is stored as 15 and comes back as 30.
  ASSERT_TRUE(DosToDateTime(dos, back));
  EXPECT_DOUBLE_EQ(back, EncodeDate(2008, 9, 1) + EncodeTime(13, 45, 30, 0));
  // 30 February fits the bit fields but is no date, which is reported by the result and not by an
  // exception.
  EXPECT_FALSE(DosToDateTime({std::uint16_t((28 << 9) | (2 << 5) | 30), 0}, back));
}

TEST(Text, Cp1252RoundTrip) {
  std::string all;
  // Includes the five codes CP1252 leaves undefined, which must survive the round trip too.
  for (int c = 0; c < 256; ++c) all += char(c);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  EXPECT_EQ(Cp1252ToUtf8("\x80\xe4\x9f"), "\u20ac\u00e4\u0178");
  // The literal is split because the hex escape would otherwise swallow the "be" that follows.
  EXPECT_EQ(Utf8ToCp1252("Spiel \u2013 \u00dcbersicht \u4e2d"), "Spiel \x96 \xdc" "bersicht ?");
  // Each malformed byte becomes one question mark, and the space after the broken lead byte is
  // kept.
  EXPECT_EQ(Utf8ToCp1252("bad \xc3 \xff end"), "bad ? ? end");
}

TEST(Bytes, ShortStringsStayInTheirSlot) {
  std::uint8_t slot[8];
  // One of the 8 bytes holds the length, so 7 of the 9 characters fit.
  StoreShortString(slot, sizeof slot, "Marnivale");
  EXPECT_EQ(slot[0], 7);
  EXPECT_EQ(LoadShortString(slot, sizeof slot), "Marniva");
  slot[0] = 200;  // a damaged length byte reads only to the slot's end
  EXPECT_EQ(LoadShortString(slot, sizeof slot).size(), 7u);

  const std::uint8_t data[] = {1, 0, 0, 0, 0xFE, 0xFF};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.I32(), 1);
  EXPECT_EQ(r.I16(), -2);
  // The two reads have used up all 6 bytes.
  EXPECT_THROW(r.U8(), ETruncated);
}
