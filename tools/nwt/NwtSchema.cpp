/*
 * Builds a table definition from a JSON schema and rejects input that breaks the format's limits,
 * with a SchemaError naming the field or index at fault. ParseSchema works in a fixed order:
 * version, blob block size, fields, then indexes, because index options depend on the version and
 * key fields are looked up among the fields already added. The helpers Text and Flag read optional
 * members. Nothing is written to disk; the result is a Schema for the caller to create files from.
 */
#include "tools/nwt/NwtSchema.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "flat/usNarweRecord.h"
#include "platform/Text.h"

namespace nwt {

namespace {

using nlohmann::json;

// The smallest block that still has payload behind its 24-byte header.
constexpr std::int32_t kMinBlobBlock = 32;
// 1 MiB, that is 1048576 bytes, and itself still allowed.
constexpr std::int32_t kMaxBlobBlock = 1 << 20;
constexpr std::size_t kMaxDefaultText = flat::kFbTextSlot - 1;

// A missing or null member gives empty text, so callers that need a value test for empty
// themselves. Numbers and Booleans are accepted and spelled out, which lets a default be written
// as 5 or true and arrive as "5" or "TRUE". Arrays and objects raise.
std::string Text(const json& o, const char* key, const std::string& where) {
  if (!o.contains(key) || o[key].is_null()) return {};
  const json& v = o[key];
  if (v.is_string()) return platform::Utf8ToCp1252(v.get<std::string>());
  // Must stay ahead of is_number, which holds for integers too; fractions take the JSON spelling,
  // so 0.25 stays "0.25".
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) {
    std::string s = v.dump();
    return s;
  }
  if (v.is_boolean()) return v.get<bool>() ? "TRUE" : "FALSE";
  throw SchemaError(where + ": \"" + key + "\" must be a string");
}

// Only a missing member means false. An explicit null is an error here, unlike in Text.
bool Flag(const json& o, const char* key, const std::string& where) {
  if (!o.contains(key)) return false;
  if (!o[key].is_boolean()) throw SchemaError(where + ": \"" + key + "\" must be true or false");
  return o[key].get<bool>();
}

}  // namespace

