// The library's multi-image calls beside their peers: exposure fusion beside OpenCV's Mertens
// merge (12 MP, 3 and 5 exposures; quality as PSNR against the peer's own picture), stitching of
// 9 tiles of 3000 x 2000 beside OpenCV's high-level stitcher in scans mode for the plane and in
// panorama mode for the cylinder (placement error and PSNR over the covered area), the live
// feeds' hook time beside a memcpy of the frame, and the live focus-stacking and live stitching
// engines' frame times beside the 30 fps frame interval.
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/stitching.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "bench/BenchRatio.h"
#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskMulti.h"

namespace {

cv::Mat BenchPhoto(int width, int height) {
  cv::RNG rng(5);
  cv::Mat photo(height, width, CV_32FC3, cv::Scalar::all(0));
  for (int scale : {256, 64, 16, 4}) {
    cv::Mat noise(height / scale, width / scale, CV_32FC3), up;
    rng.fill(noise, cv::RNG::UNIFORM, 0, 64);
    cv::resize(noise, up, photo.size(), 0, 0, cv::INTER_CUBIC);
    photo += up;
  }
  cv::Mat out;
  photo.convertTo(out, CV_8UC3);
  return out;
}

BITMAPINFOHEADER* BenchDib(const cv::Mat& bgr) {
  BITMAPINFOHEADER* dib = florix::NewDib(bgr.cols, bgr.rows, 24);
  cv::Mat rows(bgr.rows, bgr.cols, CV_8UC3, florix::DibBits(dib), size_t(florix::RowStride(uint64_t(bgr.cols), 24)));
  cv::flip(bgr, rows, 0);
  return dib;
}

cv::Mat BenchDibMat(const BITMAPINFOHEADER* dib) {
  cv::Mat rows(dib->biHeight, dib->biWidth, CV_8UC3, florix::DibBits(const_cast<BITMAPINFOHEADER*>(dib)),
               size_t(florix::RowStride(uint64_t(dib->biWidth), 24)));
  cv::Mat out;
  cv::flip(rows, out, 0);
  return out;
}

// The fixed global tone map the three merges are judged by: luminance scaled to a key of 0.18 of
// its log average, L / (1 + L), gamma 2.2, as 8 bits.
cv::Mat ToneMappedLuminance(const cv::Mat& radiance) {
  cv::Mat lum, logLum;
  cv::cvtColor(radiance, lum, cv::COLOR_BGR2GRAY);
  cv::log(lum + 1e-6f, logLum);
  lum *= 0.18 / std::exp(cv::mean(logLum)[0]);
  cv::Mat mapped = lum / (lum + 1.0f), encoded, out;
  cv::pow(mapped, 1 / 2.2, encoded);
  encoded.convertTo(out, CV_8U, 255);
  return out;
}

// Structural similarity of two 8-bit grey pictures (11-pixel Gaussian window, sigma 1.5).
double Ssim(const cv::Mat& a8, const cv::Mat& b8) {
  cv::Mat a, b;
  a8.convertTo(a, CV_32F);
  b8.convertTo(b, CV_32F);
  const double c1 = 6.5025, c2 = 58.5225;
  auto blur = [](const cv::Mat& m) {
    cv::Mat o;
    cv::GaussianBlur(m, o, cv::Size(11, 11), 1.5);
    return o;
  };
  const cv::Mat ma = blur(a), mb = blur(b);
  const cv::Mat va = blur(a.mul(a)) - ma.mul(ma), vb = blur(b.mul(b)) - mb.mul(mb), cov = blur(a.mul(b)) - ma.mul(mb);
  cv::Mat num = (2 * ma.mul(mb) + c1).mul(2 * cov + c2), den = (ma.mul(ma) + mb.mul(mb) + c1).mul(va + vb + c2), map;
  cv::divide(num, den, map);
  return cv::mean(map)[0];
}

// A merge's luminance beside the tone-mapped truth.
void JudgeAgainstTruth(benchmark::State& state, const cv::Mat& bgr8, const cv::Mat& truth) {
  cv::Mat lum;
  cv::cvtColor(bgr8, lum, cv::COLOR_BGR2GRAY);
  state.counters["psnr_vs_truth"] = cv::PSNR(lum, truth);
  state.counters["ssim_vs_truth"] = Ssim(lum, truth);
}

// Exposures of a radiance map (the photograph made linear and spread over 12 stops), clipped and
// gamma-encoded per exposure.
struct Exposures {
  std::vector<cv::Mat> mats;
  std::vector<BITMAPINFOHEADER*> dibs;
  cv::Mat truth;  // the radiance through one fixed global tone map, as 8-bit luminance
  explicit Exposures(int count) {
    cv::Mat photo = BenchPhoto(4000, 3000), unit, radiance;
    photo.convertTo(unit, CV_32FC3, 1.0 / 255);
    cv::pow(unit, 2.2, radiance);
    cv::Mat spread(radiance.size(), CV_32F);
    for (int y = 0; y < spread.rows; ++y) spread.row(y).setTo(std::pow(2.0, 12.0 * y / spread.rows - 6));
    cv::Mat spread3;
    cv::merge(std::vector<cv::Mat>{spread, spread, spread}, spread3);
    radiance = radiance.mul(spread3);
    truth = ToneMappedLuminance(radiance);
    for (int i = 0; i < count; ++i) {
      const double stops = -4.0 + 8.0 * i / (count - 1);
      cv::Mat e = cv::min(radiance * std::pow(2.0, stops), 1.0), g, b;
      cv::pow(e, 1 / 2.2, g);
      g.convertTo(b, CV_8UC3, 255);
      mats.push_back(b);
      dibs.push_back(BenchDib(b));
    }
  }
  ~Exposures() {
    for (BITMAPINFOHEADER* d : dibs) florix::FreeBlock(d);
  }
};

Exposures& ExposuresOf(int count) {
  static Exposures three(3), five(5);
  return count == 3 ? three : five;
}

// The peer weighs well-exposedness as ours does (its default leaves that weight out).
cv::Ptr<cv::MergeMertens> MertensWithExposure() { return cv::createMergeMertens(1.0f, 1.0f, 1.0f); }

void HdrOurs(benchmark::State& state) {
  Exposures& e = ExposuresOf(int(state.range(0)));
  const std::vector<const BITMAPINFOHEADER*> in(e.dibs.begin(), e.dibs.end());
  BITMAPINFOHEADER* last = nullptr;
  for (auto _ : state) {
    florix::FreeBlock(last);
    last = tarsk_hdr(in.data(), int(in.size()));
  }
  // The same method must give the same picture as the peer's.
  cv::Mat peer;
  MertensWithExposure()->process(e.mats, peer);
  cv::Mat peer8;
  peer.convertTo(peer8, CV_8UC3, 255);
  state.counters["psnr_vs_mertens"] = cv::PSNR(BenchDibMat(last), peer8);
  JudgeAgainstTruth(state, BenchDibMat(last), e.truth);
  florix::FreeBlock(last);
}

void HdrMertens(benchmark::State& state) {
  Exposures& e = ExposuresOf(int(state.range(0)));
  cv::Mat out, out8;
  for (auto _ : state) {
    MertensWithExposure()->process(e.mats, out);
    out.convertTo(out8, CV_8UC3, 255);
  }
  JudgeAgainstTruth(state, out8, e.truth);
}

// A radiance merge with exposure times estimated from the exposures' mean brightness ratios
// (linearised by the gamma they were encoded with) and the camera response calibrated from
// them, tone-mapped by Reinhard's operator.
void HdrDebevecReinhard(benchmark::State& state) {
  Exposures& e = ExposuresOf(int(state.range(0)));
  std::vector<float> times;
  for (const cv::Mat& m : e.mats) {
    cv::Mat unit, linear;
    m.convertTo(unit, CV_32FC3, 1.0 / 255);
    cv::pow(unit, 2.2, linear);
    times.push_back(float(cv::mean(linear)[0] + cv::mean(linear)[1] + cv::mean(linear)[2]));
  }
  for (float& t : times) t /= times[0];
  cv::Mat response, radiance, mapped, out8;
  for (auto _ : state) {
    cv::createCalibrateDebevec()->process(e.mats, response, times);
    cv::createMergeDebevec()->process(e.mats, radiance, times, response);
    cv::createTonemapReinhard(2.2f)->process(radiance, mapped);
    mapped.convertTo(out8, CV_8UC3, 255);
  }
  JudgeAgainstTruth(state, out8, e.truth);
}

// 9 tiles of 3000 x 2000 with 25 % overlap and small exposure differences.
struct Tiles {
  cv::Mat photo;
  std::vector<cv::Mat> mats;
  std::vector<BITMAPINFOHEADER*> dibs;
  std::vector<cv::Point> at;  // each tile's top-left corner in the photograph
  Tiles() {
    const int tw = 3000, th = 2000, sx = tw * 3 / 4, sy = th * 3 / 4;
    photo = BenchPhoto(tw + 2 * sx, th + 2 * sy);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        cv::Mat t;
        photo(cv::Rect(c * sx, r * sy, tw, th)).convertTo(t, CV_8UC3, 1.0 + 0.02 * ((r * 3 + c) % 3 - 1));
        mats.push_back(t);
        dibs.push_back(BenchDib(t));
        at.emplace_back(c * sx, r * sy);
      }
  }
  ~Tiles() {
    for (BITMAPINFOHEADER* d : dibs) florix::FreeBlock(d);
  }
};

