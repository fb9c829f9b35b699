// Text forms of numbers and dates as the platform's conversion routines give them, with the
// format settings they use. Fields, defaults and variants convert through these, so a value
// written as text by one engine reads back the same in the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/DateTime.h"

namespace platform {

struct FormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  // Day, month, year order of short dates: "dd.mm.yyyy" with the separator above.
  enum class DateOrder { DMY, MDY, YMD } ShortDateOrder = DateOrder::DMY;
};

// Process-wide settings; the program keeps the defaults.
FormatSettings& DefaultFormatSettings();

AnsiString IntToStr(std::int64_t v);
// Raises EConvertError "'%s' is not a valid integer value". Leading and trailing blanks are
// allowed; "$" starts a hexadecimal number.
std::int64_t StrToInt(std::string_view s);
bool TryStrToInt(std::string_view s, std::int64_t& out);

// General format with 15 significant digits: "1.5", "0.1", "1E20", "1E-5".
AnsiString FloatToStr(double v);
// Raises EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view s);
bool TryStrToFloat(std::string_view s, double& out);

// "dd.mm.yyyy", "hh:nn:ss", and both joined by a blank; DateTimeToStr leaves out a time of
// midnight.
AnsiString DateToStr(TDateTime t);
AnsiString TimeToStr(TDateTime t);
AnsiString DateTimeToStr(TDateTime t);
// Accepts a short date in the settings' order (two-digit years are taken as 19xx from 50 on,
// else 20xx), an ISO date "yyyy-mm-dd", a time "h:n[:s[.zzz]]", or a date and a time
// separated by blanks. Raises EConvertError "'%s' is not a valid date and time".
TDateTime StrToDateTime(std::string_view s);
bool TryStrToDateTime(std::string_view s, TDateTime& out);

}  // namespace platform
