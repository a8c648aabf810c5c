// The image processing core beside OpenCV at 4096 × 3072, 8-bit grey and 24-bit, at one thread
// and at every core on both sides (argument 1 or 0). Both sides are timed in their steady state:
// each runs once before it is timed, so output buffers that a side keeps are already faulted in.
// Each of our cases runs right before its peers with the same arguments. The program prints peer
// time / our time for every pair at its end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>
#include <random>
#include <thread>

#include "bench/BenchRatio.h"

#include "app/imaging/ConvolutionKernel.h"
#include "app/imaging/Geometry.h"
#include "app/imaging/Histograms.h"
#include "app/core/ImagingThreads.h"
#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "app/core/PackedDib.h"
#include "app/imaging/Quantize.h"
#include "app/imaging/ToneTables.h"

namespace {

// Times the DIB routines against the nearest OpenCV calls, on synthetic images that come out the
// same on every build, so both sides see equal pixels. Family registers each pair during static
// initialisation with three arguments in a fixed order: bit depth, thread count and a case number,
// which some functions read as a table index, filter size or interpolation choice. Routines that
// keep the block's size and depth run through InPlace; those that may replace the block get a
// fresh copy per iteration. OpenCV mostly reads the source directly through View.
constexpr int kW = 4096, kH = 3072;

// The fixed seed gives the same pixels for the same arguments. With smooth, values climb by 3 per
// pixel and 2 per row, plus 0 to 15 of noise, and wrap at 256: at pixel x = 10, y = 5 each channel
// lies between 40 and 55. The caller frees the block.
PackedDib* RandomDib(int w, int h, unsigned bits, bool smooth = false) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  std::mt19937 rng(7);
  uint8_t* p = d->Bits();
  const size_t stride = d->Stride(), ch = bits / 8;
  for (int y = 0; y < h; ++y)
    for (size_t x = 0; x < size_t(w) * ch; ++x)
      p[size_t(y) * stride + x] = smooth ? uint8_t((x / ch * 3 + size_t(y) * 2 + (rng() & 15)) & 255) : uint8_t(rng());
  return d;
}

// Large blobs on black.
PackedDib* BlobDib() {
  PackedDib* d = PackedDib::Create(kW, kH, 8);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Repeats a 700 × 600 tile with its origin in the middle. At x = 350, y = 300 the sum of
      // squares is 0, inside the disc, so the pixel is 255; at x = 0, y = 0 it is 212500, above
      // 62500, so it is 0.
      int cx = (x % 700) - 350, cy = (y % 600) - 300;
      d->Bits()[size_t(y) * d->Stride() + size_t(x)] = cx * cx + cy * cy < 250 * 250 ? 255 : 0;
    }
  return d;
}

// Wraps the block's own pixels without copying them, so the result must not outlive d. Any depth
// other than 8 is taken as three 8-bit channels. Row 0 is the first stored row.
cv::Mat View(PackedDib* d) {
  return cv::Mat(d->biHeight, d->biWidth, d->biBitCount == 8 ? CV_8UC1 : CV_8UC3, d->Bits(), d->Stride());
}

// Both settings are process-wide and outlast the benchmark, so each case must call this before its
// work or it would run at the count left by the case before.
void Threads(const benchmark::State& s) {
  const int n = int(s.range(1));
  // Both sides at the same count: every core this process is pinned to, or the one.
  const unsigned count = n == 0 ? imaging::UsableCores() : unsigned(n);
  imaging::SetImagingThreads(count);
  cv::setNumThreads(int(count));
}

unsigned Bits(const benchmark::State& s) { return unsigned(s.range(0)); }

// Runs an in-place worker on a fresh copy each iteration (the copy is not timed).
template <class F>
void InPlace(benchmark::State& s, PackedDib* source, F f) {
  PackedDib* work = PackedDib::Copy(source);
  f(work);
  for (auto _ : s) {
    s.PauseTiming();
    // f has overwritten the pixels, and eroding an already eroded image, say, would be different
    // work. Only pixel bytes are restored, so f must leave the block's size and depth as they
    // were.
    std::memcpy(work->Bits(), source->Bits(), source->PixelBytes());
    s.ResumeTiming();
    f(work);
  }
  PackedDib::Free(work);
}

