// Whole outputs (images and histograms) of the frame entries over a table of settings, with and
// without a histogram asked for, pinned by
// digests of the outputs the pipeline made before its stages were rearranged for speed. A speed
// change that alters a single sample of any case fails here. Every case also runs with 1 and 3 workers, which must
// give the same bytes as the frame thread alone, and at every lower vector level the processor
// has (AVX2 without AVX-512, AVX2 without BMI1, SSE only, none), which must give the same bytes too. Each case is a
// test of its own (named after its row), so that sharded runs spread the table over processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "sdk/base/Log.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "tests/sdk/pipeline/PipelineObjectFixture.h"
#include "tests/sdk/pipeline/VectorLevels.h"

namespace {

enum DigestExtra : uint16_t {
  kVignet = 1,
  kSharpen = 2,
  kDefect = 4,
  kNegative = 8,
  kPseudo = 16,
  kRotate180 = 32,
  kRotate90 = 64,
  kRotate270 = 128,
  kNoHistogram = 256,  // no histogram asked for: the bands then have nothing to count
  kNoCurve = 512       // a camera without a tone-mapping curve
};

struct DigestCase {
  const char* name;
  int bits;              // 8: the 8-bit build on RAW8; else the 16-bit build on RAW<bits>
  uint32_t outputMode;   // 0: 24-bit, 1: 48-bit
  bool wide;             // also ask for the 16-bit frame beside the 8-bit one
  uint8_t demosaic;      // video demosaic mode
  int32_t hsb[3];
  int32_t contrast, gamma;
  int32_t wb[3];         // red, green, blue gains (256 neutral)
  int16_t black;         // black offset of all three colours
  uint8_t mirror;        // bit 0 left-right, bit 1 top-bottom
  uint8_t decimation;
  bool region;           // a region at odd offsets
  bool mono;
  bool levels;
  bool fastPaths;        // own vector kernels and image primitives
  uint64_t digest;
  uint16_t extra = 0;    // DigestExtra bits
};

// clang-format off
const DigestCase kDigestCases[] = {
  // name               bits out wide dm  hsb            con gam  wb             blk  mir dec roi    mono   lvl    fast   digest
  {"plain16",            12, 0, false, 0, {0, 128, 0},    0, 100, {256, 256, 256},  0, 0, 1, false, false, false, true, 0x30d855d5bf9d4154},
  {"colour16",           12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x3b3ff9aa94a37034},
  {"colourPlain16",      12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0x3b3ff9aa94a37034},
  {"hueTone16",          12, 0, false, 0, {25, 170, 10}, 40, 130, {256, 256, 256},  0, 0, 1, false, false, true,  true, 0x4034e3e8d87ab97c},
  {"wbOnly16",           12, 0, false, 0, {0, 128, 0},    0, 100, {310, 256, 280},  0, 0, 1, false, false, false, true, 0xa5a65d54f6c7a9b8},
  {"blackOnly16",        12, 0, false, 0, {0, 128, 0},    0, 100, {256, 256, 256}, 80, 0, 1, false, false, false, true, 0xec1af4b81d1e9800},
  {"mode1",              12, 0, false, 1, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x73a8280b4fd1bb04},
  {"mode1Plain",         12, 0, false, 1, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0x73a8280b4fd1bb04},
  {"mode1Plain8",         8, 0, false, 1, {0, 150, 0},   20, 110, {300, 256, 350},  8, 2, 1, true,  false, false, false, 0x3a3748670e5aab2c},
  {"mode2",              12, 0, false, 2, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x4a67a0066c4acfb0},
  {"mode3",              12, 0, false, 3, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xd146e0366b2937b8},
  {"mode4",              12, 0, false, 4, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x0fba931680efd72c},
  {"mode4Plain",         12, 0, false, 4, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0x3b3ff9aa94a37034},
  {"mirrorX",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, true, 0x6c378faa166f8798},
  {"mirrorY",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0xea7cbcfce6ac3984},
  {"mirrorXY",           12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 3, 1, false, false, false, true, 0xba0f3a7a54628db8},
  {"binned2",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 2, false, false, false, true, 0xc00fd5655bcb19c8},
  {"region",             12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, true,  false, false, true, 0x07d4cae417ba7a2c},
  {"monoOut16",          12, 0, false, 0, {0, 128, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, true,  false, true, 0xb2909ebb9e4920dc},
  {"wide16",             12, 0, true,  0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x437313a608116310},
  {"out48",              12, 1, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x674e6b75ebec7a08},
  {"out48Plain",         12, 1, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0x674e6b75ebec7a08},
  {"raw10",              10, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 16, 1, 1, false, false, false, true, 0xbfff850ae1e5db80},
  {"raw16",              16, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, true,  true, 0x420cd1ff540ceed8},
  {"plain8",              8, 0, false, 0, {0, 128, 0},    0, 100, {256, 256, 256},  0, 0, 1, false, false, false, true, 0x35d47bf19ebe40f4},
  {"colour8",             8, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350},  8, 0, 1, false, false, false, true, 0x0e5e5f70277eab80},
  {"colourPlain8",        8, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350},  8, 0, 1, false, false, false, false, 0x0e5e5f70277eab80},
  {"mode2x8",             8, 0, false, 2, {25, 170, 10}, 40, 130, {300, 256, 350},  8, 3, 1, false, false, true,  true, 0xd2d9649187fd0680},
  {"binned8",             8, 0, false, 4, {0, 150, 0},   20, 110, {300, 256, 350},  8, 1, 2, false, false, false, true, 0x7b059a53ddd733c0},
  {"vignet16",           12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x94c0477569cc2aa8, kVignet},
  {"sharpen16",          12, 0, true,  0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0x7fced6f319a68ddc, kSharpen},
  {"defect16",           12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xe38726adc130f46c, kDefect},
  {"vignet8",             8, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350},  8, 1, 1, false, false, true,  true, 0x7733853a0bbb5a40, kVignet | kSharpen},
  {"monoOut8",            8, 0, false, 0, {0, 128, 0},   20, 110, {300, 256, 350},  8, 0, 1, false, true,  true,  true, 0x424b2f329b642930},
  // The output step's colour map, negative and turns, alone and with mirrors, wide output and grey.
  {"negative16",         12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, true, 0x635b60a919415668, kNegative},
  {"negativePlain16",    12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, false, 0x635b60a919415668, kNegative},
  {"pseudo16",           12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, true,  true, 0xfdf2041f18e4e134, kPseudo},
  {"pseudoMono16",       12, 0, false, 0, {0, 128, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, true,  false, true, 0xcd8521f8cef50780, kPseudo | kNegative},
  {"pseudoWide16",       12, 0, true,  0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 3, 1, false, false, false, true, 0x590498b279c74858, kPseudo | kNegative},
  {"turn180",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, true, 0xea7cbcfce6ac3984, kRotate180},
  {"turn180Region",      12, 0, false, 1, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, true,  false, false, true, 0x4c9a7e71fadbfc80, kRotate180 | kNegative},
  {"turn90",             12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0x8d84d44a713b28cc, kRotate90},
  {"turn270",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, true, 0xbbe06b59813dcf90, kRotate270 | kPseudo},
  {"turn90Binned",       12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 2, false, false, false, true, 0xe64f3f863f29127c, kRotate90 | kNegative},
  {"turn90Plain8",        8, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350},  8, 1, 1, false, false, false, false, 0x74cdb1c1efb0ad90, kRotate90 | kPseudo},
  // Without a histogram, as a live view runs most frames.
  {"colourQuiet16",      12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xd9e3e2032ef4ee58, kNoHistogram},
  {"colourPlainQuiet16", 12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0xd9e3e2032ef4ee58, kNoHistogram},
  {"hueToneQuiet16",     12, 0, false, 0, {25, 170, 10}, 40, 130, {256, 256, 256},  0, 0, 1, false, false, false, true, 0x09d50186dde2fed0, kNoHistogram},
  {"toneOnlyQuiet16",    12, 0, false, 0, {0, 128, 0},  -30,  80, {256, 256, 256},  0, 0, 1, false, false, false, true, 0x5aeaa247f7a34068, kNoHistogram},
  {"levelsQuiet16",      12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, true,  true, 0x66d00122db32af40, kNoHistogram},
  {"mode1Quiet",         12, 0, false, 1, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 3, 1, false, false, false, true, 0x9b2f78506296d108, kNoHistogram},
  {"regionQuiet",        12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 2, true,  false, false, true, 0x27b7e3fa3aa277e8, kNoHistogram},
  {"monoOutQuiet16",     12, 0, false, 0, {0, 128, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, true,  false, true, 0xa66990d3bb4d7efc, kNoHistogram},
  {"wideQuiet16",        12, 0, true,  0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xdac76d6cd31ffd88, kNoHistogram},
  {"raw10Quiet",         10, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 16, 1, 1, false, false, false, true, 0x95b5a221d648b8e8, kNoHistogram},
  {"raw16Quiet",         16, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0x3948e26a804f7e08, kNoHistogram},
  {"negativeQuiet16",    12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, true, 0x9f104359719e24c0, kNoHistogram | kNegative},
  {"turn90Quiet",        12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0xdf0e324f78ef4d80, kNoHistogram | kRotate90 | kPseudo},
  {"colourBare16",       12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xa2782f7730e9b980, kNoHistogram | kNoCurve},
  {"colourBarePlain16",  12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0xa2782f7730e9b980, kNoHistogram | kNoCurve},
  {"toneOnlyBare16",     12, 0, false, 0, {0, 128, 0},  -30,  80, {256, 256, 256},  0, 0, 1, false, false, false, true, 0xd7b8eac68b7c238c, kNoHistogram | kNoCurve},
  {"hueToneBare16",      12, 0, false, 2, {25, 170, 10}, 40, 130, {256, 256, 256},  0, 1, 1, false, false, false, true, 0x988a8519da746238, kNoHistogram | kNoCurve},
  {"levelsBare16",       12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, true,  true, 0xedc55ea67a4ec374, kNoHistogram | kNoCurve},
  {"histogramBare16",    12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x28ec44ffa923f4b0, kNoCurve},
  {"wideBare16",         12, 0, true,  0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xd603ab6c76507d98, kNoHistogram | kNoCurve},
  {"monoOutBare16",      12, 0, false, 0, {0, 128, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, true,  false, true, 0x60c7594f6c508adc, kNoHistogram | kNoCurve},
  {"mode1Bare",          12, 0, false, 1, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 3, 1, false, false, false, true, 0xfd84c90ec5c318e8, kNoHistogram | kNoCurve},
  {"regionBare",         12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 2, true,  false, false, true, 0x01939d6ccf999428, kNoHistogram | kNoCurve},
  {"raw10Bare",          10, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 16, 1, 1, false, false, false, true, 0x59f67e7f00b3657c, kNoHistogram | kNoCurve},
  {"raw16Bare",          16, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0x6a3b4e76bbd69630, kNoHistogram | kNoCurve},
  {"negativeBare16",     12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, true, 0xd146d4948d843d98, kNoHistogram | kNoCurve | kNegative},
  {"turn90Bare",         12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0x189229a3ece0e244, kNoHistogram | kNoCurve | kRotate90 | kPseudo},
  {"turn270Bare",        12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 3, 1, false, false, false, false, 0x59dff83f316ddff0, kNoHistogram | kNoCurve | kRotate270 | kNegative},
  {"colourQuiet8",        8, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350},  8, 0, 1, false, false, false, true, 0x59004f4e41d917e0, kNoHistogram},
};
// clang-format on

