// marnivale: the program's binary. Commands:
//   marnivale editions [--registry FILE]   which editions are installed, and where
// Exit codes: 0 success, 2 usage error or a registry file that cannot be read.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/EditionsReport.h"
#include "platform/Registry.h"
#include "platform/WindowsPath.h"

namespace {

constexpr int kExitUsage = 2;

int Usage() {
  std::cerr << "usage: marnivale editions [--registry FILE]\n"
               "  The registry is FILE, else $MARNIVALE_REGISTRY, else the system.reg of the Wine\n"
               "  prefix ($WINEPREFIX, else ~/.wine), else empty.\n";
  return kExitUsage;
}

int Editions(const std::vector<std::string_view>& args) {
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--registry" && i + 1 < args.size()) {
      file = std::string(args[++i]);
    } else if (args[i].substr(0, 11) == "--registry=") {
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

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") return Usage();
  const std::string_view command = args[0];
  args.erase(args.begin());
  if (command == "editions") return Editions(args);
  std::cerr << "marnivale: unknown command '" << command << "'\n";
  return Usage();
}
