// Colour operations of the image settings: initial gains, colour matrix, vignetting switch,
// histogram request, ISP defaults, sequencer times on a frame-rate change and the automatic
// black level carried by presets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/pipeline/PlBase.h"
#include "tests/sdk/pipeline/PlBaseFixture.h"
#include "tests/sim/SimCam.h"

namespace {

using V = std::vector<std::string>;

// Fixture that owns the device model, the stored settings, a simulated camera and the object under
// test. PlBase is given plain pointers to the other three, so they are declared before it and
// destroyed after it.
class PlBaseColorTest : public PlConfigFixture {
 protected:
  // Passing false leaves out both first-open steps, so calls can be tested while there is no
  // pipeline yet.
  void Open(bool firstOpen = true) {
    cfg.reset(NewConfig(&model));
    pb = std::make_unique<PlBase>(&model, cfg.get());
    cam = std::make_unique<sim::SimCam>(&model);
    pb->backend = cam.get();
    if (!firstOpen) return;
    pb->PlbFirstOpen1();
    pb->PlbFirstOpen2();
    ASSERT_TRUE(pb->HasPipeline());
  }
  // Staged values the next frame takes over.
  template <typename F>
  void Staged(F&& f) {
    ASSERT_TRUE(pb->InspectStaged(f));
  }
  // Empties the log as it returns it, so a check sees just the calls made since the previous one.
  // Some tests call it for the clearing alone.
  V Calls() {
    V c = cam->calls;
    cam->calls.clear();
    return c;
  }
  DeviceModel model = PlTestModel(u"Colour Cam");
  std::unique_ptr<CameraConfig> cfg;
  std::unique_ptr<sim::SimCam> cam;
  std::unique_ptr<PlBase> pb;
};

}  // namespace

TEST_F(PlBaseColorTest, InitialGainsReachBothPipelineCopies) {
  Open();
  using G = std::vector<int32_t>;
  struct Case {
    G init;
    uint8_t useModelWb;
    G want;
  } cases[] = {
      {{300, 256, 200}, 1, {300, 256, 200}},
      {{300, 256, 200}, 0, {256, 256, 256}},
      {{0, 999, 999}, 1, {256, 256, 256}},  // a non-positive first gain changes nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.useModelWb));
    // Without this neutral start, the 300/256/200 of the first case could still be in the pipeline
    // when the next two cases look for 256.
    std::fill(pb->initWbGain, pb->initWbGain + 3, 256);  // start from neutral gains
    pb->useModelWb = 1;
    pb->ApplyInitWBGain();
    std::copy(c.init.begin(), c.init.end(), pb->initWbGain);
    pb->useModelWb = c.useModelWb;
    pb->ApplyInitWBGain();
    Staged([&](const PipelineCore& s) { EXPECT_EQ(G(s.modelWbGain, s.modelWbGain + 3), c.want); });
    const PipelineCore* live = pb->Core();
    EXPECT_EQ(G(live->modelWbGain, live->modelWbGain + 3), c.want);
  }
  // Unequal products switch the white-balance tables on.
  const int32_t g[3] = {512, 256, 256};
  std::copy(g, g + 3, pb->initWbGain);
  pb->useModelWb = 1;
  pb->ApplyInitWBGain();
  Staged([](const PipelineCore& s) { EXPECT_EQ(s.wbActive, 1); });
}

TEST_F(PlBaseColorTest, ColourMatrixRowsAreNormalisedOrReplaced) {
  Open();
  struct Case {
    double m0, m1;  // first row's first two elements; the other rows are the identity's
    uint8_t useMatrix;
    double want0, want1;
    bool active;
  } cases[] = {
      {1.005, 0.0, 1, 1.005, 0.0, true},            // sums to 1.005: kept
      {1.52, -0.5, 1, 1.52 / 1.02, -0.5 / 1.02, true},  // sums to 1.02: divided by it
      {1.2, 0.3, 0, 1.0, 0.0, false},               // switch off: identity
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m0);
    // The second and third rows already sum to 1, so the first row alone is put to the test. A sum
    // of 1.02 gives 1.52 / 1.02 = 1.490 and -0.5 / 1.02 = -0.490, which again add up to 1; a
    // deviation of 0.005 is tolerated.
    double m[9] = {c.m0, c.m1, 0, 0, 1, 0, 0, 0, 1};
    std::copy(m, m + 9, pb->colorMatrix);
    pb->useMatrix = c.useMatrix;
    pb->ApplyColorMatrix();
    Staged([&](const PipelineCore& s) {
      EXPECT_NEAR(s.colorMatrix[0], c.want0, 1e-12);
      EXPECT_NEAR(s.colorMatrix[1], c.want1, 1e-12);
      EXPECT_EQ(s.matrixActive != 0, c.active);
    });
  }
  // A first element of (nearly) zero leaves the pipeline's matrix alone.
  pb->useMatrix = 1;
  // This row sums to about 1, so if it were accepted element 1 would become 0.5. The 0.0 expected
  // below is left from the last table case, which set the identity.
  double keep[9] = {1e-9, 0.5, 0.5, 0, 1, 0, 0, 0, 1};
  std::copy(keep, keep + 9, pb->colorMatrix);
  pb->ApplyColorMatrix();
  Staged([](const PipelineCore& s) { EXPECT_EQ(s.colorMatrix[1], 0.0); });
}

