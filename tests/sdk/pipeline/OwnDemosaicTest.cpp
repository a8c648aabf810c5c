// The library's own VNG, edge-directed and AHD demosaics: shared properties for all three,
// then goldens of each.
#include "sdk/pipeline/OwnDemosaic.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sdk/pipeline/Demosaic.h"
#include "tests/sdk/pipeline/DemosaicReference.h"
#include "tests/sdk/pipeline/StageFixture.h"
#include "tests/sim/BayerScene.h"

namespace {

enum class Algo { kVng, kEdge, kAhd };
const Algo kAlgos[] = {Algo::kVng, Algo::kEdge, Algo::kAhd};
const char* Name(Algo a) { return a == Algo::kVng ? "vng" : a == Algo::kEdge ? "edge" : "ahd"; }

template <typename T>
struct DemosaicRun {
  DemosaicRun(Algo a, int w, int h) : algo(a), width(w), height(h) {}
  Algo algo;
  int width, height, channels = 3, bitDepth = sizeof(T) == 1 ? 8 : 16;
  bool bgr = false, upsideDown = true;
  unsigned pattern = 0;
  T fill = 0;  // previous contents of the output
  std::unique_ptr<Pipeline<T>> pl;

  size_t Stride() const { return PlOutStride<T>(width, channels); }

  std::vector<T> operator()(const std::vector<T>& raw) {
    if (!pl) pl = MakeStagePipeline<T>(width, height, channels, bgr, bitDepth);
    std::vector<T> out(Stride() * height, fill);
    const uint8_t* table = pl->bayerTable;
    const uint8_t p = static_cast<uint8_t>(pattern), bd = static_cast<uint8_t>(bitDepth),
                  ch = static_cast<uint8_t>(channels), up = upsideDown;
    if (algo == Algo::kVng) {
      PlDemosaicVng<T>(p, table, width, height, raw.data(), out.data(), bd, ch, up);
    } else if (algo == Algo::kEdge) {
      PlDemosaicEdge<T>(p, table, width, height, raw.data(), out.data(), bd, ch, up);
    } else if constexpr (sizeof(T) == 1) {
      (bgr ? PlDemosaicAhdBgr8 : PlDemosaicAhdRgb8)(*pl, p, table, width, height, raw.data(), out.data(), ch, up);
    } else {
      (bgr ? PlDemosaicAhdBgr16 : PlDemosaicAhdRgb16)(*pl, p, table, width, height, raw.data(), out.data(), ch, up);
    }
    return out;
  }
  // Sample k of sensor pixel (x, y) of an output made with this run's settings.
  T At(const std::vector<T>& out, int x, int y, int k) const {
    const int row = upsideDown ? y : height - 1 - y;
    return out[row * Stride() + static_cast<size_t>(x) * channels + k];
  }
};

template <typename T>
std::vector<T> Noise(int w, int h, int max, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(static_cast<size_t>(w) * h);
  for (auto& s : v) s = static_cast<T>(rng() % (max + 1));
  return v;
}

// Smooth colour scene with an edge: something the interpolations must work on.
template <typename T>
std::vector<T> EdgeScene(unsigned pattern, int w, int h, int max) {
  return sim::MakeMosaic<T>(pattern, w, h, [&](BayerColor c, int x, int y) {
    const int base = (x * 7 + y * 3) % (max / 2) + (x > w / 2 ? max / 3 : 0);
    return static_cast<uint32_t>(std::min(max, base + (c == kBayerRed ? max / 8 : c == kBayerBlue ? max / 16 : 0)));
  });
}

TEST(OwnDemosaic, SmallFramesLeaveOnlyTheBorderRoutinesOutput) {
  for (Algo a : kAlgos)
    for (int w : {3, 4, 7})
      for (int h : {3, 4, 6}) {
        if (w > 4 && h > 4) {
          continue;
        }
        DemosaicRun<uint8_t> run{a, w, h};
        run.fill = 77;
        const auto raw = Noise<uint8_t>(w, h, 255, 5);
        const auto out = run(raw);
        std::vector<uint8_t> border(run.Stride() * h, 77);
        PlDemosaicBorder<uint8_t>(0, run.pl->bayerTable, raw.data(), border.data(), w, h, 8, 3, true);
        EXPECT_EQ(out, border) << Name(a) << " " << w << "x" << h;
        if (w < 4 || h < 4) {
          EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 77));
        }
      }
}

