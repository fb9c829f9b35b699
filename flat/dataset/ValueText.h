// Conversions of texts to field values, as the dataset uses them for defaults, limits, range
// bounds and filter constants. They follow the fixed "C" conventions of this build: "." as
// decimal separator, dates as "YYYY-MM-DD" or "DD.MM.YYYY" with an optional time
// "HH:MM[:SS[.mmm]]" after a blank (or "T"), or a time alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/DateTime.h"

namespace flat {

// Decimal with an optional sign, or "$" followed by hex digits; blanks around are allowed.
// Values outside int32 do not convert.
std::optional<std::int32_t> TextToInt(std::string_view text);
// A finite floating-point number; blanks around are allowed.
std::optional<double> TextToFloat(std::string_view text);
// A calendar date, a time of day, or both.
std::optional<platform::TDateTime> TextToDateTime(std::string_view text);

}  // namespace flat
