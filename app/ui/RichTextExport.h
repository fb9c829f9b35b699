// A Qt text document as the platform's rich text (paragraphs of formatted runs), the other
// way round from RtfView's FillDocument: what the hidden rich-text controls save.
#pragma once

#include <QFont>
#include <QPrinter>
#include <QStringList>
#include <QTextDocument>

#include "platform/RtfReader.h"

namespace ui {

platform::RtfDocument ReadDocument(const QTextDocument& doc);

// Adds each line as a paragraph of its own at the end of doc, in font.
void AppendLines(QTextDocument& doc, const QStringList& lines, const QFont& font);

// Prints doc on printer as one job, broken into pages, with a margin of a centimetre inside
// the printer's page area and nothing added (no page numbers).
void PrintDocument(const QTextDocument& doc, QPrinter& printer);

}  // namespace ui
