// Every vector kernel against its plain loop, on odd sizes, unaligned heads and tails, at
// every processor level the machine offers.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <vector>

#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "sdk/pipeline/Demosaic.h"
#include "sdk/pipeline/IppLut.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/SimdKernels.h"
#include "tests/sdk/pipeline/VectorLevels.h"

namespace {

// The shape of a test frame, with channels samples per pixel. The offset counts samples, not
// bytes, so the same entry puts a 16-bit frame twice as far past the boundary as an 8-bit one and
// the pointer stays aligned for its sample type.
struct Geometry {
  int width, height, channels;
  size_t offset;  // samples from a 64-byte boundary
};
// The shapes mix boundary starts (offset 0) with starts that leave a short head. At offset 31 a
// 16-bit frame begins 62 bytes past the boundary, so exactly one sample comes before the next one,
// while the same 8-bit frame has 33.
const Geometry kGeometries[] = {{1, 1, 1, 0},  {5, 3, 3, 1},   {17, 5, 1, 3},  {33, 7, 4, 5},
                                {64, 4, 1, 0}, {67, 9, 3, 7},  {100, 3, 4, 2}, {13, 11, 1, 31},
                                {96, 2, 3, 0}, {255, 3, 1, 17}};

// A frame of n random samples at a chosen distance from a 64-byte boundary. Equal arguments give
// equal contents, which is how the tests get one copy for the kernel and one for the plain loop. p
// points into raw, so a copied Buffer would still point at the storage of its source; pass it by
// reference.
template <typename T>
struct Buffer {
  std::vector<uint8_t> raw;
  T* p;
  size_t count;
  Buffer(size_t n, size_t offset, uint32_t seed, uint32_t maxValue) : count(n) {
    // Rounding the start up costs at most 63 bytes, which the last 64 cover. The rest holds the
    // offset, the n samples and 64 samples of slack behind them.
    raw.resize((n + offset + 64) * sizeof(T) + 64);
    // Rounds up to a multiple of 64: an address ending in 0x10 becomes one ending in 0x40, and an
    // aligned one stays.
    uintptr_t base = (uintptr_t(raw.data()) + 63) & ~uintptr_t(63);
    p = reinterpret_cast<T*>(base) + offset;
    std::mt19937 rng(seed);
    // The sum is taken in 64 bits so that a maxValue of 0xFFFFFFFF would not wrap to a division by
    // zero.
    for (size_t i = 0; i < n; ++i) p[i] = T(rng() % (uint64_t(maxValue) + 1));
  }
  // Returns the n samples without the slack, so frames at different offsets can be compared
  // directly.
  std::vector<T> Copy() const { return std::vector<T>(p, p + count); }
};

// Samples in a frame with its row padding. Buffers of this size let a comparison also catch a
// kernel that writes into the padding.
template <typename T>
size_t FrameSamples(const Geometry& g) {
  return RowStride<T>(size_t(g.width) * g.channels) * g.height;
}

// Runs the body at each forced level that the processor supports.
template <typename F>
void AtEveryLevel(F body) {
  // AVX2 without BMI1 too: the 16-bit table rows need both.
  const VectorFeatures levels[] = {vector_levels::kAvx512,
                                   vector_levels::kAvx2,
                                   vector_levels::kAvx2NoBmi,
                                   vector_levels::kSse41,
                                   vector_levels::kSsse3,
                                   vector_levels::kPlain};
  // The trace prints Cpu(), the features in effect after forcing, rather than the requested f.
  for (const VectorFeatures& f : levels) {
    // The forced level is global state that Cpu() reports. Bodies must therefore read Cpu() inside
    // the lambda when they predict whether a kernel runs; a value taken before the loop would
    // belong to another level.
    SetCpuFeaturesForTest(f);
    SCOPED_TRACE(testing::Message() << "avx2 " << Cpu().avx2 << " sse41 " << Cpu().sse41
                                    << " ssse3 " << Cpu().ssse3 << " vbmi " << Cpu().avx512vbmi
                                    << " bmi " << Cpu().bmi);
    body();
  }
  // The last forced level is the plain one. Without this reset, later tests would go on running
  // with it and compare plain loops with themselves.
  SetCpuFeaturesForTest(std::nullopt);
}

// The kernels are called by name here, not through a dispatcher, so forcing a level would not
// choose between them. CpuDetected() guards the SSE4.1 and AVX2 calls, since running those
// instructions on a processor without them ends the process.
TEST(SimdKernels, RowKernelsEqualPlainLoops) {
  const bool avx2 = CpuDetected().avx2, sse41 = CpuDetected().sse41;
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << "x" << g.channels << "+"
                                    << g.offset);
    size_t n8 = FrameSamples<uint8_t>(g), n16 = FrameSamples<uint16_t>(g);
    // Both buffers are built anew from seed 1 on each call. The kernels work in place, so a reused
    // buffer would feed one kernel the output of another.
    auto check8 = [&](auto kernel, auto plain) {
      Buffer<uint8_t> a(n8, g.offset, 1, 255), b(n8, g.offset, 1, 255);
      kernel(a.p);
      plain(b.p);
      EXPECT_EQ(a.Copy(), b.Copy());
    };
    // As check8, with a sample limit. The callers pass 65535 even for 12-bit runs, so samples
    // above 4095 are covered too.
    auto check16 = [&](auto kernel, auto plain, uint32_t maxValue) {
      Buffer<uint16_t> a(n16, g.offset, 2, maxValue), b(n16, g.offset, 2, maxValue);
      kernel(a.p);
      plain(b.p);
      EXPECT_EQ(a.Copy(), b.Copy());
    };
    int w = g.width, h = g.height, c = g.channels;
    auto neg8 = [&](uint8_t* p) { PlainNegative(p, w, h, c, 8); };
    check8([&](uint8_t* p) { SimdNegative8Sse(p, w, h, c); }, neg8);
    if (avx2) check8([&](uint8_t* p) { SimdNegative8Avx2(p, w, h, c); }, neg8);
    // At 12 bits most random samples lie above 4095, which exercises the wrap of the negative and
    // the upper limit of the clip.
    for (int bits : {12, 16}) {
      auto neg16 = [&](uint16_t* p) { PlainNegative(p, w, h, c, bits); };
      check16([&](uint16_t* p) { SimdNegative16Sse(p, w, h, c, bits); }, neg16, 65535);
      if (avx2) check16([&](uint16_t* p) { SimdNegative16Avx2(p, w, h, c, bits); }, neg16, 65535);
      auto clip = [&](uint16_t* p) { PlainClip16(p, w, h, c, bits); };
      check16([&](uint16_t* p) { SimdClip16Sse(p, w, h, c, bits); }, clip, 65535);
      if (sse41) check16([&](uint16_t* p) { SimdClip16Sse41(p, w, h, c, bits); }, clip, 65535);
      if (avx2) check16([&](uint16_t* p) { SimdClip16(p, w, h, c, bits); }, clip, 65535);
    }
    // The constant and shift kernels work on rows of width samples.
    int wc = w * c;
    // Negative, small and the largest int8_t value. Times 100 they become -700, 500 and 12700,
    // which still fit the int16_t argument of the 16-bit kernels.
    for (int v : {-7, 5, 127}) {
      auto sub8 = [&](uint8_t* p) { PlainSubConst(p, wc, h, v); };
      check8([&](uint8_t* p) { SimdSubConst8Sse(p, wc, h, int8_t(v)); }, sub8);
      if (avx2) check8([&](uint8_t* p) { SimdSubConst8Avx2(p, wc, h, int8_t(v)); }, sub8);
      auto sub16 = [&](uint16_t* p) { PlainSubConst(p, wc, h, v * 100); };
      check16([&](uint16_t* p) { SimdSubConst16Sse(p, wc, h, int16_t(v * 100)); }, sub16, 65535);
      if (avx2) check16([&](uint16_t* p) { SimdSubConst16Avx2(p, wc, h, int16_t(v * 100)); }, sub16, 65535);
    }
    // A negative count shifts right; the list takes both signs and zero.
    for (int a : {-5, -1, 0, 3, 7}) {
      auto sh = [&](uint16_t* p) { PlainShift16(p, wc, h, a); };
      check16([&](uint16_t* p) { SimdShift16Sse(p, wc, h, int16_t(a)); }, sh, 65535);
      if (avx2) check16([&](uint16_t* p) { SimdShift16Avx2(p, wc, h, int16_t(a)); }, sh, 65535);
    }
  }
}

