/*
 * Finds the installed editions one by one and merges the issue into each. Execute takes the
 * editions in the order EditionOrder gives, asks the registry for each folder, proves the edition
 * by opening and closing one of its tables, and passes a shared MergeContext to the merge for its
 * kind. One database component serves the probes and merges of the single-file editions. The
 * merges reach tallies_ through the context, and TalliesText turns those counts into the text
 * Preview returns.
 */
#include "app/core/UpdateRun.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/core/EditionMerge.h"
#include "app/core/EditionProbe.h"
#include "flat/dataset/Narwe.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtTable.h"

namespace app {

namespace {

// The key must be one FindEdition knows, since its result is dereferenced without a test.
const InstalledEdition& Edition(std::string_view key) { return *FindEdition(key); }

// The run's database component: the one the single-file tables name ("marnivale").
class RunDatabase {
 public:
  RunDatabase(const platform::AnsiString& password, bool readOnly) : db_("KorvelDatabase1") {
    db_.SetDatabaseName("marnivale");
    db_.SetPassword(password);
    db_.SetReadOnly(readOnly);
  }
  kvt::TKorvelDatabase& Db() { return db_; }

 private:
  kvt::TKorvelDatabase db_;
};

// The probes as the run makes them: a flat table or the "update" table opened and closed.
class RunTableOpener final : public EditionTableOpener {
 public:
  RunTableOpener(kvt::TKorvelDatabase& db, bool readOnly) : db_(db), readOnly_(readOnly) {}
  void OpenAndCloseFlatTable(const std::string& path) override {
    flat::TNarwe t;
    t.SetTableName(path);
    // The flat probe is read-only in real runs too; the database probe below follows the run's
    // mode.
    t.SetReadOnly(true);
    t.Open();
    t.Close();
  }
  void OpenAndCloseDatabaseTable(const std::string& databaseFile, std::string_view table) override {
    // The database component makes a missing file; a probe must not leave one behind where
    // no edition is.
    if (!platform::FileExists(databaseFile)) throw std::runtime_error("no database file " + databaseFile);
    // Points the run's one component at this edition's file. Execute hands the same component to
    // MergeSingleFileEdition right after the probe.
    db_.SetDatabaseFileName(databaseFile);
    kvt::TKorvelTable t;
    // The table finds its database by this name, so it must match the one RunDatabase sets.
    t.SetDatabaseName("marnivale");
    t.SetTableName(std::string(table));
    t.SetReadOnly(readOnly_);
    t.Open();
    t.Close();
  }

 private:
  kvt::TKorvelDatabase& db_;
  bool readOnly_;
};

// The window's views of the issue come back however the merge ends.
class ViewsClosed {
 public:
  explicit ViewsClosed(UpdateRunView& view) : view_(view) { view_.CloseIssueViews(); }
  // An exception leaving a destructor would end the program, so errors from reopening the views
  // stop here.
  ~ViewsClosed() {
    try {
      view_.OpenIssueViews();
    } catch (...) {
      // The merge's own error is the one to report.
    }
  }
  ViewsClosed(const ViewsClosed&) = delete;
  ViewsClosed& operator=(const ViewsClosed&) = delete;

