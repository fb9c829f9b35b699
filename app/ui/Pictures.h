// The program's pictures, drawn here rather than shipped: banners, emblems and the check
// mark of an updated edition.
#pragma once

#include <QPixmap>
#include <QString>

namespace ui {

// A banner: a dark-to-light gradient band with the product's name and a subtitle.
QPixmap Banner(QSize size, const QString& subtitle);
// A framed emblem with a short text (picture groups of the pages).
QPixmap Emblem(QSize size, const QString& text, QColor tint);
// The green tick shown beside an edition once it was updated.
QPixmap CheckMark(QSize size);

}  // namespace ui
