/*
 * Converts integers, floating-point numbers and dates to text and back, reading separators and
 * date order from one shared settings object at each call. The Try functions do the parsing; on
 * bad input they return false and leave the output untouched, while the StrTo functions wrap them
 * and raise EConvertError instead. Date parsers consume a view from the front, so text left over
 * at the end marks bad input. Changing the settings between writing and reading can make a text
 * unreadable or change its meaning.
 */
#include "platform/Format.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Exception.h"

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads an unsigned decimal number of 1..max digits.
bool ReadNumber(std::string_view& s, int maxDigits, int& out) {
  int n = 0, v = 0;
  // Digits beyond the limit stay in s for the caller to reject: with a limit of 2, "123" yields 12
  // and leaves "3".
  while (!s.empty() && IsDigit(s.front()) && n < maxDigits) {
    v = v * 10 + (s.front() - '0');
    s.remove_prefix(1);
    ++n;
  }
  out = v;
  return n > 0;
}

bool ParseDate(std::string_view s, TDateTime& out) {
  const FormatSettings& fs = DefaultFormatSettings();
  int a, b, c;
  std::string_view rest = s;
  if (!ReadNumber(rest, 4, a)) return false;
  if (rest.empty()) return false;
  const char sep = rest.front();
  const bool iso = sep == '-' && s.size() >= 5 && s[4] == '-';
  if (!iso && sep != fs.DateSeparator && sep != '/' && sep != '.') return false;
  rest.remove_prefix(1);
  if (!ReadNumber(rest, 2, b)) return false;
  int y, m, d;
  if (rest.empty()) {
    // Two parts: day and month (or month and day) of the current year.
    CivilDateTime now = DecodeDateTime(Now());
    y = now.year;
    if (fs.ShortDateOrder == FormatSettings::DateOrder::MDY)
      m = a, d = b;
    else if (fs.ShortDateOrder == FormatSettings::DateOrder::YMD)
      return false;
    else
      d = a, m = b;
  } else {
    // Both separators must be the same, so "1.2/2024" fails.
    if (rest.front() != sep) return false;
    rest.remove_prefix(1);
    const std::size_t before = rest.size();
    if (!ReadNumber(rest, 4, c) || !rest.empty()) return false;
    // The digits consumed tell "24" from "0024", which have the same value.
    const bool shortYear = before - rest.size() <= 2;
    if (iso || fs.ShortDateOrder == FormatSettings::DateOrder::YMD)
      y = a, m = b, d = c;
    else if (fs.ShortDateOrder == FormatSettings::DateOrder::MDY)
      m = a, d = b, y = c;
    else
      d = a, m = b, y = c;
    // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950. A year written "0024" stays
    // 24.
    if (shortYear && !iso && fs.ShortDateOrder != FormatSettings::DateOrder::YMD) y += y >= 50 ? 1900 : 2000;
  }
  // Day and month have had no range check so far, so this must come before EncodeDate.
  if (!IsValidDate(y, m, d)) return false;
  out = EncodeDate(y, m, d);
  return true;
}

bool ParseTime(std::string_view s, TDateTime& out) {
  const FormatSettings& fs = DefaultFormatSettings();
  int h, n = 0, sec = 0, ms = 0;
  if (!ReadNumber(s, 2, h)) return false;
  if (s.empty() || (s.front() != fs.TimeSeparator && s.front() != ':')) return false;
  s.remove_prefix(1);
  if (!ReadNumber(s, 2, n)) return false;
  if (!s.empty() && (s.front() == fs.TimeSeparator || s.front() == ':')) {
    s.remove_prefix(1);
    if (!ReadNumber(s, 2, sec)) return false;
    if (!s.empty() && (s.front() == '.' || s.front() == fs.DecimalSeparator)) {
      s.remove_prefix(1);
      // The digits count milliseconds and are not a decimal fraction: "1:02:03.5" gives 5 ms.
      if (!ReadNumber(s, 3, ms)) return false;
    }
  }
  // ms needs no range check, since three digits cannot exceed 999.
  if (!s.empty() || h > 23 || n > 59 || sec > 59) return false;
  out = EncodeTime(h, n, sec, ms);
  return true;
}

AnsiString Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

FormatSettings& DefaultFormatSettings() {
  static FormatSettings settings;
  return settings;
}

AnsiString IntToStr(std::int64_t v) {
  return std::to_string(v);
}

