#include "app/ui/RichTextExport.h"

#include <QTextBlock>
#include <QTextCursor>
#include <cmath>

namespace ui {

namespace {

platform::RtfAlignment FromQt(Qt::Alignment a) {
  if (a & Qt::AlignHCenter) return platform::RtfAlignment::Center;
  if (a & Qt::AlignRight) return platform::RtfAlignment::Right;
  if (a & Qt::AlignJustify) return platform::RtfAlignment::Justify;
  return platform::RtfAlignment::Left;
}

platform::RtfCharFormat FromQt(const QTextCharFormat& f, const QFont& docFont) {
  platform::RtfCharFormat out;
  const QFont font = f.font().resolve(docFont);
  out.bold = font.weight() >= QFont::Bold;
  out.italic = font.italic();
  out.underline = font.underline();
  if (font.pointSizeF() > 0) out.halfPoints = int(std::lround(font.pointSizeF() * 2));
  out.fontName = font.family().toStdString();
  if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
    out.hasColor = true;
    out.color = f.foreground().color().rgb() & 0xFFFFFFu;
  }
  return out;
}

}  // namespace

platform::RtfDocument ReadDocument(const QTextDocument& doc) {
  platform::RtfDocument out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    platform::RtfParagraph p;
    p.alignment = FromQt(b.blockFormat().alignment());
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (!frag.isValid()) continue;
      QString text = frag.text();
      // Qt's line separator is a break inside the paragraph.
      text.replace(QChar(0x2028), QChar('\n'));
      p.runs.push_back({text.toStdString(), FromQt(frag.charFormat(), doc.defaultFont())});
    }
    out.paragraphs.push_back(std::move(p));
  }
  return out;
}

void AppendLines(QTextDocument& doc, const QStringList& lines, const QFont& font) {
  QTextCursor cursor(&doc);
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat plain;
  plain.setFont(font);
  const bool empty = doc.isEmpty();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // An empty document already has the block the first line goes into.
    if (!(empty && i == 0)) cursor.insertBlock(QTextBlockFormat(), plain);
    cursor.insertText(lines[i], plain);
  }
}

}  // namespace ui
