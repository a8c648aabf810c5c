// The two steps of the display path of still images: reducing deep samples to 8 bits and
// resampling to the shown size. Rectangles are in stored (bottom-up) coordinates.
#pragma once

#include <QRect>

#include "app/core/PackedDib.h"

// Region of a deep colour (to 24 bits) or 9..16-bit grey image (to 8 bits, grey table) with
// each sample shifted down to its top 8 bits; null for other images.
PackedDib* ReduceDibRegion(const PackedDib* image, const QRect& src);
// Region of an 8- or 24-bit image resampled to dstW x dstH (interpolation -1..4; 8-bit images
// keep their colour table); null on failure.
PackedDib* ResampleDib(const PackedDib* image, const QRect& src, int dstW, int dstH, int mode);
