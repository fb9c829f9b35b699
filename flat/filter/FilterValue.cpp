/*
 * Turns a typed filter value into display text, choosing the format by its kind and reading just
 * the member that kind uses.
 */
#include "flat/filter/FilterValue.h"

#include <cstdio>

#include "platform/DateTime.h"

namespace flat {

platform::AnsiString TFilterValue::AsText() const {
  char buf[64];
  switch (kind) {
    case Kind::Null:
      return {};
    case Kind::Text:
      return text;
    case Kind::Integer:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(integer));
      return buf;
    case Kind::Float:
      // Fifteen significant digits hide binary rounding noise, so the sum of 0.1 and 0.2 shows as
      // 0.3.
      std::snprintf(buf, sizeof buf, "%.15g", number);
      return buf;
    case Kind::Boolean:
      return boolean ? "True" : "False";
    case Kind::DateTime: {
      platform::CivilDateTime c = platform::DecodeDateTime(number);
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                    c.second);
      return buf;
    }
  }
  return {};
}

}  // namespace flat
