// The automatic count's segmentation run on 20 MP pictures, 24 and 48 bits, with about 10^4 and
// 10^5 dark discs on a light noisy background, one Otsu-dark class:
//   FirstCount   what the user waits for at the first count: tarsk_segm_init (the one-off set-up)
//                plus tarsk_segm_pro and tarsk_segm_result, beside
//   ThresholdCC  the peer: grey, Otsu's threshold and cv::connectedComponentsWithStats on the
//                same picture (goal: ours at least 0.8x the peer's speed), its buffers fresh for
//                each count as ours are;
//   ThresholdCCKept  the same with its buffers kept from count to count: the difference is what
//                the peer's own page faults cost it;
//   FirstCountPaired  FirstCount and ThresholdCC in alternating rounds, their median ratio;
//   Segment      tarsk_segm_pro (nothing drawn: outline style 2) plus tarsk_segm_result;
//   Drawn        the same with the objects' boundaries drawn (outline style 0), to show what the
//                output drawing adds;
//   Labelling    the peer: cv::connectedComponentsWithStats alone on the same class mask, and
//                cv::findContours with each outer contour's length for the perimeters;
//   SkImage      scikit-image's measure.label plus the vectorised regionprops_table (area,
//                centroid, perimeter) on the same mask through /usr/bin/python3 (Debian
//                python3-skimage; bench/setup);
//   Preview      one pipette pick's preview, tarsk_segm_render of one colour box, beside
//   InRangeCopy  cv::inRange plus the picture copied with the box's pixels painted, row bands
//                on OpenCV's threads as the preview's are;
//   SplitSegment one segment of a split drag drawn into the 20 MP picture (goal: 16 ms).
// Every OpenCV side runs on OpenCV's thread count, which our calls share (printed as "threads").
// Arguments: bits per pixel, objects (10^4 or 10^5).
// Watershed on 4 MP of touching disc pairs (24 bits): tarsk_segm_pro with the watershed method in
// the touching-objects scenario, beside SkWatershed: scikit-image's label, Euclidean distance
// transform, h-maxima markers (h = 2, as ours) and segmentation.watershed on the same mask.
//
//   taskset -c 2,3 bench_SegmentationBench
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchRatio.h"
#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskSegm.h"

namespace {

constexpr int kW = 5472, kH = 3648;  // 19.96 MP

struct Picture {
  int bits = 24;
  int objects = 0;  // discs drawn
  BITMAPINFOHEADER* dib = nullptr;
  std::vector<uint8_t> pristine;
  cv::Mat samples;  // over the block's rows (stored bottom-up: the order changes no count)
  cv::Mat mask;     // the discs: the class mask both sides label
  ~Picture() { florix::FreeBlock(dib); }
  void Restore() { std::memcpy(florix::DibBits(dib), pristine.data(), pristine.size()); }
  int Scale() const { return bits == 24 ? 1 : 256; }
};

// Discs on a jittered grid (cells of about kW * kH / objects pixels) that never touch: dark
// (50, 60, 70) +- noise on (200, 205, 210) +- noise, in sample units of the bit count.
std::unique_ptr<Picture> MakeScene(int bits, int objects) {
  auto pic = std::make_unique<Picture>();
  pic->bits = bits;
  pic->dib = florix::NewDib(kW, kH, unsigned(bits));
  const int type = bits == 24 ? CV_8UC3 : CV_16UC3;
  pic->samples = cv::Mat(kH, kW, type, florix::DibBits(pic->dib), florix::DibStride(pic->dib));
  const int cell = objects >= 100000 ? 14 : 44;
  const int rmin = objects >= 100000 ? 2 : 6, rmax = objects >= 100000 ? 5 : 16;
  pic->mask = cv::Mat::zeros(kH, kW, CV_8U);
  cv::RNG rng(7);
  for (int y = 0; y + cell <= kH; y += cell)
    for (int x = 0; x + cell <= kW; x += cell) {
      const cv::Point c(x + cell / 2 + rng.uniform(-1, 2), y + cell / 2 + rng.uniform(-1, 2));
      cv::circle(pic->mask, c, rng.uniform(rmin, rmax + 1), cv::Scalar(255), cv::FILLED, cv::LINE_8);
      ++pic->objects;
    }
  const double s = pic->Scale();
  pic->samples.setTo(cv::Scalar(200, 205, 210) * s);
  pic->samples.setTo(cv::Scalar(50, 60, 70) * s, pic->mask);
  cv::Mat noise(kH, kW, type);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 6 * s);
  pic->samples += noise;
  const size_t bytes = florix::DibStride(pic->dib) * size_t(kH);
  pic->pristine.assign(florix::DibBits(pic->dib), florix::DibBits(pic->dib) + bytes);
  return pic;
}

