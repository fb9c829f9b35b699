// Whether an edition is installed, as its registry record says (the registry probe), and
// whether its tables can actually be opened (the update probe). A probe never reports an
// error: every failure means "not installed".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/InstalledEdition.h"
#include "platform/Registry.h"
#include "platform/WindowsPath.h"

namespace app {

struct RegistryProbeResult {
  bool installed = false;
  // The "Cheat" value as stored (a Windows folder ending with a separator; file names are
  // appended to it directly). Empty when missing.
  std::string folder;
};

// Reads the edition's key as a 32-bit program sees it: "Tabelle", "Pfad" and "Cheat" as
// strings, then "Zahl" as an integer. A missing key, a missing or non-integer "Zahl", or a
// string value of another type all mean not installed.
RegistryProbeResult ProbeRegistry(const platform::Registry& registry, std::string_view keyName);

struct EditionStatus {
  const InstalledEdition* edition;
  RegistryProbeResult probe;
};
// The registry probe of all nine editions, in table order.
std::vector<EditionStatus> ProbeAllEditions(const platform::Registry& registry);
// The folder the main window's work field ends up showing: that of the last installed
// edition in table order; none when no edition is installed.
std::optional<std::string> LastInstalledFolder(const std::vector<EditionStatus>& statuses);

// Opens and closes an edition's probe table; raises on any failure. The flat-table and the
// single-file engines provide the real implementations.
class EditionTableOpener {
 public:
  virtual ~EditionTableOpener() = default;
  // path: the flat table's definition file.
  virtual void OpenAndCloseFlatTable(const std::string& path) = 0;
  // databaseFile: the edition's database file; table: the table inside it.
  virtual void OpenAndCloseDatabaseTable(const std::string& databaseFile, std::string_view table) = 0;
};

struct UpdateProbeResult {
  bool present = false;
  std::string folder;  // the "Cheat" folder as stored (what the work field shows)
};

// The registry probe, then the edition's probe table opened and closed through opener: the
// folder text with the probe file name appended, mapped to a local path. Any exception
// marks the edition absent for this run.
UpdateProbeResult ProbeForUpdate(const platform::Registry& registry, const platform::PathMapper& paths,
                                 const InstalledEdition& edition, EditionTableOpener& opener);

}  // namespace app
