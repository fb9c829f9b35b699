// The start screen: the issue's counts from the main window's datasets, and Direct Update
// against the "not installed" memo as the registry says.
#include <gtest/gtest.h>

#include <QTest>
#include <memory>

#include "IssueFixture.h"
#include "app/core/LinkSettings.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit4.h"

using namespace uitest;

namespace {

// Titles gives n rows named from 1000 upwards, so Titles(2, "Cheat") yields "Cheat 1000" and
// "Cheat 1001". The names in one table therefore never collide, and n = 0 gives an empty table.
std::vector<Record> Titles(int n, const char* stem, const char* system = "") {
  std::vector<Record> out;
  for (int i = 0; i < n; ++i) out.push_back({std::string(stem) + " " + std::to_string(1000 + i), "text", system});
  return out;
}

// Builds the four little-endian bytes of a registry DWORD: Dword(7) is 07 00 00 00. The brace form
// makes a string of exactly four characters, so the zero bytes are kept instead of ending the text
// early.
platform::RegistryValue Dword(std::uint32_t v) {
  return {platform::REG_DWORD, std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}};
}

// Both windows over one registry, wired as a pair. Members initialise in declaration order, so
// links and update must stay above the two forms that take them. The main window is handed over in
// the constructor body because it is built after the start screen.
struct Windows {
  Windows(const platform::Registry& registry)
      : start(registry, links, update, nullptr), main(registry, links, update, nullptr) {
    start.SetMainWindow(&main);
  }
  app::LinkSettings links;
  app::NoUpdateRun update;
  ui::TForm4 start;
  ui::TForm1 main;
};

TEST(StartScreen, CountsOfTheThreeIssueTables) {
  struct Case {
    int pc, walks, console;
  } cases[] = {{0, 0, 0}, {12, 3, 5}, {1, 0, 140}};
  for (const Case& c : cases) {
    // Declared before the windows in each round, so the issue's tables outlive the forms that read
    // them.
    IssueFixture issue(Titles(c.pc, "Cheat"), Titles(c.walks, "Walk"), Titles(c.console, "Console", "Wii"));
    platform::Registry registry;
    Windows w(registry);
    w.start.show();
    EXPECT_EQ(w.start.Label5().text(), QString::number(c.pc));
    EXPECT_EQ(w.start.Label6().text(), QString::number(c.walks));
    EXPECT_EQ(w.start.Label7().text(), QString::number(c.console));
    w.start.hide();
  }
}

// The second show has to deal with two changes at once: tabelle4 is open and has grown from one
// row to two, while tabelle5 was left closed. Reusing the counts of the first show would leave
// Label6 at 1.
TEST(StartScreen, CountsFollowTheTablesWhenShownAgain) {
  IssueFixture issue(Titles(2, "Cheat"), Titles(1, "Walk"), Titles(1, "Console", "PSP"));
  platform::Registry registry;
  Windows w(registry);
  w.start.show();
  w.start.hide();
  // An update run closes the walkthrough view; showing the screen opens it again.
  w.main.tabelle4().Close();
  w.main.tabelle4().Open();
  w.main.tabelle4().AppendRecord({platform::Variant("Walk 2000")});
  w.main.tabelle5().Close();
  w.start.show();
  EXPECT_TRUE(w.main.tabelle5().Active());
  EXPECT_EQ(w.start.Label6().text(), QStringLiteral("2"));
  EXPECT_EQ(w.start.Label7().text(), QStringLiteral("1"));
}

