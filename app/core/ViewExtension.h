// A module's part in every image view: it paints over the image, may take the mouse as a tool,
// may take keys, and hears when the document changes. Every call has a default that does
// nothing and declines, so an extension overrides only what it uses.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>

#include <cstdint>
#include <functional>

class QDialog;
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

// How far a change of the shown picture reaches (ExtensionView::PictureChanged).
enum class PictureChange {
  kRedraw,   // the view draws it again
  kPreview,  // and whoever follows the document hears of it (the thumbnail strip's item)
  kEdit,     // and whatever follows the image: the measurement layers, the histogram and profile windows
};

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
  // The selection rectangle (image pixels, rows from the top); empty: none.
  virtual QRect Selection() const = 0;
  // Hands the user the rectangle selection tool (to draw a region).
  virtual void SelectRectangleTool() = 0;
  // The view's input is held while a modal step of one of its windows runs; held or let go.
  virtual bool InputHeld() const = 0;
  virtual void HoldInput(bool hold) = 0;
  // Runs the dialog modally with the view's input held, let go however it ends (a view held
  // already stays held); the dialog's result.
  virtual int RunModal(QDialog* dialog) = 0;
  // Keeps the mouse for the extension after a press it took, until its release: a grab lost
  // meanwhile ends in a release that is not real. False lets it go.
  virtual void HoldMouse(bool hold) = 0;
  // The extension changed the document's picture.
  virtual void PictureChanged(PictureChange how) = 0;
  // The manual count's marks burnt into a copy of the picture (its export options asked first),
  // opened in a new image window; false when nothing opened.
  virtual bool ExportManualCountImage() = 0;
};

// The image views as extensions reach them outside a call of the view's own (a module's window
// acting on the view of its document). A service of the image views; user-interface thread only.
class ExtensionViews {
 public:
  virtual ~ExtensionViews() = default;
  // The still image view that shows the document; null: none.
  virtual ExtensionView* ViewOf(const ImageDocument& document) = 0;
  // Calls `f` for the image and live views of the main window (the still image views alone
  // without one); a view that goes meanwhile is passed over.
  virtual void ForEachView(const std::function<void(ImageDocument& document, ExtensionView& view)>& f) = 0;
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
