// The start screen: the issue's counts, the way into the browser, the About box, Direct
// Update when an edition is installed, and the link to the newest edition. It is the
// application's main window: the program ends when it closes.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QWidget>
#include <functional>
#include <string>

#include "app/core/LinkSettings.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/Controls.h"
#include "platform/Registry.h"

namespace ui {

class TForm1;

// Opens an address with the desktop's opener; false when that could not be started.
using ShellOpener = std::function<bool(const std::string& address)>;

class TForm4 : public QWidget, private app::UpdateRunView {
  Q_OBJECT
 public:
  TForm4(const platform::Registry& registry, const app::LinkSettings& links, app::UpdateRunHook& update,
         ShellOpener opener);

  // The main window, created after the start screen; its datasets give the counts.
  void SetMainWindow(TForm1* main) { main_ = main; }

  QLabel& Label5() { return *label5_; }
  QLabel& Label6() { return *label6_; }
  QLabel& Label7() { return *label7_; }
  TSpeedButton& DirectUpdateButton() { return *speedButton2_; }
  QPlainTextEdit& NotInstalledMemo() { return *memo1_; }
  QProgressBar& ProgressBar1() { return *progressBar1_; }

  // Event handlers.
  void FormCreate();
  void FormShow();
  void SpeedButton1Click();  // "-[ Enter Marnivale ]-"
  void AboutClick();
  void SpeedButton2Click();  // "-[ Direct Update ]-   "
  void NewVersionClick();

 signals:
  void closed();
  // The start screen was drawn for the first time.
  void firstPainted();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // What the update run may do on the start screen.
  void SetWaitCursor(bool on) override;
  void ShowProgressBar() override;
  void SetProgress(int max, int pos) override;
  void ShowMessage(const std::string& text) override;
  void CloseStartingWindow() override;
  // The run works on the main window's datasets, also from here.
  void CloseIssueViews() override;
  void OpenIssueViews() override;
  // The work field is the main window's.
  void SetWorkFolder(const std::string& folder) override;

  const platform::Registry& registry_;
  const app::LinkSettings& links_;
  app::UpdateRunHook& update_;
  ShellOpener opener_;
  TForm1* main_ = nullptr;
  bool painted_ = false;

  TSpeedButton* speedButton2_ = nullptr;
  QPlainTextEdit* memo1_ = nullptr;
  QProgressBar* progressBar1_ = nullptr;
  QLabel* label5_ = nullptr;
  QLabel* label6_ = nullptr;
  QLabel* label7_ = nullptr;
};

}  // namespace ui