TEST_F(PlBaseColorTest, VignettingSwitchBuildsTheMapForTheFrame) {
  Open(false);
  EXPECT_EQ(pb->SetVignetEnable(true), E_UNEXPECTED);
  pb->PlbFirstOpen1();
  pb->PlbFirstOpen2();
  ASSERT_EQ(pb->SetVignetEnable(true), S_OK);
  Staged([](const PipelineCore& s) { EXPECT_EQ(s.vignetEnable, 1); });
  ASSERT_TRUE(pb->pipeline8);
  {
    // The map is read straight from the 8-bit pipeline's staged copy, so the test has to take the
    // staging lock itself. The inner block releases it before the next call on pb.
    std::lock_guard<std::mutex> lock(pb->pipeline8->stagingMutex);
    EXPECT_EQ(pb->pipeline8->staging->vignetIndex.size(), size_t(64) * 48);
  }
  ASSERT_EQ(pb->SetVignetEnable(false), S_OK);
  Staged([](const PipelineCore& s) { EXPECT_EQ(s.vignetEnable, 0); });
}

TEST_F(PlBaseColorTest, HistogramRequestSurvivesAPipelineRebuild) {
  Open();
  // Static storage keeps the context address valid until the fixture has destroyed pb. The
  // separate reset is needed because a static is initialised once per process, even if the test is
  // repeated.
  static int calls;
  calls = 0;
  auto cb = [](const float*, const float*, const float*, const float*, void* ctx) { ++*static_cast<int*>(ctx); };
  pb->histogramCallback = cb;
  pb->histogramContext = &calls;
  pb->histogramFlags = 3;
  pb->SetHistogramCallback();
  EXPECT_EQ(pb->Core()->histogramRequest.load(), 3u);
  EXPECT_EQ(pb->Core()->histogramCallback, cb);
  // A 12-bit format makes a new (16-bit) pipeline: it gets the request too.
  pb->InitPipeLineStep1(0);
  pb->PlbSwitchPipeline(2, false, true);
  ASSERT_TRUE(pb->pipeline16);
  // Core() is asked again because the switch made a new pipeline. SetHistogramCallback was not
  // called in between, so the switch itself must have handed over the request.
  EXPECT_EQ(pb->Core()->histogramRequest.load(), 3u);
  EXPECT_EQ(pb->Core()->histogramContext, &calls);
  // No callback: no request either.
  pb->histogramCallback = nullptr;
  // The flags are still 3 here, so the request of 0 results from the missing callback alone.
  pb->SetHistogramCallback();
  EXPECT_EQ(pb->Core()->histogramRequest.load(), 0u);
  auto [angle, swaps] = pb->RotateSwapsSize();
  EXPECT_EQ(angle, 0);
  EXPECT_FALSE(swaps);
  pb->SetRotate(270);
  EXPECT_EQ(pb->RotateSwapsSize(), std::make_pair(270, true));
}

