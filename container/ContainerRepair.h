// Repair of a container after a writer was killed part way. A file being written takes its
// pages (free-space bits) and lists them in its page map before its directory item gets
// the new size, so a killed write leaves map chains that run past what the size needs and
// pages marked in use that nothing owns. Repair cuts each chain to the pages its size
// needs, removes directory items whose maps cannot be read (after reporting them), and gives
// every page and extent that nothing owns back to the free-space maps.
//
// A file whose pages are marked free from some page on was being shrunk or deleted when
// the writer was killed (pages are freed before the item is written): its size is cut to
// the pages it still holds.
//
// Changes go through the container's own classes, written through in this order: damaged
// items are removed and sizes cut first, then map chains are cut, which only leaves pages
// unowned; then the unowned pages are freed. A repair that is itself killed leaves at worst
// pages that nothing owns still marked in use, which the next repair frees.
#pragma once

#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace ksfs {

struct TRepairReport {
  std::vector<std::string> changes;     // one line per kind of change, and one per removed item
  std::vector<std::string> unrepaired;  // what the repair found and could not mend
};

// Opens the container exclusively (refused while another program has it open): raises
// EKSFSError with a message saying so, or for a wrong password or a container that cannot
// be opened at all. dryRun: everything is examined, nothing is written.
TRepairReport RepairContainer(const std::string& fileName, const platform::AnsiString& password, bool dryRun);

}  // namespace ksfs
