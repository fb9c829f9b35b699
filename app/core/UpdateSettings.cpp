/*
 * Reads the run's settings from a small text file and the environment, and forwards the run's
 * system requests to the platform layer. DatabasePassword tries its sources in turn and uses
 * ReadSetting for the file.
 */
#include "app/core/UpdateSettings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Processes.h"
#include "platform/Shell.h"
#include "platform/TopWindows.h"

namespace app {

namespace {

// Also drops a trailing carriage return, so files with Windows line ends read the same. The result
// points into the caller's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> ReadSetting(const std::string& programFolder, std::string_view name) {
  std::ifstream in(std::filesystem::path(programFolder) / kSettingsFile);
  std::string line;
  std::optional<std::string> value;
  while (std::getline(in, line)) {
    const std::string_view l = Trim(line);
    if (l.empty() || l.front() == '#') continue;
    const std::size_t eq = l.find('=');
    if (eq == std::string_view::npos || Trim(l.substr(0, eq)) != name) continue;
    // There is no early exit, so the last matching line wins. The split is at the first "=": "a =
    // b=c" gives "b=c", and "a=" gives an empty value, not none.
    value = std::string(Trim(l.substr(eq + 1)));
  }
  return value;
}

platform::AnsiString DatabasePassword(const std::optional<std::string>& given, const std::string& programFolder) {
  if (given) return *given;
  // An empty variable counts as unset, whereas an empty given value or an empty setting is taken
  // as the password.
  if (const char* env = std::getenv(kPasswordVariable); env && *env) return env;
  if (auto setting = ReadSetting(programFolder, kPasswordSetting)) return *setting;
  return platform::AnsiString(kDefaultDatabasePassword);
}

int SystemUpdateServices::TerminateProcesses(std::string_view executable) {
  return platform::TerminateProcesses(executable);
}

bool SystemUpdateServices::TopLevelWindowExists(std::string_view windowClass, std::string_view title) {
  return platform::TopLevelWindowExists(windowClass, title);
}

bool SystemUpdateServices::StartProgram(const std::string& path) { return platform::ShellOpenProgram(path); }

}  // namespace app
