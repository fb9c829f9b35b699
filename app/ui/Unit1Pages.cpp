// The pages of the main window.
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>

#include "app/core/InstalledEdition.h"
#include "app/core/IssueNames.h"
#include "app/ui/Pictures.h"
#include "app/ui/Unit1.h"

namespace ui {

namespace {

QString Qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// What differs between the browsing pages: object names, grid columns and two button captions.
// BuildBrowsePage supplies the rest alike for the three. The pointers refer to string literals, so
// a returned copy stays good.
struct BrowseLayout {
  const char* searchName;
  const char* gridName;
  const char* textName;
  const char* hiddenName;
  std::vector<GridColumn> columns;
  const char* save;
  const char* print;
};

// The console case leaves the switch and takes the return at the end, so a value outside the enum
// would get the console layout too.
BrowseLayout LayoutOf(BrowsePage p) {
  const std::string title(app::kTitleField);
  switch (p) {
    case kPcCheats:
      return {"Edit1", "DBGrid1", "DBRichEdit1", "DBRichEdit4", {{title, QStringLiteral("PC Cheat Title"), 242}},
              "-[  Save Cheat ]-", "-[ Print Cheat ]-"};
    case kWalkthroughs:
      return {"Edit2", "DBGrid2", "DBRichEdit2", "DBRichEdit3",
              {{title, QStringLiteral("PC WalkthroughsTitle"), 243}}, "-[  Save Walk ]-", "-[ Print Walk ]-"};
    case kConsole:
      break;
  }
  // The only layout with two columns; their widths of 171 and 96 add up to 267, under the 286 of
  // the grid.
  return {"Edit4",
          "DBGrid3",
          "DBRichEdit5",
          "DBRichEdit6",
          {{title, QStringLiteral("Console Title"), 171}, {std::string(app::kSystemField), QString(), 96}},
          "-[  Save Cheat ]-",
          "-[ Print Cheat ]-"};
}

}  // namespace

// The page has no parent yet. It belongs to the caller until addWidget puts it into the page
// control, which then deletes it with the window.
QWidget* NewPage(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  return page;
}


// Builds one browsing page and stores its controls in the matching entry of views_, where the
// event handlers find them. OpenIssueTables must have run, since the grid and the text view are
// given the source it made.
QWidget* TForm1::BuildBrowsePage(BrowsePage p) {
  static const char* const names[] = {"TabSheet1", "TabSheet2", "TabSheet3"};
  // The enum value serves as the index, so the names must stay in the order of BrowsePage.
  QWidget* page = NewPage(names[p]);
  View& v = views_[std::size_t(p)];
  BrowseLayout layout = LayoutOf(p);

  v.clear = SpeedButton(page, QStringLiteral("\u00D7"), QStringLiteral("Clear"), QRect(4, 4, 22, 22),
                        QStringLiteral("ClearButton%1").arg(int(p) + 1).toLatin1());
  v.search = new QLineEdit(page);
  v.search->setObjectName(QString::fromLatin1(layout.searchName));
  v.search->setGeometry(28, 4, 262, 22);
  v.search->setPlaceholderText(QStringLiteral("search title"));
  // Only the columns are moved out of the layout; its names and captions are still read further
  // down.
  v.grid = new TDBGrid(std::move(layout.columns), page);
  v.grid->setObjectName(QString::fromLatin1(layout.gridName));
  v.grid->setGeometry(4, 30, 286, 403);
  // The grid gets the same source as the text view below, so both work on the one current record
  // of this page's dataset. The view entry owns the source, and the destructor of the window takes
  // it away from both controls before it goes.
  v.grid->SetDataSource(v.source.get());

  auto* tools = new QFrame(page);
  tools->setFrameStyle(QFrame::Panel | QFrame::Raised);
  // Four buttons of 122 pixels stand 123 apart, at 2, 125, 248 and 371. The last ends at 493,
  // inside the 497 of the frame; a fifth would not fit.
  tools->setGeometry(296, 2, 497, 26);
  TSpeedButton* save =
      SpeedButton(tools, QString::fromLatin1(layout.save), QStringLiteral("Save as *.Txt"), QRect(2, 1, 122, 24));
  TSpeedButton* print =
      SpeedButton(tools, QString::fromLatin1(layout.print), QStringLiteral("Print"), QRect(125, 1, 122, 24));
  TSpeedButton* send =
      SpeedButton(tools, QStringLiteral("-[ Send2friend ]-"), QStringLiteral("Send Cheat"), QRect(248, 1, 122, 24));
  save->setObjectName(QStringLiteral("SaveButton%1").arg(int(p) + 1));
  print->setObjectName(QStringLiteral("PrintButton%1").arg(int(p) + 1));
  send->setObjectName(QStringLiteral("SendButton%1").arg(int(p) + 1));
  // The page number is captured by value, because the parameter is gone by the time a button is
  // clicked.
  connect(save, &QAbstractButton::clicked, this, [this, p] { SaveClick(p); });
  connect(print, &QAbstractButton::clicked, this, [this, p] { PrintClick(p); });
  connect(send, &QAbstractButton::clicked, this, [this, p] { Send2friendClick(p); });
  TSpeedButton* credits =
      SpeedButton(tools, QStringLiteral("-[ Credits ]-"), QStringLiteral("Credits"), QRect(371, 1, 122, 24));
  connect(credits, &QAbstractButton::clicked, this, &TForm1::CreditsClick);

  v.text = new TDBRichEdit(std::string(app::kTextField), page);
  v.text->setObjectName(QString::fromLatin1(layout.textName));
  v.text->setGeometry(296, 30, 497, 403);
  v.text->BindTo(v.source.get());
  v.hidden = new QTextEdit(page);
  v.hidden->setObjectName(QString::fromLatin1(layout.hiddenName));
  // Hidden explicitly, so that showing the page does not bring it up: Qt shows a widget's children
  // along with it unless they were hidden on purpose. The page owns it like the visible controls.
  v.hidden->hide();

  connect(v.search, &QLineEdit::textChanged, this, [this, p] { SearchChange(p); });
  connect(v.clear, &QAbstractButton::clicked, this, [this, p] { ClearClick(p); });
  // A click passes true and the two key signals false, which decides whether UpdateStatus rewrites
  // the system panel on the PC pages. That method writes to statusBar_, which the constructor
  // makes after the pages, so no grid event may be raised while a page is being built.
  connect(v.grid, &TDBGrid::cellClicked, this, [this, p] { GridEvent(p, true); });
  connect(v.grid, &TDBGrid::keyDown, this, [this, p] { GridEvent(p, false); });
  connect(v.grid, &TDBGrid::keyUp, this, [this, p] { GridEvent(p, false); });
  return page;
}

// Makes a button that hands a fixed address to the opener. The address is copied into the handler,
// so callers may pass a temporary string, and a later change to the link settings does not reach a
// button already made.
TSpeedButton* TForm1::LinkButton(QWidget* parent, const QString& caption, const QString& hint, QRect at,
                                 const std::string& address, const char* name) {
  TSpeedButton* b = SpeedButton(parent, caption, hint, at, name);
  connect(b, &QAbstractButton::clicked, this, [this, address] {
    // The window can be made without an opener; a click then does nothing, where calling an empty
    // function object would throw.
    if (opener_) opener_(address);
  });
  return b;
}

// Builds the update page in two columns, with the left groups from 4 to 396 and the right ones
// from 402 to 793; both columns end at 434. It sets edit3_ and progressBar1_ and names the labels
// that FormCreate and EditionMerged look up, so it has to run before either of them.
QWidget* TForm1::BuildUpdatePage() {
  QWidget* page = NewPage("TabSheet4");
  QGroupBox* about = Group(page, QStringLiteral("[ Marnivale Database Update ]"), QRect(4, 2, 392, 114));
  Memo(about,
       {QStringLiteral("Marnivale-Database 2001 v4.0 or Marnivale-Database "),
        QStringLiteral("2002 v1.0 / v2.0 or Marnivale-DataBase 2003 or 2004"),
        QStringLiteral("or 2005 or 2006 or 2007 or Marnivale-DataBase 2008 "),
        QStringLiteral("must be installed on your PC in order to transfer the "),
        QStringLiteral("monthly issue of (the) marnivale to your Database.")},
       QRect(8, 18, 376, 88), "Memo2");

  QGroupBox* download = Group(page, QStringLiteral("[ Download ]"), QRect(4, 118, 392, 96));
  Memo(download,
       {QStringLiteral("No database installed yet? Fetch the full edition of"),
        QStringLiteral("the Marnivale-DataBase from one of our servers.")},
       QRect(8, 18, 376, 42), "Memo3");
  LinkButton(download, QStringLiteral("-[ Server 1 ]-"), QStringLiteral("Download from Server 1"),
             QRect(8, 64, 180, 26), links_.server1);
  LinkButton(download, QStringLiteral("-[ Server 2 ]-"), QStringLiteral("Download from Server 2"),
             QRect(204, 64, 180, 26), links_.server2);

  QGroupBox* update = Group(page, QStringLiteral("[ Update ]"), QRect(4, 216, 392, 112));
  Memo(update,
       {QStringLiteral("If you already have installed the Marnivale-DataBase, "),
        QStringLiteral("you will be able to download the issue of the marnivale "),
        QStringLiteral("by pushing the Update button to update your Database.")},
       QRect(8, 18, 376, 56), "Memo4");
  TSpeedButton* run = SpeedButton(update, QStringLiteral("-[ Update ]-"), QStringLiteral("Update your Base"),
                                  QRect(106, 80, 180, 26), "SpeedButton12");
  connect(run, &QAbstractButton::clicked, this, &TForm1::UpdateClick);
  // The run button is centred in the group, (392 - 180) / 2 = 106, and ends at 286. Preview starts
  // ten pixels later and ends at 384, level with the text above.
  TSpeedButton* preview = SpeedButton(update, QStringLiteral("Preview"), QStringLiteral("What an update would change"),
                                      QRect(296, 80, 88, 26), "PreviewButton");
  connect(preview, &QAbstractButton::clicked, this, &TForm1::PreviewClick);

  QGroupBox* work = Group(page, QStringLiteral("[ Work Process ]"), QRect(4, 330, 392, 104));
  Label(work, QStringLiteral("Database folder:"), QRect(8, 20, 200, 16));
  edit3_ = new QLineEdit(work);
  edit3_->setObjectName(QStringLiteral("Edit3"));
  edit3_->setGeometry(8, 38, 376, 22);
  // Disabled so the user cannot type a folder here; FormCreate and SetWorkFolder can still write
  // to it from code.
  edit3_->setEnabled(false);
  progressBar1_ = new QProgressBar(work);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setGeometry(8, 70, 376, 18);
  // A starting range only: SetProgress replaces it with the run's own maximum.
  progressBar1_->setRange(0, 100);
  progressBar1_->setValue(0);

  // EditionMerged looks for this object name to redraw the box during a run, so a new name has to
  // be changed there as well.
  QGroupBox* installed = Group(page, QStringLiteral("[ Database installed ] "), QRect(402, 2, 391, 284), "GroupBox5");
  int y = 22;
  // One row for each edition in the table, 26 pixels apart: the first at 22, the second at 48, the
  // third at 74. A longer table makes more rows without a change here, but the group keeps its
  // height of 284.
  for (const app::InstalledEdition& e : app::kInstalledEditions) {
    Label(installed, Qs(e.caption), QRect(10, y, 230, 18), std::string(e.captionLabel).c_str());
    // The names are how later code reaches a row: FormCreate finds the yesNoLabel, EditionMerged
    // the checkImage. They are copied into a string because the helper takes a C string, and that
    // temporary lives just until the call ends.
    QLabel* yesNo = Label(installed, QStringLiteral("Yes"), QRect(250, y, 50, 18), std::string(e.yesNoLabel).c_str());
    yesNo->setStyleSheet(QStringLiteral("font-weight: bold"));
    QLabel* check = Picture(installed, CheckMark(QSize(18, 18)), QRect(310, y, 18, 18), std::string(e.checkImage).c_str());
    // Stays hidden until EditionMerged reports this edition as done. The explicit hide keeps it
    // from appearing together with the page.
    check->hide();
    y += 26;
  }
  // After the loop y stands one row below the last edition, so this line moves down as the table
  // grows. EditionMerged finds it by name and shows it after the first edition merged.
  QLabel* done = Label(installed, QStringLiteral(" Succsessful "), QRect(250, y + 2, 120, 18), "Label28");
  done->setStyleSheet(QStringLiteral("color: #1f9d3a; font-weight: bold"));
  done->hide();

  QGroupBox* picture = Group(page, QStringLiteral("[ Marnivale Information ]"), QRect(402, 288, 391, 146));
  Picture(picture, Emblem(QSize(371, 116), QStringLiteral("Marnivale-DataBase\nmonthly update 09/2008"),
                          QColor(0x2a, 0x4f, 0x9c)),
          QRect(10, 20, 371, 116));
  return page;
}

// Runs once, from FillPage, when the page is first opened; until then comboBox1_ is null. FillPage
// also shows the groups afterwards, so no show calls are needed here.
void TForm1::BuildInfoPage(QWidget* page) {
  QGroupBox* submit = Group(page, QStringLiteral("[ Submit Cheat or other Information ]"), QRect(4, 2, 392, 230));
  Memo(submit,
       {QStringLiteral("Found a cheat, a hint or a solution that is not in the"),
        QStringLiteral("Marnivale yet? Send it to us! Pick what you would like"),
        QStringLiteral("to submit and press Submit: your mail program opens"),
        QStringLiteral("a new message to the Marnivale team."), QString(),
        QStringLiteral("Every contribution that makes it into an issue is"), QStringLiteral("named in the credits.")},
       QRect(8, 18, 376, 128), "Memo5");
  Label(submit, QStringLiteral("Your Choice"), QRect(8, 156, 120, 18), "Label20");
  comboBox1_ = new QComboBox(submit);
  comboBox1_->setObjectName(QStringLiteral("ComboBox1"));
  comboBox1_->setEditable(false);
  // The text of the chosen entry is itself what goes to SubmissionMail, so rewording an entry
  // changes what is passed on.
  comboBox1_->addItems({QStringLiteral("Submit a Cheat"), QStringLiteral("Submit a Hint"), QStringLiteral("Submit Tips"),
                        QStringLiteral("Submit a HexCheat"), QStringLiteral("Submit a Solution"),
                        QStringLiteral("New Future for DataBase"), QStringLiteral("Proposol for...")});
  // Qt selects the first entry when a combo box is filled, so the selection is taken back. Until
  // the user picks one, currentText is empty, and Submit passes that empty text on.
  comboBox1_->setCurrentIndex(-1);
  comboBox1_->setGeometry(8, 176, 220, 24);
  TSpeedButton* send = SpeedButton(submit, QStringLiteral("-[ Submit ]-"), QStringLiteral("Submit"),
                                   QRect(240, 175, 144, 26), "SpeedButton14");
  // LinkButton does not serve here, because its address is fixed when the button is made. This one
  // depends on the choice at the moment of the click.
  connect(send, &QAbstractButton::clicked, this, [this] {
    if (opener_) opener_(links_.SubmissionMail(comboBox1_->currentText().toStdString()));
  });

  QGroupBox* newsletter = Group(page, QStringLiteral("[ Marnivale-Newsletter ]"), QRect(402, 2, 391, 112));
  Memo(newsletter,
       {QStringLiteral("Every month the new issue and the latest news"), QStringLiteral("straight into your mailbox.")},
       QRect(8, 18, 375, 48), "Memo6");
  LinkButton(newsletter, QStringLiteral("Subscribe"), QStringLiteral("Subscribe"), QRect(8, 74, 140, 26),
             links_.newsletter);
  QGroupBox* forum = Group(page, QStringLiteral("[ Marnivale-Forum ]"), QRect(402, 118, 391, 114));
  Memo(forum,
       {QStringLiteral("Stuck in a game? Ask the community of the"), QStringLiteral("Marnivale-Forum.")},
       QRect(8, 18, 375, 48), "Memo7");
  LinkButton(forum, QStringLiteral("Forum"), QStringLiteral("Forum"), QRect(8, 76, 140, 26), links_.forum);

  QGroupBox* picture = Group(page, QStringLiteral("[ Marnivale Information ]"), QRect(4, 236, 789, 198));
  Picture(picture, Banner(QSize(769, 168), QStringLiteral("cheats  -  walkthroughs  -  console cheats")),
          QRect(10, 20, 769, 168));
}

// Fills the news page with fixed texts and pictures. The download button is its one active
// control, and nothing on the page is kept in a member, so a change here touches no other method.
void TForm1::BuildNewsPage(QWidget* page) {
  QGroupBox* info = Group(page, QStringLiteral("[ Info ]"), QRect(4, 2, 392, 432));
  // The lines are broken by hand, and an empty QString stands for a blank line. A longer text
  // needs its own breaks to keep this look.
  Memo(info,
       {QStringLiteral("The Marnivale-DataBase 2008 is here!"), QString(),
        QStringLiteral("The full edition holds every PC cheat, walkthrough"),
        QStringLiteral("and console cheat of the Marnivale since 1997, with"),
        QStringLiteral("all monthly issues of 2008 already merged in."), QString(),
        QStringLiteral("New in the 2008 edition:"), QStringLiteral("  - one encrypted database file instead of many"),
        QStringLiteral("    tables, faster to search and to update"),
        QStringLiteral("  - search by title, system and kind of hint"),
        QStringLiteral("  - favourites and ratings for every record"),
        QStringLiteral("  - print and save with the new page layout"),
        QStringLiteral("  - direct update from each monthly issue"), QString(),
        QStringLiteral("Editions 2001 to 2007 keep working: every monthly"),
        QStringLiteral("issue still updates them with the Update page."), QString(),
        QStringLiteral("Get the 2008 edition with the button on the right.")},
       QRect(8, 18, 376, 404), "Memo8");

  QGroupBox* download = Group(page, QStringLiteral("[ Download ]"), QRect(402, 2, 391, 150));
  const QColor tints[] = {QColor(0x9c, 0x2a, 0x2a), QColor(0x2a, 0x7c, 0x3c), QColor(0x6a, 0x3a, 0x9c)};
  const char* words[] = {"PC", "Walk", "Console"};
  // The pictures stand 124 pixels apart, at 10, 134 and 258. The last ends at 368, inside the
  // group's 391. The arrays of words and tints must keep as many entries as the loop has steps.
  for (int i = 0; i < 3; ++i)
    Picture(download, Emblem(QSize(110, 70), QString::fromLatin1(words[i]), tints[i]),
            QRect(10 + i * 124, 22, 110, 70));
  LinkButton(download, QStringLiteral("-[ Download Marnivale-Database 2008 ]-"),
             QStringLiteral("Download Marnivale-Database 2008"), QRect(10, 112, 371, 26), links_.download2008);

  QGroupBox* picture = Group(page, QStringLiteral("[ Marnivale-Database 2008 ]"), QRect(402, 154, 391, 196));
  Picture(picture, Emblem(QSize(371, 166), QStringLiteral("Marnivale-Database 2008"), QColor(0x1a, 0x3d, 0x8f)),
          QRect(10, 20, 371, 166));

  // Ends at 352 + 82 = 434, level with the tall group on the left.
  QGroupBox* news = Group(page, QStringLiteral("[ Marnivale news ]"), QRect(402, 352, 391, 82));
  QLabel* version = Label(news, QStringLiteral(" Marnivale Database 2008  version 1.0 "), QRect(10, 30, 371, 24),
                          "Label50");
  version->setAlignment(Qt::AlignCenter);
  version->setStyleSheet(QStringLiteral("font-weight: bold; color: #b02020"));
}

void TForm1::BuildLinksPage(QWidget* page) {
  QGroupBox* network = Group(page, QStringLiteral("[ Marnivale Network ]"), QRect(4, 2, 392, 124));
  LinkButton(network, QStringLiteral("Marnivale"), QStringLiteral("Marnivale"), QRect(8, 22, 180, 26),
             links_.productSite);
  // The caption is what Shown makes of the address, while the click still opens the address as it
  // is stored.
  LinkButton(network, Qs(app::LinkSettings::Shown(links_.sisterSite1)),
             QStringLiteral("Hint archive"), QRect(204, 22, 180, 26), links_.sisterSite1);
  LinkButton(network, Qs(app::LinkSettings::Shown(links_.sisterSite2)),
             QStringLiteral("Cheat corner"), QRect(8, 56, 180, 26), links_.sisterSite2);
  LinkButton(network, QStringLiteral("Marnivale-Forum"), QStringLiteral("Marnivale-Forum"), QRect(204, 56, 180, 26),
             links_.forum);

  QGroupBox* winsite = Group(page, QStringLiteral("[ WinSite ]"), QRect(4, 128, 194, 150));
  Picture(winsite, Emblem(QSize(174, 80), QStringLiteral("WinSite"), QColor(0x2a, 0x6c, 0x9c)), QRect(10, 22, 174, 80));
  LinkButton(winsite, QStringLiteral("Winsite"), QStringLiteral("Winsite"), QRect(10, 112, 174, 26), links_.winsite);
  QGroupBox* chip = Group(page, QStringLiteral("[ Chip Online ]"), QRect(202, 128, 194, 150));
  Picture(chip, Emblem(QSize(174, 80), QStringLiteral("Chip Online"), QColor(0x9c, 0x6a, 0x2a)), QRect(10, 22, 174, 80));
  LinkButton(chip, QStringLiteral("Chip Online"), QStringLiteral("Chip Online"), QRect(10, 112, 174, 26),
             links_.chipOnline);

  QGroupBox* submit = Group(page, QStringLiteral("[ Links ]"), QRect(4, 280, 392, 62), "GroupBox24");
  // SubmitLinkMail is called once, while the page is built, and the button keeps the result.
  LinkButton(submit, QStringLiteral("Submit a link "), QStringLiteral("Submit a link"), QRect(106, 24, 180, 26),
             links_.SubmitLinkMail());

  QGroupBox* info = Group(page, QStringLiteral("[ Marnivale Information ]"), QRect(4, 344, 392, 90));
  const char* labels[] = {" Marnivale Network ", " Winsite ", " Chip Online ", " Links ", " Submit a link "};
  // Fills two columns row by row, the remainder choosing the column and the quotient the row:
  // label 3 lands at x 200, y 42, and label 4 starts the third row at x 10, y 64.
  for (int i = 0; i < 5; ++i)
    Label(info, QString::fromLatin1(labels[i]), QRect(10 + (i % 2) * 190, 20 + (i / 2) * 22, 186, 20))
        ->setStyleSheet(QStringLiteral("color: #1a3d8f; font-weight: bold"));

  QGroupBox* links = Group(page, QStringLiteral("[ Links ]"), QRect(402, 2, 391, 432), "GroupBox23");
  // Rows are 36 pixels apart and 28 high, and nothing scrolls. The eleventh ends at 24 + 360 + 28
  // = 412, inside the group's 432; a twelfth would end at 448 and be cut off. An empty list leaves
  // an empty group.
  for (std::size_t i = 0; i < links_.hintSites.size(); ++i) {
    const std::string& site = links_.hintSites[i];
    // An entry is a bare host name, used as it stands for caption and hint. The scheme and the
    // closing slash are added here, so an entry must not bring its own.
    LinkButton(links, Qs(site), Qs(site), QRect(20, 24 + int(i) * 36, 351, 28), "http://" + site + "/");
  }
}

}  // namespace ui
