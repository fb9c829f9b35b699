// Integrity check of a flat table: every live record in every index exactly once and in
// order, the free records and the table information in agreement, every blob chain well
// formed and owned by its record, and no blob block lost.
#pragma once

#include <string>
#include <vector>

namespace nwt {

// 0 clean, 1 problems found (one line each), 2 the table does not open (the message).
int CheckTable(const std::string& table, std::vector<std::string>& problems);

}  // namespace nwt
