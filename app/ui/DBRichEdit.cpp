#include "app/ui/DBRichEdit.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QShowEvent>

#include "app/ui/Application.h"
#include "app/ui/RtfView.h"
#include "platform/DataSet.h"

namespace ui {

QFont TextViewFont() {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
  f.setFixedPitch(true);
  f.setPointSize(10);
  return f;
}

TDBRichEdit::TDBRichEdit(std::string field, QWidget* parent) : QTextEdit(parent), field_(std::move(field)) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFont(TextViewFont());
  document()->setDefaultFont(TextViewFont());
}

TDBRichEdit::~TDBRichEdit() { SetDataSource(nullptr); }

void TDBRichEdit::BindTo(platform::TDataSource* source) {
  SetDataSource(source);
  Load();
}

void TDBRichEdit::showEvent(QShowEvent* e) {
  QTextEdit::showEvent(e);
  if (stale_) Load();
}

void TDBRichEdit::Load() {
  // A hidden view (the main window before it is first shown, another page) reads nothing:
  // the start does not wait for three memos nobody sees.
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  stale_ = false;
  std::string bytes;
  platform::TDataSet* ds = DataSet();
  try {
    if (Active() && !ds->IsEmpty())
      if (platform::TField* f = ds->FindField(field_)) bytes = f->AsString();
  } catch (const std::exception& e) {
    // A memo that cannot be read (a damaged blob file) shows as empty, and says why.
    bytes.clear();
    ReportException(e);
  }
  // Reading the rows of a grid tells every view that the records changed; the text stays
  // as long as the record's memo is the same.
  if (loaded_ && bytes == shown_) return;
  shown_ = std::move(bytes);
  loaded_ = true;
  ShowMemo(*document(), shown_, TextViewFont());
  moveCursor(QTextCursor::Start);
}

void TDBRichEdit::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  QAction* copyAction = menu.addAction(QStringLiteral("copy"), this, &QTextEdit::copy);
  copyAction->setEnabled(textCursor().hasSelection());
  menu.addAction(QStringLiteral("Select all"), this, &QTextEdit::selectAll);
  menu.exec(e->globalPos());
}

}  // namespace ui
