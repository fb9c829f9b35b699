// Texts converted to field values for defaults, limits, range bounds and filter constants.
#include <gtest/gtest.h>

#include "flat/dataset/ValueText.h"
#include "platform/DateTime.h"

namespace flat {
namespace {

// Blanks around the number and a sign are accepted, and $ starts a hex number. Hex digits fill the
// 32-bit pattern, so $FFFFFFFF gives -1, while decimal 2147483648 is one past INT32_MAX and yields
// no value.
TEST(ValueText, Integers) {
  struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {{"0", 0},          {" -17 ", -17},   {"+5", 5},           {"$FF", 255},
               {"$FFFFFFFF", -1}, {"-$10", -16},    {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
               {"2147483648", {}}, {"", {}},         {"-", {}},            {"1.0", {}},
               {"12a", {}},       {"$", {}},        {"$123456789", {}}};
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << c.text;
}

TEST(ValueText, Floats) {
  EXPECT_EQ(TextToFloat("2.5"), 2.5);
  EXPECT_EQ(TextToFloat(" -1e3 "), -1000.0);
  // The C library's number parsing accepts inf, nan and 0x10, so these spellings must be refused
  // separately. 1e999 is well formed but overflows a double.
  for (const char* bad : {"", "abc", "1,5", "inf", "nan", "0x10", "1e999"}) EXPECT_FALSE(TextToFloat(bad)) << bad;
}

// A date-time is a count of days with the time as a fraction, so 06:00 adds 0.25 and a time
// without a date is the fraction alone.
TEST(ValueText, DatesAndTimes) {
  const double sept1 = platform::EncodeDate(2008, 9, 1);
  EXPECT_EQ(TextToDateTime("2008-09-01"), sept1);
  EXPECT_EQ(TextToDateTime("01.09.2008"), sept1);
  EXPECT_EQ(TextToDateTime("1.9.08"), sept1);
  EXPECT_EQ(TextToDateTime("2008-09-01 12:00"), sept1 + 0.5);
  EXPECT_EQ(TextToDateTime("2008-09-01T06:00:00.000"), sept1 + 0.25);
  EXPECT_EQ(TextToDateTime("18:00"), 0.75);
  // Before the epoch the day is negative but the time still counts forward.
  EXPECT_EQ(TextToDateTime("1899-12-29 06:00"), -1.25);
  for (const char* bad : {"", "2008-02-30", "31.04.2008", "2008-09-01 25:00", "12:61", "2008/09/01", "x"})
    EXPECT_FALSE(TextToDateTime(bad)) << bad;
}

}  // namespace
}  // namespace flat
