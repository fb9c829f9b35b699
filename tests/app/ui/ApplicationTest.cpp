// An engine error leaving an event handler is reported and the program goes on.
#include <gtest/gtest.h>

#include <QEvent>

#include "app/ui/Application.h"
#include "platform/Exception.h"

namespace {

class Thrower : public QObject {
 public:
  bool event(QEvent* e) override {
    // The message is Windows-1252, where D6 is the capital O umlaut. The literal is split because
    // the hex escape would swallow the following "ff".
    if (e->type() == QEvent::User) throw EDatabaseError("Fehler beim \xD6" "ffnen");
    return QObject::event(e);
  }
};

TEST(Application, ExceptionsFromHandlersAreReportedNotFatal) {
  auto* app = qobject_cast<ui::TApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  std::vector<QString> reported;
  app->OnException = [&](const QString& m) { reported.push_back(m); };
  Thrower thrower;
  QEvent event(QEvent::User);
  // False, because the handler threw before it could accept the event.
  EXPECT_FALSE(QCoreApplication::sendEvent(&thrower, &event));
  ui::ReportException(EDatabaseError("Index damaged"));
  // The hook refers to the local list and must not outlive it.
  app->OnException = nullptr;
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0], QStringLiteral("Fehler beim \u00D6ffnen"));
  EXPECT_EQ(reported[1], QStringLiteral("Index damaged"));
}

}  // namespace
