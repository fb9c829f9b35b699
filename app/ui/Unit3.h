// The Credits box of the browsing pages.
#pragma once

#include <QDialog>

namespace ui {

class TForm3 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm3(QWidget* owner);
};

}  // namespace ui
