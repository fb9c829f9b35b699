// Repair of a flat table after a writer was killed part way: the free chain and TableInfo
// are rebuilt from the record file (a record is free when its first byte says so), every
// index that does not list each live record exactly once in key order is rebuilt from the
// live records, and blob blocks that no live record reaches become free space again.
//
// A writer keeps the free chain in memory and puts it on disk only at close, so a killed
// import leaves the records it appended in free space that nobody will hand out again;
// inserts store the record last, so an index entry or blob chain can name a record that
// never got written.
#pragma once

#include <string>
#include <vector>

namespace flat {

struct TTableRepairReport {
  std::vector<std::string> changes;    // one line per kind of change (done, or to do in a dry run)
  std::vector<std::string> unrepaired;  // what the repair found and could not mend
};

// Holds the definition file deny-write for the whole run, so a table another program has
// open for writing (or reading deny-write) is refused: throws ENarweDBError with a message
// naming the table. dryRun: everything is examined, nothing is written. Throws the engine's
// exceptions when a file cannot be read at all.
TTableRepairReport RepairTable(const std::string& tableName, bool dryRun);

}  // namespace flat