bool TryStrToInt(std::string_view text, std::int64_t& out) {
  std::string_view s = Trim(text);
  bool negative = false;
  // The sign comes before the base prefix, so "-$10" is -16.
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Rejects a lone sign or "$", which would otherwise read as 0.
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (char c : s) {
    int d;
    if (IsDigit(c))
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Tested before multiplying, because unsigned arithmetic wraps silently. In decimal,
    // 1844674407370955161 may still take a 5, which gives the largest 64-bit value, but not a 6.
    if (v > (~0ULL - unsigned(d)) / unsigned(base)) return false;
    v = v * unsigned(base) + unsigned(d);
  }
  if (base == 10) {
    // The negative range reaches one further, so -9223372036854775808 is accepted. Negating as
    // unsigned below avoids signed overflow for that value.
    if (v > (negative ? 9223372036854775808ULL : 9223372036854775807ULL)) return false;
    out = negative ? std::int64_t(0 - v) : std::int64_t(v);
  } else {
    out = std::int64_t(v);  // hexadecimal digits give the bit pattern
    // The sign works on the bit pattern: "$FFFFFFFFFFFFFFFF" reads as -1, and with a minus in
    // front as 1.
    if (negative) out = std::int64_t(0 - v);
  }
  return true;
}

std::int64_t StrToInt(std::string_view s) {
  std::int64_t v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

AnsiString FloatToStr(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // Catches negative zero too, which would print as "-0".
  if (v == 0) return "0";
  char buf[64];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 prints as "0.3". Doubles that differ only
  // beyond that give the same text, so reading back may not restore every bit.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s = buf;
  std::string mantissa = s, exponent;
  if (auto e = s.find('E'); e != std::string::npos) {
    mantissa = s.substr(0, e);
    exponent = s.substr(e + 1);
  }
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  for (char& c : mantissa)
    if (c == '.') c = DefaultFormatSettings().DecimalSeparator;
  if (exponent.empty()) return mantissa;
  // "E+20" -> "E20", "E-05" -> "E-5"
  bool neg = exponent[0] == '-';
  std::size_t i = (exponent[0] == '-' || exponent[0] == '+') ? 1 : 0;
  while (i + 1 < exponent.size() && exponent[i] == '0') ++i;
  return mantissa + "E" + (neg ? "-" : "") + exponent.substr(i);
}

bool TryStrToFloat(std::string_view text, double& out) {
  std::string s(Trim(text));
  if (s.empty()) return false;
  const char dec = DefaultFormatSettings().DecimalSeparator;
  // strtod gets a '.', whatever the settings say. With ',' as separator "1,5" becomes "1.5", while
  // "1.5" itself is refused rather than read under the wrong convention.
  for (char& c : s) {
    if (c == dec)
      c = '.';
    else if (c == '.' && dec != '.')
      return false;
  }
  // Only plain decimal notation with an optional exponent: no hex floats, no "inf"/"nan".
  for (char c : s)
    if (!(IsDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // reject a good number. "1E400" fails by this test.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

double StrToFloat(std::string_view s) {
  double v;
  if (!TryStrToFloat(s, v))
    throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

AnsiString DateToStr(TDateTime t) {
  const FormatSettings& fs = DefaultFormatSettings();
  const CivilDateTime c = DecodeDateTime(t);
  const AnsiString sep(1, fs.DateSeparator);
  char year[8];
  std::snprintf(year, sizeof year, "%04d", c.year);
  switch (fs.ShortDateOrder) {
    case FormatSettings::DateOrder::MDY:
      return Two(c.month) + sep + Two(c.day) + sep + year;
    case FormatSettings::DateOrder::YMD:
      return year + sep + Two(c.month) + sep + Two(c.day);
    default:
      return Two(c.day) + sep + Two(c.month) + sep + year;
  }
}

AnsiString TimeToStr(TDateTime t) {
  const FormatSettings& fs = DefaultFormatSettings();
  const CivilDateTime c = DecodeDateTime(t);
  const AnsiString sep(1, fs.TimeSeparator);
  return Two(c.hour) + sep + Two(c.minute) + sep + Two(c.second);
}

AnsiString DateTimeToStr(TDateTime t) {
  const CivilDateTime c = DecodeDateTime(t);
  // Milliseconds are not compared, so a time with only those set also prints as a bare date.
  const bool midnight = c.hour == 0 && c.minute == 0 && c.second == 0;
  if (midnight) return DateToStr(t);
  return DateToStr(t) + " " + TimeToStr(t);
}

bool TryStrToDateTime(std::string_view text, TDateTime& out) {
  std::string_view s = Trim(text);
  if (s.empty()) return false;
  const std::size_t blank = s.find(' ');
  TDateTime d = 0, t = 0;
  if (blank == std::string_view::npos) {
    // A single word is tried as a date first. With the default settings "12:30" fails there,
    // because ':' is no date separator, and is then read as a time with no date part.
    if (ParseDate(s, d)) {
      out = d;
      return true;
    }
    if (ParseTime(s, t)) {
      out = t;
      return true;
    }
    return false;
  }
  if (!ParseDate(s.substr(0, blank), d) || !ParseTime(Trim(s.substr(blank)), t)) return false;
  // The time part of a TDateTime counts away from zero, also for negative days: day -2 at 06:00 is
  // -2.25, not -1.75.
  out = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime StrToDateTime(std::string_view s) {
  TDateTime t;
  if (!TryStrToDateTime(s, t)) throw EConvertError("'" + std::string(s) + "' is not a valid date and time");
  return t;
}

}  // namespace platform
