// The commands of the nwt tool over the flat table engine and its dataset.
#pragma once

#include <iosfwd>

#include "tools/nwt/NwtArgs.h"

namespace nwt {

// Exit codes: 0 success, 1 a check found problems, 2 usage or open errors (the engine's
// message on err).
int Run(const Arguments& args, std::ostream& out, std::ostream& err);

}  // namespace nwt