cv::Mat KernelMat(const ConvolutionKernel* k, int& sum) {
  cv::Mat m = cv::Mat::zeros(k->height, k->width, CV_32F);
  sum = 0;
  // Stored rows are bottom-up, so the kernel is seen flipped vertically.
  for (int t = 0; t < k->count; ++t) {
    // Offsets are x, y pairs relative to the anchor. In a 3 × 3 kernel with anchor (1, 1), entry
    // (-1, -1) lands in row 3 - 1 - (1 + 1) = 0, column 0. Entries that share a place add up.
    m.at<float>(k->height - 1 - (k->anchorY - k->offsets[2 * t + 1]), k->offsets[2 * t] + k->anchorX) += float(k->weights[t]);
    sum += k->weights[t];
  }
  // Makes the weights add up to 1, so flat areas keep their level. Weights that cancel to 0 can't
  // be scaled this way and stay as they are.
  if (sum) m /= float(sum);
  return m;
}

// Indexed by the third benchmark argument, so the case numbers registered for this family must
// stay within the table.
const char16_t* const kConvolve[] = {u"gauss 3x3", u"lopass 7x7", u"higauss 9x9"};

void BM_Convolve_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s));
  const ConvolutionKernel* k = BuiltinKernelByName(kConvolve[s.range(2)]);
  InPlace(s, src, [&](PackedDib* d) { DibConvolve(d, k, 1, 10); });
  PackedDib::Free(src);
}
void BM_Convolve_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s));
  int sum;
  cv::Mat k = KernelMat(BuiltinKernelByName(kConvolve[s.range(2)]), sum), out;
  // Depth -1 keeps the output at the source's 8 bits. This untimed call allocates out; later calls
  // of the same size and type reuse it.
  cv::filter2D(View(src), out, -1, k);
  for (auto _ : s) cv::filter2D(View(src), out, -1, k);
  PackedDib::Free(src);
}

void BM_Median_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s), true);
  InPlace(s, src, [&](PackedDib* d) { DibRankFilter(d, int(s.range(2)), 1, 50); });
  PackedDib::Free(src);
}
void BM_Median_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s), true);
  cv::Mat out;
  // The case number is the aperture itself, and cv::medianBlur takes only odd sizes above 1.
  cv::medianBlur(View(src), out, int(s.range(2)));
  for (auto _ : s) cv::medianBlur(View(src), out, int(s.range(2)));
  PackedDib::Free(src);
}

const char16_t* const kElements[] = {u"Square 7x7", u"Circle 11x11"};

void BM_Erode_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s));
  const ConvolutionKernel* k = BuiltinKernelByName(kElements[s.range(2)]);
  // The two depths have separate routines, so the choice must follow the depth src was created
  // with.
  InPlace(s, src, [&](PackedDib* d) { Bits(s) == 8 ? DibErode8ByKernel(d, k, 1) : DibErode24ByKernel(d, k, 1); });
  PackedDib::Free(src);
}
void BM_Erode_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s));
  const ConvolutionKernel* k = BuiltinKernelByName(kElements[s.range(2)]);
  cv::Mat e = cv::Mat::zeros(k->height, k->width, CV_8U), out;
  // Only the offsets matter here: each listed place becomes 1 whatever its weight, and cv::erode
  // ignores the places left at 0.
  for (int t = 0; t < k->count; ++t) e.at<uint8_t>(k->anchorY - k->offsets[2 * t + 1], k->offsets[2 * t] + k->anchorX) = 1;
  cv::erode(View(src), out, e);
  for (auto _ : s) cv::erode(View(src), out, e);
  PackedDib::Free(src);
}

void BM_Sobel_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s));
  InPlace(s, src, [&](PackedDib* d) { DibSobelEdge(d); });
  PackedDib::Free(src);
}
void BM_Sobel_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s));
  cv::Mat gx, gy, mag;
  // Float output keeps negative slopes, which 8 bits would clip to 0 before the magnitude is
  // taken.
  cv::Sobel(View(src), gx, CV_32F, 1, 0);
  cv::Sobel(View(src), gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, mag);
  for (auto _ : s) {
    cv::Sobel(View(src), gx, CV_32F, 1, 0);
    cv::Sobel(View(src), gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, mag);
  }
  PackedDib::Free(src);
}

