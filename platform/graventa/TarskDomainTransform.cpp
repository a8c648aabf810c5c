// Edge-aware smoothing by the domain transform: each row (then each column) is filtered in a
// one-dimensional domain whose distances grow with the sample differences, three iterations
// with shrinking kernels. Floating point, so deep colour keeps its precision.
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

#include "platform/graventa/TarskImage.h"

namespace tarsk {

namespace {

// Domain distances between neighbours along rows: 1 + ss/sr * sum over channels of |difference|.
cv::Mat RowDistances(const cv::Mat& img, float ratio) {
  const int ch = img.channels();
  cv::Mat d(img.size(), CV_32F);
  for (int y = 0; y < img.rows; ++y) {
    const float* p = img.ptr<float>(y);
    float* o = d.ptr<float>(y);
    // Only a placeholder: RecursiveRows uses weights from index 1 on, and NormalisedRows sets the
    // first coordinate to 0 itself.
    o[0] = 1.0f;
    for (int x = 1; x < img.cols; ++x) {
      float sum = 0;
      for (int c = 0; c < ch; ++c) sum += std::fabs(p[x * ch + c] - p[(x - 1) * ch + c]);
      // The step from x - 1 to x. With ratio 20 and differences adding up to 0.1 it is 3.
      o[x] = 1.0f + ratio * sum;
    }
  }
  return d;
}

void RecursiveRows(cv::Mat& img, const cv::Mat& dist, float sigmaH) {
  const int ch = img.channels();
  // A neighbour's weight is a to the power of its distance, so it fades across edges: with a =
  // 0.5, a step of 1 gives 0.5 and a step of 3 gives 0.125.
  const float a = std::exp(-std::sqrt(2.0f) / sigmaH);
  std::vector<float> v(size_t(img.cols));
  for (int y = 0; y < img.rows; ++y) {
    float* p = img.ptr<float>(y);
    const float* d = dist.ptr<float>(y);
    for (int x = 0; x < img.cols; ++x) v[size_t(x)] = std::pow(a, d[x]);
    for (int x = 1; x < img.cols; ++x)
      for (int c = 0; c < ch; ++c) p[x * ch + c] += v[size_t(x)] * (p[(x - 1) * ch + c] - p[x * ch + c]);
    // The pass back balances the one-sided pull of the first. The step between x and x + 1 is
    // stored at x + 1, hence the shifted index.
    for (int x = img.cols - 2; x >= 0; --x)
      for (int c = 0; c < ch; ++c) p[x * ch + c] += v[size_t(x) + 1] * (p[(x + 1) * ch + c] - p[x * ch + c]);
  }
}

// Box average over the samples whose domain coordinate lies within the radius.
void NormalisedRows(cv::Mat& img, const cv::Mat& dist, float sigmaH) {
  const int ch = img.channels(), w = img.cols;
  const float radius = sigmaH * std::sqrt(3.0f);
  std::vector<double> coord(static_cast<size_t>(w)), prefix(static_cast<size_t>(w + 1) * ch);
  for (int y = 0; y < img.rows; ++y) {
    float* p = img.ptr<float>(y);
    const float* d = dist.ptr<float>(y);
    coord[0] = 0;
    for (int x = 1; x < w; ++x) coord[size_t(x)] = coord[size_t(x) - 1] + d[x];
    for (int c = 0; c < ch; ++c) prefix[size_t(c)] = 0;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c)
        prefix[size_t(x + 1) * ch + c] = prefix[size_t(x) * ch + c] + p[x * ch + c];
    // Coordinates grow along the row, so both window ends only move right. Coordinates 0, 1, 2, 6
    // with radius 2 give samples 0 to 2 for x = 1, and sample 3 alone for x = 3.
    int lo = 0, hi = 0;
    for (int x = 0; x < w; ++x) {
      while (coord[size_t(lo)] < coord[size_t(x)] - radius) ++lo;
      if (hi < x) hi = x;
      while (hi + 1 < w && coord[size_t(hi) + 1] <= coord[size_t(x)] + radius) ++hi;
      const double n = hi - lo + 1;
      for (int c = 0; c < ch; ++c)
        p[x * ch + c] = float((prefix[size_t(hi + 1) * ch + c] - prefix[size_t(lo) * ch + c]) / n);
    }
  }
}

}  // namespace

void DomainTransformFilter(cv::Mat& image, int kind, float sigmaSpatial, float sigmaRange) {
  if (!(sigmaSpatial > 0) || !(sigmaRange > 0) || image.empty()) return;
  CV_Assert(image.depth() == CV_32F);
  const float ratio = sigmaSpatial / sigmaRange;
  // A continuous image shares its memory with rows and is filtered directly; otherwise the clone
  // is copied back at the end.
  cv::Mat rows = image.isContinuous() ? image : image.clone();
  cv::Mat cols;
  cv::transpose(rows, cols);
  // Both distance maps come from the unfiltered samples, so later iterations still see the
  // original edges.
  const cv::Mat rowDist = RowDistances(rows, ratio);
  const cv::Mat colDist = RowDistances(cols, ratio);
  const int iterations = 3;
  for (int i = 0; i < iterations; ++i) {
    // The three factors of sigmaSpatial are about 0.873, 0.436 and 0.218; their squares add up to
    // 1, so the passes together have the requested variance.
    const float sigmaH = sigmaSpatial * std::sqrt(3.0f) * std::pow(2.0f, float(iterations - i - 1)) /
                         std::sqrt(std::pow(4.0f, float(iterations)) - 1.0f);
    if (kind == 1) RecursiveRows(rows, rowDist, sigmaH);
    else NormalisedRows(rows, rowDist, sigmaH);
    cv::transpose(rows, cols);
    if (kind == 1) RecursiveRows(cols, colDist, sigmaH);
    else NormalisedRows(cols, colDist, sigmaH);
    cv::transpose(cols, rows);
  }
  rows.copyTo(image);
}

}  // namespace tarsk
