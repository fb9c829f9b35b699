/*
 * Checks how values pass through typed fields, Variant, the text conversions for numbers and
 * dates, and the memory stream. The field tests write into one pending record of an in-memory
 * dataset and read the value back as text, as another type or in its native byte form. Text that
 * cannot be parsed is expected to raise EConvertError, while a number outside a field's range
 * raises EDatabaseError. The day number 39692, which is 1 September 2008, serves as the common
 * example for dates.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MemoryDataSet.h"
#include "platform/Format.h"

using namespace platform;
using testing_ds::MemoryDataSet;

namespace {

// One field for each type under test. The sizes are kept small so that cutting over-long values
// shows up with short texts.
struct FieldTest : ::testing::Test {
  MemoryDataSet ds{{{"S", ftString, 5},
                    {"W", ftWideString, 4},
                    {"Small", ftSmallint},
                    {"Word", ftWord},
                    {"Int", ftInteger},
                    {"Big", ftLargeint},
                    {"B", ftBoolean},
                    {"F", ftFloat},
                    {"Cur", ftCurrency},
                    {"Bcd", ftBCD},
                    {"D", ftDate},
                    {"T", ftTime},
                    {"DT", ftDateTime},
                    {"Raw", ftBytes, 3}}};
  void SetUp() override {
    ds.Open();
    // Fields can be set only in edit or insert state, so the record stays pending throughout the
    // test and is not posted.
    ds.Append();
  }
  TField& F(const char* name) { return ds.FieldByName(name); }
};

TEST_F(FieldTest, TextRoundTripsThroughEveryType) {
  // Input and output differ where the field normalises. " $10 " loses its blanks and is read as
  // hexadecimal, giving 16. Small and Word are tried at a limit of their range. In W the
  // three-byte character survives whole with just one more letter after it.
  struct Case {
    const char* field;
    const char* in;
    const char* out;
  } cases[] = {
      {"S", "abcdefg", "abcde"},  // cut to the declared size
      {"W",
       "\xE4\x80\x9C"
       "xyz",
       "\xE4\x80\x9C"
       "x"},
      {"Small", "-32768", "-32768"},
      {"Word", "65535", "65535"},
      {"Int", " $10 ", "16"},
      {"Big", "-9223372036854775808", "-9223372036854775808"},
      {"B", "t", "True"},
      {"B", "FALSE", "False"},
      {"F", "0.1", "0.1"},
      {"F", "1e20", "1E20"},
      {"Cur", "12.5", "12.5"},
      {"Bcd", "1.23456", "1.2346"},  // four decimals
      {"D", "01.09.2008", "01.09.2008"},
      {"D", "2008-09-01 18:30", "01.09.2008"},  // a date field keeps the day only
      {"T", "18:30:15", "18:30:15"},
      {"DT", "1.9.2008 18:30:15", "01.09.2008 18:30:15"},
      {"DT", "30.12.1899", "30.12.1899"},
      {"Raw", "abcd", "abc"},
  };
  for (const Case& c : cases) {
    F(c.field).SetAsString(c.in);
    EXPECT_EQ(F(c.field).AsString(), c.out) << c.field << " " << c.in;
    EXPECT_FALSE(F(c.field).IsNull());
  }
}

TEST_F(FieldTest, TypedAccessorsAndNativeForms) {
  F("DT").SetAsDateTime(EncodeDate(2008, 9, 1) + EncodeTime(18, 30, 0, 0));
  std::uint8_t native[8];
  ASSERT_TRUE(F("DT").GetData(native));
  // Milliseconds since 1 January of year 1.
  EXPECT_EQ(LoadF64(native), (39692.0 + kDateDelta) * kMSecsPerDay + 18.5 * 3600000);
  // The same value goes into a date and a time field: the first keeps the day 39692, the second
  // only the fraction 0.75, which is 18:00.
  F("D").SetAsDateTime(39692.75);
  ASSERT_TRUE(F("D").GetData(native));
  EXPECT_EQ(LoadI32(native), 39692 + kDateDelta);
  EXPECT_EQ(F("D").AsDateTime(), 39692.0);
  F("T").SetAsDateTime(39692.75);
  EXPECT_EQ(F("T").AsDateTime(), 0.75);
  F("B").SetAsBoolean(true);
  ASSERT_TRUE(F("B").GetData(native));
  // The native form of a boolean is 16 bits wide, and only zero or non-zero is checked, not a
  // particular value for true.
  EXPECT_NE(LoadI16(native), 0);
  EXPECT_EQ(F("B").AsInteger(), 1);

  F("Int").SetAsFloat(2.5);  // rounds half to even, as the platform's Round does
  EXPECT_EQ(F("Int").AsInteger(), 2);
  F("F").SetAsInteger(7);
  EXPECT_EQ(F("F").AsFloat(), 7.0);
  // The native form is a whole number of ten-thousandths, so this value is -0.5 units, a tie that
  // goes to the even 0.
  F("Bcd").SetAsFloat(-0.00005);
  ASSERT_TRUE(F("Bcd").GetData(native));
  EXPECT_EQ(LoadI64(native), 0);  // rounds to the nearest ten-thousandth, half to even
  F("S").SetAsInteger(123);
  EXPECT_EQ(F("S").AsInteger(), 123);
  // The Variant takes the field's type, not that of the value assigned: 123 was set as an integer
  // but comes back as text.
  EXPECT_EQ(F("S").AsVariant(), Variant("123"));
  EXPECT_EQ(F("Int").AsVariant(), Variant(std::int64_t(2)));
  EXPECT_EQ(F("D").AsVariant(), Variant::FromDateTime(39692.0));
  F("Small").SetAsVariant(Variant("12"));
  EXPECT_EQ(F("Small").AsInteger(), 12);
}

TEST_F(FieldTest, EmptyTextAndNullClearNonStringFields) {
  F("Int").SetAsInteger(5);
  // Empty text means no value in a number field. Reading a null field does not raise an error but
  // gives 0 or empty text.
  F("Int").SetAsString("");
  EXPECT_TRUE(F("Int").IsNull());
  EXPECT_EQ(F("Int").AsInteger(), 0);
  EXPECT_EQ(F("Int").AsString(), "");
  F("F").SetAsFloat(1.5);
  F("F").SetAsVariant(Variant::Null());
  EXPECT_TRUE(F("F").IsNull());
  EXPECT_TRUE(F("F").AsVariant().IsNull());
  F("S").SetAsString("x");
  F("S").Clear();
  EXPECT_TRUE(F("S").IsNull());
}

TEST_F(FieldTest, BadValuesAreRefused) {
  EXPECT_THROW(F("Int").SetAsString("12x"), EConvertError);
  EXPECT_THROW(F("F").SetAsString("1,5"), EConvertError);
  EXPECT_THROW(F("D").SetAsString("31.02.2008"), EConvertError);
  EXPECT_THROW(F("B").SetAsString("yes"), EConvertError);
  EXPECT_THROW(F("Small").SetAsInteger(32768), EDatabaseError);
  EXPECT_THROW(F("Word").SetAsInteger(-1), EDatabaseError);
  // 3e9 is a whole number but above 2,147,483,647, the largest value 32 bits with a sign can hold.
  EXPECT_THROW(F("Int").SetAsFloat(3e9), EDatabaseError);
  EXPECT_THROW(F("Int").SetAsVariant(Variant{1, 2}), EConvertError);
  F("Int").SetMinValue(1);
  F("Int").SetMaxValue(10);
  try {
    F("Int").SetAsInteger(11);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "11 is not a valid value for field 'Int'. The allowed range is 1 to 10");
  }
  // The limits belong to the allowed range, so 10 itself is accepted.
  F("Int").SetAsInteger(10);
  EXPECT_EQ(F("Int").AsInteger(), 10);
}

TEST(Variant, ConversionsAndArrays) {
  EXPECT_TRUE(Variant().IsNull());
  EXPECT_TRUE(Variant::Null().IsNull());
  // Empty text is a value and must not be confused with null.
  EXPECT_FALSE(Variant("").IsNull());
  EXPECT_EQ(Variant(std::int64_t(-5)).AsString(), "-5");
  EXPECT_EQ(Variant(0.5).AsString(), "0.5");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);
  EXPECT_EQ(Variant("true").AsBoolean(), true);
  EXPECT_EQ(Variant::FromDateTime(39692.5).AsString(), "01.09.2008 12:00:00");
  EXPECT_EQ(Variant("01.09.2008").AsDateTime(), 39692.0);
  EXPECT_THROW(Variant("abc").AsInteger(), EConvertError);
  // Text that is no number and a number too large for the integer type raise different errors.
  EXPECT_THROW(Variant(1e300).AsInteger(), EOverflow);
  const Variant a{"abc", 3};
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.ElementCount(), 2u);
  EXPECT_EQ(a.Element(1).AsInteger(), 3);
  EXPECT_THROW(a.Element(2), EConvertError);
  EXPECT_THROW(a.AsString(), EConvertError);
  // A single value acts as its own element 0, so callers can treat one key value and an array of
  // them alike.
  EXPECT_EQ(Variant("x").Element(0), Variant("x"));
  EXPECT_EQ(Variant(std::int64_t(1)).TypeCode(), 0x14);
  EXPECT_NE(Variant(1), Variant(1.0));  // same number, different types
}

TEST(Format, NumbersAndDates) {
  struct FloatCase {
    double v;
    const char* text;
  } floats[] = {{0, "0"},
                {1.5, "1.5"},
                {-0.1, "-0.1"},
                {1e20, "1E20"},
                {1e-5, "1E-5"},
                {123456789012345.0, "123456789012345"},
                {1.0 / 3, "0.333333333333333"}};
  for (const auto& c : floats) {
    EXPECT_EQ(FloatToStr(c.v), c.text);
    // Text carries 15 significant digits, so a third cannot be read back exactly and is left out
    // of the way back.
    if (c.v != 1.0 / 3) {
      EXPECT_EQ(StrToFloat(c.text), c.v) << c.text;
    }
  }
  // The C library's strtod would accept nan and hexadecimal input, so these must be turned away
  // separately. The last text is too large for a double.
  EXPECT_THROW(StrToFloat("nan"), EConvertError);
  EXPECT_THROW(StrToFloat("0x10"), EConvertError);
  EXPECT_THROW(StrToFloat("1e999"), EConvertError);
  EXPECT_EQ(StrToInt("-$FF"), -255);
  // One more than the largest signed 64-bit integer.
  EXPECT_THROW(StrToInt("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt(""), EConvertError);

  // Two-digit years are split at 50: "50" is read as 1950, "49" as 2049 and "08" as 2008. A time
  // without a date gives only the fraction, so "18:00" is 0.75.
  struct DateCase {
    const char* text;
    double value;
  } dates[] = {{"01.09.2008", 39692},
               {"1.9.08", 39692},
               {"2008-09-01", 39692},
               {"1.9.2008 6:00", 39692.25},
               {"18:00", 0.75},
               {"31.12.1949", EncodeDate(1949, 12, 31)},
               {"1.1.50", EncodeDate(1950, 1, 1)},
               {"1.1.49", EncodeDate(2049, 1, 1)}};
  for (const auto& c : dates) EXPECT_EQ(StrToDateTime(c.text), c.value) << c.text;
  for (const char* bad : {"", "1.13.2008", "29.02.2007", "1.9.2008 25:00", "2008", "1.9.2008x", "12:61"})
    EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;
  // A value that falls on midnight is written without a time.
  EXPECT_EQ(DateTimeToStr(39692.0), "01.09.2008");
  EXPECT_EQ(DateTimeToStr(39692.75), "01.09.2008 18:00:00");
}

TEST(Stream, MemoryStreamSeeksAndGrows) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("abcdef", 6), 6u);
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::End), 4);
  char b[8] = {};
  // Position 4 of 6 leaves two bytes, so the read is short. The zeroed buffer supplies the end of
  // the string for the comparison.
  EXPECT_EQ(s.Read(b, 8), 2u);
  EXPECT_STREQ(b, "ef");
  // Seeking past the end is allowed. The write at 10 then makes the size 11, and positions 6 to 9
  // are filled with zeros.
  EXPECT_EQ(s.Seek(10, TSeekOrigin::Beginning), 10);
  s.Write("!", 1);
  EXPECT_EQ(s.Size(), 11);
  EXPECT_EQ(s.Data(), std::string("abcdef\0\0\0\0!", 11));
  // A seek to before the start stops at 0 instead of failing.
  EXPECT_EQ(s.Seek(-100, TSeekOrigin::Current), 0);
  s.SetSize(3);
  EXPECT_EQ(s.ReadAll(), "abc");
}

}  // namespace
