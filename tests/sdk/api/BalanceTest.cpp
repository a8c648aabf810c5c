// One-shot white and black balance over the simulated camera and its real pipeline: the
// checks before a request, the request itself, and the report that comes back.
#include "sdk/pipeline/WhiteBalance.h"
#include "tests/sdk/api/BaseImplFixture.h"

namespace {

struct Reports {
  std::atomic<int> tempTint{0}, gains{0}, black{0};
  int temperature = 0, tint = 0;
  int gain[3] = {};
  unsigned short level[3] = {};
  static void OnTempTint(int t, int n, void* ctx) {
    auto* r = static_cast<Reports*>(ctx);
    r->temperature = t;
    r->tint = n;
    ++r->tempTint;
  }
  static void OnGains(const int g[3], void* ctx) {
    auto* r = static_cast<Reports*>(ctx);
    std::copy(g, g + 3, r->gain);
    ++r->gains;
  }
  static void OnBlack(const unsigned short l[3], void* ctx) {
    auto* r = static_cast<Reports*>(ctx);
    std::copy(l, l + 3, r->level);
    ++r->black;
  }
};

class BalanceTest : public BaseImplTest {
 protected:
  void MakeBalance(bool mono, bool tempTint, bool pipeline, bool start) {
    Make(mono ? FLAG_MONO : 0);
    impl->config->temptint = tempTint;
    if (pipeline) {
      impl->PlbFirstOpen1();
      impl->PlbFirstOpen2();
      ASSERT_TRUE(impl->HasPipeline());
    }
    if (start) {
      impl->SetIdleAfterScript(true);
      ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                           nullptr, 0),
                S_OK);
    }
  }
  PipelineCore& Pl() { return *impl->Core(); }
  Reports got;
};

TEST_F(BalanceTest, ChecksComeInOrderAndOnlyAcceptedRequestsReachThePipeline) {
  const HRESULT U = E_UNEXPECTED, N = E_NOTIMPL;
  const struct {
    bool mono, tempTint, pipeline, start;
    HRESULT awbOnce, awbInit, abbOnce;
  } cases[] = {
      {false, true, true, false, U, U, U},     // stopped: the state check comes before the mode
      {true, true, true, false, N, N, U},      // monochrome refuses white balance before the state check
      {false, true, true, true, S_OK, N, S_OK},
      {false, false, true, true, N, S_OK, S_OK},
      {false, true, false, true, U, N, U},     // started without a pipeline
      {true, false, true, true, N, N, S_OK},   // black balance works on monochrome
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mono " << c.mono << " temptint " << c.tempTint << " pipeline " << c.pipeline
                                    << " started " << c.start);
    MakeBalance(c.mono, c.tempTint, c.pipeline, c.start);
    EXPECT_EQ(cam->AwbOnce(Reports::OnTempTint, &got), c.awbOnce);
    if (c.pipeline) {
      EXPECT_EQ(Pl().wbOnce.exchange(false), c.awbOnce == S_OK);
    }
    EXPECT_EQ(cam->AwbInit(Reports::OnGains, &got), c.awbInit);
    if (c.pipeline) {
      EXPECT_EQ(Pl().wbOnce.exchange(false), c.awbInit == S_OK);
    }
    EXPECT_EQ(cam->AbbOnce(Reports::OnBlack, &got), c.abbOnce);
    if (c.pipeline) {
      EXPECT_EQ(Pl().bbOnce.exchange(false), c.abbOnce == S_OK);
    }
    cam->Close();
    cam = nullptr;
    impl = nullptr;
  }
}

TEST_F(BalanceTest, GainReportReachesTheCallerOnceWithOneEvent) {
  MakeBalance(false, false, true, true);
  ASSERT_EQ(cam->AwbInit(Reports::OnGains, &got), S_OK);
  Pl().wbGain[0] = 128 + 40;
  Pl().wbGain[1] = 128;
  Pl().wbGain[2] = 128 - 20;
  PlFireWbCallback(Pl(), Pl().callbacks);
  EXPECT_EQ(got.gains.load(), 1);
  EXPECT_EQ(got.gain[0], 40);
  EXPECT_EQ(got.gain[2], -20);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtWhiteBalance) >= 1; }));
  // A later measurement (continuous balance) raises its event but is no longer the caller's.
  PlFireWbCallback(Pl(), Pl().callbacks);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtWhiteBalance) >= 2; }));
  EXPECT_EQ(r.Count(kEvtWhiteBalance), 2u);
  EXPECT_EQ(got.gains.load(), 1);
}

TEST_F(BalanceTest, TemperatureTintAndBlackReportsReachTheirCallbacks) {
  MakeBalance(false, true, true, true);
  ASSERT_EQ(cam->AwbOnce(Reports::OnTempTint, &got), S_OK);
  ASSERT_EQ(cam->AbbOnce(Reports::OnBlack, &got), S_OK);
  Pl().wbTemp = 5000;
  Pl().wbTint = 900;
  PlFireWbCallback(Pl(), Pl().callbacks);
  EXPECT_EQ(got.tempTint.load(), 1);
  EXPECT_EQ(got.temperature, 5000);
  EXPECT_EQ(got.tint, 900);
  const uint16_t offsets[3] = {3, 4, 5};
  Pl().callbacks.bbReport(offsets);
  EXPECT_EQ(got.black.load(), 1);
  EXPECT_EQ(got.level[2], 5);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtBlackBalance) >= 1; }));
  EXPECT_EQ(r.Count(kEvtBlackBalance), 1u);
  EXPECT_EQ(r.Count(kEvtWhiteBalance), 0u);
}

