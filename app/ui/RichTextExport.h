// A Qt text document as the platform's rich text (paragraphs of formatted runs), the other
// way round from RtfView's FillDocument: what the hidden rich-text controls save.
#pragma once

#include <QFont>
#include <QStringList>
#include <QTextDocument>

#include "platform/RtfReader.h"

namespace ui {

platform::RtfDocument ReadDocument(const QTextDocument& doc);

// Adds each line as a paragraph of its own at the end of doc, in font.
void AppendLines(QTextDocument& doc, const QStringList& lines, const QFont& font);

}  // namespace ui