Tiles& TheTiles() {
  static Tiles tiles;
  return tiles;
}

double CoveredPsnr(const cv::Mat& result, const cv::Mat& photo) {
  if (result.empty()) return 0;
  cv::Mat r;
  cv::resize(result, r, photo.size(), 0, 0, cv::INTER_AREA);
  return cv::PSNR(r, photo);
}

// Where each tile landed in a stitched picture: the middle of the tile found by correlation,
// first on quarter-size copies, then at full size near that place. Each tile's error is its
// distance from its true place once the picture's own offset (the mean over the tiles) is taken
// out; the mean and the largest over the tiles, in pixels (-1: a tile was not found).
std::pair<double, double> PlacementError(const cv::Mat& result, const Tiles& t) {
  if (result.empty()) return {-1, -1};
  const int side = 512;
  cv::Mat small;
  cv::resize(result, small, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
  std::vector<cv::Point2d> moved;
  for (size_t i = 0; i < t.mats.size(); ++i) {
    const cv::Point inTile((t.mats[i].cols - side) / 2, (t.mats[i].rows - side) / 2);
    const cv::Mat patch = t.mats[i](cv::Rect(inTile, cv::Size(side, side)));
    cv::Mat patchSmall, score;
    cv::resize(patch, patchSmall, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    if (small.cols < patchSmall.cols || small.rows < patchSmall.rows) return {-1, -1};
    cv::matchTemplate(small, patchSmall, score, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point coarse;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &coarse);
    if (best < 0.5) return {-1, -1};
    const int reach = 12;
    const cv::Rect near = cv::Rect(coarse * 4 - cv::Point(reach, reach), cv::Size(side + 2 * reach, side + 2 * reach)) &
                          cv::Rect(0, 0, result.cols, result.rows);
    if (near.width < side || near.height < side) return {-1, -1};
    cv::matchTemplate(result(near), patch, score, cv::TM_CCOEFF_NORMED);
    cv::Point fine;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &fine);
    if (best < 0.5) return {-1, -1};
    const cv::Point found = near.tl() + fine - inTile;
    moved.emplace_back(found.x - t.at[i].x, found.y - t.at[i].y);
  }
  cv::Point2d offset(0, 0);
  for (const cv::Point2d& m : moved) offset += m;
  offset *= 1.0 / double(moved.size());
  double sum = 0, worst = 0;
  for (const cv::Point2d& m : moved) {
    const double e = cv::norm(m - offset);
    sum += e;
    worst = std::max(worst, e);
  }
  return {sum / double(moved.size()), worst};
}

// The result's size, its quality over the covered area and where each tile landed.
void StitchCounters(benchmark::State& state, const cv::Mat& picture, Tiles& t) {
  state.counters["width"] = picture.cols;
  state.counters["height"] = picture.rows;
  state.counters["psnr"] = picture.empty() ? 0 : CoveredPsnr(picture, t.photo);
  const auto [meanError, worstError] = PlacementError(picture, t);
  state.counters["place_err_px"] = meanError;
  state.counters["place_err_max_px"] = worstError;
}

// Our stitch of the tiles: projection 0 plane, 1 cylindrical.
void StitchOursWith(benchmark::State& state, int projection) {
  Tiles& t = TheTiles();
  const std::vector<const BITMAPINFOHEADER*> in(t.dibs.begin(), t.dibs.end());
  BITMAPINFOHEADER* last = nullptr;
  for (auto _ : state) {
    florix::FreeBlock(last);
    last = tarsk_stitch(projection, 0, 2, 1, 0, 30, 100, 5, 25, in.data(), int(in.size()), 2, nullptr, nullptr, nullptr);
  }
  StitchCounters(state, last ? BenchDibMat(last) : cv::Mat(), t);
  florix::FreeBlock(last);
}

void StitchOurs(benchmark::State& state) { StitchOursWith(state, 0); }

void StitchPeer(benchmark::State& state) {
  Tiles& t = TheTiles();
  cv::Mat out;
  for (auto _ : state) cv::Stitcher::create(cv::Stitcher::SCANS)->stitch(t.mats, out);
  StitchCounters(state, out, t);
}

// The cylindrical projection beside the peer's panorama mode with the same warper, seam finder
// and exposure compensation, without straightening on either side.
void StitchOursPanorama(benchmark::State& state) { StitchOursWith(state, 1); }

void StitchPeerPanorama(benchmark::State& state) {
  Tiles& t = TheTiles();
  cv::Mat out;
  int failed = 0;
  for (auto _ : state) {
    // The peer's matching draws at random and now and then gives up early: a run that gave up
    // is tried again rather than timed, so it cannot stand as the peer's fastest.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      cv::Ptr<cv::Stitcher> peer = cv::Stitcher::create(cv::Stitcher::PANORAMA);
      peer->setWarper(cv::makePtr<cv::CylindricalWarper>());
      peer->setSeamFinder(cv::makePtr<cv::detail::GraphCutSeamFinder>(cv::detail::GraphCutSeamFinderBase::COST_COLOR));
      peer->setExposureCompensator(cv::makePtr<cv::detail::GainCompensator>());
      peer->setWaveCorrection(false);
      const bool ok = peer->stitch(t.mats, out) == cv::Stitcher::OK;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (ok || attempt == 4) {  // the iteration's time is the one run that stands
        state.SetIterationTime(seconds);
        break;
      }
      ++failed;
    }
  }
  state.counters["failed"] = failed;
  StitchCounters(state, out, t);
}

