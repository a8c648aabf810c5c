// Focus stacking: the pyramid engine (methods 0 and 1, with and without alignment, pools of 0, 2
// and 4 threads) beside a Laplacian-pyramid maximum-selection fusion over OpenCV and beside
// enfuse in its focus-stacking mode, on generated stacks with a known sharp truth; the quality of
// each result as PSNR, SSIM and brightness against that truth. Then the alignment alone beside OpenCV's ECC
// registration, and the fast method on an awkward and a friendly size with its transform beside
// FFTW_MEASURE and cv::dft.
//
// Stacks (micrograph-like, from the tests' generator): 10 x 5 MP, 10 x 12 MP (the headline, also
// with pools of 0 and 2 threads, and enfuse on one thread) and 20 x 12 MP (without alignment), one
// at a time in memory. Each fusion case runs five times, its minimum and median printed; the
// ratios use the minimum. EDF_BENCH_BIG=0 leaves out the 20 x 12 MP stack.
#include "bench/BenchRatio.h"

#include "app/multi/edf/EdfEngine.h"
#include "app/multi/edf/FastFusion.h"
#include "platform/graventa/LiveStack.h"
#include "tests/app/edf/StackGen.h"

#include <fftw3.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- generated stacks ----

const edftest::StackSpec kSpecs[] = {
    {10, 2592, 1944},                          // 0: 10 x 5 MP
    {10, 4000, 3000},                          // 1: 10 x 12 MP
    {20, 4000, 3000},                          // 2: 20 x 12 MP
    {6, 2592, 1944, 2.0, -1.5, 0.004, 0.05},   // 3: shifted, scaled and rotated, for the alignment
};

// The shared generator's micrograph-like stacks, one at a time in memory.
struct Stack : edftest::GeneratedStack {
  int id = -1;
  int w = 0, h = 0;
};

Stack& GetStack(int id) {
  static Stack s;
  if (s.id == id) return s;
  s = Stack{};
  static_cast<edftest::GeneratedStack&>(s) = edftest::MakeStack(kSpecs[id]);
  s.id = id, s.w = kSpecs[id].w, s.h = kSpecs[id].h;
  return s;
}

// ---- quality ----

void Quality(benchmark::State& state, const Stack& s, const cv::Mat& result) {
  state.counters["psnr_dB"] = cv::PSNR(result(s.common), s.truth(s.common));
  state.counters["ssim"] = edftest::Ssim(result(s.common), s.truth(s.common));
  state.counters["brightness"] = edftest::MeanGrey(result(s.common)) - edftest::MeanGrey(s.truth(s.common));
}

// ---- ours ----

void Ours(benchmark::State& state) {
  Stack& s = GetStack(int(state.range(0)));
  const int method = int(state.range(1)), align = int(state.range(2)), pool = int(state.range(3));
  const std::vector<const uint8_t*> table = edftest::Table(s.images);
  const size_t stride = size_t(edf::Stride24(s.w));
  std::vector<uint8_t> out(stride * size_t(s.h));
  int used = -1;
  for (auto _ : state) {
    edf::RunFlag run{1};
    edf::EdfEngine engine;
    engine.Init(&run, nullptr, 0);
    engine.SetProcessorCount(pool == 0 ? 1 : pool);
    if (!engine.LoadImages(table.data(), int(table.size()), s.w, s.h)) {
      state.SkipWithError("load failed");
      return;
    }
    if (align) engine.Align(align, 10);
    engine.PrepareAccumulators();
    for (int i = 0; i < int(table.size()); ++i) {
      if (method == 1) engine.AccumulatePyramid(i);
      else engine.AccumulateImage(i);
    }
    // The wizard's default gains.
    if (method == 1) engine.ComposeWeightedMean(100, 125, 100);
    else engine.ComposeSharpest(100, 125, 100);
    engine.WriteResult(out.data());
    used = engine.PoolSize();
    engine.Shutdown();
  }
  state.counters["pool"] = used;
  Quality(state, s, cv::Mat(s.h, s.w, CV_8UC3, out.data(), stride));
}

