/*
 * Blends overlapping images by weighted Laplacian pyramids and cuts the seams between them pair by
 * pair. Prepare sizes and zeroes the shared accumulators; Feed turns each image and mask into a
 * Part by Make and sums it in through Add; Blend divides the sums by their weights, collapses the
 * bands into one picture and clears the accumulators. Prepare therefore has to run before the
 * first Feed and again after each Blend. GraphCutSeams shares no state with the blender and works
 * directly on the caller's masks.
 */
#include "platform/graventa/TarskBlend.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/util.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "platform/graventa/TarskPyramid.h"

namespace tarsk {

namespace {

// Keeps the division in Blend finite where no weight arrived, and is also the level 0 weight a
// pixel must exceed to count as covered.
constexpr float kBlendWeightEps = 1e-5f;

}  // namespace

// One image's pyramids with their border, finest level first. The offset is a multiple of
// 2^bands_, so it can be halved exactly at every level.
struct BandBlender::Part {
  std::vector<cv::Mat> laplace, weights;
  int x = 0, y = 0;  // top left of level 0 in the picture
};

void BandBlender::Prepare(const std::vector<cv::Point>& corners, const std::vector<cv::Size>& sizes) {
  cv::Rect roi = cv::detail::resultRoi(corners, sizes);
  finalRoi_ = roi;
  const double longest = double(std::max(roi.width, roi.height));
  // Caps the bands by the longer side: 1000 pixels allow ceil(log2 1000) = 10, so a request for 12
  // becomes 10.
  bands_ = std::min(wantedBands_, int(std::ceil(std::log(longest) / std::log(2.0))));
  const int unit = 1 << bands_;
  // Pads each side to a multiple of 2^bands_ so that every halving is exact: with 5 bands, 1000 x
  // 600 becomes 1024 x 608. finalRoi_ keeps the unpadded size for the crop in Blend.
  roi.width += (unit - roi.width % unit) % unit;
  roi.height += (unit - roi.height % unit) % unit;
  roi_ = roi;
  laplace_.assign(size_t(bands_ + 1), cv::Mat());
  weights_.assign(size_t(bands_ + 1), cv::Mat());
  laplace_[0] = cv::Mat::zeros(roi.size(), CV_16SC3);
  weights_[0] = cv::Mat::zeros(roi.size(), CV_32F);
  for (int i = 1; i <= bands_; ++i) {
    const cv::Size s((laplace_[size_t(i - 1)].cols + 1) / 2, (laplace_[size_t(i - 1)].rows + 1) / 2);
    laplace_[size_t(i)] = cv::Mat::zeros(s, CV_16SC3);
    weights_[size_t(i)] = cv::Mat::zeros(s, CV_32F);
  }
}

BandBlender::Part BandBlender::Make(const cv::Mat& image, const cv::Mat& mask, cv::Point tl) const {
  const int unit = 1 << bands_;
  // The image with a border of a few of the coarsest band's pixels, on that band's grid.
  const int gap = 3 * unit;
  cv::Point a(std::max(roi_.x, tl.x - gap), std::max(roi_.y, tl.y - gap));
  cv::Point b(std::min(roi_.br().x, tl.x + image.cols + gap), std::min(roi_.br().y, tl.y + image.rows + gap));
  // Snaps down to the coarsest grid, measured from the picture's corner. With unit 32, the picture
  // starting at 0 and an image 300 wide at x = 200, the left edge goes from 104 to 96, and the
  // width of 500 then grows to 512.
  a.x = roi_.x + (((a.x - roi_.x) >> bands_) << bands_);
  a.y = roi_.y + (((a.y - roi_.y) >> bands_) << bands_);
  int width = b.x - a.x, height = b.y - a.y;
  width += (unit - width % unit) % unit;
  height += (unit - height % unit) % unit;
  b = {a.x + width, a.y + height};
  const int dy = std::max(b.y - roi_.br().y, 0), dx = std::max(b.x - roi_.br().x, 0);
  a.x -= dx, b.x -= dx, a.y -= dy, b.y -= dy;
  const int top = tl.y - a.y, left = tl.x - a.x, bottom = b.y - tl.y - image.rows, right = b.x - tl.x - image.cols;

  Part part;
  part.x = a.x - roi_.x;
  part.y = a.y - roi_.y;
  part.laplace.resize(size_t(bands_ + 1));
  // Mirrored pixels keep the filters from seeing a false edge at the image's rim; the weights
  // below get a zero border instead, so at level 0 the mirrored pixels add nothing.
  cv::copyMakeBorder(image, part.laplace[0], top, bottom, left, right, cv::BORDER_REFLECT);
  for (int i = 0; i < bands_; ++i) PyrDownBands(part.laplace[size_t(i)], part.laplace[size_t(i + 1)]);
  cv::Mat up;
  // Runs from fine to coarse because level i needs level i + 1 while that is still the plain
  // reduced image. The last level stays as the low-pass remainder.
  for (int i = 0; i < bands_; ++i) {
    PyrUpBands(part.laplace[size_t(i + 1)], up, part.laplace[size_t(i)].size());
    cv::subtract(part.laplace[size_t(i)], up, part.laplace[size_t(i)]);
  }
  cv::Mat weight;
  mask.convertTo(weight, CV_32F, 1. / 255.);
  part.weights.resize(size_t(bands_ + 1));
  cv::copyMakeBorder(weight, part.weights[0], top, bottom, left, right, cv::BORDER_CONSTANT);
  // Reducing the mask softens it, so coarser bands mix over wider transitions.
  for (int i = 0; i < bands_; ++i) PyrDownBands(part.weights[size_t(i)], part.weights[size_t(i + 1)]);
  return part;
}

void BandBlender::Add(const Part& part) {
  int x = part.x, y = part.y;
  for (int i = 0; i <= bands_; ++i) {
    const cv::Mat& src = part.laplace[size_t(i)];
    const cv::Mat& w = part.weights[size_t(i)];
    cv::Mat dst = laplace_[size_t(i)](cv::Rect(x, y, src.cols, src.rows));
    cv::Mat dstW = weights_[size_t(i)](cv::Rect(x, y, src.cols, src.rows));
    // Rows apart: every pixel still takes the images in their order.
    RowBands(src.rows, [&](int r0, int r1) {
      for (int r = r0; r < r1; ++r) {
        const cv::Point3_<short>* s = src.ptr<cv::Point3_<short>>(r);
        const float* sw = w.ptr<float>(r);
        cv::Point3_<short>* d = dst.ptr<cv::Point3_<short>>(r);
        float* dw = dstW.ptr<float>(r);
        for (int c = 0; c < src.cols; ++c) {
          // The product is cut toward zero before it is summed: 101 at weight 0.5 adds 50.
          d[c].x = short(d[c].x + static_cast<short>(s[c].x * sw[c]));
          d[c].y = short(d[c].y + static_cast<short>(s[c].y * sw[c]));
          d[c].z = short(d[c].z + static_cast<short>(s[c].z * sw[c]));
          dw[c] += sw[c];
        }
      }
    });
    x /= 2, y /= 2;
  }
}

void BandBlender::Feed(const std::vector<cv::Mat>& images, const std::vector<cv::Mat>& masks,
                       const std::vector<cv::Point>& corners) {
  const size_t n = images.size();
  // The pyramids side by side, then each added in order over row bands (no lock is held, so
  // the nested loops cannot wait on one another).
  std::vector<std::unique_ptr<Part>> parts(n);
  cv::parallel_for_(cv::Range(0, int(n)), [&](const cv::Range& r) {
    // Make is const and only reads the layout set by Prepare, so the workers share nothing they
    // write except their own slot in parts.
    for (int k = r.start; k < r.end; ++k)
      parts[size_t(k)] = std::make_unique<Part>(Make(images[size_t(k)], masks[size_t(k)], corners[size_t(k)]));
  }, int(n));
  for (std::unique_ptr<Part>& part : parts) {
    Add(*part);
    // Frees each pyramid once it is added, since all of them are held at the start of this loop.
    part.reset();
  }
}

void BandBlender::Blend(cv::Mat& dst, cv::Mat& dstMask) {
  for (int i = 0; i <= bands_; ++i) {
    cv::Mat& l = laplace_[size_t(i)];
    const cv::Mat& w = weights_[size_t(i)];
    RowBands(l.rows, [&](int y0, int y1) {
      for (int r = y0; r < y1; ++r) {
        cv::Point3_<short>* p = l.ptr<cv::Point3_<short>>(r);
        const float* wr = w.ptr<float>(r);
        for (int c = 0; c < l.cols; ++c) {
          // Turns the weighted sum into an average: 100 at 0.25 and 200 at 0.75 sum to 175, and
          // dividing by 1.00001 then truncating gives 174.
          const float d = wr[c] + kBlendWeightEps;
          p[c].x = static_cast<short>(p[c].x / d);
          p[c].y = static_cast<short>(p[c].y / d);
          p[c].z = static_cast<short>(p[c].z / d);
        }
      }
    });
  }
  cv::Mat up;
  // Goes from coarse to fine, so each level already holds everything coarser when it is enlarged.
  for (int i = bands_; i > 0; --i) {
    cv::Mat& finer = laplace_[size_t(i - 1)];
    PyrUpBands(laplace_[size_t(i)], up, finer.size());
    // cv::add's saturating sum, over row bands.
    RowBands(finer.rows, [&](int r0, int r1) {
      const int values = finer.cols * 3;
      for (int r = r0; r < r1; ++r) {
        const short* u = up.ptr<short>(r);
        short* f = finer.ptr<short>(r);
        for (int c = 0; c < values; ++c) f[c] = cv::saturate_cast<short>(int(u[c]) + int(f[c]));
      }
    });
  }
  const cv::Rect rc(0, 0, finalRoi_.width, finalRoi_.height);
  // A view of level 0, not a copy; its reference count keeps the pixels alive after laplace_ is
  // cleared below.
  dst = laplace_[0](rc);
  dstMask.create(rc.size(), CV_8U);
  const cv::Mat weight = weights_[0](rc);
  // Where some weight arrived, and nothing elsewhere.
  RowBands(rc.height, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const float* w = weight.ptr<float>(r);
      uint8_t* m = dstMask.ptr<uint8_t>(r);
      cv::Point3_<short>* p = dst.ptr<cv::Point3_<short>>(r);
      for (int c = 0; c < rc.width; ++c) {
        m[c] = w[c] > kBlendWeightEps ? 255 : 0;
        // Collapsing spreads colour from coarser bands into uncovered pixels, so they are blacked
        // out here.
        if (!m[c]) p[c] = cv::Point3_<short>(0, 0, 0);
      }
    }
  });
  laplace_.clear();
  weights_.clear();
}

