// marnivale: the program's binary.
//   marnivale [--issue-dir DIR] [--registry FILE]   the desktop program
//   marnivale editions [--registry FILE]            which editions are installed, and where
//   marnivale update ...                            the update run without windows
// Exit codes: 0 success, 2 usage error or a registry file that cannot be read; the desktop
// program 1 when its issue tables cannot be opened.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/EditionsReport.h"
#include "app/core/ProgramOptions.h"
#include "UpdateCommand.h"
#ifdef MARNIVALE_DESKTOP
#include "app/ui/DesktopApp.h"
#endif
#include "platform/Registry.h"
#include "platform/WindowsPath.h"

namespace {

constexpr int kExitUsage = 2;

int Usage() {
  std::cerr << "usage: marnivale [--issue-dir DIR] [--registry FILE]\n"
               "       marnivale editions [--registry FILE]\n"
               "       marnivale update [--registry FILE] [--from start|main] [--issue-dir DIR] [--dry-run]\n"
               "  Without a command the desktop program starts on the issue in DIR (default: the\n"
               "  executable's folder).\n"
               "  The registry is FILE, else $MARNIVALE_REGISTRY, else the system.reg of the Wine\n"
               "  prefix ($WINEPREFIX, else ~/.wine), else empty.\n";
  return kExitUsage;
}

// Accepts the registry as "--registry FILE" or "--registry=FILE"; the last one given wins. A
// trailing "--registry" without a value fails both tests and gets the usage text.
int Editions(const std::vector<std::string_view>& args) {
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--registry" && i + 1 < args.size()) {
      file = std::string(args[++i]);
    } else if (args[i].substr(0, 11) == "--registry=") {
      // 11 is the length of "--registry=", so the rest of the argument is the file name.
      file = std::string(args[i].substr(11));
    } else {
      return Usage();
    }
  }
  try {
    const platform::RegistrySource source = platform::LoadRegistry(file);
    const platform::PathMapper paths(platform::WinePrefix());
    std::cout << app::EditionsReport(source.registry, paths);
  } catch (const platform::ERegistryError& e) {
    std::cerr << "marnivale: " << e.Message() << "\n";
    return kExitUsage;
  }
  return 0;
}

}  // namespace

// Options are parsed before the build switch, so a bad option is reported the same way in builds
// with and without the desktop program. RunDesktop receives the original argc and argv beside the
// parsed options.
int Desktop(int argc, char** argv, const std::vector<std::string_view>& args) {
  std::string error;
  const std::optional<app::ProgramOptions> options = app::ParseProgramOptions(args, &error);
  if (!options) {
    std::cerr << "marnivale: " << error << "\n";
    return Usage();
  }
#ifdef MARNIVALE_DESKTOP
  return ui::RunDesktop(argc, argv, *options);
#else
  (void)argc;
  (void)argv;
  std::cerr << "marnivale: this build has no desktop program\n";
  return kExitUsage;
#endif
}

// Chooses the mode from the first argument: none, or one starting with "--", means the desktop
// program, and anything else is taken as a command name. Help is tested first because "--help"
// would otherwise go to the desktop options; it returns the usage code 2.
int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return Usage();
  if (args.empty() || args[0].substr(0, 2) == "--") return Desktop(argc, argv, args);
  const std::string_view command = args[0];
  // command stays valid after the erase because it is a copied view of the characters in argv, not
  // a reference into the vector.
  args.erase(args.begin());
  if (command == "editions") return Editions(args);
  if (command == "update") return UpdateCommand(args);
  std::cerr << "marnivale: unknown command '" << command << "'\n";
  return Usage();
}
