// Command line of the nwt tool:
//   nwt info TABLE.nwt
//   nwt dump TABLE.nwt [--index NAME] [--format jsonl|csv] [--filter TEXT]
//   nwt check TABLE.nwt
//   nwt create TABLE.nwt --schema SCHEMA.json
//   nwt import TABLE.nwt RECORDS.jsonl
//   nwt repair TABLE.nwt [--dry-run]
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nwt {

enum class Command { Info, Dump, Check, Create, Import, Repair };
enum class DumpFormat { JsonLines, Csv };

struct Arguments {
  Command command = Command::Info;
  std::string table;
  std::optional<std::string> index;  // dump: index name (exact), default index 0
  DumpFormat format = DumpFormat::JsonLines;
  std::optional<std::string> filter;  // dump: filter expression
  std::string schema;                 // create
  std::string records;                // import
  bool dryRun = false;                // repair: report without writing
};

// A command line the tool does not understand (exit code 2).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// args without the program name. Raises UsageError naming what is wrong.
Arguments ParseArguments(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace nwt
