/*
 * Turns the command line into a ProgramOptions and works out the folder the program runs in.
 * Parsing reads the arguments once from left to right and stops at the first bad one, so the
 * caller gets either complete options or nullopt. ProgramFolder builds on that result and falls
 * back on the folder of the executable.
 */
#include "app/core/ProgramOptions.h"

#include <filesystem>
#include <system_error>

namespace app {

std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string_view>& args, std::string* error) {
  ProgramOptions o;
  // error may be null; the caller then learns of the failure from nullopt alone.
  auto fail = [&](std::string text) -> std::optional<ProgramOptions> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--quit-when-shown") {
      o.quitWhenShown = true;
      continue;
    }
    std::string_view name = a, value;
    bool inlineValue = false;
    if (const auto eq = a.find('='); a.substr(0, 2) == "--" && eq != std::string_view::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    if (name != "--issue-dir" && name != "--registry" && name != "--db-password") return fail("unknown option '" + std::string(a) + "'");
    if (!inlineValue) {
      if (i + 1 >= args.size()) return fail("option '" + std::string(a) + "' needs a value");
      // Moving i on keeps the loop from reading the value as an option of its own.
      value = args[++i];
    }
    // Catches "--registry=" as well as an empty next argument.
    if (value.empty()) return fail("option '" + std::string(name) + "' needs a value");
    if (name == "--issue-dir") o.issueDir = std::string(value);
    else if (name == "--db-password") o.dbPassword = std::string(value);
    else o.registryFile = std::string(value);
  }
  return o;
}

std::string ExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string ProgramFolder(const ProgramOptions& options) {
  if (!options.issueDir.empty()) return options.issueDir;
  return ExecutableFolder();
}

}  // namespace app
