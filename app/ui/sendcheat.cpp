/*
 * Takes a record's title and text from the owner's dataset, writes the text to a temporary
 * attachment file and hands it to the mail client with the address and subject typed in. The title
 * is read when the form is shown, the text only when Send is clicked, and both go through
 * Source(), which looks at Quelle each time; Quelle must therefore be set before the form opens
 * and stay unchanged while it is open. The form also serves as the mail call's window interface,
 * showing its errors and disabling and restoring the program's windows.
 */
#include "app/ui/sendcheat.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <filesystem>

#include "app/core/IssueNames.h"
#include "app/ui/Unit1.h"
#include "platform/Text.h"

namespace ui {

namespace sendcheat {
int Quelle = app::kSourcePcCheats;
}  // namespace sendcheat

namespace {

QString Qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A closed or empty dataset and an unknown field all give an empty string, so callers need no
// checks of their own.
std::string FieldText(platform::TDataSet& ds, std::string_view field) {
  if (!ds.Active() || ds.IsEmpty()) return {};
  platform::TField* f = ds.FindField(field);
  return f ? f->AsString() : std::string();
}

}  // namespace

// The mail client is created from the owner's share settings; SetMapi can replace it before
// sending.
Tsend::Tsend(TForm1& owner)
    : QDialog(&owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      owner_(owner),
      mapi_(std::make_unique<platform::SimpleMapi>(owner.ShareSettings().mailClient)) {
  setObjectName(QStringLiteral("send"));
  setWindowTitle(QStringLiteral(" Send Cheat to a friend"));
  setFixedSize(376, 253);

  QGroupBox* top = Group(this, QStringLiteral(" Send Cheat "), QRect(6, 2, 364, 52), "GroupBox1");
  edit3_ = new QLineEdit(top);
  edit3_->setObjectName(QStringLiteral("Edit3"));
  edit3_->setGeometry(10, 20, 344, 22);
  // SendClick derives the attachment's file name from this text, so it is not open to editing.
  edit3_->setReadOnly(true);

  QGroupBox* middle = Group(this, QString(), QRect(6, 56, 364, 106), "GroupBox2");
  Label(middle, QStringLiteral("Email:"), QRect(10, 8, 120, 16), "Label1");
  edit1_ = new QLineEdit(middle);
  edit1_->setObjectName(QStringLiteral("Edit1"));
  edit1_->setGeometry(10, 26, 344, 22);
  Label(middle, QStringLiteral("Subject:"), QRect(10, 54, 120, 16), "Label2");
  edit2_ = new QLineEdit(QStringLiteral("New Cheat from Marnivale"), middle);
  edit2_->setObjectName(QStringLiteral("Edit2"));
  edit2_->setGeometry(10, 72, 344, 22);

  QGroupBox* options = Group(this, QStringLiteral(" Options "), QRect(6, 164, 364, 84), "GroupBox3");
  // The one-panel status bar, 50 pixels wide.
  auto* bar = new QWidget(options);
  bar->setObjectName(QStringLiteral("StatusBar1"));
  bar->setGeometry(10, 56, 344, 20);
  status_ = new QLabel(bar);
  status_->setObjectName(QStringLiteral("Panel0"));
  status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_->setGeometry(0, 1, 344, 18);
  status_->setMinimumWidth(50);
  send_ = SpeedButton(options, QStringLiteral(" Send "), QStringLiteral("Send to a friend"), QRect(10, 22, 166, 26),
                      "SpeedButton1");
  close_ = SpeedButton(options, QStringLiteral("Close"), QStringLiteral(" Close"), QRect(188, 22, 166, 26),
                       "SpeedButton2");
  connect(send_, &QAbstractButton::clicked, this, &Tsend::SendClick);
  connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);

  // Never shown; SendClick fills it with the lines that go into the file.
  richEdit1_ = new QTextEdit(this);
  richEdit1_->setObjectName(QStringLiteral("RichEdit1"));
  richEdit1_->hide();
  CentreOnScreen(*this);
}

// Windows still disabled when the form goes away would stay unusable. With nothing recorded this
// does nothing.
Tsend::~Tsend() { EnableWindows(true); }

// Any number other than the walkthrough and console ones falls back to the PC cheats page.
platform::TDataSet& Tsend::Source() {
  switch (sendcheat::Quelle) {
    case app::kSourceWalkthroughs: return owner_.ViewDataSet(kWalkthroughs);
    case app::kSourceConsole: return owner_.ViewDataSet(kConsole);
    default: return owner_.ViewDataSet(kPcCheats);
  }
}

void Tsend::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

void Tsend::FormShow() {
  edit3_->setText(Qs(platform::Cp1252ToUtf8(FieldText(Source(), app::kTitleField))));
  status_->setText(QStringLiteral(" "));
}

void Tsend::SendClick() {
  if (edit1_->text().isEmpty()) {
    status_->setText(QStringLiteral(" No Email!"));
    return;
  }
  status_->setText(QStringLiteral(" "));
  const std::string site = owner_.Links().ProductSiteShown();
  // Declared outside the try block so that the handler can tell whether a path was formed. If
  // AttachmentPath throws, it is still empty and nothing is removed.
  std::filesystem::path path;
  try {
    path = app::AttachmentPath(app::ProgramFolderOf(owner_.ShareSettings()), edit3_->text().toStdString());
    const std::vector<std::string> lines = app::MailFileLines(FieldText(Source(), app::kTextField), site);
    QStringList shown;
    // The record's text is in code page 1252. Only the copy for the control is converted;
    // WriteLines gets the lines unconverted.
    for (const std::string& l : lines) shown << Qs(platform::Cp1252ToUtf8(l));
    richEdit1_->setPlainText(shown.join(QChar('\n')));
    app::WriteLines(path.string(), lines);
  } catch (const std::exception& e) {
    // The file could not be written: nothing is mailed and the form stays.
    std::error_code ec;
    // The error_code overload does not throw for a file that cannot be removed, so the original
    // error still reaches the user.
    if (!path.empty()) std::filesystem::remove(path, ec);
    QMessageBox::critical(this, Qs(app::kApplicationTitle), QString::fromUtf8(e.what()));
    return;
  }

  const app::NameValueList pairs{{"to", edit1_->text().toStdString()},
                                 {"subject", edit2_->text().toStdString()},
                                 {"body", app::MailBody(site)},
                                 {"attachment0", path.string()}};
  // Whatever the send returns, even when it fails outright, the address is emptied, the file
  // goes and the form closes.
  QString failure;
  try {
    app::SendMail(reinterpret_cast<std::uintptr_t>(&owner_), pairs, *mapi_, *this);
  } catch (const std::exception& e) {
    // The text is copied because the exception ends with this handler, while the message is shown
    // only after the clean-up.
    failure = QString::fromUtf8(e.what());
  }
  edit1_->clear();
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!failure.isEmpty()) QMessageBox::critical(this, Qs(app::kApplicationTitle), failure);
  accept();
}

void Tsend::ShowError(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Critical, Qs(caption), Qs(text), QMessageBox::Ok, this);
  box.exec();
}

// Disabling records just the windows that were enabled, and enabling restores only those. With
// three top-level windows, one of them already disabled, two are recorded and two come back; the
// third stays disabled. A repeated disable records no window twice, since recorded ones are no
// longer enabled.
void Tsend::EnableWindows(bool enable) {
  if (!enable) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isEnabled()) {
        w->setEnabled(false);
        disabled_.push_back(w);
      }
    return;
  }
  for (const QPointer<QWidget>& w : disabled_)
    if (w) w->setEnabled(true);
  disabled_.clear();
}

}  // namespace ui
