// Rich text of the platform's reader turned into a Qt text document.
#pragma once

#include <QFont>
#include <QTextDocument>
#include <string_view>

#include "platform/RtfReader.h"

namespace ui {

// Fills doc with the paragraphs and runs; baseFont serves where the text names no font or a
// font this machine does not have, and no size.
void FillDocument(QTextDocument& doc, const platform::RtfDocument& rtf, const QFont& baseFont);

// A memo's bytes (Windows-1252) as the text views show them: rich text formatted, anything
// else as plain text.
void ShowMemo(QTextDocument& doc, std::string_view bytes, const QFont& baseFont);

}  // namespace ui
