/*
 * Turns a text into the stored form of one record field, choosing the conversion by the field's
 * type letter. Parsing comes first and the setters run only on a parsed value, so a text that does
 * not parse throws before the record is touched.
 */
#include "flat/dataset/FieldConvert.h"

#include <string>

#include "flat/dataset/ValueText.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweRecord.h"
#include "platform/Text.h"

namespace flat {

namespace {
[[noreturn]] void NotConvertible(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}
}  // namespace

void TextToField(std::uint8_t* record, int fieldNo, const TFieldDesc& field, std::string_view text) {
  // This test comes before the letter is looked at, so an empty text means null for strings too,
  // and an unknown letter raises its error only for a text that has content.
  if (text.empty()) {
    SetFieldNull(record, fieldNo, field);
    return;
  }
  switch (field.TypeLetter) {
    case 'A':
    case 'I': {
      auto v = TextToInt(text);
      if (!v) NotConvertible(text, "integer value");
      SetFieldInt32(record, fieldNo, field, *v);
      return;
    }
    case 'B':
      if (platform::SameTextAscii(text, "TRUE")) return SetFieldBool(record, fieldNo, field, true);
      if (platform::SameTextAscii(text, "FALSE")) return SetFieldBool(record, fieldNo, field, false);
      throw ENRWError(std::string(kMsgNotValidDataValue) + " " + std::string(text));
    case 'C': {
      std::string s(text);
      // Only the first dollar sign goes, wherever it stands: "$12.50" is parsed as 12.50 and "-$5"
      // as -5. The error below quotes the text as it was given.
      if (auto dollar = s.find('$'); dollar != std::string::npos) s.erase(dollar, 1);
      auto v = TextToFloat(s);
      if (!v) NotConvertible(text, "floating point value");
      SetFieldDouble(record, fieldNo, field, *v);
      return;
    }
    case 'D': {
      auto v = TextToDateTime(text);
      if (!v) NotConvertible(text, "date and time");
      SetFieldDouble(record, fieldNo, field, *v);
      return;
    }
    case 'F': {
      auto v = TextToFloat(text);
      if (!v) NotConvertible(text, "floating point value");
      SetFieldDouble(record, fieldNo, field, *v);
      return;
    }
    case 'R': {
      auto v = TextToFloat(text);
      if (!v) NotConvertible(text, "floating point value");
      SetFieldReal(record, fieldNo, field, *v);  // EOverflow beyond what Real48 holds
      return;
    }
    case 'S':
      SetFieldString(record, fieldNo, field, text);
      return;
    default:
      throw ENRWError(kMsgInvalidFieldType);
  }
}

}  // namespace flat
