// Colour and tone settings of the camera object over the simulated camera.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/CpuFeatures.h"
#include "tests/sdk/api/BaseImplFixture.h"

namespace {

class ToneTest : public BaseImplTest {
 protected:
  // A camera whose image settings have been opened, so the pipeline exists.
  SimImpl* Open(uint64_t extra = 0, bool temptint = true) {
    Make(extra);
    impl->PlBase::config->temptint = temptint;
    impl->PlbFirstOpen1();
    impl->PlbFirstOpen2();
    EXPECT_TRUE(impl->HasPipeline());
    return impl;
  }
  std::string Key(const char* k) { return impl->PlBase::config->Text(k).value_or("<none>"); }
};

struct ToneCheckCase {
  const char* name;
  uint64_t flags;     // extra model flags
  bool pipeline;      // image settings opened
  bool temptint;
  std::function<HRESULT(ICam*)> call;
  HRESULT want;
};

}  // namespace

// Every setter refuses in the order capability, pointers, range, state; a refusal changes
// nothing that a later getter can see.
TEST_F(ToneTest, RefusalsComeInCheckOrder) {
  static const int wb[3] = {1, 2, 3};
  static const unsigned short bbEqual[3] = {256, 256, 256}, bbUnequal[3] = {1, 2, 1}, bb257[3] = {257, 0, 0};
  static const unsigned short lo[4] = {0, 0, 0, 0}, hi[4] = {255, 255, 255, 255};
  const ToneCheckCase cases[] = {
      {"wb mono before pointer", FLAG_MONO, true, false, [](ICam* c) { return c->put_WhiteBalanceGain(nullptr); }, E_NOTIMPL},
      {"wb pointer", 0, true, false, [](ICam* c) { return c->put_WhiteBalanceGain(nullptr); }, E_POINTER},
      {"wb in temp-tint mode", 0, true, true, [](ICam* c) { return c->put_WhiteBalanceGain(wb); }, E_NOTIMPL},
      {"wb no pipeline", 0, false, false, [](ICam* c) { return c->put_WhiteBalanceGain(wb); }, E_UNEXPECTED},
      {"get wb pointer", 0, true, false, [](ICam* c) { return c->get_WhiteBalanceGain(nullptr); }, E_POINTER},
      {"tt mono", FLAG_MONO, true, true, [](ICam* c) { return c->put_TempTint(6500, 1000); }, E_NOTIMPL},
      {"tt range", 0, true, true, [](ICam* c) { return c->put_TempTint(1999, 1000); }, E_INVALIDARG},
      {"tt in gain mode", 0, true, false, [](ICam* c) { return c->put_TempTint(6500, 1000); }, E_NOTIMPL},
      {"get tt both null", 0, true, true, [](ICam* c) { return c->get_TempTint(nullptr, nullptr); }, E_POINTER},
      {"get tt mono first", FLAG_MONO, true, true, [](ICam* c) { return c->get_TempTint(nullptr, nullptr); }, E_NOTIMPL},
      {"bb pointer", 0, true, true, [](ICam* c) { return c->put_BlackBalance(nullptr); }, E_POINTER},
      {"bb mono unequal", FLAG_MONO, true, true, [](ICam* c) { return c->put_BlackBalance(bbUnequal); }, E_INVALIDARG},
      {"bb above limit", 0, true, true, [](ICam* c) { return c->put_BlackBalance(bb257); }, E_INVALIDARG},
      {"bb no pipeline", 0, false, true, [](ICam* c) { return c->put_BlackBalance(bbEqual); }, E_UNEXPECTED},
      {"get bb no pipeline", 0, false, true, [](ICam* c) { unsigned short o[3]; return c->get_BlackBalance(o); }, E_UNEXPECTED},
      {"hue mono", FLAG_MONO, true, true, [](ICam* c) { return c->put_Hue(0); }, E_NOTIMPL},
      {"hue range", 0, true, true, [](ICam* c) { return c->put_Hue(181); }, E_INVALIDARG},
      {"hue no pipeline", 0, false, true, [](ICam* c) { return c->put_Hue(180); }, E_UNEXPECTED},
      {"saturation range", 0, true, true, [](ICam* c) { return c->put_Saturation(256); }, E_INVALIDARG},
      {"brightness range", 0, true, true, [](ICam* c) { return c->put_Brightness(-256); }, E_INVALIDARG},
      {"get hue mono", FLAG_MONO, true, true, [](ICam* c) { return c->get_Hue(nullptr); }, E_NOTIMPL},
      {"get saturation pointer", 0, true, true, [](ICam* c) { return c->get_Saturation(nullptr); }, E_POINTER},
      {"contrast range", 0, true, true, [](ICam* c) { return c->put_Contrast(256); }, E_INVALIDARG},
      {"contrast no pipeline", 0, false, true, [](ICam* c) { return c->put_Contrast(0); }, E_UNEXPECTED},
      {"gamma range", 0, true, true, [](ICam* c) { return c->put_Gamma(19); }, E_INVALIDARG},
      {"gamma no pipeline", 0, false, true, [](ICam* c) { return c->put_Gamma(100); }, E_UNEXPECTED},
      {"chrome mono", FLAG_MONO, true, true, [](ICam* c) { return c->put_Chrome(1); }, E_NOTIMPL},
      {"chrome no pipeline", 0, false, true, [](ICam* c) { return c->put_Chrome(1); }, E_UNEXPECTED},
      {"negative no pipeline", 0, false, true, [](ICam* c) { return c->put_Negative(1); }, E_UNEXPECTED},
      {"get negative pointer", 0, false, true, [](ICam* c) { return c->get_Negative(nullptr); }, E_POINTER},
      {"flip no pipeline", 0, false, true, [](ICam* c) { return c->put_HFlip(1); }, E_UNEXPECTED},
      {"level pointers", 0, false, true, [](ICam* c) { return c->put_LevelRange(lo, nullptr); }, E_POINTER},
      {"level no pipeline", 0, false, true, [](ICam* c) { return c->put_LevelRange(lo, hi); }, E_UNEXPECTED},
      {"level v2 unaligned left", 0, true, true,
       [](ICam* c) {
         RECT r{2, 0, 10, 8};
         return c->put_LevelRangeV2(0, &r, lo, hi);
       },
       E_INVALIDARG},
      {"level v2 unaligned width", 0, true, true,
       [](ICam* c) {
         RECT r{4, 0, 10, 8};
         return c->put_LevelRangeV2(0, &r, lo, hi);
       },
       E_INVALIDARG},
      {"level auto not started", 0, true, true, [](ICam* c) { return c->LevelRangeAuto(); }, E_UNEXPECTED},
      {"curve without curve", 0, true, true, [](ICam* c) { return c->put_Curve(nullptr, nullptr); }, E_NOTIMPL},
      {"matrix mono", FLAG_MONO, true, true, [](ICam* c) { return c->put_ColorMatrix(nullptr); }, E_NOTIMPL},
      {"init gain mono", FLAG_MONO, true, true, [](ICam* c) { return c->put_InitWBGain(nullptr); }, E_NOTIMPL},
      {"init gain pointer", 0, true, true, [](ICam* c) { return c->put_InitWBGain(nullptr); }, E_POINTER},
      {"vignet no pipeline", 0, false, true, [](ICam* c) { return c->put_VignetEnable(1); }, E_UNEXPECTED},
      {"vignet amount no pipeline", 0, false, true, [](ICam* c) { return c->put_VignetAmount(1); }, E_UNEXPECTED},
      {"get vignet pointer", 0, true, true, [](ICam* c) { return c->get_VignetMidPoint(nullptr); }, E_POINTER},
      {"histogram not started", 0, true, true, [](ICam* c) { return c->GetHistogram(nullptr, nullptr); }, E_UNEXPECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pipeline) {
      Open(c.flags, c.temptint);
    } else {
      Make(c.flags);
      impl->PlBase::config->temptint = c.temptint;
    }
    EXPECT_EQ(c.call(cam), c.want);
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(ToneTest, ValuesAreStoredAndUnchangedOnesReported) {
  Open(0, false);
  // Gains are clamped, persisted as given to the pipeline, and read back.
  const int wb[3] = {200, 0, -300};
  ASSERT_EQ(cam->put_WhiteBalanceGain(wb), S_OK);
  EXPECT_EQ(Key("WBGainR"), "127");
  EXPECT_EQ(Key("WBGainG"), "0");
  EXPECT_EQ(Key("WBGainB"), "-127");
  int got[3] = {};
  ASSERT_EQ(cam->get_WhiteBalanceGain(got), S_OK);
  EXPECT_EQ(std::vector<int>(got, got + 3), (std::vector<int>{127, 0, -127}));

  struct Repeat {
    const char* name;
    std::function<HRESULT(ICam*)> call;
    HRESULT first, second;
  } repeats[] = {
      {"gamma", [](ICam* c) { return c->put_Gamma(120); }, S_OK, S_FALSE},
      {"contrast", [](ICam* c) { return c->put_Contrast(-40); }, S_OK, S_FALSE},
      {"hflip", [](ICam* c) { return c->put_HFlip(1); }, S_OK, S_FALSE},
      {"vflip", [](ICam* c) { return c->put_VFlip(1); }, S_OK, S_FALSE},
      {"negative", [](ICam* c) { return c->put_Negative(1); }, S_OK, S_OK},
  };
  for (const auto& r : repeats) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.call(cam), r.first);
    EXPECT_EQ(r.call(cam), r.second);
  }
  struct Read {
    const char* name;
    std::function<HRESULT(ICam*, int*)> get;
    int want;
  } reads[] = {
      {"gamma", [](ICam* c, int* v) { return c->get_Gamma(v); }, 120},
      {"contrast", [](ICam* c, int* v) { return c->get_Contrast(v); }, -40},
      {"hflip", [](ICam* c, int* v) { return c->get_HFlip(v); }, 1},
      {"vflip", [](ICam* c, int* v) { return c->get_VFlip(v); }, 1},
      {"negative", [](ICam* c, int* v) { return c->get_Negative(v); }, 1},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    int v = -999;
    EXPECT_EQ(r.get(cam, &v), S_OK);
    EXPECT_EQ(v, r.want);
  }
  // Clearing one flip keeps the other.
  EXPECT_EQ(cam->put_HFlip(0), S_OK);
  int v = 0;
  cam->get_VFlip(&v);
  EXPECT_EQ(v, 1);

  // Hue, saturation and brightness each keep the other two.
  ASSERT_EQ(cam->put_Hue(-30), S_OK);
  ASSERT_EQ(cam->put_Saturation(200), S_OK);
  ASSERT_EQ(cam->put_Brightness(17), S_OK);
  int h = 0, s = 0, b = 0;
  cam->get_Hue(&h);
  cam->get_Saturation(&s);
  cam->get_Brightness(&b);
  EXPECT_EQ(std::vector<int>({h, s, b}), std::vector<int>({-30, 200, 17}));
}

