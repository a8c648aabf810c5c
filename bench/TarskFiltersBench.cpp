// The image library's filter calls on a packed bitmap against the bare OpenCV call on a matrix of
// the same samples, both with OpenCV's thread count, beside a memcpy of the image: the call should
// cost the bare filter plus about one copy (the commit of its working copy), which the bare+copy
// runs time directly (ratio about 1). The library's own
// filters are timed at 5 MP, BM3D beside OpenCV's non-local means as the nearest available peer.
// Every timed call filters the same pristine picture (restored outside the timing).
//
//   bench_TarskFiltersBench --benchmark_min_time=0.01 --benchmark_filter='Wrapped/.*/1MP'
//   TARSK_BENCH_THREADS=4 bench_TarskFiltersBench ...   (OpenCV's and the library's thread count)
//
// The filters allocate many image-sized buffers. On a virtual machine the first touch of fresh
// pages and glibc's returning them (unmap, heap trim) can outweigh the arithmetic; with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=268435456
// the heap keeps its pages and the times show the filters themselves.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRatio.h"
#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskFilters.h"

namespace {

struct Image {
  BITMAPINFOHEADER* dib = nullptr;
  std::vector<uint8_t> pristine;  // the whole block as made
  cv::Mat samples;                // over the block's rows
  ~Image() { florix::FreeBlock(dib); }
  void Restore() { std::memcpy(dib, pristine.data(), pristine.size()); }
};

// A noisy scene of about `mp` megapixels, 4:3: gradients, a bright disc, bars, Gaussian noise.
std::unique_ptr<Image> MakeImage(double mp, unsigned bits) {
  const int w = int(std::sqrt(mp * 1e6 * 4 / 3)) & ~3, h = int(mp * 1e6 / w);
  auto img = std::make_unique<Image>();
  img->dib = florix::NewDib(w, h, bits);
  const int ch = bits == 8 ? 1 : 3;
  img->samples = cv::Mat(h, w, CV_MAKETYPE(CV_8U, ch), florix::DibBits(img->dib), florix::DibStride(img->dib));
  cv::Mat scene(h, w, img->samples.type());
  for (int y = 0; y < h; ++y) {
    uint8_t* row = scene.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        int v = (x + y) * 200 / (w + h) + c * 20;
        if ((x / 64) % 5 == 0) v = 30 + c * 10;
        const int dx = x - w / 2, dy = y - h / 2;
        if (dx * dx + dy * dy < h * h / 16) v = 230 - c * 25;
        row[x * ch + c] = uint8_t(v);
      }
  }
  cv::Mat noise(h, w, CV_MAKETYPE(CV_16S, ch));
  cv::randn(noise, 0, 12);
  cv::add(scene, noise, img->samples, cv::noArray(), img->samples.type());
  const auto* p = reinterpret_cast<const uint8_t*>(img->dib);
  img->pristine.assign(p, p + florix::BlockSize(img->dib));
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
      {"NLMColour", {24, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 5, 5, 7, 21); },
                     [](const cv::Mat& s, cv::Mat& o) { cv::fastNlMeansDenoisingColored(s, o, 5, 5, 7, 21); }}},
      {"Bilateral", {24, [](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 5, 20); },
                     [](const cv::Mat& s, cv::Mat& o) { cv::bilateralFilter(s, o, -1, 50, 2.0); }}},
      {"CLAHE", {24, [](BITMAPINFOHEADER* d) { return tarsk_clahe(d, 10); },
                 [](const cv::Mat& s, cv::Mat& o) {
                   cv::Mat lab;
                   cv::cvtColor(s, lab, cv::COLOR_BGR2Lab);
                   std::vector<cv::Mat> p;
                   cv::split(lab, p);
                   cv::Mat eq;
                   cv::createCLAHE(1.0, cv::Size(8, 8))->apply(p[0], eq);
                   p[0] = eq;
                   cv::merge(p, lab);
                   cv::cvtColor(lab, o, cv::COLOR_Lab2BGR);
                 }}},
      {"CLAHEGrey", {8, [](BITMAPINFOHEADER* d) { return tarsk_clahe(d, 10); },
                     [](const cv::Mat& s, cv::Mat& o) { cv::createCLAHE(1.0, cv::Size(8, 8))->apply(s, o); }}},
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