// These functions choose their vector path from the current features, so the whole body runs once
// per forced level with fresh buffers.
TEST(SimdKernels, RunKernelsEqualPlainLoops) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << "+" << g.offset);
    // Channels are folded into the width and n has no row padding: rows lie back to back, and the
    // plain loops can take the frame as one run of n samples.
    int w = g.width * g.channels, h = g.height;
    size_t n = size_t(w) * h;
    AtEveryLevel([&] {
      // Floor subtraction.
      Buffer<uint8_t> a8(n, g.offset, 3, 255), b8(n, g.offset, 3, 255);
      SimdSubFloor8(w, h, a8.p, 77);
      PlainSubFloor<uint8_t>(n, b8.p, 77);
      EXPECT_EQ(a8.Copy(), b8.Copy());
      Buffer<uint16_t> a16(n, g.offset, 4, 65535), b16(n, g.offset, 4, 65535);
      // The return value tells whether the kernel did the work. It needs AVX2 or SSE4.1, and false
      // leaves the subtraction to the caller.
      bool done = SimdSubFloor16(w, h, a16.p, 30000);
      EXPECT_EQ(done, Cpu().avx2 || Cpu().sse41);
      // After a refusal both buffers get a floor of 0 instead of 30000. They then match only if
      // the refused call left a16 as it was.
      PlainSubFloor<uint16_t>(n, b16.p, done ? 30000 : 0);
      if (!done) PlainSubFloor<uint16_t>(n, a16.p, 0);
      EXPECT_EQ(a16.Copy(), b16.Copy());

      // Dark-frame subtraction: same alignment works, different alignment refuses.
      Buffer<uint8_t> f8(n, g.offset, 5, 255), e8(n, g.offset, 5, 255), d8(n, g.offset, 6, 255);
      // f8 and e8 share seed 5 and are the same image; d8 from seed 6 is the dark frame at the
      // same offset.
      EXPECT_TRUE(SimdSubFrame8(w, h, f8.p, d8.p));
      PlainSubFrame(n, e8.p, d8.p);
      EXPECT_EQ(f8.Copy(), e8.Copy());
      Buffer<uint16_t> f16(n, g.offset, 7, 65535), e16(n, g.offset, 7, 65535),
          d16(n, g.offset, 8, 65535);
      EXPECT_TRUE(SimdSubFrame16(w, h, f16.p, d16.p));
      PlainSubFrame(n, e16.p, d16.p);
      EXPECT_EQ(f16.Copy(), e16.Copy());
      // One extra sample of offset gives the dark frame another distance from the boundary than
      // the image. keep repeats the contents of frame, so the last check shows that the refusal
      // came before any write.
      Buffer<uint8_t> shifted(n, g.offset + 1, 6, 255), keep(n, g.offset, 5, 255);
      Buffer<uint8_t> frame(n, g.offset, 5, 255);
      EXPECT_FALSE(SimdSubFrame8(w, h, frame.p, shifted.p));
      EXPECT_EQ(frame.Copy(), keep.Copy());

      // 16-bit to 8-bit.
      for (int bits : {8, 12, 16}) {
        // The source spans the full 16 bits for each depth, so samples above the nominal maximum
        // of 8 or 12 bits are converted as well.
        Buffer<uint16_t> src(FrameSamples<uint16_t>(g), g.offset, 9, 65535);
        // Both outputs start from the same filler, so a byte that just one path writes, such as
        // row padding, shows up as a difference.
        std::vector<uint8_t> x(FrameSamples<uint8_t>(g), 0xAB), y = x;
        bool ok = Simd16To8(src.p, x.data(), g.width, g.height, g.channels, bits);
        EXPECT_EQ(ok, Cpu().avx2 || Cpu().ssse3);
        // The plain loop finishes a refused conversion in the same buffer, so the comparison below
        // holds at each level.
        if (!ok) Plain16To8(src.p, x.data(), g.width, g.height, g.channels, unsigned(bits));
        Plain16To8(src.p, y.data(), g.width, g.height, g.channels, unsigned(bits));
        EXPECT_EQ(x, y);
      }
    });
  }
}

