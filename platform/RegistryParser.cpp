// Parsers of the two registry text formats. Both read the decoded text in one pass, line by
// line; every damaged line raises ERegistryError with the file name and line number, so a
// file is either read whole or not at all.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Registry.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Set once by Run from the first line. It decides whether '#' lines are skipped, which key syntax
// and string escapes apply, whether a lone '-' deletes a value, and how the bytes of text types
// are decoded.
enum class Format { Unicode, Ansi, Wine };

constexpr std::string_view kUnicodeHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kAnsiHeader = "REGEDIT4";
constexpr std::string_view kWineHeader = "WINE REGISTRY Version 2";

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when malformed.
int DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: 0xE2 >> 4 is 14, so three bytes. A continuation byte such as
  // 0x80 fits no pattern and gives 0.
  const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + std::size_t(len) > s.size()) return 0;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (cc & 0x3F);
  }
  // Smallest code point that needs each length, indexed by length. It rejects overlong forms: C0
  // 80 decodes to 0 in two bytes, and 0 is below 0x80.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool IsValidUtf8(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    // Plain ASCII, by far the most of any registry file, eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, because p + i need not be aligned for a
      // 64-bit load.
      std::memcpy(&word, p + i, 8);
      // A byte outside ASCII has its top bit set, so a zero result means eight ASCII bytes.
      // Otherwise the code below takes one character and the loop tries a whole word again.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const int len = DecodeUtf8(s, i, cp);
    if (len == 0) return false;
    i += std::size_t(len);
  }
  return true;
}

// UTF-16 units (as the registry stores text) to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view w) {
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = w[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i steps over the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// Value of each byte as a hexadecimal digit, -1 for the others.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
  std::array<std::int8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[std::size_t(c)] = std::int8_t(c >= '0' && c <= '9'   ? c - '0'
                                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                           : -1);
  return t;
}();

int HexDigit(char c) {
  // The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative
  // index.
  return kHexDigits[static_cast<unsigned char>(c)];
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}
// Unlike TrimLeft, this also drops carriage returns, but only at the end.
std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Used once: the constructor decodes the bytes and Run moves the result out. name_ is a reference
// and text_ may point into the caller's bytes, so both arguments must outlive the parser.
class Parser {
 public:
  // Decode runs in the body, after the members have their initial values, because it fills text_
  // and owned_ and may call Fail, which reads name_ and lineNo_.
  Parser(std::string_view bytes, const std::string& name) : name_(name) { Decode(bytes); }

  Registry Run() {
    registry_.ReserveForText(text_.size());
    std::string_view first;
    // Skips blank lines before the header. If the text ends first, the trimmed line is empty,
    // matches no header and ends in Fail.
    while (NextLine(first) && Trim(first).empty()) {
    }
    first = Trim(first);
    if (first == kUnicodeHeader)
      format_ = Format::Unicode;
    else if (first == kAnsiHeader)
      format_ = Format::Ansi;
    else if (first == kWineHeader)
      format_ = Format::Wine;
    else
      Fail("not a registry file (unknown first line)");

    std::string_view line;
    while (NextLine(line)) {
      line = TrimLeft(line);
      // NextLine removes only one carriage return, so a blank line ending in two of them still has
      // one here.
      if (line.empty() || line.front() == '\r' || line.front() == ';') continue;
      if (line.front() == '#') {
        if (format_ == Format::Wine) continue;  // "#time=", "#arch=", "#class=", "#link"
        Fail("unexpected line");
      }
      if (line.front() == '[') {
        format_ == Format::Wine ? WineKey(line) : RegKey(line);
      } else if (line.front() == '"' || line.front() == '@') {
        Value(line);
      } else {
        Fail("unexpected line");
      }
    }
    // A member is not moved implicitly on return, hence std::move. It leaves registry_ emptied
    // out, so Run must not be called again.
    return std::move(registry_);
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    // lineNo_ is the line read last. Since HexData fetches its continuation lines through
    // NextLine, an error there names the physical line and not the one where the value began.
    throw ERegistryError(name_ + ":" + std::to_string(lineNo_) + ": " + what);
  }

