// The zoom box of the main toolbar as the image windows feed it: the part of the main window
// that owns the box provides it while the box exists; none, nothing is shown.
#pragma once

namespace core {

class ToolbarZoomBox {
 public:
  virtual ~ToolbarZoomBox() = default;
  // Shows the zoom pair of the active image (num/den) in the box.
  virtual void ShowZoom(int num, int den) = 0;
};

}  // namespace core