TEST_F(ToneTest, TemperatureTintAndMonochromeOutput) {
  Open(0, true);
  ASSERT_EQ(cam->put_TempTint(5000, 900), S_OK);
  EXPECT_EQ(cam->put_TempTint(5000, 900), S_FALSE);
  int t = 0;
  ASSERT_EQ(cam->get_TempTint(&t, nullptr), S_OK);  // one output is enough
  EXPECT_EQ(t, 5000);
  EXPECT_EQ(Key("WhiteBalanceTemp"), "5000");
  int ignored[3];
  EXPECT_EQ(cam->get_WhiteBalanceGain(ignored), E_NOTIMPL);

  int chromeChanges = 0;
  impl->PlBase::chromeChanged = [&] { ++chromeChanges; };
  ASSERT_EQ(cam->put_Chrome(1), S_OK);
  int mono = 0;
  ASSERT_EQ(cam->get_Chrome(&mono), S_OK);
  EXPECT_EQ(mono, 1);
  EXPECT_EQ(chromeChanges, 1);
  cam->Close();

  // A monochrome model reports grey output without asking the pipeline.
  Open(FLAG_MONO);
  mono = 0;
  EXPECT_EQ(cam->get_Chrome(&mono), S_FALSE);
  EXPECT_EQ(mono, 1);
}

