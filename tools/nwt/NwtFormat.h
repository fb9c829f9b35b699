// Output and input shapes of the nwt tool: one value per field as JSON Lines or CSV
// (RFC 4180), date-times as ISO 8601 local text, binary blobs as base64.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nwt {

struct Cell {
  enum class Kind { Null, Text, Integer, Float, Boolean, DateTime, Bytes };
  Kind kind = Kind::Null;
  std::string text;  // Text: UTF-8; Bytes: the raw bytes
  std::int64_t integer = 0;
  double number = 0;  // Float, DateTime (days since 1899-12-30)
  bool boolean = false;
};

// "YYYY-MM-DDTHH:MM:SS", with ".mmm" when the milliseconds are not zero.
std::string FormatIsoDateTime(double dateTime);
// The same shape back, also without seconds or with a bare date; nullopt when it is not one.
std::optional<double> ParseIsoDateTime(std::string_view text);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> Base64Decode(std::string_view text);

// One JSON object with the names as keys in the given order, without a line end.
std::string JsonLine(const std::vector<std::string>& names, const std::vector<Cell>& cells);

// One CSV line (RFC 4180): fields with a comma, quote, CR or LF are quoted, quotes doubled;
// the line ends with CRLF.
std::string CsvLine(const std::vector<std::string>& fields);
// A cell's CSV text: null empty, booleans true/false, dates ISO, blobs base64.
std::string CsvText(const Cell& cell);

}  // namespace nwt
