// The main window: search boxes, clear buttons, the status bar after grid events, page
// switching, and the text view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QTest>
#include <QTextBlock>
#include <algorithm>

#include "IssueFixture.h"
#include "app/core/InstalledEdition.h"
#include "app/core/LinkSettings.h"
#include "app/ui/Application.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/Unit1.h"
#include "platform/Text.h"

using namespace uitest;
using ui::BrowsePage;

namespace {

// Changes ASCII letters only, which is enough for the titles used here.
std::string Lower(std::string s) {
  for (char& c : s) c = platform::AsciiLower(c);
  return s;
}

class MainWindowTest : public testing::Test {
 protected:
  // The issue comes first: it makes the tables and moves the working folder there before the
  // window is built. Handling the pending events lets the window be shown and laid out, so that
  // later clicks find their cells.
  void Open(const std::vector<Record>& pc, const std::vector<Record>& walks, const std::vector<Record>& console) {
    issue_ = std::make_unique<IssueFixture>(pc, walks, console);
    main_ = std::make_unique<ui::TForm1>(registry_, links_, update_, nullptr);
    main_->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The window goes before the issue, whose destructor leaves the folder and deletes the tables
    // the window has open.
    main_.reset();
    issue_.reset();
  }

  // The titles in the grid's order (the dataset's order), read through the grid's model.
  std::vector<std::string> GridTitles(BrowsePage p) {
    std::vector<std::string> out;
    auto* model = main_->Grid(p).model();
    for (int r = 0; r < model->rowCount(); ++r) out.push_back(model->index(r, 0).data().toString().toStdString());
    return out;
  }
  std::string CurrentTitle(BrowsePage p) {
    // The dataset delivers Windows-1252 while the grid's texts are compared as UTF-8, so the title
    // is converted to match.
    return platform::Cp1252ToUtf8(main_->ViewDataSet(p).FieldByName("Titel").AsString());
  }
  // The grid shows the dataset's record as its selected row.
  void ExpectGridFollows(BrowsePage p) {
    ui::TDBGrid& grid = main_->Grid(p);
    // Record numbers count from 1, grid rows from 0: record 4 is row 3.
    const int row = main_->ViewDataSet(p).RecNo() - 1;
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ(grid.currentIndex().row(), row);
    EXPECT_TRUE(grid.selectionModel()->isRowSelected(row, {}));
    EXPECT_EQ(grid.model()->index(row, 0).data().toString().toStdString(), CurrentTitle(p));
  }
  void ClickRow(BrowsePage p, int row) {
    ui::TDBGrid& grid = main_->Grid(p);
    // A row scrolled out of sight has its rectangle outside the viewport, and the click would miss
    // it.
    grid.scrollTo(grid.model()->index(row, 0));
    const QRect cell = grid.visualRect(grid.model()->index(row, 0));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
  }
  QString Panel(int i) { return main_->StatusBar1().PanelText(i); }

