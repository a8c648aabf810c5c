#include "platform/graventa/LiveStack.h"

#include "platform/graventa/PhaseCorrelator.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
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

Grey AlignGreyOf(const cv::Mat& bgr) {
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

using graventa::ForRows;
using graventa::PhaseCorrelator;

// The shift of frame against reference in frame pixels; false when the response is weak.
bool PhaseShift(PhaseCorrelator& correlator, const Grey& frame, cv::Point2d* shift) {
  double response = 0;
  const cv::Point2d s = correlator.Shift(frame.image, &response);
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

// Where each stacked pixel comes from: destination (x, y) takes the frame at
// (a x + b y + c, d x + e y + f), bilinearly, with black outside the frame.
struct Warp {
  double a = 1, b = 0, c = 0, d = 0, e = 1, f = 0;
  bool whole = true;  // a translation by whole pixels (dx, dy): a plain copy
  int dx = 0, dy = 0;

  static Warp Translation(cv::Point2d shift) {
    Warp w;
    w.c = shift.x, w.f = shift.y;
    const double rx = std::round(shift.x), ry = std::round(shift.y);
    // Within a tenth of a pixel a whole shift keeps the frame's pixels exactly.
    w.whole = std::abs(shift.x - rx) < 0.1 && std::abs(shift.y - ry) < 0.1 && std::abs(rx) < 1e6 && std::abs(ry) < 1e6;
    if (w.whole) w.dx = int(rx), w.dy = int(ry), w.c = rx, w.f = ry;
    return w;
  }
  // m maps frame to reference coordinates.
  static Warp Affine(const cv::Mat& m) {
    cv::Mat inv;
    cv::invertAffineTransform(m, inv);
    Warp w;
    w.a = inv.at<double>(0, 0), w.b = inv.at<double>(0, 1), w.c = inv.at<double>(0, 2);
    w.d = inv.at<double>(1, 0), w.e = inv.at<double>(1, 1), w.f = inv.at<double>(1, 2);
    w.whole = false;
    return w;
  }
  bool translation() const { return a == 1 && b == 0 && d == 0 && e == 1; }
};

template <typename T>
inline T Rounded(float v) {
  return T(std::min(v + 0.5f, float(std::numeric_limits<T>::max())));
}

// One pixel sampled at (sx, sy); the neighbours outside the frame count as black.
template <typename T>
inline void Sample(const cv::Mat& src, double sx, double sy, T* out) {
  const double fx = std::floor(sx), fy = std::floor(sy);
  out[0] = out[1] = out[2] = 0;
  if (!(fx >= -1 && fy >= -1 && fx < src.cols && fy < src.rows)) return;
  const int x0 = int(fx), y0 = int(fy);
  const float tx = float(sx - fx), ty = float(sy - fy);
  float acc[3] = {0, 0, 0};
  for (int j = 0; j < 2; ++j) {
    const int y = y0 + j;
    if (y < 0 || y >= src.rows) continue;
    const T* row = src.ptr<T>(y);
    const float wy = j ? ty : 1 - ty;
    for (int i = 0; i < 2; ++i) {
      const int x = x0 + i;
      if (x < 0 || x >= src.cols) continue;
      const float wt = wy * (i ? tx : 1 - tx);
      for (int k = 0; k < 3; ++k) acc[k] += wt * float(row[3 * x + k]);
    }
  }
  for (int k = 0; k < 3; ++k) out[k] = Rounded<T>(acc[k]);
}

// Bilinear weights for positions in 32nds of a pixel (by y, then x), in 14 bits: four 16-bit
// samples times their weights stay within 32 bits.
inline const std::vector<std::array<int32_t, 4>>& BilinearWeights() {
  static const std::vector<std::array<int32_t, 4>> table = [] {
    std::vector<std::array<int32_t, 4>> t(32 * 32);
    for (int j = 0; j < 32; ++j)
      for (int i = 0; i < 32; ++i) {
        const int wx = i * 512, wy = j * 512;  // fractions in 14 bits
        const int w11 = (wx * wy + (1 << 13)) >> 14, w01 = wx - w11, w10 = wy - w11;
        t[size_t(j * 32 + i)] = {(1 << 14) - w01 - w10 - w11, w01, w10, w11};
      }
    return t;
  }();
  return table;
}

// Pixels [from, to) of a row whose sources are (x + ox, sy): the same four weights for all.
template <typename T>
void ShiftedSpan(const cv::Mat& src, double ox, double sy, int from, int to, T* out) {
  const int cols = src.cols, rows = src.rows;
  const double fy = std::floor(sy), fx = std::floor(ox);
  const int y0 = int(std::clamp(fy, -2.0, double(rows))), ix = int(std::clamp(fx, -double(cols) - 2, double(cols)));
  const float tx = float(ox - fx), ty = float(sy - fy);
  const bool top = y0 >= 0 && y0 < rows, bottom = y0 + 1 >= 0 && y0 + 1 < rows;
  // Pixels whose two columns both lie inside the frame.
  const int first = std::clamp(-ix, from, to), last = std::clamp(cols - 1 - ix, first, to);
  if ((top || bottom) && last > first) {
    const T* r0 = src.ptr<T>(top ? y0 : y0 + 1);
    const T* r1 = src.ptr<T>(bottom ? y0 + 1 : y0);
    const float w0 = top ? 1 - ty : 0, w1 = bottom ? ty : 0;
    const float w00 = w0 * (1 - tx), w01 = w0 * tx, w10 = w1 * (1 - tx), w11 = w1 * tx;
    const T* a = r0 + 3 * ptrdiff_t(first + ix);
    const T* b = r1 + 3 * ptrdiff_t(first + ix);
    T* o = out + 3 * size_t(first);
    const ptrdiff_t n = 3 * ptrdiff_t(last - first);
    for (ptrdiff_t i = 0; i < n; ++i)
      o[i] = T(w00 * float(a[i]) + w01 * float(a[i + 3]) + w10 * float(b[i]) + w11 * float(b[i + 3]) + 0.5f);
  } else {
    std::fill(out + 3 * size_t(first), out + 3 * size_t(last), T(0));
  }
  for (int x = from; x < first; ++x) Sample(src, x + ox, sy, out + 3 * size_t(x));
  for (int x = last; x < to; ++x) Sample(src, x + ox, sy, out + 3 * size_t(x));
}

// Row y of the frame moved by the warp, into out (three samples a pixel).
template <typename T>
void WarpRow(const cv::Mat& src, const Warp& w, int y, T* out) {
  const int cols = src.cols, rows = src.rows;
  if (w.whole) {
    std::fill(out, out + 3 * size_t(cols), T(0));
    const int sy = y + w.dy;
    if (sy < 0 || sy >= rows) return;
    const int x0 = std::max(0, -w.dx), x1 = std::min(cols, cols - w.dx);
    if (x1 > x0) std::memcpy(out + 3 * size_t(x0), src.ptr<T>(sy) + 3 * ptrdiff_t(x0 + w.dx), sizeof(T) * 3 * size_t(x1 - x0));
    return;
  }
  if (w.translation()) {
    ShiftedSpan(src, w.c, y + w.f, 0, cols, out);
    return;
  }
  // A turn small enough that along a piece of the row the source strays less than a 32nd of a
  // pixel (the finest step of the sampling below) from a plain shift: shifted pieces.
  const double stray = std::max(std::abs(w.a - 1), std::abs(w.d));
  const double piece = stray > 0 ? 1 / (16 * stray) : double(cols);
  if (piece >= 32) {
    const int length = int(std::min(piece, double(cols)));
    for (int x0 = 0; x0 < cols; x0 += length) {
      const int x1 = std::min(cols, x0 + length);
      const double xc = (x0 + x1 - 1) / 2.0;
      ShiftedSpan(src, w.a * xc + w.b * y + w.c - xc, w.d * xc + w.e * y + w.f, x0, x1, out);
    }
    return;
  }
  // The source moves along a line as x runs: the pixels whose four neighbours all lie inside
  // the frame form one span, sampled without checks; the few outside it, one by one.
  const double bx = w.b * y + w.c, by = w.e * y + w.f;
  double lo = 0, hi = cols;  // x range of the span
  const auto within = [&](double slope, double base, double limit) {
    // base + slope * x in [0, limit)
    if (std::abs(slope) < 1e-12) {
      if (!(base >= 0 && base < limit)) hi = lo;
      return;
    }
    double from = -base / slope, to = (limit - base) / slope;
    if (from > to) std::swap(from, to);
    lo = std::max(lo, std::ceil(from)), hi = std::min(hi, std::ceil(to));
  };
  within(w.a, bx, cols - 1.0);
  within(w.d, by, rows - 1.0);
  int first = int(std::clamp(lo, 0.0, double(cols))), last = int(std::clamp(hi, double(first), double(cols)));
  // Rounding at the span's ends: keep only pixels that really are inside.
  const auto inside = [&](int x) {
    const double sx = w.a * x + bx, sy = w.d * x + by;
    return sx >= 0 && sy >= 0 && sx < cols - 1 && sy < rows - 1;
  };
  while (first < last && !inside(first)) ++first;
  while (last > first && !inside(last - 1)) --last;
  for (int x = 0; x < first; ++x) Sample(src, w.a * x + bx, w.d * x + by, out + 3 * size_t(x));
  for (int x = last; x < cols; ++x) Sample(src, w.a * x + bx, w.d * x + by, out + 3 * size_t(x));
  // Inside the span: fixed-point positions with a 32nd of a pixel for the weights.
  const uint8_t* base = src.data;
  const size_t step = src.step;
  constexpr int kFrac = 16, kTab = 5;
  const int64_t da = std::llround(w.a * (1 << kFrac)), dd = std::llround(w.d * (1 << kFrac));
  // Half a 32nd added once: the weights are those of the nearest 32nd.
  constexpr int64_t kHalf = 1 << (kFrac - kTab - 1);
  int64_t fx = std::llround((w.a * first + bx) * (1 << kFrac)) + kHalf;
  int64_t fy = std::llround((w.d * first + by) * (1 << kFrac)) + kHalf;
  const auto& weights = BilinearWeights();
  for (int x = first; x < last; ++x, fx += da, fy += dd) {
    // Rounding may carry the last steps of the span a hair outside: they take its edge.
    const int64_t cx = std::clamp<int64_t>(fx, 0, (int64_t(cols - 1) << kFrac) - 1);
    const int64_t cy = std::clamp<int64_t>(fy, 0, (int64_t(rows - 1) << kFrac) - 1);
    const int64_t x0 = cx >> kFrac, y0 = cy >> kFrac;
    const int32_t* wt = weights[size_t(((cy >> (kFrac - kTab)) & 31) * 32 + ((cx >> (kFrac - kTab)) & 31))].data();
    const T* p = reinterpret_cast<const T*>(base + size_t(y0) * step) + 3 * x0;
    const T* q = reinterpret_cast<const T*>(base + size_t(y0 + 1) * step) + 3 * x0;
    T* o = out + 3 * size_t(x);
    for (int k = 0; k < 3; ++k)
      o[k] = T((int32_t(p[k]) * wt[0] + int32_t(p[k + 3]) * wt[1] + int32_t(q[k]) * wt[2] + int32_t(q[k + 3]) * wt[3] +
                (1 << 13)) >> 14);
  }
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

// Stack buffers of large frames on huge pages where the system allows them: the first touch
// of a fresh 50 MB frame page by page costs more than stacking it.
class HugePageAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) {
        if (data0 && step[i] != cv::Mat::AUTO_STEP) total = std::max(total, step[i]);
        else step[i] = total;
      }
      total *= size_t(sizes[i]);
    }
    uchar* data = static_cast<uchar*>(data0);
    if (!data) {
      constexpr size_t kHuge = size_t(2) << 20;
      void* p = nullptr;
      if (total >= kHuge) {
        const size_t rounded = (total + kHuge - 1) / kHuge * kHuge;
        if (posix_memalign(&p, kHuge, rounded) == 0) madvise(p, rounded, MADV_HUGEPAGE);
        else p = nullptr;
      } else {
        p = std::malloc(std::max<size_t>(total, 1));
      }
      if (!p) CV_Error(cv::Error::StsNoMem, "out of memory");
      data = static_cast<uchar*>(p);
    }
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data;
    u->size = total;
    if (data0) u->flags |= cv::UMatData::USER_ALLOCATED;
    return u;
  }
  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }
  void deallocate(cv::UMatData* u) const override {
    if (!u) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) std::free(u->origdata);
    delete u;
  }
};

