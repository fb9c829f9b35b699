// nwt repair: brings a table back to a state the check passes after a writer was killed.
#pragma once

#include <iosfwd>
#include <string>

namespace nwt {

// Prints one line per kind of change (or "nothing to repair"), then the check's verdict.
// Exit codes as the other commands: 0 the table checks clean afterwards, 1 problems remain,
// 2 the table cannot be repaired here (open elsewhere, unreadable definition).
int RepairCommand(const std::string& table, bool dryRun, std::ostream& out, std::ostream& err);

}  // namespace nwt