TEST_F(PlBaseColorTest, IspDefaultsAreNeutral) {
  // With ispenable 0 a raw stream gets no defaults, 1 sends them even for raw, and -1 sends none.
  // Feature bit 2 leaves out the gamma table. The gamma arguments are depth, size in bytes and
  // highest value: 10 bits need 1024 two-byte entries = 2048 bytes, 8 bits need 256 single bytes.
  struct Case {
    const char* name;
    uint64_t features;
    uint8_t ispDepth;
    int32_t ispenable;
    bool raw;
    bool ready;
    V want;
  } cases[] = {
      {"all", 0, 10, 0, false, true,
       {"IspSetWB(256, 256, 256)", "IspSetBB(0, 0, 0)", "IspSetMatrix(16384, 16384, 16384)", "IspSetGamma(10, 2048, 1023)"}},
      {"8-bit gamma as bytes", 0, 8, 1, true, true,
       {"IspSetWB(256, 256, 256)", "IspSetBB(0, 0, 0)", "IspSetMatrix(16384, 16384, 16384)", "IspSetGamma(8, 256, 255)"}},
      {"own table", 1ull << 2, 10, 0, false, true,
       {"IspSetWB(256, 256, 256)", "IspSetBB(0, 0, 0)", "IspSetMatrix(16384, 16384, 16384)"}},
      {"raw stream", 0, 10, 0, true, true, {}},
      {"isp off", 0, 10, -1, false, true, {}},
      {"not ready", 0, 10, 0, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model = PlTestModel(u"Colour Cam");
    model.flag |= FLAG_ISP;
    model.ispbitdepth = c.ispDepth;
    Open();
    cam->features = c.features;
    cfg->ispenable = c.ispenable;
    cfg->raw = c.raw;
    pb->ispForwardReady = c.ready;
    Calls();
    pb->IspInitDefaults();
    V got = Calls();
    // The colour step's matrix goes to the camera afterwards when forwarding is on.
    V head(got.begin(), got.begin() + std::min(got.size(), c.want.size()));
    // The head is cut to the number of calls logged, so too few calls fail this comparison instead
    // of reading past the end.
    EXPECT_EQ(head, c.want);
    for (size_t i = c.want.size(); i < got.size(); ++i) EXPECT_EQ(got[i].rfind("IspSetMatrix(", 0), 0u) << got[i];
    if (c.name == std::string("all")) {
      EXPECT_EQ(cam->gammaTable[2 * 700], 700 & 0xFF);  // identity, little-endian
    }
  }
  // A model without an ISP sends nothing.
  model = PlTestModel(u"Colour Cam");
  Open();
  pb->ispForwardReady = true;
  Calls();
  pb->IspInitDefaults();
  EXPECT_EQ(Calls(), V{});
}

TEST_F(PlBaseColorTest, FrameRateChangeResendsTheSequencerTimes) {
  model.flag |= FLAG_PRECISE_FRAMERATE;
  Open();
  pb->InitPipeLineStep1(0);
  pb->seqExpoTime = {3000, 4000};
  Calls();
  pb->SetPrecise(20);
  V got = Calls();
  // Just the last two calls are compared, since the rate change may log others first. The stored
  // times go out as sequencer positions 1 and 2, not 0 and 1.
  V tail(got.end() - std::min<size_t>(2, got.size()), got.end());
  EXPECT_EQ(tail, (V{"SetSequencerExpoTime(1, 3000)", "SetSequencerExpoTime(2, 4000)"}));
  // A device that takes the rate itself gets only the rate.
  model.flag |= 1ull << 45;
  // pb reads the fixture's model through its pointer, so the new flag bit counts without
  // reopening.
  pb->SetPrecise(20);
  for (const auto& s : Calls()) EXPECT_EQ(s.find("SetSequencerExpoTime"), std::string::npos) << s;
}

TEST_F(PlBaseColorTest, AutomaticBlackLevelTravelsWithPresets) {
  for (bool feature : {false, true}) {
    SCOPED_TRACE(feature);
    Open();
    cam->features = feature ? 1ull << 32 : 0;
    pb->InitPipeLineStep1(0);
    // Switched on first, so that the 0 loaded from the preset is a real change. Bit 1 of the
    // record's switches shows the setting if the device has feature bit 32; without it, loading
    // must not send the command.
    pb->SetBlacklevelAuto(1);
    PresetRecord r = pb->GetPreset();
    EXPECT_EQ((r.switches >> 1) & 1, feature ? 1 : 0);
    r.switches = 0;
    r.name[0] = u'p';
    r.name[1] = 0;
    pb->Records() = {r};
    Calls();
    ASSERT_EQ(pb->LoadPreset(0), 0);
    V got = Calls();
    bool sent = std::find(got.begin(), got.end(), "SetBlacklevelAutoadjust(0)") != got.end();
    EXPECT_EQ(sent, feature);
    if (feature) {
      EXPECT_EQ(pb->blacklevelAuto, 0);
    }
  }
}

TEST_F(PlBaseColorTest, StoredCdsAndHardwarePercentileReachTheStart) {
  // Open() does not fit here: the stored CDS value and the feature bits have to be in place before
  // the first-open steps run.
  cfg.reset(NewConfig(&model));
  cfg->WriteByte("CDS", 40);
  pb = std::make_unique<PlBase>(&model, cfg.get());
  cam = std::make_unique<sim::SimCam>(&model);
  cam->features = (1ull << 20) | (1ull << 7);  // CDS, percentile on the device
  pb->backend = cam.get();
  pb->PlbFirstOpen1();
  pb->PlbFirstOpen2();
  EXPECT_EQ(pb->cds, 40);
  ASSERT_EQ(pb->SetAePercent(30), S_FALSE);  // kept until the stream starts
  pb->InitPipeLineStep1(0);
  // Clearing the log after step 1 proves that the percentile is sent by step 2.
  Calls();
  pb->InitPipeLineStep2();
  V got = Calls();
  EXPECT_NE(std::find(got.begin(), got.end(), "SetAePercent(30)"), got.end());
}
