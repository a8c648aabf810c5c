#include "platform/graventa/TarskPyramid.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace tarsk {

namespace {

// Bands of at least 32 output rows, one a thread.
int PyramidBands(int rows) { return std::clamp(rows / 32, 1, std::max(1, cv::getNumThreads())); }

// A band's picture in memory its thread keeps from call to call (fresh pages cost more than the
// filter).
cv::Mat BandBuffer(int rows, int cols, int type) {
  thread_local std::vector<uint8_t> store;
  const size_t bytes = size_t(rows) * size_t(cols) * CV_ELEM_SIZE(type);
  if (store.size() < bytes) store.resize(bytes);
  return cv::Mat(rows, cols, type, store.data());
}

}  // namespace

void PyrDownBands(const cv::Mat& src, cv::Mat& dst) {
  const cv::Size size((src.cols + 1) / 2, (src.rows + 1) / 2);
  const int bands = PyramidBands(size.height);
  if (bands <= 1) {
    cv::pyrDown(src, dst, size);
    return;
  }
  dst.create(size, src.type());
  // Output row i reads input rows 2i - 2 .. 2i + 2; a margin of four input rows keeps each
  // band's own border handling away from the rows it gives.
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
    for (int b = r.start; b < r.end; ++b) {
      const int a = size.height * b / bands, e = size.height * (b + 1) / bands;
      const int in0 = std::max(0, 2 * a - 4), in1 = std::min(src.rows, 2 * e + 4);
      cv::Mat part = BandBuffer((in1 - in0 + 1) / 2, size.width, src.type());
      cv::pyrDown(src.rowRange(in0, in1), part, part.size());
      part.rowRange(a - in0 / 2, e - in0 / 2).copyTo(dst.rowRange(a, e));
    }
  }, bands);
}

void PyrUpBands(const cv::Mat& src, cv::Mat& dst, cv::Size size) {
  const int half = (size.height + 1) / 2, bands = PyramidBands(half);
  if (bands <= 1 || half != src.rows) {
    cv::pyrUp(src, dst, size);
    return;
  }
  dst.create(size, src.type());
  // Output rows 2k and 2k + 1 read input rows k - 1 .. k + 1; bands start on even rows, with a
  // margin of two input rows.
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
    for (int b = r.start; b < r.end; ++b) {
      const int a = 2 * (half * b / bands), e = std::min(size.height, 2 * (half * (b + 1) / bands));
      const int in0 = std::max(0, a / 2 - 2), in1 = std::min(src.rows, e / 2 + 2);
      const int rows = in1 == src.rows ? size.height - 2 * in0 : 2 * (in1 - in0);
      cv::Mat part = BandBuffer(rows, size.width, src.type());
      cv::pyrUp(src.rowRange(in0, in1), part, part.size());
      part.rowRange(a - 2 * in0, e - 2 * in0).copyTo(dst.rowRange(a, e));
    }
  }, bands);
}

}  // namespace tarsk
