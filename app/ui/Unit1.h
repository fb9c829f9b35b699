// The main window, the issue browser: the three issue tables, each on a page with a search
// box, a grid of titles and the selected record's text; the update, info, news and links
// pages; the button bar that switches them; the status bar. It is created hidden at start-up
// (its tables open while it is created) and shown modally from the start screen.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QStackedWidget>
#include <array>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/core/LinkSettings.h"
#include "app/core/Sharing.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/Controls.h"
#include "app/ui/DBGrid.h"
#include "app/ui/DBRichEdit.h"
#include "app/ui/Unit4.h"
#include "flat/dataset/Narwe.h"
#include "platform/DataSource.h"
#include "platform/Registry.h"

namespace ui {

// The three browsing pages, in page order.
enum BrowsePage { kPcCheats = 0, kWalkthroughs = 1, kConsole = 2 };
// Pages of the page control, in the button bar's order.
enum PageIndex { kPagePcCheats, kPageWalk, kPageConsole, kPageUpdate, kPageInfo, kPageNews, kPageLinks, kPageCount };

class TForm1 : public QDialog, private app::UpdateRunView {
  Q_OBJECT
 public:
  // Opens the issue tables relative to the working folder; an engine error while opening
  // them leaves the constructor.
  TForm1(const platform::Registry& registry, const app::LinkSettings& links, app::UpdateRunHook& update,
         ShellOpener opener);
  ~TForm1() override;

  // The view datasets.
  flat::TNarwe& Table1() { return *table1_; }
  flat::TNarwe& tabelle4() { return *tabelle4_; }
  flat::TNarwe& tabelle5() { return *tabelle5_; }
  flat::TNarwe& ViewDataSet(BrowsePage p) { return *views_[std::size_t(p)].dataSet; }

  QStackedWidget& PageControl1() { return *pageControl_; }
  TStatusBar& StatusBar1() { return *statusBar_; }
  QLineEdit& SearchBox(BrowsePage p) { return *views_[std::size_t(p)].search; }
  TSpeedButton& ClearButton(BrowsePage p) { return *views_[std::size_t(p)].clear; }
  TDBGrid& Grid(BrowsePage p) { return *views_[std::size_t(p)].grid; }
  TDBRichEdit& TextView(BrowsePage p) { return *views_[std::size_t(p)].text; }
  // The button bar, in order: PC Cheats, PC Walk, Console, Update, Info, News, Links, Exit.
  TSpeedButton& BarButton(int i) { return *barButtons_.at(std::size_t(i)); }
  QLineEdit& Edit3() { return *edit3_; }

  // Event handlers.
  void FormCreate();
  void SearchChange(BrowsePage p);  // Edit1Change, Edit2Change, Edit4Change
  void ClearClick(BrowsePage p);
  // A grid event: a cell click or a key going down or up.
  void GridEvent(BrowsePage p, bool click);
  void CreditsClick();
  void UpdateClick();
  // "Preview": the update run writing nothing, its counts shown in a message box.
  void PreviewClick();

  // The views let go of the issue tables while a merge reads them, and come back after.
  void CloseViewsForUpdate();
  void OpenViewsAfterUpdate();
  // Shows an error that ended an update run, the way the framework reports exceptions.
  void ReportUpdateError(const std::exception& e);

  // Passing the shown record on (the browsing pages' tool bars).
  void SaveClick(BrowsePage p);
  void PrintClick(BrowsePage p);
  void Send2friendClick(BrowsePage p);
  // The hidden rich-text control saving and printing work on.
  QTextEdit& HiddenText(BrowsePage p) { return *views_[std::size_t(p)].hidden; }
  // The printer the print dialog chooses; made when first asked for.
  QPrinter& Printer();
  const app::LinkSettings& Links() const { return links_; }
  const app::ShareSettings& ShareSettings() const { return share_; }
  void SetShareSettings(app::ShareSettings s) { share_ = std::move(s); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct View {
    std::unique_ptr<flat::TNarwe> dataSet;
    std::unique_ptr<platform::TDataSource> source;
    QLineEdit* search = nullptr;
    TSpeedButton* clear = nullptr;
    TDBGrid* grid = nullptr;
    TDBRichEdit* text = nullptr;
    QTextEdit* hidden = nullptr;  // the copy that saving and printing work on
  };

  void OpenIssueTables();
  void BuildHeader();
  void BuildButtonBar();
  QWidget* BuildBrowsePage(BrowsePage p);
  QWidget* BuildUpdatePage();
  // The info, news and links pages are filled when they are first shown: nothing on them is
  // needed before, and building them would lengthen the start.
  void BuildInfoPage(QWidget* page);
  void BuildNewsPage(QWidget* page);
  void BuildLinksPage(QWidget* page);
  void FillPage(int index);
  TSpeedButton* LinkButton(QWidget* parent, const QString& caption, const QString& hint, QRect at,
                           const std::string& address, const char* name = nullptr);
  void UpdateStatus(BrowsePage p, bool click);
  void FocusMoved(QWidget* old, QWidget* now);
  // The page's text into its hidden control, followed by the save and print footer.
  void FillHidden(BrowsePage p);
  int PageOf(QWidget* w) const;

  // What the update run may do on the main window.
  void SetWaitCursor(bool on) override;
  void ShowProgressBar() override {}
  void SetProgress(int max, int pos) override;
  void ShowMessage(const std::string& text) override;
  void CloseStartingWindow() override;
  void SetWorkFolder(const std::string& folder) override;
  void EditionMerged(const app::InstalledEdition& edition) override;
  void CloseIssueViews() override { CloseViewsForUpdate(); }
  void OpenIssueViews() override { OpenViewsAfterUpdate(); }

  const platform::Registry& registry_;
  const app::LinkSettings& links_;
  app::UpdateRunHook& update_;
  ShellOpener opener_;

  flat::TNarwe* table1_ = nullptr;
  flat::TNarwe* tabelle4_ = nullptr;
  flat::TNarwe* tabelle5_ = nullptr;
  std::array<View, 3> views_;
  QStackedWidget* pageControl_ = nullptr;
  TStatusBar* statusBar_ = nullptr;
  std::array<TSpeedButton*, 8> barButtons_{};
  QLineEdit* edit3_ = nullptr;
  QProgressBar* progressBar1_ = nullptr;
  QComboBox* comboBox1_ = nullptr;
  std::array<bool, kPageCount> filled_{};
  app::ShareSettings share_;
  std::unique_ptr<QPrinter> printer_;
};

// An empty page of the page control, named like its tab sheet.
QWidget* NewPage(const char* name);

}  // namespace ui
