// One running copy of the program. The running copy listens on a local socket named after the
// application title; a new copy that reaches it asks it to come forward and exits without
// opening a window.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <memory>
#include <QObject>
#include <QString>

namespace ui {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // The socket name: the title and the user's id (two users' copies do not meet), unless
  // MARNIVALE_INSTANCE names another (tests and the screenshot script keep to their own).
  static QString ServerName(const QString& title);

  // True when a running copy was reached and told to come forward.
  static bool ActivateRunning(const QString& serverName, int timeoutMs = 1000);

  enum class ListenResult {
    Listening,
    // Another copy took the name in the meantime (both started at once); it was told to
    // come forward.
    OtherCopyRunning,
    Failed,
  };
  // Starts listening on the name. The name is guarded by a lock file beside the socket, held
  // while the copy runs: of two copies started at once only one listens, and a socket left
  // behind by a copy that crashed (its lock names a process that is gone) is replaced.
  ListenResult Take(const QString& serverName);
  bool Listen(const QString& serverName) { return Take(serverName) == ListenResult::Listening; }

 signals:
  // Another copy asked this one to come forward.
  void activationRequested();

 private:
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

// What the running copy does when asked: restore its front window when it is minimised,
// else bring it to the top. The front window is the modal one when there is one (the main
// window over the start screen), else the given window.
void BringForward(QWidget& mainWindow);

}  // namespace ui
