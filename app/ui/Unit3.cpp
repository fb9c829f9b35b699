/*
 * Builds the Credits dialog in its constructor: a group box holding a frameless read-only text,
 * and a close button that accepts the dialog.
 */
#include "app/ui/Unit3.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include "app/ui/Controls.h"

namespace ui {

TForm3::TForm3(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral(" Credits "));
  setFixedSize(248, 281);
  QGroupBox* group = Group(this, QStringLiteral("[ Credits ] "), QRect(6, 4, 236, 236), "GroupBox1");
  auto* text = new QTextEdit(group);
  text->setObjectName(QStringLiteral("RichEdit1"));
  text->setGeometry(8, 20, 220, 206);
  text->setReadOnly(true);
  text->setFrameShape(QFrame::NoFrame);
  // With the viewport unfilled, the group box background shows behind the text.
  text->viewport()->setAutoFillBackground(false);
  text->setPlainText(QStringLiteral("\nand much more..."));
  // Alignment belongs to each text block, so the text must be set first. The leading newline gives
  // two blocks here, an empty one and the visible line, and both are centred.
  for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next()) {
    QTextCursor c(b);
    QTextBlockFormat f = b.blockFormat();
    f.setAlignment(Qt::AlignHCenter);
    c.setBlockFormat(f);
  }
  auto* close = SpeedButton(this, QStringLiteral("-[ close ]-"), QString(), QRect(64, 248, 120, 26), "SpeedButton1");
  connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
  CentreOnScreen(*this);
}

}  // namespace ui
