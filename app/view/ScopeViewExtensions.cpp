// The modules' parts in every view: what each registered extension draws over the image after
// the view's own overlays, and the mouse and keys it may take before the view's tools see them.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>

#include <memory>
#include <vector>

#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "app/view/ScopeView.h"

namespace {

// A copy: an extension may register another while it is asked.
std::vector<std::shared_ptr<core::ViewExtension>> ExtensionsOf(const core::ImageDocument& document) {
  const core::ModuleRegistry* registry = document.Registry();
  return registry ? registry->ViewExtensions() : std::vector<std::shared_ptr<core::ViewExtension>>{};
}

}  // namespace

QTransform CScopeView::ImageToView() const {
  const QPoint origin = GetImageRect().topLeft() - ScrollPosition();
  const double scale = zoomNum_ > 0 && zoomDen_ > 0 ? double(zoomNum_) / zoomDen_ : 1.0;
  return QTransform(scale, 0, 0, scale, origin.x(), origin.y());
}

void CScopeView::PaintExtensions(QPainter& p) {
  const auto extensions = ExtensionsOf(document_);
  if (extensions.empty()) return;
  const QTransform toView = ImageToView();
  // Over the shown part of the image only, as the view's own overlays are.
  const QRect shown = GetImageRect().translated(-ScrollPosition()) & viewport()->rect();
  if (shown.isEmpty()) return;
  for (const std::shared_ptr<core::ViewExtension>& e : extensions) {
    p.save();
    p.resetTransform();
    p.setClipRect(shown);
    e->PaintOverlay(document_, p, toView);
    p.restore();
  }
}

bool CScopeView::ExtensionMouse(core::MouseAction action, const QMouseEvent* e) {
  if (!HasSource()) return false;
  const auto extensions = ExtensionsOf(document_);
  if (extensions.empty()) return false;
  bool invertible = false;
  const QPointF at = ImageToView().inverted(&invertible).map(e->position());
  if (!invertible) return false;
  for (const std::shared_ptr<core::ViewExtension>& x : extensions)
    if (x->Mouse(document_, action, at, int(e->buttons() | e->button()), int(e->modifiers()))) return true;
  return false;
}

bool CScopeView::ExtensionKey(const QKeyEvent* e) {
  for (const std::shared_ptr<core::ViewExtension>& x : ExtensionsOf(document_))
    if (x->Key(document_, e->key(), int(e->modifiers()))) return true;
  return false;
}
