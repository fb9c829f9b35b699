// The desktop program's command line: where its issue lives and which registry it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct ProgramOptions {
  // The program's folder: the issue tables are opened relative to it and it becomes the
  // working folder at start. Empty: the folder of the executable.
  std::string issueDir;
  // A registry export to read instead of the usual sources (see platform::LoadRegistry).
  std::optional<std::string> registryFile;
  // "--db-password": the editions' database password (see DatabasePassword).
  std::optional<std::string> dbPassword;
  // "--quit-when-shown": print "shown" and end as soon as the start screen was first drawn
  // (start-up timing).
  bool quitWhenShown = false;
};

// "--issue-dir DIR", "--registry FILE", "--db-password PASSWORD" (also as "--opt=value"), "--quit-when-shown". Anything else: nullopt and a
// message in *error.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string_view>& args, std::string* error);

// The folder of the running executable (without a trailing separator); empty when the system
// does not tell.
std::string ExecutableFolder();

// The folder the program works in: options.issueDir when given, else the executable's folder.
std::string ProgramFolder(const ProgramOptions& options);

}  // namespace app
