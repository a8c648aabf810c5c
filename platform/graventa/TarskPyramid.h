// Pyramid steps of the library's merges, split into row bands over the worker threads.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace tarsk {

// cv::pyrDown to the default size and cv::pyrUp to `size`, with the default borders: the same
// pixels, each band made from its rows and a margin of the rows around it.
void PyrDownBands(const cv::Mat& src, cv::Mat& dst);
void PyrUpBands(const cv::Mat& src, cv::Mat& dst, cv::Size size);

// Calls f(begin, end) for row bands of [0, rows) on the worker threads.
template <class F>
void RowBands(int rows, F&& f) {
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) { f(r.start, r.end); }, std::max(1, rows / 64));
}

}  // namespace tarsk
