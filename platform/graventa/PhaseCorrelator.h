// Phase correlation against a kept reference picture over FFTW: the reference's windowed
// spectrum, the transform plans and their buffers are made once and serve every frame of a run.
#pragma once

#include <fftw3.h>
#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace graventa {

// Rows [begin, end) in parallel bands.
template <typename Body>
void ForRows(int rows, const Body& body) {
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& r) { body(r.start, r.end); },
                    std::max(1.0, rows / 32.0));
}

class PhaseCorrelator {
 public:
  explicit PhaseCorrelator(cv::Size size);
  ~PhaseCorrelator();
  PhaseCorrelator(const PhaseCorrelator&) = delete;
  PhaseCorrelator& operator=(const PhaseCorrelator&) = delete;

  cv::Size size() const { return size_; }
  bool ready() const { return forward_ && inverse_ && real_ && spectrum_ && cross_; }

  // Pictures are CV_32F of the correlator's size; samples near 0..1 keep the spectra of large
  // pictures within single precision.
  void SetReference(const cv::Mat& grey);
  // The shift of the picture against the reference in its own pixels, and the response: the
  // share of the correlation's energy in the peak (1 for equal pictures).
  cv::Point2d Shift(const cv::Mat& grey, double* response);
  // The picture of the last Shift becomes the reference, without transforming it again.
  void KeepLastAsReference();

 private:
  void Transform(const cv::Mat& grey);

  const cv::Size size_;
  const size_t bins_;
  cv::Mat window_;
  float* real_ = nullptr;
  fftwf_complex* spectrum_ = nullptr;  // the last transformed picture
  fftwf_complex* cross_ = nullptr;     // the normalised cross-power spectrum
  std::vector<std::array<float, 2>> reference_;
  fftwf_plan forward_ = nullptr, inverse_ = nullptr;
};

}  // namespace graventa
