/*
 * Runs the tests inside one QApplication.
 */
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // QApplication reads this during construction.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
