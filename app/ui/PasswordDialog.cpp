/*
 * Asks for a file's password in a modal dialog. AskFilePassword() builds the dialog, runs it until
 * a button or the window's close ends it, and reads the edit field only after acceptance.
 */
#include "app/ui/PasswordDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

TPasswordDialog::TPasswordDialog(std::string_view path, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("PasswordDialog"));
  // The length is passed along because a string_view need not end in a null character.
  setWindowTitle(QStringLiteral("Password for \"") + QString::fromUtf8(path.data(), qsizetype(path.size())) +
                 QStringLiteral("\""));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter password: "), this));
  edit_ = new QLineEdit(this);
  edit_->setEchoMode(QLineEdit::Password);
  layout->addWidget(edit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  setMinimumWidth(320);
}

std::optional<std::string> AskFilePassword(std::string_view path, QWidget* parent) {
  TPasswordDialog dialog(path, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // OK on an empty field returns an empty string, which callers can tell from the nullopt of a
  // cancelled prompt.
  return dialog.Edit().text().toStdString();
}

}  // namespace ui
