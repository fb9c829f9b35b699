// A dataset field's value as a record line cell, and a JSON value assigned to a field: the
// value rules shared by the tools that dump and import tables of either engine.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/Field.h"
#include "tools/nwt/NwtFormat.h"

namespace nwt {

// Text and memo fields as UTF-8 text, integer types as integers, floats, Booleans,
// date-times as numbers, graphic and untyped blobs as bytes; null as null.
Cell CellOf(platform::TField& f);
// null clears; strings for date-time fields may be ISO dates; binary blobs take base64;
// other strings convert as the dataset converts text. Arrays and objects raise.
void Assign(platform::TField& f, const nlohmann::json& v);

}  // namespace nwt
