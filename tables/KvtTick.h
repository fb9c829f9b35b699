// The millisecond tick of the engine's bookkeeping (ages of cache pages and of the write
// log). It is the monotonic clock the system tick count reads, taken from its coarse form:
// that costs a memory read instead of a clock read on every record access, and is behind
// by at most one timer interval (a few milliseconds), far below the ages it measures.
#pragma once

#include <time.h>

#include <cstdint>

namespace kvt {

inline std::uint32_t KvtTick() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return std::uint32_t(std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u);
}

}  // namespace kvt
