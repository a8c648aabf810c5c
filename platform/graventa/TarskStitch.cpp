// Stitching of image lists over OpenCV's stitching detail pipeline: features and matches on
// copies of about 0.6 MP, seams on copies of about 0.1 MP, warping and blending at full size.
// The images' features and warps are made side by side; descriptors are matched exhaustively.
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/autocalib.hpp>
#include <opencv2/stitching/detail/blenders.hpp>
#include <opencv2/stitching/detail/camera.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>
#include <opencv2/stitching/detail/matchers.hpp>
#include <opencv2/stitching/detail/motion_estimators.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/stitching/detail/util.hpp>
#include <opencv2/stitching/warpers.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskBlend.h"
#include "platform/graventa/TarskLive.h"
#include "platform/graventa/TarskMulti.h"
#include "platform/graventa/TarskPyramid.h"
#include "platform/win/CpuFeatures.h"

namespace {

namespace cd = cv::detail;

// Thrown by StitchRun::Step and caught in tarsk_stitch, so a cancel unwinds through StitchImages
// and its locals free themselves on the way. It does not derive from std::exception and so has a
// catch of its own.
struct StitchCancelled {};

// Carries the progress callback and the cancel flag through one stitch. Step is called between the
// parallel sections, on the thread that called tarsk_stitch, so last_ needs no lock and the throw
// does not have to leave a worker.
class StitchRun {
 public:
  StitchRun(TarskStitchProgress progress, void* window, const std::atomic<int32_t>* cancel)
      : progress_(progress), window_(window), cancel_(cancel) {}
  // Reports the percent (never above 100, never falling) and throws when cancelled.
  void Step(int percent) {
    // The flag is read before the callback and again after it, so a cancel set from inside the
    // callback takes effect in the same step. With a null pointer the run cannot be cancelled.
    if (cancel_ && cancel_->load()) throw StitchCancelled{};
    // last_ starts at 0 and takes clamped values, so the lower bound cannot pass the upper one. A
    // report of 30 after 40 goes out as 40.
    percent = std::clamp(percent, last_, 100);
    last_ = percent;
    if (progress_) progress_(window_, percent);
    if (cancel_ && cancel_->load()) throw StitchCancelled{};
  }

 private:
  TarskStitchProgress progress_;
  void* window_;
  const std::atomic<int32_t>* cancel_;
  int last_ = 0;
};

// For each row of `q`, the nearest row of `t` and the Hamming distances of the nearest and the
// second nearest (INT_MAX when there is none).
struct StitchNearest {
  int index, best, second;
};
// Inlined into each caller, so the caller's instruction set decides how the counts are made.
template <bool kPopcnt>
__attribute__((always_inline)) inline void StitchNearestRowsOf(const cv::Mat& q, const cv::Mat& t, std::vector<StitchNearest>& out) {
  // Bits are counted eight bytes at a time, then singly for the rest: a 32-byte ORB row makes four
  // words with no rest, a 35-byte row four words and three bytes.
  const int words = q.cols / 8, bytes = q.cols;
  out.assign(size_t(q.rows), {-1, INT_MAX, INT_MAX});
  std::vector<uint64_t> tw(size_t(t.rows) * size_t(words));
  // Packed into 64-bit words, since a descriptor row need not be aligned for such reads and rows
  // may have padding between them.
  for (int j = 0; j < t.rows; ++j) std::memcpy(&tw[size_t(j) * size_t(words)], t.ptr(j), size_t(words) * 8);
  std::vector<uint64_t> qw(static_cast<size_t>(words));
  for (int i = 0; i < q.rows; ++i) {
    std::memcpy(qw.data(), q.ptr(i), size_t(words) * 8);
    StitchNearest n{-1, INT_MAX, INT_MAX};
    for (int j = 0; j < t.rows; ++j) {
      const uint64_t* w = &tw[size_t(j) * size_t(words)];
      int d = 0;
      for (int k = 0; k < words; ++k) d += __builtin_popcountll(qw[size_t(k)] ^ w[k]);
      for (int k = words * 8; k < bytes; ++k) d += __builtin_popcount(unsigned(q.ptr(i)[k] ^ t.ptr(j)[k]));
      // The old best moves to second before it is overwritten. Distances 40, 25, 25 end with best
      // 25 at index 1 and second 25: a tie keeps the first row and then fails the ratio test in
      // match.
      if (d < n.best) {
        n.second = n.best;
        n.best = d;
        n.index = j;
      } else if (d < n.second) {
        n.second = d;
      }
    }
    out[size_t(i)] = n;
  }
}

// The processor's population count where it has one (chosen at the call: an ifunc resolver
// would run before the sanitizers' runtimes start).
__attribute__((target("popcnt"))) void StitchNearestRowsPopcnt(const cv::Mat& q, const cv::Mat& t,
                                                              std::vector<StitchNearest>& out) {
  StitchNearestRowsOf<true>(q, t, out);
}
void StitchNearestRows(const cv::Mat& q, const cv::Mat& t, std::vector<StitchNearest>& out) {
  if (win::Cpu().popcnt) StitchNearestRowsPopcnt(q, t, out);
  else StitchNearestRowsOf<false>(q, t, out);
}

// Nearest and second-nearest descriptors by an exhaustive Hamming search, kept when the nearest
// is clearly the nearer one, in both directions. Exact where the pipeline's own matcher searches
// hashed tables, and faster for binary descriptors of this count.
class StitchHammingMatcher final : public cd::FeaturesMatcher {
 public:
  explicit StitchHammingMatcher(float confidence) : cd::FeaturesMatcher(true), confidence_(confidence) {}