// The pictures, made once per size and depth (making a 20 MP one takes a while).
Image& Picture(double mp, unsigned bits) {
  static std::map<std::pair<int, unsigned>, std::unique_ptr<Image>> made;
  auto& p = made[{int(mp), bits}];
  if (!p) p = MakeImage(mp, bits);
  return *p;
}

void Label(benchmark::State& state) { state.SetLabel("threads=" + std::to_string(cv::getNumThreads())); }

// Calls `call` on the pristine picture each iteration.
void OnPicture(benchmark::State& state, double mp, unsigned bits, const std::function<int(BITMAPINFOHEADER*)>& call) {
  Image& img = Picture(mp, bits);
  for (auto _ : state) {
    state.PauseTiming();
    img.Restore();
    state.ResumeTiming();
    if (call(img.dib) < 0) state.SkipWithError("the call failed");
  }
  img.Restore();
  Label(state);
}

void Bare(benchmark::State& state, const Wrapped& f, double mp) {
  const cv::Mat src = Picture(mp, f.bits).samples.clone();
  for (auto _ : state) {
    cv::Mat out;
    f.bare(src, out);
    benchmark::DoNotOptimize(out.data);
  }
  Label(state);
}

// The bare call and one copy of its result into the block (a new block for a grey result of a
// colour picture): what a call may cost at most.
void BareAndCommit(benchmark::State& state, const Wrapped& f, double mp) {
  Image& img = Picture(mp, f.bits);
  const cv::Mat src = img.samples.clone();
  for (auto _ : state) {
    cv::Mat out;
    f.bare(src, out);
    if (out.type() == img.samples.type()) {
      out.copyTo(img.samples);
    } else {
      const cv::Mat kept = out.clone();
      benchmark::DoNotOptimize(kept.data);
    }
  }
  img.Restore();
  Label(state);
}

