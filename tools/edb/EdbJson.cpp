/*
 * Converts a FILETIME by dropping the fraction of a second and moving the epoch from 1601 to 1970;
 * zero comes out as 1601-01-01T00:00:00Z.
 */
#include "tools/edb/EdbJson.h"

#include <ctime>

namespace edb {

std::string IsoUtc(std::uint64_t fileTime) {
  constexpr std::int64_t kUnitsPerSecond = 10'000'000;
  constexpr std::int64_t kEpochDelta = 11'644'473'600;  // 1601 to 1970 in seconds
  const std::time_t secs = std::time_t(std::int64_t(fileTime / kUnitsPerSecond) - kEpochDelta);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace edb
