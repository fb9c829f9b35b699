/*
 * Passes the arguments after the program name and the standard streams to edb::Run.
 */
#include <iostream>

#include "tools/edb/Edb.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return edb::Run(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr);
}
