// The schema file of "nwt create": a JSON object naming the format version, the fields and
// the indexes of a new table (described in docs/nwt.md). Field offsets and the record length
// are laid out here: the status bytes first, then each field's data in field order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "flat/usNarweDef.h"

namespace nwt {

struct Schema {
  flat::TTableDef def;
  std::int32_t blobBlockSize = 512;
};

class SchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses UTF-8 JSON text; names and texts are stored in Windows-1252. Raises SchemaError
// naming the fault.
Schema ParseSchema(const std::string& jsonText);

}  // namespace nwt
