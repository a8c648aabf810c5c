#include "platform/graventa/LiveStack.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// Alignment works on a grey picture whose longer side is at most this: enough for sub-pixel
// shifts of a planet's disc and for star centroids, and fast on large frames.
constexpr int kAlignSide = 1280;
// Below this phase-correlation response a shift is taken for chance.
constexpr double kMinResponse = 0.2;

size_t StrideOf(int width, int bytesPerPixel) { return (size_t(width) * size_t(bytesPerPixel) + 3) & ~size_t(3); }

cv::Mat Wrap(void* pixels, int width, int height, bool deep) {
  return cv::Mat(height, width, deep ? CV_16UC3 : CV_8UC3, pixels, StrideOf(width, deep ? 6 : 3));
}

// The grey picture used for alignment and the factor from frame to grey coordinates.
struct Grey {
  cv::Mat image;  // CV_32F
  double scale = 1;
};

Grey GreyOf(const cv::Mat& bgr) {
  Grey g;
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  const int longer = std::max(bgr.cols, bgr.rows);
  if (longer > kAlignSide) {
    g.scale = double(kAlignSide) / longer;
    cv::resize(grey, grey, cv::Size(), g.scale, g.scale, cv::INTER_AREA);
  }
  // Samples scaled to 0..1: the correlation's spectra of large frames overflow single
  // precision otherwise.
  grey.convertTo(g.image, CV_32F, grey.depth() == CV_16U ? 1.0 / 65535 : 1.0 / 255);
  return g;
}

// The shift of frame against reference in frame pixels; false when the response is weak.
bool PhaseShift(const Grey& reference, const Grey& frame, const cv::Mat& window, cv::Point2d* shift) {
  double response = 0;
  // The correlation applies the window to its inputs in place when they need no padding: the
  // reference goes in as a copy, so it stays the same for the whole run.
  const cv::Point2d s = cv::phaseCorrelate(reference.image.clone(), frame.image, window, &response);
  if (!(response >= kMinResponse) || !std::isfinite(s.x) || !std::isfinite(s.y)) return false;
  *shift = cv::Point2d(s.x / frame.scale, s.y / frame.scale);
  return true;
}

// Moves the frame by -shift into out (whole pixels exactly, fractions interpolated).
void Translate(const cv::Mat& frame, cv::Mat& out, cv::Point2d shift) {
  const double rx = std::round(shift.x), ry = std::round(shift.y);
  const bool whole = std::abs(shift.x - rx) < 0.1 && std::abs(shift.y - ry) < 0.1;
  if (whole) shift = cv::Point2d(rx, ry);
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, -shift.x, 0, 1, -shift.y);
  cv::warpAffine(frame, out, m, frame.size(), whole ? cv::INTER_NEAREST : cv::INTER_LINEAR, cv::BORDER_CONSTANT);
}

// ---- stars ----

struct Star {
  cv::Point2f at;
  float peak;
};

std::vector<Star> FindStars(const cv::Mat& grey) {
  cv::Mat blur;
  cv::GaussianBlur(grey, blur, cv::Size(0, 0), 1.0);
  // Background and noise, with the bright pixels (stars) left out of the second estimate.
  cv::Scalar mean, sd;
  cv::meanStdDev(blur, mean, sd);
  cv::Mat background = blur < mean[0] + 3 * sd[0];
  cv::meanStdDev(blur, mean, sd, background);
  const float threshold = float(mean[0] + 6 * std::max(sd[0], 1e-4));
  cv::Mat dilated;
  cv::dilate(blur, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
  std::vector<std::pair<float, cv::Point>> peaks;
  for (int y = 3; y < blur.rows - 3; ++y) {
    const float* row = blur.ptr<float>(y);
    const float* top = dilated.ptr<float>(y);
    for (int x = 3; x < blur.cols - 3; ++x)
      if (row[x] > threshold && row[x] >= top[x]) peaks.emplace_back(row[x], cv::Point(x, y));
  }
  std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Star> stars;
  for (const auto& [peak, at] : peaks) {
    if (stars.size() == 40) break;
    // Centroid of what stands above the background around the peak.
    double sx = 0, sy = 0, sw = 0;
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        const double w = std::max(0.0, double(blur.at<float>(at.y + dy, at.x + dx)) - mean[0]);
        sx += w * (at.x + dx), sy += w * (at.y + dy), sw += w;
      }
    if (sw <= 0) continue;
    const cv::Point2f c(float(sx / sw), float(sy / sw));
    // A flat top gives several maxima: keep the brightest.
    bool near = false;
    for (const Star& s : stars)
      if (std::abs(s.at.x - c.x) < 3 && std::abs(s.at.y - c.y) < 3) near = true;
    if (!near) stars.push_back({c, peak});
  }
  return stars;
}

