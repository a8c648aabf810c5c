/*
 * Computes DPI-scaled sizes and positions for list items, and keeps one window handle behind a
 * setter and a getter. The placement functions change the caller's rectangle in place;
 * PlaceSizeLeftInRect leaves the vertical part to CenterSizeInRect.
 */
#include "app/shell/ListUtils.h"

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

#include "app/shell/Dpi.h"

namespace {
HWND g_mosaicTarget = nullptr;
}

QSize GetCheckBoxSize(const QWidget*) { return QSize(ScaleDpi(13), ScaleDpi(13)); }

void CenterSizeInRect(QRect& rect, QSize size) {
  if (size.width() < rect.width()) {
    // setLeft keeps the right edge and so changes the width, which is why setWidth must follow.
    // Left 10, width 100 and a size of 40 give left 40, width 40.
    rect.setLeft(rect.left() + (rect.width() - size.width()) / 2);
    rect.setWidth(size.width());
  }
  if (size.height() < rect.height()) {
    rect.setTop(rect.top() + (rect.height() - size.height()) / 2);
    rect.setHeight(size.height());
  }
}

void PlaceSizeLeftInRect(QRect& rect, QSize size) {
  if (size.width() <= rect.width()) {
    rect.setLeft(rect.left() + std::min(ScaleDpi(4), rect.width() - size.width()));
    rect.setWidth(size.width());
  }
  CenterSizeInRect(rect, QSize(rect.width(), size.height()));
}

int GetTextItemHeight(const QWidget* window) {
  const QFontMetrics fm(window ? window->font() : QFont());
  return fm.height() + fm.leading() + ScaleDpi(2);
}

void SetMosaicPageTarget(HWND window) { g_mosaicTarget = window; }
HWND MosaicPageTarget() { return g_mosaicTarget; }
