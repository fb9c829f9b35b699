// A full consistency check of a container: header and page checksums, every page owned
// once, the free-space bits against what is in use, the directory counters, each file's
// map chain and page count against its size, and the decryption of encrypted pages.
#pragma once

#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace ksfs {

struct TCheckReport {
  std::vector<std::string> problems;  // one line each; empty when the container is sound
};

// Raises when the container cannot be opened at all (missing, header damaged, password
// wrong); everything found after that is a problem line.
TCheckReport CheckContainer(const std::string& fileName, const platform::AnsiString& password);

}  // namespace ksfs
