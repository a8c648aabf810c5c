// The library's multi-image calls beside their peers: exposure fusion beside OpenCV's Mertens
// merge with all three measures weighted 1, as ours (its default leaves well-exposedness out)
// (12 MP, 3 and 5 exposures; quality as PSNR against the peer's own picture), stitching of
// 9 tiles of 3000 x 2000 beside OpenCV's high-level stitcher in scans mode (placement error and
// PSNR over the covered area), the live feed's hook time beside a memcpy of the frame, and the
// live focus-stacking engine's frame time beside the 30 fps frame interval.
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/stitching.hpp>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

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

// Exposures of a radiance map (the photograph made linear and spread over 12 stops), clipped and
// gamma-encoded per exposure.
struct Exposures {
  std::vector<cv::Mat> mats;
  std::vector<BITMAPINFOHEADER*> dibs;
  explicit Exposures(int count) {
    cv::Mat photo = BenchPhoto(4000, 3000), unit, radiance;
    photo.convertTo(unit, CV_32FC3, 1.0 / 255);
    cv::pow(unit, 2.2, radiance);
    cv::Mat spread(radiance.size(), CV_32F);
    for (int y = 0; y < spread.rows; ++y) spread.row(y).setTo(std::pow(2.0, 12.0 * y / spread.rows - 6));
    cv::Mat spread3;
    cv::merge(std::vector<cv::Mat>{spread, spread, spread}, spread3);
    radiance = radiance.mul(spread3);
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
  cv::createMergeMertens(1.0f, 1.0f, 1.0f)->process(e.mats, peer);
  cv::Mat peer8;
  peer.convertTo(peer8, CV_8UC3, 255);
  state.counters["psnr_vs_mertens"] = cv::PSNR(BenchDibMat(last), peer8);
  florix::FreeBlock(last);
}

void HdrMertens(benchmark::State& state) {
  Exposures& e = ExposuresOf(int(state.range(0)));
  cv::Mat out, out8;
  for (auto _ : state) {
    cv::createMergeMertens(1.0f, 1.0f, 1.0f)->process(e.mats, out);
    out.convertTo(out8, CV_8UC3, 255);
  }
}

// 9 tiles of 3000 x 2000 with 25 % overlap and small exposure differences.
struct Tiles {
  cv::Mat photo;
  std::vector<cv::Mat> mats;
  std::vector<BITMAPINFOHEADER*> dibs;
  Tiles() {
    const int tw = 3000, th = 2000, sx = tw * 3 / 4, sy = th * 3 / 4;
    photo = BenchPhoto(tw + 2 * sx, th + 2 * sy);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        cv::Mat t;
        photo(cv::Rect(c * sx, r * sy, tw, th)).convertTo(t, CV_8UC3, 1.0 + 0.02 * ((r * 3 + c) % 3 - 1));
        mats.push_back(t);
        dibs.push_back(BenchDib(t));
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

void StitchOurs(benchmark::State& state) {
  Tiles& t = TheTiles();
  const std::vector<const BITMAPINFOHEADER*> in(t.dibs.begin(), t.dibs.end());
  BITMAPINFOHEADER* last = nullptr;
  for (auto _ : state) {
    florix::FreeBlock(last);
    last = tarsk_stitch(0, 0, 2, 1, 0, 30, 100, 5, 25, in.data(), int(in.size()), 2, nullptr, nullptr, nullptr);
  }
  state.counters["width"] = last ? last->biWidth : 0;
  state.counters["height"] = last ? last->biHeight : 0;
  state.counters["psnr"] = last ? CoveredPsnr(BenchDibMat(last), t.photo) : 0;
  florix::FreeBlock(last);
}

void StitchPeer(benchmark::State& state) {
  Tiles& t = TheTiles();
  cv::Mat out;
  for (auto _ : state) cv::Stitcher::create(cv::Stitcher::SCANS)->stitch(t.mats, out);
  state.counters["width"] = out.cols;
  state.counters["height"] = out.rows;
  state.counters["psnr"] = CoveredPsnr(out, t.photo);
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

void Interval(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0 / 30);
}

void Once(benchmark::internal::Benchmark* b) { bench::MinimumOf(b->Iterations(1), 3)->Unit(benchmark::kMillisecond); }

}  // namespace

BENCHMARK(HdrOurs)->Arg(3)->Arg(5)->Apply(Once);
BENCHMARK(HdrMertens)->Arg(3)->Arg(5)->Apply(Once);
BENCHMARK(StitchOurs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StitchPeer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Feed)->Args({1920, 1080})->Args({2592, 1944})->Apply(bench::Steady);
BENCHMARK(Memcpy)->Args({1920, 1080})->Args({2592, 1944})->Apply(bench::Steady);
BENCHMARK(EdfFrame)->Arg(0)->Arg(1)->Arg(2)->Apply(bench::Steady);
BENCHMARK(Interval)->UseManualTime()->Repetitions(5)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
static const int kTarskRatios =
    (bench::Ratio("HdrOurs/3", "HdrMertens/3"), bench::Ratio("HdrOurs/5", "HdrMertens/5"),
     bench::Ratio("StitchOurs/iterations:1", "StitchPeer/iterations:1"), bench::Ratio("Feed/1920/1080", "Memcpy/1920/1080"),
     bench::Ratio("Feed/2592/1944", "Memcpy/2592/1944"), bench::Ratio("EdfFrame/0", "Interval"),
     bench::Ratio("EdfFrame/1", "Interval"), bench::Ratio("EdfFrame/2", "Interval"));

NEMBRA_BENCH_MAIN()
