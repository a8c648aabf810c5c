// Counting's part in every image view: the manual count's marks drawn over the image, and the
// clicks and cursors of the count windows (marks added and deleted, colours picked from the
// image, the colour under the mouse shown in the automatic count dialog). It reaches the count
// windows through the registry, so that whichever implementer is in force answers.
#pragma once

#include "app/core/ViewExtension.h"

namespace core {
class CountWindows;
class ModuleRegistry;
struct CountPixel;
}  // namespace core

namespace count {

class CountViewExtension : public core::ViewExtension {
 public:
  explicit CountViewExtension(core::ModuleRegistry& registry) : registry_(registry) {}

  void PaintOverlay(core::ImageDocument& document, core::ExtensionView& view, QPainter& painter,
                    const QTransform& toView) override;
  bool Mouse(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event) override;

 private:
  core::CountWindows* Windows() const;
  // The colour (or class) under an image pixel while the automatic count dialog picks; red -1:
  // none. Reading starts the document's run when it has none.
  core::CountPixel PixelAt(core::ImageDocument& document, QPoint pixel);
  bool Press(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event);
  bool Hover(core::ImageDocument& document, core::ExtensionView& view, const core::ViewMouse& event);

  core::ModuleRegistry& registry_;
};

}  // namespace count