TEST_F(BalanceTest, NewRequestReplacesTheCallerAndOnlyOneReportFollows) {
  MakeBalance(false, false, true, true);
  Reports first;
  ASSERT_EQ(cam->AwbInit(Reports::OnGains, &first), S_OK);
  ASSERT_EQ(cam->AwbInit(Reports::OnGains, &got), S_OK);
  PlFireWbCallback(Pl(), Pl().callbacks);
  PlFireWbCallback(Pl(), Pl().callbacks);
  EXPECT_EQ(first.gains.load(), 0);
  EXPECT_EQ(got.gains.load(), 1);
}

}  // namespace

namespace {

TEST_F(BalanceTest, StreamedFrameIsMeasuredAndReported) {
  MakeBalance(false, false, true, false);
  impl->SetIdleAfterScript(true);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                       nullptr, 0),
            S_OK);
  ASSERT_EQ(cam->AwbInit(Reports::OnGains, &got), S_OK);
  ASSERT_EQ(cam->AbbOnce(Reports::OnBlack, &got), S_OK);
  impl->Script(std::vector<sim::GrabStep>(3, sim::GrabStep{1, 0}));
  EXPECT_TRUE(Eventually([&] { return got.gains.load() == 1 && got.black.load() == 1; }));
  EXPECT_FALSE(Pl().wbOnce.load());
  EXPECT_FALSE(Pl().bbOnce.load());
  cam->Stop(0);
  EXPECT_EQ(r.Count(kEvtWhiteBalance), 1u);
  EXPECT_EQ(r.Count(kEvtBlackBalance), 1u);
}

// A camera with its own processing appends its white-balance sums after an RGB frame; a frame
// whose buffer ends with its samples carries none. The one-shot measurement must not read
// past the buffer (the sanitizer build reports such a read) and frames keep arriving.
TEST_F(BalanceTest, RgbFrameWithoutItsStatisticsBlockIsNotReadPastTheBuffer) {
  Make(FLAG_RGB888 | FLAG_ISP);
  impl->config->temptint = false;
  model.framesize = 64 * 48 * 3;  // the transfer buffer ends with the samples
  impl->SetFormat(sim::SimFrameFormat{64, 48, sim::kSimRgb888, false, 0});
  ASSERT_EQ(cam->put_Option(0x1A, sim::kSimRgb888), S_OK);
  impl->PlbFirstOpen1();
  impl->PlbFirstOpen2();
  ASSERT_TRUE(impl->HasPipeline());
  impl->SetIdleAfterScript(true);
  ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                       nullptr, 0),
            S_OK);
  ASSERT_EQ(cam->AwbInit(Reports::OnGains, &got), S_OK);
  impl->Script(std::vector<sim::GrabStep>(3, sim::GrabStep{1, 0}));
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard l(r.mu);
    return r.seqs.size() >= 3;
  }));
  EXPECT_FALSE(Pl().wbOnce.load());  // a frame took the request
  cam->Stop(0);
}

}  // namespace

namespace {

// The same for raw and grey frames, whose block the measurement looks for after the samples:
// a transfer buffer that ends with the samples has none, and nothing past it is read.
TEST_F(BalanceTest, RawAndGreyFramesWithoutTheirStatisticsBlockAreNotReadPastTheBuffer) {
  for (const bool mono : {false, true}) {
    SCOPED_TRACE(mono ? "grey" : "raw");
    Make(FLAG_ISP | (mono ? FLAG_MONO : 0));
    impl->config->temptint = false;
    model.framesize = 64 * 48;
    impl->SetFormat(sim::SimFrameFormat{64, 48, sim::kSimRaw8, false, 0});
    impl->PlbFirstOpen1();
    impl->PlbFirstOpen2();
    ASSERT_TRUE(impl->HasPipeline());
    Pl().hwBlackBalance = 1;  // the camera sums black too
    impl->SetIdleAfterScript(true);
    ASSERT_EQ(cam->Start(nullptr, nullptr, Recorder::Push3, nullptr, nullptr, &r, Recorder::EventCb, nullptr, &r,
                         nullptr, 0),
              S_OK);
    if (!mono) ASSERT_EQ(cam->AwbInit(Reports::OnGains, &got), S_OK);
    ASSERT_EQ(cam->AbbOnce(Reports::OnBlack, &got), S_OK);
    impl->Script(std::vector<sim::GrabStep>(3, sim::GrabStep{1, 0}));
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard l(r.mu);
      return r.seqs.size() >= 3;
    }));
    EXPECT_FALSE(Pl().bbOnce.load());
    EXPECT_FALSE(Pl().wbOnce.load());
    cam->Stop(0);
    cam->Close();
    cam = nullptr;
    impl = nullptr;
    r.seqs.clear();
  }
}

}  // namespace
