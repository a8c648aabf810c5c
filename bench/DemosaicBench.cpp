// Own VNG, edge-directed and AHD demosaics beside OpenCV's VNG and edge-aware conversions and
// LibRaw's AHD: speed at 20 MP (MPix/s) and quality on a mosaicked photograph (PSNR against
// the original, reported as counters of the Quality benchmark).
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "sdk/pipeline/BayerLayout.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Pipeline.h"

namespace {

constexpr int kW = 5472, kH = 3648;  // 20 MP
constexpr unsigned kPattern = 1;     // R G / G B: OpenCV's RGGB, LibRaw's RGGB

// A smooth scene with edges and a little noise, mosaicked.
const std::vector<uint8_t>& Raw20() {
  static const std::vector<uint8_t> raw = [] {
    std::vector<uint8_t> v(size_t(kW) * kH);
    std::mt19937 rng(1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int c = BayerColorAt(kPattern, x, y);
        int s = 128 + int(90 * std::sin(x * 0.01 + c) * std::cos(y * 0.013)) + ((x / 64 + y / 64) % 2 ? 20 : -20);
        s += int(rng() % 7) - 3;
        v[size_t(y) * kW + x] = uint8_t(std::clamp(s, 0, 255));
      }
    return v;
  }();
  return raw;
}

std::unique_ptr<Pipeline8> MakePipeline(int w, int h) {
  auto pl = std::make_unique<Pipeline8>();
  pl->width = w;
  pl->height = h;
  pl->channels = 3;
  pl->bgr = 1;
  pl->upsideDown = 1;
  FillBayerTable(pl->bayerTable, true);
  return pl;
}

enum class Own { kVng, kEdge, kAhd };

void RunOwn(Own which, Pipeline8& pl, const uint8_t* raw, uint8_t* out, int w, int h) {
  switch (which) {
    case Own::kVng: PlDemosaicVngBgr8(kPattern, pl.bayerTable, w, h, raw, out, 8, 3, 1); break;
    case Own::kEdge: PlDemosaicEdgeBgr8(kPattern, pl.bayerTable, w, h, raw, out, 8, 3, 1); break;
    case Own::kAhd: PlDemosaicAhdBgr8(pl, kPattern, pl.bayerTable, w, h, raw, out, 3, 1); break;
  }
}

// LibRaw's AHD on an 8-bit mosaic: linear output, no white balance or colour conversion.
bool LibRawAhd(const uint8_t* raw, int w, int h, cv::Mat& bgr) {
  // LibRaw takes 16-bit samples with the significant bits at the top.
  std::vector<uint16_t> data(size_t(w) * h);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint16_t(raw[i] << 8);
  LibRaw lr;
  lr.imgdata.params.user_qual = 3;
  lr.imgdata.params.output_bps = 8;
  lr.imgdata.params.gamm[0] = lr.imgdata.params.gamm[1] = 1.0;
  lr.imgdata.params.no_auto_bright = 1;
  lr.imgdata.params.output_color = 0;
  lr.imgdata.params.use_camera_wb = 0;
  for (float& m : lr.imgdata.params.user_mul) m = 1.0f;
  lr.imgdata.params.user_black = 0;
  if (lr.open_bayer(reinterpret_cast<unsigned char*>(data.data()), unsigned(data.size() * 2), ushort(w), ushort(h), 0, 0,
                    0, 0, 0, LIBRAW_OPENBAYER_RGGB, 8, 0, 0) != LIBRAW_SUCCESS ||
      lr.unpack() != LIBRAW_SUCCESS || lr.dcraw_process() != LIBRAW_SUCCESS)
    return false;
  int err = 0;
  libraw_processed_image_t* img = lr.dcraw_make_mem_image(&err);
  if (!img) return false;
  cv::Mat rgb(img->height, img->width, CV_8UC3, img->data);
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  LibRaw::dcraw_clear_mem(img);
  return true;
}

void Rate(benchmark::State& state) {
  state.counters["MPix/s"] = benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Own(benchmark::State& state, Own which) {
  auto pl = MakePipeline(kW, kH);
  std::vector<uint8_t> out(RowStride<uint8_t>(size_t(kW) * 3) * kH);
  for (auto _ : state) {
    RunOwn(which, *pl, Raw20().data(), out.data(), kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
  Rate(state);
}

void BM_OpenCv(benchmark::State& state, int code) {
  cv::Mat src(kH, kW, CV_8UC1, const_cast<uint8_t*>(Raw20().data())), dst;
  for (auto _ : state) {
    cv::cvtColor(src, dst, code);
    benchmark::DoNotOptimize(dst.data);
  }
  Rate(state);
}

void BM_LibRawAhd(benchmark::State& state) {
  cv::Mat dst;
  for (auto _ : state)
    if (!LibRawAhd(Raw20().data(), kW, kH, dst)) state.SkipWithError("LibRaw could not process the mosaic");
  Rate(state);
}

double Psnr(const cv::Mat& a, const cv::Mat& b) {
  const int m = 4;  // borders are not compared
  cv::Rect r(m, m, a.cols - 2 * m, a.rows - 2 * m);
  return cv::PSNR(a(r), b(r));
}

// Quality: a photograph shipped by Debian (python-matplotlib-data) mosaicked and demosaicked.
void BM_Quality(benchmark::State& state) {
  const char* env = std::getenv("NEMBRA_BENCH_PHOTO");
  std::string path = env ? env : "";
  if (path.empty()) {
    // The JPEG photograph among the package's sample data.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/matplotlib/mpl-data/sample_data", ec))
      if (e.path().extension() == ".jpg") path = e.path().string();
  }
  cv::Mat photo = path.empty() ? cv::Mat() : cv::imread(path, cv::IMREAD_COLOR);
  if (photo.empty()) {
    state.SkipWithError("photograph not found (install python-matplotlib-data or set NEMBRA_BENCH_PHOTO)");
    return;
  }
  const int w = photo.cols & ~1, h = photo.rows & ~1;
  photo = photo(cv::Rect(0, 0, w, h)).clone();
  std::vector<uint8_t> raw(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raw[size_t(y) * w + x] = photo.at<cv::Vec3b>(y, x)[2 - BayerColorAt(kPattern, x, y)];
  for (auto _ : state) {
    auto pl = MakePipeline(w, h);
    const size_t stride = RowStride<uint8_t>(size_t(w) * 3);
    std::vector<uint8_t> out(stride * h);
    const std::pair<const char*, Own> own[] = {{"ours_vng", Own::kVng}, {"ours_edge", Own::kEdge}, {"ours_ahd", Own::kAhd}};
    for (const auto& [name, which] : own) {
      RunOwn(which, *pl, raw.data(), out.data(), w, h);
      state.counters[name] = Psnr(cv::Mat(h, w, CV_8UC3, out.data(), stride), photo);
    }
    PlDemosaicLinearBgr8(kPattern, pl->bayerTable, w, h, raw.data(), out.data(), 8, 3, true);
    state.counters["ours_bilinear"] = Psnr(cv::Mat(h, w, CV_8UC3, out.data(), stride), photo);
    cv::Mat src(h, w, CV_8UC1, raw.data()), dst;
    cv::cvtColor(src, dst, cv::COLOR_BayerRGGB2BGR_VNG);
    state.counters["opencv_vng"] = Psnr(dst, photo);
    cv::cvtColor(src, dst, cv::COLOR_BayerRGGB2BGR_EA);
    state.counters["opencv_ea"] = Psnr(dst, photo);
    if (LibRawAhd(raw.data(), w, h, dst)) state.counters["libraw_ahd"] = Psnr(dst, photo);
  }
}

BENCHMARK_CAPTURE(BM_Own, vng, Own::kVng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenCv, vng, int(cv::COLOR_BayerRGGB2BGR_VNG))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Own, edge, Own::kEdge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_OpenCv, edge_aware, int(cv::COLOR_BayerRGGB2BGR_EA))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Own, ahd, Own::kAhd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibRawAhd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Quality)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
