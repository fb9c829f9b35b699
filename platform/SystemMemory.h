// What the operating system reports about memory; the table engine sizes its record cache
// and its write log by it.
#pragma once

#include <cstdint>

namespace platform {

// Physical memory available now, in bytes (at least 1 MiB is reported, so callers that
// divide it always get a usable limit).
std::uint64_t AvailablePhysicalMemory();

}  // namespace platform
