// Command-line parsing for edb: a command, positional arguments and a few options anywhere.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace edb {

class UsageError : public std::exception {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::optional<std::string> password;      // --password
  std::optional<std::string> passwordFile;  // --password-file
  std::optional<std::string> mode;          // --mode compact|normal|large (create; default normal)
  std::optional<std::string> tablePassword;  // --table-password
  std::optional<std::string> index;          // --index
  std::optional<std::string> schema;         // --schema
  bool help = false;
  bool dryRun = false;                      // --dry-run (repair)
};

// Raises UsageError for unknown options or a missing option value.
Args ParseArgs(const std::vector<std::string>& args);

// The password as UTF-8: option, then file (its first line), then EDB_PASSWORD; empty when
// none is given. Raises UsageError when the password file cannot be read.
std::string ResolvePassword(const Args& args);

// The table password as UTF-8: --table-password, then EDB_TABLE_PASSWORD; empty without one.
std::string ResolveTablePassword(const Args& args);

extern const char* const kUsage;

}  // namespace edb
