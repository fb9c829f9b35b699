// marnivale_screens --issue-dir DIR --registry FILE --out DIR
// Builds the start screen and the main window on an issue as the program does, and saves a
// PNG of the start screen, the About box, every page of the main window (each browsing page
// with its fourth record chosen) and the Credits box.
#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/LinkSettings.h"
#include "app/core/ProgramOptions.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/KvtGauge.h"
#include "app/ui/PasswordDialog.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit2.h"
#include "app/ui/Unit3.h"
#include "app/ui/Unit4.h"
#include "platform/Registry.h"

namespace {

bool Save(QWidget& w, const QString& folder, const char* name) {
  w.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = folder + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png");
  const bool ok = w.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  QString out;
  std::vector<std::string_view> programArgs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) {
      const std::string_view value = args[++i];
      out = QString::fromUtf8(value.data(), qsizetype(value.size()));
    } else {
      programArgs.push_back(args[i]);
    }
  }
  std::string error;
  const auto options = app::ParseProgramOptions(programArgs, &error);
  if (!options || out.isEmpty()) {
    std::fprintf(stderr, "usage: marnivale_screens --issue-dir DIR [--registry FILE] --out DIR\n%s\n", error.c_str());
    return 2;
  }
  QApplication application(argc, argv);
  QFont font = QApplication::font();
  font.setPointSize(9);
  QApplication::setFont(font);
  out = QDir(out).absolutePath();
  QDir().mkpath(out);
  // The registry first: a relative name is the caller's, not the issue folder's.
  const platform::RegistrySource registry = platform::LoadRegistry(options->registryFile);
  if (!QDir::setCurrent(QString::fromStdString(app::ProgramFolder(*options)))) return 2;
  const app::LinkSettings links;
  app::NoUpdateRun update;
  const ui::ShellOpener noOpener = [](const std::string&) { return false; };
  ui::TForm4 start(registry.registry, links, update, noOpener);
  ui::TForm1 main(registry.registry, links, update, noOpener);
  start.SetMainWindow(&main);
  bool ok = Save(start, out, "start-screen");
  {
    ui::TForm2 about(links, &start);
    ok = Save(about, out, "about") && ok;
  }
  start.hide();

  const char* pages[] = {"main-pc-cheats", "main-walkthroughs", "main-console", "main-update",
                         "main-info",      "main-news",         "main-links"};
  main.show();
  for (int i = 0; i < ui::kPageCount; ++i) {
    QTest::mouseClick(&main.BarButton(i), Qt::LeftButton);
    if (i <= ui::kPageConsole) {
      const auto p = ui::BrowsePage(i);
      ui::TDBGrid& grid = main.Grid(p);
      QApplication::processEvents();
      const QRect cell = grid.visualRect(grid.model()->index(3, 0));
      QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell.center());
    }
    ok = Save(main, out, pages[i]) && ok;
  }
  // A search on the PC-cheat page: the grid jumps to the first title with the prefix.
  QTest::mouseClick(&main.BarButton(0), Qt::LeftButton);
  QTest::keyClicks(&main.SearchBox(ui::kPcCheats), QStringLiteral("sil"));
  ok = Save(main, out, "main-search") && ok;
  {
    ui::TForm3 credits(&main);
    ok = Save(credits, out, "credits") && ok;
  }
  {
    ui::TBuildIndexProgress progress;
    progress.Report("cheat", 0, true, false);
    progress.Report("cheat", 62.4, false, false);
    ok = Save(*progress.Window(), out, "build-index") && ok;
    progress.Report("cheat", 100, false, true);
  }
  {
    ui::TPasswordDialog prompt("\\cheat.dat");
    ok = Save(prompt, out, "file-password") && ok;
  }
  main.hide();
  return ok ? 0 : 1;
}
