/*
 * Runs the issue browser: three datasets, each shown by a grid and a text view through one source,
 * with the other pages and the button bar around them. The constructor opens the tables, builds
 * the header, bar and pages, adds the status bar and then lets FormCreate write the probe results
 * onto the finished update page. Events on the browsing pages arrive with a page number that picks
 * the entry in views_. An update run receives this window as its view and calls back for the
 * cursor, progress, messages and the closing and reopening of the tables.
 */
#include "app/ui/Unit1.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMessageBox>

#include "app/core/EditionProbe.h"
#include "app/core/IssueNames.h"
#include "app/core/StatusTexts.h"
#include "app/ui/Application.h"
#include "app/ui/Pictures.h"
#include "app/ui/Unit3.h"
#include "platform/Text.h"

namespace ui {

namespace {

QString Qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

constexpr int kClientWidth = 797;
constexpr int kClientHeight = 565;
constexpr int kPageTop = 106;
constexpr int kStatusHeight = 20;

}  // namespace

// The registry, link settings and update hook are kept as references, so the caller must keep them
// alive as long as the window. Only the opener is taken over.
TForm1::TForm1(const platform::Registry& registry, const app::LinkSettings& links, app::UpdateRunHook& update,
               ShellOpener opener)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      registry_(registry),
      links_(links),
      update_(update),
      opener_(std::move(opener)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Qs(app::kWindowCaption));
  setFixedSize(kClientWidth, kClientHeight);
  setSizeGripEnabled(false);

  // Comes before the pages, because BuildBrowsePage hands each view's source to its grid and text
  // view.
  OpenIssueTables();
  BuildHeader();
  BuildButtonBar();

  pageControl_ = new QStackedWidget(this);
  pageControl_->setObjectName(QStringLiteral("PageControl1"));
  pageControl_->setGeometry(0, kPageTop, kClientWidth, kClientHeight - kPageTop - kStatusHeight);
  // The order of these calls fixes the page numbers. It must match PageIndex, which the bar
  // buttons and FillPage use as the index.
  pageControl_->addWidget(BuildBrowsePage(kPcCheats));
  pageControl_->addWidget(BuildBrowsePage(kWalkthroughs));
  pageControl_->addWidget(BuildBrowsePage(kConsole));
  pageControl_->addWidget(BuildUpdatePage());
  pageControl_->addWidget(NewPage("TabSheet5"));
  pageControl_->addWidget(NewPage("TabSheet6"));
  pageControl_->addWidget(NewPage("TabSheet7"));
  // Marks the pages built here as done, then takes the three late ones out again, so FillPage
  // returns at once for the first four.
  filled_.fill(true);
  filled_[kPageInfo] = filled_[kPageNews] = filled_[kPageLinks] = false;
  connect(pageControl_, &QStackedWidget::currentChanged, this, &TForm1::FillPage);
  pageControl_->setCurrentIndex(kPagePcCheats);

  statusBar_ = new TStatusBar({100, 140, 300}, this);
  statusBar_->setObjectName(QStringLiteral("StatusBar1"));
  statusBar_->setGeometry(0, kClientHeight - kStatusHeight, kClientWidth, kStatusHeight);

  connect(qApp, &QApplication::focusChanged, this, &TForm1::FocusMoved);
  // Needs the update page in place: it looks up labels there by name and writes to edit3_.
  FormCreate();
  CentreOnScreen(*this);
}

TForm1::~TForm1() {
  // Focus moves while the children go; this window no longer listens by then.
  disconnect(qApp, nullptr, this, nullptr);
  // The views let go of their sources before the datasets close.
  for (View& v : views_) {
    if (v.grid) v.grid->SetDataSource(nullptr);
    if (v.text) v.text->SetDataSource(nullptr);
  }
}

void TForm1::OpenIssueTables() {
  const std::string_view files[] = {app::kPcCheatTable, app::kWalkthroughTable, app::kConsoleTable};
  for (std::size_t i = 0; i < views_.size(); ++i) {
    View& v = views_[i];
    v.dataSet = std::make_unique<flat::TNarwe>();
    v.dataSet->SetTableName(std::string(files[i]));
    v.dataSet->SetReadOnly(false);
    v.source = std::make_unique<platform::TDataSource>(v.dataSet.get());
  }
  // These are second names for datasets the views own; they must not be deleted and stay good as
  // long as views_ does.
  table1_ = views_[kPcCheats].dataSet.get();
  tabelle4_ = views_[kWalkthroughs].dataSet.get();
  tabelle5_ = views_[kConsole].dataSet.get();
  for (View& v : views_) v.dataSet->Open();
}

