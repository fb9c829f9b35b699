/*
 * Carries text documents out of Qt and lines into them. ReadDocument() turns blocks into RTF
 * paragraphs and their fragments into runs, using the two FromQt() conversions; AppendLines() adds
 * plain lines at the end; PrintDocument() lays out a copy for the printer and draws it page by
 * page.
 */
#include "app/ui/RichTextExport.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextCursor>
#include <cmath>
#include <memory>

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
  // Attributes the fragment sets itself win; the rest come from the document's font.
  const QFont font = f.font().resolve(docFont);
  out.bold = font.weight() >= QFont::Bold;
  out.italic = font.italic();
  out.underline = font.underline();
  // A font sized in pixels reports a point size of -1, and halfPoints then keeps its default. 10.5
  // points become 21.
  if (font.pointSizeF() > 0) out.halfPoints = int(std::lround(font.pointSizeF() * 2));
  out.fontName = font.family().toStdString();
  // Only a colour set on the text itself is passed on; the mask drops the alpha byte.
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
    // An empty block is kept as a paragraph without runs, so blank lines survive.
    out.paragraphs.push_back(std::move(p));
  }
  return out;
}

void AppendLines(QTextDocument& doc, const QStringList& lines, const QFont& font) {
  QTextCursor cursor(&doc);
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat plain;
  plain.setFont(font);
  // Taken before the loop, since the first inserted line changes the answer.
  const bool empty = doc.isEmpty();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // An empty document already has the block the first line goes into.
    if (!(empty && i == 0)) cursor.insertBlock(QTextBlockFormat(), plain);
    cursor.insertText(lines[i], plain);
  }
}

void PrintDocument(const QTextDocument& source, QPrinter& printer) {
  QPainter painter;
  if (!painter.begin(&printer)) return;
  // Laid out again for the printer's resolution, so the copy does not disturb the control.
  std::unique_ptr<QTextDocument> doc(source.clone());
  doc->documentLayout()->setPaintDevice(&printer);
  // Frame margins are in the source's units; the layout scales them to the printer.
  double sourceDpi = 96;
  if (const QPaintDevice* d = source.documentLayout()->paintDevice()) sourceDpi = d->logicalDpiY();
  else if (const QScreen* screen = QGuiApplication::primaryScreen()) sourceDpi = screen->logicalDotsPerInchY();
  QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  // One centimetre in source units, about 37.8 at 96 dpi.
  frame.setMargin(sourceDpi / 2.54);
  doc->rootFrame()->setFrameFormat(frame);
  const QSizeF page(printer.width(), printer.height());
  doc->setPageSize(page);
  const int pages = doc->pageCount();
  for (int i = 0; i < pages; ++i) {
    if (i > 0) printer.newPage();
    painter.save();
    // The layout is one tall strip holding the pages one below another. With a page height of
    // 1000, the third page (i = 2) shifts the strip up by 2000, so the part from 2000 to 3000
    // lands on the paper.
    painter.translate(0, -i * page.height());
    const QRectF view(0, i * page.height(), page.width(), page.height());
    // Without the clip, lines of the neighbouring pages could run into this page's edges.
    painter.setClipRect(view);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = view;
    // Text without its own colour prints black, whatever the screen palette uses.
    context.palette.setColor(QPalette::Text, Qt::black);
    doc->documentLayout()->draw(&painter, context);
    painter.restore();
  }
  painter.end();
}

}  // namespace ui