  // The whole file as UTF-8, whatever its encoding: UTF-16LE with a byte-order mark, or
  // 8-bit text (UTF-8 when it is valid UTF-8, else Windows-1252). Valid UTF-8 is read where
  // it lies, without a copy.
  void Decode(std::string_view bytes) {
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xFE) {
      bytes.remove_prefix(2);
      std::u16string w;
      w.reserve(bytes.size() / 2);
      // lineNo_ serves as a temporary counter during decoding, so that Fail can name the line of a
      // zero character.
      lineNo_ = 1;
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Low byte first: 41 00 becomes 0x0041. The casts to unsigned keep bytes from 0x80 up from
        // being sign-extended into the other half.
        const char16_t u = char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8);
        if (u == 0) Fail("not a text file (zero character)");
        if (u == '\n') ++lineNo_;
        w += u;
      }
      if (bytes.size() % 2) Fail("truncated UTF-16 text");
      owned_ = Utf16ToUtf8(w);
      // text_ now points into owned_, so owned_ must not change while parsing goes on.
      text_ = owned_;
    } else {
      if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
      if (const void* zero = std::memchr(bytes.data(), 0, bytes.size())) {
        const std::size_t at = std::size_t(static_cast<const char*>(zero) - bytes.data());
        // Newlines are counted only once a zero byte has been found, so good input does not pay
        // for a second scan.
        lineNo_ = 1 + std::size_t(std::count(bytes.begin(), bytes.begin() + std::ptrdiff_t(at), '\n'));
        Fail("not a text file (zero byte)");
      }
      if (IsValidUtf8(bytes)) {
        text_ = bytes;
      } else {
        owned_ = Cp1252ToUtf8(bytes);
        text_ = owned_;
      }
    }
    // Back to zero, because NextLine increments before the line is used and the first line must be
    // 1.
    lineNo_ = 0;
  }

  // Hands out a view into text_ without its line end. A last line without a newline is still
  // returned, while a final newline does not produce an extra empty line. Run and HexData share
  // this cursor, so lines taken by a hex value are not seen again by Run.
  bool NextLine(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string::npos ? text_.size() : nl;
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl == std::string::npos ? text_.size() : nl + 1;
    ++lineNo_;
    return true;
  }

  // [HKEY_LOCAL_MACHINE\SOFTWARE\marnivale] or [-HKEY_...] to delete a key.
  void RegKey(std::string_view line) {
    line = Trim(line);
    // The length check comes first: a lone '[' must not reach the substr below, where size() - 2
    // would wrap around.
    if (line.size() < 2 || line.back() != ']') Fail("key line without closing ']'");
    std::string_view path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path.front() == '-';
    if (remove) path.remove_prefix(1);
    // Without a backslash sep is npos, so root takes the whole path and rest stays empty: the line
    // names the hive itself.
    const std::size_t sep = path.find('\\');
    const std::string_view root = path.substr(0, sep);
    const std::string_view rest = sep == std::string_view::npos ? std::string_view() : path.substr(sep + 1);
    static constexpr std::string_view kOtherRoots[] = {"HKEY_CURRENT_USER",
                                                       "HKEY_CLASSES_ROOT",
                                                       "HKEY_USERS",
                                                       "HKEY_CURRENT_CONFIG",
                                                       "HKEY_DYN_DATA",
                                                       "HKEY_PERFORMANCE_DATA",
                                                       "HKCU",
                                                       "HKCR",
                                                       "HKU",
                                                       "HKCC"};
    if (SameTextAscii(root, "HKEY_LOCAL_MACHINE") || SameTextAscii(root, "HKLM")) {
      if (rest.find("\\\\") != std::string_view::npos || (!rest.empty() && rest.back() == '\\'))
        Fail("empty key name");
      inKey_ = true;
      currentKey_.assign(rest);
      keep_ = true;
      if (remove) {
        registry_.DeleteKey(currentKey_);
        // Values listed under a deleted key are still parsed, but storing them would bring back
        // what was just removed.
        keep_ = false;
      } else if (!currentKey_.empty()) {
        registry_.CreateKey(currentKey_);
      }
      return;
    }
    for (std::string_view other : kOtherRoots)
      if (SameTextAscii(root, other)) {
        // Counts as being inside a key, so the value lines that follow are legal. currentKey_
        // keeps its old path, which is harmless only because keep_ is false.
        inKey_ = true;
        keep_ = false;  // another hive: read for syntax, not kept
        return;
      }
    Fail("unknown root key '" + std::string(root) + "'");
  }

  // [Software\\Classes\\x] 1700000000 : escaped, relative to HKEY_LOCAL_MACHINE, a time after.
  void WineKey(std::string_view line) {
    std::size_t i = 1;
    // ReadEscaped appends to its output, so the previous key's path has to go first.
    currentKey_.clear();
    // Reading starts behind the '[' and stops at the first unescaped ']'. Whatever follows it,
    // such as the time, is ignored.
    if (!ReadEscaped(line, i, ']', currentKey_)) Fail("key line without closing ']'");
    inKey_ = true;
    keep_ = true;
    registry_.CreateKey(currentKey_);
  }

  // Handles one value line: name, '=', then data whose prefix selects the type. The data is parsed
  // even when keep_ is false, so a damaged value raises an error under skipped keys too; only the
  // final store or delete depends on keep_.
  void Value(std::string_view line) {
    if (!inKey_) Fail("value outside a key");
    std::size_t i = 0;
    std::string name;
    // '@' stands for the key's default value, which is held under the empty name.
    if (line[0] == '@') {
      i = 1;
    } else {
      ++i;
      if (!ReadQuoted(line, i, name)) Fail("unterminated value name");
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') Fail("'=' expected after the value name");
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::string_view data = line.substr(i);

    RegistryValue value;
    // A lone '-' deletes the value in export files. In a Wine file it falls through to the unknown
    // type error.
    if (!data.empty() && data.front() == '-' && Trim(data.substr(1)).empty() && format_ != Format::Wine) {
      if (keep_) registry_.DeleteValue(currentKey_, name);
      return;
    }
    if (!data.empty() && data.front() == '"') {
      value.type = REG_SZ;
      value.data = StringData(data);
    } else if (StartsWith(data, "str(") && format_ == Format::Wine) {
      std::size_t close = data.find("):");
      if (close == std::string_view::npos) Fail("invalid str() value");
      // The prefix "str(" holds no ')', so close is at least 4 and the length cannot wrap. For
      // str(2):"x" the type text is "2", and the next line leaves data at the quote.
      value.type = ParseType(data.substr(4, close - 4));
      data.remove_prefix(close + 2);
      if (data.empty() || data.front() != '"') Fail("string expected after str()");
      value.data = StringData(data);
    } else if (StartsWith(data, "dword:")) {
      value.type = REG_DWORD;
      value.data = DwordData(data.substr(6));
    } else if (StartsWith(data, "hex:") || StartsWith(data, "hex(")) {
      value.type = REG_BINARY;
      // StartsWith has made sure of four characters, and the fourth is ':' or '('. Plain hex:
      // stays REG_BINARY, while hex(7): takes its type from the brackets.
      if (data[3] == '(') {
        const std::size_t close = data.find("):");
        if (close == std::string_view::npos) Fail("invalid hex() value type");
        value.type = ParseType(data.substr(4, close - 4));
        data.remove_prefix(close + 2);
      } else {
        data.remove_prefix(4);
      }
      value.data = HexData(data);
      // Text types end up as UTF-8 whichever way they were written, so hex(1): and a quoted string
      // give the same kind of data.
      if (value.IsString()) value.data = BytesToText(value.data, value.type);
    } else {
      Fail("unknown value type");
    }
    if (keep_) registry_.SetValue(currentKey_, name, std::move(value));
  }

  static bool StartsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && SameTextAscii(s.substr(0, p.size()), p);
  }

  // Reads a type number in hexadecimal, so hex(b) is type 11. At most eight digits are accepted,
  // which is what 32 bits can hold.
  std::uint32_t ParseType(std::string_view hex) {
    if (hex.empty() || hex.size() > 8) Fail("invalid value type");
    std::uint32_t t = 0;
    for (char c : hex) {
      const int d = HexDigit(c);
      if (d < 0) Fail("invalid value type");
      t = t << 4 | std::uint32_t(d);
    }
    return t;
  }

  // A quoted string followed by nothing but blanks or a comment.
  std::string StringData(std::string_view data) {
    // Starts behind the opening quote; callers have already checked that it is there.
    std::size_t i = 1;
    std::string text;
    text.reserve(data.size());  // escapes only shorten it: one allocation
    if (!ReadQuoted(data, i, text)) Fail("unterminated string");
    const std::string_view rest = Trim(data.substr(i));
    if (!rest.empty() && rest.front() != ';') Fail("unexpected text after the string");
    return text;
  }

  // Returns the number as four bytes, low byte first, whatever the host's byte order:
  // dword:000000ff becomes FF 00 00 00. Fewer than eight digits are accepted, more are an error,
  // so the shift cannot lose bits.
  std::string DwordData(std::string_view digits) {
    digits = Trim(digits);
    if (const std::size_t semi = digits.find(';'); semi != std::string_view::npos)
      digits = Trim(digits.substr(0, semi));
    if (digits.empty() || digits.size() > 8) Fail("invalid dword value");
    std::uint32_t v = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) Fail("invalid dword value");
      v = v << 4 | std::uint32_t(d);
    }
    std::string out(4, '\0');
    for (int k = 0; k < 4; ++k) out[std::size_t(k)] = char(v >> (8 * k));
    return out;
  }

  // Comma-separated byte pairs; a backslash at the end of a line continues on the next.
  std::string HexData(std::string_view data) {
    std::string out;
    // A byte takes three characters with its comma; the one extra covers a last byte without a
    // comma. Continuation lines may still make it grow.
    out.reserve(data.size() / 3 + 1);
    while (true) {
      // The common shape first: two digits and a comma, over and over.
      while (!data.empty() && IsBlank(data.front())) data.remove_prefix(1);
      while (data.size() >= 3 && data[2] == ',') {
        const int hi = HexDigit(data[0]), lo = HexDigit(data[1]);
        // Either digit being -1 makes the OR negative. The three characters are then left in place
        // for the slower loop, which accepts or rejects them.
        if ((hi | lo) < 0) break;
        out += char(hi << 4 | lo);
        data.remove_prefix(3);
      }
      // Takes what the fast loop left over: blanks, single digits, the last byte, comments and the
      // continuation mark. For "01,2,\" the fast loop takes 01, and this one adds 02 and then sees
      // the backslash.
      std::size_t i = 0;
      bool continued = false;
      while (i < data.size()) {
        while (i < data.size() && IsBlank(data[i])) ++i;
        if (i >= data.size()) break;
        if (data[i] == '\\') {
          // A backslash continues the value only when nothing but blanks follows it on the line.
          if (!Trim(data.substr(i + 1)).empty()) Fail("invalid hex value");
          continued = true;
          break;
        }
        if (data[i] == ';') break;
        const int hi = HexDigit(data[i]);
        const int lo = i + 1 < data.size() ? HexDigit(data[i + 1]) : -1;
        if (hi < 0) Fail("invalid hex value");
        // A single digit is a whole byte: "5," gives 05. If the next character is not a digit
        // either, as in "5g", the separator check below rejects it.
        if (lo < 0) {
          out += char(hi);
          i += 1;
        } else {
          out += char(hi << 4 | lo);
          i += 2;
        }
        while (i < data.size() && IsBlank(data[i])) ++i;
        if (i < data.size() && data[i] == ',')
          ++i;
        else if (i < data.size() && data[i] != '\\' && data[i] != ';')
          Fail("invalid hex value");
      }
      // Reached without a continuation mark, the list is complete, even if it is empty or ends in
      // a comma.
      if (!continued) return out;
      std::string_view next;
      if (!NextLine(next)) Fail("hex value continues past the end of the file");
      data = next;
    }
  }

  // Text kept as bytes (hex(1), hex(2), hex(7)): UTF-16LE in Unicode exports and in Wine's
  // file, Windows-1252 in ANSI exports; the terminating zero is dropped.
  std::string BytesToText(const std::string& bytes, std::uint32_t type) {
    std::string text;
    if (format_ == Format::Ansi) {
      text = Cp1252ToUtf8(bytes);
      while (!text.empty() && text.back() == '\0') text.pop_back();
    } else {
      std::u16string w;
      // Stops before an odd last byte, which is dropped rather than reported.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        w += char16_t(std::uint8_t(bytes[i]) | std::uint8_t(bytes[i + 1]) << 8);
      while (!w.empty() && w.back() == 0) w.pop_back();
      text = Utf16ToUtf8(w);
    }
    // Zeros inside a REG_MULTI_SZ separate its strings and must stay; only those at the end are
    // gone by now, so "a\0b\0\0" becomes "a\0b". Other text types are cut at their first zero.
    if (type == REG_MULTI_SZ) return text;
    const std::size_t zero = text.find('\0');
    return zero == std::string::npos ? text : text.substr(0, zero);
  }

  // Reads up to the closing quote at s[i..] into UTF-8; i ends behind it. The decoded text is
  // valid UTF-8 already, so literal characters are copied as they are.
  bool ReadQuoted(std::string_view s, std::size_t& i, std::string& out) {
    return format_ == Format::Wine ? ReadEscaped(s, i, '"', out) : ReadRegString(s, i, out);
  }

  // Export files escape only the backslash and the quote; any other backslash is literal.
  bool ReadRegString(std::string_view s, std::size_t& i, std::string& out) {
    while (i < s.size()) {
      const std::size_t stop = s.find_first_of("\\\"", i);
      if (stop == std::string_view::npos) break;
      out.append(s.substr(i, stop - i));
      i = stop;
      if (s[i] == '"') {
        ++i;
        return true;
      }
      if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
        out += s[i + 1];
        i += 2;
      } else {
        out += '\\';
        ++i;
      }
    }
    return false;
  }

  // Wine's escapes: \\ \" \a \b \t \n \v \f \r \e, octal \NNN, and \xHHHH (UTF-16 units; a
  // surrogate pair comes as two escapes, an unpaired surrogate becomes U+FFFD).
  bool ReadEscaped(std::string_view s, std::size_t& i, char close, std::string& out) {
    char32_t high = 0;  // a high surrogate waiting for its partner
    auto flushHigh = [&] {
      if (high) AppendUtf8(out, 0xFFFD);
      high = 0;
    };
    while (i < s.size()) {
      const char c = s[i];
      if (c == close) {
        flushHigh();
        ++i;
        return true;
      }
      if (c != '\\') {
        flushHigh();
        // Copies a whole run of plain text at once. Working on bytes is fine in UTF-8, because
        // close and the backslash are ASCII and cannot occur inside a longer sequence.
        std::size_t end = i + 1;
        while (end < s.size() && s[end] != close && s[end] != '\\') ++end;
        out.append(s.data() + i, end - i);
        i = end;
        continue;
      }
      if (++i >= s.size()) return false;
      const char e = s[i++];
      if (e == 'x') {
        char32_t v = 0;
        int n = 0;
        while (n < 4 && i < s.size() && HexDigit(s[i]) >= 0) v = v << 4 | char32_t(HexDigit(s[i++])), ++n;
        if (n == 0) Fail("invalid \\x escape");
        if (v >= 0xDC00 && v <= 0xDFFF && high) {
          // \xd834\xdd1e gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
          AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (v - 0xDC00));
          high = 0;
        } else {
          // Two high halves in a row: the first can no longer be completed and becomes U+FFFD
          // before the second takes its place.
          flushHigh();
          if (v >= 0xD800 && v <= 0xDBFF)
            high = v;
          else
            AppendUtf8(out, (v >= 0xDC00 && v <= 0xDFFF) ? 0xFFFD : v);
        }
        continue;
      }
      flushHigh();
      switch (e) {
        case 'a':
          out += '\a';
          break;
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'v':
          out += '\v';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case 'e':
          out += '\x1B';
          break;
        default:
          if (e >= '0' && e <= '7') {
            char32_t v = char32_t(e - '0');
            // Up to two more digits, so \101 is 65, "A". The largest, \777, is 511 and is written
            // as a code point, not as a byte.
            for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
              v = v * 8 + char32_t(s[i++] - '0');
            AppendUtf8(out, v);
          } else {
            out += e;  // \\, \", \] and any other character stand for themselves
          }
      }
    }
    return false;
  }

  const std::string& name_;
  std::string owned_;      // the decoded text when it is not the input itself
  std::string_view text_;  // the whole file as UTF-8
  // Start of the next unread line in text_.
  std::size_t pos_ = 0;
  // Number of the line read last, counted from 1; Decode borrows it for its own errors.
  std::size_t lineNo_ = 0;
  Format format_ = Format::Unicode;
  Registry registry_;
  // Path below HKEY_LOCAL_MACHINE, without the root name.
  std::string currentKey_;
  // Set by the first key line and never cleared; until then a value line is an error.
  bool inKey_ = false;
  // False while the current key is deleted or belongs to another hive: its values are checked but
  // not stored.
  bool keep_ = false;
};

}  // namespace

// The parser lives only for this call, so bytes and name need not be kept by the caller for its
// sake afterwards.
Registry Registry::Parse(std::string_view bytes, const std::string& name) {
  return Parser(bytes, name).Run();
}

}  // namespace platform