TEST_F(ToneTest, LevelRangeUsesLowBytesAndRepairsEmptyChannels) {
  Open();
  const unsigned short lo[4] = {300, 10, 200, 0}, hi[4] = {200, 250, 100, 255};
  ASSERT_EQ(cam->put_LevelRange(lo, hi), S_OK);
  unsigned short gl[4], gh[4];
  ASSERT_EQ(cam->get_LevelRange(gl, gh), S_OK);
  // 300 is 44 in its low byte; 200 > 100 is no range: 0..255.
  EXPECT_EQ(std::vector<unsigned short>(gl, gl + 4), (std::vector<unsigned short>{44, 10, 0, 0}));
  EXPECT_EQ(std::vector<unsigned short>(gh, gh + 4), (std::vector<unsigned short>{200, 250, 255, 255}));
  // The explicit mode of the extended call goes the same way; an aligned rectangle passes.
  const unsigned short lo2[4] = {5, 6, 7, 8}, hi2[4] = {100, 100, 100, 100};
  RECT r{4, 0, 12, 8};
  ASSERT_EQ(cam->put_LevelRangeV2(0, &r, lo2, hi2), S_OK);
  unsigned short mode = 9;
  ASSERT_EQ(cam->get_LevelRangeV2(&mode, nullptr, gl, gh), S_OK);
  EXPECT_EQ(gl[3], 8);
  EXPECT_EQ(gh[0], 100);
}

