// Writes paragraphs of formatted runs as the rich text a rich-edit control stores, so that a
// word processor opens the file with its text and formatting and the RTF reader reads back the
// same paragraphs. Written: a font table and a colour table of the fonts and colours the runs
// use, paragraph alignment, bold, italic, underline, font size, font and colour per run, tabs
// (\tab) and line breaks inside a paragraph (\line). Text is Windows-1252 (\'hh above 0x7F);
// characters that code page lacks go as \uN with a '?' fallback.
#pragma once

#include <string>

#include "platform/RtfReader.h"

namespace platform {

struct RtfWriteOptions {
  // Used by runs that name no font; also the document's default font (\deff0).
  std::string defaultFont = "Courier New";
  // Used by runs without a size (halfPoints 0); 0 leaves the reader's own default.
  int defaultHalfPoints = 20;
};

// The document as RTF bytes. A paragraph ends with \par, except the last one.
std::string WriteRtf(const RtfDocument& doc, const RtfWriteOptions& options = {});

}  // namespace platform