 protected:
  // Stores pairs as (row of a, row of b, distance) when they pass the ratio test in at least one
  // direction. Apart from its arguments it works on locals and the constant confidence_, which is
  // what lets image pairs be matched in parallel.
  void match(const cd::ImageFeatures& a, const cd::ImageFeatures& b, cd::MatchesInfo& info) override {
    info.matches.clear();
    const cv::Mat da = a.descriptors.getMat(cv::ACCESS_READ), db = b.descriptors.getMat(cv::ACCESS_READ);
    if (da.empty() || db.empty() || da.depth() != CV_8U || da.cols != db.cols) return;
    std::vector<StitchNearest> nearest;
    std::set<std::pair<int, int>> found;
    StitchNearestRows(da, db, nearest);
    for (int i = 0; i < int(nearest.size()); ++i) {
      const StitchNearest& m = nearest[size_t(i)];
      // With confidence 0.3 the factor is 0.7: a best of 30 against a second of 50 passes (30 <
      // 35), 36 does not. A lone candidate has second INT_MAX and is dropped, as there is nothing
      // to compare it with.
      if (m.second != INT_MAX && float(m.best) < (1.f - confidence_) * float(m.second)) {
        info.matches.emplace_back(i, m.index, float(m.best));
        found.emplace(i, m.index);
      }
    }
    StitchNearestRows(db, da, nearest);
    for (int i = 0; i < int(nearest.size()); ++i) {
      const StitchNearest& m = nearest[size_t(i)];
      // The roles are swapped here: i is a row of b and m.index a row of a, so the pair is turned
      // back to (a, b) order. Looking it up in found keeps a pair that passed both ways from being
      // stored twice.
      if (m.second != INT_MAX && float(m.best) < (1.f - confidence_) * float(m.second) && !found.count({m.index, i}))
        info.matches.emplace_back(m.index, i, float(m.best));
    }
  }