TEST_F(ToneTest, BlackBalanceLimitFollowsDepthAndFormat) {
  struct Case {
    const char* name;
    uint64_t flags;
    uint8_t maxDepth;
    uint8_t format;
    uint32_t limit;
  } cases[] = {
      {"8-bit model", FLAG_RAW12, 8, 2, 256},
      {"8-bit format", FLAG_RAW12, 12, 0, 256},
      {"raw10", FLAG_RAW10 | FLAG_RAW12, 12, 2, 1024},
      {"raw11", (1ull << 55) | FLAG_RAW12, 12, 2, 2048},
      {"raw12", FLAG_RAW12, 12, 2, 4096},
      {"raw14", FLAG_RAW14, 14, 3, 16384},
      {"raw16 only", FLAG_RAW16, 16, 4, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.flags);
    model.maxbitdepth = c.maxDepth;
    impl->PlBase::pixelFormat = c.format;
    EXPECT_EQ(impl->BlackBalanceLimit(), c.limit);
    cam->Close();
    cam = nullptr;
  }
  // The limit itself is accepted, one more is not, and a refusal keeps the old offsets.
  Open(FLAG_RAW10);
  model.maxbitdepth = 10;
  impl->PlBase::pixelFormat = 1;
  const unsigned short at[3] = {1024, 0, 3}, over[3] = {0, 1025, 0};
  EXPECT_EQ(cam->put_BlackBalance(at), S_OK);
  EXPECT_EQ(cam->put_BlackBalance(over), E_INVALIDARG);
  unsigned short got[3] = {};
  ASSERT_EQ(cam->get_BlackBalance(got), S_OK);
  EXPECT_EQ(std::vector<unsigned short>(got, got + 3), (std::vector<unsigned short>{1024, 0, 3}));
}

// Offsets set while no frame has passed are still what a close saves.
TEST_F(ToneTest, BlackBalanceSetBeforeAnyFrameIsSavedAtClose) {
  Open();
  const unsigned short bb[3] = {10, 20, 30};
  ASSERT_EQ(cam->put_BlackBalance(bb), S_OK);
  impl->FlushCfg();
  EXPECT_EQ(Key("BBR0"), "10");
  EXPECT_EQ(Key("BBG0"), "20");
  EXPECT_EQ(Key("BBB0"), "30");
}

