/*
 * Fuses a stack of images by sharpening each one in the frequency domain and weighting each pixel
 * by how much that changed it. FastEdfFuse takes one image at a time through load, forward
 * transform, gain, backward transform and store, compares the result with the unfiltered pixels,
 * and adds to running sums. After the last image the weighted mean passes through the same gain
 * into the output. One filter object serves the whole job: Create must come before BuildFilter,
 * and both before ApplyFilter. The transforms move data between the spatial and spectral arrays,
 * so each step overwrites what an earlier one left. A run flag of zero ends the work at the next
 * check.
 */
#include "app/multi/edf/FastFusion.h"

#include "platform/graventa/FftPlanner.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace edf {

// Values up to 191 pass unchanged; above that, every 8 input steps give 7 output steps. 192 gives
// 192 - 8 / 8 = 191 and 255 gives 255 - 71 / 8 = 247, so the curve never falls and has no jump at
// the join.
int FastTone(int v) { return v <= 191 ? v : v - (v - 184) / 8; }

int FastFusionFilter::Init(RunFlag* run) {
  run_ = run;
  return 0;
}

// Can be called again for another size, since Free drops the earlier plans and arrays first. After
// -1 some arrays may exist; the next Create or the destructor releases them.
int FastFusionFilter::Create(int w, int h) {
  Free();
  w_ = w, h_ = h;
  const size_t n = size_t(w) * size_t(h);
  {
    // FFTW's planner is not thread-safe, only the execution of plans is, so planning and plan
    // destruction share this lock.
    std::lock_guard lock(graventa::FftPlannerLock());
    const int processors = int(std::thread::hardware_concurrency());
    // The thread count applies only to plans made after this call. hardware_concurrency may return
    // 0 when the number is unknown, and the call is then skipped.
    if (processors >= 2 && graventa::FftThreadsReady()) fftwf_plan_with_nthreads(processors);
    // These two arrays serve planning only. The plans later run on other arrays through
    // fftwf_execute_dft, which requires the same alignment and separate input and output, hence
    // FFTW's own allocator here and below.
    fftwf_complex* a = fftwf_alloc_complex(n);
    fftwf_complex* b = fftwf_alloc_complex(n);
    if (a && b) {
      // FFTW takes the slowest-varying dimension first, so the height precedes the width for
      // row-by-row data.
      forward_ = fftwf_plan_dft_2d(h, w, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
      backward_ = fftwf_plan_dft_2d(h, w, a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
      if (forward_) graventa::FftPlanMade();
      if (backward_) graventa::FftPlanMade();
    }
    fftwf_free(a), fftwf_free(b);
  }
  filter_ = fftwf_alloc_real(n);
  bool ok = forward_ && backward_ && filter_;
  for (int c = 0; c < 3; ++c) {
    spatial_[c] = fftwf_alloc_complex(n), spectral_[c] = fftwf_alloc_complex(n);
    ok = ok && spatial_[c] && spectral_[c];
    if (spatial_[c]) std::memset(spatial_[c], 0, n * sizeof(fftwf_complex));
    if (spectral_[c]) std::memset(spectral_[c], 0, n * sizeof(fftwf_complex));
  }
  if (filter_) std::memset(filter_, 0, n * sizeof(float));
  return ok ? 0 : -1;
}

void FastFusionFilter::Free() {
  {
    std::lock_guard lock(graventa::FftPlannerLock());
    if (forward_) fftwf_destroy_plan(forward_), graventa::FftPlanDestroyed();
    if (backward_) fftwf_destroy_plan(backward_), graventa::FftPlanDestroyed();
  }
  forward_ = backward_ = nullptr;
  fftwf_free(filter_), filter_ = nullptr;
  for (int c = 0; c < 3; ++c) {
    fftwf_free(spatial_[c]), fftwf_free(spectral_[c]);
    spatial_[c] = spectral_[c] = nullptr;
  }
}

// The zero frequency sits at index 0, a corner, where r is 1; the highest frequencies lie in the
// middle, where r is 0. Up to r = 0.65 the value is 1, then it falls as 1 - sin(g * pi / 2): at
// index 0, g is 0.35 and the value about 0.48. Low frequencies are thus held back against high
// ones.
int FastFusionFilter::BuildFilter() {
  if (!filter_) return -1;
  const double pi = 3.14159265358979323846;
  for (int64_t i = 0, n = int64_t(w_) * h_; i < n; ++i) {
    if (i % w_ == 0 && Stopped()) return kCancelled;
    const int y = int(i / w_), x = int(i % w_);
    const double fx = 1.0 - 2.0 * x / w_, fy = 1.0 - 2.0 * y / h_;
    const double r = std::sqrt(fx * fx + fy * fy) / 1.4142135;
    const double g = std::clamp(r - cutoff_, 0.0, 1.0);
    double v = 1.0 + std::sin(g * (pi / 2) / width_ - pi);
    if (v < 0 || g > width_) v = 0;
    filter_[i] = float(v);
  }
  return 0;
}

// Dividing by the value at index 0 keeps the mean brightness: index 0 gets gain 1 and the high
// frequencies about 1 / 0.48 = 2.1. ApplyFilter computes the same factor on its own, so change
// both together. The table must have been built first.
float FastFusionFilter::Gain(int64_t i) const {
  const float a = filter_[0];
  const float k = a > 1.0f / 1024 ? 1.0f / a : 1.0f;
  return k * filter_[i];
}

// Channel 0 is red although the rows hold blue first, hence the index 2 - c. The imaginary parts
// are cleared because Backward leaves values in them.
int FastFusionFilter::LoadImage(const uint8_t* image, int64_t stride) {
  if (!spatial_[0] || !spatial_[1] || !spatial_[2]) return -1;
  for (int y = 0; y < h_; ++y) {
    if (Stopped()) return kCancelled;
    const uint8_t* src = image + stride * y;
    const int64_t o = int64_t(y) * w_;
    for (int x = 0; x < w_; ++x, src += 3)
      for (int c = 0; c < 3; ++c) spatial_[c][o + x][0] = src[2 - c], spatial_[c][o + x][1] = 0;
  }
  return 0;
}

// Unlike LoadImage this also runs the forward transform, so the caller goes straight on to
// ApplyFilter.
int FastFusionFilter::LoadChannels(const float* r, const float* g, const float* b) {
  if (!spatial_[0] || !spatial_[1] || !spatial_[2]) return -1;
  const float* planes[3] = {r, g, b};
  for (int y = 0; y < h_; ++y) {
    if (Stopped()) return kCancelled;
    for (int64_t i = int64_t(y) * w_, e = i + w_; i < e; ++i)
      for (int c = 0; c < 3; ++c) spatial_[c][i][0] = planes[c][i], spatial_[c][i][1] = 0;
  }
  return Forward();
}

// The flag is read between channels only; a transform that has begun runs to its end.
int FastFusionFilter::Forward() {
  if (!forward_) return -1;
  for (int c = 0; c < 3; ++c) {
    if (Stopped()) return kCancelled;
    fftwf_execute_dft(forward_, spatial_[c], spectral_[c]);
  }
  return 0;
}

int FastFusionFilter::Backward() {
  if (!backward_) return -1;
  for (int c = 0; c < 3; ++c) {
    if (Stopped()) return kCancelled;
    fftwf_execute_dft(backward_, spectral_[c], spatial_[c]);
  }
  return 0;
}

// Scales in place, so it must run once per Forward. Real and imaginary parts get the same factor,
// which leaves the phase unchanged.
int FastFusionFilter::ApplyFilter() {
  if (!filter_ || !spectral_[0]) return -1;
  const float a = filter_[0];
  const float k = a > 1.0f / 1024 ? 1.0f / a : 1.0f;
  for (int y = 0; y < h_; ++y) {
    if (Stopped()) return kCancelled;
    for (int64_t i = int64_t(y) * w_, e = i + w_; i < e; ++i) {
      const float f = k * filter_[i];
      for (int c = 0; c < 3; ++c) spectral_[c][i][0] *= f, spectral_[c][i][1] *= f;
    }
  }
  return 0;
}

int FastFusionFilter::StoreImage(uint8_t* image, int64_t stride) {
  if (!spatial_[0]) return -1;
  // FFTW's transforms are unnormalized: forward and backward together multiply by w * h, which is
  // divided out here.
  const float scale = 1.0f / (float(w_) * float(h_));
  for (int y = 0; y < h_; ++y) {
    if (Stopped()) return kCancelled;
    uint8_t* dst = image + stride * y;
    const int64_t o = int64_t(y) * w_;
    for (int x = 0; x < w_; ++x, dst += 3)
      for (int c = 0; c < 3; ++c) {
        const float* z = spatial_[c][o + x];
        // Takes the magnitude and rounds half up, so 99.5 becomes 100; the clamp keeps sharpened
        // highlights from wrapping in the byte.
        const float v = std::trunc(std::hypot(z[0], z[1]) * scale + 0.5f);
        dst[2 - c] = uint8_t(std::clamp(v, 0.0f, 255.0f));
      }
  }
  return 0;
}

namespace {

// Zero-filled array that frees itself; p is null when the allocation failed. The sums in
// FastEdfFuse rely on the zero start.
template <typename T>
struct FftwArray {
  T* p = nullptr;
  explicit FftwArray(size_t n) : p(static_cast<T*>(fftwf_malloc(n * sizeof(T)))) {
    if (p) std::memset(p, 0, n * sizeof(T));
  }
  ~FftwArray() { fftwf_free(p); }
  FftwArray(const FftwArray&) = delete;
  FftwArray& operator=(const FftwArray&) = delete;
};

// Five passes of a 3 x 3 mean over the weights, edges and corners from their own blocks.
bool SmoothWeights(int32_t* wt, int w, int h, int32_t* rows, RunFlag* run) {
  auto at = [&](int x, int y) -> int32_t& { return wt[int64_t(y) * w + x]; };
  // The three row buffers hold this pass's unsmoothed values, because the result is written over
  // the weights while the next row still needs the old ones.
  int32_t* above = rows;
  int32_t* centre = rows + w;
  int32_t* below = rows + 2 * int64_t(w);
  for (int pass = 0; pass < 5; ++pass) {
    std::memcpy(above, wt, size_t(w) * 4);
    if (h > 1) std::memcpy(centre, wt + w, size_t(w) * 4);
    for (int y = 1; y <= h - 2; ++y) {
      if (run && run->load(std::memory_order_relaxed) == 0) return false;
      std::memcpy(below, wt + int64_t(y + 1) * w, size_t(w) * 4);
      for (int x = 1; x <= w - 2; ++x)
        at(x, y) = (above[x - 1] + above[x] + above[x + 1] + centre[x - 1] + centre[x] + centre[x + 1] + below[x - 1] +
                    below[x] + below[x + 1]) / 9;
      // Rotates the buffers: centre becomes above, below becomes centre, and the old above is free
      // for the next row.
      std::swap(above, centre), std::swap(centre, below);
    }
    // The border is computed in place after the interior, so it takes in values already smoothed
    // in this pass, and changing the order changes the result. The indices need w and h of at
    // least 2.
    at(0, 0) = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4;
    at(w - 1, 0) = (at(w - 2, 0) + at(w - 1, 0) + at(w - 2, 1) + at(w - 1, 1)) / 4;
    for (int x = 1; x <= w - 2; ++x) {
      at(x, 0) = (at(x - 1, 0) + at(x, 0) + at(x + 1, 0) + at(x - 1, 1) + at(x, 1) + at(x + 1, 1)) / 6;
      at(x, h - 1) = (at(x - 1, h - 1) + at(x, h - 1) + at(x + 1, h - 1) + at(x - 1, h - 2) + at(x, h - 2) + at(x + 1, h - 2)) / 6;
    }
    at(0, h - 1) = (at(0, h - 1) + at(1, h - 1) + at(0, h - 2) + at(1, h - 2)) / 4;
    at(w - 1, h - 1) = (at(w - 2, h - 1) + at(w - 1, h - 1) + at(w - 2, h - 2) + at(w - 1, h - 2)) / 4;
    for (int y = 1; y <= h - 2; ++y) {
      at(0, y) = (at(0, y - 1) + at(1, y - 1) + at(0, y) + at(1, y) + at(0, y + 1) + at(1, y + 1)) / 6;
      at(w - 1, y) = (at(w - 2, y - 1) + at(w - 1, y - 1) + at(w - 2, y) + at(w - 1, y) + at(w - 2, y + 1) + at(w - 1, y + 1)) / 6;
    }
  }
  return true;
}

}  // namespace

bool FastEdfFuse(const uint8_t* const* table, int count, int w, int h, uint8_t* output, Callback callback,
                 uintptr_t user, int share, RunFlag* run, Matcher matcher) {
  auto report = [&](int code) {
    if (callback) callback(nullptr, 0, 0, user, code);
  };
  auto stopped = [&] { return run && run->load(std::memory_order_relaxed) == 0; };
  const unsigned S = 300u * unsigned(count) + 400u;
  // Maps the job onto the last `share` percent of the scale. With two images S is 1000, so X = 100
  // gives 10 for share 100, and 4 - 40 + 100 = 64 for share 40. The unsigned difference wraps, and
  // adding 100 brings it back.
  auto point = [&](unsigned X) { report(int(unsigned(share) * X / S - unsigned(share) + 100u)); };
  if (count < 1 || w < 2 || h < 2) return report(kNoRegistration), false;
  const int64_t stride = Stride24(w);
  const size_t n = size_t(w) * size_t(h);
  FftwArray<int32_t> weights(n), rows(size_t(w) * 3), total(n);
  FftwArray<float> sumR(n), sumG(n), sumB(n), meanR(n);
  FftwArray<uint8_t> scratch(size_t(stride) * size_t(h));
  if (!weights.p || !rows.p || !total.p || !sumR.p || !sumG.p || !sumB.p || !meanR.p || !scratch.p)
    return report(kNoMemory), false;
  FastFusionFilter filter;
  filter.Init(run);
  if (filter.Create(w, h) != 0) return report(kNoMemory), false;
  point(100);
  auto fail = [&](int code) { return report(code), false; };
  if (int e = filter.BuildFilter()) return fail(e);
  std::unique_ptr<uint8_t[]> copy;
  int registered = 0;
  for (int i = 0; i < count; ++i) {
    if (stopped()) return fail(kCancelled);
    const uint8_t* image = table[0];
    if (i > 0) {
      // Frees the previous copy before allocating the next, so at most one is held. The copy is
      // needed because the matcher changes its image in place and the caller's must stay as it is.
      copy.reset();
      copy.reset(new (std::nothrow) uint8_t[size_t(stride) * size_t(h)]);
      if (!copy) return fail(kNoMemory);
      std::memcpy(copy.get(), table[i], size_t(stride) * size_t(h));
      // An image that cannot be registered is left out without ending the job.
      if (!matcher || matcher(copy.get(), table[0], w, h) < 0) continue;
      ++registered;
      image = copy.get();
    }
    std::memcpy(scratch.p, image, size_t(stride) * size_t(h));
    if (int e = filter.LoadImage(scratch.p, stride)) return fail(e);
    if (int e = filter.Forward()) return fail(e);
    point(300u * unsigned(i) + 200u);
    if (int e = filter.ApplyFilter()) return fail(e);
    if (int e = filter.Backward()) return fail(e);
    point(300u * unsigned(i) + 300u);
    if (int e = filter.StoreImage(scratch.p, stride)) return fail(e);
    for (int y = 0; y < h; ++y) {
      if (stopped()) return fail(kCancelled);
      const uint8_t* o = image + stride * y;
      const uint8_t* s = scratch.p + stride * y;
      int32_t* wt = weights.p + int64_t(y) * w;
      for (int x = 0; x < 3 * w; x += 3) {
        int32_t sum = 0;
        for (int c = 0; c < 3; ++c) {
          const int32_t d = int32_t(o[x + c]) - int32_t(s[x + c]);
          // Subtracting up to 3 favours a sharpened value above the original. With original 200,
          // sharpened 190 gives (10 - 3) * 10 = 70 and 210 gives (-10 - 3) * -10 = 130, while 197
          // gives 0. Results below 4 are dropped as too small.
          const int32_t e = (d - o[x + c] / 64) * d;
          if (e >= 4) sum += e;
        }
        wt[x / 3] = sum;
      }
    }
    if (!SmoothWeights(weights.p, w, h, rows.p, run)) return fail(kCancelled);
    for (int y = 0; y < h; ++y) {
      if (stopped()) return fail(kCancelled);
      const uint8_t* o = image + stride * y;
      for (int x = 0; x < w; ++x) {
        const int64_t p = int64_t(y) * w + x;
        int32_t& wt = weights.p[p];
        // A weight of at least 1 keeps the later division by the total from being by zero, and
        // turns areas without detail into a plain mean.
        if (wt == 0) wt = 1;
        total.p[p] += wt;
        sumR.p[p] += float(FastTone(o[3 * x + 2]) * wt);
        sumG.p[p] += float(FastTone(o[3 * x + 1]) * wt);
        sumB.p[p] += float(FastTone(o[3 * x]) * wt);
      }
    }
    point(300u * unsigned(i) + 400u);
  }
  copy.reset();
  // The first image does not count as registered, so a single image or a null matcher ends here
  // too.
  if (registered == 0) return fail(kNoRegistration);
  for (size_t p = 0; p < n; ++p) {
    const float t = float(total.p[p]);
    meanR.p[p] = sumR.p[p] / t, sumG.p[p] /= t, sumB.p[p] /= t;
  }
  if (int e = filter.LoadChannels(meanR.p, sumG.p, sumB.p)) return fail(e);
  if (int e = filter.ApplyFilter()) return fail(e);
  if (int e = filter.Backward()) return fail(e);
  if (int e = filter.StoreImage(output, stride)) return fail(e);
  report(100);
  return true;
}

}  // namespace edf
