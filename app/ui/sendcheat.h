// The send form: the shown record's text goes to a friend as an attached text file through
// the mail client. The main window sets the source number and opens the form modally.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <memory>

#include "app/core/SendMail.h"
#include "app/core/Sharing.h"
#include "app/ui/Controls.h"
#include "platform/DataSet.h"
#include "platform/Mapi.h"

namespace ui {

class TForm1;

namespace sendcheat {
// Which page's record is sent (app::SourceNumber); set by the main window before the form
// opens.
extern int Quelle;
}  // namespace sendcheat

class Tsend : public QDialog, private app::MailWindows {
  Q_OBJECT
 public:
  // The record comes from the owner's view dataset of sendcheat::Quelle.
  explicit Tsend(TForm1& owner);
  ~Tsend() override;

  QLineEdit& Edit1() { return *edit1_; }  // the friend's address
  QLineEdit& Edit2() { return *edit2_; }  // the subject
  QLineEdit& Edit3() { return *edit3_; }  // the record's title
  QLabel& StatusPanel() { return *status_; }
  TSpeedButton& SendButton() { return *send_; }
  TSpeedButton& CloseButton() { return *close_; }
  QTextEdit& RichEdit1() { return *richEdit1_; }
  // The mail client the form hands messages to; tests put their own in.
  void SetMapi(std::unique_ptr<platform::SimpleMapi> mapi) { mapi_ = std::move(mapi); }

  void FormShow();
  void SendClick();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  platform::TDataSet& Source();
  void ShowError(const std::string& text, const std::string& caption) override;
  void EnableWindows(bool enable) override;

  TForm1& owner_;
  std::unique_ptr<platform::SimpleMapi> mapi_;
  QLineEdit* edit1_ = nullptr;
  QLineEdit* edit2_ = nullptr;
  QLineEdit* edit3_ = nullptr;
  QLabel* status_ = nullptr;
  TSpeedButton* send_ = nullptr;
  TSpeedButton* close_ = nullptr;
  QTextEdit* richEdit1_ = nullptr;
  std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace ui
