/*
 * Keeps one running copy per server name and hands later copies over to it. Take tries a lock file
 * in the temporary folder; the copy that gets it listens on the local socket, while one that finds
 * it held sends a request through ActivateRunning. The listening copy turns that request into
 * activationRequested.
 */
#include "app/ui/SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QThread>
#include <QLocalSocket>
#include <QWidget>
#include <unistd.h>

namespace ui {

namespace {
// The one request a copy sends.
constexpr char kActivate[] = "activate\n";
}  // namespace

QString SingleInstance::ServerName(const QString& title) {
  const QString override = qEnvironmentVariable("MARNIVALE_INSTANCE");
  if (!override.isEmpty()) return override;
  return title + QStringLiteral("-") + QString::number(::getuid());
}

bool SingleInstance::ActivateRunning(const QString& serverName, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(kActivate);
  const bool sent = socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return sent;
}

SingleInstance::ListenResult SingleInstance::Take(const QString& serverName) {
  lock_ = std::make_unique<QLockFile>(QDir::temp().filePath(serverName + QStringLiteral(".lock")));
  lock_->setStaleLockTime(0);  // stale only when the process that holds it is gone
  if (!lock_->tryLock(0)) {
    // An error other than a held lock says nothing about another copy, so there is no point in
    // trying to reach one.
    if (lock_->error() != QLockFile::LockFailedError) return ListenResult::Failed;
    // The holder may still be on its way to listening.
    for (int i = 0; i < 30; ++i) {
      if (ActivateRunning(serverName, 100)) return ListenResult::OtherCopyRunning;
      QThread::msleep(100);
    }
    // Reached after 30 failed tries with 100 ms of sleep after each, so after three seconds at
    // least.
    return ListenResult::Failed;
  }
  // Must stay behind the lock: done without it, this could remove the socket of a copy that is
  // still listening.
  QLocalServer::removeServer(serverName);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(serverName)) return ListenResult::Failed;
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, this, [this, s] {
        if (s->readAll().contains("activate")) emit activationRequested();
      });
    }
  });
  return ListenResult::Listening;
}

void BringForward(QWidget& mainWindow) {
  QWidget* front = QApplication::activeModalWidget();
  if (!front || !front->isVisible()) front = &mainWindow;
  if (front->isMinimized()) {
    front->showNormal();
  } else {
    front->raise();
    front->activateWindow();
  }
}

}  // namespace ui
