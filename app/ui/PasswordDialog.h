// The prompt for the own password of a file inside a container: caption Password for "path",
// prompt "Enter password: ", the typed text hidden.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

class TPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  TPasswordDialog(std::string_view path, QWidget* parent = nullptr);
  QLineEdit& Edit() { return *edit_; }

 private:
  QLineEdit* edit_;
};

// Shows the prompt modally: the password typed (UTF-8) after OK, nothing when the dialog was
// closed any other way.
std::optional<std::string> AskFilePassword(std::string_view path, QWidget* parent = nullptr);

}  // namespace ui
