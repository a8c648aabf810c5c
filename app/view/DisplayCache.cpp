#include "app/view/DisplayCache.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <stdexcept>

namespace {

int CvInterpolation(int mode) {
  switch (mode) {
    case 1: return cv::INTER_LINEAR;
    case 2: return cv::INTER_CUBIC;
    case 4: return cv::INTER_LANCZOS4;
    default: return cv::INTER_AREA;
  }
}

}  // namespace

// The stored rows of `src` (bottom-up rectangle) of an 8- or 24-bit image resampled to dstW x
// dstH; 8-bit images keep their colour table.
PackedDib* ResampleDib(const PackedDib* image, const QRect& src, int dstW, int dstH, int mode) {
  const unsigned bits = image->biBitCount;
  PackedDib* out = PackedDib::Create(dstW, dstH, bits);
  if (!out) return nullptr;
  if (bits == 8) std::memcpy(out->Table(), image->Table(), 1024);
  const int type = bits == 8 ? CV_8UC1 : CV_8UC3;
  const size_t bpp = bits / 8;
  try {
    cv::Mat in(src.height(), src.width(), type,
               const_cast<uint8_t*>(image->Bits()) + size_t(src.y()) * image->Stride() + size_t(src.x()) * bpp,
               image->Stride());
    cv::Mat dst(dstH, dstW, type, out->Bits(), out->Stride());
    cv::resize(in, dst, dst.size(), 0, 0, CvInterpolation(mode));
    if (dst.data != out->Bits()) throw std::runtime_error("resize reallocated");
  } catch (...) {
    PackedDib::Free(out);
    return nullptr;
  }
  return out;
}