void BM_Distance_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = BlobDib();
  InPlace(s, src, [&](PackedDib* d) { DibDistanceTransform(d); });
  PackedDib::Free(src);
}
void BM_Distance_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = BlobDib();
  cv::Mat out;
  // Measures from each blob pixel to the nearest zero pixel. The call takes only single-channel
  // 8-bit input, so this family is registered at depth 8 alone.
  cv::distanceTransform(View(src), out, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  for (auto _ : s) cv::distanceTransform(View(src), out, cv::DIST_L2, cv::DIST_MASK_PRECISE);
  PackedDib::Free(src);
}

void BM_Skeleton_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = BlobDib();
  InPlace(s, src, [&](PackedDib* d) { DibSkeleton(d, 50); });
  PackedDib::Free(src);
}
void BM_Skeleton_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = BlobDib();
  cv::Mat out;
  // The result goes to out, so src needs no restoring between iterations.
  for (auto _ : s) cv::ximgproc::thinning(View(src), out);
  PackedDib::Free(src);
}

// 20 MP 24-bit rotation by 30 degrees.
constexpr int kRW = 5472, kRH = 3648;
void BM_Rotate_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kRW, kRH, 24, true);
  for (auto _ : s) {
    PackedDib* d = src;
    s.PauseTiming();
    d = PackedDib::Copy(src);
    s.ResumeTiming();
    // Takes the pointer's address because the block may be replaced, so the free must come
    // afterwards and use the updated d. That free falls within the timed part.
    DibRotate(&d, int(s.range(2)), 30.0f);
    PackedDib::Free(d);
  }
  PackedDib::Free(src);
}
void BM_Rotate_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kRW, kRH, 24, true);
  cv::Point2f centre(kRW / 2.0f, kRH / 2.0f);
  cv::Mat m = cv::getRotationMatrix2D(centre, -30, 1.0);
  // The box holds the whole turned image: about 5472 · cos 30° + 3648 · sin 30° = 6563 wide and
  // 5895 high.
  cv::Rect box = cv::RotatedRect(centre, cv::Size2f(kRW, kRH), 30).boundingRect();
  // The matrix turns about the source centre. This moves that centre to the middle of the larger
  // box, about 545 right and 1124 down; without it, parts of the image would fall outside the
  // output.
  m.at<double>(0, 2) += box.width / 2.0 - centre.x;
  m.at<double>(1, 2) += box.height / 2.0 - centre.y;
  cv::Mat out;
  cv::warpAffine(View(src), out, m, box.size(), s.range(2) ? cv::INTER_CUBIC : cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(255));
  for (auto _ : s)
    cv::warpAffine(View(src), out, m, box.size(), s.range(2) ? cv::INTER_CUBIC : cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(255));
  PackedDib::Free(src);
}

void BM_Rotate_CvFresh(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kRW, kRH, 24, true);
  cv::Point2f centre(kRW / 2.0f, kRH / 2.0f);
  cv::Mat m = cv::getRotationMatrix2D(centre, -30, 1.0);
  cv::Rect box = cv::RotatedRect(centre, cv::Size2f(kRW, kRH), 30).boundingRect();
  m.at<double>(0, 2) += box.width / 2.0 - centre.x;
  m.at<double>(1, 2) += box.height / 2.0 - centre.y;
  for (auto _ : s) {
    // Declared inside the loop so that allocating and releasing the output is timed in each
    // iteration, unlike in BM_Rotate_Cv.
    cv::Mat out;
    cv::warpAffine(View(src), out, m, box.size(), s.range(2) ? cv::INTER_CUBIC : cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(255));
  }
  PackedDib::Free(src);
}

// Resize to 3/4 of each side: grey palette through the own resampler, 24 bits through the library.
void BM_Resize_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s), true);
  for (auto _ : s) {
    s.PauseTiming();
    PackedDib* d = PackedDib::Copy(src);
    s.ResumeTiming();
    // Three quarters of each side gives 3072 × 2304. As with DibRotate, d may point to another
    // block after the call.
    DibResize(&d, kW * 3 / 4, kH * 3 / 4, 1);
    PackedDib::Free(d);
  }
  PackedDib::Free(src);
}
void BM_Resize_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s), true);
  cv::Mat out;
  cv::resize(View(src), out, cv::Size(kW * 3 / 4, kH * 3 / 4), 0, 0, cv::INTER_LINEAR);
  for (auto _ : s) cv::resize(View(src), out, cv::Size(kW * 3 / 4, kH * 3 / 4), 0, 0, cv::INTER_LINEAR);
  PackedDib::Free(src);
}

