// One application object for every window test, on the offscreen platform unless the caller
// chose another.
#include <gtest/gtest.h>

#include "app/ui/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  ui::TApplication app(argc, argv);
  ui::TApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