void TForm1::BuildHeader() {
  Picture(this, Banner(QSize(300, 64), QStringLiteral("the monthly issue")), QRect(8, 6, 300, 64), "Image1");
  QLabel* site = Label(this, Qs(links_.ProductSiteShown()), QRect(324, 8, 220, 16), "Label15");
  site->setStyleSheet(QStringLiteral("color: #1a3d8f"));
  QLabel* issue = Label(this, Qs(app::kIssueName), QRect(324, 26, 226, 32), "Label16");
  QFont f = issue->font();
  f.setPointSize(f.pointSize() + 5);
  f.setBold(true);
  issue->setFont(f);
  const char* years[] = {"97", "98", "99", "00", "01", "02", "03", "04", "05", "06", "07", "08"};
  for (int i = 0; i < 12; ++i) {
    QLabel* y = Label(this, QString::fromLatin1(years[i]), QRect(556 + i * 19, 34, 19, 16));
    y->setAlignment(Qt::AlignCenter);
    if (i == 11) y->setStyleSheet(QStringLiteral("font-weight: bold; color: #b02020"));
  }
  auto* line = new QFrame(this);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  // Twelve year labels of 19 pixels make 228, so the rule runs from 556 to 784 and ends with the
  // last year.
  line->setGeometry(556, 52, 228, 3);
}

void TForm1::BuildButtonBar() {
  struct B {
    const char* caption;
    const char* hint;
  } buttons[] = {{"-[ PC Cheats ]-", "PC-Cheats"},
                 {"-[ PC Walk ]-", "PC Walkthroughs"},
                 {"-[ Console ]-", "Console Cheats"},
                 {"-[ Update ]-", "Update your DataBase"},
                 {"-[ Info ]-", "Info"},
                 {"-[ News ]-", "News"},
                 {"-[ Links ]-", "Links"},
                 {"-[ Exit ]-", "Exit"}};
  auto* bar = new QFrame(this);
  bar->setFrameStyle(QFrame::Panel | QFrame::Raised);
  bar->setGeometry(4, 74, kClientWidth - 8, 30);
  for (int i = 0; i < 8; ++i) {
    TSpeedButton* b = SpeedButton(bar, QString::fromLatin1(buttons[i].caption), QString::fromLatin1(buttons[i].hint),
                                  QRect(3 + i * 98, 2, 96, 26), QStringLiteral("BarButton%1").arg(i + 1).toLatin1());
    barButtons_[std::size_t(i)] = b;
    // Buttons 0 to 6 share their numbers with the pages; number 7 equals kPageCount and closes the
    // window instead.
    if (i < kPageCount) connect(b, &QAbstractButton::clicked, this, [this, i] { pageControl_->setCurrentIndex(i); });
    else connect(b, &QAbstractButton::clicked, this, &QDialog::accept);  // "-[ Exit ]-"
  }
}

void TForm1::FillPage(int index) {
  if (index < 0 || index >= kPageCount || filled_[std::size_t(index)]) return;
  filled_[std::size_t(index)] = true;
  QWidget* page = pageControl_->widget(index);
  if (index == kPageInfo) BuildInfoPage(page);
  else if (index == kPageNews) BuildNewsPage(page);
  else BuildLinksPage(page);
  // Children added to a shown widget stay hidden until told otherwise.
  for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->show();
}

void TForm1::FormCreate() {
  // A failed probe says "No" beside the edition; a successful one leaves "Yes" and writes
  // the edition's folder into the work field, so it ends up showing the last one found.
  for (const app::EditionStatus& s : app::ProbeAllEditions(registry_)) {
    if (!s.probe.installed) {
      // The label is found by its object name, which BuildUpdatePage gives it from the same
      // edition table. A name that matches nothing is passed over.
      if (auto* l = findChild<QLabel*>(Qs(s.edition->yesNoLabel))) l->setText(QStringLiteral("No"));
    } else {
      edit3_->setText(Qs(s.probe.folder));
    }
  }
}

void TForm1::SearchChange(BrowsePage p) {
  View& v = views_[std::size_t(p)];
  const std::string text = v.search->text().toStdString();
  try {
    // The box holds Unicode, so the text is turned into Windows-1252 for the comparison with the
    // table. The result of Locate is not looked at: a title that is not found raises no message.
    v.dataSet->Locate(app::kSearchField, platform::Variant(platform::Utf8ToCp1252(text)),
                      platform::loCaseInsensitivePartialKey);
  } catch (const std::exception& e) {
    // Errors are reported here because Qt does not support exceptions passing out of a slot
    // through its event loop.
    ReportException(e);
  }
}

void TForm1::ClearClick(BrowsePage p) {
  View& v = views_[std::size_t(p)];
  try {
    v.dataSet->First();
  } catch (const std::exception& e) {
    ReportException(e);
  }
  // Clearing a box that held text fires textChanged, so SearchChange runs once more, after the
  // jump to the first record. The box is cleared even when that jump failed.
  v.search->clear();
}