// The live focus-stacking feed as the capture engine's hook calls it.
void Feed(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  TarskFeeds feeds{};
  tarsk_init(nullptr, &feeds);
  const int32_t edf = graventa_edf_new(0, nullptr, nullptr, nullptr);
  graventa_edf_start(edf);
  std::vector<uint8_t> frame(size_t(florix::RowStride(uint64_t(w), 24)) * size_t(h), 90);
  for (auto _ : state) feeds.liveEdf(edf, frame.data(), w, h, 8, 0);
  graventa_edf_delete(edf);
}

void Memcpy(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint8_t> a(size_t(florix::RowStride(uint64_t(w), 24)) * size_t(h), 90), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
}

// Frames the focus-stacking engine finishes one after the other, each waited for.
struct EdfWait {
  std::mutex lock;
  std::condition_variable wake;
  int done = 0;
};
void EdfDone(void* c) {
  auto* w = static_cast<EdfWait*>(c);
  std::lock_guard<std::mutex> hold(w->lock);
  ++w->done;
  w->wake.notify_all();
}

void EdfFrame(benchmark::State& state) {
  const int w = 1920, h = 1080;
  TarskFeeds feeds{};
  tarsk_init(nullptr, &feeds);
  EdfWait wait;
  const int32_t edf = graventa_edf_new(int(state.range(0)), EdfDone, nullptr, &wait);
  graventa_edf_start(edf);
  const cv::Mat photo = BenchPhoto(w, h);
  std::vector<uint8_t> frame(size_t(florix::RowStride(w, 24)) * h);
  cv::Mat(h, w, CV_8UC3, frame.data(), size_t(florix::RowStride(w, 24))).setTo(0);
  photo.copyTo(cv::Mat(h, w, CV_8UC3, frame.data(), size_t(florix::RowStride(w, 24))));
  for (auto _ : state) {
    std::unique_lock<std::mutex> hold(wait.lock);
    const int before = wait.done;
    hold.unlock();
    feeds.liveEdf(edf, frame.data(), w, h, 8, 0);
    hold.lock();
    wait.wake.wait(hold, [&] { return wait.done > before; });
  }
  graventa_edf_delete(edf);
}

