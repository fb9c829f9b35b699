// The About box of the start screen.
#pragma once

#include <QDialog>

#include "app/core/LinkSettings.h"

namespace ui {

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  TForm2(const app::LinkSettings& links, QWidget* owner);
};

}  // namespace ui