// Gain kernels and unsharp-mask kernels called by name, guarded by the detected features. The gain
// part uses one gain per sample on a frame of width times height, so the channel count matters
// just for the unsharp mask.
TEST(SimdKernels, GainAndUsmEqualPlainLoops) {
  const bool avx2 = CpuDetected().avx2, sse41 = CpuDetected().sse41;
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << "x" << g.channels);
    size_t n = size_t(g.width) * g.height;
    std::vector<uint32_t> gain(n);
    std::mt19937 rng(11);
    for (auto& v : gain) v = rng() % 12000;
    // The 1x1 shape has a single gain, so index 1 exists only in the larger ones. With this gain a
    // sample of 200 gives 4294967096, which is 2^32 - 200.
    if (n > 2) gain[1] = 0xFFFFFFFFu;  // product wraps modulo 2^32
    Buffer<uint8_t> p8(n, g.offset, 12, 255);
    // The reference is computed once, in place, and copied; each kernel then starts from a new
    // buffer with the same seed.
    PlainGain<uint8_t>(n, p8.p, gain.data(), 255);
    auto want8 = p8.Copy();
    if (sse41) {
      Buffer<uint8_t> s(n, g.offset, 12, 255);
      SimdGain8Sse(g.width, g.height, s.p, gain.data());
      EXPECT_EQ(s.Copy(), want8);
    }
    if (avx2) {
      Buffer<uint8_t> s(n, g.offset, 12, 255);
      SimdGain8Avx2(g.width, g.height, s.p, gain.data());
      EXPECT_EQ(s.Copy(), want8);
    }
    // The plain loop takes the limit 4095 where the kernels take the depth 12; the two must agree,
    // as 2^12 - 1 = 4095.
    Buffer<uint16_t> p16(n, g.offset, 13, 4095);
    PlainGain<uint16_t>(n, p16.p, gain.data(), 4095);
    if (sse41) {
      Buffer<uint16_t> s(n, g.offset, 13, 4095);
      SimdGain16Sse(g.width, g.height, s.p, 12, gain.data());
      EXPECT_EQ(s.Copy(), p16.Copy());
    }
    if (avx2) {
      Buffer<uint16_t> s(n, g.offset, 13, 4095);
      SimdGain16Avx2(g.width, g.height, s.p, 12, gain.data());
      EXPECT_EQ(s.Copy(), p16.Copy());
    }
    // The unsharp-mask kernels below are called without a further check, so processors lacking
    // AVX2 leave here.
    if (!avx2) continue;
    for (int thr : {0, 10}) {
      // An amount of 128 adds the difference to the blur once, since the product is shifted right
      // by 7. So 0 adds nothing, 64 adds half and 640 five times. At 5000 a difference of 255
      // gives a product of 1275000, far beyond 16 bits.
      for (int amount : {0, 64, 200, 640, 4095, 5000}) {
        size_t m8 = FrameSamples<uint8_t>(g);
        Buffer<uint8_t> src(m8, g.offset, 14, 255), blur(m8, g.offset, 15, 255);
        // Both destinations hold the same random samples beforehand, so a position written by just
        // one path is noticed.
        Buffer<uint8_t> d1(m8, g.offset, 16, 255), d2(m8, g.offset, 16, 255);
        SimdUsm8(src.p, blur.p, d1.p, g.width, g.height, g.channels, amount, thr);
        PlainUsm(src.p, blur.p, d2.p, g.width, g.height, g.channels, 8, amount, thr);
        EXPECT_EQ(d1.Copy(), d2.Copy());
        size_t m16 = FrameSamples<uint16_t>(g);
        Buffer<uint16_t> s16(m16, g.offset, 14, 4095), b16(m16, g.offset, 15, 4095);
        Buffer<uint16_t> e1(m16, g.offset, 16, 4095), e2(m16, g.offset, 16, 4095);
        SimdUsm16(s16.p, b16.p, e1.p, g.width, g.height, g.channels, 12, amount, thr);
        PlainUsm(s16.p, b16.p, e2.p, g.width, g.height, g.channels, 12, amount, thr);
        EXPECT_EQ(e1.Copy(), e2.Copy());
      }
    }
  }
}

