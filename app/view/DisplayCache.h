// The two steps of the display path of still images: reducing deep samples to 8 bits (with the
// previews in the core) and resampling to the shown size. Rectangles are in stored (bottom-up) coordinates.
#pragma once

#include <QRect>

#include "app/core/DibPreview.h"
#include "app/core/PackedDib.h"

// Region of an 8- or 24-bit image resampled to dstW x dstH (interpolation -1..4; 8-bit images
// keep their colour table); null on failure.
PackedDib* ResampleDib(const PackedDib* image, const QRect& src, int dstW, int dstH, int mode);
