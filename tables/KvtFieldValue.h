// Reading and writing one field of a plain record image in the dataset layer's native form
// (which is the stored encoding: zero-terminated Windows-1252 for ftString, UTF-16LE for
// ftWideString, little-endian numbers, time-stamp dates). Writing applies the table's value
// rules: a NULL bit wins over the value bytes; an empty string, an empty wide string, an
// ftDate on day 0 or before and an ftDateTime inside day 0 are stored as NULL; a string is cut
// to its slot and the slot's terminator is never overwritten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "tables/KvtRecordLayout.h"

namespace kvt {

// Copies the field's stored bytes to out (at most out.size(), the rest of out zero); false
// when the field is NULL (out is then zero).
bool GetFieldData(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field, platform::MutableBytes out);
// Stores native bytes into the field; a null value (std::nullopt) sets the NULL bit and
// zeroes the slot. native may be shorter than the slot (strings) or longer (cut).
void SetFieldData(std::uint8_t* rec, const RecordLayout& l, std::int32_t field,
                  std::optional<platform::Bytes> native);

// Typed helpers over the two above.
platform::AnsiString GetStringField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field);
void SetStringField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::string_view value);
std::u16string GetWideStringField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field);
void SetWideStringField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::u16string_view value);
// Integer types (smallint, integer, word, boolean, largeint, BCD's scaled form); nullopt: NULL.
std::optional<std::int64_t> GetIntegerField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field);
void SetIntegerField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::optional<std::int64_t> v);
std::optional<double> GetFloatField(const std::uint8_t* rec, const RecordLayout& l, std::int32_t field);
void SetFloatField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field, std::optional<double> v);
// ftDate, ftTime, ftDateTime as date-time numbers.
std::optional<platform::TDateTime> GetDateTimeField(const std::uint8_t* rec, const RecordLayout& l,
                                                    std::int32_t field);
void SetDateTimeField(std::uint8_t* rec, const RecordLayout& l, std::int32_t field,
                      std::optional<platform::TDateTime> v);

}  // namespace kvt
