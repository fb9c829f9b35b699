/*
 * Creates and places the forms' small widgets. The factory functions build a widget under its
 * parent, which then owns it, and pass it through Place for position and name.
 */
#include "app/ui/Controls.h"

#include <QGuiApplication>
#include <QScreen>

namespace ui {

TSpeedButton::TSpeedButton(const QString& caption, const QString& hint, QWidget* parent) : QToolButton(parent) {
  setText(caption);
  setToolTip(hint);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus where it was, for instance in a grid.
  setFocusPolicy(Qt::NoFocus);
}

namespace {
// Returns the pointer it was given with its own type, so callers can go on setting it up. A null
// name leaves the object name unset.
template <typename W>
W* Place(W* w, QRect at, const char* name) {
  w->setGeometry(at);
  if (name) w->setObjectName(QString::fromLatin1(name));
  return w;
}
}  // namespace

TSpeedButton* SpeedButton(QWidget* parent, const QString& caption, const QString& hint, QRect at, const char* name) {
  return Place(new TSpeedButton(caption, hint, parent), at, name);
}

QGroupBox* Group(QWidget* parent, const QString& caption, QRect at, const char* name) {
  return Place(new QGroupBox(caption, parent), at, name);
}

QLabel* Label(QWidget* parent, const QString& text, QRect at, const char* name) {
  return Place(new QLabel(text, parent), at, name);
}

QPlainTextEdit* Memo(QWidget* parent, const QStringList& lines, QRect at, const char* name) {
  auto* m = Place(new QPlainTextEdit(parent), at, name);
  m->setReadOnly(true);
  m->setLineWrapMode(QPlainTextEdit::NoWrap);
  m->setPlainText(lines.join(QChar('\n')));
  m->setFocusPolicy(Qt::ClickFocus);
  return m;
}

QLabel* Picture(QWidget* parent, const QPixmap& pixmap, QRect at, const char* name) {
  auto* l = Place(new QLabel(parent), at, name);
  l->setPixmap(pixmap);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

TStatusBar::TStatusBar(std::array<int, 3> widths, QWidget* parent) : QWidget(parent) {
  int x = 0;
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    auto* p = new QLabel(this);
    p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    p->setIndent(3);
    p->setObjectName(QStringLiteral("Panel%1").arg(i));
    p->move(x, 1);
    // Each panel is 2 pixels narrower than its width, which leaves a gap before the next. Widths
    // 100, 200 and 300 give panels at x 0, 100 and 300, sized 98, 198 and 298.
    p->resize(widths[i] - 2, 18);
    x += widths[i];
    panels_[i] = p;
  }
}

void CentreOnScreen(QWidget& w) {
  QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Uses the window's current size, so size it first. An 800 by 600 window on a 1920 by 1080 area
  // at the origin lands at 559, 239.
  w.move(area.center() - QPoint(w.width() / 2, w.height() / 2));
}

}  // namespace ui
