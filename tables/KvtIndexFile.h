// The index file T.idx: every stored index definition and, when the table has records, each
// index's array of physical record numbers in key order.
//
// Layout (little-endian):
//   0   4  ChangeCounter  the table's ChangeCounter when the file was written
//   4   4  IndexCount     stored definitions (temporary indexes are never stored)
//   8   8  Version        the table's format version (double)
//  16      IndexCount definitions (IndexHeaderType; names in 21-byte slots up to version
//          4.499, 256-byte slots after it; the Options byte only from version 2.2 on)
//   ..     when the table has records: per definition RecordCount × 4 bytes of record numbers
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "tables/KvtIndexDefs.h"

namespace kvt {

constexpr std::size_t kIndexFileHeaderSize = 16;

enum class TKvtIndexFileStatus {
  Intact,         // definitions and arrays usable
  NoArrays,       // definitions usable; the arrays are stale, short or invalid: rebuild all
  Damaged,        // definitions unusable: make the system indexes again
};

struct TKvtIndexFileRead {
  TKvtIndexFileStatus Status = TKvtIndexFileStatus::Damaged;
  std::int32_t ChangeCounter = 0;
  double Version = 0;
  std::vector<IndexHeaderType> Definitions;
  std::vector<std::vector<std::int32_t>> Arrays;  // one per definition when Intact
  // Definitions read whose name begins with "@" (counted also when the file is damaged later).
  std::int32_t SystemNamesRead = 0;
};

// Reads T.idx for a table of the given layout, record count and ChangeCounter. Any damage is
// reported in Status, never raised: a definition without room in the file, an empty name, a
// segment count outside 1..(FieldCount + 1)² × 10, a segment naming no field or a field that
// cannot be indexed, or a Version other than the table's makes the definitions unusable; record
// numbers outside the table or given twice make the arrays unusable. Definitions under a
// temporary name ("$_IDX_") are dropped; a file left without definitions is damaged.
TKvtIndexFileRead KvtReadIndexFile(platform::Bytes data, const TKvtIndexLayout& layout, std::int32_t recordCount,
                                   std::int32_t changeCounter);

// The bytes of T.idx. arrays holds one array of recordCount numbers per definition; they are
// written only when recordCount > 0.
std::string KvtWriteIndexFile(std::int32_t changeCounter, const TKvtIndexLayout& layout,
                              const std::vector<const IndexHeaderType*>& definitions,
                              const std::vector<const std::vector<std::int32_t>*>& arrays, std::int32_t recordCount);

}  // namespace kvt
