/*
 * Splits the arguments into a command, positional arguments and option values, and resolves the
 * two passwords from the result. Parsing itself touches neither files nor the environment; the two
 * Resolve functions do that later, on the finished Args. Whether an option fits the command, and
 * how many positional arguments it takes, is left to the caller.
 */
#include "tools/edb/EdbArgs.h"

#include <cstdlib>

#include "platform/File.h"

namespace edb {

const char* const kUsage =
    "usage: edb COMMAND FILE [ARGS] [--password P | --password-file F]\n"
    "  create FILE [--mode compact|normal|large]   make an empty container\n"
    "  info FILE                                   header fields, size and parts (JSON)\n"
    "  ls FILE [PATH]                              items below PATH (JSON Lines)\n"
    "  cat FILE PATH                               a file's bytes to stdout\n"
    "  put FILE PATH [SRC]                         write a file from SRC or stdin\n"
    "  rm FILE PATH | mv FILE OLD NEW | mkdir FILE PATH\n"
    "  check FILE                                  full consistency check, tables included\n"
    "  repair FILE [--dry-run]                     mend what a killed writer left\n"
    "Tables (DATABASE is a container file or a folder of tables):\n"
    "  tables DATABASE                             table names, one per line\n"
    "  schema DATABASE TABLE                       fields, id field, indexes, counts (JSON)\n"
    "  dump DATABASE TABLE [--index NAME]          records as JSON Lines\n"
    "  create-table DATABASE TABLE --schema S.json make an empty table\n"
    "  import DATABASE TABLE RECORDS.jsonl         append records, posting each\n"
    "The password may also come from the environment variable EDB_PASSWORD; a table's own\n"
    "password from --table-password or EDB_TABLE_PASSWORD.\n";

Args ParseArgs(const std::vector<std::string>& args) {
  Args a;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Takes the next argument as the value and moves i onto it, so that the loop does not read it
    // again as a positional. The value is taken whatever it looks like: "--password --mode" makes
    // "--mode" the password.
    auto value = [&](const char* name, const std::optional<std::string>& slot) {
      // A second value would silently replace the first.
      if (slot) throw UsageError(std::string(name) + " given twice");
      if (i + 1 >= args.size()) throw UsageError(std::string(name) + " needs a value");
      return args[++i];
    };
    if (s == "--password") {
      a.password = value("--password", a.password);
    } else if (s == "--password-file") {
      a.passwordFile = value("--password-file", a.passwordFile);
    } else if (s == "--mode") {
      a.mode = value("--mode", a.mode);
    } else if (s == "--table-password") {
      a.tablePassword = value("--table-password", a.tablePassword);
    } else if (s == "--index") {
      a.index = value("--index", a.index);
    } else if (s == "--schema") {
      a.schema = value("--schema", a.schema);
    } else if (s == "-h" || s == "--help") {
      a.help = true;
    } else if (s == "--dry-run") {
      a.dryRun = true;
    } else if (s.size() > 1 && s[0] == '-' && s != "-") {
      // A lone "-" does not end up here but counts as a positional, which put takes to mean
      // standard input.
      throw UsageError("unknown option " + s);
    } else if (a.command.empty()) {
      // Options may stand before the command: "--mode large create a.edb" gives the command create
      // with one positional, a.edb.
      a.command = s;
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

std::string ResolvePassword(const Args& args) {
  // An option given with an empty value still counts, and neither the file nor the environment is
  // asked.
  if (args.password) return *args.password;
  if (args.passwordFile) {
    std::string text;
    if (!platform::ReadWholeFile(*args.passwordFile, text)) {
      throw UsageError("cannot read the password file " + *args.passwordFile);
    }
    // The line end is not part of the password: "abc\r\n" yields "abc". A file that begins with a
    // line break yields an empty password.
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
  }
  if (const char* env = std::getenv("EDB_PASSWORD")) return env;
  return {};
}

std::string ResolveTablePassword(const Args& args) {
  if (args.tablePassword) return *args.tablePassword;
  if (const char* env = std::getenv("EDB_TABLE_PASSWORD")) return env;
  return {};
}

}  // namespace edb
