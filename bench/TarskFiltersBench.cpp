// The image library's filter calls on a packed bitmap against the bare OpenCV call on a matrix of
// the same samples (same thread count), beside a memcpy of the image: the call should cost the
// bare filter plus about one copy. The library's own filters are timed at 5 MP, BM3D beside
// OpenCV's non-local means as the nearest available peer.
//
//   bench_TarskFiltersBench --benchmark_filter=Wrapped/.*1MP
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskFilters.h"

namespace {

struct Image {
  BITMAPINFOHEADER* dib = nullptr;
  cv::Mat samples;  // over the block's rows
  ~Image() { florix::FreeBlock(dib); }
};

// A noisy scene of about `mp` megapixels, 4:3.
std::unique_ptr<Image> MakeImage(double mp, unsigned bits) {
  const int w = int(std::sqrt(mp * 1e6 * 4 / 3)) & ~3, h = int(mp * 1e6 / w);
  auto img = std::make_unique<Image>();
  img->dib = florix::NewDib(w, h, bits);
  const int ch = bits == 8 ? 1 : 3;
  img->samples = cv::Mat(h, w, CV_MAKETYPE(CV_8U, ch), florix::DibBits(img->dib), florix::DibStride(img->dib));
  cv::Mat scene(h, w, img->samples.type());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * ch; ++x) scene.at<uint8_t>(y, x) = uint8_t((x / ch + y) * 255 / (w + h));
  cv::Mat noise(h, w, img->samples.type());
  cv::randn(noise, 0, 12);
  cv::add(scene, noise, img->samples);
  return img;
}

struct Wrapped {
  unsigned bits;
  std::function<int(BITMAPINFOHEADER*)> call;
  std::function<void(const cv::Mat&, cv::Mat&)> bare;
};

const std::map<std::string, Wrapped>& Filters() {
  static const std::map<std::string, Wrapped> filters = {
      {"NLM", {8, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 5, 5, 7, 21); },
               [](const cv::Mat& s, cv::Mat& o) { cv::fastNlMeansDenoising(s, o, 5, 7, 21); }}},
      {"Bilateral", {24, [](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 5, 20); },
                     [](const cv::Mat& s, cv::Mat& o) { cv::bilateralFilter(s, o, -1, 50, 2.0); }}},
      {"CLAHE", {24, [](BITMAPINFOHEADER* d) { return tarsk_clahe(d, 10); },
                 [](const cv::Mat& s, cv::Mat& o) {
                   cv::Mat lab;
                   cv::cvtColor(s, lab, cv::COLOR_BGR2Lab);
                   std::vector<cv::Mat> p;
                   cv::split(lab, p);
                   cv::createCLAHE(1.0, cv::Size(8, 8))->apply(p[0], p[0]);
                   cv::merge(p, lab);
                   cv::cvtColor(lab, o, cv::COLOR_Lab2BGR);
                 }}},
      {"EdgePreserving", {24, [](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 1, 60, 40); },
                          [](const cv::Mat& s, cv::Mat& o) { cv::edgePreservingFilter(s, o, 1, 60, 0.4f); }}},
      {"DetailEnhance", {24, [](BITMAPINFOHEADER* d) { return tarsk_detailenhance(d, 60, 40); },
                         [](const cv::Mat& s, cv::Mat& o) { cv::detailEnhance(s, o, 60, 0.4f); }}},
      {"Decolor", {24,
                   [](BITMAPINFOHEADER* d) {
                     int code = 0;
                     florix::FreeBlock(tarsk_decolor(d, &code));
                     return code;
                   },
                   [](const cv::Mat& s, cv::Mat& o) {
                     cv::Mat boost;
                     cv::decolor(s, o, boost);
                   }}},
  };
  return filters;
}

void Layer(benchmark::State& state, const std::string& name, double mp) {
  const Wrapped& f = Filters().at(name);
  auto img = MakeImage(mp, f.bits);
  for (auto _ : state) benchmark::DoNotOptimize(f.call(img->dib));
}

void Bare(benchmark::State& state, const std::string& name, double mp) {
  const Wrapped& f = Filters().at(name);
  auto img = MakeImage(mp, f.bits);
  const cv::Mat src = img->samples.clone();
  cv::Mat out;
  for (auto _ : state) {
    f.bare(src, out);
    benchmark::DoNotOptimize(out.data);
  }
}

void Copy(benchmark::State& state, double mp) {
  auto img = MakeImage(mp, 24);
  const size_t n = florix::BlockSize(img->dib);
  std::vector<uint8_t> to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), img->dib, n);
    benchmark::DoNotOptimize(to.data());
  }
}

void Own(benchmark::State& state, const std::function<int(BITMAPINFOHEADER*)>& call, unsigned bits) {
  auto img = MakeImage(5, bits);
  for (auto _ : state) benchmark::DoNotOptimize(call(img->dib));
}

const bool registered = [] {
  for (double mp : {1.0, 5.0, 20.0}) {
    const std::string size = std::to_string(int(mp)) + "MP";
    for (const auto& [name, f] : Filters()) {
      benchmark::RegisterBenchmark(("Wrapped/" + name + "/layer/" + size).c_str(),
                                   [name = name, mp](benchmark::State& s) { Layer(s, name, mp); })
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(mp > 2 ? 1 : 3);
      benchmark::RegisterBenchmark(("Wrapped/" + name + "/bare/" + size).c_str(),
                                   [name = name, mp](benchmark::State& s) { Bare(s, name, mp); })
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(mp > 2 ? 1 : 3);
    }
    benchmark::RegisterBenchmark(("Wrapped/memcpy/" + size).c_str(), [mp](benchmark::State& s) { Copy(s, mp); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  const std::pair<const char*, std::function<int(BITMAPINFOHEADER*)>> own[] = {
      {"Own/BM3D/grey", [](BITMAPINFOHEADER* d) { return tarsk_bm3d(d, 3, 8, 16); }},
      {"Own/AWF", [](BITMAPINFOHEADER* d) { return tarsk_awf(d); }},
      {"Own/AMSR", [](BITMAPINFOHEADER* d) { return tarsk_amsr(d); }},
      {"Own/LLC", [](BITMAPINFOHEADER* d) { return tarsk_llc(d, 50); }},
      {"Own/Deinterlace", [](BITMAPINFOHEADER* d) { return tarsk_deinterlace(d); }},
  };
  for (const auto& [name, call] : own) {
    const unsigned bits = std::string(name).find("BM3D") != std::string::npos ? 8 : 24;
    benchmark::RegisterBenchmark(name, [call = call, bits](benchmark::State& s) { Own(s, call, bits); })
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  }
  benchmark::RegisterBenchmark("Own/BM3D/peer-NLM-grey", [](benchmark::State& s) {
    Own(s, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 15, 15, 7, 21); }, 8);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  return true;
}();

}  // namespace