cv::Mat StackBuffer(cv::Size size, int type) {
  static HugePageAllocator allocator;
  cv::Mat m;
  m.allocator = &allocator;
  m.create(size, type);
  return m;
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
    Warp warp;
    const int kind = Align(frame, &warp);
    if (kind != 0) return kind;  // nothing of this frame is kept
    // The slot of the oldest frame takes the new one when the stack is full.
    cv::Mat slot, old;
    if (int(ring_.size()) >= number_) {
      slot = old = ring_.front();
      ring_.pop_front();
    } else {
      slot = StackBuffer(frame.size(), frame.type());
    }
    const bool first = sum_.empty();
    if (first) sum_ = StackBuffer(frame.size(), CV_32SC3);
    ring_.push_back(slot);
    if (frame.depth() == CV_8U) StackRows<uint8_t>(frame, warp, slot, old, first);
    else StackRows<uint16_t>(frame, warp, slot, old, first);
    return 0;
  }

  // Puts the aligned frame into its slot and the sum, taking the old frame out, then writes the
  // stack into the frame. The frame is read in the first pass and written in the second, so a
  // row may come from anywhere in it.
  template <typename T>
  void StackRows(cv::Mat& frame, const Warp& warp, cv::Mat& slot, const cv::Mat& old, bool first) {
    const size_t n = 3 * size_t(frame.cols);
    ForRows(frame.rows, [&](int begin, int end) {
      std::vector<T> line(n);
      for (int y = begin; y < end; ++y) {
        WarpRow<T>(frame, warp, y, line.data());
        int32_t* sum = sum_.ptr<int32_t>(y);
        const T* in = line.data();
        if (first) {
          for (size_t i = 0; i < n; ++i) sum[i] = int32_t(in[i]);
        } else if (!old.empty()) {
          const T* out = old.ptr<T>(y);
          for (size_t i = 0; i < n; ++i) sum[i] += int32_t(in[i]) - int32_t(out[i]);
        } else {
          for (size_t i = 0; i < n; ++i) sum[i] += int32_t(in[i]);
        }
        std::memcpy(slot.ptr<T>(y), in, n * sizeof(T));
      }
    });
    const float scale = 1.0f / float(ring_.size());
    const bool average = average_;
    ForRows(frame.rows, [&](int begin, int end) {
      constexpr int32_t top = std::numeric_limits<T>::max();
      for (int y = begin; y < end; ++y) {
        const int32_t* sum = sum_.ptr<int32_t>(y);
        T* out = frame.ptr<T>(y);
        if (average)
          for (size_t i = 0; i < n; ++i) out[i] = T(std::min(float(sum[i]) * scale + 0.5f, float(top)));
        else
          for (size_t i = 0; i < n; ++i) out[i] = T(std::min(sum[i], top));  // saturates
      }
    });
  }

  // How the frame lies on the reference; 0 when it is known.
  int Align(const cv::Mat& frame, Warp* warp) {
    *warp = Warp{};
    if (!align_) return 0;
    const Grey grey = AlignGreyOf(frame);
    if (!deepSky_) {
      if (!referenceSet_) {
        if (!correlator_ || correlator_->size() != grey.image.size())
          correlator_ = std::make_unique<PhaseCorrelator>(grey.image.size());
        if (!correlator_->ready()) return 1;
        correlator_->SetReference(grey.image);
        referenceSet_ = true;
        return 0;
      }
      cv::Point2d shift;
      if (!PhaseShift(*correlator_, grey, &shift)) return 1;
      *warp = Warp::Translation(shift);
      return 0;
    }
    StarField field;
    field.stars = FindStars(grey.image);
    if (field.stars.size() < 3) return 2;
    field.descriptors = Describe(field.stars);
    if (stars_.stars.empty()) {
      stars_ = std::move(field);
      return 0;
    }
    cv::Mat m;
    if (!MatchStars(stars_, field, &m)) return 3;
    // From grey to frame coordinates: the translation scales, the rotation stays.
    m.at<double>(0, 2) /= grey.scale;
    m.at<double>(1, 2) /= grey.scale;
    *warp = Warp::Affine(m);
    return 0;
  }

  void DropOldest() {
    cv::subtract(sum_, ring_.front(), sum_, cv::noArray(), CV_32S);
    ring_.pop_front();
  }
  // Empties the stack; the transform plans stay for the next run of the same size.
  void Reset() {
    ring_.clear();
    sum_.release();
    referenceSet_ = false;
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
  std::unique_ptr<PhaseCorrelator> correlator_;
  bool referenceSet_ = false;
  StarField stars_;
};