void GraphCutSeams(int costType, const std::vector<cv::UMat>& images, const std::vector<cv::Point>& corners,
                   std::vector<cv::UMat>& masks) {
  const size_t n = images.size();
  // Pairs in the finder's order (by first, then second image), each in the wave after the last
  // wave that holds one of its images.
  std::vector<std::vector<std::pair<size_t, size_t>>> waves;
  std::vector<int> lastWave(n, -1);
  for (size_t i = 0; i + 1 < n; ++i)
    for (size_t j = i + 1; j < n; ++j) {
      cv::Rect roi;
      if (!cv::detail::overlapRoi(corners[i], corners[j], images[i].size(), images[j].size(), roi)) continue;
      // An image not yet used has -1, so its first pair can go in wave 0. If only 0-1, 0-2, 1-3
      // and 2-3 overlap, the waves are {0-1}, {0-2, 1-3}, {2-3}.
      const int wave = std::max(lastWave[i], lastWave[j]) + 1;
      if (waves.size() <= size_t(wave)) waves.resize(size_t(wave) + 1);
      waves[size_t(wave)].emplace_back(i, j);
      lastWave[i] = lastWave[j] = wave;
    }
  // parallel_for_ returns only when the whole wave is cut, which makes the next wave see finished
  // masks. No two pairs in a wave share an image, so no mask is written by two threads.
  for (const auto& wave : waves)
    cv::parallel_for_(cv::Range(0, int(wave.size())), [&](const cv::Range& r) {
      for (int k = r.start; k < r.end; ++k) {
        const auto [i, j] = wave[size_t(k)];
        // The masks share their pixels with the caller's: the cut lands there.
        std::vector<cv::UMat> pairImages{images[i], images[j]}, pairMasks{masks[i], masks[j]};
        // Each pair gets its own finder, so threads share no finder state.
        cv::detail::GraphCutSeamFinder(costType).find(pairImages, {corners[i], corners[j]}, pairMasks);
      }
    }, int(wave.size()));
}

}  // namespace tarsk
