/*
 * Runs the container repair, prints its report converted to UTF-8 and derives the exit code. After
 * a real run the container is checked again, and success needs both a check without findings and
 * nothing left unrepaired.
 */
#include "tools/edb/EdbRepair.h"

#include <ostream>

#include "container/ContainerCheck.h"
#include "container/ContainerRepair.h"
#include "platform/Text.h"
#include "tools/edb/Edb.h"

namespace edb {

int RepairCommand(const std::string& file, const platform::AnsiString& password, bool dryRun, std::ostream& out) {
  const ksfs::TRepairReport report = ksfs::RepairContainer(file, password, dryRun);
  for (const std::string& line : report.changes) out << platform::Cp1252ToUtf8(line) << "\n";
  if (report.changes.empty()) out << "nothing to repair\n";
  for (const std::string& line : report.unrepaired) out << "not repaired: " << platform::Cp1252ToUtf8(line) << "\n";
  // A dry run stops before the check, which would only find the damage that is still there.
  // Planned changes alone still give exit code 0.
  if (dryRun) {
    out << "dry run: nothing was written\n";
    return report.unrepaired.empty() ? kExitOk : kExitProblems;
  }
  // The check has the last word on whether the container is whole again.
  const ksfs::TCheckReport check = ksfs::CheckContainer(file, password);
  for (const std::string& p : check.problems) out << "check: " << platform::Cp1252ToUtf8(p) << "\n";
  if (check.problems.empty()) out << "check: ok\n";
  return check.problems.empty() && report.unrepaired.empty() ? kExitOk : kExitProblems;
}

}  // namespace edb