Schema ParseSchema(const std::string& jsonText) {
  json root;
  try {
    root = json::parse(jsonText);
  } catch (const json::exception& e) {
    throw SchemaError(std::string("not valid JSON: ") + e.what());
  }
  if (!root.is_object()) throw SchemaError("the schema must be a JSON object");
  Schema s;
  flat::TTableDef& def = s.def;
  double version = 4.0;
  if (root.contains("version")) {
    if (!root["version"].is_number()) throw SchemaError("\"version\" must be a number");
    version = root["version"].get<double>();
  }
  if (!(version >= 1.0 && version < 100.0)) throw SchemaError("\"version\" must lie between 1.0 and 99.9");
  // FormatVersion keeps the number as given, while Version10 is its tenths as an integer for
  // comparisons: 4.0 becomes 40. The added 1e-9 keeps a version whose stored form falls a hair
  // below a tenth from being truncated to the tenth before.
  def.FormatVersion = version;
  // Real48 holds the version; trunc(v x 10) must see exactly what the file will hold.
  def.Version10 = int(std::trunc(platform::Real48ToDouble(platform::DoubleToReal48(version)) * 10 + 1e-9));
  if (root.contains("blobBlockSize")) {
    if (!root["blobBlockSize"].is_number_integer()) throw SchemaError("\"blobBlockSize\" must be an integer");
    // Read as 64 bits and range-checked before the cast to 32 bits, so a huge number cannot wrap
    // into the valid range. Without the member, Schema's initial block size stands.
    long long b = root["blobBlockSize"].get<long long>();
    if (b < kMinBlobBlock || b > kMaxBlobBlock)
      throw SchemaError("\"blobBlockSize\" must lie between " + std::to_string(kMinBlobBlock) + " and " +
                        std::to_string(kMaxBlobBlock));
    s.blobBlockSize = std::int32_t(b);
  }

  if (!root.contains("fields") || !root["fields"].is_array() || root["fields"].empty())
    throw SchemaError("\"fields\" must be a non-empty array");
  const json& fields = root["fields"];
  if (fields.size() > std::size_t(flat::kMaxFields))
    throw SchemaError("a table has at most " + std::to_string(flat::kMaxFields) + " fields");
  // There is one status byte per field, so with 3 fields the first one starts at offset 3; if it
  // takes 20 bytes, the second starts at 23.
  std::int32_t offset = std::int32_t(fields.size());  // status bytes come first
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const json& f = fields[i];
    std::string where = "field " + std::to_string(i + 1);
    if (!f.is_object()) throw SchemaError(where + ": must be an object");
    flat::TFieldDesc d;
    d.Name = Text(f, "name", where);
    // The length is measured after conversion to code page 1252, where a character takes one byte;
    // an accented letter thus counts once, not twice as in UTF-8.
    if (d.Name.empty() || d.Name.size() > flat::kFbNameSlot - 1)
      throw SchemaError(where + ": \"name\" must have 1 to 64 characters");
    where += " (" + platform::Cp1252ToUtf8(d.Name) + ")";
    // Compares with the fields added so far, which is why the new one joins def.Fields only at the
    // end of the pass.
    if (def.FindField(d.Name) >= 0) throw SchemaError(where + ": the name is used twice");
    std::string type = Text(f, "type", where);
    if (type.size() != 1) throw SchemaError(where + ": \"type\" must be one type letter");
    d.TypeLetter = type[0];
    const flat::TnwFieldRecord& row = flat::FieldTypeOf(d.TypeLetter);
    // A row with the letter X stands for no such type, so the letter X itself is refused as well.
    if (row.Letter == 'X') throw SchemaError(where + ": unknown type letter '" + type + "'");
    if (d.TypeLetter == 'S') {
      if (!f.contains("size") || !f["size"].is_number_integer())
        throw SchemaError(where + ": a string field needs \"size\" (2 to 255, the terminating zero included)");
      long long size = f["size"].get<long long>();
      if (size < 2 || size > 255) throw SchemaError(where + ": \"size\" must lie between 2 and 255");
      d.Size = std::uint16_t(size);
    } else {
      // The size of the other types comes from the type table. The schema may repeat it, but a
      // differing value is an error rather than being ignored.
      d.Size = std::uint16_t(row.Size);
      if (f.contains("size") && (!f["size"].is_number_integer() || f["size"].get<long long>() != row.Size))
        throw SchemaError(where + ": type " + type + " has the fixed size " + std::to_string(row.Size));
    }
    d.Offset = std::uint16_t(offset);
    offset += d.Size;
    // Tested after each field, so the next offset still fits its 16 bits. A total of exactly 65535
    // is allowed.
    if (offset > 0xFFFF) throw SchemaError("the record would exceed 65535 bytes");
    d.Required = Flag(f, "required", where) ? 1 : 0;
    d.DefaultText = Text(f, "default", where);
    d.MinText = Text(f, "min", where);
    d.MaxText = Text(f, "max", where);
    for (const auto* t : {&d.DefaultText, &d.MinText, &d.MaxText})
      if (t->size() > kMaxDefaultText) throw SchemaError(where + ": default, min and max hold at most 63 characters");
    // Presence is taken from the JSON, not from the text: "default": "" sets an empty default,
    // while null or a missing member sets none.
    d.HasDefault = f.contains("default") && !f["default"].is_null();
    d.HasMin = f.contains("min") && !f["min"].is_null();
    d.HasMax = f.contains("max") && !f["max"].is_null();
    if (flat::IsBlobType(d.TypeLetter)) def.HasBlob = true;
    def.Fields.push_back(std::move(d));
  }
  // Short records are raised to the engine's minimum length; the field offsets do not change.
  def.RecordLength = std::max(offset, flat::kMinRecordLength);

  if (!root.contains("indexes") || !root["indexes"].is_array() || root["indexes"].empty())
    throw SchemaError("\"indexes\" must be a non-empty array (index 0 is the primary index)");
  const json& indexes = root["indexes"];
  if (indexes.size() > std::size_t(flat::kMaxIndexes))
    throw SchemaError("a table has at most " + std::to_string(flat::kMaxIndexes) + " indexes");
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    const json& x = indexes[k];
    std::string where = "index " + std::to_string(k);
    if (!x.is_object()) throw SchemaError(where + ": must be an object");
    flat::TIndexDesc d;
    d.Name = Text(x, "name", where);
    if (d.Name.empty() || d.Name.size() > flat::kIbNameSlot - 1)
      throw SchemaError(where + ": \"name\" must have 1 to 255 characters");
    where += " (" + platform::Cp1252ToUtf8(d.Name) + ")";
    // Index names need to differ only among themselves; a field may have the same name as an
    // index.
    if (def.FindIndex(d.Name) >= 0) throw SchemaError(where + ": the name is used twice");
    if (!x.contains("fields") || !x["fields"].is_array() || x["fields"].empty() ||
        x["fields"].size() > std::size_t(flat::kMaxKeyFields))
      throw SchemaError(where + ": \"fields\" must name 1 to 10 fields");
    for (const json& name : x["fields"]) {
      if (!name.is_string()) throw SchemaError(where + ": field names must be strings");
      // Key fields are stored as positions in def.Fields in the order listed, so the order in the
      // schema decides the sort order.
      int no = def.FindField(platform::Utf8ToCp1252(name.get<std::string>()));
      if (no < 0) throw SchemaError(where + ": no field \"" + name.get<std::string>() + "\"");
      if (!flat::IsKeyType(def.Fields[std::size_t(no)].TypeLetter))
        throw SchemaError(where + ": field \"" + name.get<std::string>() + "\" cannot be a key field");
      d.Fields.push_back(no);
    }
    bool descending = Flag(x, "descending", where), caseInsensitive = Flag(x, "caseInsensitive", where);
    // Only a set option needs the newer version; an explicit false passes in older ones.
    if ((descending || caseInsensitive) && def.Version10 < flat::kVersionIndexOptions)
      throw SchemaError(where + ": descending and case-insensitive indexes need version 4.0 or later");
    // Position alone makes the primary index: the first entry gets the flag and no schema member
    // can move it.
    d.Flags = (k == 0 ? flat::ixPrimary : 0) | (descending ? flat::ixDescending : 0) |
              (caseInsensitive ? flat::ixCaseInsensitive : 0);
    def.Indexes.push_back(std::move(d));
  }
  return s;
}

}  // namespace nwt
