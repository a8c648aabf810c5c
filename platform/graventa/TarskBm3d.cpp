// Block matching and 3-D filtering of grey pictures, in its two published steps: similar blocks
// are stacked, the stack is transformed (2-D cosine transform of each block, Walsh-Hadamard
// along the stack), shrunk (hard threshold, then the Wiener gains of the first estimate), and the
// blocks are averaged back with weights that favour sparse stacks.
//
// The reference blocks of a batch of rows are matched and filtered on OpenCV's threads; their
// blocks are then added up by bands of picture rows, each band taking the references in their
// order, so every sample sums its contributions in the same order whatever the thread count.
#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/graventa/TarskImage.h"

namespace tarsk {

namespace {

constexpr int kMaxStack = 16;

struct Pos {
  int x, y;
};

// Reference positions along one axis: every step, and the last block that fits.
std::vector<int> Positions(int length, int block, int step) {
  std::vector<int> p;
  for (int i = 0; i + block <= length; i += step) p.push_back(i);
  if (p.empty() || p.back() != length - block) p.push_back(length - block);
  return p;
}

// Mean squared differences between the reference block and `count` candidates at
// (x0 + i * stride, y), i < count <= 8. Each candidate's sum runs over the samples in row order,
// so it equals the sum taken one candidate at a time; the candidates only run side by side.
void Distances(const cv::Mat& img, Pos ref, int x0, int y, int stride, int count, int n, float* out) {
  float sum[8] = {};
  for (int r = 0; r < n; ++r) {
    const float* pa = img.ptr<float>(ref.y + r) + ref.x;
    const float* pb = img.ptr<float>(y + r) + x0;
    if (stride == 1 && count == 8) {
      for (int x = 0; x < n; ++x)
        for (int i = 0; i < 8; ++i) {
          const float d = pa[x] - pb[x + i];
          sum[i] += d * d;
        }
    } else {
      for (int x = 0; x < n; ++x)
        for (int i = 0; i < count; ++i) {
          const float d = pa[x] - pb[x + i * stride];
          sum[i] += d * d;
        }
    }
  }
  for (int i = 0; i < count; ++i) out[i] = sum[i] / float(n * n);
}

// The blocks most like the reference (itself first), a power of two of them.
int Match(const cv::Mat& img, Pos ref, int n, int search, float limit, Pos* stack) {
  const int half = search / 2;
  const int stride = std::max(1, (2 * half + 1 + 16) / 17);
  struct Candidate {
    float d;
    Pos at;
  } found[17 * 17];  // left uninitialised: it is filled up to count
  int count = 0;
  const int x0 = std::max(0, ref.x - half), x1 = std::min(img.cols - n, ref.x + half);
  const int y0 = std::max(0, ref.y - half), y1 = std::min(img.rows - n, ref.y + half);
  float d[8];
  for (int y = y0; y <= y1; y += stride)
    for (int x = x0; x <= x1; x += 8 * stride) {
      const int run = std::min(8, (x1 - x) / stride + 1);
      Distances(img, ref, x, y, stride, run, n, d);
      for (int i = 0; i < run; ++i) {
        const int cx = x + i * stride;
        if ((cx != ref.x || y != ref.y) && d[i] < limit) found[count++] = {d[i], {cx, y}};
      }
    }
  const int keep = std::min(count, kMaxStack - 1);
  std::partial_sort(found, found + keep, found + count,
                    [](const Candidate& a, const Candidate& b) { return a.d < b.d; });
  stack[0] = ref;
  for (int i = 0; i < keep; ++i) stack[i + 1] = found[i].at;
  int size = 1;
  while (size * 2 <= keep + 1) size *= 2;
  return size;
}

// The transforms of one thread: OpenCV's cosine transform of n x n blocks (its plans made once,
// where cv::dct makes them at every call) and the Walsh-Hadamard transform along a stack, with
// OpenCV's own weighted sums, so the numbers are those of cv::dct and the matrix expressions.
class Transforms {
 public:
  explicit Transforms(int n, int imageWidth)
      : n_(n),
        forward_(cv::hal::DCT2D::create(n, n, CV_32F, imageWidth == n ? CV_HAL_DFT_IS_CONTINUOUS : 0)),
        inverse_(cv::hal::DCT2D::create(n, n, CV_32F, CV_HAL_DFT_INVERSE | CV_HAL_DFT_IS_CONTINUOUS)),
        sum_(size_t(n) * n),
        diff_(size_t(n) * n) {}