// The live stitching feed as the capture engine's hook calls it.
void StitchFeed(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  TarskFeeds feeds{};
  tarsk_init(nullptr, &feeds);
  const int32_t stitch = graventa_stitch_newV3(0, 0, w, h, 0, 2, 2, nullptr, nullptr, nullptr);
  graventa_stitch_start(stitch);
  std::vector<uint8_t> frame(size_t(florix::RowStride(uint64_t(w), 24)) * size_t(h), 90);
  for (auto _ : state) feeds.liveStitch(stitch, frame.data(), w, h, 8, 0);
  graventa_stitch_delete(stitch);
}

// Frames of a slow circular pan over a photograph that the live stitching engine tracks and
// places one after the other, each waited for; precision 2 (the default) and 4 (full size).
struct StitchWait {
  std::mutex lock;
  std::condition_variable wake;
  int done = 0, placed = 0, weak = 0;
};
void StitchDone(void* c, int, int, int, int, int, int, int, int, int, int trackState, float, int, int) {
  auto* w = static_cast<StitchWait*>(c);
  std::lock_guard<std::mutex> hold(w->lock);
  ++w->done;
  w->placed += trackState == 1;
  w->weak += trackState == 2;
  w->wake.notify_all();
}

void StitchFrame(benchmark::State& state) {
  const int w = 1920, h = 1080, radius = 120, margin = 2 * radius + 8;
  const cv::Mat photo = BenchPhoto(w + margin, h + margin);
  const size_t stride = size_t(florix::RowStride(w, 24));
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 16; ++i) {
    const double a = 2 * CV_PI * i / 16;
    // Every frame lies wholly inside the photograph (a cut one would be left black).
    const cv::Rect at(int(margin / 2 + radius * std::cos(a)), int(margin / 2 + radius * std::sin(a)), w, h);
    std::vector<uint8_t> bytes(stride * size_t(h));
    cv::Mat rows(h, w, CV_8UC3, bytes.data(), stride);
    cv::flip(photo(at), rows, 0);
    frames.push_back(std::move(bytes));
  }
  TarskFeeds feeds{};
  tarsk_init(nullptr, &feeds);
  StitchWait wait;
  const int32_t stitch = graventa_stitch_newV3(0, 0, w, h, 0, int(state.range(0)), 2, StitchDone, nullptr, &wait);
  graventa_stitch_start(stitch);
  auto one = [&](const std::vector<uint8_t>& frame) {
    std::unique_lock<std::mutex> hold(wait.lock);
    const int before = wait.done;
    hold.unlock();
    feeds.liveStitch(stitch, frame.data(), w, h, 8, 0);
    hold.lock();
    wait.wake.wait(hold, [&] { return wait.done > before; });
  };
  // The first frame starts the canvas and tracks nothing: it is not timed.
  one(frames[0]);
  size_t next = 1;
  for (auto _ : state) one(frames[next++ % frames.size()]);
  // Of the tracked frames.
  const int tracked = wait.done - 1;
  state.counters["placed"] = tracked > 0 ? double(wait.placed - 1) / tracked : 0;
  state.counters["weak"] = tracked > 0 ? double(wait.weak) / tracked : 0;
  graventa_stitch_delete(stitch);
}