 private:
  const float confidence_;
};

// The pipeline's matchers (their geometric checks and confidences) over the matcher above.
class StitchPlaneMatcher final : public cd::AffineBestOf2NearestMatcher {
 public:
  // The first false asks for a partial affine model (rotation, one scale, shift), the same model
  // that BundleAdjusterAffinePartial refines in StitchImages.
  explicit StitchPlaneMatcher(float confidence) : cd::AffineBestOf2NearestMatcher(false, false, confidence) {
    // The base constructor has already put its own matcher in impl_; it is replaced here, and the
    // thread flag is then set to suit the replacement.
    impl_ = cv::makePtr<StitchHammingMatcher>(confidence);
    is_thread_safe_ = true;
  }
};
class StitchRotationMatcher final : public cd::BestOf2NearestMatcher {
 public:
  explicit StitchRotationMatcher(float confidence) : cd::BestOf2NearestMatcher(false, confidence) {
    impl_ = cv::makePtr<StitchHammingMatcher>(confidence);
    is_thread_safe_ = true;
  }
};

// Projection 0 has to stay the affine warper: StitchImages takes the same number to choose the
// affine matcher, estimator and adjuster.
cv::Ptr<cv::WarperCreator> StitchWarperOf(int projection) {
  switch (projection) {
    case 0: return cv::makePtr<cv::AffineWarper>();
    case 1: return cv::makePtr<cv::CylindricalWarper>();
    case 2: return cv::makePtr<cv::SphericalWarper>();
    case 3: return cv::makePtr<cv::FisheyeWarper>();
    case 4: return cv::makePtr<cv::StereographicWarper>();
    case 5: return cv::makePtr<cv::MercatorWarper>();
    default: return cv::makePtr<cv::TransverseMercatorWarper>();
  }
}

cv::Ptr<cd::SeamFinder> StitchSeamFinderOf(int kind) {
  switch (kind) {
    case 0: return cv::makePtr<cd::NoSeamFinder>();
    case 1: return cv::makePtr<cd::VoronoiSeamFinder>();
    case 2: return cv::makePtr<cd::GraphCutSeamFinder>(cd::GraphCutSeamFinderBase::COST_COLOR);
    default: return cv::makePtr<cd::GraphCutSeamFinder>(cd::GraphCutSeamFinderBase::COST_COLOR_GRAD);
  }
}

// Wraps the block's rows without copying, then flips them into a new matrix, so the result is
// top-down and independent of the caller's memory. DIB rows are padded to four bytes: 5 pixels
// take 16 bytes, not 15.
cv::Mat StitchRun24(const BITMAPINFOHEADER* image) {
  const size_t stride = size_t(florix::RowStride(uint64_t(image->biWidth), 24));
  cv::Mat bottomUp(image->biHeight, image->biWidth, CV_8UC3,
                   const_cast<uint8_t*>(florix::DibBits(const_cast<BITMAPINFOHEADER*>(image))), stride);
  cv::Mat topDown;
  cv::flip(bottomUp, topDown, 0);
  return topDown;
}

// The null test and biSize come first because the later tests read the header. A negative height,
// which marks a top-down DIB, is refused, so StitchRun24 can take the rows as bottom-up. A
// BlockSize of 0 skips the length check.
bool StitchAcceptable(const BITMAPINFOHEADER* image) {
  return image && image->biSize >= sizeof(BITMAPINFOHEADER) && image->biBitCount == 24 && image->biCompression == BI_RGB &&
         image->biWidth > 0 && image->biHeight > 0 && florix::DibBytesFor(*image) > 0 &&
         (florix::BlockSize(image) == 0 || florix::BlockSize(image) >= florix::DibBytesFor(*image));
}

// The rectangle left when the edge line with the largest share of unreached pixels is taken away
// until none has any; the whole picture when that leaves nothing.
cv::Rect CoveredRect(const cv::Mat& reached) {
  cv::Rect r(0, 0, reached.cols, reached.rows);
  while (r.width > 0 && r.height > 0) {
    // Unreached pixels on the top, bottom, left and right lines, in that order; the branches below
    // rely on it. Only the edges are counted, so a hole inside the rectangle does not shrink it.
    const int missing[4] = {r.width - cv::countNonZero(reached(cv::Rect(r.x, r.y, r.width, 1))),
                            r.width - cv::countNonZero(reached(cv::Rect(r.x, r.y + r.height - 1, r.width, 1))),
                            r.height - cv::countNonZero(reached(cv::Rect(r.x, r.y, 1, r.height))),
                            r.height - cv::countNonZero(reached(cv::Rect(r.x + r.width - 1, r.y, 1, r.height)))};
    int worst = -1;
    double share = 0;
    for (int k = 0; k < 4; ++k) {
      // Shares are compared, not counts: in a 100 by 50 rectangle, 10 missing on top is 0.10 and
      // 10 missing on the left is 0.20, so the left column goes first.
      const double s = double(missing[k]) / (k < 2 ? r.width : r.height);
      if (missing[k] > 0 && s > share) share = s, worst = k;
    }
    if (worst < 0) return r;
    if (worst == 0) ++r.y, --r.height;
    else if (worst == 1) --r.height;
    else if (worst == 2) ++r.x, --r.width;
    else --r.width;
  }
  return cv::Rect(0, 0, reached.cols, reached.rows);
}

BITMAPINFOHEADER* StitchImages(const std::vector<cv::Mat>& full, int projection, int seamKind, int exposureKind,
                               int bundleKind, double matchConf, double panoConf, int blendStrength, int features,
                               int direction, StitchRun& run) {
  const size_t n = full.size();
  const bool affine = projection == 0;
  const double workMegapix = 0.6, seamMegapix = 0.1;
  // Both scales come from the first image and serve for the whole list; the cap of 1 avoids
  // enlarging. At 4000 by 3000, workScale is about 0.224, seamScale about 0.091 and seamWorkAspect
  // about 0.41.
  const double workScale = std::min(1.0, std::sqrt(workMegapix * 1e6 / double(full[0].size().area())));
  const double seamScale = std::min(1.0, std::sqrt(seamMegapix * 1e6 / double(full[0].size().area())));
  const double seamWorkAspect = seamScale / workScale;

  // Features, the images side by side.
  std::vector<cd::ImageFeatures> found(n);
  std::vector<cv::Mat> seamImages(n);
  // The vectors are sized beforehand and each index writes its own slots, so the workers need no
  // lock.
  cv::parallel_for_(cv::Range(0, int(n)), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i) {
      cv::Mat work;
      if (workScale < 1.0) cv::resize(full[size_t(i)], work, cv::Size(), workScale, workScale, cv::INTER_LINEAR_EXACT);
      else work = full[size_t(i)];
      cd::computeImageFeatures(cv::ORB::create(features), work, found[size_t(i)]);
      found[size_t(i)].img_idx = i;
      cv::resize(full[size_t(i)], seamImages[size_t(i)], cv::Size(), seamScale, seamScale, cv::INTER_LINEAR_EXACT);
    }
  }, int(n));
  run.Step(30);

  // Matches.
  std::vector<cd::MatchesInfo> pairs;
  {
    cv::Ptr<cd::FeaturesMatcher> matcher =
        affine ? cv::Ptr<cd::FeaturesMatcher>(cv::makePtr<StitchPlaneMatcher>(float(matchConf)))
               : cv::Ptr<cd::FeaturesMatcher>(cv::makePtr<StitchRotationMatcher>(float(matchConf)));
    (*matcher)(found, pairs);
    matcher->collectGarbage();
  }
  run.Step(40);
  // Trims found and pairs to the largest group of images linked with at least panoConf. As the run
  // goes on only when nothing was trimmed, index i means the same image in full, found and cameras
  // from here on.
  const std::vector<int> kept = cd::leaveBiggestComponent(found, pairs, float(panoConf));
  if (kept.size() != n) return nullptr;  // an image did not join the panorama

  // Cameras.
  std::vector<cd::CameraParams> cameras;
  cv::Ptr<cd::Estimator> estimator = affine ? cv::Ptr<cd::Estimator>(cv::makePtr<cd::AffineBasedEstimator>())
                                            : cv::Ptr<cd::Estimator>(cv::makePtr<cd::HomographyBasedEstimator>());
  if (!(*estimator)(found, pairs, cameras)) return nullptr;
  // The adjusters, the wave correction and the warpers work with single-precision rotations, so
  // this has to come before them.
  for (cd::CameraParams& c : cameras) c.R.convertTo(c.R, CV_32F);
  cv::Ptr<cd::BundleAdjusterBase> adjuster;
  // The affine case has one adjuster, and bundleKind has no effect there.
  if (affine) adjuster = cv::makePtr<cd::BundleAdjusterAffinePartial>();
  else if (bundleKind == 1) adjuster = cv::makePtr<cd::BundleAdjusterReproj>();
  else adjuster = cv::makePtr<cd::BundleAdjusterRay>();
  adjuster->setConfThresh(panoConf);
  // Stop once a step moves the cameras by less than their single-precision matrices hold: the
  // default of no change at all runs every one of the 1000 steps here, for the same cameras.
  adjuster->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, 1e-10));
  if (!(*adjuster)(found, pairs, cameras)) return nullptr;
  run.Step(50);

  // The median focal length sets the scale of the warping surface, so one badly estimated camera
  // does not distort it. Focals 900, 1000, 1100 and 1500 give 1050; an odd count takes the middle
  // one.
  std::vector<double> focals;
  for (const cd::CameraParams& c : cameras) focals.push_back(c.focal);
  std::sort(focals.begin(), focals.end());
  const float warpedScale = float(n % 2 == 1 ? focals[n / 2] : (focals[n / 2 - 1] + focals[n / 2]) * 0.5);
  // Direction 0 straightens a horizontal panorama, 1 a vertical one, and 2 leaves the cameras as
  // they are. In the affine case R holds a plane transform, not a rotation, so it is left out.
  if (!affine && direction != 2) {
    std::vector<cv::Mat> rmats;
    for (const cd::CameraParams& c : cameras) rmats.push_back(c.R.clone());
    cd::waveCorrect(rmats, direction == 1 ? cd::WAVE_CORRECT_VERT : cd::WAVE_CORRECT_HORIZ);
    for (size_t i = 0; i < n; ++i) cameras[i].R = rmats[i];
  }

  // Seams on the small copies.
  cv::Ptr<cv::WarperCreator> creator = StitchWarperOf(projection);
  std::vector<cv::Point> corners(n);
  std::vector<cv::UMat> masksWarped(n), imagesWarped(n);
  std::vector<cv::Size> sizes(n);
  {
    cv::Ptr<cd::RotationWarper> warper = creator->create(float(warpedScale * seamWorkAspect));
    for (size_t i = 0; i < n; ++i) {
      cv::Mat_<float> K;
      cameras[i].K().convertTo(K, CV_32F);
      const float swa = float(seamWorkAspect);
      // The cameras are in pixels of the work copies, so focal lengths and centre are scaled to
      // the seam copies; the last row of K stays. Only this K changes: the cameras keep work units
      // for the full-size step.
      K(0, 0) *= swa, K(0, 2) *= swa, K(1, 1) *= swa, K(1, 2) *= swa;
      // The image is reflected at its border so interpolation does not mix in black. The mask is
      // warped with nearest sampling and zeros outside, so it stays 0 or 255 and marks what the
      // image really covers.
      corners[i] = warper->warp(seamImages[i], K, cameras[i].R, cv::INTER_LINEAR, cv::BORDER_REFLECT, imagesWarped[i]);
      sizes[i] = imagesWarped[i].size();
      cv::Mat mask(seamImages[i].size(), CV_8U, cv::Scalar::all(255));
      warper->warp(mask, K, cameras[i].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, masksWarped[i]);
    }
  }
  run.Step(60);
  cv::Ptr<cd::ExposureCompensator> compensator = cd::ExposureCompensator::createDefault(
      exposureKind == 0 ? cd::ExposureCompensator::NO : exposureKind == 1 ? cd::ExposureCompensator::GAIN
                                                                          : cd::ExposureCompensator::GAIN_BLOCKS);
  // Gains are measured where images overlap, so this must run before the seam finder cuts those
  // overlaps out of masksWarped. They are applied to the full-size warps later.
  compensator->feed(corners, imagesWarped, masksWarped);
  run.Step(70);
  {
    std::vector<cv::UMat> warpedF(n);
    for (size_t i = 0; i < n; ++i) imagesWarped[i].convertTo(warpedF[i], CV_32F);
    // Both branches narrow masksWarped in place, and those masks are the result that the composing
    // step uses. Kinds 2 and 3 differ in whether the cost looks at colour alone or at gradients
    // too.
    if (seamKind >= 2)
      tarsk::GraphCutSeams(seamKind == 2 ? cd::GraphCutSeamFinderBase::COST_COLOR : cd::GraphCutSeamFinderBase::COST_COLOR_GRAD,
                           warpedF, corners, masksWarped);
    else StitchSeamFinderOf(seamKind)->find(warpedF, corners, masksWarped);
  }
  run.Step(80);
  // Frees the small copies before the full-size warps; masksWarped and the compensator are still
  // needed.
  seamImages.clear();
  imagesWarped.clear();

  // Compose at full size.
  const double composeWorkAspect = 1.0 / workScale;
  cv::Ptr<cd::RotationWarper> warper = creator->create(float(warpedScale * composeWorkAspect));
  for (size_t i = 0; i < n; ++i) {
    cameras[i].focal *= composeWorkAspect;
    cameras[i].ppx *= composeWorkAspect;
    cameras[i].ppy *= composeWorkAspect;
    cv::Mat K;
    cameras[i].K().convertTo(K, CV_32F);
    // Computes the outline without warping, so the size limits below are tested before large
    // buffers are made. The seam-scale corners and sizes are overwritten here and must not be
    // needed any more.
    const cv::Rect roi = warper->warpRoi(full[i].size(), K, cameras[i].R);
    corners[i] = roi.tl();
    sizes[i] = roi.size();
  }
  const cv::Rect dst = cd::resultRoi(corners, sizes);
  // Bounds each side and the total: 16384 by 16384 is exactly 2^28 pixels and passes, 20000 by
  // 15000 does not. The product is taken in 64 bits, and dst.area() below then fits an int.
  if (dst.width <= 0 || dst.height <= 0 || dst.width > 32767 || dst.height > 32767 ||
      uint64_t(dst.width) * uint64_t(dst.height) > (uint64_t(1) << 28))
    return nullptr;
  // The width grows with the picture: 8000 by 2000 at strength 5 gives 4000 * 0.05 = 200 pixels.
  // The band count is then ceil(7.64) - 1 = 7. Strength 0 gives no width and selects the plain
  // blender.
  const float blendWidth = float(std::sqrt(double(dst.area()))) * float(std::max(blendStrength, 0)) / 100.f;
  const bool multiBand = blendWidth >= 1.f;
  cv::Ptr<cd::Blender> plain;
  std::unique_ptr<tarsk::BandBlender> bands;
  if (multiBand) {
    bands = std::make_unique<tarsk::BandBlender>(int(std::ceil(std::log(blendWidth) / std::log(2.)) - 1.));
    bands->Prepare(corners, sizes);
  } else {
    plain = cd::Blender::createDefault(cd::Blender::NO, false);
    plain->prepare(corners, sizes);
  }
  // The warps side by side in groups (each warp and its pyramids take some hundreds of
  // megabytes), each group added to the picture in order.
  const size_t group = size_t(std::clamp(cv::getNumThreads(), 1, 4));
  for (size_t g0 = 0; g0 < n; g0 += group) {
    const size_t g1 = std::min(n, g0 + group);
    // Slots are numbered from the group's start, i - g0, and go out of scope with the group, which
    // bounds the memory held at once.
    std::vector<cv::Mat> warpedS(g1 - g0), warpedMasks(g1 - g0);
    cv::parallel_for_(cv::Range(int(g0), int(g1)), [&](const cv::Range& r) {
      for (int k = r.start; k < r.end; ++k) {
        const size_t i = size_t(k);
        // A warper keeps the camera it warps for: one each.
        const cv::Ptr<cd::RotationWarper> own = creator->create(float(warpedScale * composeWorkAspect));
        cv::Mat K;
        cameras[i].K().convertTo(K, CV_32F);
        cv::Mat warped, warpedMask, dilated, seamMask;
        own->warp(full[i], K, cameras[i].R, cv::INTER_LINEAR, cv::BORDER_REFLECT, warped);
        cv::Mat mask(full[i].size(), CV_8U, cv::Scalar::all(255));
        own->warp(mask, K, cameras[i].R, cv::INTER_NEAREST, cv::BORDER_CONSTANT, warpedMask);
        compensator->apply(int(i), corners[i], warped, warpedMask);
        warped.convertTo(warpedS[i - g0], CV_16S);
        // The seam mask was made on the small copy. Widening it before it is enlarged keeps
        // neighbours from leaving a gap along the seam, and the AND with warpedMask drops what the
        // image does not cover.
        cv::dilate(masksWarped[i], dilated, cv::Mat());
        cv::resize(dilated, seamMask, warpedMask.size(), 0, 0, cv::INTER_LINEAR_EXACT);
        warpedMasks[i - g0] = seamMask & warpedMask;
      }
    }, int(g1 - g0));
    if (bands) {
      bands->Feed(warpedS, warpedMasks, std::vector<cv::Point>(corners.begin() + ptrdiff_t(g0), corners.begin() + ptrdiff_t(g1)));
    } else {
      // The plain blender overwrites where masks overlap, so the feeding order decides which image
      // shows there.
      for (size_t i = g0; i < g1; ++i) plain->feed(warpedS[i - g0], warpedMasks[i - g0], corners[i]);
    }
    // Spreads 80 to 98 over the groups: ten images in groups of four report 87, 94 and 98.
    run.Step(80 + int(18 * g1 / n));
  }
  cv::Mat result, resultMask;
  if (bands) bands->Blend(result, resultMask);
  else plain->blend(result, resultMask);
  run.Step(99);
  if (affine) {
    // Tiles on a plane that do not line up exactly leave slivers along the edges that no tile
    // reached: trim the edge lines until each is fully covered.
    const cv::Rect keep = CoveredRect(resultMask);
    result = result(keep), resultMask = resultMask(keep);
  }

  // No Step follows this allocation: out is a raw pointer, and a cancel thrown now would lose it.
  BITMAPINFOHEADER* out = tarsk::NewImageBlock(result.cols, result.rows, 24);
  if (!out) return nullptr;
  cv::Mat rows(result.rows, result.cols, CV_8UC3, florix::DibBits(out), size_t(florix::RowStride(uint64_t(result.cols), 24)));
  // To 8 bits, nothing where no image reached, bottom row first: one pass over row bands.
  tarsk::RowBands(result.rows, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      // The blended samples are signed 16-bit and can leave the byte range: -7 becomes 0 and 270
      // becomes 255. Each source row has its own target row, so the bands can run side by side.
      const short* from = result.ptr<short>(r);
      const uint8_t* reached = resultMask.ptr<uint8_t>(r);
      uint8_t* to = rows.ptr<uint8_t>(result.rows - 1 - r);
      for (int c = 0; c < result.cols; ++c)
        for (int k = 0; k < 3; ++k) to[3 * c + k] = reached[c] ? cv::saturate_cast<uint8_t>(from[3 * c + k]) : 0;
    }
  });
  return out;
}

}  // namespace