// Distances to the nearest other stars, sorted: the same under rotation and translation.
constexpr int kNeighbours = 4;
std::vector<std::array<float, kNeighbours>> Describe(const std::vector<Star>& stars) {
  std::vector<std::array<float, kNeighbours>> out(stars.size());
  std::vector<float> d;
  for (size_t i = 0; i < stars.size(); ++i) {
    d.clear();
    for (size_t j = 0; j < stars.size(); ++j)
      if (j != i) d.push_back(float(cv::norm(stars[i].at - stars[j].at)));
    std::sort(d.begin(), d.end());
    d.resize(kNeighbours, 1e9f);
    std::copy(d.begin(), d.end(), out[i].begin());
  }
  return out;
}

struct StarField {
  std::vector<Star> stars;
  std::vector<std::array<float, kNeighbours>> descriptors;
};

// The transform from frame to reference coordinates (grey picture), or false.
bool MatchStars(const StarField& reference, const StarField& frame, cv::Mat* transform) {
  std::vector<cv::Point2f> from, to;
  for (size_t i = 0; i < frame.stars.size(); ++i) {
    float best = 1e9f, second = 1e9f;
    size_t bestJ = 0;
    for (size_t j = 0; j < reference.stars.size(); ++j) {
      float cost = 0;
      for (int k = 0; k < kNeighbours; ++k) cost += std::abs(frame.descriptors[i][size_t(k)] - reference.descriptors[j][size_t(k)]);
      if (cost < best) second = best, best = cost, bestJ = j;
      else if (cost < second) second = cost;
    }
    if (best < 2.0f * kNeighbours && best < 0.7f * second) {
      from.push_back(frame.stars[i].at);
      to.push_back(reference.stars[bestJ].at);
    }
  }
  if (from.size() < 3) return false;
  std::vector<uchar> inliers;
  cv::Mat m = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, 1.5);
  if (m.empty() || cv::countNonZero(inliers) < 3) return false;
  const double scale = std::hypot(m.at<double>(0, 0), m.at<double>(1, 0));
  if (scale < 0.97 || scale > 1.03) return false;
  *transform = m;
  return true;
}

// ---- the stacker ----

class LiveStacker {
 public:
  LiveStacker(int mode, int type, GraventaLiveStackStatus status, void* context)
      : average_(mode == GRAVENTA_STACK_AVERAGE), deepSky_(type == GRAVENTA_STACK_DEEPSKY), status_(status),
        context_(context) {}

  void SetAlign(bool on) {
    std::lock_guard lock(mu_);
    align_ = on;
  }
  void SetNum(int n) {
    std::lock_guard lock(mu_);
    number_ = std::clamp(n, 1, 99);
    while (int(ring_.size()) > number_) DropOldest();
  }
  void Start() {
    std::lock_guard lock(mu_);
    Reset();
    added_ = skipped_ = 0;
    running_ = true;
  }
  void Stop() {
    std::lock_guard lock(mu_);
    running_ = false;
    Reset();
  }

  int Add(void* pixels, int width, int height, int bits) {
    if (!pixels || width <= 0 || height <= 0 || (bits != 8 && bits != 16)) return -1;
    int kind = -1, stacked = 0, added = 0, skipped = 0;
    {
      std::lock_guard lock(mu_);
      if (!running_) return -1;
      ++added_;
      const bool deep = bits == 16;
      cv::Mat frame = Wrap(pixels, width, height, deep);
      if (frame.size() != size_ || frame.type() != type_) {
        Reset();
        size_ = frame.size();
        type_ = frame.type();
      }
      kind = Stack(frame);
      if (kind != 0) ++skipped_;
      stacked = int(ring_.size()), added = added_, skipped = skipped_;
    }
    if (status_) status_(context_, stacked, added, skipped, kind, kind == 0 ? 1 : 0);
    return kind == 0 ? 0 : -1;
  }

 private:
  // The status kind of the frame; 0 when the stack was written into it.
  int Stack(cv::Mat& frame) {
    cv::Mat slot;
    if (int(ring_.size()) >= number_) {
      slot = ring_.front();
      ring_.pop_front();
      cv::subtract(sum_, slot, sum_, cv::noArray(), CV_32S);
    }
    const int kind = Align(frame, slot);
    if (kind != 0) {
      // Nothing of this frame is kept; the oldest frame goes back where it was.
      if (!slot.empty() && sum_.size() == slot.size()) {
        cv::add(sum_, slot, sum_, cv::noArray(), CV_32S);
        ring_.push_front(slot);
      }
      return kind;
    }
    if (sum_.empty()) sum_ = cv::Mat::zeros(frame.size(), CV_32SC3);
    cv::add(sum_, slot, sum_, cv::noArray(), CV_32S);
    ring_.push_back(slot);
    if (average_) sum_.convertTo(frame, frame.type(), 1.0 / double(ring_.size()));
    else sum_.convertTo(frame, frame.type());  // saturates
    return 0;
  }

