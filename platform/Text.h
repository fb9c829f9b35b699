// Windows-1252 text, the engines' character set, and its conversion to and from UTF-8 at the
// edges (tools, UI, file names).
#pragma once

#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace platform {

// Every byte maps to one code point; the five bytes Windows-1252 leaves undefined map to the
// C1 controls of the same value, as the system's own conversion does, so nothing is lost.
std::string Cp1252ToUtf8(std::string_view ansi);
// Characters Windows-1252 cannot hold, and malformed UTF-8, become '?'.
AnsiString Utf8ToCp1252(std::string_view utf8);

char32_t Cp1252ToCodePoint(unsigned char c);
// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);
// UTF-16 units (wide-string fields) to and from Windows-1252; characters the code page cannot
// hold, and unpaired surrogates, become '?'.
std::u16string Cp1252ToUtf16(std::string_view ansi);
AnsiString Utf16ToCp1252(std::u16string_view wide);

// ASCII-only case mapping (A-Z / a-z), as the engines' own comparisons use it.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
std::string AsciiUpper(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace platform