  platform::Registry registry_;
  app::LinkSettings links_;
  app::NoUpdateRun update_;
  // The window is built on the registry, the links and the update hook, so those members stand
  // before it and outlive it.
  std::unique_ptr<IssueFixture> issue_;
  std::unique_ptr<ui::TForm1> main_;
};

// Records whose text is derived from the title. The system is stored by the console table only;
// the fixture ignores it for the other two.
std::vector<Record> Named(std::initializer_list<const char*> titles) {
  std::vector<Record> out;
  for (const char* t : titles) out.push_back({t, std::string("text of ") + t, "PSP"});
  return out;
}

TEST_F(MainWindowTest, SearchSelectsTheFirstTitleWithThePrefixInAnyCase) {
  // Mixed case, out of order, and with several titles sharing a prefix, so a search that minds the
  // case or takes any match is found out.
  const auto titles = Named({"Zulu", "abc", "Beta", "ABACUS", "Aardvark", "zz top", "Abyss", "Delta"});
  Open(titles, titles, titles);
  for (BrowsePage p : {ui::kPcCheats, ui::kWalkthroughs, ui::kConsole}) {
    main_->PageControl1().setCurrentIndex(p);
    const std::vector<std::string> order = GridTitles(p);
    ASSERT_EQ(order.size(), titles.size());
    // The expected title is worked out from the grid's own order instead of being written down.
    // The result is used without a check for the end, so each prefix passed in must fit at least
    // one title.
    auto firstWith = [&](const std::string& prefix) {
      return *std::find_if(order.begin(), order.end(),
                           [&](const std::string& t) { return Lower(t).rfind(Lower(prefix), 0) == 0; });
    };
    QLineEdit& box = main_->SearchBox(p);
    // "ab" fits ABACUS, abc and Abyss and must land on ABACUS, the first of them; "aby" has to
    // move on to Abyss. The box is cleared before each word, so no letters are left from the last
    // one.
    for (const char* typed : {"ab", "AB", "aB", "aby", "abc", "Z", "zz", "d"}) {
      box.clear();
      QTest::keyClicks(&box, QString::fromLatin1(typed));
      EXPECT_EQ(CurrentTitle(p), firstWith(typed)) << "page " << p << " typed '" << typed << "'";
      ExpectGridFollows(p);
    }
    // A prefix no title has leaves the selection where it was, also while typing on.
    box.clear();
    // Puts the selection on "zz top". The next keys make "zzx" and "zzxy", which no title starts
    // with.
    QTest::keyClicks(&box, QStringLiteral("zz"));
    const std::string before = CurrentTitle(p);
    for (const char* more : {"x", "y"}) {
      QTest::keyClicks(&box, QString::fromLatin1(more));
      EXPECT_EQ(CurrentTitle(p), before) << "page " << p;
      ExpectGridFollows(p);
    }
    // Replaces the whole text in a single change, without key strokes; "q" fits no title either.
    box.setText(QStringLiteral("q"));
    EXPECT_EQ(CurrentTitle(p), before);
  }
}

TEST_F(MainWindowTest, ClearButtonGoesToTheFirstRecordAndEmptiesTheBox) {
  const auto titles = Named({"Alpha", "Bravo", "Charlie", "Delta", "Echo"});
  Open(titles, titles, titles);
  for (BrowsePage p : {ui::kPcCheats, ui::kWalkthroughs, ui::kConsole}) {
    main_->PageControl1().setCurrentIndex(p);
    const std::string first = GridTitles(p).front();
    QTest::keyClicks(&main_->SearchBox(p), QStringLiteral("ch"));
    // Makes sure the selection has left the first record, or the button would have nothing to
    // prove.
    ASSERT_EQ(CurrentTitle(p), "Charlie");
    QTest::mouseClick(&main_->ClearButton(p), Qt::LeftButton);
    EXPECT_TRUE(main_->SearchBox(p).text().isEmpty());
    EXPECT_EQ(main_->ViewDataSet(p).RecNo(), 1);
    EXPECT_EQ(CurrentTitle(p), first);
    ExpectGridFollows(p);
    // With the box already empty the button still shows the first record.
    ClickRow(p, 3);
    // Row 3 is the fourth record, so the button has a way to go although the search box is empty.
    ASSERT_EQ(main_->ViewDataSet(p).RecNo(), 4);
    QTest::mouseClick(&main_->ClearButton(p), Qt::LeftButton);
    EXPECT_EQ(main_->ViewDataSet(p).RecNo(), 1);
    ExpectGridFollows(p);
  }
}

TEST_F(MainWindowTest, StatusBarAfterGridEvents) {
  std::vector<Record> pc;
  // The leading zero makes the title order the number order; "Cheat 10" would otherwise sort
  // before "Cheat 2".
  for (int i = 1; i <= 12; ++i) pc.push_back({"Cheat " + std::string(i < 10 ? "0" : "") + std::to_string(i), "x", ""});
  std::vector<Record> console = {{"Game A", "x", "Playstation"}, {"Game B", "x", "Wii"}, {"Game C", "x", "X.Box 360"}};
  Open(pc, Named({"Walk 1", "Walk 2"}), console);
  ui::TStatusBar& bar = main_->StatusBar1();
  EXPECT_EQ(bar.Panel(0).width() + 2, 100);
  EXPECT_EQ(bar.Panel(1).width() + 2, 140);
  EXPECT_EQ(bar.Panel(2).width() + 2, 300);

  // Row 2 is the third of twelve records, hence "Cheat 3 / 12" with the title "Cheat 03".
  ClickRow(ui::kPcCheats, 2);
  EXPECT_EQ(Panel(0), QStringLiteral("Cheat 3 / 12"));
  EXPECT_EQ(Panel(1), QStringLiteral("System: PC-Cheat"));
  EXPECT_EQ(Panel(2), QStringLiteral("Cheat 03"));
  // Keys move and count, but the system panel is the cell click's alone.
  bar.SetPanelText(1, QStringLiteral("untouched"));
  QTest::keyClick(&main_->Grid(ui::kPcCheats), Qt::Key_Down);
  EXPECT_EQ(Panel(0), QStringLiteral("Cheat 4 / 12"));
  EXPECT_EQ(Panel(2), QStringLiteral("Cheat 04"));
  EXPECT_EQ(Panel(1), QStringLiteral("untouched"));

  main_->PageControl1().setCurrentIndex(ui::kPageWalk);
  // The word "Cheat" in the first panel stays the same for walkthroughs.
  ClickRow(ui::kWalkthroughs, 1);
  EXPECT_EQ(Panel(0), QStringLiteral("Cheat 2 / 2"));
  EXPECT_EQ(Panel(1), QStringLiteral("System: PC-Walk"));

  main_->PageControl1().setCurrentIndex(ui::kPageConsole);
  ClickRow(ui::kConsole, 1);
  // On the console page the system is taken from the record, not from a fixed text as on the other
  // two pages.
  EXPECT_EQ(Panel(1), QStringLiteral("System: Wii"));
  EXPECT_EQ(Panel(0), QStringLiteral("Cheat 2 / 3"));
  EXPECT_EQ(Panel(2), QStringLiteral("Game B"));
  QTest::keyClick(&main_->Grid(ui::kConsole), Qt::Key_Down);
  // Unlike on the PC-cheat page, a key press updates the system panel here, since the system
  // changes with the record.
  EXPECT_EQ(Panel(1), QStringLiteral("System: X.Box 360"));
  // The second column is the selected field once it was clicked.
  const QRect systemCell = main_->Grid(ui::kConsole).visualRect(main_->Grid(ui::kConsole).model()->index(0, 1));
  // A click in row 0, column 1 changes the record and the selected field together. The third panel
  // then shows the system in place of the title.
  QTest::mouseClick(main_->Grid(ui::kConsole).viewport(), Qt::LeftButton, {}, systemCell.center());
  EXPECT_EQ(Panel(2), QStringLiteral("Playstation"));
  EXPECT_EQ(Panel(1), QStringLiteral("System: Playstation"));
}

TEST_F(MainWindowTest, ButtonsSwitchPagesAndExitCloses) {
  Open(Named({"A"}), Named({"B"}), Named({"C"}));
  // Captions and hints stand in button order, and for the first seven buttons that is also the
  // page number.
  const char* captions[] = {"-[ PC Cheats ]-", "-[ PC Walk ]-", "-[ Console ]-", "-[ Update ]-",
                            "-[ Info ]-",      "-[ News ]-",    "-[ Links ]-",   "-[ Exit ]-"};
  const char* hints[] = {"PC-Cheats", "PC Walkthroughs", "Console Cheats", "Update your DataBase",
                         "Info",      "News",            "Links",          "Exit"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(main_->BarButton(i).toolTip(), QString::fromLatin1(hints[i]));
  EXPECT_EQ(main_->PageControl1().currentIndex(), ui::kPagePcCheats);
  // Every order of visits: forwards, backwards, and jumps.
  for (int i : {3, 0, 6, 1, 5, 2, 4, 4, 0}) {
    // The repeated 4 clicks the button of the page already shown, which must change nothing.
    ASSERT_EQ(main_->BarButton(i).text(), QString::fromLatin1(captions[i]));
    QTest::mouseClick(&main_->BarButton(i), Qt::LeftButton);
    EXPECT_EQ(main_->PageControl1().currentIndex(), i);
    EXPECT_TRUE(main_->isVisible());
  }
  // Exit comes last because it closes the window the loop works on.
  EXPECT_EQ(main_->BarButton(7).text(), QString::fromLatin1(captions[7]));
  QTest::mouseClick(&main_->BarButton(7), Qt::LeftButton);
  EXPECT_FALSE(main_->isVisible());
}

TEST_F(MainWindowTest, BrowsingPagesColumnsAndToolBars) {
  Open(Named({"A"}), Named({"B"}), Named({"C"}));
  // What a browsing page should show: its grid columns with header and pixel width, and its tool
  // buttons from first to last. The second console column has an empty header.
  struct Page {
    BrowsePage page;
    std::vector<std::pair<QString, int>> columns;
    QStringList tools;
  } pages[] = {
      {ui::kPcCheats,
       {{QStringLiteral("PC Cheat Title"), 242}},
       {"-[  Save Cheat ]-", "-[ Print Cheat ]-", "-[ Send2friend ]-", "-[ Credits ]-"}},
      {ui::kWalkthroughs,
       {{QStringLiteral("PC WalkthroughsTitle"), 243}},
       {"-[  Save Walk ]-", "-[ Print Walk ]-", "-[ Send2friend ]-", "-[ Credits ]-"}},
      {ui::kConsole,
       {{QStringLiteral("Console Title"), 171}, {QString(), 96}},
       {"-[  Save Cheat ]-", "-[ Print Cheat ]-", "-[ Send2friend ]-", "-[ Credits ]-"}},
  };
  for (const Page& p : pages) {
    ui::TDBGrid& grid = main_->Grid(p.page);
    ASSERT_EQ(grid.model()->columnCount(), int(p.columns.size()));
    for (std::size_t c = 0; c < p.columns.size(); ++c) {
      EXPECT_EQ(grid.model()->headerData(int(c), Qt::Horizontal, Qt::DisplayRole).toString(), p.columns[c].first);
      EXPECT_EQ(grid.columnWidth(int(c)), p.columns[c].second);
    }
    EXPECT_EQ(grid.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid.editTriggers(), QAbstractItemView::NoEditTriggers);
    QStringList shown;
    // Searches the whole page and keeps the buttons with a bracketed caption. The comparison below
    // includes their order.
    for (auto* b : main_->PageControl1().widget(p.page)->findChildren<ui::TSpeedButton*>())
      if (b->text().startsWith(QStringLiteral("-["))) shown << b->text();
    EXPECT_EQ(shown, p.tools) << "page " << p.page;
  }
}

TEST_F(MainWindowTest, FocusEnteringOtherPagesEmptiesTheStatusBar) {
  Open(Named({"A", "B"}), Named({"C"}), Named({"D"}));
  // Widgets get the keyboard focus only in an active window; without this the focus checks below
  // could not hold.
  QApplication::setActiveWindow(main_.get());
  auto fill = [&] {
    for (int i = 0; i < 3; ++i) main_->StatusBar1().SetPanelText(i, QStringLiteral("x"));
  };
  // The PC-cheat page keeps the bar.
  fill();
  main_->SearchBox(ui::kPcCheats).setFocus();
  QApplication::processEvents();
  EXPECT_EQ(Panel(0), QStringLiteral("x"));
  for (int page : {ui::kPageWalk, ui::kPageConsole, ui::kPageInfo}) {
    // Back to the PC-cheat page each time, so that the focus really enters the next page from
    // outside.
    main_->PageControl1().setCurrentIndex(ui::kPagePcCheats);
    main_->SearchBox(ui::kPcCheats).setFocus();
    QApplication::processEvents();
    // Filled after the focus has settled and before the page changes, so that what empties the bar
    // is the step under test.
    fill();
    main_->PageControl1().setCurrentIndex(page);
    // The info page has no search box, so its combo box takes the focus. The cast gives both
    // branches the common type QWidget*.
    QWidget* target = page == ui::kPageInfo ? static_cast<QWidget*>(main_->findChild<QComboBox*>("ComboBox1"))
                                            : &main_->SearchBox(BrowsePage(page));
    target->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(target->hasFocus()) << "page " << page;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Panel(i).isEmpty()) << "page " << page;
    // Moving on inside the page does not empty the bar again.
    fill();
    // The info page is left out, having no grid to move on to.
    if (page != ui::kPageInfo) {
      main_->Grid(BrowsePage(page)).setFocus();
      QApplication::processEvents();
      EXPECT_EQ(Panel(0), QStringLiteral("x")) << "page " << page;
    }
  }
}

TEST_F(MainWindowTest, TextViewShowsRichTextFormattedAndPlainTextAsIs) {
  // The umlauts are single Windows-1252 bytes in the plain text and a \'fc escape in the rich one.
  // The literal is split after DF because the "e" would be read as another hex digit.
  const std::vector<Record> pc = {
      {"Plain", "Erste Zeile\r\nGr\xF6\xDF" "e & <b>kein</b> Markup\r\n", ""},
      {"Rich", "{\\rtf1\\ansi{\\fonttbl{\\f0 Courier New;}}\\f0\\fs20 {\\b Fett}\\par normal M\\'fcnze\\par }", ""}};
  Open(pc, Named({"W"}), Named({"K"}));
  ui::TDBRichEdit& view = main_->TextView(ui::kPcCheats);
  ClickRow(ui::kPcCheats, 0);
  ASSERT_EQ(CurrentTitle(ui::kPcCheats), "Plain");
  // Line ends become single line feeds, the umlauts survive, and the tags stay visible text
  // instead of being taken as markup.
  EXPECT_EQ(view.toPlainText().toStdString(), "Erste Zeile\nGr\xC3\xB6\xC3\x9F" "e & <b>kein</b> Markup\n");
  ClickRow(ui::kPcCheats, 1);
  ASSERT_EQ(CurrentTitle(ui::kPcCheats), "Rich");
  EXPECT_EQ(view.toPlainText().toStdString(), "Fett\nnormal M\xC3\xBCnze");
  // Each paragraph is a text block, and its first fragment carries the format: bold has to end
  // with the group around "Fett" and not reach the second paragraph.
  const QTextBlock first = view.document()->begin();
  EXPECT_EQ(first.begin().fragment().charFormat().fontWeight(), QFont::Bold);
  EXPECT_NE(first.next().begin().fragment().charFormat().fontWeight(), QFont::Bold);
  EXPECT_TRUE(view.isReadOnly());
  EXPECT_TRUE(view.font().fixedPitch() || QFontInfo(view.font()).fixedPitch());
}

TEST_F(MainWindowTest, PopUpMenuCopiesAndSelectsAll) {
  Open({{"Only", "first line\r\nsecond line", ""}}, Named({"W"}), Named({"K"}));
  ui::TDBRichEdit& view = main_->TextView(ui::kPcCheats);
  // Whatever the clipboard holds at the end must then come from the menu's copy.
  QApplication::clipboard()->clear();
  // Opens the menu, checks its items and triggers the one named.
  auto useMenu = [&](const QString& item) {
    // Queued ahead of the event, since the open menu holds up the call that sends it. The item is
    // captured by value, the rest by reference.
    QTimer::singleShot(0, [&, item] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      QStringList items;
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions()) {
        items << a->text();
        if (a->text() == item) chosen = a;
      }
      EXPECT_EQ(items, (QStringList{QStringLiteral("copy"), QStringLiteral("Select all")}));
      ASSERT_NE(chosen, nullptr);
      // Closed first, so the menu is gone when the action runs.
      menu->close();
      chosen->trigger();
    });
    // Sent to the viewport, the part of a scrolling text view that receives mouse events, with the
    // position in both local and screen coordinates.
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), view.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(view.viewport(), &e);
  };
  // Has to come before the copy, which takes the selection. Qt separates paragraphs in a selection
  // with U+2029; on the clipboard the same place is a line feed.
  useMenu(QStringLiteral("Select all"));
  EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("first line\u2029second line"));
  useMenu(QStringLiteral("copy"));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));
}