  // Writes the frame, aligned to the reference, into out.
  int Align(const cv::Mat& frame, cv::Mat& out) {
    if (!align_) {
      frame.copyTo(out);
      return 0;
    }
    const Grey grey = GreyOf(frame);
    if (!deepSky_) {
      if (reference_.image.empty()) {
        reference_ = grey;
        window_.release();
        cv::createHanningWindow(window_, grey.image.size(), CV_32F);
        frame.copyTo(out);
        return 0;
      }
      cv::Point2d shift;
      if (!PhaseShift(reference_, grey, window_, &shift)) return 1;
      Translate(frame, out, shift);
      return 0;
    }
    StarField field;
    field.stars = FindStars(grey.image);
    if (field.stars.size() < 3) return 2;
    field.descriptors = Describe(field.stars);
    if (stars_.stars.empty()) {
      stars_ = std::move(field);
      frame.copyTo(out);
      return 0;
    }
    cv::Mat m;
    if (!MatchStars(stars_, field, &m)) return 3;
    // From grey to frame coordinates: the translation scales, the rotation stays.
    m.at<double>(0, 2) /= grey.scale;
    m.at<double>(1, 2) /= grey.scale;
    cv::warpAffine(frame, out, m, frame.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    return 0;
  }

  void DropOldest() {
    cv::subtract(sum_, ring_.front(), sum_, cv::noArray(), CV_32S);
    ring_.pop_front();
  }
  void Reset() {
    ring_.clear();
    sum_.release();
    reference_ = Grey{};
    window_.release();
    stars_ = StarField{};
  }

  std::mutex mu_;
  const bool average_, deepSky_;
  const GraventaLiveStackStatus status_;
  void* const context_;
  bool align_ = true, running_ = false;
  int number_ = 10;
  int added_ = 0, skipped_ = 0;
  cv::Size size_;
  int type_ = -1;
  std::deque<cv::Mat> ring_;  // the aligned frames in the stack, oldest first
  cv::Mat sum_;               // their sum, 32 bits a sample
  Grey reference_;
  cv::Mat window_;
  StarField stars_;
};

LiveStacker* Of(void* p) { return static_cast<LiveStacker*>(p); }

}  // namespace

extern "C" int tarsk_matcher(void* frame, const void* reference, int width, int height) {
  if (!frame || !reference || width < 8 || height < 8 || width > 65535 || height > 65535) return -1;
  try {
    cv::Mat f = Wrap(frame, width, height, false);
    const cv::Mat r = Wrap(const_cast<void*>(reference), width, height, false);
    const Grey rg = GreyOf(r), fg = GreyOf(f);
    cv::Mat window;
    cv::createHanningWindow(window, rg.image.size(), CV_32F);
    cv::Point2d shift;
    if (!PhaseShift(rg, fg, window, &shift)) return -2;
    cv::Mat aligned;
    Translate(f, aligned, shift);
    aligned.copyTo(f);
    return 0;
  } catch (const cv::Exception&) {
    return -3;
  }
}

extern "C" void* graventa_livestack_new(int mode, int type, GraventaLiveStackStatus status, void* context) {
  if ((mode != GRAVENTA_STACK_ADDITIVE && mode != GRAVENTA_STACK_AVERAGE) ||
      (type != GRAVENTA_STACK_PLANET && type != GRAVENTA_STACK_DEEPSKY))
    return nullptr;
  return new LiveStacker(mode, type, status, context);
}

extern "C" int graventa_livestack_setalign(void* s, int on) {
  if (!s) return -1;
  Of(s)->SetAlign(on != 0);
  return 0;
}

extern "C" int graventa_livestack_setnum(void* s, int frames) {
  if (!s || frames < 1 || frames > 99) return -1;
  Of(s)->SetNum(frames);
  return 0;
}

extern "C" int graventa_livestack_start(void* s) {
  if (!s) return -1;
  Of(s)->Start();
  return 0;
}

extern "C" int graventa_livestack_stop(void* s) {
  if (!s) return -1;
  Of(s)->Stop();
  return 0;
}

extern "C" void graventa_livestack_delete(void* s) {
  if (!s) return;
  Of(s)->Stop();  // waits for a running add
  delete Of(s);
}

extern "C" int graventa_livestack_add(void* s, void* pixels, int width, int height, int bitsPerSample) {
  if (!s) return -1;
  try {
    return Of(s)->Add(pixels, width, height, bitsPerSample);
  } catch (const cv::Exception&) {
    return -1;
  }
}
