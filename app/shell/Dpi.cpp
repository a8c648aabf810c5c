/*
 * Answers the DPI for scaling pixel sizes: a value set by hand, else the primary screen's rounded
 * one, else 96.
 */
#include "app/shell/Dpi.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>

namespace {
std::atomic<int> g_dpi{0};
}

int ScreenDpi() {
  if (int d = g_dpi.load()) return d;
  const QScreen* s = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
  return s ? int(s->logicalDotsPerInchY() + 0.5) : 96;
}

void SetScreenDpi(int dpi) { g_dpi.store(dpi > 0 ? dpi : 0); }
