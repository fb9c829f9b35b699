// The non-widget pieces of the desktop program: status texts, link addresses, the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/LinkSettings.h"
#include "app/core/ProgramOptions.h"
#include "app/core/StatusTexts.h"
#include "app/core/UpdateRunHook.h"

using namespace app;

namespace {

// Both numbers are printed as given: 100000 gets no digit grouping, and record -1 of 0 stays
// "Cheat -1 / 0" instead of being clamped. An empty console name still leaves the "System: "
// prefix.
TEST(StatusTexts, CounterAndSystem) {
  struct Case {
    int recNo, count;
    const char* text;
  } cases[] = {{3, 12, "Cheat 3 / 12"}, {1, 1, "Cheat 1 / 1"}, {100000, 100000, "Cheat 100000 / 100000"},
               {-1, 0, "Cheat -1 / 0"}};
  for (const Case& c : cases) EXPECT_EQ(RecordCounterText(c.recNo, c.count), c.text);
  EXPECT_EQ(ConsoleSystemText("Wii"), "System: Wii");
  EXPECT_EQ(ConsoleSystemText(""), "System: ");
}

// The subject goes into the link unescaped, so the spaces of "Proposol for..." stay spaces, and an
// empty subject keeps its "?subject=".
TEST(LinkSettings, SubmissionKeepsTheSubjectAsChosen) {
  LinkSettings s;
  s.submissionAddress = "a@b.example";
  EXPECT_EQ(s.SubmissionMail("Proposol for..."), "mailto:a@b.example?subject=Proposol for...");
  EXPECT_EQ(s.SubmissionMail(""), "mailto:a@b.example?subject=");
  EXPECT_EQ(s.SubmitLinkMail(), "mailto:a@b.example?subject=Submit a link..");
  struct Case {
    const char* site;
    const char* shown;
  } cases[] = {{"http://www.x.example/", "www.x.example"}, {"https://x.example//", "x.example"}, {"x.example", "x.example"}};
  for (const Case& c : cases) {
    s.productSite = c.site;
    EXPECT_EQ(s.ProductSiteShown(), c.shown);
  }
}

TEST(ProgramOptions, CommandLine) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok;
    const char* issueDir;
    const char* registry;  // null: none
  } cases[] = {
      {{}, true, "", nullptr},
      {{"--issue-dir", "/srv/issue"}, true, "/srv/issue", nullptr},
      {{"--issue-dir=/a b", "--registry", "r.reg"}, true, "/a b", "r.reg"},
      {{"--registry=x.reg", "--quit-when-shown"}, true, "", "x.reg"},
      {{"--issue-dir"}, false, "", nullptr},
      {{"--issue-dir="}, false, "", nullptr},
      {{"--bogus"}, false, "", nullptr},
      {{"editions"}, false, "", nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ParseProgramOptions(c.args, &error);
    // A wrong verdict ends the test here, since the checks below depend on it. The row without
    // arguments has no args[0] to print, hence the guard.
    ASSERT_EQ(o.has_value(), c.ok) << (c.args.empty() ? "" : c.args[0]);
    // A refused command line must explain itself, and it leaves no options to read.
    if (!o) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(o->issueDir, c.issueDir);
    // The expectation comes from the row itself: of the two-argument rows, only the one ending in
    // "--quit-when-shown" sets the flag.
    EXPECT_EQ(o->quitWhenShown, c.args.size() == 2 && c.args[1] == "--quit-when-shown");
    EXPECT_EQ(o->registryFile.has_value(), c.registry != nullptr);
    if (c.registry) {
      EXPECT_EQ(*o->registryFile, c.registry);
    }
    // Without an issue folder, the program's folder falls back to that of the executable.
    EXPECT_EQ(ProgramFolder(*o), *c.issueDir ? std::string(c.issueDir) : ExecutableFolder());
  }
  EXPECT_FALSE(ExecutableFolder().empty());
}

TEST(UpdateRunHook, TheStandInClaimsNothing) {
  // All the callbacks share one counter, so zero after both runs proves that neither entry point
  // touched the view.
  struct CountingView : UpdateRunView {
    int calls = 0;
    void SetWaitCursor(bool) override { ++calls; }
    void ShowProgressBar() override { ++calls; }
    void SetProgress(int, int) override { ++calls; }
    void ShowMessage(const std::string&) override { ++calls; }
    void CloseStartingWindow() override { ++calls; }
  } view;
  NoUpdateRun hook;
  EXPECT_FALSE(hook.Available());
  hook.Run(UpdateEntry::StartScreen, view);
  hook.Run(UpdateEntry::MainWindow, view);
  EXPECT_EQ(view.calls, 0);
}

}  // namespace
