/*
 * Converts between dataset fields and the tool's two value shapes: CellOf turns a field into a
 * Cell for output, Assign puts a JSON value into a field. CellOf chooses by the field's type,
 * Assign mostly by the JSON value's type, with blob and date-time fields treated specially. Text
 * crosses between code page 1252 and UTF-8 here, while binary blobs pass through unconverted.
 */
#include "tools/nwt/NwtFields.h"

#include "platform/Exception.h"
#include "platform/Text.h"

namespace nwt {

using platform::Cp1252ToUtf8;
using platform::TField;
using platform::Utf8ToCp1252;

Cell CellOf(TField& f) {
  Cell c;
  // The fresh cell already has kind Null, so a null field never reaches the typed getters, and
  // null stays distinct from 0 or empty text.
  if (f.IsNull()) return c;
  switch (f.DataType()) {
    case platform::ftString:
    case platform::ftMemo:
    case platform::ftFmtMemo:
      c.kind = Cell::Kind::Text;
      c.text = Cp1252ToUtf8(f.AsString());
      break;
    case platform::ftInteger:
    case platform::ftAutoInc:
    case platform::ftSmallint:
    case platform::ftWord:
    case platform::ftLargeint:
      c.kind = Cell::Kind::Integer;
      c.integer = f.AsInteger();
      break;
    case platform::ftFloat:
    case platform::ftCurrency:
    case platform::ftBCD:
      c.kind = Cell::Kind::Float;
      c.number = f.AsFloat();
      break;
    case platform::ftBoolean:
      c.kind = Cell::Kind::Boolean;
      c.boolean = f.AsBoolean();
      break;
    case platform::ftDate:
    case platform::ftTime:
    case platform::ftDateTime:
      c.kind = Cell::Kind::DateTime;
      c.number = f.AsDateTime();
      break;
    default:  // graphic and untyped blobs
      c.kind = Cell::Kind::Bytes;
      c.text = f.AsString();
      break;
  }
  return c;
}

// Assigns one JSON value to a field of the record being appended.
void Assign(TField& f, const nlohmann::json& v) {
  if (v.is_null()) {
    f.Clear();
    return;
  }
  const platform::TFieldType t = f.DataType();
  // Tested before the JSON type, so a number or Boolean for a binary field is refused, and the
  // decoded bytes skip the code page conversion that would alter them.
  if (t == platform::ftGraphic || t == platform::ftBlob) {
    if (!v.is_string()) throw Exception("field " + f.FieldName() + ": a base64 string is expected");
    auto bytes = Base64Decode(v.get<std::string>());
    if (!bytes) throw Exception("field " + f.FieldName() + ": not valid base64");
    f.SetAsString(*bytes);
    return;
  }
  // The integer test must precede is_number, which is true for integers as well; swapped, whole
  // numbers would go through double and lose digits beyond 2^53.
  if (v.is_boolean()) {
    f.SetAsBoolean(v.get<bool>());
  } else if (v.is_number_integer()) {
    f.SetAsInteger(v.get<std::int64_t>());
  } else if (v.is_number()) {
    f.SetAsFloat(v.get<double>());
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (platform::IsDateTimeType(t)) {
      // Text that is not in ISO shape is no error yet: it falls through to SetAsString and the
      // field's own text conversion.
      if (auto d = ParseIsoDateTime(s)) {
        f.SetAsDateTime(*d);
        return;
      }
    }
    f.SetAsString(Utf8ToCp1252(s));
  } else {
    throw Exception("field " + f.FieldName() + ": arrays and objects cannot be stored");
  }
}

}  // namespace nwt