uint64_t Fnv(const void* data, size_t n, uint64_t h = 14695981039346656037ull) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

uint8_t FormatOfBits(int bits) { return bits == 8 ? 0 : bits == 10 ? 1 : bits == 12 ? 2 : bits == 14 ? 3 : 4; }

// Restores the switches a pipeline copies when it is made.
struct FastPathSwitches {
  explicit FastPathSwitches(bool on) : saved(PrivateFlags() & (UseIpp | UseSimd)) {
    if (on)
      PrivateFlagOr(UseIpp | UseSimd);
    else
      PrivateFlagClear(UseIpp | UseSimd);
  }
  ~FastPathSwitches() { PrivateFlagPut(saved, UseIpp | UseSimd); }
  uint32_t saved;
};

// The pipeline sizes some working blocks for the model's largest frame and clears them when it
// makes them. The pinned run uses a sensor of 4096 x 3000; the repeats use one just larger than the
// test frame, which keeps them cheap under the sanitizers and shows that no byte depends on it.
// Either comes with a tone-mapping curve or, for the cases that ask, without one.
PlTestModel ModelOf(uint32_t maxWidth, uint32_t maxHeight, bool curve) {
  PlTestModel m(false, 0, maxWidth, maxHeight);
  if (!curve) m.model.curve = 0;
  return m;
}