// The button and the memo exclude each other. What decides is a Zahl value of type DWORD under an
// edition's key: a Cheat path alone or a Zahl stored as text does not count, and one edition is
// enough.
TEST(StartScreen, DirectUpdateOnlyWithAnInstalledEdition) {
  const std::string k = "SOFTWARE\\marnivale\\";
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture anything. That is why the key
    // prefix is passed in as a parameter.
    void (*fill)(platform::Registry&, const std::string&);
    bool offered;
  } cases[] = {
      {"empty registry", [](platform::Registry&, const std::string&) {}, false},
      {"Cheat without Zahl",
       [](platform::Registry& r, const std::string& k) { r.SetValue(k + "Base2001", "Cheat", {platform::REG_SZ, "C:\\x\\"}); },
       false},
      {"Zahl as a string",
       [](platform::Registry& r, const std::string& k) { r.SetValue(k + "Base2005", "Zahl", {platform::REG_SZ, "1"}); },
       false},
      {"one edition", [](platform::Registry& r, const std::string& k) { r.SetValue(k + "Base2006", "Zahl", Dword(1)); },
       true},
      {"the last edition only",
       [](platform::Registry& r, const std::string& k) { r.SetValue(k + "Base2008", "Zahl", Dword(7)); }, true},
  };
  IssueFixture issue(Titles(1, "Cheat"), Titles(1, "Walk"), Titles(1, "Console", "Wii"));
  for (const Case& c : cases) {
    platform::Registry registry;
    c.fill(registry, k);
    Windows w(registry);
    w.start.show();
    // isVisible is true only while the window around the widget is shown too, so these checks must
    // stay between show and hide.
    EXPECT_EQ(w.start.DirectUpdateButton().isVisible(), c.offered) << c.what;
    EXPECT_EQ(w.start.NotInstalledMemo().isVisible(), !c.offered) << c.what;
    if (!c.offered) {
      const QString memo = w.start.NotInstalledMemo().toPlainText();
      EXPECT_EQ(memo, QStringLiteral("\n           Marnivale-DataBase  \n  was not installed on your System."));
    }
    EXPECT_FALSE(w.start.ProgressBar1().isVisible());
    w.start.hide();
  }
}

TEST(StartScreen, EnterShowsTheMainWindowAndItsCloseEndsTheStartScreen) {
  IssueFixture issue(Titles(3, "Cheat"), Titles(1, "Walk"), Titles(1, "Console", "Wii"));
  platform::Registry registry;
  Windows w(registry);
  bool closed = false;
  QObject::connect(&w.start, &ui::TForm4::closed, [&] { closed = true; });
  w.start.show();
  // The click returns while the main window is still up, so that window is modal without a nested
  // event loop holding the caller. This lets the test check the state between entering and
  // leaving: start screen hidden, but closed not yet signalled.
  QTest::mouseClick(w.start.findChild<QAbstractButton*>(QStringLiteral("SpeedButton1")), Qt::LeftButton);
  EXPECT_FALSE(w.start.isVisible());
  EXPECT_TRUE(w.main.isVisible());
  EXPECT_TRUE(w.main.isModal());
  EXPECT_FALSE(closed);
  QTest::mouseClick(&w.main.BarButton(7), Qt::LeftButton);  // "-[ Exit ]-"
  EXPECT_FALSE(w.main.isVisible());
  EXPECT_TRUE(closed);
}

// Builds the form directly instead of through Windows, because it needs its own opener. The opener
// records the address and reports success, so nothing is launched, and the query part with its "?"
// and "&" must arrive unchanged.
TEST(StartScreen, NewVersionOpensTheConfiguredAddress) {
  IssueFixture issue({}, {}, {});
  platform::Registry registry;
  app::LinkSettings links;
  links.newVersion = "http://new.example/2008?x=1&y=2";
  app::NoUpdateRun update;
  std::vector<std::string> opened;
  ui::TForm4 start(registry, links, update, [&](const std::string& a) {
    opened.push_back(a);
    return true;
  });
  auto* button = start.findChild<QAbstractButton*>(QStringLiteral("SpeedButton4"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("       -[ New version of Marnivale-DataBase 2008 ]-             "));
  start.show();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{links.newVersion});
}

TEST(StartScreen, FixedSizeAndCaption) {
  IssueFixture issue({}, {}, {});
  platform::Registry registry;
  Windows w(registry);
  EXPECT_EQ(w.start.windowTitle(), QStringLiteral(" Marnivale 09.2008"));
  EXPECT_EQ(w.start.size(), QSize(394, 286));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(w.start.minimumSize(), w.start.maximumSize());
  EXPECT_EQ(w.main.windowTitle(), QStringLiteral(" Marnivale 09.2008"));
  EXPECT_EQ(w.main.size(), QSize(797, 565));
  EXPECT_EQ(w.main.minimumSize(), w.main.maximumSize());
  // Without a close button in the title bar, the window is left through its own Exit button, as
  // the Enter test does.
  EXPECT_FALSE(w.main.windowFlags() & Qt::WindowCloseButtonHint);
}

}  // namespace