// Fixed results pin down the arithmetic itself. The comparisons above would still pass if a kernel
// and its plain loop shared the same mistake.
TEST(SimdKernels, Goldens) {
  uint16_t v[3] = {0, 65535, 4095};
  SimdNegative16Sse(v, 3, 1, 1, 16);
  EXPECT_EQ(v[0], 65535);
  EXPECT_EQ(v[1], 0);
  // At 12 bits the negative is 4095 minus the sample, modulo 65536: 4095 - 5000 = -905, stored as
  // 64631. Input above the maximum wraps and is not clamped.
  uint16_t w[2] = {4095, 5000};
  SimdNegative16Sse(w, 2, 1, 1, 12);
  EXPECT_EQ(w[0], 0);
  EXPECT_EQ(w[1], 64631);
  // The constant subtraction wraps: 3 - 5 = -2 is stored as 254. The floor subtraction below stops
  // at 0 for the same numbers.
  uint8_t x[1] = {3};
  SimdSubConst8Sse(x, 1, 1, 5);
  EXPECT_EQ(x[0], 254);
  uint8_t y[2] = {3, 5};
  SimdSubFloor8(2, 1, y, 5);
  EXPECT_EQ(y[0], 0);
  EXPECT_EQ(y[1], 0);
  // The count -2 moves the top bit down two places, and zeros enter from the left: the sample is
  // shifted as unsigned.
  uint16_t s[1] = {0x8000};
  SimdShift16Sse(s, 1, 1, -2);
  EXPECT_EQ(s[0], 0x2000);
  // Clipping at 12 bits lowers 5000 to 4095 and leaves a sample that is already at the limit.
  uint16_t c[2] = {5000, 4095};
  SimdClip16Sse(c, 2, 1, 1, 12);
  EXPECT_EQ(c[0], 4095);
  EXPECT_EQ(c[1], 4095);
  uint8_t g8[1] = {200};
  uint32_t gain[1] = {8192};
  PlainGain<uint8_t>(1, g8, gain, 255);
  EXPECT_EQ(g8[0], 255);
  // A difference of exactly the threshold leaves the sample; -1 * 64 >> 7 rounds down.
  EXPECT_EQ(UsmOne<uint8_t>(20, 10, 128, 10, 255), 20);
  // The blur is above the sample, so the difference is -1 and -64 >> 7 is -1, giving 19. Division
  // truncating toward zero would leave 20.
  EXPECT_EQ(UsmOne<uint8_t>(20, 21, 64, 0, 255), 19);
}

