// A module's part in every image view: it paints over the image, may take the mouse as a tool,
// may take keys, and hears when the document changes. Every call has a default that does
// nothing and declines, so an extension overrides only what it uses.
#pragma once

#include <QPoint>
#include <QPointF>

#include <cstdint>

class QPainter;
class QSize;
class QTransform;
class QWidget;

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

// A mouse event in a view as extensions get it (Qt's button and modifier values).
struct ViewMouse {
  MouseAction action = MouseAction::Move;
  QPointF imagePoint;  // image pixels, rows from the top; off the image too
  QPoint viewPoint;    // widget points
  bool overImage = false;  // the point lies on the shown image
  int button = 0;      // pressed or released; 0 for a move
  int buttons = 0;     // held
  int modifiers = 0;
  bool real = true;    // false: a move that only asks for the cursor
};

// The view an extension is called from, as far as an extension may use it.
class ExtensionView {
 public:
  virtual ~ExtensionView() = default;
  // The view's widget (the parent of an extension's dialogs), drawn again on Repaint.
  virtual QWidget* Widget() = 0;
  virtual void Repaint() = 0;
  // A live view (its image is the live source's picture).
  virtual bool Live() const = 0;
  // The shown image: its zoom as a ratio, its size in image pixels and its top-left corner in
  // widget points.
  virtual int ZoomNum() const = 0;
  virtual int ZoomDen() const = 0;
  virtual QSize ImageSize() const = 0;
  virtual QPoint ImageOrigin() const = 0;
  // One of the program's own cursors (by its resource id) over the view.
  virtual void SetCursor(int cursorId) = 0;
};

class ViewExtension {
 public:
  virtual ~ViewExtension() = default;
  // After the image and the view's own overlays; `toView` maps image pixels to the widget.
  virtual void PaintOverlay(ImageDocument& document, ExtensionView& view, QPainter& painter, const QTransform& toView) {
    (void)document, (void)view, (void)painter, (void)toView;
  }
  // A mouse event; true takes it: the view's tools do not see it.
  virtual bool Mouse(ImageDocument& document, ExtensionView& view, const ViewMouse& event) {
    (void)document, (void)view, (void)event;
    return false;
  }
  // A key pressed in the view (Qt key code and modifiers); true takes it.
  virtual bool Key(ImageDocument& document, ExtensionView& view, int key, int modifiers) {
    (void)document, (void)view, (void)key, (void)modifiers;
    return false;
  }
  virtual void DocumentChanged(ImageDocument& document, uint32_t what) { (void)document, (void)what; }
};

}  // namespace core
