// Own VNG, edge-directed and AHD demosaics at 5472 x 3648, 8-bit, of a photograph mosaiced
// RGGB (one thread, as the pipeline runs them), beside:
//   - the pixel-by-pixel versions they replaced (tests/sdk/pipeline/DemosaicReference.cpp,
//     the code before the rework, built with the same flags): "before";
//   - OpenCV's VNG and edge-aware conversions and LibRaw's AHD, on 1 and 8 threads.
// Quality: PSNR against the photograph (B, G, R, peak 255, 4-pixel border left out), reported
// as counters of the Quality benchmark. Ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <utility>
#include <vector>

#include "bench/BenchCommon.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/Pipeline.h"
#include "tests/sdk/pipeline/DemosaicReference.h"

namespace {

constexpr int kW = 5472, kH = 3648;  // 20 MP
constexpr unsigned kPattern = 1;     // R G / G B: OpenCV's RGGB, LibRaw's RGGB

const cv::Mat& Photo() {
  static const cv::Mat p = bench::Photo(kW, kH);
  return p;
}
const std::vector<uint8_t>& Raw() {
  static const std::vector<uint8_t> raw = bench::Mosaic<uint8_t>(Photo(), kPattern);
  return raw;
}

std::unique_ptr<Pipeline8> MakePipeline(int w, int h) {
  auto pl = std::make_unique<Pipeline8>();
  pl->width = w;
  pl->height = h;
  pl->channels = 3;
  pl->bgr = 1;
  pl->upsideDown = 1;
  pl->bitDepth = 8;
  FillBayerTable(pl->bayerTable, true);
  return pl;
}

enum class Algo { kVng, kEdge, kAhd };

void RunOwn(Algo which, Pipeline8& pl, const uint8_t* raw, uint8_t* out, int w, int h) {
  switch (which) {
    case Algo::kVng: PlDemosaicVngBgr8(kPattern, pl.bayerTable, w, h, raw, out, 8, 3, 1); break;
    case Algo::kEdge: PlDemosaicEdgeBgr8(kPattern, pl.bayerTable, w, h, raw, out, 8, 3, 1); break;
    case Algo::kAhd: PlDemosaicAhdBgr8(pl, kPattern, pl.bayerTable, w, h, raw, out, 3, 1); break;
  }
}

void RunBefore(Algo which, const uint8_t* table, const uint8_t* raw, uint8_t* out, int w, int h) {
  switch (which) {
    case Algo::kVng: ref::Vng<uint8_t>(kPattern, table, w, h, raw, out, 8, 3, 1); break;
    case Algo::kEdge: ref::Edge<uint8_t>(kPattern, table, w, h, raw, out, 8, 3, 1); break;
    case Algo::kAhd: ref::Ahd<uint8_t>(8, 2, kPattern, table, w, h, raw, out, 3, 1); break;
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

void Own(benchmark::State& state, Algo which) {
  auto pl = MakePipeline(kW, kH);
  std::vector<uint8_t> out(RowStride<uint8_t>(size_t(kW) * 3) * kH);
  RunOwn(which, *pl, Raw().data(), out.data(), kW, kH);  // working images and output warm
  for (auto _ : state) {
    RunOwn(which, *pl, Raw().data(), out.data(), kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
}

void Before(benchmark::State& state, Algo which) {
  uint8_t table[16];
  FillBayerTable(table, true);
  std::vector<uint8_t> out(RowStride<uint8_t>(size_t(kW) * 3) * kH);
  RunBefore(which, table, Raw().data(), out.data(), kW, kH);
  for (auto _ : state) {
    RunBefore(which, table, Raw().data(), out.data(), kW, kH);
    benchmark::DoNotOptimize(out.data());
  }
}

void OpenCv(benchmark::State& state, int code) {
  cv::Mat src(kH, kW, CV_8UC1, const_cast<uint8_t*>(Raw().data()));
  cv::Mat dst(kH, kW, CV_8UC3, cv::Scalar::all(0));
  const int threads = cv::getNumThreads();
  cv::setNumThreads(int(state.range(0)));
  cv::cvtColor(src, dst, code);
  for (auto _ : state) {
    cv::cvtColor(src, dst, code);
    benchmark::DoNotOptimize(dst.data);
  }
  cv::setNumThreads(threads);
}

void LibRawRow(benchmark::State& state) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(int(state.range(0)));
  cv::Mat dst;
  LibRawAhd(Raw().data(), kW, kH, dst);
  for (auto _ : state)
    if (!LibRawAhd(Raw().data(), kW, kH, dst)) state.SkipWithError("LibRaw could not process the mosaic");
  omp_set_num_threads(threads);
}

double Psnr(const cv::Mat& a, const cv::Mat& b) {
  const int m = 4;  // borders are not compared
  cv::Rect r(m, m, a.cols - 2 * m, a.rows - 2 * m);
  return cv::PSNR(a(r), b(r));
}

void Quality(benchmark::State& state) {
  const cv::Mat& photo = Photo();
  const std::vector<uint8_t>& raw = Raw();
  const int w = kW, h = kH;
  for (auto _ : state) {
    auto pl = MakePipeline(w, h);
    const size_t stride = RowStride<uint8_t>(size_t(w) * 3);
    std::vector<uint8_t> out(stride * h);
    auto score = [&] { return Psnr(cv::Mat(h, w, CV_8UC3, out.data(), stride), photo); };
    const std::pair<const char*, Algo> own[] = {{"ours_vng", Algo::kVng}, {"ours_edge", Algo::kEdge}, {"ours_ahd", Algo::kAhd}};
    for (const auto& [name, which] : own) {
      RunOwn(which, *pl, raw.data(), out.data(), w, h);
      state.counters[name] = score();
    }
    // The same AHD without its last step, the median pass on the colour differences.
    ref::Ahd<uint8_t>(8, 2, kPattern, pl->bayerTable, w, h, raw.data(), out.data(), 3, 1, false);
    state.counters["ours_ahd_without_median_pass"] = score();
    PlDemosaicLinearBgr8(kPattern, pl->bayerTable, w, h, raw.data(), out.data(), 8, 3, true);
    state.counters["ours_bilinear"] = score();
    // Mode 1: OpenCV's VNG through the image-primitive layer, lined up with the mosaic.
    if (pl->demosaicTemp.Allocate(PlDemosaicTempBytes(w, h, 1)) &&
        PlDemosaicVngIpp8(*pl, kPattern, w, h, raw.data(), out.data()))
      state.counters["mode1_vng"] = score();
    cv::Mat src(h, w, CV_8UC1, const_cast<uint8_t*>(raw.data())), dst;
    cv::cvtColor(src, dst, cv::COLOR_BayerRGGB2BGR_VNG);
    state.counters["opencv_vng"] = Psnr(dst, photo);
    cv::cvtColor(src, dst, cv::COLOR_BayerRGGB2BGR_EA);
    state.counters["opencv_ea"] = Psnr(dst, photo);
    if (LibRawAhd(raw.data(), w, h, dst)) state.counters["libraw_ahd"] = Psnr(dst, photo);
  }
}

// The slow rows take seconds per run: three repetitions.
void Slow(benchmark::internal::Benchmark* b) { bench::MinimumOf(b->MinTime(0.5), 3)->Unit(benchmark::kMillisecond); }

int kRatios[] = {bench::Ratio("Vng8/own", "Vng8/before"),         bench::Ratio("Vng8/own", "Vng8/opencv/1"),
                 bench::Ratio("Vng8/own", "Vng8/opencv/8"),       bench::Ratio("Edge8/own", "Edge8/before"),
                 bench::Ratio("Edge8/own", "Edge8/opencv_ea/1"),  bench::Ratio("Edge8/own", "Edge8/opencv_ea/8"),
                 bench::Ratio("Ahd8/own", "Ahd8/before"),         bench::Ratio("Ahd8/own", "Ahd8/libraw/1"),
                 bench::Ratio("Ahd8/own", "Ahd8/libraw/8")};

}  // namespace

BENCHMARK_CAPTURE(Own, vng, Algo::kVng)->Name("Vng8/own")->Apply(bench::Steady);
BENCHMARK_CAPTURE(Before, vng, Algo::kVng)->Name("Vng8/before")->Apply(Slow);
BENCHMARK_CAPTURE(OpenCv, vng, int(cv::COLOR_BayerRGGB2BGR_VNG))->Name("Vng8/opencv")->Arg(1)->Arg(8)->Apply(bench::Steady);
BENCHMARK_CAPTURE(Own, edge, Algo::kEdge)->Name("Edge8/own")->Apply(bench::Steady);
BENCHMARK_CAPTURE(Before, edge, Algo::kEdge)->Name("Edge8/before")->Apply(Slow);
BENCHMARK_CAPTURE(OpenCv, ea, int(cv::COLOR_BayerRGGB2BGR_EA))->Name("Edge8/opencv_ea")->Arg(1)->Arg(8)->Apply(bench::Steady);
BENCHMARK_CAPTURE(Own, ahd, Algo::kAhd)->Name("Ahd8/own")->Apply(bench::Steady);
BENCHMARK_CAPTURE(Before, ahd, Algo::kAhd)->Name("Ahd8/before")->Apply(Slow);
BENCHMARK(LibRawRow)->Name("Ahd8/libraw")->Arg(1)->Arg(8)->Apply(Slow);
BENCHMARK(Quality)->Name("Quality")->Iterations(1)->Unit(benchmark::kMillisecond);

NEMBRA_BENCH_MAIN()
