/*
 * Builds the About dialog entirely in its constructor: a banner, a text block and a close button
 * at fixed positions. The product site line is the only text taken from the settings passed in.
 */
#include "app/ui/Unit2.h"

#include "app/core/IssueNames.h"
#include "app/ui/Controls.h"
#include "app/ui/Pictures.h"

namespace ui {

// The link settings are read only while this runs; no reference to them is kept.
TForm2::TForm2(const app::LinkSettings& links, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Marnivale"));
  setFixedSize(296, 288);
  Picture(this, Banner(QSize(280, 64), QStringLiteral("monthly issue 09/2008")), QRect(8, 8, 280, 64), "Image1");
  const QString site = QString::fromStdString(links.ProductSiteShown());
  Memo(this,
       {QString(), QStringLiteral("  Marnivale 09/2008"), QStringLiteral("  the monthly issue of the"),
        QStringLiteral("  Marnivale-DataBase"), QString(), QStringLiteral("  PC cheats, walkthroughs and"),
        QStringLiteral("  console cheats of the month."), QString(), QStringLiteral("  Made by the Marnivale team"),
        QStringLiteral("  ") + site},
       QRect(8, 80, 280, 168), "Memo1");
  // Centred by hand in the fixed width: (296 - 100) / 2 = 98.
  auto* close = SpeedButton(this, QStringLiteral("Close"), QStringLiteral(" Close "), QRect(98, 256, 100, 24),
                            "SpeedButton1");
  // Accepting ends the exec() loop in TForm4::AboutClick, which ignores the result.
  connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
  CentreOnScreen(*this);
}

}  // namespace ui
