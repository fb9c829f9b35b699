#include "platform/RtfWriter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/Text.h"

namespace platform {

namespace {

// Decodes one UTF-8 sequence at s[i]; a broken sequence yields U+FFFD and moves one byte on.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + std::size_t(length) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(s[i + std::size_t(k)]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += std::size_t(length);
  return cp;
}

void AppendHex(std::string& out, unsigned char b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\'%02x", b);
  out += buf;
}

// \uN takes a signed 16-bit unit; the '?' after it is for readers that do not know \u.
void AppendUnicodeUnit(std::string& out, char32_t unit) {
  out += "\\u" + std::to_string(unit >= 0x8000 ? int(unit) - 0x10000 : int(unit)) + '?';
}

// One character of text or of a font name.
void AppendChar(std::string& out, char32_t cp) {
  if (cp == '\\' || cp == '{' || cp == '}') {
    out += '\\';
    out += char(cp);
  } else if (cp == '\t') {
    out += "\\tab ";
  } else if (cp == '\n') {
    out += "\\line ";
  } else if (cp < 0x20 || cp == 0x7F) {
    // Other control characters are not text.
  } else if (cp < 0x80) {
    out += char(cp);
  } else {
    std::string utf8;
    AppendUtf8(utf8, cp);
    const AnsiString ansi = Utf8ToCp1252(utf8);
    if (ansi.size() == 1 && Cp1252ToCodePoint(static_cast<unsigned char>(ansi[0])) == cp) {
      AppendHex(out, static_cast<unsigned char>(ansi[0]));
    } else if (cp > 0xFFFF) {
      AppendUnicodeUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
      AppendUnicodeUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      AppendUnicodeUnit(out, cp);
    }
  }
}

void AppendText(std::string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) AppendChar(out, NextCodePoint(utf8, i));
}

template <typename T>
int IndexOf(std::vector<T>& table, const T& value) {
  auto it = std::find(table.begin(), table.end(), value);
  if (it == table.end()) it = table.insert(table.end(), value);
  return int(it - table.begin());
}

const char* AlignmentWord(RtfAlignment a) {
  switch (a) {
    case RtfAlignment::Center: return "\\qc";
    case RtfAlignment::Right: return "\\qr";
    case RtfAlignment::Justify: return "\\qj";
    case RtfAlignment::Left: break;
  }
  return "\\ql";
}

}  // namespace

std::string WriteRtf(const RtfDocument& doc, const RtfWriteOptions& options) {
  // Font 0 is the default font; colour 0 is the empty "auto" entry the reader takes as the
  // view's own colour, so only runs with a colour of their own get a \cf.
  std::vector<std::string> fonts{options.defaultFont};
  std::vector<std::uint32_t> colors;
  std::string body;
  for (std::size_t p = 0; p < doc.paragraphs.size(); ++p) {
    const RtfParagraph& para = doc.paragraphs[p];
    body += "\\pard";
    body += AlignmentWord(para.alignment);
    for (const RtfRun& run : para.runs) {
      if (run.text.empty()) continue;
      const RtfCharFormat& f = run.format;
      body += "{\\f" + std::to_string(IndexOf(fonts, f.fontName.empty() ? options.defaultFont : f.fontName));
      const int halfPoints = f.halfPoints > 0 ? f.halfPoints : options.defaultHalfPoints;
      if (halfPoints > 0) body += "\\fs" + std::to_string(halfPoints);
      if (f.bold) body += "\\b";
      if (f.italic) body += "\\i";
      if (f.underline) body += "\\ul";
      if (f.hasColor) body += "\\cf" + std::to_string(IndexOf(colors, f.color & 0xFFFFFFu) + 1);
      body += ' ';
      AppendText(body, run.text);
      body += '}';
    }
    if (p + 1 < doc.paragraphs.size()) body += "\\par";
    body += "\r\n";
  }

  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl";
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    out += "{\\f" + std::to_string(i) + "\\fnil\\fcharset0 ";
    // A ';' would end the name early.
    std::string name = fonts[i];
    std::erase(name, ';');
    AppendText(out, name);
    out += ";}";
  }
  out += "}\r\n";
  if (!colors.empty()) {
    out += "{\\colortbl ;";
    for (std::uint32_t c : colors)
      out += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
             std::to_string(c & 0xFF) + ';';
    out += "}\r\n";
  }
  out += "\\viewkind4\\uc1";
  out += body;
  out += "}\r\n";
  return out;
}

}  // namespace platform
