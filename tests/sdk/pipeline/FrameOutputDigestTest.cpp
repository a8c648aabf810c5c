// Whole outputs of the frame entries over a table of settings, pinned by digests of the outputs
// the pipeline made before its stages were rearranged for speed. A speed change that alters a
// single sample of any case fails here. Every case also runs with 1 and 3 workers, which must
// give the same bytes as the frame thread alone, and at every lower vector level the processor
// has (AVX2 without AVX-512, SSE only, none), which must give the same bytes too.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "sdk/base/Log.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "tests/sdk/pipeline/PipelineObjectFixture.h"

namespace {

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
};

// clang-format off
const DigestCase kDigestCases[] = {
  // name               bits out wide dm  hsb            con gam  wb             blk  mir dec roi    mono   lvl    fast   digest
  {"plain16",            12, 0, false, 0, {0, 128, 0},    0, 100, {256, 256, 256},  0, 0, 1, false, false, false, true, 0xe5783bbe0077c508},
  {"colour16",           12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xebe6b1552b91ae58},
  {"colourPlain16",      12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0xebe6b1552b91ae58},
  {"hueTone16",          12, 0, false, 0, {25, 170, 10}, 40, 130, {256, 256, 256},  0, 0, 1, false, false, true,  true, 0x83247089491c7e38},
  {"wbOnly16",           12, 0, false, 0, {0, 128, 0},    0, 100, {310, 256, 280},  0, 0, 1, false, false, false, true, 0x1fe263037c137cfc},
  {"blackOnly16",        12, 0, false, 0, {0, 128, 0},    0, 100, {256, 256, 256}, 80, 0, 1, false, false, false, true, 0x71ff366684a0ace4},
  {"mode1",              12, 0, false, 1, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x4833c4d8cfdae7f8},
  {"mode2",              12, 0, false, 2, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xc284b81132ef9b20},
  {"mode3",              12, 0, false, 3, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0xf547839fdd86b740},
  {"mode4",              12, 0, false, 4, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x4c1a7ff83144d578},
  {"mode4Plain",         12, 0, false, 4, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0xebe6b1552b91ae58},
  {"mirrorX",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 1, 1, false, false, false, true, 0xfd5d3cd5481d41c0},
  {"mirrorY",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, false, true, 0xea26f0387654a4f0},
  {"mirrorXY",           12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 3, 1, false, false, false, true, 0x83708902d96c7688},
  {"binned2",            12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 2, false, false, false, true, 0x401b6f08d7391ee0},
  {"region",             12, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, true,  false, false, true, 0x25587ed572de7380},
  {"monoOut16",          12, 0, false, 0, {0, 128, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, true,  false, true, 0x399cffdbf30e3efc},
  {"wide16",             12, 0, true,  0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x1cb26e065798fd88},
  {"out48",              12, 1, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, true, 0x467b4989ff38eba4},
  {"out48Plain",         12, 1, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 0, 1, false, false, false, false, 0x467b4989ff38eba4},
  {"raw10",              10, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 16, 1, 1, false, false, false, true, 0x4e212cc62b3cf8e8},
  {"raw16",              16, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350}, 64, 2, 1, false, false, true,  true, 0x37a35d9ee2dc7e08},
  {"plain8",              8, 0, false, 0, {0, 128, 0},    0, 100, {256, 256, 256},  0, 0, 1, false, false, false, true, 0x3d045f30151e2d34},
  {"colour8",             8, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350},  8, 0, 1, false, false, false, true, 0x95f48e595c5b17e0},
  {"colourPlain8",        8, 0, false, 0, {0, 150, 0},   20, 110, {300, 256, 350},  8, 0, 1, false, false, false, false, 0x95f48e595c5b17e0},
  {"mode2x8",             8, 0, false, 2, {25, 170, 10}, 40, 130, {300, 256, 350},  8, 3, 1, false, false, true,  true, 0xf55e9b6225117c00},
  {"binned8",             8, 0, false, 4, {0, 150, 0},   20, 110, {300, 256, 350},  8, 1, 2, false, false, false, true, 0x871b80c87b49b868},
  {"monoOut8",            8, 0, false, 0, {0, 128, 0},   20, 110, {300, 256, 350},  8, 0, 1, false, true,  true,  true, 0x076615c37dd4da20},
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

template <typename T>
uint64_t RunCase(const DigestCase& c, unsigned workers) {
  static PlTestModel model;
  constexpr int w = 250, h = 190;  // bands of uneven height; the frame thread takes the rest
  PlCallCounts counts;
  PlPtr<T> pl;
  {
    FastPathSwitches sw(c.fastPaths);
    pl.reset(PL_New<T>(MakePlParams(&model.model, w, h, FormatOfBits(c.bits), c.outputMode, &counts)));
  }
  PL_SetHSB(*pl, c.hsb);
  PL_SetContrastGamma(*pl, c.contrast, c.gamma);
  PlStage(*pl, kPendWb | kPendLevel, [&](Pipeline<T>& s) {
    for (int k = 0; k < 3; ++k) {
      s.wbGain[k] = c.wb[k];
      s.blackBalance[k] = c.black;
    }
    s.videoDemosaic = c.demosaic;
    s.mirror = c.mirror;
    s.mono = c.mono ? 1 : 0;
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
  std::vector<uint8_t> out(PlOutSamples<uint8_t>(w, h, 3) * (eight ? 1 : 2), 0);
  std::vector<uint16_t> out16(c.wide ? PlOutSamples<uint16_t>(w, h, 3) : 0, 0);
  uint64_t d = 0;
  for (int frame = 0; frame < 2; ++frame) {  // the second frame runs on tables the first one settled
    std::vector<T> r = raw;
    std::fill(out.begin(), out.end(), 0);
    std::fill(out16.begin(), out16.end(), 0);
    if constexpr (sizeof(T) == 1)
      PlProcessRaw8(pl.get(), r.data(), out.data(), nullptr, region, c.decimation, false, nullptr);
    else
      PlProcessRaw16(pl.get(), r.data(), out.data(), c.wide ? out16.data() : nullptr, region, c.decimation, false,
                     nullptr);
    d = Fnv(out.data(), out.size(), d);
    if (c.wide) d = Fnv(out16.data(), out16.size() * 2, d);
  }
  return d;
}

uint64_t RunAny(const DigestCase& c, unsigned workers) {
  return c.bits == 8 ? RunCase<uint8_t>(c, workers) : RunCase<uint16_t>(c, workers);
}

TEST(FrameOutputDigest, EveryCaseGivesTheBytesOfThePinnedPipeline) {
  std::string table;
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.name);
    const uint64_t d0 = RunAny(c, 0);
    char line[96];
    std::snprintf(line, sizeof(line), "%s 0x%016" PRIx64 "\n", c.name, d0);
    table += line;
    EXPECT_EQ(d0, c.digest) << "output differs from the pinned pipeline";
    for (unsigned n : {1u, 3u}) EXPECT_EQ(RunAny(c, n), d0) << n << " workers";
    const VectorFeatures lower[] = {{true, true, true, false}, {false, true, true, false}, {false, false, false, false}};
    for (const VectorFeatures& f : lower) {  // capped at what the processor has
      SetCpuFeaturesForTest(f);
      EXPECT_EQ(RunAny(c, 3), d0) << "avx2 " << f.avx2 << " sse41 " << f.sse41;
      SetCpuFeaturesForTest(std::nullopt);
    }
  }
  if (HasFailure()) std::fputs(table.c_str(), stderr);
}

}  // namespace