// The same with a new output each time, as DibResize and DibRotate must make a new block.
void BM_Resize_CvFresh(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s), true);
  for (auto _ : s) {
    cv::Mat out;
    cv::resize(View(src), out, cv::Size(kW * 3 / 4, kH * 3 / 4), 0, 0, cv::INTER_LINEAR);
  }
  PackedDib::Free(src);
}

// The peer in our benchmark's rhythm: a copy of the source made untimed before each call and
// freed after it, so both sides start each call with the same caches and idle threads.
void BM_Resize_CvCopy(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, Bits(s), true);
  // Kept across iterations, so only the first one has to allocate it.
  cv::Mat out;
  for (auto _ : s) {
    s.PauseTiming();
    PackedDib* d = PackedDib::Copy(src);
    s.ResumeTiming();
    cv::resize(View(d), out, cv::Size(kW * 3 / 4, kH * 3 / 4), 0, 0, cv::INTER_LINEAR);
    PackedDib::Free(d);
  }
  PackedDib::Free(src);
}

void BM_Histogram_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 24);
  uint32_t counts[256];
  // The same block serves each iteration, which relies on counting leaving the pixels alone.
  for (auto _ : s) DibHistogram(src, counts, 2);
  PackedDib::Free(src);
}
void BM_Histogram_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 24);
  cv::Mat view = View(src), hist;
  int channel = 1, size = 256;
  // cv::calcHist treats the upper bound as exclusive, so 256 gives each value from 0 to 255 its
  // own bin.
  float range[] = {0, 256};
  const float* ranges[] = {range};
  cv::calcHist(&view, 1, &channel, cv::Mat(), hist, 1, &size, ranges);
  for (auto _ : s) cv::calcHist(&view, 1, &channel, cv::Mat(), hist, 1, &size, ranges);
  PackedDib::Free(src);
}

void BM_Equalize_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 8, true);
  InPlace(s, src, [&](PackedDib* d) { DibEqualizeLinear(d); });
  PackedDib::Free(src);
}
void BM_Equalize_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 8, true);
  cv::Mat out;
  // cv::equalizeHist accepts only single-channel 8-bit images, hence the fixed depth of 8 on both
  // sides.
  cv::equalizeHist(View(src), out);
  for (auto _ : s) cv::equalizeHist(View(src), out);
  PackedDib::Free(src);
}

void BM_Tone_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 24);
  InPlace(s, src, [&](PackedDib* d) { DibAdjustContrast(d, 40); });
  PackedDib::Free(src);
}
void BM_Tone_Cv(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 24);
  cv::Mat lut(1, 256, CV_8U), out;
  // Integer division truncates towards zero: 200 becomes 200 + 2880 / 255 = 211, 100 becomes 96,
  // and 128 stays put. The clamp is needed at the ends, where 0 would give -20 and 255 would give
  // 274. The single-channel table serves all three channels.
  for (int i = 0; i < 256; ++i) lut.at<uint8_t>(i) = uint8_t(std::clamp(i + 40 * (i - 128) / 255, 0, 255));
  cv::LUT(View(src), lut, out);
  for (auto _ : s) cv::LUT(View(src), lut, out);
  PackedDib::Free(src);
}

// 12 MP 24 → 8 bits; beside it k-means with 256 clusters and 10 iterations on the samples
// NeuQuant looks at (time only: the two do not compute the same thing).
void BM_Quantise_Dib(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 24, true);
  for (auto _ : s) {
    s.PauseTiming();
    PackedDib* d = PackedDib::Copy(src);
    s.ResumeTiming();
    DibConvertBitDepth(&d, 8);
    PackedDib::Free(d);
  }
  PackedDib::Free(src);
}
void BM_Quantise_CvKmeans(benchmark::State& s) {
  Threads(s);
  PackedDib* src = RandomDib(kW, kH, 24, true);
  // At 3 bytes a pixel, a thirtieth of the bytes is one sample for every ten pixels, about 1.26
  // million here.
  const size_t length = src->PixelBytes(), samples = length / 30;
  cv::Mat points(int(samples), 3, CV_32F);
  size_t pos = 0;
  for (size_t i = 0; i < samples; ++i) {
    for (int c = 0; c < 3; ++c) points.at<float>(int(i), c) = src->Bits()[(pos + size_t(c)) % length];
    // 1497 bytes are 499 whole pixels. Rows of 4096 × 3 = 12288 bytes need no padding to a
    // multiple of 4, so pos stays on a pixel's first byte even after wrapping. Another width could
    // break that.
    pos = (pos + 1497) % length;
  }
  cv::Mat labels, centres;
  for (auto _ : s)
    cv::kmeans(points, 256, labels, cv::TermCriteria(cv::TermCriteria::COUNT, 10, 0), 1, cv::KMEANS_PP_CENTERS, centres);
  PackedDib::Free(src);
}

