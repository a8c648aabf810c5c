/*
 * A positive override answers for both axes; otherwise the primary screen's logical DPI, rounded,
 * does.
 */
#include "app/core/Dpi.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <cmath>

namespace {

std::atomic<int> g_dpi{0};

int DpiOfAxis(bool across) {
  if (int d = g_dpi.load()) return d;
  // Without a GUI application object there is no screen to ask, and the answer falls back to 96.
  const QScreen* s = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
  if (!s) return 96;
  const double d = across ? s->logicalDotsPerInchX() : s->logicalDotsPerInchY();
  return d > 0 ? int(std::lround(d)) : 96;
}

}  // namespace

int ScreenDpiX() { return DpiOfAxis(true); }
int ScreenDpiY() { return DpiOfAxis(false); }
void SetScreenDpi(int dpi) { g_dpi.store(dpi > 0 ? dpi : 0); }
