#include "app/ui/DesktopApp.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/core/IssueNames.h"
#include "app/core/LinkSettings.h"
#include "app/core/UpdateRun.h"
#include "app/core/UpdateSettings.h"
#include "app/ui/Application.h"
#include "app/ui/SingleInstance.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit4.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "platform/WindowsPath.h"

namespace ui {

namespace {

QString Qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

void Fail(const QString& text) { TApplication::ShowException(text); }

}  // namespace

int RunDesktop(int& argc, char** argv, const app::ProgramOptions& options) {
  TApplication application(argc, argv);
  // The running copy is looked for before this one takes the name, so it never finds itself.
  const QString instanceName = SingleInstance::ServerName(Qs(app::kApplicationTitle));
  if (SingleInstance::ActivateRunning(instanceName)) return 0;
  SingleInstance instance;
  // Without the name the program still runs; only a second copy will not find it.
  if (instance.Take(instanceName) == SingleInstance::ListenResult::OtherCopyRunning) return 0;

  QApplication::setApplicationName(Qs(app::kApplicationTitle));
  QApplication::setQuitOnLastWindowClosed(false);
  QFont font = QApplication::font();
  font.setPointSize(9);
  QApplication::setFont(font);

  // Read before the working folder changes: a relative file name is the caller's.
  platform::RegistrySource registry;
  try {
    registry = platform::LoadRegistry(options.registryFile);
  } catch (const platform::ERegistryError& e) {
    Fail(Qs(platform::Cp1252ToUtf8(e.Message())));
    return 2;
  }

  // The issue tables are opened by name relative to the program's folder.
  const std::string folder = app::ProgramFolder(options);
  if (folder.empty() || !QDir::setCurrent(QString::fromStdString(folder))) {
    Fail(QStringLiteral("cannot use the folder '%1'").arg(QString::fromStdString(folder)));
    return 2;
  }

  const app::LinkSettings links;
  app::SystemUpdateServices services;
  app::UpdateRunSettings settings;
  settings.issueFolder = std::filesystem::current_path().string();
  settings.programFolder = settings.issueFolder;
  settings.databasePassword = app::DatabasePassword(options.dbPassword, settings.programFolder);
  app::UpdateRun update(registry.registry, platform::PathMapper(platform::WinePrefix()), services, settings);
  const ShellOpener opener = [](const std::string& address) { return platform::ShellOpen(address); };

  TForm4 startScreen(registry.registry, links, update, opener);
  std::unique_ptr<TForm1> mainWindow;
  try {
    mainWindow = std::make_unique<TForm1>(registry.registry, links, update, opener);
  } catch (const std::exception& e) {
    Fail(Qs(platform::Cp1252ToUtf8(e.what())));
    return 1;
  }
  startScreen.SetMainWindow(mainWindow.get());

  QObject::connect(&instance, &SingleInstance::activationRequested, &startScreen,
                   [&startScreen] { BringForward(startScreen); });
  QObject::connect(&startScreen, &TForm4::closed, &application, &QCoreApplication::quit, Qt::QueuedConnection);
  if (options.quitWhenShown) {
    QObject::connect(&startScreen, &TForm4::firstPainted, &application, [] {
      // The start-up benchmark stops its clock on this line.
      std::fputs("shown\n", stdout);
      std::fflush(stdout);
      QCoreApplication::quit();
    }, Qt::QueuedConnection);
  }
  startScreen.show();
  const int code = application.exec();
  mainWindow.reset();
  return code;
}

}  // namespace ui
