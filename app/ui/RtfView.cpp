/*
 * Turns parsed rich text, or the raw bytes of a memo, into the contents of a Qt document. ShowMemo
 * tests the bytes first: rich text goes through ReadRtf to FillDocument, anything else is decoded
 * and set as plain text. Both routes clear the document and set its default font before adding
 * text.
 */
#include "app/ui/RtfView.h"

#include <QFontDatabase>
#include <QTextBlock>
#include <QTextCursor>

#include "platform/Text.h"

namespace ui {

namespace {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

Qt::Alignment ToQt(platform::RtfAlignment a) {
  switch (a) {
    case platform::RtfAlignment::Center: return Qt::AlignHCenter;
    case platform::RtfAlignment::Right: return Qt::AlignRight;
    case platform::RtfAlignment::Justify: return Qt::AlignJustify;
    case platform::RtfAlignment::Left: break;
  }
  return Qt::AlignLeft;
}

}  // namespace

void FillDocument(QTextDocument& doc, const platform::RtfDocument& rtf, const QFont& baseFont) {
  doc.clear();
  doc.setDefaultFont(baseFont);
  QTextCursor cursor(&doc);
  // The installed faces do not change while the program runs.
  static const QStringList families = QFontDatabase::families();
  bool first = true;
  for (const platform::RtfParagraph& p : rtf.paragraphs) {
    QTextBlockFormat block;
    block.setAlignment(ToQt(p.alignment));
    // A cleared document still holds one empty block. The first paragraph formats that block,
    // since inserting another would leave a blank line at the top.
    if (first) cursor.setBlockFormat(block);
    else cursor.insertBlock(block);
    first = false;
    for (const platform::RtfRun& r : p.runs) {
      QTextCharFormat f;
      f.setFontWeight(r.format.bold ? QFont::Bold : QFont::Normal);
      f.setFontItalic(r.format.italic);
      f.setFontUnderline(r.format.underline);
      // Sizes come in half points, so 23 gives 11.5 points; zero or less falls back to the base
      // font's size.
      f.setFontPointSize(r.format.halfPoints > 0 ? r.format.halfPoints / 2.0 : baseFont.pointSizeF());
      const QString family = Utf8(r.format.fontName);
      f.setFontFamilies({!family.isEmpty() && families.contains(family, Qt::CaseInsensitive) ? family
                                                                                           : baseFont.family()});
      if (r.format.hasColor) f.setForeground(QColor::fromRgb(QRgb(0xFF000000u | r.format.color)));
      // A line break inside a paragraph is Qt's line separator.
      QString text = Utf8(r.text);
      text.replace(QChar('\n'), QChar(0x2028));
      cursor.insertText(text, f);
    }
  }
}

void ShowMemo(QTextDocument& doc, std::string_view bytes, const QFont& baseFont) {
  if (platform::LooksLikeRtf(bytes)) {
    FillDocument(doc, platform::ReadRtf(bytes), baseFont);
    return;
  }
  doc.clear();
  doc.setDefaultFont(baseFont);
  QString text = Utf8(platform::Cp1252ToUtf8(bytes));
  // Pairs go first: if lone carriage returns were replaced before them, each pair would become two
  // line breaks.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  doc.setPlainText(text);
}

}  // namespace ui
