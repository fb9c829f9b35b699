// Reads the rich text a rich-edit control stores (the "Text" memos of the issue tables) into
// paragraphs of formatted runs, so that a view can show it without a rich-edit control.
// Covered: paragraphs and their alignment, bold, italic, underline, font size and name, the
// colour table, \par, \line, \tab, \'hh escapes in Windows-1252, \uN with its fallback
// characters, the usual typographic symbols, and the groups a view never shows (font and
// colour tables once read, style sheet, document information, pictures, objects, field
// instructions, every \* destination, \binN data). Anything else is passed over.
//
// The reader never fails: damaged input (unbalanced braces, a cut-off escape, huge numbers)
// gives whatever text could be read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RtfAlignment { Left, Center, Right, Justify };

struct RtfCharFormat {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int halfPoints = 0;    // \fsN; 0 when the text never said (the view's default size)
  std::string fontName;  // from the font table, UTF-8; empty when unknown
  bool hasColor = false;  // false: the view's default text colour (\cf0 or no \cf)
  std::uint32_t color = 0;  // 0xRRGGBB

  bool operator==(const RtfCharFormat&) const = default;
};

struct RtfRun {
  std::string text;  // UTF-8; '\t' for \tab, '\n' for \line
  RtfCharFormat format;
};

struct RtfParagraph {
  RtfAlignment alignment = RtfAlignment::Left;
  std::vector<RtfRun> runs;
};

struct RtfDocument {
  std::vector<RtfParagraph> paragraphs;
};

// True when the bytes start like rich text ("{\rtf", leading blanks allowed); anything else
// is shown as plain text.
bool LooksLikeRtf(std::string_view bytes);

RtfDocument ReadRtf(std::string_view bytes);

// The document's text: paragraphs joined by '\n'.
std::string RtfPlainText(const RtfDocument& doc);

}  // namespace platform