// A flat colour mosaic comes out as that colour (values multiples of 4 for AHD's quarter
// terms), for all patterns and both orders.
TEST(OwnDemosaic, FlatColourMosaic) {
  for (Algo a : kAlgos)
    for (bool bgr : {false, true})
      for (unsigned p = 0; p < 4; ++p) {
        DemosaicRun<uint16_t> run{a, 12, 10};
        run.bgr = bgr;
        run.pattern = p;
        run.bitDepth = 12;
        const auto out = run(sim::FlatMosaic<uint16_t>(p, 12, 10, 2000, 1200, 400));
        const int r = bgr ? 2 : 0, b = 2 - r;
        for (int y = 2; y < 8; ++y)
          for (int x = 2; x < 10; ++x) {
            ASSERT_EQ(run.At(out, x, y, r), 2000) << Name(a) << p << bgr << " " << x << "," << y;
            ASSERT_EQ(run.At(out, x, y, 1), 1200);
            ASSERT_EQ(run.At(out, x, y, b), 400);
          }
      }
}

TEST(OwnDemosaic, UniformGrey) {
  for (Algo a : kAlgos)
    for (int v : {0, 4, 100, 252}) {
      DemosaicRun<uint8_t> run{a, 11, 9};
      const auto out = run(std::vector<uint8_t>(99, static_cast<uint8_t>(v)));
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x)
          for (int k = 0; k < 3; ++k) ASSERT_EQ(run.At(out, x, y, k), v) << Name(a);
    }
}

// B,G,R and R,G,B mirror each other; bottom-up is the rows reversed; 8-bit and 16-bit agree at
// 8 bits; a second run (and a run after a different frame) gives the same image; a fourth
// sample and the row padding keep their contents.
TEST(OwnDemosaic, OrdersRowOrderWidthsAndRepeatability) {
  const int W = 23, H = 17;
  for (Algo a : kAlgos)
    for (unsigned p = 0; p < 4; ++p) {
      SCOPED_TRACE(Name(a));
      const auto raw8 = Noise<uint8_t>(W, H, 255, 11 + p);
      const std::vector<uint16_t> raw16(raw8.begin(), raw8.end());
      DemosaicRun<uint8_t> rgb{a, W, H}, bgr{a, W, H}, down{a, W, H}, four{a, W, H};
      DemosaicRun<uint16_t> wide{a, W, H};
      for (auto* r : {&rgb, &bgr, &down, &four}) r->pattern = p;
      wide.pattern = p;
      wide.bitDepth = 8;
      bgr.bgr = true;
      down.upsideDown = false;
      four.channels = 4;
      four.fill = 201;
      const auto o = rgb(raw8), ob = bgr(raw8), od = down(raw8), o4 = four(raw8);
      const auto o16 = wide(raw16);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(rgb.At(o, x, y, k), bgr.At(ob, x, y, 2 - k)) << x << "," << y;
            ASSERT_EQ(rgb.At(o, x, y, k), down.At(od, x, y, k));
            ASSERT_EQ(rgb.At(o, x, y, k), four.At(o4, x, y, k));
            ASSERT_EQ(rgb.At(o, x, y, k), wide.At(o16, x, y, k));
          }
          ASSERT_EQ(four.At(o4, x, y, 3), 201);
        }
      for (int y = 0; y < H; ++y) ASSERT_EQ(o[y * rgb.Stride() + 3 * W], 0);  // padding untouched (fill 0)
      // Same pipeline, other frame in between: identical output.
      rgb(Noise<uint8_t>(W, H, 255, 99));
      EXPECT_EQ(rgb(raw8), o);
    }
}

// 12 significant bits in 16-bit samples, raw values above 4095: interpolated samples stay in
// range while own samples are copied as they are.
TEST(OwnDemosaic, ClampsInterpolatedSamplesOnly) {
  for (Algo a : kAlgos) {
    DemosaicRun<uint16_t> run{a, 14, 12};
    run.bitDepth = 12;
    auto raw = Noise<uint16_t>(14, 12, 4095, 3);
    raw[6 * 14 + 6] = 6000;  // pattern 0: (6, 6) is green
    const auto out = run(raw);
    for (int y = 2; y < 10; ++y)
      for (int x = 2; x < 12; ++x)
        for (int k = 0; k < 3; ++k) {
          const int own = run.pl->bayerTable[2 * (x & 1) + (y & 1)];
          if (k != own) {
            EXPECT_LE(run.At(out, x, y, k), 4095) << Name(a);
          }
        }
    if (a != Algo::kAhd) {
      EXPECT_EQ(run.At(out, 6, 6, 1), 6000) << Name(a);
    }
  }
}

// Interior of a 5 x 5 frame is the single pixel (2, 2).
TEST(OwnDemosaic, FiveByFiveHasOneInteriorPixel) {
  for (Algo a : kAlgos) {
    DemosaicRun<uint8_t> run{a, 5, 5};
    const auto raw = Noise<uint8_t>(5, 5, 255, 8);
    const auto out = run(raw);
    std::vector<uint8_t> border(run.Stride() * 5, 0);
    PlDemosaicBorder<uint8_t>(0, run.pl->bayerTable, raw.data(), border.data(), 5, 5, 8, 3, true);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
        if (x != 2 || y != 2) {
          for (int k = 0; k < 3; ++k) ASSERT_EQ(run.At(out, x, y, k), border[y * run.Stride() + x * 3 + k]);
        }
  }
}

