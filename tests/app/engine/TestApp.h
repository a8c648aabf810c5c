// The Qt application object that posted messages need, shared by the engine's tests.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "platform/win/WinTypes.h"

// Message numbers the tests hand the engine and their views listen for.
inline constexpr UINT kMsgRecordState = 1126, kMsgFrameEvent = 1128, kMsgStarted = 1131, kMsgReady = 2124,
                      kMsgCaptureDone = 2125;

inline QCoreApplication& TestApp() {
  static int argc = 1;
  static char name[] = "test_trelvo";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// Runs posted messages until pred holds; false after ms milliseconds. The bound only ends a
// wait for something that never comes: it is generous, as a loaded machine can be slow.
template <class Pred>
bool WaitFor(Pred pred, int ms = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    QCoreApplication::processEvents();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}
