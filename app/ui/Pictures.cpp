/*
 * Paints three kinds of picture into pixmaps, with fonts, strokes and positions derived from the
 * requested size so that they scale with it. Later strokes cover earlier ones, so the drawing
 * order is background, then text or outline. QPixmap needs the GUI application object to exist
 * before these functions are called.
 */
#include "app/ui/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ui {

QPixmap Banner(QSize size, const QString& subtitle) {
  QPixmap pm(size);
  QPainter p(&pm);
  QLinearGradient g(0, 0, size.width(), size.height());
  g.setColorAt(0, QColor(0x10, 0x1c, 0x4a));
  g.setColorAt(0.6, QColor(0x2a, 0x4f, 0x9c));
  g.setColorAt(1, QColor(0x8a, 0xb4, 0xe8));
  p.fillRect(pm.rect(), g);
  // A few faint diagonal stripes, as the period's banners liked them.
  p.setPen(QPen(QColor(255, 255, 255, 28), 6));
  // Drawn without smoothing: wide smoothed strokes over a large picture cost more start-up
  // time than they are worth.
  for (int x = -size.height(); x < size.width(); x += 22) p.drawLine(x, size.height(), x + size.height(), 0);
  p.setRenderHint(QPainter::Antialiasing);
  QFont title(QStringLiteral("DejaVu Serif"));
  title.setBold(true);
  // A banner 60 high gets a 24 pixel title in the upper 36 rows and a 12 pixel subtitle below;
  // small banners stop shrinking at 12 and 9.
  title.setPixelSize(std::max(12, size.height() * 2 / 5));
  title.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  p.setFont(title);
  const QRect top(8, 2, size.width() - 16, size.height() * 3 / 5);
  p.setPen(QColor(0, 0, 0, 120));
  // The shadow goes down first, two pixels right and below, so the yellow title lies over it.
  p.drawText(top.translated(2, 2), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("MARNIVALE"));
  p.setPen(QColor(0xff, 0xd8, 0x4a));
  p.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("MARNIVALE"));
  QFont sub(QStringLiteral("DejaVu Sans"));
  sub.setPixelSize(std::max(9, size.height() / 5));
  p.setFont(sub);
  p.setPen(Qt::white);
  p.drawText(QRect(10, size.height() * 3 / 5, size.width() - 20, size.height() * 2 / 5 - 2),
             Qt::AlignLeft | Qt::AlignVCenter, subtitle);
  p.setPen(QColor(0xff, 0xd8, 0x4a));
  p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
  return pm;
}

QPixmap Emblem(QSize size, const QString& text, QColor tint) {
  QPixmap pm(size);
  // A new pixmap has undefined content; clearing it keeps the corners outside the rounded box
  // transparent.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, size.height());
  g.setColorAt(0, tint.lighter(160));
  g.setColorAt(1, tint.darker(130));
  QPainterPath box;
  // Inset by one pixel so the outline is not cut off at the pixmap's edge.
  box.addRoundedRect(QRectF(pm.rect()).adjusted(1, 1, -1, -1), 6, 6);
  p.fillPath(box, g);
  p.setPen(QPen(tint.darker(180), 1));
  p.drawPath(box);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setBold(true);
  // A quarter of the height, held between 9 and 18: height 48 gives 12, height 100 gives 18.
  f.setPixelSize(std::max(9, std::min(size.height() / 4, 18)));
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pm.rect().adjusted(6, 4, -6, -4), Qt::AlignCenter | Qt::TextWordWrap, text);
  return pm;
}

QPixmap CheckMark(QSize size) {
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(0x1f, 0x9d, 0x3a), std::max(2.0, size.width() / 6.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  const qreal w = size.width(), h = size.height();
  // The points are fractions of the size, short stroke down, then long stroke up. They stay clear
  // of the edges to leave room for the round pen, which is 4 wide at a width of 24.
  p.drawPolyline(QPolygonF({QPointF(w * 0.18, h * 0.55), QPointF(w * 0.42, h * 0.78), QPointF(w * 0.84, h * 0.24)}));
  return pm;
}

}  // namespace ui
