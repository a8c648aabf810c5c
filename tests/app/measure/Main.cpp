// Test entry: one QApplication on the offscreen platform for all measurement tests.
#include <QApplication>
#include "tests/app/TestModules.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TestModules modules;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
