// The 3-D surface plot of an image window's picture. A service of the module registry; without
// it the surface plot command is off.
#pragma once

struct PackedDib;

namespace core {

class SurfacePlot {
 public:
  virtual ~SurfacePlot() = default;
  // Runs the plot modally on a private copy of the image (24-bit); the plot frees nothing, the
  // caller frees the copy afterwards.
  virtual void Show(PackedDib* copy) = 0;
};

}  // namespace core
