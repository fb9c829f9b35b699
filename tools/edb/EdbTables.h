// The table commands of edb: they reach a database (a container file, or a folder of tables)
// through the table engine's database and table components, as the program does.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/edb/EdbArgs.h"

namespace edb {

struct TableContext {
  const Args& args;
  std::string password;       // the container's, Windows-1252
  std::string tablePassword;  // the table's own, Windows-1252
  std::ostream& out;
  std::ostream& err;
};

int TablesCommand(TableContext& c);
int SchemaCommand(TableContext& c);
int DumpCommand(TableContext& c);
int CreateTableCommand(TableContext& c);
int ImportCommand(TableContext& c);

// Opens every table of the database read-only and checks it; problems are appended as lines
// ("TABLE: what").
void CheckTables(const std::string& database, const std::string& password, const std::string& tablePassword,
                 std::vector<std::string>& problems);

// A folder names a folder of tables; anything else a container file.
bool IsFolderDatabase(const std::string& database);

}  // namespace edb