const DeviceModel& SensorModel(const DigestCase& c) {
  static const PlTestModel curved = ModelOf(4096, 3000, true), bare = ModelOf(4096, 3000, false);
  return (c.extra & kNoCurve) ? bare.model : curved.model;
}

const DeviceModel& SmallModel(const DigestCase& c) {
  static const PlTestModel curved = ModelOf(320, 320, true), bare = ModelOf(320, 320, false);
  return (c.extra & kNoCurve) ? bare.model : curved.model;
}

template <typename T>
uint64_t RunCase(const DigestCase& c, unsigned workers, const DeviceModel& model) {
  constexpr int w = 250, h = 190;  // bands of uneven height; the frame thread takes the rest
  PlCallCounts counts;
  PlPtr<T> pl;
  {
    FastPathSwitches sw(c.fastPaths);
    pl.reset(PL_New<T>(MakePlParams(&model, w, h, FormatOfBits(c.bits), c.outputMode, &counts)));
  }
  PL_SetHSB(*pl, c.hsb);
  PL_SetContrastGamma(*pl, c.contrast, c.gamma);
  if (c.extra & kSharpen) EXPECT_EQ(PL_SetUSM(*pl, 120u | 3u << 16), S_OK);
  PlStage(*pl, kPendWb | kPendLevel | kPendVignet | kPendPseudo, [&](Pipeline<T>& s) {
    for (int k = 0; k < 3; ++k) {
      s.wbGain[k] = c.wb[k];
      s.blackBalance[k] = c.black;
    }
    s.videoDemosaic = c.demosaic;
    s.mirror = c.mirror;
    s.mono = c.mono ? 1 : 0;
    if (c.extra & kVignet) {
      s.vignetEnable = 1;
      s.vignetAmount = 40;
    }
    if (c.extra & kDefect) {
      s.defectT1 = 150;
      s.defectT2 = 150;
    }
    if (c.extra & kNegative) s.flags |= kPlFlagNegative;
    if (c.extra & kRotate180) s.flags |= kPlFlagRotate180;
    if (c.extra & kRotate90) s.flags |= kPlFlagRotate90;
    if (c.extra & kRotate270) s.flags |= kPlFlagRotate270;
    if (c.extra & kPseudo) s.pseudoEnable = 3;
    if (c.levels) {
      s.levelLow[0] = 10;
      s.levelHigh[2] = 200;
      s.levelLow[3] = 5;
      s.levelHigh[3] = 240;
    }
  });
  PlStartWorkers(pl.get(), workers);
  std::vector<T> raw = PlTestScene<T>(1, w, h, c.bits);
  const PlRect roi{3, 5, 3 + 180, 5 + 140};
  const PlRect* region = c.region ? &roi : nullptr;
  const bool eight = c.outputMode == 0;
  // A quarter turn needs room for the turned rows' padding too.
  const bool turned = c.extra & (kRotate90 | kRotate270);
  const size_t samples = std::max(PlOutSamples<uint8_t>(w, h, 3), turned ? PlOutSamples<uint8_t>(h, w, 3) : 0);
  std::vector<uint8_t> out(samples * (eight ? 1 : 2), 0);
  std::vector<uint16_t> out16(c.wide ? PlOutSamples<uint16_t>(w, h, 3) : 0, 0);
  uint64_t d = 0;
  for (int frame = 0; frame < 2; ++frame) {  // the second frame runs on tables the first one settled
    std::vector<T> r = raw;
    std::fill(out.begin(), out.end(), 0);
    std::fill(out16.begin(), out16.end(), 0);
    pl->histogramRequest = (c.extra & kNoHistogram) ? 0 : 3;
    if constexpr (sizeof(T) == 1)
      PlProcessRaw8(pl.get(), r.data(), out.data(), nullptr, region, c.decimation, false, nullptr);
    else
      PlProcessRaw16(pl.get(), r.data(), out.data(), c.wide ? out16.data() : nullptr, region, c.decimation, false,
                     nullptr);
    d = Fnv(out.data(), out.size(), d);
    if (c.wide) d = Fnv(out16.data(), out16.size() * 2, d);
    d = Fnv(pl->histogramStore, sizeof(pl->histogramStore), d);
  }
  return d;
}

