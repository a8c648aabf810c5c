// The filter calls' view of a packed bitmap as OpenCV matrices, and the own filters that the
// calls build on.
#pragma once

#include <opencv2/core.hpp>

#include <functional>

#include "platform/win/WinTypes.h"

namespace tarsk {

// What kind of picture a block holds.
enum Accept : unsigned {
  kGrey8 = 1,    // 8 bits, identity grey table
  kColour8 = 2,  // 24 or 32 bits
  kDeep = 4,     // 30..48 bits, three 16-bit samples
  kGrey16 = 8,   // 9..16 bits, one 16-bit sample
  kAll = 15,
};

struct Layout {
  unsigned kind = 0;     // one of Accept
  int channels = 1;      // filtered channels (1 or 3)
  bool alpha = false;    // 32 bits: the fourth byte stays as it is
  double maxValue = 255;  // the largest sample value
};

// The layout of a valid, allocated block of a kind in `accept`; false otherwise.
bool LayoutOf(const BITMAPINFOHEADER* image, unsigned accept, Layout& layout);

// Runs `filter` on the image's samples (bottom-up rows, `channels` channels of 8 or 16 bits)
// and writes its result back when it returned 0. Exceptions become result codes.
int FilterInPlace(BITMAPINFOHEADER* image, unsigned accept,
                  const std::function<int(const cv::Mat& src, cv::Mat& dst, const Layout& layout)>& filter);
// Runs `work` and turns what it throws into a result code.
int Guarded(const std::function<int()>& work);

// Samples as 32-bit floats in 0..1 (divided by the layout's maximum), and back with rounding
// and clamping.
cv::Mat ToUnitFloat(const cv::Mat& src, const Layout& layout);
void FromUnitFloat(const cv::Mat& unit, const Layout& layout, cv::Mat& dst);

// The domain transform of an image of floats in 0..1 (any channel count), three iterations:
// kind 1 recursive filtering, 2 normalised convolution. Leaves the image alone when a sigma is
// not positive.
void DomainTransformFilter(cv::Mat& image, int kind, float sigmaSpatial, float sigmaRange);

// Two-step block matching and 3-D filtering of 8-bit grey samples; sigma in levels, block a power
// of two (2..32), search the side of the search window in pixels.
void Bm3dGrey(const cv::Mat& src, cv::Mat& dst, float sigma, int block, int search);

}  // namespace tarsk
