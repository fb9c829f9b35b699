// The application object and the reporting of engine errors. The windows' handlers catch
// what the engines raise (a table that cannot be opened, a damaged index met while searching)
// and hand it to ReportException, which shows it; the program goes on. An exception that still
// leaves an event handler is caught by notify as a last resort.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>

namespace ui {

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Reports a caught exception's message; by default ShowException.
  std::function<void(const QString& message)> OnException;
  // A message box with the application title, or a line on stderr on the offscreen platform.
  static void ShowException(const QString& message);
  // Through OnException of the running TApplication, else ShowException.
  static void Report(const QString& message);
};

// The exception's message (Windows-1252, as the engines build it) reported as above.
void ReportException(const std::exception& e);

}  // namespace ui