uint64_t RunAny(const DigestCase& c, unsigned workers, bool sensor = false) {
  const DeviceModel& model = sensor ? SensorModel(c) : SmallModel(c);
  return c.bits == 8 ? RunCase<uint8_t>(c, workers, model) : RunCase<uint16_t>(c, workers, model);
}

// The test's name already says which row; its bytes say nothing more.
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class FrameOutputDigest : public testing::TestWithParam<DigestCase> {};

TEST_P(FrameOutputDigest, EveryCaseGivesTheBytesOfThePinnedPipeline) {
  const DigestCase& c = GetParam();
  const uint64_t d0 = RunAny(c, 0, true);
  EXPECT_EQ(d0, c.digest) << "output differs from the pinned pipeline";
  for (unsigned n : {0u, 1u, 3u}) EXPECT_EQ(RunAny(c, n), d0) << n << " workers";
  const VectorFeatures lower[] = {vector_levels::kAvx2, vector_levels::kAvx2NoBmi, vector_levels::kSse41,
                                  vector_levels::kPlain};
  for (const VectorFeatures& f : lower) {  // capped at what the processor has
    SetCpuFeaturesForTest(f);
    EXPECT_EQ(RunAny(c, 3), d0) << "avx2 " << f.avx2 << " bmi " << f.bmi << " sse41 " << f.sse41;
    SetCpuFeaturesForTest(std::nullopt);
  }
  // The row as the table would pin it, to paste once a change of output is meant.
  if (HasFailure()) std::fprintf(stderr, "%s 0x%016" PRIx64 "\n", c.name, d0);
}