void Interval(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0 / 30);
}

void Once(benchmark::internal::Benchmark* b) { bench::MinimumOf(b->Iterations(1), 3)->Unit(benchmark::kMillisecond); }
// The same for a benchmark that times only its own part of the iteration.
void OnceTimed(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(3)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(HdrOurs)->Arg(3)->Arg(5)->Apply(Once);
BENCHMARK(HdrMertens)->Arg(3)->Arg(5)->Apply(Once);
BENCHMARK(HdrDebevecReinhard)->Arg(3)->Arg(5)->Apply(Once);
BENCHMARK(StitchOurs)->Apply(Once);
BENCHMARK(StitchPeer)->Apply(Once);
BENCHMARK(StitchOursPanorama)->Apply(Once);
BENCHMARK(StitchPeerPanorama)->Apply(OnceTimed);
BENCHMARK(Feed)->Args({1920, 1080})->Args({2592, 1944})->Apply(bench::Steady);
BENCHMARK(Memcpy)->Args({1920, 1080})->Args({2592, 1944})->Apply(bench::Steady);
BENCHMARK(EdfFrame)->Arg(0)->Arg(1)->Arg(2)->Apply(bench::Steady);
BENCHMARK(StitchFeed)->Args({1920, 1080})->Args({2592, 1944})->Apply(bench::Steady);
BENCHMARK(StitchFrame)->Arg(2)->Arg(4)->Apply(bench::Steady);
BENCHMARK(Interval)->UseManualTime()->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
static const int kTarskRatios =
    (bench::Ratio("HdrOurs/3", "HdrMertens/3"), bench::Ratio("HdrOurs/5", "HdrMertens/5"),
     bench::Ratio("HdrOurs/3", "HdrDebevecReinhard/3"), bench::Ratio("HdrOurs/5", "HdrDebevecReinhard/5"),
     bench::Ratio("StitchOurs", "StitchPeer"), bench::Ratio("Feed/1920/1080", "Memcpy/1920/1080"),
     bench::Ratio("Feed/2592/1944", "Memcpy/2592/1944"), bench::Ratio("EdfFrame/0", "Interval"),
     bench::Ratio("EdfFrame/1", "Interval"), bench::Ratio("EdfFrame/2", "Interval"),
     bench::Ratio("StitchOursPanorama", "StitchPeerPanorama"), bench::Ratio("StitchFeed/1920/1080", "Memcpy/1920/1080"),
     bench::Ratio("StitchFeed/2592/1944", "Memcpy/2592/1944"), bench::Ratio("StitchFrame/2", "Interval"),
     bench::Ratio("StitchFrame/4", "Interval"));

NEMBRA_BENCH_MAIN()
