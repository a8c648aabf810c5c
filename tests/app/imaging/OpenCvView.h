// An image's pixels as an OpenCV matrix without a copy, for OpenCV as the oracle.
#pragma once

#include <opencv2/core.hpp>

#include "app/core/PackedDib.h"

namespace imaging_test {

// 8-bit images as one channel, the others as three (stored rows, bottom-up).
inline cv::Mat View(PackedDib* d) {
  return cv::Mat(d->biHeight, d->biWidth, d->biBitCount == 8 ? CV_8UC1 : CV_8UC3, d->Bits(), d->Stride());
}

}  // namespace imaging_test
