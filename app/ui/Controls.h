// The small controls the forms are built from, placed at fixed positions as the forms are
// laid out: the flat glyph button, framed groups, read-only memos, labels and the status bar.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>
#include <array>

namespace ui {

// The flat button with caption and hint: raised only under the mouse.
class TSpeedButton : public QToolButton {
  Q_OBJECT
 public:
  TSpeedButton(const QString& caption, const QString& hint, QWidget* parent);
};

TSpeedButton* SpeedButton(QWidget* parent, const QString& caption, const QString& hint, QRect at,
                          const char* name = nullptr);
QGroupBox* Group(QWidget* parent, const QString& caption, QRect at, const char* name = nullptr);
QLabel* Label(QWidget* parent, const QString& text, QRect at, const char* name = nullptr);
// A read-only memo whose lines are kept as given (no wrapping).
QPlainTextEdit* Memo(QWidget* parent, const QStringList& lines, QRect at, const char* name = nullptr);
// A picture drawn for the program (see Pictures.h) on a label.
QLabel* Picture(QWidget* parent, const QPixmap& pixmap, QRect at, const char* name = nullptr);

// The status bar: panels of fixed widths, sunken, left to right.
class TStatusBar : public QWidget {
  Q_OBJECT
 public:
  TStatusBar(std::array<int, 3> widths, QWidget* parent);
  QLabel& Panel(int i) { return *panels_.at(std::size_t(i)); }
  QString PanelText(int i) const { return panels_.at(std::size_t(i))->text(); }
  void SetPanelText(int i, const QString& text) { panels_.at(std::size_t(i))->setText(text); }

 private:
  std::array<QLabel*, 3> panels_{};
};

// Centres a top-level window on the screen it would appear on.
void CentreOnScreen(QWidget& w);

}  // namespace ui
