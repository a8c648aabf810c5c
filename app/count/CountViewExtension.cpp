#include "app/count/CountViewExtension.h"

#include <QPainter>
#include <QSize>
#include <QTransform>

#include <algorithm>

#include "app/core/CountWindows.h"
#include "app/core/Dpi.h"
#include "app/core/ImageDocument.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MulDiv.h"

namespace count {

namespace {

// The program's cursors of the count windows (resource ids).
constexpr int kCursorCountAdd = 172, kCursorCountDelete = 153, kCursorPipette = 491;
constexpr int kLeftButton = 0x1;

bool HasCurrentCategory(const core::ManualCountState& m) {
  return m.current >= 0 && m.current < int(m.categories.size());
}

// The whole pixel a point lies in (a zoomed pixel's right half is still that pixel).
QPoint PixelOf(const QPointF& at) { return QPoint(int(at.x()), int(at.y())); }

}  // namespace

core::CountWindows* CountViewExtension::Windows() const { return registry_.Service<core::CountWindows>(); }

void CountViewExtension::PaintOverlay(core::ImageDocument& document, core::ExtensionView& view, QPainter& painter,
                                      const QTransform& toView) {
  core::CountWindows* windows = Windows();
  const core::ManualCountState* m = windows ? windows->ManualDialog(document) : nullptr;
  if (!m || m->categories.empty()) return;
  // The dialog draws its marks from the image's corner at the view's zoom.
  painter.translate(toView.dx(), toView.dy());
  windows->DrawManualMarks(document, painter, view.ZoomNum(), view.ZoomDen(), 400, 100);
}

bool CountViewExtension::Mouse(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) {
  if (!Windows()) return false;
  switch (event.action) {
    case core::MouseAction::Press: return event.button == kLeftButton && Press(document, view, event);
    case core::MouseAction::Move: return Hover(document, view, event);
    // The count windows' clicks end where they began.
    case core::MouseAction::Release:
      return event.button == kLeftButton && (Windows()->ManualDialog(document) || Windows()->AutoPicking(document));
    default: return false;
  }
}

core::CountPixel CountViewExtension::PixelAt(core::ImageDocument& document, QPoint pixel) {
  core::CountPixel out;
  core::CountWindows* windows = Windows();
  if (!windows || !windows->AutoDialogOpen(document)) return out;
  if (core::CountViewHost* host = registry_.Service<core::CountViewHost>()) host->BeginObjectCount(document);
  int mode = 1, size = 0;
  if (windows->AutoPicking(document)) size = windows->PickSampleSize(document);
  else if (windows->HistogramPicking(document)) mode = windows->HistogramPickMode(document);
  else return out;
  if (core::CountRun* run = document.Count()) run->Position(mode, pixel.x(), pixel.y(), size, out);
  return out;
}

bool CountViewExtension::Press(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) {
  core::CountWindows* windows = Windows();
  const QPoint pixel = PixelOf(event.imagePoint);
  const QSize size = view.ImageSize();
  if (windows->AutoPicking(document)) {
    const core::CountPixel c = PixelAt(document, pixel);
    if (c.red >= 0) {
      if (!view.Live() && pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < size.width() && pixel.y() < size.height())
        windows->PickColour(document, pixel);
      return true;
    }
  }
  core::ManualCountState* m = windows->ManualDialog(document);
  if (!m) return false;
  const int num = view.ZoomNum(), den = view.ZoomDen();
  if (m->deleteMode) {
    // At most one mark per category: the first one under the point.
    const QPoint origin = view.ImageOrigin(), client = event.viewPoint;
    for (core::CountManualCategory& c : m->categories) {
      const int r = MulDiv(std::clamp(c.size, 2, 7), ScreenDpi(), 96);
      const auto hit = std::find_if(c.marks.begin(), c.marks.end(), [&](QPoint mark) {
        const QPoint at = origin + QPoint(MulDiv(mark.x(), num, den), MulDiv(mark.y(), num, den));
        const QPoint d = at - client;
        return int64_t(d.x()) * d.x() + int64_t(d.y()) * d.y() <= int64_t(r) * r;
      });
      if (hit != c.marks.end()) c.marks.erase(hit);
    }
    windows->ManualMarksChanged(document);
    view.Repaint();
    return true;
  }
  // Marks are image pixels (a live view's: live image pixels); a point left of or above a live
  // image is off it even where its pixel rounds to 0.
  const bool left = view.Live() && (event.imagePoint.x() < 0 || event.imagePoint.y() < 0);
  const bool onImage = !left && pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < size.width() &&
                       pixel.y() < size.height();
  if (!HasCurrentCategory(*m) || !onImage) return false;
  m->categories[size_t(m->current)].marks.push_back(pixel);
  windows->ManualMarksChanged(document);
  view.Repaint();
  return true;
}

bool CountViewExtension::Hover(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) {
  core::CountWindows* windows = Windows();
  if (!event.overImage) {
    windows->ShowPixelColour(document, nullptr);
    return false;
  }
  const QPoint pixel = PixelOf(event.imagePoint);
  if (windows->AutoPicking(document)) {
    view.SetCursor(kCursorPipette);
    const core::CountPixel c = PixelAt(document, pixel);
    windows->ShowPixelColour(document, &c);
    return true;
  }
  // The histogram-count dialog reads the pixel under the mouse in its colour model; clicks stay
  // the view's.
  if (windows->HistogramPicking(document)) {
    const core::CountPixel c = PixelAt(document, pixel);
    windows->ShowPixelColour(document, &c);
  }
  if (const core::ManualCountState* m = windows->ManualDialog(document); m && (m->deleteMode || HasCurrentCategory(*m))) {
    view.SetCursor(m->deleteMode ? kCursorCountDelete : kCursorCountAdd);
    return true;
  }
  return false;
}

}  // namespace count
