/*
 * Turns cells into JSON Lines or CSV text and provides the date-time and base64 conversions for
 * both directions. JsonLine and CsvText share FormatIsoDateTime and Base64Encode, so a date or
 * blob reads the same in either format. The parsers are strict and answer nullopt for input of the
 * wrong shape, leaving it to the caller whether that is an error. The functions share no state
 * apart from the constant base64 alphabet.
 */
#include "tools/nwt/NwtFormat.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace nwt {

// The whole part counts days from 1899-12-30 and the fraction is the time of day: 1.5 gives
// 1899-12-31T12:00:00.
std::string FormatIsoDateTime(double dateTime) {
  platform::CivilDateTime c = platform::DecodeDateTime(dateTime);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  std::string s = buf;
  if (c.millisecond != 0) {
    std::snprintf(buf, sizeof buf, ".%03d", c.millisecond);
    s += buf;
  }
  return s;
}

// Reads left to right with pos at the end of the accepted part. The valid lengths are 10 (date),
// 16 (with minutes), 19 (with seconds) and 23 (with exactly three millisecond digits); anything
// left over gives nullopt.
std::optional<double> ParseIsoDateTime(std::string_view text) {
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  // Reads exactly n decimal digits at pos, without sign or blanks. The bounds test comes first, so
  // callers may pass a position beyond the end of the text.
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  // The first digits call ensures only four characters; the length test must stay ahead of text[4]
  // and text[7], which are read without a check of their own.
  if (!digits(0, 4, y) || text.size() < 10 || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' ||
      !digits(8, 2, d))
    return std::nullopt;
  std::size_t pos = 10;
  if (pos < text.size()) {
    // Either T or a blank may separate date and time. An hour alone is not enough: the colon and
    // the minutes must follow.
    if ((text[pos] != 'T' && text[pos] != ' ') || !digits(pos + 1, 2, h) || pos + 3 >= text.size() ||
        text[pos + 3] != ':' || !digits(pos + 4, 2, mi))
      return std::nullopt;
    pos += 6;
    if (pos < text.size()) {
      if (text[pos] != ':' || !digits(pos + 1, 2, s)) return std::nullopt;
      pos += 3;
      if (pos < text.size()) {
        if (text[pos] != '.' || !digits(pos + 1, 3, ms) || pos + 4 != text.size()) return std::nullopt;
        pos += 4;
      }
    }
  }
  // The digit reader cannot yield negative numbers, so only upper limits need testing for the
  // time. Second 60 is refused.
  if (!platform::IsValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  double date = platform::EncodeDate(y, mo, d);
  double time = platform::EncodeTime(h, mi, s, ms);
  // Before day 0 the fraction still counts forward in the day but is stored away from zero: day -1
  // at 06:00 is -1 - 0.25 = -1.25, not -0.75.
  return date < 0 ? date - time : date + time;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Packs three bytes into 24 bits and emits four 6-bit digits. A rest of one or two bytes is filled
// with zero bits and padded: the single byte 0x41 gives digits 16 and 16, hence "QQ==".
std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The step through uint8_t matters where char is signed: a byte from 0x80 up would otherwise
    // sign-extend and overwrite the bits of its neighbours.
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                      std::uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Empty text decodes to an empty string, not to nullopt. Line breaks and blanks are refused.
// "QR==" would also yield the byte 0x41, but it encodes back to "QQ==" and is therefore rejected
// by the comparison at the end.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the last group; an equals sign anywhere else has no digit
    // value and makes the decode fail.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      // Padded places add zero bits, so v always holds 24 bits and the shifts below need not know
      // about the padding.
      int d = k >= 4 - pad ? 0 : value(text[i + k]);
      if (d < 0) return std::nullopt;
      v = v << 6 | std::uint32_t(d);
    }
    out += char(v >> 16);
    if (pad < 2) out += char((v >> 8) & 255);
    if (pad < 1) out += char(v & 255);
  }
  // Only canonical encodings: the bits behind the last byte must be zero.
  if (Base64Encode(out) != text) return std::nullopt;
  return out;
}

// Pairs names and cells by position and stops at the shorter list. Names act as keys, so of two
// equal names the later value wins.
std::string JsonLine(const std::vector<std::string>& names, const std::vector<Cell>& cells) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) {
    const Cell& c = cells[i];
    nlohmann::ordered_json v;
    switch (c.kind) {
      case Cell::Kind::Null: v = nullptr; break;
      case Cell::Kind::Text: v = c.text; break;
      case Cell::Kind::Integer: v = c.integer; break;
      // JSON has no notation for infinity or NaN, so these become null.
      case Cell::Kind::Float: v = std::isfinite(c.number) ? nlohmann::ordered_json(c.number) : nullptr; break;
      case Cell::Kind::Boolean: v = c.boolean; break;
      case Cell::Kind::DateTime: v = FormatIsoDateTime(c.number); break;
      case Cell::Kind::Bytes: v = Base64Encode(c.text); break;
    }
    o[names[i]] = std::move(v);
  }
  // Indent -1 writes everything on one line, and line breaks inside texts are escaped, which keeps
  // one record to one line.
  return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    const std::string& f = fields[i];
    // Fields without special characters go out as they are; otherwise a"b becomes "a""b" with the
    // outer quotes. An empty field stays empty and unquoted.
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      line += f;
      continue;
    }
    line += '"';
    for (char c : f) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += "\r\n";
  return line;
}

std::string CsvText(const Cell& c) {
  switch (c.kind) {
    // In CSV a null and an empty text look the same; only the JSON output tells them apart.
    case Cell::Kind::Null: return {};
    case Cell::Kind::Text: return c.text;
    case Cell::Kind::Integer: return std::to_string(c.integer);
    case Cell::Kind::Float: {
      // The same shortest round-trip form as the JSON output.
      return nlohmann::json(c.number).dump();
    }
    case Cell::Kind::Boolean: return c.boolean ? "true" : "false";
    case Cell::Kind::DateTime: return FormatIsoDateTime(c.number);
    case Cell::Kind::Bytes: return Base64Encode(c.text);
  }
  return {};
}

}  // namespace nwt
