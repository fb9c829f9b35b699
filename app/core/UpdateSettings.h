// The settings the update run reads, and the services it uses on this system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/UpdateRun.h"
#include "platform/Bytes.h"

namespace app {

// The password the editions' own programs give their databases.
inline constexpr std::string_view kDefaultDatabasePassword = "580371946";
// "name=value" lines in the program's folder; "#" starts a comment line.
inline constexpr std::string_view kSettingsFile = "marnivale.ini";
inline constexpr std::string_view kPasswordSetting = "db-password";
inline constexpr const char* kPasswordVariable = "MARNIVALE_DB_PASSWORD";

// The value of a setting in programFolder's settings file; none when the file or the line is
// missing.
std::optional<std::string> ReadSetting(const std::string& programFolder, std::string_view name);

// The database password: the one given (the command line's --db-password), else
// $MARNIVALE_DB_PASSWORD, else the settings file's "db-password", else the default.
platform::AnsiString DatabasePassword(const std::optional<std::string>& given, const std::string& programFolder);

// The run's services on this system: processes from /proc, windows on the X display, programs
// started without a shell.
class SystemUpdateServices final : public UpdateServices {
 public:
  int TerminateProcesses(std::string_view executable) override;
  bool TopLevelWindowExists(std::string_view windowClass, std::string_view title) override;
  bool StartProgram(const std::string& path) override;
};

}  // namespace app