TEST_F(ToneTest, CallerTablesAreReferencedNotCopied) {
  Open(0);
  static uint8_t ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = uint8_t(255 - i);
  // An 8-bit camera takes the 8-bit table alone.
  ASSERT_EQ(cam->put_Linear(ramp, nullptr), S_OK);
  Pipeline8* pl = impl->pipeline8;
  ASSERT_NE(pl, nullptr);
  int32_t before = pl->rawLutVersion;
  PlCommitPending(*pl);
  EXPECT_EQ(pl->rawLut, ramp);
  EXPECT_EQ(pl->rawLutVersion, before + 1);
  EXPECT_EQ(impl->linear8, ramp);
  cam->Close();

  // Deeper cameras need both tables or neither.
  Open(FLAG_RAW12);
  model.maxbitdepth = 12;
  static uint16_t wide[65536];
  EXPECT_EQ(cam->put_Linear(ramp, nullptr), E_POINTER);
  EXPECT_EQ(cam->put_Linear(nullptr, wide), E_POINTER);
  EXPECT_EQ(cam->put_Linear(nullptr, nullptr), S_OK);
  EXPECT_EQ(cam->put_Linear(ramp, wide), S_OK);
  // Tone curves go to the pipeline that exists and stay for the next one.
  model.curve = 1;
  static uint16_t curve8[256];
  EXPECT_EQ(cam->put_Curve(reinterpret_cast<const unsigned char*>(curve8), nullptr), E_POINTER);
  ASSERT_EQ(cam->put_Curve(reinterpret_cast<const unsigned char*>(curve8), wide), S_OK);
  {
    std::lock_guard<std::mutex> lock(impl->pipeline8->stagingMutex);
    EXPECT_EQ(impl->pipeline8->staging->userCurve8, curve8);
    EXPECT_EQ(impl->pipeline8->staging->userCurve16, wide);
  }
  impl->InitPipeLineStep1(0);
  impl->PlbSwitchPipeline(2, false, true);
  ASSERT_NE(impl->pipeline16, nullptr);
  std::lock_guard<std::mutex> lock(impl->pipeline16->stagingMutex);
  EXPECT_EQ(impl->pipeline16->staging->userCurve16, wide);
}

TEST_F(ToneTest, MatrixInitialGainsAndVignetting) {
  Open();
  const double m[9] = {1.5, -0.25, -0.25, 0, 1, 0, 0, 0, 1};
  ASSERT_EQ(cam->put_ColorMatrix(m), S_OK);
  EXPECT_EQ(impl->PlBase::colorMatrix[0], 1.5);
  // No matrix: the identity unless the library prefers the model's own.
  model.colormatrix[0] = 2;
  g_cfg.ThisMatrix.store(false);
  ASSERT_EQ(cam->put_ColorMatrix(nullptr), S_OK);
  EXPECT_EQ(impl->PlBase::colorMatrix[0], 1.0);
  g_cfg.ThisMatrix.store(true);
  ASSERT_EQ(cam->put_ColorMatrix(nullptr), S_OK);
  EXPECT_EQ(impl->PlBase::colorMatrix[0], 2.0);

  const unsigned short gains[3] = {400, 256, 300};
  ASSERT_EQ(cam->put_InitWBGain(gains), S_OK);
  EXPECT_EQ(impl->Core()->modelWbGain[0], 400);

  ASSERT_EQ(cam->put_VignetEnable(1), S_OK);
  ASSERT_EQ(cam->put_VignetAmount(40), S_OK);
  ASSERT_EQ(cam->put_VignetMidPoint(0.2), S_OK);
  int on = 0;
  double amount = 0, mid = 0;
  ASSERT_EQ(cam->get_VignetEnable(&on), S_OK);
  cam->get_VignetAmount(&amount);
  cam->get_VignetMidPoint(&mid);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(amount, 40);  // the midpoint change kept the amount
  EXPECT_EQ(mid, 0.2);

  // The tone-table maximum: written, read back, and 0 without a pipeline.
  ASSERT_EQ(impl->put_LutMax(0x1F0), S_OK);
  int lut = 0;
  ASSERT_EQ(impl->get_LutMax(&lut), S_OK);
  EXPECT_EQ(lut, 0xF0);
  cam->Close();
  Make();
  lut = 7;
  EXPECT_EQ(impl->get_LutMax(&lut), S_OK);
  EXPECT_EQ(lut, 0);
  EXPECT_EQ(impl->put_LutMax(1), E_UNEXPECTED);
}

