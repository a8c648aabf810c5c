// The modules' parts in every view: what each registered extension draws over the image after
// the view's own overlays, and the mouse and keys it may take before the view's tools see them.
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QTransform>

#include <memory>
#include <vector>

#include "app/core/CaptureSizes.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "app/view/CountHooks.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewLayers.h"

namespace {

// A copy: an extension may register another while it is asked.
std::vector<std::shared_ptr<core::ViewExtension>> ExtensionsOf(const core::ImageDocument& document) {
  // The copied shared pointers also keep each extension alive until the caller's loop ends. A
  // document without a registry has no extensions.
  const core::ModuleRegistry* registry = document.Registry();
  return registry ? registry->ViewExtensions() : std::vector<std::shared_ptr<core::ViewExtension>>{};
}

}  // namespace

// The view as its extensions see it.
class CScopeView::ExtensionSide : public core::ExtensionView {
 public:
  explicit ExtensionSide(CScopeView& view) : v_(view) {}
  QWidget* Widget() override { return &v_; }
  void Repaint() override { v_.viewport()->update(); }
  bool Live() const override { return IsLiveKind(v_.kind_); }
  int ZoomNum() const override { return v_.zoomNum_; }
  int ZoomDen() const override { return v_.zoomDen_; }
  QSize ImageSize() const override {
    // A live view takes its size from the capture sizes, a still view from its image. Without an
    // image the size is an invalid QSize, which callers must expect.
    if (Live()) return QSize(GetLiveImageWidth(), GetLiveImageHeight());
    const PackedDib* image = v_.document_.Image();
    return image ? QSize(image->biWidth, image->biHeight) : QSize();
  }
  // In viewport coordinates, and negative once the image is scrolled past the edge: an image at
  // document x 20 scrolled by 50 starts at -30.
  QPoint ImageOrigin() const override { return v_.GetImageRect().topLeft() - v_.ScrollPosition(); }
  void SetCursor(int cursorId) override { v_.SetAppCursor(cursorId); }
  QRect Selection() const override { return v_.GetSelectionRect(); }
  void SelectRectangleTool() override {
    // SetToolMode is skipped when the mode is already 1, so a repeated request does not set the
    // tool again.
    if (v_.ToolMode() != 1) v_.SetToolMode(1);
  }
  bool InputHeld() const override { return !v_.InputEnabled(); }
  void HoldInput(bool hold) override { v_.SetInputEnabled(!hold); }
  // DoModalSuspendingCount switches the input on again when its dialog ends, whatever the state
  // was before. A nested dialog run through it would end the outer hold too early, so it is
  // executed directly.
  int RunModal(QDialog* dialog) override {
    // Inside another modal step the view's input is held already.
    if (!v_.InputEnabled()) return dialog->exec();
    return DoModalSuspendingCount(dialog, &v_);
  }
  // Sets the view's own capture flag only; no mouse grab is requested from Qt here.
  void HoldMouse(bool hold) override { v_.capture_ = hold; }
  void PictureChanged(core::PictureChange how) override {
    switch (how) {
      case core::PictureChange::kRedraw: v_.InvalidateCaches(); break;
      case core::PictureChange::kPreview: InvalidateImageCaches(&v_); break;
      case core::PictureChange::kEdit: v_.OnImageEdited(false); break;
    }
    v_.viewport()->update();
  }
  bool ExportManualCountImage() override { return v_.ExportManualCountImage(); }

 private:
  // A plain reference is enough, since the view owns this object through extensionSide_.
  CScopeView& v_;
};

// Built on first use and then reused, so successive calls hand the extensions the same object.
core::ExtensionView& CScopeView::Extensions() {
  if (!extensionSide_) extensionSide_ = std::make_unique<ExtensionSide>(*this);
  return *extensionSide_;
}

void CScopeView::PaintExtensions(QPainter& p) {
  const auto extensions = ExtensionsOf(document_);
  // Over the shown part of the image only, as the view's own overlays are.
  const QRect shown = GetImageRect().translated(-ScrollPosition()) & viewport()->rect();
  if (extensions.empty() || shown.isEmpty() || zoomNum_ <= 0 || zoomDen_ <= 0) return;
  const QPoint origin = GetImageRect().topLeft() - ScrollPosition();
  // Image to viewport: with zoom 1/2 and origin (10, 20) the image point (100, 40) lands at (60,
  // 40). The zoom test above keeps the divisor from being zero.
  const double scale = double(zoomNum_) / zoomDen_;
  const QTransform toView(scale, 0, 0, scale, origin.x(), origin.y());
  core::ExtensionView& side = Extensions();
  for (const std::shared_ptr<core::ViewExtension>& e : extensions) {
    // Each extension gets a fresh painter state, so its pen or transform cannot leak into the next
    // one. The transform is reset before clipping because setClipRect works in logical coordinates
    // and shown is in viewport pixels.
    p.save();
    p.resetTransform();
    p.setClipRect(shown);
    e->PaintOverlay(document_, side, p, toView);
    p.restore();
  }
}

// Extensions are asked in registry order and the first that takes the event ends the round; the
// later ones do not see it. False leaves the event to the view.
bool CScopeView::ExtensionMouse(core::MouseAction action, QPoint client, Qt::MouseButton button,
                                Qt::MouseButtons held, Qt::KeyboardModifiers mods, bool real) {
  if (!HasSource() || zoomNum_ <= 0 || zoomDen_ <= 0) return false;
  const auto extensions = ExtensionsOf(document_);
  if (extensions.empty()) return false;
  core::ViewMouse m;
  m.action = action;
  // With client x 30, scroll 50 and the image's left edge at 20, d.x is 60; at zoom 1/2 that is
  // image x 120. The product is formed in 64 bits so that large offsets do not overflow, and the
  // division keeps the fraction.
  const QPoint doc = client + ScrollPosition(), d = doc - GetImageRect().topLeft();
  // Whole pixels come out as the view's own integer mapping gives them.
  m.imagePoint = QPointF(double(int64_t(d.x()) * zoomDen_) / zoomNum_, double(int64_t(d.y()) * zoomDen_) / zoomNum_);
  m.viewPoint = client;
  // Positions off the image are still passed on, with this flag false, so an extension must test
  // it before using imagePoint as a pixel index.
  m.overImage = NearImage(doc) && GetImageRect().contains(doc);
  m.button = int(button);
  m.buttons = int(held);
  m.modifiers = int(mods);
  m.real = real;
  core::ExtensionView& side = Extensions();
  for (const std::shared_ptr<core::ViewExtension>& x : extensions)
    if (x->Mouse(document_, side, m)) return true;
  return false;
}

// Unlike the mouse, keys are offered without a test for a source or a valid zoom, so an extension
// can get a key while the view shows nothing.
bool CScopeView::ExtensionKey(const QKeyEvent* e) {
  const auto extensions = ExtensionsOf(document_);
  core::ExtensionView& side = Extensions();
  for (const std::shared_ptr<core::ViewExtension>& x : extensions)
    if (x->Key(document_, side, e->key(), int(e->modifiers()))) return true;
  return false;
}
