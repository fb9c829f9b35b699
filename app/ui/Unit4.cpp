/*
 * Lays out the start screen and passes its buttons on to the main window, the update run, the
 * About box or the address opener. The constructor builds the controls and then picks between the
 * update button and the "not installed" text; the record counts are filled in later, when the
 * window is shown and the main window is known. During an update run this object is also the run's
 * view: progress and messages stay here, while dataset and work folder requests are forwarded to
 * the main window. Closing is announced through closed().
 */
#include "app/ui/Unit4.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QMessageBox>

#include "app/core/EditionProbe.h"
#include "app/core/IssueNames.h"
#include "app/ui/Application.h"
#include "app/ui/Pictures.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit2.h"
#include "platform/Text.h"

namespace ui {

namespace {
// The view need not end in a zero byte, so its length is passed along. The bytes must already be
// UTF-8.
QString Qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

// The registry, link settings and update hook are held as references and must outlive this window.
TForm4::TForm4(const platform::Registry& registry, const app::LinkSettings& links, app::UpdateRunHook& update,
               ShellOpener opener)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      registry_(registry),
      links_(links),
      update_(update),
      opener_(std::move(opener)) {
  setObjectName(QStringLiteral("Form4"));
  setWindowTitle(Qs(app::kWindowCaption));
  setFixedSize(394, 286);

  QGroupBox* frame =
      Group(this, QStringLiteral("[ ") + Qs(links_.ProductSiteShown()) + QStringLiteral(" ]"), QRect(4, 2, 386, 280),
            "GroupBox1");
  Picture(frame, Banner(QSize(366, 76), QStringLiteral("the monthly issue  -  09/2008")), QRect(10, 18, 366, 76),
          "Image1");

  auto* enter = SpeedButton(frame, QStringLiteral("-[ Enter Marnivale ]-"), QStringLiteral("Enter Marnivale"),
                            QRect(10, 100, 226, 26), "SpeedButton1");
  connect(enter, &QAbstractButton::clicked, this, &TForm4::SpeedButton1Click);
  auto* about = SpeedButton(frame, QStringLiteral("       -[ About ]-         "), QStringLiteral("About"),
                            QRect(10, 128, 226, 26), "SpeedButton3");
  connect(about, &QAbstractButton::clicked, this, &TForm4::AboutClick);

  // The update button and the memo occupy the same area of this panel; FormCreate shows one of
  // them. The progress bar starts at y 62, below the memo's end at 59.
  auto* inner = new QFrame(frame);
  inner->setObjectName(QStringLiteral("Panel1"));
  inner->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  inner->setGeometry(10, 158, 226, 82);
  speedButton2_ = SpeedButton(inner, QStringLiteral("-[ Direct Update ]-   "), QStringLiteral("Update your DataBase"),
                              QRect(4, 6, 218, 26), "SpeedButton2");
  connect(speedButton2_, &QAbstractButton::clicked, this, &TForm4::SpeedButton2Click);
  memo1_ = Memo(inner,
                {QString(), QStringLiteral("           Marnivale-DataBase  "),
                 QStringLiteral("  was not installed on your System.")},
                QRect(3, 3, 220, 56), "Memo1");
  memo1_->setFrameShape(QFrame::NoFrame);
  memo1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo1_->viewport()->setAutoFillBackground(false);
  memo1_->setFocusPolicy(Qt::NoFocus);
  progressBar1_ = new QProgressBar(inner);
  progressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
  progressBar1_->setGeometry(6, 62, 214, 14);
  progressBar1_->setRange(0, 100);
  progressBar1_->setValue(0);
  progressBar1_->setTextVisible(false);
  progressBar1_->hide();

  auto* counts = new QFrame(frame);
  counts->setObjectName(QStringLiteral("Panel2"));
  counts->setFrameStyle(QFrame::Panel | QFrame::Raised);
  counts->setGeometry(242, 100, 134, 140);
  Label(counts, QStringLiteral("Issue 09/2008"), QRect(8, 6, 118, 18), "Label1")->setStyleSheet(
      QStringLiteral("font-weight: bold"));
  const char* captions[] = {"PC-Cheats", "Walkthroughs", "Console Cheats"};
  const char* names[] = {"Label5", "Label6", "Label7"};
  QLabel** targets[] = {&label5_, &label6_, &label7_};
  // The three arrays run in parallel. For i = 1 the caption "Walkthroughs" sits at y 68 and its
  // count, Label6, at y 84; the created label is stored through the member's address. The counts
  // read "0" until FormShow replaces them.
  for (int i = 0; i < 3; ++i) {
    Label(counts, QString::fromLatin1(captions[i]), QRect(8, 34 + i * 34, 118, 16), nullptr);
    QLabel* n = Label(counts, QStringLiteral("0"), QRect(8, 50 + i * 34, 118, 16), names[i]);
    n->setStyleSheet(QStringLiteral("color: #1a3d8f; font-weight: bold"));
    *targets[i] = n;
  }

  auto* newVersion =
      SpeedButton(frame, QStringLiteral("       -[ New version of Marnivale-DataBase 2008 ]-             "),
                  QStringLiteral("Marnivale-DataBase 2008"), QRect(10, 246, 366, 26), "SpeedButton4");
  connect(newVersion, &QAbstractButton::clicked, this, &TForm4::NewVersionClick);

  // Needs memo1_ and speedButton2_ to exist, so it runs after the controls are built.
  FormCreate();
  CentreOnScreen(*this);
}

// One installed edition is enough to offer the update; with none, the memo takes the button's
// place. The probe is made once, at construction, so a later change in the registry does not
// switch them.
void TForm4::FormCreate() {
  bool any = false;
  for (const app::EditionStatus& s : app::ProbeAllEditions(registry_)) any = any || s.probe.installed;
  memo1_->setVisible(!any);
  speedButton2_->setVisible(any);
}

// Without a main window the counts keep their old text. Both tables are opened before the first
// label is written, so a failed open leaves all three labels as they were.
void TForm4::FormShow() {
  if (!main_) return;
  try {
    // The walkthrough and console views may have been closed by an update run.
    main_->tabelle4().Open();
    main_->tabelle5().Open();
    label5_->setText(QString::number(main_->Table1().RecordCount()));
    label6_->setText(QString::number(main_->tabelle4().RecordCount()));
    label7_->setText(QString::number(main_->tabelle5().RecordCount()));
  } catch (const std::exception& e) {
    ReportException(e);
  }
}

// Spontaneous show events come from the window system, for instance when a minimised window is
// restored; those do not reload the counts.
void TForm4::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!e->spontaneous()) FormShow();
}

