/*
 * Carries caught exceptions to the user: notify and the handlers call ReportException, which
 * converts the text to UTF-8 and passes it to Report, which picks OnException or ShowException.
 */
#include "app/ui/Application.h"

#include <QMessageBox>
#include <cstdio>
#include <exception>

#include "app/core/IssueNames.h"
#include "platform/Text.h"

namespace ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// After a caught exception the event counts as not handled. Exceptions not derived from
// std::exception pass through.
bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ReportException(e);
  }
  return false;
}

void TApplication::Report(const QString& message) {
  // The cast gives null when no TApplication is running, and the message then goes to
  // ShowException.
  auto* app = qobject_cast<TApplication*>(QCoreApplication::instance());
  if (app && app->OnException) app->OnException(message);
  else ShowException(message);
}

void ReportException(const std::exception& e) {
  // Engine messages are Windows-1252.
  const std::string text = platform::Cp1252ToUtf8(e.what());
  TApplication::Report(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void TApplication::ShowException(const QString& message) {
  std::fprintf(stderr, "marnivale: %s\n", message.toLocal8Bit().constData());
  // The line on stderr is already written on every platform; a modal box offscreen would wait for
  // a click nobody can make.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
  QMessageBox::critical(QApplication::activeWindow(),
                        QString::fromUtf8(app::kApplicationTitle.data(), qsizetype(app::kApplicationTitle.size())),
                        message);
}

}  // namespace ui