// No instance prefix: the tests keep the suite's name.
INSTANTIATE_TEST_SUITE_P(, FrameOutputDigest, testing::ValuesIn(kDigestCases),
                         [](const testing::TestParamInfo<DigestCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

void NoProcessHook(char, int, uint32_t, int, int, void*, unsigned, void*) {}

// One frame with white balance (or none) and black offsets; with the caller's hook set the frame
// takes the whole-frame steps (black, balance, then demosaic), without it the bands balance their
// own raw rows and demosaic them (the own interpolation or gradients).
template <typename T>
std::vector<uint8_t> BalancedFrame(bool bandSteps, uint8_t upsideDown, unsigned workers, bool region, int bits,
                                   int16_t black, bool balance, bool rawMap, uint8_t demosaic) {
  static PlTestModel model(false, 0, 320, 320);
  constexpr int w = 70, h = 300;  // several blocks of rows in every band
  PlCallCounts counts;
  PlNewParams params = MakePlParams(&model.model, w, h, FormatOfBits(bits), 0, &counts);
  params.upsideDown = upsideDown;
  // A raw value map between the balance and the demosaic keeps the balance on whole rows.
  std::vector<T> map(size_t(1) << (8 * sizeof(T)));
  for (size_t i = 0; i < map.size(); ++i) map[i] = T(i ^ 3);
  if (rawMap) params.rawValueMap = map.data();
  PlPtr<T> pl(PL_New<T>(params));
  PlStage(*pl, kPendWb, [&](Pipeline<T>& s) {
    s.wbGain[0] = balance ? 300 : 256;
    s.wbGain[1] = 256;
    s.wbGain[2] = balance ? 350 : 256;
    for (int16_t& b : s.blackBalance) b = black;
    if (!bandSteps) s.processCallback = NoProcessHook;
    s.videoDemosaic = demosaic;
  });
  pl->useIpp = 0;  // the own routines of every mode
  PlStartWorkers(pl.get(), workers);
  std::vector<T> raw = PlTestScene<T>(1, w, h, bits);
  const PlRect roi{3, 5, 3 + 60, 5 + 270};
  std::vector<uint8_t> out(PlOutSamples<uint8_t>(w, h, 3), 0);
  for (int frame = 0; frame < 2; ++frame) {
    std::vector<T> r = raw;
    if constexpr (sizeof(T) == 1)
      PlProcessRaw8(pl.get(), r.data(), out.data(), nullptr, region ? &roi : nullptr, 1, false, nullptr);
    else
      PlProcessRaw16(pl.get(), r.data(), out.data(), nullptr, region ? &roi : nullptr, 1, false, nullptr);
  }
  return out;
}

// Sample depth, demosaic mode, orientation and region: one test each, so that sharded runs spread
// them.
struct BandsCase {
  int bits;
  uint8_t demosaic;
  uint8_t upsideDown;
  bool region;
};

std::vector<BandsCase> AllBandsCases() {
  std::vector<BandsCase> cases;
  for (int bits : {8, 12})
    for (uint8_t demosaic : {0, 1})
      for (uint8_t upsideDown : {0, 1})
        for (bool region : {false, true}) cases.push_back({bits, demosaic, upsideDown, region});
  return cases;
}

void PrintTo(const BandsCase& c, std::ostream* os) {
  *os << c.bits << " bits, mode " << int(c.demosaic) << ", upside down " << int(c.upsideDown) << ", region "
      << c.region;
}

class FrameOutputBands : public testing::TestWithParam<BandsCase> {};

TEST_P(FrameOutputBands, BalanceTheirRawRowsAsTheWholeFramePassesDo) {
  const int bits = GetParam().bits;
  const uint8_t demosaic = GetParam().demosaic, upsideDown = GetParam().upsideDown;
  const bool region = GetParam().region;
  for (int16_t black : {0, 40})
    for (int kind : {0, 1, 2})  // balance; none; balance and a raw value map
      for (unsigned workers : {0u, 1u, 3u}) {
        const bool balance = kind != 1, rawMap = kind == 2;
        SCOPED_TRACE(testing::Message() << "black " << black << ", balance " << balance << ", raw map " << rawMap
                                        << ", " << workers << " workers");
        auto run = [&](bool band) {
          return bits == 8
                     ? BalancedFrame<uint8_t>(band, upsideDown, workers, region, bits, black, balance, rawMap, demosaic)
                     : BalancedFrame<uint16_t>(band, upsideDown, workers, region, bits, black, balance, rawMap, demosaic);
        };
        const std::vector<uint8_t> whole = run(false);
        EXPECT_NE(std::count(whole.begin(), whole.end(), 0), std::ptrdiff_t(whole.size()));
        EXPECT_TRUE(run(true) == whole);
        if (rawMap) {  // the map took effect
          const std::vector<uint8_t> unmapped =
              bits == 8 ? BalancedFrame<uint8_t>(false, upsideDown, workers, region, bits, black, true, false, demosaic)
                        : BalancedFrame<uint16_t>(false, upsideDown, workers, region, bits, black, true, false, demosaic);
          EXPECT_FALSE(unmapped == whole);
        }
      }
}

INSTANTIATE_TEST_SUITE_P(, FrameOutputBands, testing::ValuesIn(AllBandsCases()),
                         [](const testing::TestParamInfo<BandsCase>& info) {
                           const BandsCase& c = info.param;
                           return "bits" + std::to_string(c.bits) + "_mode" + std::to_string(c.demosaic) +
                                  (c.upsideDown ? "_upsideDown" : "_upright") + (c.region ? "_region" : "_whole");
                         });

void KeepRawBins(const uint32_t* bins, uint32_t flags, void* ctx) {
  static_cast<std::vector<uint32_t>*>(ctx)->assign(bins, bins + (size_t(3) << (flags & 0xFF)));
}

// The raw histogram reads the whole 16-bit frame after the bands. Where the bands would keep their
// 16-bit rows to themselves (only the 8-bit image asked for), a raw histogram must still see the
// frame it sees when the 16-bit image is asked for too.
TEST(FrameOutputRawHistogram, SeesTheWholeFrameWithOrWithoutTheWideOutput) {
  static PlTestModel model;
  constexpr int w = 250, h = 190;
  for (unsigned workers : {0u, 3u}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    std::vector<uint32_t> bins[2];
    std::vector<uint8_t> out8[2];
    for (int wide = 0; wide < 2; ++wide) {
      PlCallCounts counts;
      PlPtr<uint16_t> pl(PL_New<uint16_t>(MakePlParams(&model.model, w, h, FormatOfBits(12), 0, &counts)));
      PlStage(*pl, kPendWb, [&](Pipeline16& s) {
        s.wbGain[0] = 300;
        s.wbGain[2] = 350;
        s.histogramV2Callback = KeepRawBins;
        s.histogramV2Context = &bins[wide];
      });
      PlStartWorkers(pl.get(), workers);
      std::vector<uint16_t> raw = PlTestScene<uint16_t>(1, w, h, 12);
      out8[wide].assign(PlOutSamples<uint8_t>(w, h, 3), 0);
      std::vector<uint16_t> out16(wide ? PlOutSamples<uint16_t>(w, h, 3) : 0);
      PlProcessRaw16(pl.get(), raw.data(), out8[wide].data(), wide ? out16.data() : nullptr, nullptr, 1, false, nullptr);
    }
    ASSERT_EQ(bins[0].size(), size_t(3) << 12);
    EXPECT_TRUE(bins[0] == bins[1]);
    EXPECT_TRUE(out8[0] == out8[1]);
  }
}

}  // namespace
