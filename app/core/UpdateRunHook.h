// Where the update run plugs into the windows. Both entry points (the start screen's
// "-[ Direct Update ]-   " and the main window's "-[ Update ]-") call Run; the window passes
// what the run may touch on it. The run itself, with its merges, is a separate piece: until it
// is installed the program carries NoUpdateRun, which does nothing and says so through
// Available(), so no window can pretend an update happened.
#pragma once

#include <optional>
#include <string>

#include "app/core/InstalledEdition.h"

namespace app {

enum class UpdateEntry {
  MainWindow,   // edition order 2001, 2004..2008, 2002 v1.0, 2002 v2.0, 2003
  StartScreen,  // edition order 2001, 2002 v1.0, 2002 v2.0, 2004..2008, 2003
};

// What the starting window offers the run.
class UpdateRunView {
 public:
  virtual ~UpdateRunView() = default;
  virtual void SetWaitCursor(bool on) = 0;
  virtual void ShowProgressBar() = 0;
  // Range 0..max, position pos.
  virtual void SetProgress(int max, int pos) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // Closing the window that started the run; from the start screen this ends the program.
  virtual void CloseStartingWindow() = 0;
  // The work field: the folder of the edition being processed, as the registry stores it.
  virtual void SetWorkFolder(const std::string& folder) { (void)folder; }
  // An edition was merged (the main window shows its check mark and " Succsessful ").
  virtual void EditionMerged(const InstalledEdition& edition) { (void)edition; }
  // The window's own views of the issue tables let go of them while a merge reads them, and
  // come back when it is done.
  virtual void CloseIssueViews() {}
  virtual void OpenIssueViews() {}
};

class UpdateRunHook {
 public:
  virtual ~UpdateRunHook() = default;
  // False while no update run is installed.
  virtual bool Available() const = 0;
  virtual void Run(UpdateEntry entry, UpdateRunView& view) = 0;
  // The same run writing nothing: per edition and table what it would append and update (UTF-8
  // text); none where no preview is offered.
  virtual std::optional<std::string> Preview(UpdateEntry entry, UpdateRunView& view) {
    (void)entry;
    (void)view;
    return std::nullopt;
  }
};

// The program's hook until the update run exists: it changes nothing and shows nothing.
class NoUpdateRun final : public UpdateRunHook {
 public:
  bool Available() const override { return false; }
  void Run(UpdateEntry, UpdateRunView&) override {}
};

}  // namespace app
