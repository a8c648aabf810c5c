// A module's part in every image view: it paints over the image, may take the mouse as a tool,
// may take keys, and hears when the document changes. Every call has a default that does
// nothing and declines, so an extension overrides only what it uses.
#pragma once

#include <cstdint>

class QPainter;
class QPointF;
class QTransform;

namespace core {

class ImageDocument;

// What changed in a document (bits of DocumentChanged's `what`).
enum DocumentChange : uint32_t {
  kImageChanged = 1u << 0,
  kPathChanged = 1u << 1,
  kCalibrationChanged = 1u << 2,
  kGuidesChanged = 1u << 3,
  kHistoryChanged = 1u << 4,
  // The measurements became modified (the window's title shows it).
  kMeasurementsModifiedChanged = 1u << 5,
  kDocumentClosing = 1u << 31,
};

enum class MouseAction { Press, Move, Release, DoubleClick };

class ViewExtension {
 public:
  virtual ~ViewExtension() = default;
  // After the image and the view's own overlays; `toView` maps image pixels to the widget.
  virtual void PaintOverlay(ImageDocument& document, QPainter& painter, const QTransform& toView) {
    (void)document, (void)painter, (void)toView;
  }
  // A mouse event at `imagePoint` (image pixels); true takes it (the view's tool does not see it).
  virtual bool Mouse(ImageDocument& document, MouseAction action, const QPointF& imagePoint, int buttons,
                     int modifiers) {
    (void)document, (void)action, (void)imagePoint, (void)buttons, (void)modifiers;
    return false;
  }
  // A key pressed in the view (Qt key code and modifiers); true takes it.
  virtual bool Key(ImageDocument& document, int key, int modifiers) {
    (void)document, (void)key, (void)modifiers;
    return false;
  }
  virtual void DocumentChanged(ImageDocument& document, uint32_t what) { (void)document, (void)what; }
};

}  // namespace core
