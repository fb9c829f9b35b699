// The main window as the update run's view: the work field, the progress bar, the views let go
// of their tables during a merge, and each merged edition's check mark with " Succsessful ".
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "IssueFixture.h"
#include "app/core/InstalledEdition.h"
#include "app/core/LinkSettings.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/Unit1.h"

using namespace uitest;

namespace {

// Plays what a run tells its window, and notes what the window's views looked like meanwhile.
class ScriptedRun final : public app::UpdateRunHook {
 public:
  ui::TForm1* window = nullptr;
  bool viewsClosedDuringMerge = false;
  app::UpdateEntry entry{};

  bool Available() const override { return true; }
  void Run(app::UpdateEntry e, app::UpdateRunView& view) override {
    entry = e;
    view.SetWaitCursor(true);
    view.SetWorkFolder("C:\\Ed2004\\");
    view.CloseIssueViews();
    viewsClosedDuringMerge = !window->Table1().Active() && !window->tabelle4().Active() && !window->tabelle5().Active();
    view.SetProgress(9, 4);
    view.OpenIssueViews();
    view.EditionMerged(*app::FindEdition("Base2004"));
    view.SetWaitCursor(false);
  }
};

TEST(UpdatePage, MainWindowShowsTheRunAsItGoes) {
  IssueFixture issue({{"A", "a", ""}}, {{"B", "b", ""}}, {{"C", "c", "PSP"}});
  platform::Registry registry;
  app::LinkSettings links;
  ScriptedRun run;
  ui::TForm1 main(registry, links, run, nullptr);
  run.window = &main;
  main.show();
  main.PageControl1().setCurrentIndex(ui::kPageUpdate);
  QApplication::processEvents();

  auto label = [&](const char* name) { return main.findChild<QLabel*>(QString::fromLatin1(name)); };
  ASSERT_NE(label("Label28"), nullptr);
  EXPECT_FALSE(label("Label28")->isVisible());
  EXPECT_FALSE(label("Image14")->isVisible());

  main.UpdateClick();
  EXPECT_EQ(run.entry, app::UpdateEntry::MainWindow);
  EXPECT_TRUE(run.viewsClosedDuringMerge);
  EXPECT_TRUE(main.Table1().Active() && main.tabelle4().Active() && main.tabelle5().Active());
  EXPECT_EQ(main.Edit3().text(), QStringLiteral("C:\\Ed2004\\"));
  auto* bar = main.findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum(), 9);
  EXPECT_EQ(bar->value(), 4);
  EXPECT_TRUE(label("Label28")->isVisible());
  EXPECT_TRUE(label("Image14")->isVisible());
  // Only the merged edition's mark shows.
  EXPECT_FALSE(label("Image15")->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