// ---- OpenCV peer: Laplacian pyramids, the coefficient of largest magnitude per level, the
// coarsest level averaged. Every plane is allocated once, before the timing. ----

struct CvFusion {
  static constexpr int kLevels = 6;
  std::vector<cv::Mat> gauss, up, lap, absLap, energy, bestLap, bestEnergy;
  cv::Mat mask, top, sum, collapsed;
  CvFusion(int w, int h) {
    cv::Size sz(w, h);
    for (int k = 0; k <= kLevels; ++k) {
      gauss.emplace_back(sz, CV_32FC3);
      if (k < kLevels) {
        up.emplace_back(sz, CV_32FC3), lap.emplace_back(sz, CV_32FC3), absLap.emplace_back(sz, CV_32FC3);
        energy.emplace_back(sz, CV_32F), bestLap.emplace_back(sz, CV_32FC3), bestEnergy.emplace_back(sz, CV_32F);
      }
      sz = cv::Size((sz.width + 1) / 2, (sz.height + 1) / 2);
    }
    top = gauss[kLevels].clone(), sum = top.clone();
  }
  void Run(const std::vector<cv::Mat>& images, cv::Mat& out8) {
    for (int k = 0; k < kLevels; ++k) bestEnergy[size_t(k)].setTo(-1);
    sum.setTo(0);
    for (const cv::Mat& im : images) {
      im.convertTo(gauss[0], CV_32FC3);
      for (int k = 0; k < kLevels; ++k) {
        cv::pyrDown(gauss[size_t(k)], gauss[size_t(k) + 1], gauss[size_t(k) + 1].size());
        cv::pyrUp(gauss[size_t(k) + 1], up[size_t(k)], up[size_t(k)].size());
        cv::subtract(gauss[size_t(k)], up[size_t(k)], lap[size_t(k)]);
        cv::absdiff(lap[size_t(k)], cv::Scalar::all(0), absLap[size_t(k)]);
        cv::transform(absLap[size_t(k)], energy[size_t(k)], cv::Matx13f(1, 1, 1));
        cv::compare(energy[size_t(k)], bestEnergy[size_t(k)], mask, cv::CMP_GT);
        lap[size_t(k)].copyTo(bestLap[size_t(k)], mask);
        energy[size_t(k)].copyTo(bestEnergy[size_t(k)], mask);
      }
      cv::add(sum, gauss[kLevels], sum);
    }
    sum.convertTo(top, CV_32FC3, 1.0 / double(images.size()));
    cv::Mat* cur = &top;
    for (int k = kLevels - 1; k >= 0; --k) {
      cv::pyrUp(*cur, up[size_t(k)], up[size_t(k)].size());
      cv::add(up[size_t(k)], bestLap[size_t(k)], gauss[size_t(k)]);
      cur = &gauss[size_t(k)];
    }
    cur->convertTo(out8, CV_8UC3);
  }
};

void OpenCvPyramid(benchmark::State& state) {
  Stack& s = GetStack(int(state.range(0)));
  const int threads = int(state.range(1));
  cv::setNumThreads(std::max(1, threads));
  CvFusion fusion(s.w, s.h);
  cv::Mat out(s.h, s.w, CV_8UC3);
  for (auto _ : state) fusion.Run(s.mats, out);
  cv::setNumThreads(-1);
  Quality(state, s, out);
}

// ---- enfuse peer: contrast weight 1, exposure and saturation weights 0, hard mask; the files
// are written before the timing (its time includes reading them and writing its result). ----