// The library routines give bit for bit what the pixel-by-pixel versions give, on noise (every
// clamp, every direction), on a smooth scene with an edge (the guided ratios, the chosen
// candidates) and on noise with samples above the bit depth, at odd and even sizes, in all
// patterns, both orders, both row orders and with three and four samples per pixel.
template <typename T>
void ExpectSameAsReference(DemosaicRun<T>& run, int bitDepth, const std::vector<T>& raw) {
  run.bitDepth = bitDepth;
  run.pl->bitDepth = static_cast<uint8_t>(bitDepth);
  run.fill = 201;
  const auto out = run(raw);
  const int w = run.width, h = run.height;
  std::vector<T> want(run.Stride() * h, 201);
  const uint8_t p = static_cast<uint8_t>(run.pattern), bd = static_cast<uint8_t>(bitDepth),
                ch = static_cast<uint8_t>(run.channels), up = run.upsideDown;
  const uint8_t* table = run.pl->bayerTable;
  if (run.algo == Algo::kVng) ref::Vng<T>(p, table, w, h, raw.data(), want.data(), bd, ch, up);
  if (run.algo == Algo::kEdge) ref::Edge<T>(p, table, w, h, raw.data(), want.data(), bd, ch, up);
  if (run.algo == Algo::kAhd) ref::Ahd<T>(bd, run.bgr ? 2 : 0, p, table, w, h, raw.data(), want.data(), ch, up);
  ASSERT_EQ(out.size(), want.size());
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(out[i], want[i]) << Name(run.algo) << " " << w << "x" << h << " p" << run.pattern << " bgr" << run.bgr
                               << " ch" << run.channels << " up" << run.upsideDown << " bits" << bitDepth
                               << " at sample " << i;
}

TEST(OwnDemosaic, SameAsThePixelByPixelVersions) {
  struct Case {
    int w, h, channels;
    bool up;
  };
  const Case cases[] = {{5, 5, 3, true}, {6, 7, 4, false}, {23, 17, 3, true}, {37, 30, 4, true}, {64, 41, 3, false}};
  for (const Case& c : cases)
    for (bool bgr : {false, true}) {
      // One pipeline of each width per size and order; the AHD working images are reused.
      DemosaicRun<uint8_t> r8{Algo::kVng, c.w, c.h};
      DemosaicRun<uint16_t> r16{Algo::kVng, c.w, c.h};
      r8.channels = r16.channels = c.channels;
      r8.upsideDown = r16.upsideDown = c.up;
      r8.bgr = r16.bgr = bgr;
      r8.pl = MakeStagePipeline<uint8_t>(c.w, c.h, c.channels, bgr, 8);
      r16.pl = MakeStagePipeline<uint16_t>(c.w, c.h, c.channels, bgr, 16);
      for (Algo a : kAlgos)
        for (unsigned p = 0; p < 4; ++p) {
          r8.algo = r16.algo = a;
          r8.pattern = r16.pattern = p;
          const unsigned seed = static_cast<unsigned>(c.w * 31 + c.h + p);
          ExpectSameAsReference<uint8_t>(r8, 8, Noise<uint8_t>(c.w, c.h, 255, seed));
          ExpectSameAsReference<uint8_t>(r8, 8, EdgeScene<uint8_t>(p, c.w, c.h, 255));
          // 12 significant bits with some samples above them, and the full 16 bits.
          ExpectSameAsReference<uint16_t>(r16, 12, Noise<uint16_t>(c.w, c.h, 6000, seed));
          ExpectSameAsReference<uint16_t>(r16, 16, Noise<uint16_t>(c.w, c.h, 65535, seed + 1));
          ExpectSameAsReference<uint16_t>(r16, 16, EdgeScene<uint16_t>(p, c.w, c.h, 65535));
          if (HasFatalFailure()) return;
        }
    }
}

// Edge-directed: green at a colour site along the smallest gradient (up, 40): 90.
TEST(EdgeDemosaic, GreenAlongTheSmoothestDirection) {
  std::vector<uint8_t> raw(9 * 9, 100);
  auto s = [&](int x, int y) -> uint8_t& { return raw[y * 9 + x]; };
  s(4, 3) = 80;
  s(4, 5) = 120;
  s(4, 6) = 140;
  s(3, 4) = 60;
  s(5, 4) = 200;
  DemosaicRun<uint8_t> run{Algo::kEdge, 9, 9};
  run.pattern = 1;  // (4, 4) is red
  const auto out = run(raw);
  EXPECT_EQ(run.At(out, 4, 4, 1), 90);
  EXPECT_EQ(run.At(out, 4, 4, 0), 100);
}