typedef void (*BenchFn)(benchmark::State&);
struct Named {
  const char* name;
  BenchFn fn;
};
// Takes the name from the function itself, so registration and ratio strings follow a rename
// together.
#define NAMED(f) Named{#f, f}

// Our side and its peers, every argument set (bits, threads: 1 or 0 for every core, case) run
// side by side: ours, then each peer with the same arguments, so both meet the machine in the
// same state. A ratio is printed for each peer.
int Family(Named ours, std::initializer_list<Named> peers, std::initializer_list<int64_t> depths,
           std::initializer_list<int64_t> third, int repetitions = 3) {
  for (int64_t bits : depths)
    for (int64_t threads : {1, 0})
      for (int64_t t : third) {
        auto add = [&](const Named& n) {
          benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(n.name, n.fn);
          // Bits, Threads and the range(2) reads depend on this order.
          b->Args({bits, threads, t})->Unit(benchmark::kMillisecond)->UseRealTime();
          // With one repetition the iteration count is fixed at 1 too, so a slow case is not
          // repeated until its timing settles.
          if (repetitions > 1) bench::MinimumOf(b, repetitions);
          else b->Iterations(1);
        };
        add(ours);
        char args[64];
        // Spells the arguments as Google Benchmark appends them to a name, such as
        // BM_Median_Dib/8/0/5. A change to Args above must be mirrored here, or the ratios would
        // refer to names that were never registered.
        std::snprintf(args, sizeof args, "/%lld/%lld/%lld", static_cast<long long>(bits),
                      static_cast<long long>(threads), static_cast<long long>(t));
        for (const Named& peer : peers) {
          add(peer);
          bench::Ratio(std::string(ours.name) + args, std::string(peer.name) + args);
        }
      }
  // The value is only there so that calls can be chained in the initialiser of kFamilies.
  return 0;
}

}  // namespace

// Initialising this constant registers everything before main starts. The comma operator works
// left to right, which fixes the order of registration. The lists are depths, then cases: the
// convolve family has 2 depths × 2 thread settings × 3 cases = 12 argument sets, so 24 benchmarks
// and 12 ratios.
[[maybe_unused]] static const int kFamilies =
    (Family(NAMED(BM_Convolve_Dib), {NAMED(BM_Convolve_Cv)}, {8, 24}, {0, 1, 2}),
     Family(NAMED(BM_Median_Dib), {NAMED(BM_Median_Cv)}, {8, 24}, {3, 5, 7}),
     Family(NAMED(BM_Erode_Dib), {NAMED(BM_Erode_Cv)}, {8, 24}, {0, 1}),
     Family(NAMED(BM_Sobel_Dib), {NAMED(BM_Sobel_Cv)}, {8, 24}, {0}),
     Family(NAMED(BM_Distance_Dib), {NAMED(BM_Distance_Cv)}, {8}, {0}),
     Family(NAMED(BM_Skeleton_Dib), {NAMED(BM_Skeleton_Cv)}, {8}, {0}, 1),
     Family(NAMED(BM_Rotate_Dib), {NAMED(BM_Rotate_Cv), NAMED(BM_Rotate_CvFresh)}, {24}, {0, 1}),
     Family(NAMED(BM_Resize_Dib), {NAMED(BM_Resize_Cv), NAMED(BM_Resize_CvFresh), NAMED(BM_Resize_CvCopy)}, {8, 24},
            {0}),
     Family(NAMED(BM_Histogram_Dib), {NAMED(BM_Histogram_Cv)}, {24}, {0}),
     Family(NAMED(BM_Equalize_Dib), {NAMED(BM_Equalize_Cv)}, {8}, {0}),
     Family(NAMED(BM_Tone_Dib), {NAMED(BM_Tone_Cv)}, {24}, {0}),
     Family(NAMED(BM_Quantise_Dib), {NAMED(BM_Quantise_CvKmeans)}, {24}, {0}, 1));

int main(int argc, char** argv) { bench::RunWithRatios(argc, argv); }
