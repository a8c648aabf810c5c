#include "platform/graventa/Graventa.h"
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "platform/ipp/OpenCvBayer.h"
#include "sdk/pipeline/BayerLayout.h"

namespace {

// B,G,R output of a top-down mosaic of the pattern index.
int BayerCode(int pattern, int method) {
  return ipp::OpenCvBayerCode(ipp::BayerGrid(kIppGridRowB[pattern & 3]), ipp::CvDemosaic(method), false);
}

}  // namespace

extern "C" int graventa_demosaic(const void* input, void* output, int width, int height, int bitDepth,
                                 unsigned fourcc, int, int method) {
  const int pattern = BayerPatternOfFourCC(fourcc);
  // The filters need two rows and columns around a pixel; sizes stay far below what overflows.
  if (!input || !output || pattern < 0 || width < 2 || height < 2 || width > 65535 || height > 65535 ||
      bitDepth < 1 || bitDepth > 16 || method < 0 || method > 2)
    return -1;
  const bool deep = bitDepth > 8;
  if (deep && method == 1) method = 0;
  const int type = deep ? CV_16UC1 : CV_8UC1;
  cv::Mat raw(height, width, type, const_cast<void*>(input));
  cv::Mat bgr;
  try {
    cv::cvtColor(raw, bgr, BayerCode(pattern, method));
  } catch (const cv::Exception&) {
    return -2;
  }
  if (deep && bitDepth < 16) bgr *= double(1 << (16 - bitDepth));  // saturates like the samples it scales
  const size_t rowBytes = size_t(width) * 3 * (deep ? 2 : 1);
  const size_t stride = (rowBytes + 3) & ~size_t(3);
  auto* out = static_cast<uint8_t*>(output);
  for (int y = 0; y < height; ++y) {
    uint8_t* dst = out + stride * size_t(height - 1 - y);
    std::memcpy(dst, bgr.ptr(y), rowBytes);
    std::memset(dst + rowBytes, 0, stride - rowBytes);
  }
  return 0;
}