TEST_F(ToneTest, HistogramRequestsReachTheCallerOnTheStream) {
  struct Count {
    std::atomic<int> n{0};
    static void Cb(const float*, const float* r, const float*, const float*, void* ctx) {
      if (r) static_cast<Count*>(ctx)->n++;
    }
  };
  for (bool everyFrame : {false, true}) {
    SCOPED_TRACE(everyFrame);
    Open();
    impl->histogramOption_ = everyFrame;
    ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
              S_OK);
    Count count;
    ASSERT_EQ(cam->GetHistogram(Count::Cb, &count), S_OK);
    EXPECT_EQ(impl->Core()->histogramRequest.load() & 2u, everyFrame ? 2u : 0u);
    ASSERT_TRUE(Eventually([&] { return count.n.load() >= 1; }));
    if (everyFrame) {
      EXPECT_TRUE(Eventually([&] { return count.n.load() >= 3; }));
    } else {
      size_t seen;
      {
        std::lock_guard l(r.mu);
        seen = r.seqs.size();
      }
      ASSERT_TRUE(Eventually([&] {
        std::lock_guard l(r.mu);
        return r.seqs.size() >= seen + 3;
      }));
      EXPECT_EQ(count.n.load(), 1);  // a one-shot request
    }
    // Level range from the histograms the stream made.
    EXPECT_EQ(cam->LevelRangeAuto(), S_OK);
    cam->Stop(0);
    cam->Close();
    cam = nullptr;
  }
}

// A monochrome camera with hardware level range whose frames carry only a short trailer: the
// histogram block the camera may append does not fit, so the histogram is counted from the
// image instead of read past the end of the frame buffer.
TEST_F(ToneTest, ShortTrailerOfAMonochromeFrameIsNotReadAsAHistogram) {
  struct Sums {
    std::atomic<int> calls{0};
    std::atomic<double> total{0};
    static void Cb(const float* a, const float*, const float*, const float*, void* ctx) {
      auto* s = static_cast<Sums*>(ctx);
      double t = 0;
      for (int i = 0; i < 256; ++i) t += a[i];
      s->total = t;
      s->calls++;
    }
  };
  Open(FLAG_MONO | FLAG_LEVELRANGE_HARDWARE);
  model.framesize = 64 * 48 + 64;
  impl->SetFormat(sim::SimFrameFormat{64, 48, sim::kSimRaw8, true, 64});
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr, 0),
            S_OK);
  Sums sums;
  ASSERT_EQ(cam->GetHistogram(Sums::Cb, &sums), S_OK);
  ASSERT_TRUE(Eventually([&] { return sums.calls.load() >= 1; }));
  cam->Stop(0);
  EXPECT_GT(sums.total.load(), 0.0);  // the image's own counts
}

// A 16-bit monochrome camera that applies the level range itself writes the range it chose
// into the trailer after the samples (flag at 2129, low at 2112, high at 2120; the simulated
// trailer sets the flag on odd frames). The frame path reads it within the frame's buffer.
TEST_F(ToneTest, SixteenBitMonochromeFrameHandsItsLevelRangeOver) {
  Make(FLAG_MONO | FLAG_LEVELRANGE_HARDWARE | FLAG_RAW12);
  model.maxbitdepth = 12;
  model.framesize = 64 * 48 * 2 + kLevelRangeTrailerBytes;  // the buffer ends with the trailer
  impl->SetFormat(sim::SimFrameFormat{64, 48, sim::kSimRaw12, true, uint32_t(kLevelRangeTrailerBytes)});
  ASSERT_EQ(cam->put_Option(0x1A, sim::kSimRaw12), S_OK);
  impl->PlbFirstOpen1();
  impl->PlbFirstOpen2();
  impl->InitPipeLineStep1(0);
  ASSERT_NE(impl->pipeline16, nullptr);
  impl->SetIdleAfterScript(true);
  impl->Script({{1, 0}, {1, 0}});  // frames 0 (no range) and 1
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                       nullptr, 0),
            S_OK);
  EXPECT_TRUE(Eventually([&] { return r.Count(12) == 1; }));
  cam->Stop(0);
  unsigned short low[4] = {}, high[4] = {};
  ASSERT_EQ(cam->get_LevelRange(low, high), S_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(low[i], sim::SimTrailerByte(2112, 1)) << i;
    EXPECT_EQ(high[i], sim::SimTrailerByte(2120, 1)) << i;
  }
}