void Enfuse(benchmark::State& state) {
  Stack& s = GetStack(int(state.range(0)));
  const int threads = int(state.range(1));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("edf-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string files;
  for (size_t i = 0; i < s.mats.size(); ++i) {
    const std::string name = (dir / ("in" + std::to_string(i) + ".tif")).string();
    cv::imwrite(name, s.mats[i]);
    files += " '" + name + "'";
  }
  const std::string outName = (dir / "out.tif").string();
  const std::string command = "OMP_NUM_THREADS=" + std::to_string(std::max(1, threads)) +
                              " enfuse --exposure-weight=0 --saturation-weight=0 --contrast-weight=1 --hard-mask"
                              " --output='" + outName + "'" + files + " >/dev/null 2>&1";
  bool ok = true;
  for (auto _ : state) ok = std::system(command.c_str()) == 0;
  cv::Mat out = cv::imread(outName, cv::IMREAD_COLOR);
  std::filesystem::remove_all(dir);
  if (!ok || out.empty() || out.size() != s.truth.size()) {
    state.SkipWithError("enfuse did not run (install the package enfuse)");
    return;
  }
  Quality(state, s, out);
}

// For scale: the best single input and the plain mean.
void Inputs(benchmark::State& state) {
  Stack& s = GetStack(int(state.range(0)));
  for (auto _ : state) {
  }
  double best = 0, bestSsim = 0;
  cv::Mat sum(s.h, s.w, CV_32FC3, cv::Scalar::all(0)), mean;
  for (const cv::Mat& m : s.mats) {
    best = std::max(best, cv::PSNR(m(s.common), s.truth(s.common)));
    bestSsim = std::max(bestSsim, edftest::Ssim(m(s.common), s.truth(s.common)));
    cv::accumulate(m, sum);
  }
  sum.convertTo(mean, CV_8UC3, 1.0 / double(s.mats.size()));
  state.counters["best_single_dB"] = best;
  state.counters["best_single_ssim"] = bestSsim;
  state.counters["mean_dB"] = cv::PSNR(mean(s.common), s.truth(s.common));
}

// ---- alignment alone ----

// The largest corner displacement (pixels) between two 2 x 3 maps of the frame.
double CornerError(const cv::Mat& a, const cv::Mat& b, int w, int h) {
  double worst = 0;
  for (cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(w, 0), cv::Point2d(0, h), cv::Point2d(w, h)}) {
    auto map = [&](const cv::Mat& m) {
      return cv::Point2d(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
                         m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2));
    };
    worst = std::max(worst, cv::norm(map(a) - map(b)));
  }
  return worst;
}

// Where a point of image i lies in image i - 1, as the truth has it (2 x 3).
cv::Mat TrueStep(const Stack& s, size_t i) {
  cv::Mat a = cv::Mat::eye(3, 3, CV_64F), b = cv::Mat::eye(3, 3, CV_64F);
  s.warps[i - 1].copyTo(a.rowRange(0, 2));
  s.warps[i].copyTo(b.rowRange(0, 2));
  return cv::Mat(a * b.inv()).rowRange(0, 2).clone();
}

// The affine map ECC finds from `moving` onto `fixed` (grey, full size), from identity.
cv::Mat Residual(const cv::Mat& moving, const cv::Mat& fixed) {
  cv::Mat warp = cv::Mat::eye(2, 3, CV_32F), w64;
  try {
    cv::findTransformECC(moving, fixed, warp, cv::MOTION_AFFINE,
                         cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 1e-5), cv::noArray(), 5);
  } catch (const cv::Exception&) {
  }
  warp.convertTo(w64, CV_64F);
  return w64;
}

