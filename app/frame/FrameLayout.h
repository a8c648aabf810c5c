// Layout helpers of the main frame: the zoom a new image window starts with.
#pragma once

struct ZoomRatio {
  int den;
  int num;
  bool operator==(const ZoomRatio&) const = default;
};

// Zoom for an image of width x height in an MDI client of clientW x clientH pixels (0 or less:
// the maximised screen size is passed instead), at the given DPI with the given caption height.
ZoomRatio ComputeInitialZoom(int clientW, int clientH, int width, int height, bool allowLarge, int dpi,
                             int captionHeight);