// The 16-bit table rows ask the processor query for BMI1 like every other vector path: forced
// without it, the host gets the frames it gets with it, byte for byte (12-bit colour frames with
// gamma and contrast, narrowed to 24 bits through the tone table).
TEST_F(ToneTest, FramesWithoutBmiEqualTheFramesWithIt) {
  struct Images {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> got;
    static void Push(const void* data, const FrameInfo* info, int, void* ctx) {
      if (!data) return;
      auto* self = static_cast<Images*>(ctx);
      const auto* p = static_cast<const uint8_t*>(data);
      std::lock_guard l(self->mu);
      self->got.emplace_back(p, p + size_t(info->width) * info->height * 3);
    }
    size_t Count() {
      std::lock_guard l(mu);
      return got.size();
    }
  };
  auto stream = [&](std::optional<VectorFeatures> level) {
    SetCpuFeaturesForTest(level);
    std::filesystem::remove(dir / "c.ini");  // each camera starts from the same settings
    Make(FLAG_RAW12);
    model.maxbitdepth = 12;
    model.framesize = 64 * 48 * 2;
    impl->SetFormat(sim::SimFrameFormat{64, 48, sim::kSimRaw12, false, 0});
    EXPECT_EQ(cam->put_Option(0x1A, sim::kSimRaw12), S_OK);
    impl->PlbFirstOpen1();
    impl->PlbFirstOpen2();
    impl->InitPipeLineStep1(0);
    EXPECT_NE(impl->pipeline16, nullptr);
    EXPECT_EQ(cam->put_Gamma(150), S_OK);
    EXPECT_EQ(cam->put_Contrast(40), S_OK);
    impl->SetIdleAfterScript(true);
    impl->Script({{1, 0}, {1, 0}, {1, 0}});
    auto images = std::make_unique<Images>();  // outlives the camera's threads
    EXPECT_EQ(cam->Start(nullptr, nullptr, Images::Push, nullptr, nullptr, images.get(), nullptr, nullptr, nullptr,
                         nullptr, 0),
              S_OK);
    EXPECT_TRUE(Eventually([&] { return images->Count() >= 3; }));
    cam->Stop(0);
    cam->Close();
    cam = nullptr;
    SetCpuFeaturesForTest(std::nullopt);
    return std::move(images->got);
  };
  // The library's own vector kernels are switched on, as start-up leaves them.
  const uint32_t flags = DllgetPrivateFlag();
  DllputPrivateFlag(UseSimd, 0);
  const std::vector<std::vector<uint8_t>> with = stream(std::nullopt);
  VectorFeatures noBmi = CpuDetected();
  noBmi.bmi = false;
  const std::vector<std::vector<uint8_t>> without = stream(noBmi);
  DllputPrivateFlag(flags, 0xFFFFFFFF);
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[0].size(), size_t(64 * 48 * 3));
  EXPECT_NE(with[0], with[1]);  // the frames move: each one is checked on its own samples
  EXPECT_TRUE(without == with);
}

// A camera that applies the level range itself gets the caller's rectangle with each mode, as
// the device's region record; without one it keeps the window it has.
TEST_F(ToneTest, HardwareLevelRangeSendsTheCallersRectangle) {
  Open(FLAG_LEVELRANGE_HARDWARE);
  impl->InitPipeLineStep1(0);  // the device is open: settings reach it
  impl->calls.clear();
  const RECT rc{4, 2, 36, 26};
  const unsigned short low[4] = {10, 11, 12, 13}, high[4] = {200, 201, 202, 203};
  ASSERT_EQ(cam->put_LevelRangeV2(0, &rc, low, high), S_OK);
  ASSERT_EQ(cam->put_LevelRangeV2(uint16_t(-2), &rc, low, high), S_OK);
  ASSERT_EQ(cam->put_LevelRangeV2(1, &rc, nullptr, nullptr), S_OK);
  ASSERT_EQ(cam->put_LevelRangeV2(uint16_t(-1), &rc, nullptr, nullptr), S_OK);
  ASSERT_EQ(cam->put_LevelRangeV2(1, nullptr, nullptr, nullptr), S_OK);
  std::vector<std::string> sent;
  for (const std::string& c : impl->calls)
    if (c.rfind("bWriteLevelRange", 0) == 0) sent.push_back(c);
  EXPECT_EQ(sent, (std::vector<std::string>{"bWriteLevelRange(0, 4, 2, 36, 26, 13, 203)",
                                            "bWriteLevelRange(0, 4, 2, 36, 26, 0, 255)",
                                            "bWriteLevelRange(1, 4, 2, 36, 26)", "bWriteLevelRange(65535, 4, 2, 36, 26)",
                                            "bWriteLevelRange(1)"}));
}