TEST_F(MainWindowTest, AMemoThatCannotBeReadIsReportedAndShownEmpty) {
  std::vector<Record> pc;
  // Each memo is 3000 bytes, far more than a 512-byte block, so none of them can survive the cut
  // to 512 bytes below.
  for (int i = 0; i < 4; ++i) pc.push_back({"Game " + std::to_string(i), std::string(3000, char('a' + i)), ""});
  Open(pc, Named({"W"}), Named({"K"}));
  auto* app = qobject_cast<ui::TApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  std::vector<QString> reported;
  app->OnException = [&](const QString& m) { reported.push_back(m); };
  // The blob file loses everything behind its header block while the table is open.
  std::filesystem::resize_file(issue_->Dir() / "News.blb", 512);
  // Row 2 is a record not shown before, so its memo has to be read from the shortened file.
  ClickRow(ui::kPcCheats, 2);
  app->OnException = nullptr;
  // The grid still moves to the record: the error concerns the memo, not the selection.
  EXPECT_EQ(CurrentTitle(ui::kPcCheats), "Game 2");
  ASSERT_FALSE(reported.empty());
  EXPECT_FALSE(reported.front().isEmpty());
  EXPECT_TRUE(main_->TextView(ui::kPcCheats).toPlainText().isEmpty());
}

