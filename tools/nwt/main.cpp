// nwt: inspect, dump, check, create and fill flat tables.
#include <iostream>
#include <string>
#include <vector>

#include "tools/nwt/NwtArgs.h"
#include "tools/nwt/NwtCommands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  nwt::Arguments a;
  try {
    a = nwt::ParseArguments(args);
  } catch (const nwt::UsageError& e) {
    std::cerr << "nwt: " << e.what() << "\n" << nwt::kUsage;
    return 2;
  }
  return nwt::Run(a, std::cout, std::cerr);
}