void Copy(benchmark::State& state, double mp, unsigned bits) {
  const Image& img = Picture(mp, bits);
  std::vector<uint8_t> to(img.pristine.size());
  for (auto _ : state) {
    std::memcpy(to.data(), img.pristine.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
}

std::string Size(double mp) { return std::to_string(int(mp)) + "MP"; }
std::string Depth(unsigned bits) { return bits == 8 ? "grey" : "24bit"; }

// Layer and bare pairs, for the extra cost line.
struct Pair {
  std::string layer, bare, copy;
};
std::vector<Pair>& Pairs() {
  static std::vector<Pair> p;
  return p;
}

const bool registered = [] {
  for (double mp : {1.0, 5.0, 20.0}) {
    const int reps = mp > 10 ? 2 : 3;
    for (const auto& [name, f] : Filters()) {
      const std::string layer = "Wrapped/" + name + "/layer/" + Size(mp), bare = "Wrapped/" + name + "/bare/" + Size(mp),
                        commit = "Wrapped/" + name + "/bare+copy/" + Size(mp);
      const Wrapped* w = &f;
      bench::MinimumOf(benchmark::RegisterBenchmark(layer.c_str(), [w, mp](benchmark::State& s) {
                         OnPicture(s, mp, w->bits, w->call);
                       }), reps)->Unit(benchmark::kMillisecond);
      bench::MinimumOf(benchmark::RegisterBenchmark(bare.c_str(), [w, mp](benchmark::State& s) { Bare(s, *w, mp); }),
                       reps)->Unit(benchmark::kMillisecond);
      bench::MinimumOf(benchmark::RegisterBenchmark(commit.c_str(), [w, mp](benchmark::State& s) {
                         BareAndCommit(s, *w, mp);
                       }), reps)->Unit(benchmark::kMillisecond);
      bench::Ratio(layer, bare);
      bench::Ratio(layer, commit);
      Pairs().push_back({layer, bare, "Wrapped/memcpy/" + Depth(f.bits) + "/" + Size(mp)});
    }
    for (unsigned bits : {8u, 24u})
      bench::MinimumOf(benchmark::RegisterBenchmark(("Wrapped/memcpy/" + Depth(bits) + "/" + Size(mp)).c_str(),
                                                    [mp, bits](benchmark::State& s) { Copy(s, mp, bits); }),
                       5)->Unit(benchmark::kMillisecond);
  }
  const struct {
    const char* name;
    unsigned bits;
    std::function<int(BITMAPINFOHEADER*)> call;
  } own[] = {
      {"Own/BM3D/grey/5MP", 8, [](BITMAPINFOHEADER* d) { return tarsk_bm3d(d, 3, 8, 16); }},
      {"Own/BM3D/peer-NLM-grey/5MP", 8, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 15, 15, 7, 21); }},
      {"Own/AWF/grey/5MP", 8, [](BITMAPINFOHEADER* d) { return tarsk_awf(d); }},
      {"Own/AWF/24bit/5MP", 24, [](BITMAPINFOHEADER* d) { return tarsk_awf(d); }},
      {"Own/AMSR/24bit/5MP", 24, [](BITMAPINFOHEADER* d) { return tarsk_amsr(d); }},
      {"Own/LLC/24bit/5MP", 24, [](BITMAPINFOHEADER* d) { return tarsk_llc(d, 50); }},
      {"Own/Deinterlace/24bit/5MP", 24, [](BITMAPINFOHEADER* d) { return tarsk_deinterlace(d); }},
  };
  for (const auto& o : own) {
    const auto call = o.call;
    const unsigned bits = o.bits;
    bench::MinimumOf(benchmark::RegisterBenchmark(o.name, [call, bits](benchmark::State& s) { OnPicture(s, 5, bits, call); }),
                     2)->Unit(benchmark::kMillisecond);
  }
  bench::Ratio("Own/BM3D/grey/5MP", "Own/BM3D/peer-NLM-grey/5MP");
  bench::Ratio("Own/AWF/grey/5MP", "Wrapped/memcpy/grey/5MP");
  bench::Ratio("Own/AWF/24bit/5MP", "Wrapped/memcpy/24bit/5MP");
  return true;
}();

// The ratio lines, then what each call costs beyond its bare filter, in copies of its image.
class Reporter : public bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        ms_[r.run_name.function_name] = r.GetAdjustedRealTime() * Scale(r.time_unit);
    RatioReporter::ReportRuns(runs);
  }
  void Finalize() override {
    RatioReporter::Finalize();
    std::printf("\nextra = layer - bare (minimum times), in memcpys of the image (goal: at most about 1)\n");
    for (const Pair& p : Pairs()) {
      auto a = ms_.find(p.layer), b = ms_.find(p.bare), c = ms_.find(p.copy);
      if (a == ms_.end() || b == ms_.end() || c == ms_.end()) continue;
      std::printf("  %-40s extra %8.2f ms  memcpy %7.2f ms  %6.2f copies\n", p.layer.c_str(), a->second - b->second,
                  c->second, (a->second - b->second) / c->second);
    }
  }

 private:
  static double Scale(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e3;
      case benchmark::kMillisecond: return 1;
      case benchmark::kMicrosecond: return 1e-3;
      default: return 1e-6;
    }
  }
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* t = std::getenv("TARSK_BENCH_THREADS")) cv::setNumThreads(std::atoi(t));
  benchmark::Initialize(&argc, argv);
  std::printf("OpenCV threads: %d\n", cv::getNumThreads());
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