// Ours: the engine's shift, scale and rotation search over the stack, per image (the images are
// resampled into the last one's frame). Its error: the largest corner displacement left between
// an aligned image and the last one, as ECC measures it on the result.
void OursAlign(benchmark::State& state) {
  Stack& s = GetStack(3);
  const std::vector<const uint8_t*> table = edftest::Table(s.images);
  const int n = int(table.size());
  std::vector<cv::Mat> aligned;
  double truthError = 0;
  for (auto _ : state) {
    edf::RunFlag run{1};
    edf::EdfEngine engine;
    engine.Init(&run, nullptr, 0);
    engine.SetProcessorCount(4);
    engine.LoadImages(table.data(), n, s.w, s.h);
    const auto t0 = std::chrono::steady_clock::now();
    engine.Align(2, 10);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / (n - 1));
    aligned.clear();
    const int W = engine.PaddedWidth(), B = engine.Border();
    // Each step as a map from image i to image i - 1 in picture coordinates, against the truth:
    // a point z of image i - 1 (from the padded centre) lies at a z + t in image i.
    truthError = 0;
    const double cx = W / 2 - B, cy = engine.PaddedHeight() / 2 - B;
    for (int i = 1; i < n; ++i) {
      const auto& st = engine.AlignResults()[size_t(i)].step;
      const double d = st.ar * st.ar + st.ai * st.ai, ir = st.ar / d, ii = -st.ai / d;  // 1 / a
      const double ox = -cx - st.tr, oy = -cy - st.ti;                                     // w - c - t
      const cv::Mat step = (cv::Mat_<double>(2, 3) << ir, -ii, cx + ir * ox - ii * oy, ii, ir, cy + ii * ox + ir * oy);
      truthError = std::max(truthError, CornerError(step, TrueStep(s, size_t(i)), s.w, s.h));
    }
    for (int i = 0; i < n; ++i) {
      cv::Mat grey(s.h, s.w, CV_8U);
      for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
          const uint32_t v = engine.SlotPixels(i)[size_t(B + y) * size_t(W) + size_t(B + x)];
          grey.at<uint8_t>(y, x) = uint8_t((29 * (v & 255) + 150 * ((v >> 8) & 255) + 77 * ((v >> 16) & 255)) >> 8);
        }
      aligned.push_back(grey);
    }
    engine.Shutdown();
  }
  const cv::Mat identity = cv::Mat::eye(2, 3, CV_64F);
  double worst = 0;
  const cv::Rect inner(s.w / 8, s.h / 8, s.w * 3 / 4, s.h * 3 / 4);  // clear of the uncovered edges
  for (int i = 0; i + 1 < n; ++i)
    worst = std::max(worst, CornerError(Residual(aligned[size_t(i)](inner).clone(), aligned[size_t(n) - 1](inner).clone()),
                                        identity, inner.width, inner.height));
  state.counters["corner_err_px"] = worst;
  state.counters["truth_err_px"] = truthError;
}

