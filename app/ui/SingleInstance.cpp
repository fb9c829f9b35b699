#include "app/ui/SingleInstance.h"

#include <QApplication>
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

bool SingleInstance::Listen(const QString& serverName) {
  // Nobody answered on the name: a socket file left behind by a copy that crashed is removed.
  QLocalServer::removeServer(serverName);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(serverName)) return false;
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, this, [this, s] {
        if (s->readAll().contains("activate")) emit activationRequested();
      });
    }
  });
  return true;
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
