/*
 * Builds the edition list from the registry probe alone, so "Yes" does not mean that the edition's
 * tables can be opened.
 */
#include "app/core/EditionsReport.h"

#include "app/core/EditionProbe.h"

namespace app {

std::string EditionsReport(const platform::Registry& registry, const platform::PathMapper& paths) {
  std::string out;
  for (const EditionStatus& s : ProbeAllEditions(registry)) {
    out += s.edition->keyName;
    if (s.probe.installed) {
      out += "\tYes\t";
      out += paths.Map(s.probe.folder);
    } else {
      out += "\tNo";
    }
    out += '\n';
  }
  return out;
}

}  // namespace app