// Edge-directed: colour at a green site follows the green profile, or the mean with the
// curvature correction when green is not monotonic.
TEST(EdgeDemosaic, GuidedInterpolationAtGreenSites) {
  // Pattern 0: (4, 2) is green with red sites at (3, 2) and (5, 2). Columns 3 and 5 are flat
  // along the column, so pass 1 takes direction up there and yields the greens gl and gr.
  for (bool monotonic : {true, false}) {
    std::vector<uint16_t> raw(9 * 7, 100);
    auto s = [&](int x, int y) -> uint16_t& { return raw[y * 9 + x]; };
    const int gl = monotonic ? 50 : 80, gr = monotonic ? 150 : 80;
    for (int y = 0; y < 7; ++y) {
      s(3, y) = static_cast<uint16_t>(y % 2 ? gl : 20);
      s(5, y) = static_cast<uint16_t>(y % 2 ? gr : 60);
    }
    DemosaicRun<uint16_t> run{Algo::kEdge, 9, 7};
    run.bitDepth = 8;
    const auto out = run(raw);
    ASSERT_EQ(run.At(out, 3, 2, 1), gl);
    ASSERT_EQ(run.At(out, 5, 2, 1), gr);
    EXPECT_EQ(run.At(out, 4, 2, 0), monotonic ? 40 : 50);
  }
}

// AHD: each of the five green terms is truncated on its own: 50 + 50 + 1 - 0 - 0 = 101.
TEST(AhdDemosaic, HorizontalGreenTruncatesPerTerm) {
  std::vector<uint8_t> raw(9 * 9, 40);
  for (int x = 0; x < 9; ++x) raw[4 * 9 + x] = (x % 2) ? 100 : 3;
  DemosaicRun<uint8_t> run{Algo::kAhd, 9, 9};
  run.pattern = 1;  // (4, 4) is red, row 4 holds red and green
  run(raw);
  const auto& work = run.pl->stage.ahd;
  EXPECT_EQ(work.horz[4 * run.Stride() + 4 * 3 + 1], 101);
}

// AHD: a grey frame with a straight step between two levels (multiples of 4) is reproduced
// exactly at least four pixels inside the frame.
TEST(AhdDemosaic, StraightStepIsReproduced) {
  for (bool vertical : {true, false}) {
    const int W = 16, H = 14;
    std::vector<uint8_t> raw(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) raw[y * W + x] = (vertical ? x < 8 : y < 7) ? 40 : 200;
    DemosaicRun<uint8_t> run{Algo::kAhd, W, H};
    const auto out = run(raw);
    for (int y = 4; y < H - 4; ++y)
      for (int x = 4; x < W - 4; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(run.At(out, x, y, k), raw[y * W + x]) << x << "," << y;
  }
}

TEST(AhdDemosaic, YCbCrConversion) {
  uint8_t y, cb, cr;
  PlRgbToYCbCr8(255, 255, 255, &y, &cb, &cr, 8);
  EXPECT_EQ(y, 235);
  EXPECT_EQ(cb, 128);
  EXPECT_EQ(cr, 128);
  uint16_t y16, cb16, cr16;
  PlRgbToYCbCr16(0, 0, 4095, &y16, &cb16, &cr16, 12);  // k = 16
  EXPECT_EQ(y16, static_cast<uint16_t>(0.09790588235294118 * 4095 + 256));
  EXPECT_EQ(cb16, static_cast<uint16_t>(0.4392156862745098 * 4095 + 2048));
  PlRgbToYCbCr16(0, 0, 6000, &y16, &cb16, &cr16, 12);  // unclamped raw sample in a candidate
  EXPECT_EQ(cb16, 4095);
}

// A frame larger than the working blocks were made for is refused after the border.
TEST(AhdDemosaic, LargerFrameThanTheBlocksIsNotOverrun) {
  DemosaicRun<uint8_t> small{Algo::kAhd, 8, 8};
  small(Noise<uint8_t>(8, 8, 255, 1));
  DemosaicRun<uint8_t> big{Algo::kAhd, 16, 16};
  big.pl = std::move(small.pl);
  big.pl->width = 16;
  big.pl->height = 16;
  const auto raw = Noise<uint8_t>(16, 16, 255, 2);
  const auto out = big(raw);
  std::vector<uint8_t> border(big.Stride() * 16, 0);
  PlDemosaicBorder<uint8_t>(0, big.pl->bayerTable, raw.data(), border.data(), 16, 16, 8, 3, true);
  EXPECT_EQ(out, border);
}

}  // namespace