// A negative that ran over the whole buffer would also turn the sixteenth byte of each row into
// 255 - 7 = 248. The checks take the first and last sample of a row and the byte behind them.
TEST(SimdKernels, RowsWithGapsKeepTheirStrideBytes) {
  // Width 5, 3 channels: 15 bytes per row at a stride of 16.
  std::vector<uint8_t> img(16 * 3, 7);
  PlNegative8(img.data(), 5, 3, 3, true);
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(img[r * 16], 248);
    EXPECT_EQ(img[r * 16 + 14], 248);
    EXPECT_EQ(img[r * 16 + 15], 7);
  }
}

// 8-bit tables by byte permutes (where the processor has them) against the plain loops: the
// level and white-balance tables on three- and four-sample images (fourth sample and stride
// bytes untouched) and the raw white balance on mosaics, at odd sizes.
// Tables of 8-bit samples (byte permutes) and of 16-bit samples (scalar lookups, words loaded
// and stored whole) against the plain loop: every period, the fourth sample kept, row tails.
template <typename T>
void TablesEqualPlainLoops() {
  std::mt19937 rng(9);
  // One entry for each value of T, 256 or 65536, so no sample can index outside a table.
  const size_t size = size_t(1) << (8 * sizeof(T));
  std::vector<T> tables[3];
  for (auto& t : tables) {
    t.resize(size);
    // Random entries make a lookup in the wrong table or at a neighbouring index very likely to
    // change the result.
    for (auto& v : t) v = T(rng());
  }
  const T* t[3] = {tables[0].data(), tables[1].data(), tables[2].data()};
  const VectorFeatures plain = vector_levels::kPlain;
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << "x" << g.channels << " " << sizeof(T));
    const int w = g.width, h = g.height, c = g.channels;
    Buffer<T> image(FrameSamples<T>(g), g.offset, 4, uint32_t(size - 1));
    Buffer<T> mosaic(size_t(w) * h, g.offset, 5, uint32_t(size - 1));
    // Runs the step on two equal copies, first with the detected features and then with the plain
    // level forced. The override is dropped before returning; otherwise the fast run of the next
    // call would be plain too. The step has to work only on the pointer it is given, as it runs
    // twice.
    auto both = [&](const Buffer<T>& in, auto step) {
      std::vector<T> fast = in.Copy(), slow = in.Copy();
      step(fast.data());
      SetCpuFeaturesForTest(plain);
      step(slow.data());
      SetCpuFeaturesForTest(std::nullopt);
      EXPECT_EQ(fast, slow);
    };
    // Passing one table three times covers images whose samples share a curve; distinct tables
    // show that each sample uses its own.
    for (bool sameTables : {false, true}) {
      const T* t1 = sameTables ? t[0] : t[1];
      const T* t2 = sameTables ? t[0] : t[2];
      both(image, [&](T* p) { PlLutCpu<T>(p, w, h, c, t[0], t1, t2, false); });
    }
    both(image, [&](T* p) { PlLutCpu<T>(p, w, h, c, t[0], t[1], t[2], true); });
    if (c >= 3)
      for (bool bgr : {false, true})
        both(image, [&](T* p) { PlWhiteBalanceRgb<T>(t[0], t[1], t[2], w, h, p, c, bgr); });
    // The mosaic has one sample per pixel, and the four pattern numbers cover each Bayer
    // arrangement.
    for (unsigned pattern = 0; pattern < 4; ++pattern)
      both(mosaic, [&](T* p) { PlWhiteBalanceRaw<T>(pattern, t[0], t[1], t[2], w, h, p); });
  }
}

