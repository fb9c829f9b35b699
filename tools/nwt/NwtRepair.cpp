/*
 * Runs the engine's repair on one table, prints what it changed and what it could not, and then
 * lets CheckTable judge the result. A dry run ends before that check.
 */
#include "tools/nwt/NwtRepair.h"

#include <ostream>
#include <vector>

#include "flat/usNarweRepair.h"
#include "platform/Text.h"
#include "tools/nwt/NwtCheck.h"

namespace nwt {

int RepairCommand(const std::string& table, bool dryRun, std::ostream& out, std::ostream& err) {
  flat::TTableRepairReport report;
  try {
    // An exception here means no report exists, so code 2 is returned at once and the check is not
    // run.
    report = flat::RepairTable(table, dryRun);
  } catch (const std::exception& e) {
    err << "nwt: " << platform::Cp1252ToUtf8(e.what()) << "\n";
    return 2;
  }
  for (const std::string& line : report.changes) out << platform::Cp1252ToUtf8(line) << "\n";
  if (report.changes.empty()) out << "nothing to repair\n";
  for (const std::string& line : report.unrepaired) out << "not repaired: " << platform::Cp1252ToUtf8(line) << "\n";
  if (dryRun) {
    out << "dry run: nothing was written\n";
    // Checking now would only show the problems the repair has not yet written away, so the code
    // rests on the unrepaired list alone.
    return report.unrepaired.empty() ? 0 : 1;
  }
  // The check has the last word on whether the table is whole again.
  std::vector<std::string> problems;
  const int rc = CheckTable(table, problems);
  for (const std::string& p : problems) out << "check: " << platform::Cp1252ToUtf8(p) << "\n";
  if (rc == 0) out << "check: ok\n";
  // Success needs both a passing check and an empty unrepaired list; a table that no longer opens
  // for the check also counts as 1, not 2.
  return rc == 0 && report.unrepaired.empty() ? 0 : 1;
}

}  // namespace nwt
