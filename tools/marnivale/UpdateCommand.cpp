/*
 * Turns the arguments of the update command into settings, runs the update through app::UpdateRun
 * and maps its result to an exit code. Arguments come first, then the registry, then the move into
 * the issue folder; a failure in one of these ends with the usage code before the run is built.
 * During the run ConsoleView receives the callbacks and keeps the progress line on stderr apart
 * from the messages on stdout.
 */
#include "UpdateCommand.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "app/core/ProgramOptions.h"
#include "app/core/UpdateRun.h"
#include "app/core/UpdateSettings.h"
#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/WindowsPath.h"

namespace {

constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSibling = 3;

int Usage() {
  std::cerr << "usage: marnivale update [--registry FILE] [--from start|main] [--issue-dir DIR]\n"
               "                        [--dry-run] [--db-password PASSWORD]\n"
               "  Merges the issue in DIR (default: the executable's folder) into every installed\n"
               "  edition, in the order of the start screen's Direct Update (--from start, the\n"
               "  default) or of the main window's Update (--from main). --dry-run writes nothing\n"
               "  and lists what would be appended and updated. The database password comes from\n"
               "  --db-password, $MARNIVALE_DB_PASSWORD, the program folder's marnivale.ini\n"
               "  (db-password=...), else the editions' usual one.\n";
  return kExitUsage;
}

// The run's window on a terminal: a text progress bar on stderr, messages on stdout.
class ConsoleView final : public app::UpdateRunView {
 public:
  // The bar is drawn only when stderr is a terminal, so redirected output gets no carriage
  // returns.
  ConsoleView() : bar_(isatty(STDERR_FILENO) == 1) {}
  ~ConsoleView() override { EndBar(); }
  void SetWaitCursor(bool) override {}
  void ShowProgressBar() override {}
  // Scales pos to 40 cells and redraws only when the number of filled cells changes, or at the
  // first and last position. With max 199 and pos 50, 50 * 40 / 199 fills 10 cells and the text
  // reads 51/200. A max of 0 fills the bar instead of dividing by zero.
  void SetProgress(int max, int pos) override {
    if (!bar_) return;
    constexpr int width = 40;
    const int filled = max > 0 ? int(std::int64_t(pos) * width / max) : width;
    if (filled == lastFilled_ && pos != 0 && pos != max) return;
    lastFilled_ = filled;
    std::fprintf(stderr, "\r%s [%s%s] %d/%d", folder_.c_str(), std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(width - filled), '.').c_str(), pos + 1, max + 1);
    std::fflush(stderr);
    shown_ = true;
  }
  void ShowMessage(const std::string& text) override {
    EndBar();
    std::cout << text << std::endl;
  }
  void CloseStartingWindow() override {}
  // Closes the old folder's line first, so that it stays readable and the next progress call draws
  // a new one.
  void SetWorkFolder(const std::string& folder) override {
    EndBar();
    folder_ = platform::Cp1252ToUtf8(folder);
  }

  // Ends a progress line on the terminal.
  void Finish() { EndBar(); }

 private:
  // Safe to repeat: the newline is written only while a progress line is open. Resetting
  // lastFilled_ to -1, which no cell count equals, forces the next draw.
  void EndBar() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
    lastFilled_ = -1;
  }
  bool bar_;
  bool shown_ = false;
  int lastFilled_ = -1;
  std::string folder_;
};

}  // namespace

int UpdateCommand(const std::vector<std::string_view>& args) {
  std::optional<std::string> registryFile, password;
  std::string issueDir;
  app::UpdateEntry entry = app::UpdateEntry::StartScreen;
  bool preview = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i], value;
    // Both "--from=main" and "--from main" are accepted. The split is at the first '=', so a value
    // may itself contain one.
    const bool hasInline = name.substr(0, 2) == "--" && name.find('=') != std::string_view::npos;
    if (hasInline) {
      value = name.substr(name.find('=') + 1);
      name = name.substr(0, name.find('='));
    }
    if (name == "--dry-run" && !hasInline) {
      preview = true;
      continue;
    }
    // A "--dry-run=x" also ends here, since the flag takes no value.
    if (name != "--registry" && name != "--from" && name != "--issue-dir" && name != "--db-password") return Usage();
    if (!hasInline) {
      if (i + 1 >= args.size()) return Usage();
      value = args[++i];
    }
    if (name == "--registry") registryFile = std::string(value);
    else if (name == "--issue-dir") issueDir = std::string(value);
    else if (name == "--db-password") password = std::string(value);
    else if (value == "start") entry = app::UpdateEntry::StartScreen;
    else if (value == "main") entry = app::UpdateEntry::MainWindow;
    else return Usage();
  }

  platform::RegistrySource source;
  try {
    // Loaded before the working folder changes, so a relative registry path still refers to the
    // caller's folder.
    source = platform::LoadRegistry(registryFile);
  } catch (const platform::ERegistryError& e) {
    std::cerr << "marnivale: " << platform::Cp1252ToUtf8(e.Message()) << "\n";
    return kExitUsage;
  }
  // As in the desktop program: the program's folder becomes the working folder, so relative
  // edition folders mean the same in both.
  std::error_code ec;
  const std::filesystem::path folder =
      std::filesystem::absolute(issueDir.empty() ? app::ExecutableFolder() : issueDir, ec);
  // The comma expression changes the folder and then tests ec, so one branch handles both
  // failures.
  if (ec || (std::filesystem::current_path(folder, ec), ec)) {
    std::cerr << "marnivale: cannot use the folder '" << folder.string() << "'\n";
    return kExitUsage;
  }

  app::UpdateRunSettings settings;
  settings.issueFolder = folder.string();
  settings.programFolder = folder.string();
  settings.databasePassword = app::DatabasePassword(password, folder.string());
  settings.preview = preview;
  app::SystemUpdateServices services;
  app::UpdateRun run(source.registry, platform::PathMapper(platform::WinePrefix()), services, settings);
  // Declared outside the try block so that the handler can still end an open progress line before
  // it prints the error.
  ConsoleView view;
  try {
    const app::UpdateOutcome outcome = run.Execute(entry, view);
    if (preview) std::cout << app::TalliesText(run.Tallies());
    return outcome == app::UpdateOutcome::StoppedBySibling ? kExitSibling : 0;
  } catch (const std::exception& e) {
    view.Finish();
    std::cerr << "marnivale: " << platform::Cp1252ToUtf8(e.what()) << "\n";
    return kExitError;
  }
}
