// edb repair: brings a container back to a state the check passes after a writer was killed.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/Bytes.h"

namespace edb {

// Prints one line per kind of change (or "nothing to repair"), then the check's verdict.
// Returns kExitOk when the container checks clean afterwards, kExitProblems otherwise;
// raises when the container cannot be opened for repair (open elsewhere, wrong password).
int RepairCommand(const std::string& file, const platform::AnsiString& password, bool dryRun, std::ostream& out);

}  // namespace edb