void TForm1::GridEvent(BrowsePage p, bool click) {
  try {
    UpdateStatus(p, click);
  } catch (const std::exception& e) {
    ReportException(e);
  }
}

// Panel 0 takes the record counter, panel 1 the system and panel 2 the selected field. On the
// console page the system belongs to the record and is read again at each event; on the two PC
// pages it is a fixed text that only a click writes, so a key leaves panel 1 as it was.
void TForm1::UpdateStatus(BrowsePage p, bool click) {
  View& v = views_[std::size_t(p)];
  flat::TNarwe& ds = *v.dataSet;
  statusBar_->SetPanelText(2, v.grid->SelectedFieldText());
  statusBar_->SetPanelText(0, Qs(app::RecordCounterText(ds.RecNo(), ds.RecordCount())));
  if (p == kConsole) {
    std::string system;
    // An empty table or a missing field leaves the name empty, and ConsoleSystemText is still
    // asked for the panel's text.
    if (!ds.IsEmpty())
      if (platform::TField* f = ds.FindField(app::kSystemField)) system = platform::Cp1252ToUtf8(f->AsString());
    statusBar_->SetPanelText(1, Qs(app::ConsoleSystemText(system)));
  } else if (click) {
    statusBar_->SetPanelText(1, Qs(p == kPcCheats ? app::kPcCheatSystemText : app::kPcWalkSystemText));
  }
}

void TForm1::CreditsClick() {
  TForm3 credits(this);
  credits.exec();
}

void TForm1::UpdateClick() {
  try {
    update_.Run(app::UpdateEntry::MainWindow, *this);
  } catch (const std::exception& e) {
    ReportUpdateError(e);
  }
}

void TForm1::PreviewClick() {
  try {
    // A preview that returns no text ends quietly, without a box.
    if (const std::optional<std::string> text = update_.Preview(app::UpdateEntry::MainWindow, *this))
      QMessageBox::information(this, Qs(app::kApplicationTitle), QString::fromStdString(*text));
  } catch (const std::exception& e) {
    ReportUpdateError(e);
  }
}

void TForm1::ReportUpdateError(const std::exception& e) {
  // The run ends here; the cursor comes back so the window can be used again.
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  ReportException(e);
}

void TForm1::CloseViewsForUpdate() {
  table1_->Close();
  tabelle4_->Close();
  tabelle5_->Close();
}

void TForm1::OpenViewsAfterUpdate() {
  table1_->Open();
  tabelle4_->Open();
  tabelle5_->Open();
}

void TForm1::SetWorkFolder(const std::string& folder) { edit3_->setText(Qs(platform::Cp1252ToUtf8(folder))); }

void TForm1::EditionMerged(const app::InstalledEdition& edition) {
  if (auto* done = findChild<QLabel*>(QStringLiteral("Label28"))) done->show();
  if (auto* check = findChild<QLabel*>(Qs(edition.checkImage))) check->show();
  // The box is drawn at once: the run keeps the message loop waiting until its end.
  if (auto* box = findChild<QWidget*>(QStringLiteral("GroupBox5"))) box->repaint();
}

// Climbs from the widget to the ancestor that sits directly in the page control and returns its
// index. A null widget, or one outside the pages such as a header label, gives -1.
int TForm1::PageOf(QWidget* w) const {
  for (; w; w = w->parentWidget()) {
    if (w->parentWidget() == pageControl_) return pageControl_->indexOf(w);
    if (w == this) break;
  }
  return -1;
}

void TForm1::FocusMoved(QWidget* old, QWidget* now) {
  // Entering any page but the PC-cheat page empties the status bar.
  const int page = PageOf(now);
  // The first test covers both -1, focus outside the pages, and 0, the PC-cheat page. The second
  // keeps the panels while focus moves within a page, say from the search box to the grid. When
  // focus returns from another program, old is null and counts as -1, so the panels are emptied
  // then too.
  if (page <= kPagePcCheats || page == PageOf(old)) return;
  for (int i = 0; i < 3; ++i) statusBar_->SetPanelText(i, QString());
}

void TForm1::keyPressEvent(QKeyEvent* e) {
  // The window closes by "-[ Exit ]-" only, not by Escape.
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TForm1::SetWaitCursor(bool on) {
  // Each call with true pushes a cursor that one call with false takes off again, so the calls
  // must come in pairs.
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void TForm1::SetProgress(int max, int pos) {
  // The range goes first, because QProgressBar ignores a value outside its current range. With max
  // at 0 Qt shows a busy indicator instead of a share.
  progressBar1_->setRange(0, max);
  progressBar1_->setValue(pos);
}

void TForm1::ShowMessage(const std::string& text) {
  // The box is modal, so the caller waits here until the user closes it.
  QMessageBox::information(this, Qs(app::kApplicationTitle), QString::fromStdString(text));
}

void TForm1::CloseStartingWindow() { accept(); }

}  // namespace ui
