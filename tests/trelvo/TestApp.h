// The Qt application object that posted messages need, shared by the engine's tests.
#pragma once

#include <QCoreApplication>

inline QCoreApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_trelvo";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}
