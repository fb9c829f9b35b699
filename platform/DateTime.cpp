/*
 * Converts a day-count date-time number to and from calendar fields, time stamps, FILETIME, Unix
 * seconds and DOS words. Calendar work goes through a whole day count from 1970, while clock time
 * is handled as milliseconds of the day. Decoding first splits the number into a TTimeStamp, so
 * rounding happens once, before a field is read. Below zero the day part is negative but the time
 * of day is still a magnitude, and the encode and time-stamp functions have to agree on that.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "platform/Exception.h"

namespace platform {
namespace {

// Days since 1 January 1970 of a civil date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, so a leap day falls at its end and one formula covers the
  // month lengths. January and February therefore belong to the previous year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first; this keeps yoe within 0
  // to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

// Inverse of DaysFromCivil, with the same March-based year inside 400-year eras of 146097 days.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Leap days are taken out before dividing by 365, so the last day of a leap year stays in its
  // own year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(std::int64_t(yoe) + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

bool IsValidDate(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // The range test above has to come first, since it keeps the table index within 0 to 11.
  return day <= kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

TDateTime EncodeDate(int year, int month, int day) {
  if (!IsValidDate(year, month, day)) throw EConvertError("Invalid argument to date encode");
  // For 1 January 1970 the day count is 0, which gives 25569.
  return double(DaysFromCivil(year, unsigned(month), unsigned(day)) + kUnixDateDelta);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    throw EConvertError("Invalid argument to time encode");
  // The result stays below 1: 06:00 is 21,600,000 ms, or 0.25.
  return double(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / kMSecsPerDay;
}

TDateTime EncodeDateTime(const CivilDateTime& c) {
  const double d = EncodeDate(c.year, c.month, c.day);
  const double t = EncodeTime(c.hour, c.minute, c.second, c.millisecond);
  // The fraction has to point away from zero. For 29 December 1899 06:00, d is -1 and t is 0.25,
  // giving -1.25.
  return d >= 0 ? d + t : d - t;
}

TTimeStamp DateTimeToTimeStamp(TDateTime t) {
  // Round to the millisecond on the whole value, then split: the time of day is always
  // counted forward from midnight, also for negative numbers.
  const double ms = std::round(t * kMSecsPerDay);
  // For -1.25, ms is -108,000,000, days is -1 and rest is 21,600,000, which is 06:00.
  double days = std::trunc(ms / kMSecsPerDay);
  double rest = std::fabs(ms - days * kMSecsPerDay);
  TTimeStamp ts;
  ts.Date = std::int32_t(days) + kDateDelta;
  ts.Time = std::int32_t(rest);
  return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  const double days = double(ts.Date - kDateDelta);
  const double frac = double(ts.Time) / kMSecsPerDay;
  return days >= 0 ? days + frac : days - frac;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
  // Counts from day 0, so midnight of day 1 is 86,400,000.
  return double(ts.Date) * kMSecsPerDay + double(ts.Time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp ts;
  // Floor, not truncation, keeps Time from going negative: -1 ms becomes Date -1 and Time
  // 86,399,999.
  const double days = std::floor(msecs / kMSecsPerDay);
  ts.Date = std::int32_t(days);
  ts.Time = std::int32_t(msecs - days * kMSecsPerDay);
  return ts;
}

CivilDateTime DecodeDateTime(TDateTime t) {
  const TTimeStamp ts = DateTimeToTimeStamp(t);
  CivilDateTime c;
  // Both deltas come off to get from the time-stamp calendar back to days since 1970.
  CivilFromDays(std::int64_t(ts.Date) - kDateDelta - kUnixDateDelta, c.year, c.month, c.day);
  int ms = ts.Time;
  c.hour = ms / 3'600'000;
  ms %= 3'600'000;
  c.minute = ms / 60'000;
  ms %= 60'000;
  c.second = ms / 1000;
  c.millisecond = ms % 1000;
  return c;
}

TDateTime FileTimeToDateTime(std::uint64_t fileTime) {
  return double(fileTime) / (double(kMSecsPerDay) * 10'000.0) - kFileTimeDelta;
}

std::uint64_t DateTimeToFileTime(TDateTime t) {
  const double units = std::round((t + kFileTimeDelta) * double(kMSecsPerDay) * 10'000.0);
  // Moments before 1601 have no unsigned form and become 0.
  return units <= 0 ? 0 : std::uint64_t(units);
}

TDateTime UnixToDateTime(std::int64_t seconds) { return double(seconds) / 86'400.0 + kUnixDateDelta; }

std::int64_t DateTimeToUnix(TDateTime t) {
  // Rounds to the nearest second, so milliseconds are lost.
  return std::int64_t(std::llround((t - kUnixDateDelta) * 86'400.0));
}

DosDateTime DateTimeToDos(TDateTime t) {
  const CivilDateTime c = DecodeDateTime(t);
  DosDateTime d;
  // Seven bits hold the year offset, so years outside 1980 to 2107 are clamped while month and day
  // are kept.
  const int year = c.year < 1980 ? 1980 : (c.year > 2107 ? 2107 : c.year);
  d.date = std::uint16_t((year - 1980) << 9 | c.month << 5 | c.day);
  d.time = std::uint16_t(c.hour << 11 | c.minute << 5 | c.second / 2);
  return d;
}

bool DosToDateTime(DosDateTime dos, TDateTime& out) {
  const int year = 1980 + (dos.date >> 9), month = (dos.date >> 5) & 15, day = dos.date & 31;
  const int hour = dos.time >> 11, minute = (dos.time >> 5) & 63, second = (dos.time & 31) * 2;
  // The bit fields can hold more than a clock can, such as 62 seconds, and a zero date word has
  // month 0. On failure out is left untouched.
  if (!IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return false;
  out = EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
  return true;
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = std::time_t(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  // timegm reads the local fields as if they were UTC, so the number shows wall-clock time.
  // Milliseconds are added apart because time_t holds whole seconds.
  return UnixToDateTime(std::int64_t(timegm(&local))) + double(ms % 1000) / kMSecsPerDay;
}

namespace {
constexpr std::uint64_t kUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kEpochDeltaSeconds = 11'644'473'600ULL;  // 1601 to 1970

long OffsetSecondsAt(std::time_t utc) {
  std::tm local{};
  localtime_r(&utc, &local);
  return local.tm_gmtoff;
}
}  // namespace

std::uint64_t UtcFileTimeToLocal(std::uint64_t utcFileTime) {
  const std::int64_t secs = std::int64_t(utcFileTime / kUnitsPerSecond) - std::int64_t(kEpochDeltaSeconds);
  // The offset is added to the full value, so the part below a second survives.
  return std::uint64_t(std::int64_t(utcFileTime) + std::int64_t(OffsetSecondsAt(std::time_t(secs))) *
                                                       std::int64_t(kUnitsPerSecond));
}

std::uint64_t LocalFileTimeToUtc(std::uint64_t localFileTime) {
  // Like the system call: the offset in force now at that wall-clock time, found by one
  // correction step around daylight-saving changes.
  const std::int64_t localSecs = std::int64_t(localFileTime / kUnitsPerSecond) - std::int64_t(kEpochDeltaSeconds);
  // The first offset treats the wall-clock time as UTC; the second is taken at the instant that
  // guess leads to.
  long off = OffsetSecondsAt(std::time_t(localSecs));
  off = OffsetSecondsAt(std::time_t(localSecs - off));
  return std::uint64_t(std::int64_t(localFileTime) - std::int64_t(off) * std::int64_t(kUnitsPerSecond));
}

std::uint32_t TickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Only differences are meaningful; taken in unsigned 32-bit arithmetic they stay right across
  // one wrap.
  return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace platform
