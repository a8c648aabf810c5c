// What the screenshot tests check of a picture.
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <initializer_list>
#include <unordered_set>

// Distinct colours of a picture (counted up to a limit): a blank screenshot has very few.
inline size_t DistinctColours(const QImage& picture) {
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  std::unordered_set<QRgb> seen;
  for (int y = 0; y < img.height() && seen.size() < 1024; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    seen.insert(line, line + img.width());
  }
  return seen.size();
}

// The whole screen of the virtual X server once the given windows (pop-ups among them) are on it:
// each exposed, then grabbed until the picture is no longer blank. The server draws what the
// program sends after it maps a window, which on a loaded machine can take many event passes.
// A blank picture comes back when the bound ends.
inline QImage GrabScreenWhenShown(std::initializer_list<const QWidget*> windows, int boundMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (const QWidget* w : windows) {
    QWindow* handle = w ? w->window()->windowHandle() : nullptr;
    if (handle) QTest::qWaitForWindowExposed(handle, boundMs);
  }
  QImage shot;
  do {
    QTest::qWait(20);
    shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  } while (DistinctColours(shot) < 16 && std::chrono::steady_clock::now() < end);
  return shot;
}
