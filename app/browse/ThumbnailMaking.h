// Thumbnail making: a file opened by the reader its edition and name call for, its size and
// depth noted, deep colour reduced to 24 bits, and the picture fitted into the large and the
// small box keeping its aspect ratio.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "app/browse/BrowseModule.h"
#include "platform/win/WinTypes.h"

namespace browse {

// The size a w x h picture gets in a box: its own when it fits, else fitted by the aspect ratio
// (truncating divisions), never below 1.
void FitSize(int32_t width, int32_t height, int boxWidth, int boxHeight, int32_t* outWidth, int32_t* outHeight);
// A packed DIB fitted into the box as 24-bit thumbnail rows; null when it cannot be made.
std::unique_ptr<Thumbnail> FitThumbnail(const BITMAPINFOHEADER* dib, int boxWidth, int boxHeight);
// Resamples 24-bit bottom-up rows (w0 x h0, padded stride) into dst (stride(W) x H bytes): bilinear
// when a dimension grows or stays, area averaging when both shrink.
void ResizeDibBilinear(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, const uint8_t* src, int32_t srcWidth,
                       int32_t srcHeight);
// Any packed DIB as 24-bit rows sampled at the nearest pixel (palettes, grey, 16, 32 bits).
std::unique_ptr<Thumbnail> StretchNearest24(const BITMAPINFOHEADER* dib, int32_t width, int32_t height);

// The two thumbnails of one file.
ThumbnailMaker::Result MakeBrowseThumbnail(const QString& source, bool astronomy, int largeBox, int smallBox);

}  // namespace browse
