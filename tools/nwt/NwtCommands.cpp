#include "tools/nwt/NwtCommands.h"

#include <ostream>

namespace nwt {

int Run(const Arguments&, std::ostream&, std::ostream& err) {
  err << "nwt: the table commands are not available in this build\n";
  return 2;
}

}  // namespace nwt