TEST(SimdKernels, TablesEqualPlainLoops) {
  TablesEqualPlainLoops<uint8_t>();
  TablesEqualPlainLoops<uint16_t>();
}

// Four 65536-entry tables of random entries, each between inaccessible pages: a read before or
// past a table faults.
class GuardedTables {
 public:
  // Reserves the whole range as inaccessible, then opens one window per table. A failing call
  // leaves the remaining pointers null. Since the tables are set in order, a non-null t[3] proves
  // that all four exist, and the test asserts just that.
  GuardedTables() {
    void* m = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    std::mt19937 rng(21);
    for (size_t k = 0; k < 4; ++k) {
      // Table 0 starts at byte 65536 and table 1 at 65536 + 196608 = 262144. mprotect needs
      // page-aligned addresses, which multiples of 65536 give for pages up to that size.
      uint8_t* at = base_ + kGuard + k * (kTable + kGuard);
      if (mprotect(at, kTable, PROT_READ | PROT_WRITE) != 0) return;
      t[k] = reinterpret_cast<uint16_t*>(at);
      for (size_t i = 0; i < 65536; ++i) t[k][i] = uint16_t(rng());
    }
  }
  // One call releases tables and guards together, also after a constructor that stopped halfway.
  // base_ stays null if the mapping itself failed.
  ~GuardedTables() {
    if (base_) munmap(base_, kSize);
  }
  // A copy would hold the same mapping and unmap it a second time.
  GuardedTables(const GuardedTables&) = delete;
  GuardedTables& operator=(const GuardedTables&) = delete;
  uint16_t* t[4] = {};

 private:
  // A guard of 65536 bytes catches an index up to 32768 entries outside a table on either side.
  // The total is one leading guard plus four pairs of table and guard, 851968 bytes.
  static constexpr size_t kGuard = 65536, kTable = 65536 * 2, kSize = kGuard + 4 * (kTable + kGuard);
  uint8_t* base_ = nullptr;
};

