/*
 * Turns the nwt command line into an Arguments value or throws UsageError at the first problem.
 * The command word must come first, since it decides which options are accepted and how many file
 * names are needed. Options and file names may then be mixed in any order, and the counts are
 * checked at the end.
 */
#include "tools/nwt/NwtArgs.h"

namespace nwt {

const char* const kUsage =
    "usage: nwt info TABLE.nwt\n"
    "       nwt dump TABLE.nwt [--index NAME] [--format jsonl|csv] [--filter TEXT]\n"
    "       nwt check TABLE.nwt\n"
    "       nwt create TABLE.nwt --schema SCHEMA.json\n"
    "       nwt import TABLE.nwt RECORDS.jsonl\n"
    "       nwt repair TABLE.nwt [--dry-run]\n";

Arguments ParseArguments(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("no command given");
  Arguments a;
  const std::string& cmd = args[0];
  if (cmd == "info") a.command = Command::Info;
  else if (cmd == "dump") a.command = Command::Dump;
  else if (cmd == "check") a.command = Command::Check;
  else if (cmd == "create") a.command = Command::Create;
  else if (cmd == "import") a.command = Command::Import;
  else if (cmd == "repair") a.command = Command::Repair;
  else throw UsageError("unknown command '" + cmd + "'");

  std::vector<std::string> positional;
  bool seenSchema = false, seenIndex = false, seenFormat = false, seenFilter = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Takes the next argument as the value, whatever it looks like, and advances i past it. s
    // stays bound to the option itself, so the messages still name it.
    auto value = [&](bool& seen) -> const std::string& {
      if (seen) throw UsageError("option " + s + " given twice");
      seen = true;
      if (i + 1 >= args.size()) throw UsageError("option " + s + " needs a value");
      return args[++i];
    };
    if (s == "--index" && a.command == Command::Dump) {
      a.index = value(seenIndex);
    } else if (s == "--format" && a.command == Command::Dump) {
      const std::string& f = value(seenFormat);
      if (f == "jsonl") a.format = DumpFormat::JsonLines;
      else if (f == "csv") a.format = DumpFormat::Csv;
      else throw UsageError("unknown format '" + f + "' (jsonl or csv)");
    } else if (s == "--filter" && a.command == Command::Dump) {
      a.filter = value(seenFilter);
    } else if (s == "--schema" && a.command == Command::Create) {
      a.schema = value(seenSchema);
    } else if (s == "--dry-run" && a.command == Command::Repair) {
      a.dryRun = true;
    } else if (s.size() > 1 && s[0] == '-' && s[1] == '-') {
      // Also reached by an option that belongs to another command, such as "--index" with check. A
      // single-dash argument is not caught here and counts as a file name.
      throw UsageError("unknown option " + s + " for " + cmd);
    } else {
      positional.push_back(s);
    }
  }
  std::size_t want = a.command == Command::Import ? 2 : 1;
  if (positional.size() < want) throw UsageError(cmd + " needs " + (want == 2 ? "TABLE.nwt RECORDS.jsonl" : "TABLE.nwt"));
  // positional[want] is the first surplus name: "check A B" wants 1 and reports B.
  if (positional.size() > want) throw UsageError("unexpected argument '" + positional[want] + "'");
  a.table = positional[0];
  if (a.command == Command::Import) a.records = positional[1];
  if (a.command == Command::Create && !seenSchema) throw UsageError("create needs --schema SCHEMA.json");
  return a;
}

}  // namespace nwt
