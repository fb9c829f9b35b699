// The field-type enumeration of the dataset layer. The table engine stores these ordinals in
// its field headers, so the numbers never change.
#pragma once

#include <cstdint>

namespace platform {

enum TFieldType : std::uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftOleObject = 19,  // 19-23: kinds neither engine stores
  ftOleEmbedded = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

inline bool IsBlobType(TFieldType t) {
  return (t >= ftBlob && t <= ftTypedBinary);
}
inline bool IsStringType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString;
}
inline bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}
inline bool IsFloatType(TFieldType t) {
  return t == ftFloat || t == ftCurrency || t == ftBCD;
}
inline bool IsDateTimeType(TFieldType t) {
  return t == ftDate || t == ftTime || t == ftDateTime;
}

// "ftString", ... for messages and tools; "ftUnknown" for numbers outside the enumeration.
const char* FieldTypeName(int type);

}  // namespace platform
