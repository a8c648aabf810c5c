#include "platform/graventa/PhaseCorrelator.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/graventa/FftPlanner.h"

namespace graventa {

namespace {

// Rows in parallel bands for large pictures; small ones are done before threads would start.
template <typename Body>
void CorrelatorRows(cv::Size size, const Body& body) {
  if (size.area() < 512 * 512) body(0, size.height);
  else ForRows(size.height, body);
}

}  // namespace

PhaseCorrelator::PhaseCorrelator(cv::Size size)
    : size_(size), bins_(size_t(size.height) * size_t(size.width / 2 + 1)) {
  cv::createHanningWindow(window_, size, CV_32F);
  real_ = fftwf_alloc_real(size_t(size.area()));
  spectrum_ = fftwf_alloc_complex(bins_);
  cross_ = fftwf_alloc_complex(bins_);
  reference_.resize(bins_);
  // The planner keeps process-wide state; executing a plan does not.
  std::lock_guard lock(FftPlannerLock());
  const bool threads = FftThreadsReady();
  // Large pictures are transformed by a few threads: more gain little at these sizes.
  if (threads) fftwf_plan_with_nthreads(size.area() >= 512 * 512 ? std::clamp(cv::getNumThreads(), 1, 4) : 1);
  if (real_ && spectrum_ && cross_) {
    forward_ = fftwf_plan_dft_r2c_2d(size.height, size.width, real_, spectrum_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    inverse_ = fftwf_plan_dft_c2r_2d(size.height, size.width, cross_, real_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
  }
  if (forward_) FftPlanMade();
  if (inverse_) FftPlanMade();
}

PhaseCorrelator::~PhaseCorrelator() {
  {
    std::lock_guard lock(FftPlannerLock());
    if (forward_) fftwf_destroy_plan(forward_), FftPlanDestroyed();
    if (inverse_) fftwf_destroy_plan(inverse_), FftPlanDestroyed();
  }
  fftwf_free(real_);
  fftwf_free(spectrum_);
  fftwf_free(cross_);
}

void PhaseCorrelator::SetReference(const cv::Mat& grey) {
  Transform(grey);
  KeepLastAsReference();
}

void PhaseCorrelator::KeepLastAsReference() {
  std::memcpy(reference_.data(), spectrum_, bins_ * sizeof(fftwf_complex));
}

cv::Point2d PhaseCorrelator::Shift(const cv::Mat& grey, double* response) {
  Transform(grey);
  // The normalised cross-power spectrum: only the phase difference remains.
  const size_t half = size_t(size_.width / 2 + 1);
  CorrelatorRows(size_, [&](int begin, int end) {
    for (size_t i = size_t(begin) * half; i < size_t(end) * half; ++i) {
      const float ar = reference_[i][0], ai = reference_[i][1], br = spectrum_[i][0], bi = spectrum_[i][1];
      const float re = ar * br + ai * bi, im = ai * br - ar * bi;
      const float mag = std::sqrt(re * re + im * im);
      const float k = mag > 0 ? 1 / mag : 0;
      cross_[i][0] = re * k;
      cross_[i][1] = im * k;
    }
  });
  fftwf_execute(inverse_);
  const int w = size_.width, h = size_.height;
  const float* c = real_;
  // The highest peak: the first of equal ones, as a plain search finds it.
  std::mutex mu;
  size_t top = 0;
  CorrelatorRows(size_, [&](int begin, int end) {
    const float* from = c + size_t(begin) * size_t(w);
    const size_t at = size_t(std::max_element(from, c + size_t(end) * size_t(w)) - c);
    std::lock_guard lock(mu);
    if (c[at] > c[top] || (c[at] == c[top] && at < top)) top = at;
  });
  const int px = int(top % size_t(w)), py = int(top / size_t(w));
  // The peak's position as a signed lag (the correlation wraps around), refined by the
  // centroid of the 5 x 5 pixels around it.
  const int lx = px > w / 2 ? px - w : px, ly = py > h / 2 ? py - h : py;
  double sum = 0, sx = 0, sy = 0;
  for (int j = -2; j <= 2; ++j)
    for (int i = -2; i <= 2; ++i) {
      const double v = c[size_t((py + j + h) % h) * size_t(w) + size_t((px + i + w) % w)];
      sum += v, sx += v * (lx + i), sy += v * (ly + j);
    }
  *response = sum / (double(w) * double(h));
  if (!(sum > 0)) return cv::Point2d(0, 0);
  return cv::Point2d(-sx / sum, -sy / sum);
}

void PhaseCorrelator::Transform(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_32F && grey.size() == size_);
  CorrelatorRows(size_, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* g = grey.ptr<float>(y);
      const float* win = window_.ptr<float>(y);
      float* out = real_ + size_t(y) * size_t(size_.width);
      for (int x = 0; x < size_.width; ++x) out[x] = g[x] * win[x];
    }
  });
  fftwf_execute(forward_);
}

}  // namespace graventa
