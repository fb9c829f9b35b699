// The index-build progress window and the file password prompt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cmath>

#include "app/ui/KvtGauge.h"
#include "app/ui/PasswordDialog.h"

namespace {

// Follows one build through its reports: the first flag opens the window and locks the controls,
// the second closes it and unlocks them.
TEST(BuildIndexProgress, WindowBetweenStartAndFinish) {
  QWidget controls;
  controls.show();
  ui::TBuildIndexProgress progress(&controls);
  EXPECT_EQ(progress.Window(), nullptr);
  progress.Report("cheat", 0.0, true, false);
  ASSERT_NE(progress.Window(), nullptr);
  EXPECT_TRUE(progress.Window()->isVisible());
  EXPECT_EQ(progress.Window()->windowTitle(), QStringLiteral("Building indexes..."));
  EXPECT_EQ(progress.Window()->Label1().text(), QStringLiteral("cheat"));
  EXPECT_FALSE(controls.isEnabled());
  // Half a percent rounds up (12.5 shows 13), values outside 0 to 100 are clamped, and NaN shows
  // 0. The closing 50 checks that the gauge still works after the odd values.
  struct Step {
    double percent;
    int shown;
  } steps[] = {{12.4, 12}, {12.5, 13}, {99.6, 100}, {-3, 0}, {250, 100}, {NAN, 0}, {50, 50}};
  for (const Step& s : steps) {
    progress.Report("cheat", s.percent, false, false);
    EXPECT_EQ(progress.Window()->Gauge().Progress(), s.shown) << s.percent;
  }
  progress.Report("cheat", 100, false, true);
  EXPECT_EQ(progress.Window(), nullptr);
  EXPECT_TRUE(controls.isEnabled());
  // Reports after the finish show nothing.
  progress.Report("cheat", 40, false, false);
  EXPECT_EQ(progress.Window(), nullptr);
}

TEST(BuildIndexProgress, ControlsComeBackWhenTheReportsStopEarly) {
  QWidget controls;
  {
    // The block destroys the progress object with no finishing report sent, as when a build breaks
    // off. Its destructor has to enable the controls again.
    ui::TBuildIndexProgress progress(&controls);
    progress.Report("walk", 10, true, false);
    EXPECT_FALSE(controls.isEnabled());
  }
  EXPECT_TRUE(controls.isEnabled());
}

TEST(FilePassword, PromptAnswersWithTheTypedTextOrNothing) {
  struct Case {
    bool accept;
    const char* typed;
  } cases[] = {{true, "s3cret pass"}, {true, ""}, {false, "typed but cancelled"}};
  for (const Case& c : cases) {
    // Queued before the call, because AskFilePassword blocks until the dialog is closed. The timer
    // fires inside the dialog's own event loop and plays the user.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<ui::TPasswordDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Password for \"\\cheat.dat\""));
      EXPECT_NE(dialog->findChild<QLabel*>(), nullptr);
      EXPECT_EQ(dialog->findChild<QLabel*>()->text(), QStringLiteral("Enter password: "));
      EXPECT_EQ(dialog->Edit().echoMode(), QLineEdit::Password);
      dialog->Edit().setText(QString::fromUtf8(c.typed));
      c.accept ? dialog->accept() : dialog->reject();
    });
    const std::optional<std::string> answer = ui::AskFilePassword("\\cheat.dat");
    // An accepted empty text is still an answer; only cancelling gives none, whatever was typed.
    ASSERT_EQ(answer.has_value(), c.accept) << c.typed;
    if (answer) {
      EXPECT_EQ(*answer, c.typed);
    }
  }
}

}  // namespace