// One scene at a time: four of them would hold gigabytes.
Picture& Scene(int bits, int objects) {
  static std::unique_ptr<Picture> p;
  static int made = 0;
  if (!p || p->bits != bits || made != objects) {
    p.reset();
    p = MakeScene(bits, objects);
    made = objects;
  }
  return *p;
}

SegmClassOptions Options(int bits) {
  SegmClassOptions o{};
  o.red = bits == 24 ? 255 : 65535;
  o.largestArea = o.largestPerimeter = 3.4028234663852886e38;
  return o;
}

SegmClassParams MethodClass(int method) {
  SegmClassParams params{};
  params.enable = 1;
  params.method = method;
  return params;
}

// One run of one class and its result records: the objects found.
int CountOnce(int handle, BITMAPINFOHEADER* dib, const SegmClassParams& params, const SegmClassOptions& options) {
  tarsk_segm_pro(handle, dib, 1, &params, &options);
  double area = 0;
  CountResultObject* records = nullptr;
  const int objects = tarsk_segm_result(handle, &area, &records);
  std::free(records);
  return objects;
}

void Run(benchmark::State& state, int outline) {
  const int bits = int(state.range(0));
  Picture& pic = Scene(bits, int(state.range(1)));
  pic.Restore();
  const int handle = tarsk_segm_init(pic.dib, 0, outline, 0, 0);
  const SegmClassParams params = MethodClass(4);  // Otsu dark
  const SegmClassOptions options = Options(bits);
  int objects = 0;
  for (auto _ : state) objects = CountOnce(handle, pic.dib, params, options);
  tarsk_segm_fini(handle);
  if (objects != pic.objects) state.SkipWithError("objects miscounted");
  state.counters["objects"] = objects;
}

void Segment(benchmark::State& state) { Run(state, 2); }

// One first count as the user waits for it: the set-up, the run and the records; the objects
// found.
int OursFirstCount(Picture& pic) {
  const SegmClassParams params = MethodClass(4);  // Otsu dark
  const SegmClassOptions options = Options(pic.bits);
  const int handle = tarsk_segm_init(pic.dib, 0, 2, 0, 0);
  const int objects = CountOnce(handle, pic.dib, params, options);
  tarsk_segm_fini(handle);
  return objects;
}

// The peer's buffers: fresh ones for each count, as a first count has them, or kept from the
// last one, which shows what their page faults cost the peer.
struct PeerBuffers {
  cv::Mat grey, mask, labels, stats, centroids;
};

