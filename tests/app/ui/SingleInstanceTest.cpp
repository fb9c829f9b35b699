// One running copy: a second start brings the first forward and exits without a window.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <fstream>
#include <unistd.h>

#include "IssueFixture.h"
#include "app/ui/SingleInstance.h"

namespace {

QString UniqueName(const char* what) {
  return QStringLiteral("marnivale-test-%1-%2").arg(QString::fromLatin1(what)).arg(::getpid());
}

// Starts the program as a second copy and waits for it to end.
int RunSecondCopy(const QString& instance, QStringList args = {}, QString* errors = nullptr,
                  const QString& workingDir = {}) {
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("MARNIVALE_INSTANCE"), instance);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  second.setProcessEnvironment(env);
  if (!workingDir.isEmpty()) second.setWorkingDirectory(workingDir);
  // A folder without issue tables: a copy that went on to start would fail to open them.
  if (!args.contains(QStringLiteral("--issue-dir")))
    args << QStringLiteral("--issue-dir") << QStringLiteral("/nonexistent-issue-folder");
  second.start(QStringLiteral(MARNIVALE_BIN), args);
  EXPECT_TRUE(second.waitForStarted(10000));
  // The answer comes over the event loop of this process.
  QElapsedTimer t;
  t.start();
  while (second.state() != QProcess::NotRunning && t.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    second.waitForFinished(20);
  }
  if (second.state() != QProcess::NotRunning) {
    second.kill();
    second.waitForFinished();
    return -1;
  }
  if (errors) *errors = QString::fromLocal8Bit(second.readAllStandardError());
  return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

TEST(SingleInstance, SecondCopyActivatesTheRunningOneAndExits) {
  const QString name = UniqueName("activate");
  ui::SingleInstance running;
  ASSERT_TRUE(running.Listen(name));
  QSignalSpy spy(&running, &ui::SingleInstance::activationRequested);
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(RunSecondCopy(name), 0) << "round " << round;
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), round, 5000);
  }
}

TEST(SingleInstance, WithoutARunningCopyTheProgramStartsItself) {
  // Nobody listens: the copy goes on to start and fails on the missing issue tables (exit 2
  // for an unusable folder) instead of reporting a running copy.
  ui::SingleInstance other;
  ASSERT_TRUE(other.Listen(UniqueName("other")));
  EXPECT_EQ(RunSecondCopy(UniqueName("nobody")), 2);
}

TEST(ProgramStart, OnTheIssueFolderOrNot) {
  uitest::IssueFixture issue({{"Game", "text", ""}}, {{"Walk", "text", ""}}, {{"Game", "text", "Wii"}});
  const QString folder = QString::fromStdString(issue.Dir().string());
  // Shown on a complete issue (and ended right after the first paint).
  EXPECT_EQ(RunSecondCopy(UniqueName("start"), {QStringLiteral("--issue-dir"), folder,
                                                  QStringLiteral("--quit-when-shown")}),
            0);
  // A registry named relative to where the program was started, not to the issue folder.
  const auto elsewhere = issue.Dir() / "caller";
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere / "machine.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\marnivale\\Base2001]\n"
                                              "\"Zahl\"=dword:00000001\n";
  EXPECT_EQ(RunSecondCopy(UniqueName("start"),
                          {QStringLiteral("--issue-dir"), folder, QStringLiteral("--registry"),
                           QStringLiteral("machine.reg"), QStringLiteral("--quit-when-shown")},
                          nullptr, QString::fromStdString(elsewhere.string())),
            0);
  // Without its tables the main window cannot be created: the engine's message and 1.
  std::filesystem::remove(issue.Dir() / "walks.nwt");
  QString errors;
  EXPECT_EQ(RunSecondCopy(UniqueName("start"), {QStringLiteral("--issue-dir"), folder}, &errors), 1);
  EXPECT_TRUE(errors.contains(QStringLiteral("walks"))) << errors.toStdString();
  // A registry file that cannot be read: 2.
  EXPECT_EQ(RunSecondCopy(UniqueName("start"), {QStringLiteral("--issue-dir"), folder, QStringLiteral("--registry"),
                                                  folder + QStringLiteral("/missing.reg")}),
            2);
}

TEST(SingleInstance, TakingTheName) {
  const QString name = UniqueName("take");
  {
    ui::SingleInstance first;
    ASSERT_EQ(first.Take(name), ui::SingleInstance::ListenResult::Listening);
    QSignalSpy spy(&first, &ui::SingleInstance::activationRequested);
    // A copy that missed the first on its way in learns of it when taking the name.
    ui::SingleInstance late;
    EXPECT_EQ(late.Take(name), ui::SingleInstance::ListenResult::OtherCopyRunning);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
  }
  // A socket left behind with nobody answering is replaced.
  const QString path = QDir::temp().filePath(name);
  QFile::remove(path);
  QFile(path).open(QIODevice::WriteOnly);
  ui::SingleInstance after;
  EXPECT_EQ(after.Take(name), ui::SingleInstance::ListenResult::Listening);
  EXPECT_TRUE(ui::SingleInstance::ActivateRunning(name));
}

TEST(SingleInstance, ComingForwardRestoresAMinimisedWindow) {
  struct Case {
    bool minimised;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    QWidget w;
    w.resize(200, 100);
    if (c.minimised) w.showMinimized();
    else w.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(w.isMinimized(), c.minimised);
    ui::BringForward(w);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());
  }
}

TEST(SingleInstance, TwoRealCopies) {
  uitest::IssueFixture issue({{"Game", "text", ""}}, {}, {});
  const QString name = UniqueName("pair");
  QProcess first;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("MARNIVALE_INSTANCE"), name);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  first.setProcessEnvironment(env);
  first.start(QStringLiteral(MARNIVALE_BIN),
              {QStringLiteral("--issue-dir"), QString::fromStdString(issue.Dir().string())});
  ASSERT_TRUE(first.waitForStarted(10000));
  // Wait until the first copy answers on its name.
  QElapsedTimer t;
  t.start();
  bool answering = false;
  while (!answering && first.state() == QProcess::Running && t.elapsed() < 30000) {
    answering = ui::SingleInstance::ActivateRunning(name, 200);
    if (!answering) QThread::msleep(50);
  }
  ASSERT_TRUE(answering) << first.readAllStandardError().toStdString();
  EXPECT_EQ(RunSecondCopy(name), 0);
  // The first copy is still there.
  EXPECT_FALSE(first.waitForFinished(300));
  EXPECT_EQ(first.state(), QProcess::Running);
  first.terminate();
  if (!first.waitForFinished(10000)) {
    first.kill();
    first.waitForFinished();
  }
  // A copy ended by a signal leaves its socket and lock behind (the next start replaces them).
  QLocalServer::removeServer(name);
  QFile::remove(QDir::temp().filePath(name + QStringLiteral(".lock")));
}

}  // namespace
