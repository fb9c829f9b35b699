// The date-time number (TDateTime): days since 30 December 1899, the fraction being the time
// of day, and its conversions to the stored forms of both engines and of the operating system.
#pragma once

#include <cstdint>

namespace platform {

using TDateTime = double;

constexpr std::int32_t kMSecsPerDay = 86'400'000;
// Day number of 30 December 1899 in the time-stamp calendar (day 1 = 1 January of year 1).
constexpr std::int32_t kDateDelta = 693'594;
// Days from 1 January 1601 (FILETIME epoch) and from 1 January 1970 to 30 December 1899.
constexpr std::int32_t kFileTimeDelta = 109'205;
constexpr std::int32_t kUnixDateDelta = 25'569;

struct CivilDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Calendar dates (proleptic Gregorian). Invalid dates raise EConvertError.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(const CivilDateTime& c);
// A negative number's fraction is still the time of day (-1.25 is 29 Dec 1899 06:00).
CivilDateTime DecodeDateTime(TDateTime t);
bool IsValidDate(int year, int month, int day);

// The time stamp: Date = day number (1 = 1 Jan 0001), Time = milliseconds since midnight.
struct TTimeStamp {
  std::int32_t Time = 0;
  std::int32_t Date = 0;
};
TTimeStamp DateTimeToTimeStamp(TDateTime t);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
double TimeStampToMSecs(const TTimeStamp& ts);
TTimeStamp MSecsToTimeStamp(double msecs);

// FILETIME: 100-ns units since 1 January 1601 (no time zone applied here).
TDateTime FileTimeToDateTime(std::uint64_t fileTime);
std::uint64_t DateTimeToFileTime(TDateTime t);
// Seconds since 1970 (no time zone applied here).
TDateTime UnixToDateTime(std::int64_t seconds);
std::int64_t DateTimeToUnix(TDateTime t);

// DOS date (bits 9-15 year-1980, 5-8 month, 0-4 day) and time (11-15 hour, 5-10 minute,
// 0-4 seconds/2). DosToDateTime returns false for a date the calendar does not have.
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
DosDateTime DateTimeToDos(TDateTime t);
bool DosToDateTime(DosDateTime dos, TDateTime& out);

// Local clock and time-zone conversions through the system's zone rules.
TDateTime Now();
std::uint64_t LocalFileTimeToUtc(std::uint64_t localFileTime);
std::uint64_t UtcFileTimeToLocal(std::uint64_t utcFileTime);

// Milliseconds from a monotonic clock, wrapping at 2^32 like the system tick count.
std::uint32_t TickCount();

}  // namespace platform
