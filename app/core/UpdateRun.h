// The update run: stops the installed editions' own programs, then visits the nine editions in
// the order of the window that started it, probes each, refuses a single-file edition whose
// program window is still open, and merges the issue into every edition found. It reports
// through the starting window's UpdateRunView and reaches the system through UpdateServices,
// so the same run serves both windows and the command line.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/MergeTarget.h"
#include "app/core/UpdateRunHook.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"
#include "platform/Registry.h"
#include "platform/WindowsPath.h"

namespace app {

// The programs terminated before a run, in this order.
inline constexpr std::string_view kSiblingExecutables[] = {"Qzt0401.exe", "Trov2002.exe"};
inline constexpr std::string_view kSiblingWindowClass = "TApplication";
inline constexpr std::string_view kUninstaller = "uninstal.exe";
inline constexpr std::string_view kUpdatedMessage = "Marnivale-DataBase successfully updated";

// "Please CLOSE your Copy of Marnivale-DataBase <year>", a line break, "then come back and try
// again Update your Marnivale!".
std::string SiblingRunningMessage(std::string_view year);

// What the run asks of the system.
class UpdateServices {
 public:
  virtual ~UpdateServices() = default;
  // Ends every process whose executable has this name (any letter case); how many ended.
  virtual int TerminateProcesses(std::string_view executable) = 0;
  virtual bool TopLevelWindowExists(std::string_view windowClass, std::string_view title) = 0;
  // Starts a program (no parameters); false when it could not be started.
  virtual bool StartProgram(const std::string& path) = 0;
};

struct UpdateRunSettings {
  // Where the issue tables are (the program's folder); empty: the working folder.
  std::string issueFolder;
  // Where the uninstaller is looked for.
  std::string programFolder;
  platform::AnsiString databasePassword;
  // Probes, finds and compares, writes nothing, stops no program; Tallies() says what a real
  // run would have written.
  bool preview = false;
  // The date the 2007 and 2008 stamps take; by default the local date of the run.
  std::optional<platform::TDateTime> today;
};

enum class UpdateOutcome {
  Completed,
  StoppedBySibling,  // a single-file edition's program window was open
};

class UpdateRun final : public UpdateRunHook {
 public:
  UpdateRun(const platform::Registry& registry, platform::PathMapper paths, UpdateServices& services,
            UpdateRunSettings settings);

  bool Available() const override { return true; }
  void Run(UpdateEntry entry, UpdateRunView& view) override { Execute(entry, view); }
  std::optional<std::string> Preview(UpdateEntry entry, UpdateRunView& view) override;
  // Engine errors of a merge leave this (what was posted stays).
  UpdateOutcome Execute(UpdateEntry entry, UpdateRunView& view);

  UpdateRunSettings& Settings() { return settings_; }
  // Per table touched in the last run, in order.
  const std::deque<TableTally>& Tallies() const { return tallies_; }
  // Editions merged in the last run, by their names ("2001", ...).
  const std::vector<std::string>& Merged() const { return merged_; }

 private:
  const platform::Registry& registry_;
  platform::PathMapper paths_;
  UpdateServices& services_;
  UpdateRunSettings settings_;
  std::deque<TableTally> tallies_;
  std::vector<std::string> merged_;
};

// One line per table ("2001\tcheat.nwt\tappended 3\tupdated 2"), each followed by the first
// titles appended ("  + ") and updated ("  ~ "); UTF-8. "No installed edition found.\n" when
// there were none.
std::string TalliesText(const std::deque<TableTally>& tallies);

// The nine editions in the order the entry point visits them.
std::vector<const InstalledEdition*> EditionOrder(UpdateEntry entry);

}  // namespace app