TEST_F(MainWindowTest, EditionsOnTheUpdatePage) {
  const std::string k = "SOFTWARE\\marnivale\\";
  // The length is given because the text holds zero bytes. The four bytes are the number 1, lowest
  // byte first.
  auto dword = platform::RegistryValue{platform::REG_DWORD, std::string("\1\0\0\0", 4)};
  registry_.SetValue(k + "Base2002", "Zahl", dword);
  registry_.SetValue(k + "Base2002", "Cheat", {platform::REG_SZ, "C:\\Ed2002\\"});
  registry_.SetValue(k + "Base2007", "Zahl", dword);
  registry_.SetValue(k + "Base2007", "Cheat", {platform::REG_SZ, "D:\\Ed2007\\"});
  // A folder without the number: this edition must not count as installed, and its path must not
  // reach the edit field either.
  registry_.SetValue(k + "Base2008", "Cheat", {platform::REG_SZ, "E:\\NoZahl\\"});
  Open(Named({"A"}), Named({"B"}), Named({"C"}));
  for (const app::InstalledEdition& e : app::kInstalledEditions) {
    // The label's name is passed with its length, as a string view need not end in a zero.
    auto* label = main_->findChild<QLabel*>(QString::fromLatin1(e.yesNoLabel.data(), qsizetype(e.yesNoLabel.size())));
    ASSERT_NE(label, nullptr) << e.keyName;
    const bool installed = e.keyName == "Base2002" || e.keyName == "Base2007";
    EXPECT_EQ(label->text(), installed ? QStringLiteral("Yes") : QStringLiteral("No")) << e.keyName;
  }
  // The last installed edition in table order.
  EXPECT_EQ(main_->Edit3().text(), QStringLiteral("D:\\Ed2007\\"));
  EXPECT_FALSE(main_->Edit3().isEnabled());
}

}  // namespace