int PeerThresholdCC(Picture& pic, PeerBuffers& b) {
  cv::cvtColor(pic.samples, b.grey, cv::COLOR_BGR2GRAY);
  // OpenCV's Otsu takes 8-bit grey only: deep pictures keep their top bits for it.
  if (pic.bits != 24) b.grey.convertTo(b.grey, CV_8U, 1.0 / 256);
  cv::threshold(b.grey, b.mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
  return cv::connectedComponentsWithStats(b.mask, b.labels, b.stats, b.centroids, 8, CV_32S) - 1;
}

void FirstCount(benchmark::State& state) {
  Picture& pic = Scene(int(state.range(0)), int(state.range(1)));
  pic.Restore();
  int objects = 0;
  for (auto _ : state) objects = OursFirstCount(pic);
  if (objects != pic.objects) state.SkipWithError("objects miscounted");
  state.counters["objects"] = objects;
  state.counters["threads"] = cv::getNumThreads();
}

void PeerCounts(benchmark::State& state, bool keep) {
  Picture& pic = Scene(int(state.range(0)), int(state.range(1)));
  pic.Restore();
  int objects = 0;
  PeerBuffers kept;
  for (auto _ : state) {
    PeerBuffers fresh;
    objects = PeerThresholdCC(pic, keep ? kept : fresh);
  }
  if (objects != pic.objects) state.SkipWithError("objects miscounted");
  state.counters["objects"] = objects;
  state.counters["threads"] = cv::getNumThreads();
}
void ThresholdCC(benchmark::State& state) { PeerCounts(state, false); }
void ThresholdCCKept(benchmark::State& state) { PeerCounts(state, true); }

// Ours and the peer in alternating rounds of one count each: load from the other work on the
// machine falls on both sides alike.
void FirstCountPaired(benchmark::State& state) {
  Picture& pic = Scene(int(state.range(0)), int(state.range(1)));
  pic.Restore();
  const auto seconds = [&](auto count) {
    const auto start = std::chrono::steady_clock::now();
    const int objects = count();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return objects == pic.objects ? s : -1.0;
  };
  for (auto _ : state)
    bench::PairedRounds(
        state, 16, 1, [&] { return seconds([&] { return OursFirstCount(pic); }); },
        [&] {
          return seconds([&] {
            PeerBuffers fresh;  // freed inside the round, as ours are
            return PeerThresholdCC(pic, fresh);
          });
        });
  state.counters["threads"] = cv::getNumThreads();
}

// One split-drag segment of 40 pixels, as a mouse move draws it.
void SplitSegment(benchmark::State& state) {
  const int bits = int(state.range(0));
  Picture& pic = Scene(bits, int(state.range(1)));
  pic.Restore();
  const int handle = tarsk_segm_init(pic.dib, 0, 2, 0, 0);
  int i = 0;
  for (auto _ : state) {
    const int x = 100 + (i * 37) % (kW - 200), y = 100 + (i * 53) % (kH - 200);
    tarsk_line(handle, pic.dib, x, y, x + 32, y + 24);
    ++i;
  }
  tarsk_segm_fini(handle);
  pic.Restore();
}
void Drawn(benchmark::State& state) { Run(state, 0); }

void Labelling(benchmark::State& state) {
  Picture& pic = Scene(int(state.range(0)), int(state.range(1)));
  int objects = 0;
  for (auto _ : state) {
    cv::Mat labels, stats, centroids;
    objects = cv::connectedComponentsWithStats(pic.mask, labels, stats, centroids, 8, CV_32S) - 1;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(pic.mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    double perimeters = 0;
    for (const auto& c : contours) perimeters += cv::arcLength(c, true);
    benchmark::DoNotOptimize(perimeters);
  }
  if (objects != pic.objects) state.SkipWithError("objects miscounted");
  state.counters["objects"] = objects;
}

// The python side times its own label and regionprops on the mask from a file: one run, as each
// takes seconds.
const char* const kSkImage = R"(
import sys, time
import numpy as np
from skimage import measure
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
mask = np.fromfile(path, dtype=np.uint8).reshape(h, w) > 0
t = time.perf_counter()
labels = measure.label(mask, connectivity=2)
table = measure.regionprops_table(labels, properties=("area", "centroid", "perimeter"))
n = len(table["area"])
print(time.perf_counter() - t, n)
)";

// Runs a timing script over a mask written to a file: (seconds it reports, objects); 0 seconds
// when python or scikit-image is missing.
std::pair<double, int> RunPython(const char* script, const cv::Mat& mask) {
  char maskPath[] = "/tmp/segm-bench-mask-XXXXXX";
  char scriptPath[] = "/tmp/segm-bench-py-XXXXXX";
  const int mf = mkstemp(maskPath), sf = mkstemp(scriptPath);
  bool written = mf >= 0 && sf >= 0;
  if (written) {
    const size_t scriptBytes = std::strlen(script);
    written = write(sf, script, scriptBytes) == ssize_t(scriptBytes);
    for (int y = 0; written && y < mask.rows; ++y) written = write(mf, mask.ptr(y), size_t(mask.cols)) == mask.cols;
  }
  if (mf >= 0) close(mf);
  if (sf >= 0) close(sf);
  double seconds = 0;
  int objects = 0;
  if (written) {
    const std::string command = "/usr/bin/python3 " + std::string(scriptPath) + " " + std::to_string(mask.cols) + " " +
                                std::to_string(mask.rows) + " " + maskPath;
    if (FILE* p = popen(command.c_str(), "r")) {
      if (std::fscanf(p, "%lf %d", &seconds, &objects) != 2) seconds = 0;
      pclose(p);
    }
  }
  unlink(maskPath);
  unlink(scriptPath);
  return {seconds, objects};
}

void SkImage(benchmark::State& state) {
  Picture& pic = Scene(int(state.range(0)), int(state.range(1)));
  const auto [seconds, objects] = RunPython(kSkImage, pic.mask);
  for (auto _ : state) state.SetIterationTime(seconds);
  if (seconds <= 0) state.SkipWithError("scikit-image did not run (python3-skimage: bench/setup)");
  else if (objects != pic.objects) state.SkipWithError("objects miscounted");
  state.counters["objects"] = objects;
}

// Touching pairs of discs on 4 MP, 24 bits: (200, 205, 210) +- noise, discs (50, 60, 70).
constexpr int kPairSide = 2048;
struct PairScene {
  BITMAPINFOHEADER* dib = nullptr;
  cv::Mat mask;
  int discs = 0;
  ~PairScene() { florix::FreeBlock(dib); }
};

PairScene& Pairs() {
  static std::unique_ptr<PairScene> scene;
  if (scene) return *scene;
  scene = std::make_unique<PairScene>();
  scene->dib = florix::NewDib(kPairSide, kPairSide, 24);
  cv::Mat samples(kPairSide, kPairSide, CV_8UC3, florix::DibBits(scene->dib), florix::DibStride(scene->dib));
  scene->mask = cv::Mat::zeros(kPairSide, kPairSide, CV_8U);
  cv::RNG rng(5);
  constexpr int cell = 64;
  for (int y = 0; y + cell <= kPairSide; y += cell)
    for (int x = 0; x + cell <= kPairSide; x += cell) {
      const int r = rng.uniform(10, 14);
      const cv::Point a(x + 16, y + 32), b(x + 16 + int(1.7 * r), y + 32 + rng.uniform(-2, 3));
      cv::circle(scene->mask, a, r, cv::Scalar(255), cv::FILLED, cv::LINE_8);
      cv::circle(scene->mask, b, r, cv::Scalar(255), cv::FILLED, cv::LINE_8);
      scene->discs += 2;
    }
  samples.setTo(cv::Scalar(200, 205, 210));
  samples.setTo(cv::Scalar(50, 60, 70), scene->mask);
  cv::Mat noise(kPairSide, kPairSide, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 6);
  samples += noise;
  return *scene;
}

void Watershed(benchmark::State& state) {
  PairScene& scene = Pairs();
  const int handle = tarsk_segm_init(scene.dib, 0, 2, 0, 0);
  const SegmClassParams params = MethodClass(3);  // watershed
  const SegmClassOptions options = Options(24);
  int objects = 0;
  for (auto _ : state) objects = CountOnce(handle, scene.dib, params, options);
  tarsk_segm_fini(handle);
  if (std::abs(objects - scene.discs) > scene.discs / 50) state.SkipWithError("pairs not split");
  state.counters["objects"] = objects;
  state.counters["discs"] = scene.discs;
  state.counters["threads"] = cv::getNumThreads();
}

const char* const kSkWatershed = R"(
import sys, time
import numpy as np
from scipy import ndimage as ndi
from skimage import measure, morphology, segmentation
w, h, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
mask = np.fromfile(path, dtype=np.uint8).reshape(h, w) > 0
t = time.perf_counter()
dist = ndi.distance_transform_edt(mask)
markers = measure.label(morphology.h_maxima(dist, 2), connectivity=2)
labels = segmentation.watershed(-dist, markers, mask=mask)
props = measure.regionprops_table(labels, properties=("area", "centroid", "perimeter"))
print(time.perf_counter() - t, len(props["area"]))
)";

