// The one application object of the counting tests (the offscreen platform).
#pragma once

#include <QApplication>

inline void EnsureCountTestApp() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "test_count";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}