// The 16-bit table rows against a lookup written here: samples over the whole 16-bit range (the
// first and last entries among them), every period, a fourth table or none, lengths around the
// kernel's steps with every tail, starts off the vector alignment, at every processor level.
// Samples outside the row stay.
TEST(SimdKernels, Lut16RowsEqualTableLookup) {
  std::vector<size_t> lengths;
  // Zero is included: an empty row has to leave the block alone.
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 383, 384, 385, 1021, 4099, 16417}) lengths.push_back(n);
  std::mt19937 rng(22);
  GuardedTables g;
  ASSERT_NE(g.t[3], nullptr);
  for (int period = 1; period <= 4; ++period)
    for (bool fourth : {true, false}) {
      // The fourth table is used with period 4 only, so shorter periods would repeat the same run.
      if (!fourth && period < 4) continue;
      // A null entry means that samples at that place in the period are kept. Entries at or beyond
      // the period are null as well and not looked up by the reference.
      const uint16_t* tables[4] = {g.t[0], period > 1 ? g.t[1] : nullptr, period > 2 ? g.t[2] : nullptr,
                                   period > 3 && fourth ? g.t[3] : nullptr};
      for (size_t n : lengths) {
        const size_t lead = n % 4;  // samples before the row, from a 64-byte boundary
        // Aligning uses up at most 31 samples, so more than 64 samples remain behind the row to
        // show writes past its end.
        std::vector<uint16_t> block(n + lead + 64 + 32);
        uint16_t* row = reinterpret_cast<uint16_t*>((uintptr_t(block.data()) + 63) & ~uintptr_t(63)) + lead;
        for (auto& v : block) v = uint16_t(rng());
        // Puts 0 at even and 65535 at odd multiples of 5: index 0, 5 and 10 hold 0, 65535 and 0.
        // The last entry lies directly before a guard page, so a load reaching past it faults.
        for (size_t i = 0; i < n; i += 5) row[i] = i % 2 ? 65535 : 0;
        const std::vector<uint16_t> before = block;
        std::vector<uint16_t> want = block;
        // The reference row sits at the same index in its own copy, so whole blocks can be
        // compared, surroundings included.
        uint16_t* wantRow = want.data() + (row - block.data());
        for (size_t i = 0; i < n; ++i)
          if (const uint16_t* t = tables[i % size_t(period)]) wantRow[i] = t[wantRow[i]];
        AtEveryLevel([&] {
          SCOPED_TRACE(testing::Message() << "period " << period << " fourth " << fourth << " n " << n);
          // The row is changed in place, so each level starts from the saved block. Both vectors
          // have the same size, so the assignment reuses the storage and row stays valid.
          block = before;
          const bool done = SimdLut16Row(row, n, tables, period);
          // AVX2 alone is not enough; without BMI1 the function must refuse and leave the block
          // exactly as it was.
          EXPECT_EQ(done, Cpu().avx2 && Cpu().bmi);
          EXPECT_TRUE(block == (done ? want : before));
        });
      }
    }
}

// The vector rows of the bilinear demosaic give the plain loop's output at every processor
// level: random full-range mosaics, odd sizes around the vector widths, every pattern and
// order, 3 and 4 samples (the fourth keeps its old value), both row orders.
template <typename T>
void BilinearRowsEqualPlain(uint32_t max) {
  std::mt19937 rng(5);
  for (auto [w, h] : {std::pair{5, 5}, {21, 7}, {37, 6}, {67, 9}, {101, 5}, {203, 5}})
    for (unsigned p = 0; p < 4; ++p)
      for (bool bgr : {false, true})
        for (int ch : {3, 4})
          for (bool up : {false, true}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " p" << p << " bgr" << bgr
                                            << " ch" << ch << " up" << up);
            uint8_t table[16];
            FillBayerTable(table, bgr);
            std::vector<T> raw(size_t(w) * h);
            for (T& v : raw) v = T(rng() % (max + 1));
            std::vector<T> before(RowStride<T>(size_t(w) * ch) * h);
            // Random old contents reveal a write to the fourth sample or the row padding, which a
            // zeroed buffer could hide.
            for (T& v : before) v = T(rng());
            // Each run starts from the same old output. The captures w = w and h = h are needed
            // because C++17 lambdas cannot capture structured bindings directly.
            auto run = [&, w = w, h = h] {
              std::vector<T> out = before;
              // The sample order is a template argument, so the loop variable has to select
              // between two instantiations.
              if (bgr)
                PlDemosaicLinear<T, true>(p, table, w, h, raw.data(), out.data(), sizeof(T) * 8, ch, up);
              else
                PlDemosaicLinear<T, false>(p, table, w, h, raw.data(), out.data(), sizeof(T) * 8, ch, up);
              return out;
            };
            // No reset is needed after the reference run, because AtEveryLevel sets its own levels
            // and drops the override at its end.
            SetCpuFeaturesForTest(vector_levels::kPlain);
            const std::vector<T> want = run();
            AtEveryLevel([&] { EXPECT_EQ(run(), want); });
          }
}