void SkWatershed(benchmark::State& state) {
  PairScene& scene = Pairs();
  const auto [seconds, objects] = RunPython(kSkWatershed, scene.mask);
  for (auto _ : state) state.SetIterationTime(seconds);
  if (seconds <= 0) state.SkipWithError("scikit-image did not run (python3-skimage: bench/setup)");
  state.counters["objects"] = objects;
  state.counters["discs"] = scene.discs;
}

// A pick's box around the discs' colour.
SegmColorBox PickBox(int bits) {
  const int s = bits == 24 ? 1 : 256;
  return {70 * s - 2, 76 * s + 2 * s, 60 * s - 2, 66 * s + 2 * s, 50 * s - 2, 56 * s + 2 * s, 0};
}

void Preview(benchmark::State& state) {
  const int bits = int(state.range(0));
  Picture& pic = Scene(bits, int(state.range(1)));
  pic.Restore();
  const int handle = tarsk_segm_init(pic.dib, 0, 1, 0, 0);
  const SegmColorBox box = PickBox(bits);
  SegmClassParams params{};
  params.enable = 1;
  params.method = 2;
  params.boxCount = 1;
  params.boxes = &box;
  const SegmClassOptions options = Options(bits);
  for (auto _ : state) tarsk_segm_render(handle, pic.dib, &params, &options);
  tarsk_segm_fini(handle);
}

