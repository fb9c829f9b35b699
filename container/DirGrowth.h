// The process-wide extent page count that decides when a growing directory asks for uniform
// extents: the extent size of the page-size class most recently given to a container file
// system (8 until then, and 8 again whenever one is opened rather than created).
#pragma once

#include <cstdint>

namespace ksfs {

std::int32_t DirectoryUniformThreshold();
void SetDirectoryUniformThreshold(std::int32_t extentPageCount);

}  // namespace ksfs