TEST(SimdKernels, BilinearRowsEqualPlainLoop) {
  BilinearRowsEqualPlain<uint8_t>(255);
  BilinearRowsEqualPlain<uint16_t>(65535);
}

// Black level of mosaics with the SIMD switch on equals the plain loop at every level: odd
// widths, every pattern, offsets from 0 to the sample maximum.
TEST(SimdKernels, MosaicBlackLevelEqualsPlainLoop) {
  for (const Geometry& g : kGeometries)
    for (unsigned pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " p" << pattern);
      const int w = g.width, h = g.height;
      Buffer<uint8_t> m8(size_t(w) * h, g.offset, 6, 255);
      Buffer<uint16_t> m16(size_t(w) * h, g.offset, 7, 65535);
      // One offset per colour, with 0 and the sample maximum in different places for the two
      // widths.
      const int32_t off8[3] = {0, 37, 255}, off16[3] = {4095, 0, 65535};
      std::vector<uint8_t> want8 = m8.Copy();
      std::vector<uint16_t> want16 = m16.Copy();
      // The last argument false asks for the plain loop, so the reference can be computed before a
      // level is forced.
      PlBlackBalanceRaw<uint8_t>(pattern, off8, w, h, want8.data(), false);
      PlBlackBalanceRaw<uint16_t>(pattern, off16, w, h, want16.data(), false);
      AtEveryLevel([&] {
        // The function works in place, so each level needs its own copy of the mosaic.
        std::vector<uint8_t> got8 = m8.Copy();
        std::vector<uint16_t> got16 = m16.Copy();
        PlBlackBalanceRaw<uint8_t>(pattern, off8, w, h, got8.data(), true);
        PlBlackBalanceRaw<uint16_t>(pattern, off16, w, h, got16.data(), true);
        EXPECT_EQ(got8, want8);
        EXPECT_EQ(got16, want16);
      });
    }
}

}  // namespace

// Black level of colour images with the SIMD switch on equals the plain loop at every level:
// 3 and 4 samples (the fourth and the row padding stay), both orders, offsets up to the maximum.
TEST(SimdKernels, ColourBlackLevelEqualsPlainLoop) {
  for (const Geometry& base : kGeometries)
    for (int c : {3, 4})
      for (bool bgr : {false, true}) {
        // Replaces the channel count of the shape, so that single-sample shapes also serve as
        // colour images and each size runs with 3 and 4 samples.
        const Geometry g{base.width, base.height, c, base.offset};
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << "x" << c << " bgr" << bgr);
        Buffer<uint8_t> i8(FrameSamples<uint8_t>(g), g.offset, 8, 255);
        Buffer<uint16_t> i16(FrameSamples<uint16_t>(g), g.offset, 9, 65535);
        const int32_t off8[3] = {255, 0, 41}, off16[3] = {1, 65535, 1023};
        std::vector<uint8_t> want8 = i8.Copy();
        std::vector<uint16_t> want16 = i16.Copy();
        PlBlackBalanceRgb<uint8_t>(off8, g.width, g.height, want8.data(), c, bgr, false);
        PlBlackBalanceRgb<uint16_t>(off16, g.width, g.height, want16.data(), c, bgr, false);
        AtEveryLevel([&] {
          std::vector<uint8_t> got8 = i8.Copy();
          std::vector<uint16_t> got16 = i16.Copy();
          PlBlackBalanceRgb<uint8_t>(off8, g.width, g.height, got8.data(), c, bgr, true);
          PlBlackBalanceRgb<uint16_t>(off16, g.width, g.height, got16.data(), c, bgr, true);
          EXPECT_EQ(got8, want8);
          EXPECT_EQ(got16, want16);
        });
      }
}