// Returns a new 24-bit block that nothing here keeps or frees, or null. Bad input, a cancel, an
// image that does not join and an internal error look the same to the caller.
extern "C" BITMAPINFOHEADER* tarsk_stitch(int projection, int, int seamFinder, int exposure, int bundle,
                                          int matchConfidence, int panoramaConfidence, int blendStrength,
                                          int matchStrength, const BITMAPINFOHEADER* const* images, int count,
                                          int direction, TarskStitchProgress progress, void* window,
                                          const std::atomic<int32_t>* cancel) {
  if (!images || count < 2) return nullptr;
  for (int i = 0; i < count; ++i)
    if (!StitchAcceptable(images[i])) return nullptr;
  StitchRun run(progress, window, cancel);
  try {
    run.Step(0);
    std::vector<cv::Mat> full;
    for (int i = 0; i < count; ++i) full.push_back(StitchRun24(images[i]));
    // Out-of-range options are clamped rather than refused, and percentages become fractions. A
    // matchStrength of 50 asks for 500 + 40 * 50 = 2500 features per image.
    BITMAPINFOHEADER* out = StitchImages(full, std::clamp(projection, 0, 6), std::clamp(seamFinder, 0, 3),
                                         std::clamp(exposure, 0, 2), std::clamp(bundle, 0, 1),
                                         std::clamp(matchConfidence, 1, 100) / 100.0,
                                         std::clamp(panoramaConfidence, 1, 100) / 100.0, std::clamp(blendStrength, 0, 100),
                                         500 + 40 * std::clamp(matchStrength, 0, 100), std::clamp(direction, 0, 2), run);
    // Calls progress directly, since run.Step could throw on a late cancel and lose the finished
    // block.
    if (out && progress) progress(window, 100);
    return out;
  } catch (const StitchCancelled&) {
    return nullptr;
  } catch (const std::exception&) {
    // OpenCV's errors and failed allocations both derive from std::exception and end here, short
    // of the C interface.
    return nullptr;
  }
}