// OpenCV: ECC (affine) between neighbours on a half-size grey pyramid level, refined at full
// size, then each image resampled into the last one's frame through the chained maps, per image
// (ours resamples too). Its error is measured as ours is, on the resampled images
// (corner_err_px), and against the generator's true steps (truth_err_px).
void EccAlign(benchmark::State& state) {
  Stack& s = GetStack(3);
  const int n = int(s.mats.size());
  std::vector<cv::Mat> grey(static_cast<size_t>(n)), half(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cv::cvtColor(s.mats[size_t(i)], grey[size_t(i)], cv::COLOR_BGR2GRAY);
    cv::resize(grey[size_t(i)], half[size_t(i)], cv::Size(), 0.5, 0.5, cv::INTER_AREA);
  }
  cv::setNumThreads(4);
  double truthError = 0;
  std::vector<cv::Mat> steps(static_cast<size_t>(n)), aligned(static_cast<size_t>(n));
  for (auto _ : state) {
    truthError = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i < n; ++i) {
      cv::Mat warp = cv::Mat::eye(2, 3, CV_32F);
      const cv::TermCriteria stop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-5);
      cv::findTransformECC(half[size_t(i)], half[size_t(i) - 1], warp, cv::MOTION_AFFINE, stop, cv::noArray(), 5);
      warp.at<float>(0, 2) *= 2, warp.at<float>(1, 2) *= 2;
      cv::findTransformECC(grey[size_t(i)], grey[size_t(i) - 1], warp, cv::MOTION_AFFINE,
                           cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1e-5), cv::noArray(), 5);
      warp.convertTo(steps[size_t(i)], CV_64F);
    }
    // Image i in the last one's frame: a point of the last image goes back step by step to i.
    cv::Mat chain = cv::Mat::eye(3, 3, CV_64F);
    aligned[size_t(n) - 1] = s.mats[size_t(n) - 1];
    for (int i = n - 2; i >= 0; --i) {
      cv::Mat step = cv::Mat::eye(3, 3, CV_64F);
      steps[size_t(i) + 1].copyTo(step.rowRange(0, 2));
      chain = step * chain;
      cv::warpAffine(s.mats[size_t(i)], aligned[size_t(i)], chain.rowRange(0, 2), s.mats[size_t(i)].size(),
                     cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / (n - 1));
    for (int i = 1; i < n; ++i) truthError = std::max(truthError, CornerError(steps[size_t(i)], TrueStep(s, size_t(i)), s.w, s.h));
  }
  cv::setNumThreads(-1);
  const cv::Mat identity = cv::Mat::eye(2, 3, CV_64F);
  const cv::Rect inner(s.w / 8, s.h / 8, s.w * 3 / 4, s.h * 3 / 4);
  cv::Mat last;
  cv::cvtColor(aligned[size_t(n) - 1](inner), last, cv::COLOR_BGR2GRAY);
  double worst = 0;
  for (int i = 0; i + 1 < n; ++i) {
    cv::Mat g;
    cv::cvtColor(aligned[size_t(i)](inner), g, cv::COLOR_BGR2GRAY);
    worst = std::max(worst, CornerError(Residual(g, last), identity, inner.width, inner.height));
  }
  state.counters["corner_err_px"] = worst;
  state.counters["truth_err_px"] = truthError;
}

// ---- the fast method and its transform ----

void FastMethod(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  static std::vector<std::vector<uint8_t>> images;
  static int madeW = 0;
  if (madeW != w) {
    // The 5 MP stack cropped (or as it is) to the size asked.
    Stack& s = GetStack(0);
    images.clear();
    const size_t stride = size_t(edf::Stride24(w));
    for (const cv::Mat& m : s.mats) {
      std::vector<uint8_t> b(stride * size_t(h));
      for (int y = 0; y < h; ++y) std::memcpy(b.data() + stride * size_t(y), m.ptr(y), size_t(w) * 3);
      images.push_back(std::move(b));
    }
    madeW = w;
  }
  std::vector<std::vector<uint8_t>> work = images;
  std::vector<const uint8_t*> table;
  for (auto& b : work) table.push_back(b.data());
  std::vector<uint8_t> out(size_t(edf::Stride24(w)) * size_t(h));
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < work.size(); ++i) work[i] = images[i];  // registration moves them
    state.ResumeTiming();
    edf::RunFlag run{1};
    if (!edf::FastEdfFuse(table.data(), int(table.size()), w, h, out.data(), nullptr, 0, 100, &run, tarsk_matcher_focus))
      state.SkipWithError("fast method failed");
  }
}

// One forward 2-D complex transform of h x w, planned outside the timing.
void FftwTransform(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const unsigned flags = state.range(2) ? FFTW_MEASURE : FFTW_ESTIMATE;
  const size_t n = size_t(w) * size_t(h);
  fftwf_complex* a = fftwf_alloc_complex(n);
  fftwf_complex* b = fftwf_alloc_complex(n);
  fftwf_plan_with_nthreads(4);
  fftwf_plan p = fftwf_plan_dft_2d(h, w, a, b, FFTW_FORWARD, flags);
  for (size_t i = 0; i < n; ++i) a[i][0] = float(i % 251), a[i][1] = 0;
  for (auto _ : state) fftwf_execute_dft(p, a, b);
  fftwf_destroy_plan(p);
  fftwf_free(a), fftwf_free(b);
}

