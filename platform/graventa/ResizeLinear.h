// Bilinear resizing of 8-bit three-channel pixels with OpenCV's own fixed-point arithmetic, so the
// bytes are exactly those of cv::resize with INTER_LINEAR, only made faster: each horizontal pass
// of a source row is done once per band and shared by the rows that need it, and the band's rows
// are written straight into the destination.
#pragma once

#include <cstddef>
#include <cstdint>

namespace graventa {

// Source and destination rows in memory order; the sizes differ. Bands run over OpenCV's threads.
void ResizeLinear8u3(const uint8_t* src, size_t srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                     size_t dstStride, int dstWidth, int dstHeight);

}  // namespace graventa
