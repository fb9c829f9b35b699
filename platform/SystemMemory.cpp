/*
 * Multiplies the system's count of available pages by its page size, and falls back to 1 MiB when
 * either figure is not positive or the product is smaller.
 */
#include "platform/SystemMemory.h"

#include <unistd.h>

namespace platform {

std::uint64_t AvailablePhysicalMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  constexpr std::uint64_t kFloor = 1u << 20;
  if (pages <= 0 || pageSize <= 0) return kFloor;
  const std::uint64_t bytes = std::uint64_t(pages) * std::uint64_t(pageSize);
  return bytes < kFloor ? kFloor : bytes;
}

}  // namespace platform