void TForm4::SpeedButton1Click() {
  if (!main_) return;
  // Hiding, unlike closing, does not emit closed(), so the program keeps running behind the main
  // window.
  hide();
  // The main window is modal to the whole program; when it closes, so does the start screen.
  main_->setWindowModality(Qt::ApplicationModal);
  // The connection removes itself after one finish, so repeated entries do not pile up calls to
  // close().
  connect(main_, &QDialog::finished, this, &QWidget::close, Qt::SingleShotConnection);
  main_->open();
}

void TForm4::AboutClick() {
  TForm2 about(links_, this);
  about.exec();
}

void TForm4::SpeedButton2Click() {
  try {
    // The run gets this window as its UpdateRunView. That base is private, so the conversion works
    // only inside the class.
    update_.Run(app::UpdateEntry::StartScreen, *this);
  } catch (const std::exception& e) {
    if (main_) main_->ReportUpdateError(e);
  }
}

void TForm4::CloseIssueViews() {
  if (main_) main_->CloseViewsForUpdate();
}

// The folder arrives in code page 1252 and is converted before it becomes a QString.
void TForm4::SetWorkFolder(const std::string& folder) {
  if (main_) main_->Edit3().setText(QString::fromStdString(platform::Cp1252ToUtf8(folder)));
}

void TForm4::OpenIssueViews() {
  if (main_) main_->OpenViewsAfterUpdate();
}

void TForm4::NewVersionClick() {
  // Calling an empty std::function would throw, hence the test.
  if (opener_) opener_(links_.newVersion);
}

void TForm4::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  // closed() is sent only if the close was accepted.
  if (e->isAccepted()) emit closed();
}

void TForm4::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  if (!painted_) {
    // Set before the signal, so a repaint caused by a connected slot cannot emit it again.
    painted_ = true;
    emit firstPainted();
  }
}

// Qt stacks override cursors, so each call with true needs a matching call with false.
void TForm4::SetWaitCursor(bool on) {
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

void TForm4::ShowProgressBar() { progressBar1_->show(); }

// The range comes first because QProgressBar ignores a value outside it: 200 of 250 would be
// dropped while the maximum is still 100. A maximum of 0 makes Qt show a busy indicator.
void TForm4::SetProgress(int max, int pos) {
  progressBar1_->setRange(0, max);
  progressBar1_->setValue(pos);
}

void TForm4::ShowMessage(const std::string& text) {
  QMessageBox::information(this, Qs(app::kApplicationTitle), QString::fromStdString(text));
}

// Goes through closeEvent, so closed() is emitted here too.
void TForm4::CloseStartingWindow() { close(); }

}  // namespace ui