  // The stack of the blocks at `at` in the transform domain, one block after the other.
  void Forward(const cv::Mat& img, const Pos* at, int k, float* stack) {
    const size_t area = size_t(n_) * n_;
    for (int i = 0; i < k; ++i)
      forward_->apply(img.ptr<uchar>(at[i].y) + size_t(at[i].x) * sizeof(float), img.step,
                      reinterpret_cast<uchar*>(stack + i * area), size_t(n_) * sizeof(float));
    Hadamard(stack, k);
  }
  // Back into blocks of samples.
  void Inverse(float* stack, int k, float* blocks) {
    const size_t area = size_t(n_) * n_, step = size_t(n_) * sizeof(float);
    Hadamard(stack, k);
    for (int i = 0; i < k; ++i)
      inverse_->apply(reinterpret_cast<const uchar*>(stack + i * area), step, reinterpret_cast<uchar*>(blocks + i * area),
                      step);
  }

 private:
  // Orthonormal Walsh-Hadamard transform along the stack (its own inverse): (a + b) / sqrt 2 and
  // (a - b) / sqrt 2 as the weighted sums OpenCV makes of those expressions.
  void Hadamard(float* stack, int k) {
    const int area = n_ * n_;
    const double scale = float(1.0 / std::sqrt(2.0));
    double plus[3] = {scale, scale, 0}, minus[3] = {scale, -scale, 0};
    const size_t bytes = size_t(area) * sizeof(float);
    for (int len = 1; len < k; len *= 2)
      for (int i = 0; i < k; i += 2 * len)
        for (int j = i; j < i + len; ++j) {
          float* a = stack + size_t(j) * area;
          float* b = stack + size_t(j + len) * area;
          cv::hal::addWeighted32f(a, bytes, b, bytes, sum_.data(), bytes, area, 1, plus);
          cv::hal::addWeighted32f(a, bytes, b, bytes, diff_.data(), bytes, area, 1, minus);
          std::copy(sum_.begin(), sum_.end(), a);
          std::copy(diff_.begin(), diff_.end(), b);
        }
  }

