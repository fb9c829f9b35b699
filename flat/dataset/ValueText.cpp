/*
 * Turns user-written text into integers, floats and date-times, returning no value instead of
 * raising when the text does not fit. The public functions trim first and then demand that the
 * whole remaining text is used up, so trailing characters make a conversion fail. Date and time
 * texts go through two small parsers that advance a shared position over digit groups and
 * separators.
 */
#include "flat/dataset/ValueText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/Exception.h"

namespace flat {

namespace {

// Drops control characters as well as blanks, since everything up to the space character counts.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..maxDigits decimal digits at s[pos].
std::optional<int> Digits(std::string_view s, std::size_t& pos, std::size_t maxDigits) {
  // pos is left on the first character not taken. A group with too many digits therefore fails at
  // the caller's separator or end check.
  std::size_t start = pos;
  int v = 0;
  while (pos < s.size() && IsDigit(s[pos]) && pos - start < maxDigits) v = v * 10 + (s[pos++] - '0');
  if (pos == start) return std::nullopt;
  return v;
}

std::optional<platform::TDateTime> ParseDate(std::string_view s) {
  std::size_t pos = 0;
  auto a = Digits(s, pos, 4);
  if (!a || pos >= s.size()) return std::nullopt;
  int year, month, day;
  // The year needs exactly four digits here, so "24-03-05" is rejected rather than read as year
  // 24.
  if (s[pos] == '-' && pos == 4) {
    ++pos;
    auto m = Digits(s, pos, 2);
    if (!m || pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    auto d = Digits(s, pos, 2);
    if (!d) return std::nullopt;
    year = *a, month = *m, day = *d;
  } else if (s[pos] == '.' && pos <= 2) {
    ++pos;
    auto m = Digits(s, pos, 2);
    if (!m || pos >= s.size() || s[pos] != '.') return std::nullopt;
    ++pos;
    std::size_t ystart = pos;
    auto y = Digits(s, pos, 4);
    if (!y) return std::nullopt;
    // Two-digit years take the century window of the system's short format (up to 49: 20xx).
    if (pos - ystart <= 2) *y += *y < 50 ? 2000 : 1900;
    year = *y, month = *m, day = *a;
  } else {
    return std::nullopt;
  }
  if (pos != s.size() || !platform::IsValidDate(year, month, day)) return std::nullopt;
  return platform::EncodeDate(year, month, day);
}

std::optional<platform::TDateTime> ParseTime(std::string_view s) {
  std::size_t pos = 0;
  auto h = Digits(s, pos, 2);
  if (!h || pos >= s.size() || s[pos] != ':') return std::nullopt;
  ++pos;
  auto m = Digits(s, pos, 2);
  if (!m) return std::nullopt;
  int sec = 0, ms = 0;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    auto v = Digits(s, pos, 2);
    if (!v) return std::nullopt;
    sec = *v;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      auto f = Digits(s, pos, 3);
      if (!f) return std::nullopt;
      ms = *f;
      // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 50, then 500.
      for (std::size_t n = pos - start; n < 3; ++n) ms *= 10;
    }
  }
  if (pos != s.size() || *h > 23 || *m > 59 || sec > 59) return std::nullopt;
  return platform::EncodeTime(*h, *m, sec, ms);
}

}  // namespace

std::optional<std::int32_t> TextToInt(std::string_view text) {
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  if (s.front() == '$') {
    s.remove_prefix(1);
    // Eight hex digits fill 32 bits; more would be cut off by the cast below.
    if (s.empty() || s.size() > 8) return std::nullopt;
    for (char c : s) {
      int d;
      if (IsDigit(c)) d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      v = v * 16 + d;
    }
    // Hex texts name the 32-bit pattern ("$FFFFFFFF" is -1).
    std::int64_t bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    if (negative) bits = -bits;
    // Negating the lowest value leaves the range: "-$80000000" gives 2147483648 and does not
    // convert.
    if (bits < INT32_MIN || bits > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(bits);
  }
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    // One more than INT32_MAX may pass, because "-2147483648" needs it before the sign is applied.
    // Stopping here also keeps long digit strings from overflowing v.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<double> TextToFloat(std::string_view text) {
  std::string s(Trim(text));
  if (s.empty()) return std::nullopt;
  // Only plain decimal notation: no hex floats, no "inf"/"nan" words.
  for (char c : s) {
    if (!(IsDigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The character test lets "1-2" through, but strtod stops at the second sign and end falls
  // short. A text such as "1e999" becomes infinite and fails the finite test.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<platform::TDateTime> TextToDateTime(std::string_view text) {
  std::string_view s = Trim(text);
  if (s.empty()) return std::nullopt;
  std::size_t split = s.find_first_of(" T");
  if (split == std::string_view::npos) {
    // Without a separator, a colon decides between a time alone and a date alone.
    if (s.find(':') != std::string_view::npos) return ParseTime(s);
    return ParseDate(s);
  }
  auto date = ParseDate(s.substr(0, split));
  auto time = ParseTime(Trim(s.substr(split + 1)));
  // With a separator both halves must parse. For a date of -1 and 06:00 (0.25) the result is
  // -1.25, not -0.75.
  if (!date || !time) return std::nullopt;
  // Dates before 1899-12-30 are negative; their fraction still counts forward in the day.
  return *date < 0 ? *date - *time : *date + *time;
}

}  // namespace flat
