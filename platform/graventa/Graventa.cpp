/*
 * Wraps the caller's memory in cv::Mat headers, so OpenCV reads the input in place. Demosaicing
 * goes through a temporary picture that is then copied out row by row, flipped and padded.
 * Resizing views both bitmaps through PixelView and writes straight into the destination's pixels.
 * Failures come back as negative codes.
 */
#include "platform/graventa/Graventa.h"
#include <cstring>

#include "platform/win/WinTypes.h"

#include <opencv2/imgproc.hpp>

#include "platform/graventa/ResizeLinear.h"
#include "platform/ipp/OpenCvBayer.h"

extern "C" int graventa_demosaic(const void* input, void* output, int width, int height, int bitDepth, int grid,
                                 int, int method) {
  // The filters need two rows and columns around a pixel; sizes stay far below what overflows.
  if (!input || !output || grid < ipp::kGridBGGR || grid > ipp::kGridGRBG || width < 2 || height < 2 ||
      width > 65535 || height > 65535 || bitDepth < 1 || bitDepth > 16 || method < 0 || method > 2)
    return -1;
  const bool deep = bitDepth > 8;
  if (deep && method == 1) method = 0;
  const int type = deep ? CV_16UC1 : CV_8UC1;
  cv::Mat raw(height, width, type, const_cast<void*>(input));
  cv::Mat bgr;
  try {
    // B,G,R output of the top-down mosaic.
    cv::cvtColor(raw, bgr, ipp::OpenCvBayerCode(ipp::BayerGrid(grid), ipp::CvDemosaic(method), false));
  } catch (const cv::Exception&) {
    return -2;
  }
  // A 12-bit frame is multiplied by 16, so 4095 becomes 65520.
  if (deep && bitDepth < 16) bgr *= double(1 << (16 - bitDepth));  // saturates like the samples it scales
  const size_t rowBytes = size_t(width) * 3 * (deep ? 2 : 1);
  const size_t stride = (rowBytes + 3) & ~size_t(3);
  auto* out = static_cast<uint8_t*>(output);
  for (int y = 0; y < height; ++y) {
    // The mosaic's first row goes to the last row of the output. At width 5 and 8 bits a row has
    // 15 bytes and a stride of 16, so one padding byte is zeroed.
    uint8_t* dst = out + stride * size_t(height - 1 - y);
    std::memcpy(dst, bgr.ptr(y), rowBytes);
    std::memset(dst + rowBytes, 0, stride - rowBytes);
  }
  return 0;
}

namespace {

bool IsDeepBits(unsigned bits) { return bits == 30 || bits == 33 || bits == 36 || bits == 42 || bits == 48; }

// The pixel rows of a block as an image of 8-bit or 16-bit three-channel pixels (rows in memory
// order); empty when the header is not one this call takes.
cv::Mat PixelView(const void* block) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, block, sizeof h);
  const bool deep = IsDeepBits(h.biBitCount);
  if ((h.biBitCount != 24 && !deep) || h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0 || h.biCompression != 0 ||
      h.biWidth > 0x3FFFFFFF || h.biHeight > 0x3FFFFFFF)
    return {};
  // Each deep bit count is stored as 48 bits a pixel, whatever the header says: a width of 3 takes
  // 20 bytes a row, against 12 at 24 bits.
  const uint64_t stride = (uint64_t(h.biWidth) * (deep ? 48 : 24) + 31) / 32 * 4;
  auto* bits = static_cast<uint8_t*>(const_cast<void*>(block)) + 40;
  return cv::Mat(h.biHeight, h.biWidth, deep ? CV_16UC3 : CV_8UC3, bits, size_t(stride));
}

}  // namespace

extern "C" int graventa_resizeV1(const void* source, void* destination, int method) {
  if (!source || !destination) return -1;
  try {
    cv::Mat src = PixelView(source), dst = PixelView(destination);
    if (src.empty() || dst.empty() || src.type() != dst.type()) return -1;
    int interpolation;
    switch (method) {
      case -1:
        // Both sides must not grow: 100 x 100 to 50 x 50 uses area averaging, but to 50 x 200 uses
        // bicubic.
        interpolation = (dst.cols <= src.cols && dst.rows <= src.rows) ? cv::INTER_AREA : cv::INTER_CUBIC;
        break;
      case 1: interpolation = cv::INTER_LINEAR; break;
      case 2: interpolation = cv::INTER_CUBIC; break;
      case 3: interpolation = cv::INTER_AREA; break;
      case 4: interpolation = cv::INTER_LANCZOS4; break;
      default: return -2;
    }
    // Equal sizes and 16-bit pixels go on to cv::resize below.
    if (interpolation == cv::INTER_LINEAR && src.type() == CV_8UC3 && src.size() != dst.size()) {
      graventa::ResizeLinear8u3(src.data, src.step, src.cols, src.rows, dst.data, dst.step, dst.cols, dst.rows);
      return 0;
    }
    uint8_t* before = dst.data;
    cv::resize(src, dst, dst.size(), 0, 0, interpolation);
    // cv::resize keeps the destination's buffer while size and type match; a changed pointer means
    // the result went to a new allocation.
    if (dst.data != before) return -3;  // never written anywhere but the caller's block
    return 0;
  } catch (...) {
    // Exceptions must not cross the C interface.
    return -4;
  }
}

int tarsk_get_ipp() { return cv::ipp::useIPP() ? 1 : 0; }

void tarsk_set_ipp(int on) { cv::ipp::setUseIPP(on != 0); }
