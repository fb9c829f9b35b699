/*
 * Holds one process-wide number in an atomic; relaxed order is enough, as no other data depends on
 * it.
 */
#include "container/DirGrowth.h"

#include <atomic>

namespace ksfs {

namespace {
std::atomic<std::int32_t> gThreshold{8};
}

std::int32_t DirectoryUniformThreshold() { return gThreshold.load(std::memory_order_relaxed); }
void SetDirectoryUniformThreshold(std::int32_t extentPageCount) {
  gThreshold.store(extentPageCount, std::memory_order_relaxed);
}

}  // namespace ksfs
