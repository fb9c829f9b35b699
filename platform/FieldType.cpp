/*
 * Maps field-type numbers to their names for display.
 */
#include "platform/FieldType.h"

namespace platform {

const char* FieldTypeName(int type) {
  // The order must follow the TFieldType ordinals, because the number is used directly as the
  // index.
  static const char* const kNames[] = {
      "ftUnknown",    "ftString",    "ftSmallint",    "ftInteger",     "ftWord",   "ftBoolean",
      "ftFloat",      "ftCurrency",  "ftBCD",         "ftDate",        "ftTime",   "ftDateTime",
      "ftBytes",      "ftVarBytes",  "ftAutoInc",     "ftBlob",        "ftMemo",   "ftGraphic",
      "ftFmtMemo",    "ftOleObject", "ftOleEmbedded", "ftTypedBinary", "ftCursor", "ftFixedChar",
      "ftWideString", "ftLargeint",
  };
  // Takes an int and tests both ends, so numbers outside the enumeration are harmless.
  if (type < 0 || type >= int(sizeof kNames / sizeof kNames[0])) return "ftUnknown";
  return kNames[type];
}

}  // namespace platform