void CvDft(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  cv::setNumThreads(4);
  cv::Mat a(h, w, CV_32FC2), b(h, w, CV_32FC2);
  cv::randu(a, 0, 255);
  for (auto _ : state) cv::dft(a, b);
  cv::setNumThreads(-1);
}

bool Big() {
  const char* v = std::getenv("EDF_BENCH_BIG");
  return !v || std::strcmp(v, "0") != 0;
}

// Five runs of a case (each takes seconds), their minimum and median printed; the ratios use
// the minimum.
void Repeated(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(5)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

void Register() {
  std::vector<int> stacks{0, 1};
  if (Big()) stacks.push_back(2);
  for (int st : stacks) {
    benchmark::RegisterBenchmark("Inputs", Inputs)->Args({st})->Iterations(1)->Unit(benchmark::kMillisecond);
    for (int method : {0, 1})
      for (int align : {0, 1})
        for (int pool : {0, 2, 4}) {
          // Pools of 0 and 2 for the headline stack's plain cases; four threads elsewhere.
          if (pool != 4 && (st != 1 || method != 0 || align != 0)) continue;
          if (st == 2 && align) continue;
          benchmark::RegisterBenchmark("Ours", Ours)->Args({st, method, align, pool})->Apply(Repeated);
        }
    for (int threads : {1, 2, 4}) {
      if (st != 1 && threads != 4) continue;
      benchmark::RegisterBenchmark("OpenCvPyramid", OpenCvPyramid)->Args({st, threads})->Apply(Repeated);
    }
    for (int threads : {1, 4}) {
      if (st != 1 && threads != 4) continue;
      benchmark::RegisterBenchmark("Enfuse", Enfuse)->Args({st, threads})->Apply(Repeated);
    }
    for (int method : {0, 1}) {
      const std::string ours = "Ours/" + std::to_string(st) + "/" + std::to_string(method) + "/0/4";
      bench::Ratio(ours, "OpenCvPyramid/" + std::to_string(st) + "/4");
      bench::Ratio(ours, "Enfuse/" + std::to_string(st) + "/4");
    }
    if (st == 1)
      for (int pool : {0, 2}) {
        const std::string ours = "Ours/" + std::to_string(st) + "/0/0/" + std::to_string(pool);
        bench::Ratio(ours, "OpenCvPyramid/" + std::to_string(st) + "/" + std::to_string(std::max(1, pool)));
        if (pool == 0) bench::Ratio(ours, "Enfuse/1/1");
      }
  }
  benchmark::RegisterBenchmark("OursAlign", OursAlign)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("EccAlign", EccAlign)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  bench::Ratio("OursAlign", "EccAlign");
  for (auto [w, h] : {std::pair{2591, 1943}, std::pair{2592, 1944}}) {
    benchmark::RegisterBenchmark("FastMethod", FastMethod)->Args({w, h})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    for (int measure : {0, 1})
      benchmark::RegisterBenchmark("FftwTransform", FftwTransform)
          ->Args({w, h, measure})
          ->Apply(bench::Steady);
    benchmark::RegisterBenchmark("CvDft", CvDft)->Args({w, h})->Apply(bench::Steady);
    const std::string size = std::to_string(w) + "/" + std::to_string(h);
    bench::Ratio("FftwTransform/" + size + "/0", "FftwTransform/" + size + "/1");
    bench::Ratio("FftwTransform/" + size + "/0", "CvDft/" + size);
  }
  bench::Ratio("FastMethod/2592/1944", "FastMethod/2591/1943");
}

}  // namespace

int main(int argc, char** argv) {
  fftwf_init_threads();
  Register();
  bench::RunWithRatios(argc, argv);
  return 0;
}
