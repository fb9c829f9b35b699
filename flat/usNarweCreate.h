// The table creator: the engine itself never creates a table, but tests, tools and the
// monthly issue need new tables. It writes the definition file for given fields and indexes
// at a given format version and the record, blob and index files exactly as an empty table
// looks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flat/usNarweDef.h"

namespace flat {

struct TFieldSchema {
  AnsiString Name;
  char Type = 'S';
  int Size = 0;  // "S": bytes including the terminating zero (2..255); others: from the type
  bool Required = false;
  bool HasDefault = false, HasMin = false, HasMax = false;
  AnsiString Default, Min, Max;
};
inline TFieldSchema FieldSchema(AnsiString name, char type, int size = 0) {
  TFieldSchema f;
  f.Name = std::move(name);
  f.Type = type;
  f.Size = size;
  return f;
}

struct TIndexSchema {
  AnsiString Name;
  std::vector<AnsiString> Fields;  // key field names in key order
  bool Descending = false;
  bool CaseInsensitive = false;
};

struct TTableSchema {
  double FormatVersion = 4.0;
  std::vector<TFieldSchema> Fields;
  std::vector<TIndexSchema> Indexes;  // index 0 is the primary index
  std::int32_t BlobBlockSize = 1024;
};

inline constexpr std::int32_t kDefaultBlobBlockSize = 1024;

// The definition of a new table: status bytes first, then the fields' data in field order; the
// record is at least as long as a free record. Throws ENarweDBError naming what is wrong
// (unknown field, bad size, limits, a key field that cannot be a key).
TTableDef MakeTableDef(const TTableSchema& schema);

// Writes every file of a new empty table named tableName (".nwt"), replacing existing ones.
void CreateTable(const std::string& tableName, const TTableSchema& schema);
// The same for a ready definition (tests use it for definitions the field and index lists cannot say).
void CreateTableFiles(const std::string& tableName, const TTableDef& def,
                      std::int32_t blobBlockSize = kDefaultBlobBlockSize);
// An empty blob file: the header block of blockSize bytes with no free block.
void CreateEmptyBlobFile(const std::string& path, std::int32_t blockSize);

}  // namespace flat