  int n_;
  cv::Ptr<cv::hal::DCT2D> forward_, inverse_;
  std::vector<float> sum_, diff_;
};

// A reference's filtered blocks, ready to be added up.
struct Filtered {
  Pos at[kMaxStack];
  int count = 0;
  float weight = 0;
};

// Adds the filtered blocks of a batch into num and den, by bands of rows on the threads; within
// a band the references and their blocks go in their order, so each sample gets the sums of a
// reference-by-reference pass.
void Aggregate(const std::vector<Filtered>& refs, const float* blocks, int n, int rowLo, int rowHi,
               cv::Mat& num, cv::Mat& den) {
  const size_t area = size_t(n) * n;
  const int band = 8;
  cv::parallel_for_(cv::Range(0, (rowHi - rowLo + band - 1) / band), [&](const cv::Range& range) {
    for (int b = range.start; b < range.end; ++b) {
      const int lo = rowLo + b * band, hi = std::min(rowHi, lo + band);
      for (size_t r = 0; r < refs.size(); ++r) {
        const Filtered& f = refs[r];
        const float w = f.weight;
        for (int i = 0; i < f.count; ++i) {
          const Pos p = f.at[i];
          const int y0 = std::max(lo, p.y), y1 = std::min(hi, p.y + n);
          if (y0 >= y1) continue;
          const float* block = blocks + (r * kMaxStack + size_t(i)) * area;
          for (int y = y0; y < y1; ++y) {
            const float* s = block + size_t(y - p.y) * n;
            float* nr = num.ptr<float>(y) + p.x;
            float* dr = den.ptr<float>(y) + p.x;
            for (int x = 0; x < n; ++x) {
              nr[x] += s[x] * w;
              dr[x] += w;
            }
          }
        }
      }
    }
  });
}

// One step over every reference: `filter` turns a reference into its filtered blocks (in the
// block buffer it is given) and their weight.
// Floats left uninitialised (each reference writes its own part before it is read).
struct Buffer {
  std::unique_ptr<float[]> owner;
  float* data = nullptr;
  size_t size = 0;
  void Reserve(size_t n) {
    if (n <= size) return;
    owner.reset(new float[n]);
    data = owner.get();
    size = n;
  }
};

// The buffers are kept from step to step: fresh memory costs more than the filtering of it.
template <typename Filter>
void Step(const std::vector<int>& xs, const std::vector<int>& ys, int n, int search, int width, cv::Mat& num, cv::Mat& den,
          std::vector<Filtered>& refs, Buffer& blocks, const Filter& filter) {
  const size_t area = size_t(n) * n, perRow = xs.size() * kMaxStack * area;
  // Batches of reference rows whose filtered blocks take up to about 64 MB, and at least two
  // rows so that the threads have work.
  const size_t batchRows = std::max<size_t>(2, std::min<size_t>(ys.size(), (size_t(128) << 20) / 4 / perRow));
  const int half = search / 2;
  for (size_t first = 0; first < ys.size(); first += batchRows) {
    const size_t rows = std::min(batchRows, ys.size() - first);
    refs.resize(rows * xs.size());
    blocks.Reserve(refs.size() * kMaxStack * area);
    const int stripes = std::min(int(refs.size()), std::max(1, cv::getNumThreads()) * 8);
    cv::parallel_for_(
        cv::Range(0, int(refs.size())),
        [&](const cv::Range& range) {
          Transforms t(n, width);
          std::vector<float> work(2 * kMaxStack * area);
          for (int r = range.start; r < range.end; ++r) {
            const Pos ref{xs[size_t(r) % xs.size()], ys[first + size_t(r) / xs.size()]};
            filter(ref, t, work.data(), refs[size_t(r)], blocks.data + size_t(r) * kMaxStack * area);
          }
        },
        stripes);
    const int rowLo = std::max(0, ys[first] - half);
    const int rowHi = std::min(num.rows, ys[first + rows - 1] + half + n);
    Aggregate(refs, blocks.data, n, rowLo, rowHi, num, den);
  }
}

}  // namespace

void Bm3dGrey(const cv::Mat& src, cv::Mat& dst, float sigma, int block, int search) {
  int n = block;
  while (n > 2 && (n > src.cols || n > src.rows)) n /= 2;
  if (n > src.cols || n > src.rows || !(sigma > 0)) {
    dst = src.clone();
    return;
  }
  cv::Mat noisy;
  src.convertTo(noisy, CV_32F);
  const std::vector<int> xs = Positions(src.cols, n, std::max(1, n / 2));
  const std::vector<int> ys = Positions(src.rows, n, std::max(1, n / 2));
  const float sigma2 = sigma * sigma;
  const int area = n * n;
  // Matching limits (mean squared difference per sample), loose for the noisy picture.
  const float limitNoisy = 2500.0f, limitBasic = 400.0f;

  std::vector<Filtered> refs;
  Buffer blocks;

  // Step 1: hard thresholding on the noisy picture.
  cv::Mat num = cv::Mat::zeros(src.size(), CV_32F), den = cv::Mat::zeros(src.size(), CV_32F);
  const float threshold = 2.7f * sigma;
  Step(xs, ys, n, search, src.cols, num, den, refs, blocks,
       [&](Pos ref, Transforms& t, float* work, Filtered& out, float* blocks) {
    out.count = Match(noisy, ref, n, search, limitNoisy, out.at);
    const int k = out.count;
    t.Forward(noisy, out.at, k, work);
    int kept = 0;
    for (int s = 0; s < k * area; ++s) {
      if (std::fabs(work[s]) < threshold) work[s] = 0;
      else ++kept;
    }
    t.Inverse(work, k, blocks);
    out.weight = 1.0f / (sigma2 * float(std::max(kept, 1)));
  });
  cv::Mat basic = num / den;

  // Step 2: Wiener shrinkage with the first estimate as the pilot.
  num.setTo(0);
  den.setTo(0);
  Step(xs, ys, n, search, src.cols, num, den, refs, blocks,
       [&](Pos ref, Transforms& t, float* work, Filtered& out, float* blocks) {
    out.count = Match(basic, ref, n, search, limitBasic, out.at);
    const int k = out.count;
    float* pilot = work + kMaxStack * area;
    t.Forward(basic, out.at, k, pilot);
    t.Forward(noisy, out.at, k, work);
    double energy = 0;
    for (int s = 0; s < k * area; ++s) {
      const float b2 = pilot[s] * pilot[s], g = b2 / (b2 + sigma2);
      work[s] *= g;
      energy += double(g) * g;
    }
    t.Inverse(work, k, blocks);
    out.weight = float(1.0 / (sigma2 * std::max(energy, 1e-6)));
  });
  cv::Mat result = num / den;
  result.convertTo(dst, CV_8U);
}

}  // namespace tarsk
