// edb: command-line access to containers. Output is UTF-8; exit codes 0 success, 1 a check
// found problems, 2 usage or open errors (message on the error stream).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace edb {

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitError = 2;

// args without the program name. The password comes from --password, --password-file or
// the environment variable EDB_PASSWORD (in that order of preference); it is never printed.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace edb
