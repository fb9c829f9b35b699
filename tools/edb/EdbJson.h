// Small formatting helpers of edb's JSON output.
#pragma once

#include <cstdint>
#include <string>

namespace edb {

// A FILETIME (UTC) as ISO 8601, "2008-09-01T12:00:00Z".
std::string IsoUtc(std::uint64_t fileTime);

}  // namespace edb