void InRangeCopy(benchmark::State& state) {
  const int bits = int(state.range(0));
  Picture& pic = Scene(bits, int(state.range(1)));
  pic.Restore();
  const cv::Mat original = pic.samples.clone();
  const SegmColorBox box = PickBox(bits);
  const SegmClassOptions options = Options(bits);
  const cv::Scalar lo(box.bmin, box.gmin, box.rmin), hi(box.bmax, box.gmax, box.rmax);
  const cv::Scalar paint(options.blue, options.green, options.red);
  for (auto _ : state) {
    cv::parallel_for_(cv::Range(0, kH), [&](const cv::Range& rows) {
      const cv::Mat from = original.rowRange(rows.start, rows.end);
      cv::Mat to = pic.samples.rowRange(rows.start, rows.end), mask;
      cv::inRange(from, lo, hi, mask);
      from.copyTo(to);
      to.setTo(paint, mask);
    });
  }
  state.counters["threads"] = cv::getNumThreads();
}

void Timed(benchmark::internal::Benchmark* b) {
  b->Repetitions(3)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true)
      ->UseRealTime()
      ->MinTime(0.3)
      ->Unit(benchmark::kMillisecond);
}

// Registered scene by scene, so each picture is made once.
int Register() {
  for (int objects : {10000, 100000})
    for (int bits : {24, 48}) {
      const std::string a = std::to_string(bits) + "/" + std::to_string(objects);
      Timed(benchmark::RegisterBenchmark("FirstCount", FirstCount)->Args({bits, objects}));
      Timed(benchmark::RegisterBenchmark("ThresholdCC", ThresholdCC)->Args({bits, objects}));
      Timed(benchmark::RegisterBenchmark("ThresholdCCKept", ThresholdCCKept)->Args({bits, objects}));
      benchmark::RegisterBenchmark("FirstCountPaired", FirstCountPaired)
          ->Args({bits, objects})
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      Timed(benchmark::RegisterBenchmark("Segment", Segment)->Args({bits, objects}));
      Timed(benchmark::RegisterBenchmark("Drawn", Drawn)->Args({bits, objects}));
      Timed(benchmark::RegisterBenchmark("Labelling", Labelling)->Args({bits, objects}));
      benchmark::RegisterBenchmark("SkImage", SkImage)
          ->Args({bits, objects})
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
      Timed(benchmark::RegisterBenchmark("Preview", Preview)->Args({bits, objects}));
      Timed(benchmark::RegisterBenchmark("InRangeCopy", InRangeCopy)->Args({bits, objects}));
      Timed(benchmark::RegisterBenchmark("SplitSegment", SplitSegment)->Args({bits, objects}));
      bench::Ratio("FirstCount/" + a, "ThresholdCC/" + a);
      bench::Ratio("Segment/" + a, "Labelling/" + a);
      bench::Ratio("Drawn/" + a, "Labelling/" + a);
      bench::Ratio("Segment/" + a, "SkImage/" + a);
      bench::Ratio("Preview/" + a, "InRangeCopy/" + a);
    }
  Timed(benchmark::RegisterBenchmark("Watershed", Watershed));
  benchmark::RegisterBenchmark("SkWatershed", SkWatershed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  bench::Ratio("Watershed", "SkWatershed");
  return 0;
}
const int kRegistered = Register();

}  // namespace

NEMBRA_BENCH_MAIN()