LiveStacker* Of(void* p) { return static_cast<LiveStacker*>(p); }

}  // namespace

namespace {

// Registers the frame onto the reference; a shift beyond maxDx, maxDy (frame pixels) is refused.
int MatchWithin(void* frame, const void* reference, int width, int height, double maxDx, double maxDy) {
  if (!frame || !reference || width < 8 || height < 8 || width > 65535 || height > 65535) return -1;
  try {
    cv::Mat f = Wrap(frame, width, height, false);
    const cv::Mat r = Wrap(const_cast<void*>(reference), width, height, false);
    const Grey rg = AlignGreyOf(r), fg = AlignGreyOf(f);
    PhaseCorrelator correlator(rg.image.size());
    if (!correlator.ready()) return -3;
    correlator.SetReference(rg.image);
    cv::Point2d shift;
    if (!PhaseShift(correlator, fg, &shift)) return -2;
    if (std::abs(shift.x) > maxDx || std::abs(shift.y) > maxDy) return -4;
    cv::Mat aligned;
    Translate(f, aligned, shift);
    aligned.copyTo(f);
    return 0;
  } catch (const cv::Exception&) {
    return -3;
  }
}

}  // namespace

extern "C" int tarsk_matcher(void* frame, const void* reference, int width, int height) {
  return MatchWithin(frame, reference, width, height, HUGE_VAL, HUGE_VAL);
}

extern "C" int tarsk_matcher_focus(void* frame, const void* reference, int width, int height) {
  return MatchWithin(frame, reference, width, height, width / 8, height / 8);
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
