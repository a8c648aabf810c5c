// Block matching and 3-D filtering of grey pictures, in its two published steps: similar blocks
// are stacked, the stack is transformed (2-D cosine transform of each block, Walsh-Hadamard
// along the stack), shrunk (hard threshold, then the Wiener gains of the first estimate), and the
// blocks are averaged back with weights that favour sparse stacks.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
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

float Distance(const cv::Mat& img, Pos a, Pos b, int n) {
  float sum = 0;
  for (int y = 0; y < n; ++y) {
    const float* pa = img.ptr<float>(a.y + y) + a.x;
    const float* pb = img.ptr<float>(b.y + y) + b.x;
    for (int x = 0; x < n; ++x) {
      const float d = pa[x] - pb[x];
      sum += d * d;
    }
  }
  return sum / float(n * n);
}

// The blocks most like the reference (itself first), a power of two of them.
std::vector<Pos> Match(const cv::Mat& img, Pos ref, int n, int search, float limit) {
  const int half = search / 2;
  const int stride = std::max(1, (2 * half + 1 + 16) / 17);
  std::vector<std::pair<float, Pos>> found;
  const int x0 = std::max(0, ref.x - half), x1 = std::min(img.cols - n, ref.x + half);
  const int y0 = std::max(0, ref.y - half), y1 = std::min(img.rows - n, ref.y + half);
  for (int y = y0; y <= y1; y += stride)
    for (int x = x0; x <= x1; x += stride) {
      if (x == ref.x && y == ref.y) continue;
      const float d = Distance(img, ref, {x, y}, n);
      if (d < limit) found.push_back({d, {x, y}});
    }
  const size_t keep = std::min(found.size(), size_t(kMaxStack - 1));
  std::partial_sort(found.begin(), found.begin() + ptrdiff_t(keep), found.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Pos> stack{ref};
  for (size_t i = 0; i < keep; ++i) stack.push_back(found[i].second);
  size_t size = 1;
  while (size * 2 <= stack.size()) size *= 2;
  stack.resize(size);
  return stack;
}

// Orthonormal Walsh-Hadamard transform along the stack (its own inverse).
void Hadamard(std::vector<cv::Mat>& stack) {
  const size_t k = stack.size();
  const float scale = float(1.0 / std::sqrt(2.0));
  for (size_t len = 1; len < k; len *= 2)
    for (size_t i = 0; i < k; i += 2 * len)
      for (size_t j = i; j < i + len; ++j) {
        cv::Mat a = stack[j], b = stack[j + len];
        cv::Mat sum = (a + b) * scale, diff = (a - b) * scale;
        stack[j] = sum;
        stack[j + len] = diff;
      }
}

std::vector<cv::Mat> Forward(const cv::Mat& img, const std::vector<Pos>& at, int n) {
  std::vector<cv::Mat> stack;
  for (Pos p : at) {
    cv::Mat c;
    cv::dct(img(cv::Rect(p.x, p.y, n, n)), c);
    stack.push_back(c);
  }
  Hadamard(stack);
  return stack;
}

void Aggregate(std::vector<cv::Mat>& stack, const std::vector<Pos>& at, int n, float weight, cv::Mat& num,
               cv::Mat& den) {
  Hadamard(stack);
  for (size_t i = 0; i < at.size(); ++i) {
    cv::Mat b;
    cv::idct(stack[i], b);
    const cv::Rect r(at[i].x, at[i].y, n, n);
    cv::Mat nr = num(r), dr = den(r);
    nr += b * weight;
    dr += weight;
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
  // Matching limits (mean squared difference per sample), loose for the noisy picture.
  const float limitNoisy = 2500.0f, limitBasic = 400.0f;

  // Step 1: hard thresholding on the noisy picture.
  cv::Mat num = cv::Mat::zeros(src.size(), CV_32F), den = cv::Mat::zeros(src.size(), CV_32F);
  const float threshold = 2.7f * sigma;
  for (int y : ys)
    for (int x : xs) {
      const std::vector<Pos> at = Match(noisy, {x, y}, n, search, limitNoisy);
      std::vector<cv::Mat> stack = Forward(noisy, at, n);
      int kept = 0;
      for (cv::Mat& m : stack)
        for (float& v : cv::Mat_<float>(m)) {
          if (std::fabs(v) < threshold) v = 0;
          else ++kept;
        }
      Aggregate(stack, at, n, 1.0f / (sigma2 * float(std::max(kept, 1))), num, den);
    }
  cv::Mat basic = num / den;

  // Step 2: Wiener shrinkage with the first estimate as the pilot.
  num.setTo(0);
  den.setTo(0);
  for (int y : ys)
    for (int x : xs) {
      const std::vector<Pos> at = Match(basic, {x, y}, n, search, limitBasic);
      std::vector<cv::Mat> pilot = Forward(basic, at, n);
      std::vector<cv::Mat> stack = Forward(noisy, at, n);
      double energy = 0;
      for (size_t i = 0; i < stack.size(); ++i) {
        cv::Mat_<float> p(pilot[i]), s(stack[i]);
        for (int r = 0; r < n; ++r)
          for (int c = 0; c < n; ++c) {
            const float b2 = p(r, c) * p(r, c), g = b2 / (b2 + sigma2);
            s(r, c) *= g;
            energy += double(g) * g;
          }
      }
      Aggregate(stack, at, n, float(1.0 / (sigma2 * std::max(energy, 1e-6))), num, den);
    }
  cv::Mat result = num / den;
  result.convertTo(dst, CV_8U);
}

}  // namespace tarsk