 private:
  UpdateRunView& view_;
};

// "data" becomes "data/", while "data/" and the empty string come back unchanged; a separator
// added to an empty folder would turn the working folder into the root.
std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string SiblingRunningMessage(std::string_view year) {
  return "Please CLOSE your Copy of Marnivale-DataBase " + std::string(year) +
         "\nthen come back and try again Update your Marnivale!";
}

std::string TalliesText(const std::deque<TableTally>& tallies) {
  if (tallies.empty()) return "No installed edition found.\n";
  std::string out;
  for (const TableTally& t : tallies) {
    out += t.edition + "\t" + t.table + "\tappended " + std::to_string(t.appended) + "\tupdated " +
           std::to_string(t.updated);
    // Removed rows and reset marks appear only when they are not zero, unlike the appended and
    // updated counts.
    if (t.removed) out += "\tremoved " + std::to_string(t.removed);
    if (t.marksReset) out += "\tmarks reset " + std::to_string(t.marksReset);
    out += "\n";
    for (const std::string& title : t.appendedTitles) out += "  + " + platform::Cp1252ToUtf8(title) + "\n";
    for (const std::string& title : t.updatedTitles) out += "  ~ " + platform::Cp1252ToUtf8(title) + "\n";
  }
  return out;
}

// Runs Execute with the preview flag forced on and puts the old value back on both the normal and
// the throwing path, so a later Run is not left in preview mode. Execute's outcome is not passed
// on: after a stop by an open sibling window the text covers what was tallied up to then.
std::optional<std::string> UpdateRun::Preview(UpdateEntry entry, UpdateRunView& view) {
  const bool was = settings_.preview;
  settings_.preview = true;
  try {
    Execute(entry, view);
  } catch (...) {
    settings_.preview = was;
    throw;
  }
  settings_.preview = was;
  return TalliesText(tallies_);
}

std::vector<const InstalledEdition*> EditionOrder(UpdateEntry entry) {
  static const char* const main[] = {"Base2001", "Base2004", "Base2005", "Base2006", "Base2007",
                                     "Base2008", "Base2002", "Base20022", "Base2003"};
  static const char* const start[] = {"Base2001", "Base2002", "Base20022", "Base2004", "Base2005",
                                      "Base2006", "Base2007", "Base2008", "Base2003"};
  std::vector<const InstalledEdition*> out;
  for (const char* key : entry == UpdateEntry::MainWindow ? main : start) out.push_back(&Edition(key));
  return out;
}

// The registry and the services are kept by reference and must outlive this object.
UpdateRun::UpdateRun(const platform::Registry& registry, platform::PathMapper paths, UpdateServices& services,
                     UpdateRunSettings settings)
    : registry_(registry), paths_(std::move(paths)), services_(services), settings_(std::move(settings)) {}

UpdateOutcome UpdateRun::Execute(UpdateEntry entry, UpdateRunView& view) {
  // Cleared before anything else, so Tallies and Merged speak of this run alone even when it stops
  // early.
  tallies_.clear();
  merged_.clear();
  const bool preview = settings_.preview;
  view.SetWaitCursor(true);
  if (!preview)
    for (std::string_view exe : kSiblingExecutables) services_.TerminateProcesses(exe);
  if (entry == UpdateEntry::StartScreen) view.ShowProgressBar();

  RunDatabase database(settings_.databasePassword, preview);
  RunTableOpener opener(database.Db(), preview);
  MergeContext ctx;
  ctx.entry = entry;
  ctx.issueFolder = WithSeparator(settings_.issueFolder);
  IssueTables issues(ctx.issueFolder);
  ctx.issues = &issues;
  ctx.preview = preview;
  // Without a set date, floor drops the time of day: 45000.75 becomes 45000. A date given in the
  // settings is taken as it is, with no rounding.
  ctx.today = settings_.today ? *settings_.today : std::floor(platform::Now());
  ctx.progress = [&view](int max, int pos) { view.SetProgress(max, pos); };
  ctx.tallies = &tallies_;

  for (const InstalledEdition* edition : EditionOrder(entry)) {
    const RegistryProbeResult reg = ProbeRegistry(registry_, edition->keyName);
    if (!reg.installed) continue;
    view.SetWorkFolder(reg.folder);
    // The folder is captured by value because ctx.installedPath keeps a copy of this lambda beyond
    // the loop pass in which reg lives. Folder and name are joined with nothing put between them
    // before the mapping.
    auto installedPath = [this, folder = reg.folder](std::string_view name) {
      return paths_.Map(folder + std::string(name));
    };
    // The registry entry alone does not prove an edition is there; a probe table that fails to
    // open skips just this edition and the loop goes on.
    try {
      if (edition->kind == EditionKind::Flat)
        opener.OpenAndCloseFlatTable(installedPath(edition->probeFile));
      else
        opener.OpenAndCloseDatabaseTable(installedPath(edition->probeFile), edition->probeTable);
    } catch (const std::exception&) {
      continue;  // absent for this run
    }

    // Checked after the probe, so an open window stops the run only for an edition that is really
    // there. The return ends the whole run: later editions are not visited, and those merged
    // before stay merged.
    if (edition->kind == EditionKind::SingleFile &&
        services_.TopLevelWindowExists(kSiblingWindowClass, edition->siblingTitle)) {
      view.ShowMessage(SiblingRunningMessage(edition->edition));
      view.SetWaitCursor(false);
      if (!preview) view.CloseStartingWindow();
      return UpdateOutcome::StoppedBySibling;
    }

    ctx.edition = edition;
    ctx.installedPath = installedPath;
    {
      // The block ends the guard's life before EditionMerged is called, so the window has its
      // issue views back by then.
      ViewsClosed views(view);
      if (edition->kind == EditionKind::Flat) MergeFlatEdition(ctx);
      else MergeSingleFileEdition(ctx, database.Db());
    }
    // Reached only when the merge returned without throwing.
    merged_.emplace_back(edition->edition);
    if (entry == UpdateEntry::MainWindow) view.EditionMerged(*edition);
  }

  // Only a real run from the start screen goes on to the closing message, the closing of the
  // window and the uninstaller.
  if (entry == UpdateEntry::MainWindow || preview) {
    view.SetWaitCursor(false);
    return UpdateOutcome::Completed;
  }
  view.ShowMessage(std::string(kUpdatedMessage));
  view.SetWaitCursor(false);
  view.CloseStartingWindow();
  // Looked up in the program's own folder: a bare relative name would be searched for along
  // the working folder and the search path.
  std::error_code ec;
  const std::filesystem::path uninstaller =
      std::filesystem::absolute(std::filesystem::path(settings_.programFolder) / kUninstaller, ec);
  // With an empty program folder the path would resolve against the working folder, hence the
  // first test. The ec overloads turn file system errors into "not started" instead of an
  // exception.
  if (!settings_.programFolder.empty() && !ec && std::filesystem::is_regular_file(uninstaller, ec))
    services_.StartProgram(uninstaller.string());
  return UpdateOutcome::Completed;
}

}  // namespace app
