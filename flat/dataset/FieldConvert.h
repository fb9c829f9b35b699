// Texts converted into a field of a record image, by the field's type letter. Used for
// default values of new records, range bounds and constraint texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "flat/usNarweDef.h"

namespace flat {

// An empty text leaves the field null. "A"/"I" integers; "B" "TRUE"/"FALSE" in any case;
// "C" an optional "$" then a number; "D" a date-time text; "F" a number; "R" a number stored
// as Real48; "S" the text cut to size - 1 characters. Other letters raise ENRWError
// "Invalid field type for field ", texts that do not convert ENRWError or EConvertError.
// A successful conversion sets the field's status byte to 1.
void TextToField(std::uint8_t* record, int fieldNo, const TFieldDesc& field, std::string_view text);

}  // namespace flat
