// The camera object's deferred open, side interfaces, event thread, region restore, frame-path
// conversions and small getters.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cmath>

#include "sdk/pipeline/PipelineObject.h"
#include "tests/sdk/api/BaseImplFixture.h"
#include "tests/FakeClock.h"

namespace {
constexpr auto kNoArgs = nullptr;
// Starts the stream with only the event callback set and the recorder as its context. No image
// callback is given, so a test sees an image as an event and fetches the pixels itself with
// WaitImage or WaitStillImage.
HRESULT StartPullMode(ICam* cam, Recorder& r) {
  return cam->Start(kNoArgs, kNoArgs, kNoArgs, kNoArgs, kNoArgs, kNoArgs, Recorder::EventCb, kNoArgs, &r, kNoArgs, 0);
}
}  // namespace

// A pull that is counted while a restart clears the cancelled flag must still leave the
// count balanced, or the next stop waits for ever.
TEST(SyncCounterTest, RestartDuringACountedPullKeepsTheCountBalanced) {
  SyncCounter c;
  ASSERT_TRUE(c.Enter());
  // The order Enter, Clear, Release is the point here. Were Clear to zero the count as well as the
  // flag, the Release after it would take the count below zero and the Cancel further down would
  // never see it balanced.
  c.Clear();  // the start sequence runs while the pull is still counted
  c.Release();
  std::atomic<bool> cancelled{false};
  // Cancel can block, so it runs on a thread of its own and reports through the flag. The test
  // thread can then give up after a bounded wait.
  std::thread t([&] {
    c.Cancel();
    cancelled = true;
  });
  bool ok = Eventually([&] { return cancelled.load(); });
  if (ok) t.join();
  else t.detach();  // the test has failed; do not hang the binary
  EXPECT_TRUE(ok);
  // Once cancelled, the counter refuses new pulls; it takes another Clear to let them in again.
  EXPECT_FALSE(c.Enter());
}

TEST_F(BaseImplTest, EverySideInterfaceIsFoundAndLeadsBackToTheHandle) {
  Make();
  const IID* ids[] = {&IID_IStillImage, &IID_ISerialNumber, &IID_IInternal, &IID_IPreset,
                      &IID_IVersion,    &IID_IST4,          &IID_IUpdate};
  for (const IID* id : ids) {
    void* side = nullptr;
    ASSERT_EQ(cam->QueryInterface(id, &side), S_OK);
    ASSERT_NE(side, nullptr);
    // Each side interface has an address of its own, so a host must not compare it with the handle
    // or cast one into the other. QueryInterface is the way across in both directions.
    EXPECT_NE(side, static_cast<void*>(cam));
    void* back = nullptr;
    EXPECT_EQ(static_cast<IUnknown*>(side)->QueryInterface(&IID_ICam, &back), S_OK);
    EXPECT_EQ(back, static_cast<void*>(cam));
    // AddRef and Release are both expected to answer 2, for each interface in turn. The answers
    // therefore depend neither on the queries made just before nor on the earlier rounds of the
    // loop.
    EXPECT_EQ(static_cast<IUnknown*>(side)->AddRef(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(side)->Release(), 2u);
  }
  void* out = &out;
  EXPECT_EQ(cam->QueryInterface(&IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void*>(cam));
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(cam->QueryInterface(&other, &out), E_NOINTERFACE);
  // The pointer still held the handle from the successful query above, so null here shows that a
  // refused query clears the caller's pointer and does not merely leave it.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cam->QueryInterface(&IID_ICam, nullptr), E_POINTER);
}

// ---- deferred open ----

TEST_F(BaseImplTest, FailedOpenIsKeptAndNotRetried) {
  Make();
  impl->openStatus_ = E_UNEXPECTED;  // as built by a factory: not opened yet
  // The result differs from the E_UNEXPECTED that marks a camera not opened yet, so the checks can
  // tell a stored failure from a camera that was never tried.
  impl->openResult = HRESULT(0x8007001F);
  EXPECT_EQ(impl->DeferredOpen(), HRESULT(0x8007001F));
  EXPECT_EQ(impl->DeferredOpen(), HRESULT(0x8007001F));
  EXPECT_EQ(StartPullMode(cam, r), HRESULT(0x8007001F));
  // Three requests were made, two direct and one through Start, and the device was opened once.
  // The later two were answered from the stored status.
  EXPECT_EQ(impl->opens.load(), 1);
  EXPECT_FALSE(impl->Started());
}

TEST_F(BaseImplTest, FirstStartOpensTheDeviceOnce) {
  Make();
  impl->openStatus_ = E_UNEXPECTED;
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  cam->Stop(0);
  // The stop in between does not put the camera back to its unopened state, so this second start
  // must run without another open.
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  EXPECT_EQ(impl->opens.load(), 1);
  EXPECT_EQ(impl->openStatus_, S_OK);
}

TEST_F(BaseImplTest, NetworkOpenSendsTheHeartbeatPolicy) {
  struct Case {
    uint32_t option;
    unsigned value;
  } cases[] = {{1, 0}, {2, 1}, {0, 0}};  // automatic: on only under a debugger
  // The row for option 0 expects 0, so it holds only in a run without a debugger attached.
  for (const Case& c : cases) {
    Make(FLAG_GIGE_CLASS1);
    impl->openStatus_ = E_UNEXPECTED;
    ASSERT_EQ(cam->put_Option(0x5A, int(c.option)), S_OK);
    impl->named.clear();  // what the option sent at once: the open must send it again
    ASSERT_EQ(impl->DeferredOpen(), S_OK);
    ASSERT_EQ(impl->named.size(), 1u) << c.option;
    EXPECT_EQ(impl->named[0].first, "heartbeattimeout");
    EXPECT_EQ(impl->named[0].second, c.value) << c.option;
    // The stream backend received the front-ring callables.
    ASSERT_TRUE(impl->getFront_);
    ASSERT_TRUE(impl->releaseFront_);
    cam->Close();
    cam = nullptr;
  }
}

// ---- event thread ----

TEST_F(BaseImplTest, DevicePacketsBecomeEventsAndStopEndsTheBlockedRead) {
  Make(FLAG_EVENT_HARDWARE);
  ASSERT_EQ(cam->put_Option(0x04000000, 1), S_OK);
  // No frames are scripted, so the simulated stream stays idle and no image event can slip into
  // the exact list compared below.
  impl->SetIdleAfterScript(true);
  {
    std::lock_guard l(impl->stillMu);
    for (uint8_t b : {uint8_t(1), uint8_t(0xFF), uint8_t(2), uint8_t(3), uint8_t(0x55), uint8_t(4), uint8_t(238)})
      impl->packets.push_back({b, 1, 0, 0, 0});
  }
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  EXPECT_TRUE(impl->HasThread(BaseImpl::Thread::kEvent));
  // The packets are handled in the order they were queued and 0x4003 is the last event expected.
  // Once it has arrived the list is complete and can be compared without a further wait.
  ASSERT_TRUE(Eventually([&] { return r.Count(0x4003) == 1; }));
  {
    std::lock_guard l(r.mu);
    // Seven packets went in and five events came out: two of the packets raise nothing. The
    // comparison fixes the order as well as the set.
    EXPECT_EQ(r.events, (std::vector<unsigned>{0x4000, 0x4001, 0x4002, 0x4004, 0x4003}));
  }
  cam->Stop(0);  // the thread is blocked in its read until stopped
  EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kEvent));
}

TEST_F(BaseImplTest, LensPacketsGoToTheAutoFocusEngineWithoutAnEvent) {
  Make(FLAG_EVENT_HARDWARE | FLAG_AUTOFOCUS);
  impl->StartClosed();  // not opened yet: the start opens it, creates the engine and the event thread
  impl->SetIdleAfterScript(true);
  // A lens status (position 0x0102) and a sharpness sample, then an exposure-start packet.
  std::vector<uint8_t> sample(17, 0);
  sample[0] = 4;
  sample[1] = 100;  // total 100
  sample[9] = 4;    // count 4
  {
    std::lock_guard l(impl->stillMu);
    impl->packets.push_back({3, 1, 2, 0, 0, 0});
    impl->packets.push_back(sample);
    // This packet is queued last as a marker: when its event arrives, the two lens packets before
    // it have been handled, and any event they raised would already be in the list.
    impl->packets.push_back({1, 1, 0, 0, 0});
  }
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  ASSERT_NE(impl->Af(), nullptr);
  ASSERT_TRUE(Eventually([&] { return r.Count(0x4000) == 1; }));
  {
    std::lock_guard l(r.mu);
    EXPECT_EQ(r.events, (std::vector<unsigned>{0x4000}));  // nothing for the lens packets
  }
  cam->Stop(0);
}

TEST_F(BaseImplTest, FocusMotorPacketsRaiseAnEventOnlyWhenThePositionMoves) {
  Make(FLAG_EVENT_HARDWARE | FLAG_FOCUSMOTOR);
  ASSERT_EQ(cam->put_Option(0x04000000, 1), S_OK);
  impl->SetIdleAfterScript(true);
  impl->focusPos = 7;
  {
    std::lock_guard l(impl->stillMu);
    // Both packets find the motor at 7. The first reports it as a new position, and the second
    // finds nothing changed and must stay silent.
    impl->packets.push_back({1});
    impl->packets.push_back({1});
  }
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtFocusPos) == 1; }));
  // The position changes before the packet is queued, because it is the packet that makes the
  // thread look at the position. The other way round, the thread could still read 7 and raise
  // nothing.
  impl->focusPos = 9;
  {
    std::lock_guard l(impl->stillMu);
    impl->packets.push_back({2});
  }
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtFocusPos) == 2; }));
  // A leading byte of 1 gives event 0x4000 in the tests above. On a camera with a focus motor the
  // same byte must not.
  EXPECT_EQ(r.Count(0x4000), 0u);
  cam->Stop(0);
}

TEST_F(BaseImplTest, NoEventThreadWithoutTheOptionOrTheCapability) {
  // Each case has one of the two conditions and lacks the other: first the option without the
  // capability, then the capability without the option.
  for (auto [flags, option] : {std::pair{uint64_t(0), true}, std::pair{FLAG_EVENT_HARDWARE, false}}) {
    Make(flags);
    cam->put_Option(0x04000000, option ? 1 : 0);  // refused without the capability
    ASSERT_EQ(StartPullMode(cam, r), S_OK);
    EXPECT_FALSE(impl->HasThread(BaseImpl::Thread::kEvent));
    cam->Close();
    cam = nullptr;
  }
}

TEST_F(BaseImplTest, StopStoresTheSizeChoices) {
  Make();
  model.preview = 2;
  model.still = 2;
  // Index 1 needs a resolution behind it, and both counts above are raised to 2 so that it is a
  // valid choice for preview and still alike.
  model.res[1] = {32, 24};
  ASSERT_EQ(cam->put_eSize(1), S_OK);
  ASSERT_EQ(static_cast<IStillImage*>(impl)->put_eStillSize(1), S_OK);
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  cam->Stop(0);
  // The default of -1 is no valid index, so a key that the stop failed to write shows up as a
  // mismatch and cannot pass for a stored choice.
  EXPECT_EQ(impl->FrontBufferImpl::config_->GetInt("PreviewSize", -1), 1);
  EXPECT_EQ(impl->FrontBufferImpl::config_->GetInt("StillSize", -1), 1);
}

// ---- region restore ----

namespace {
// Stands in for the camera where only the request matters: put_Roi is recorded and answered with
// success, and nothing is applied to the simulated device.
class RoiRecorder : public SimImpl {
 public:
  using SimImpl::SimImpl;
  HRESULT put_Roi(unsigned x, unsigned y, unsigned w, unsigned h) override {
    rois.push_back({x, y, w, h});
    return S_OK;
  }
  // One entry of x, y, width and height for each call, in call order. An empty list means that no
  // region was requested.
  std::vector<std::vector<unsigned>> rois;
};
}  // namespace

TEST_F(BaseImplTest, StoredRegionIsRestoredOnlyForItsResolution) {
  struct Case {
    int roi, x, y, w, h;
    bool applied;
  } cases[] = {
      {0, 8, 4, 32, 16, true},    // stored for the current resolution
      {1, 8, 4, 32, 16, false},   // another resolution's region
      {-1, 8, 4, 32, 16, false},  // cleared
      {0, -8, 4, 32, 16, false},  // a negative offset is not applied
  };
  for (const Case& c : cases) {
    // The model and the store file are shared by the rounds. The model is reset here and all five
    // keys are written anew below, so no case inherits a value from the one before.
    model = SimImplModel();
    std::string opt = "ini=" + (dir / "roi.ini").string();
    CameraConfig* cfg = Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str());
    ASSERT_TRUE(cfg->HasStore());
    // The digit in the key names is the slot of a resolution, and the value of this key says which
    // resolution the region belongs to. Slot 0 holding 1 is therefore a mismatch, and -1 matches
    // no resolution.
    cfg->WriteInt("roi0", c.roi);
    cfg->WriteInt("xOffset0", c.x);
    cfg->WriteInt("yOffset0", c.y);
    cfg->WriteInt("xWidth0", c.w);
    cfg->WriteInt("yHeight0", c.h);
    auto* rec = new RoiRecorder(&model, cfg, nullptr);
    rec->RestoreRoi();
    if (c.applied) EXPECT_EQ(rec->rois, (std::vector<std::vector<unsigned>>{{8, 4, 32, 16}}));
    else EXPECT_TRUE(rec->rois.empty()) << c.roi << " " << c.x;
    rec->cam()->Close();
  }
}

// ---- frame path ----

TEST(Gmcy, EdgesCopyInnerRowsAndColumnsAndSamplesClamp) {
  const int w = 6, h = 8;
  std::vector<uint8_t> src(w * h, 200), dst(w * h, 0);
  GmcyToBayer8(src.data(), dst.data(), w, h);
  // Where row and column are both even or both odd the value stays 200, as at (0,0). Elsewhere, as
  // at (1,0), it is 2 * 200 = 400, which is clamped to 255.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A flat field: P and R keep the value, Q doubles it and clamps.
      uint8_t want = ((y & 1) == (x & 1)) ? 200 : 255;
      EXPECT_EQ(dst[y * w + x], want) << x << "," << y;
    }
  std::vector<uint16_t> s16(w * h), d16(w * h);
  // The samples climb from 0 to 47 * 37 = 1739, so no two source pixels are alike. Equal output
  // pixels in the checks below then point to copying and not to a flat input.
  for (int i = 0; i < w * h; ++i) s16[i] = uint16_t((i * 37) % 4096);
  GmcyToBayer16(s16.data(), d16.data(), w, h);
  for (int x = 0; x < w; ++x) {
    // The rows compared lie two apart, not one. A Bayer pattern repeats every two rows, so a copy
    // over that distance keeps each colour on its own sites.
    EXPECT_EQ(d16[x], d16[2 * w + x]);
    EXPECT_EQ(d16[w + x], d16[3 * w + x]);
  }
  // The same holds sideways: column 0 matches column 2, the nearest one with the same colours.
  for (int y = 0; y < h; ++y) EXPECT_EQ(d16[y * w], d16[y * w + 2]);
  // The 16-bit variant clamps at the 12-bit ceiling, 4095, and not at the limit of its storage
  // type.
  for (uint16_t v : d16) EXPECT_LE(v, 4095);
  std::vector<uint8_t> tiny(4), untouched(4, 9);
  GmcyToBayer8(tiny.data(), untouched.data(), 2, 2);  // too small: left alone
  EXPECT_EQ(untouched, std::vector<uint8_t>(4, 9));
}

TEST_F(BaseImplTest, MonochromeSumBinningKeepsTheLowByteOfEachSum) {
  Make(FLAG_MONO);
  impl->SetFormat(sim::SimFrameFormat{64, 48, sim::kSimRaw8, true, 0});
  impl->binning_ = 0x42;  // factor 2, plain sum
  impl->FrontBufferImpl::config_->raw = true;
  impl->SetIdleAfterScript(true);
  impl->Script({{2, 0}});
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtImage) == 1; }));
  // Binning by 2 halves both sides of the 64 by 48 frame, which leaves 32 by 24 pixels of one
  // byte.
  std::vector<uint8_t> buf(32 * 24, 0);
  FrameInfo info{};
  ASSERT_EQ(cam->WaitImage(0, buf.data(), 0, 0, &info), S_OK);
  ASSERT_EQ(info.width, 32u);
  ASSERT_EQ(info.height, 24u);
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      unsigned sum = 0;
      for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx) sum += sim::SimSample(2 * x + dx, 2 * y + dy, info.seq, 8, true);
      // The cast keeps the sum modulo 256, with no clamping. Four samples of 100 add up to 400,
      // and the byte expected is 400 - 256 = 144, not 255.
      ASSERT_EQ(buf[y * 32 + x], uint8_t(sum)) << x << "," << y;
    }
}

TEST_F(BaseImplTest, SixteenBitFramesRunThroughTheDeepPipeline) {
  Make(FLAG_RAW12);
  model.maxbitdepth = 12;
  impl->SetFormat(sim::SimFrameFormat{64, 48, sim::kSimRaw12, false, 0});
  // The 12-bit format has to be in place before the open steps and the pipeline setup that follow,
  // since the test expects them to produce the 16-bit pipeline for it.
  impl->PlBase::pixelFormat = sim::kSimRaw12;
  impl->PlbFirstOpen1();
  impl->PlbFirstOpen2();
  impl->InitPipeLineStep1(0);
  ASSERT_NE(impl->pipeline16, nullptr);
  impl->SetIdleAfterScript(true);
  impl->Script({{2, 0}, {2, 0}});
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtImage) == 2; }));
  // Both scripted frames must have gone through the pipeline; an image event alone would not show
  // which path a frame took.
  EXPECT_EQ(impl->FrameStats().pipelineFrames.load(), 2u);
  std::vector<uint8_t> buf(64 * 48 * 3, 0);
  ASSERT_EQ(cam->WaitImage(0, buf.data(), 24, 0, nullptr), S_OK);
  // The buffer starts as all zeros, so fewer zeros than bytes means that something was written.
  // The pixel values themselves are not checked.
  EXPECT_NE(std::count(buf.begin(), buf.end(), 0), std::ptrdiff_t(buf.size()));  // the pipeline wrote the image
}

namespace {
// The hook is a plain function pointer, so the recorder travels as its context. The mutex is
// needed because the test polls the list while the camera may still be adding to it.
struct HookRecorder {
  std::mutex mu;
  std::vector<uint32_t> seqs;
  static void Fn(const void* raw, const FrameInfo* info, unsigned, void* ctx) {
    auto* h = static_cast<HookRecorder*>(ctx);
    std::lock_guard l(h->mu);
    if (raw && info) h->seqs.push_back(info->seq);
  }
};
}  // namespace

// The raw-frame hook sees every grabbed frame, also those the frame-rate limit drops.
TEST_F(BaseImplTest, FramesDroppedByTheRateLimitStillReachTheHook) {
  // Frozen: after the first frame the limit of 1 per second drops the rest.
  win::FakeClock& clock = fakeClock;
  Make(0, &clock);
  HookRecorder hook;
  cam->put_RawFrameCallback(HookRecorder::Fn, &hook);
  impl->SetMaxFrameRate(1);
  impl->SetIdleAfterScript(true);
  impl->Script({{2, 0}, {2, 0}, {2, 0}});
  // This start uses the push callback, unlike the event-driven starts elsewhere, so the recorder
  // lists just the frames that were delivered past the rate limit.
  ASSERT_EQ(cam->Start(kNoArgs, kNoArgs, Recorder::Push3, kNoArgs, kNoArgs, &r, kNoArgs, kNoArgs, kNoArgs, kNoArgs, 0),
            S_OK);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(hook.mu);
    return hook.seqs.size() == 3;
  }));
  cam->Stop(0);
  std::lock_guard l(hook.mu);
  EXPECT_EQ(hook.seqs, (std::vector<uint32_t>{0, 1, 2}));
  std::lock_guard l2(r.mu);
  // With the clock standing still, the second that must pass after frame 0 never does. The push
  // callback gets that one frame, while the hook has seen 0, 1 and 2.
  EXPECT_EQ(r.seqs, (std::vector<uint32_t>{0}));
}

TEST_F(BaseImplTest, ResolutionChangeTakesItsExposureRangeAndStoredRegion) {
  model = SimImplModel();
  model.preview = 2;
  model.res[1] = {32, 24};
  // One row for each resolution, in index order, holding the lowest, highest and default exposure
  // time. It is static because the model keeps only a pointer to it.
  static const ExposureRangeEntry ranges[2] = {{100, 1000, 500}, {200, 3000, 700}};
  model.expotable = ranges;
  std::string opt = "ini=" + (dir / "res.ini").string();
  CameraConfig* cfg = Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str());
  for (auto [k, v] : {std::pair{"roi1", 1}, {"xOffset1", 2}, {"yOffset1", 4}, {"xWidth1", 16}, {"yHeight1", 8}})
    cfg->WriteInt(k, v);
  auto* rec = new RoiRecorder(&model, cfg, nullptr);
  // The fixture's own pointers are set by hand, since this test needs the recording camera with a
  // prepared store in place of the one Make builds.
  impl = rec;
  cam = rec->cam();
  ASSERT_EQ(cam->put_eSize(1), S_OK);
  unsigned lo = 0, hi = 0, def = 0;
  ASSERT_EQ(cam->get_ExpTimeRange(&lo, &hi, &def), S_OK);
  // These are the numbers of row 1; row 0 would have given 100, 1000 and 500.
  EXPECT_EQ(std::vector<unsigned>({lo, hi, def}), (std::vector<unsigned>{200, 3000, 700}));
  EXPECT_EQ(rec->rois, (std::vector<std::vector<unsigned>>{{2, 4, 16, 8}}));
  ASSERT_EQ(cam->put_eSize(1), S_OK);  // the current index: nothing is redone
  EXPECT_EQ(rec->rois.size(), 1u);
}

// ---- snaps and stills ----

TEST_F(BaseImplTest, RawSnapIsServedFromTheStreamWhenItsImageProcessingMatches) {
  Make();
  impl->SetIdleAfterScript(true);
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  ASSERT_EQ(cam->Snap(0xFFFFFFFFu, 1, 1, 0), S_OK);
  // The frame is scripted only after the snap was requested. Scripted earlier, it could pass
  // through the idle stream before the request and leave the snap with no frame to use.
  impl->Script({{2, 0}});
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 1; }));
  std::vector<uint8_t> buf(64 * 48, 0);
  FrameInfo info{};
  ASSERT_EQ(cam->WaitStillImage(0, buf.data(), 0, 0, &info), S_OK);
  EXPECT_TRUE(info.flag & 0x8000);
  ASSERT_EQ(info.width, 64u);
  for (uint32_t y = 0; y < 48; y += 7)
    for (uint32_t x = 0; x < 64; x += 5) ASSERT_EQ(buf[y * 64 + x], sim::SimSample(x, y, info.seq, 8, false));
  std::lock_guard l(impl->stillMu);
  EXPECT_TRUE(impl->stillCalls.empty());  // no still capture
}

TEST_F(BaseImplTest, RawSnapOnARawStreamWithoutImageProcessingTakesAStillCapture) {
  Make();
  impl->FrontBufferImpl::config_->raw = true;  // raw without raw2 and ispenable 0: the stream skips the ISP
  impl->FrontBufferImpl::config_->ispenable = 0;
  impl->SetIdleAfterScript(true);
  ASSERT_EQ(StartPullMode(cam, r), S_OK);
  // No frame is scripted in this test, so the still event cannot be served from the stream and has
  // to come from a capture of its own.
  ASSERT_EQ(cam->Snap(0xFFFFFFFFu, 1, 1, 0), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 1; }));
  std::lock_guard l(impl->stillMu);
  EXPECT_EQ(impl->stillCalls, (std::vector<int>{0, -1}));
}

namespace {
struct StillProvider {
  // Sized at eight bytes for each pixel of the full 64 by 48 frame, which leaves ample room for
  // the smaller stills of this test.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 48 * 8);
  std::atomic<int> calls{0};
  static void Fn(unsigned kind, void** data, void**, void**, unsigned char, void* ctx) {
    auto* p = static_cast<StillProvider*>(ctx);
    // The provider is asked for more than one kind of buffer. Only kind 1 gets memory and is
    // counted, and the two stills of the test make that count 2.
    if (kind == 1) {
      *data = p->buffer.data();
      ++p->calls;
    }
  }
};
}  // namespace

// Stills grabbed into a caller's buffers and never pulled stay the caller's: the stop does not
// free them (ASan reports a free of a buffer the camera does not own).
TEST_F(BaseImplTest, UnpulledStillsInProviderBuffersAreNotFreedByTheStop) {
  Make();
  model.preview = 2;
  model.still = 2;
  model.res[1] = {32, 24};
  StillProvider provider;
  impl->SetIdleAfterScript(true);
  ASSERT_EQ(cam->Start(kNoArgs, kNoArgs, kNoArgs, kNoArgs, StillProvider::Fn, &provider, Recorder::EventCb, kNoArgs,
                       &r, kNoArgs, 0),
            S_OK);
  // A buffer provider together with an event callback still counts as pull mode, so the stills
  // wait to be fetched. This is the state the stop has to deal with.
  ASSERT_TRUE(impl->IsPullMode());
  // Asks for two stills at resolution index 1, which is why the model above was given a second
  // still size.
  ASSERT_EQ(cam->Snap(1, 2, 0, 0), S_OK);
  ASSERT_TRUE(Eventually([&] { return r.Count(kEvtStill) == 2; }));
  EXPECT_EQ(provider.calls.load(), 2);
  EXPECT_EQ(provider.buffer[0], 0x5A);
  cam->Stop(0);
  // Reading the buffer after the stop is part of the check: had the camera freed it, this access
  // would be a use after free.
  EXPECT_EQ(provider.buffer[0], 0x5A);
}

// ---- getters ----

TEST_F(BaseImplTest, VignettingIntegerUnitsRoundTrip) {
  Make();
  int v = 0;
  EXPECT_EQ(cam->put_VignetAmountInt(50), E_UNEXPECTED);  // no pipeline yet
  EXPECT_EQ(cam->get_VignetMidPointInt(&v), E_UNEXPECTED);
  impl->PlbFirstOpen1();
  impl->PlbFirstOpen2();
  ASSERT_TRUE(impl->HasPipeline());
  // The amount loses one unit on its way through the pipeline's own scale and back, always towards
  // zero: 50 reads as 49, 1 as 0 and -30 as -29. The midpoint comes back exactly.
  struct Case {
    int put, get;
  } amounts[] = {{50, 49}, {1, 0}, {-30, -29}}, mids[] = {{50, 50}, {10, 10}};
  for (auto c : amounts) {
    ASSERT_EQ(cam->put_VignetAmountInt(c.put), S_OK);
    ASSERT_EQ(cam->get_VignetAmountInt(&v), S_OK);
    EXPECT_EQ(v, c.get) << c.put;
  }
  for (auto c : mids) {
    ASSERT_EQ(cam->put_VignetMidPointInt(c.put), S_OK);
    ASSERT_EQ(cam->get_VignetMidPointInt(&v), S_OK);
    EXPECT_EQ(v, c.get) << c.put;
  }
  ASSERT_EQ(cam->get_VignetAmountInt(&v), S_OK);  // the midpoint setter kept the amount
  EXPECT_EQ(v, -29);
}

TEST_F(BaseImplTest, FormatAndSizeGetters) {
  Make();
  model.xpixsz = 2.4f;
  model.ypixsz = 3.0f;
  float x = 0, y = 0;
  ASSERT_EQ(cam->get_PixelSize(0, &x, &y), S_OK);
  // Binning by 2 joins two sensor pixels along each axis, so the pixel size reported must double.
  // Either output pointer may be null, but not both.
  impl->binX_ = impl->binY_ = 2;
  float x2 = 0, y2 = 0;
  ASSERT_EQ(cam->get_PixelSize(0, &x2, nullptr), S_OK);
  ASSERT_EQ(cam->get_PixelSize(0, nullptr, &y2), S_OK);
  EXPECT_FLOAT_EQ(x2, 2 * x);
  EXPECT_FLOAT_EQ(y2, 2 * y);
  EXPECT_EQ(cam->get_PixelSize(1, &x, &y), E_INVALIDARG);
  EXPECT_EQ(cam->get_PixelSize(0, nullptr, nullptr), E_POINTER);

  unsigned v = 0;
  EXPECT_EQ(cam->get_DevicePixelFormat(-1, nullptr), E_NOTIMPL);  // no list: before the pointer check
  impl->pixelFormats = ByteList{{0, 2, 4}, 3};
  struct Case {
    int index;
    HRESULT hr;
    unsigned value;
  } cases[] = {{-1, S_OK, 3}, {255, S_OK, 3}, {1, S_OK, 2}, {3, E_INVALIDARG, 0}, {-2, E_INVALIDARG, 0}};
  for (auto c : cases) {
    v = 0;
    EXPECT_EQ(cam->get_DevicePixelFormat(c.index, &v), c.hr) << c.index;
    if (c.hr == S_OK) {
      EXPECT_EQ(v, c.value) << c.index;
    }
  }
  EXPECT_EQ(cam->get_DevicePixelFormat(0, nullptr), E_POINTER);

  EXPECT_EQ(cam->get_FocusMotor(nullptr), E_NOTIMPL);
  model.maxspeed = 3;
  EXPECT_EQ(cam->get_MaxSpeed(), 3);

  int mode = 9;
  EXPECT_EQ(cam->put_RealTime(3), E_INVALIDARG);
  EXPECT_EQ(cam->put_RealTime(-3), E_INVALIDARG);
  EXPECT_EQ(cam->put_RealTime(-1), S_OK);
  // Setting the value already in force is answered with S_FALSE, which is still a success code; a
  // host that tests for S_OK alone would take it for a failure.
  EXPECT_EQ(cam->put_RealTime(-1), S_FALSE);
  EXPECT_EQ(cam->get_RealTime(&mode), S_OK);
  EXPECT_EQ(mode, -1);
  EXPECT_EQ(cam->get_RealTime(nullptr), E_POINTER);
  EXPECT_EQ(cam->Flush(), S_OK);  // not started: nothing to drop

  model.preview = 2;
  // Only the first resolution is offered for stills, so 32 by 24 is a valid preview size and yet
  // refused below, just like a size that does not exist.
  model.still = 1;
  model.res[1] = {32, 24};
  IStillImage* stillImage = impl;
  EXPECT_EQ(stillImage->put_StillSize(32, 24), E_INVALIDARG);  // a resolution, but not a still one
  EXPECT_EQ(stillImage->put_StillSize(10, 10), E_INVALIDARG);
  unsigned still = 9;
  EXPECT_EQ(stillImage->put_StillSize(64, 48), S_OK);
  EXPECT_EQ(stillImage->get_eStillSize(&still), S_OK);
  EXPECT_EQ(still, 0u);
}

TEST(ThreadPriority, LevelOutsideTheTableLeavesTheThreadAlone) {
  // The checks run on a thread of their own, because the last call does set the scheduling and the
  // test runner's thread should not be left with it.
  std::thread([] {
    int policy = -1, after = -1;
    sched_param p{}, q{};
    pthread_getschedparam(pthread_self(), &policy, &p);
    // On Linux the nice value belongs to the single thread, and 0 names the caller, so this reads
    // the value of the new thread only.
    int nice = getpriority(PRIO_PROCESS, 0);
    SetThreadPriorityLevel(7);
    SetThreadPriorityLevel(-1);
    pthread_getschedparam(pthread_self(), &after, &q);
    EXPECT_EQ(policy, after);
    EXPECT_EQ(p.sched_priority, q.sched_priority);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), nice);
    SetThreadPriorityLevel(0);  // normal is always allowed
    pthread_getschedparam(pthread_self(), &after, &q);
    EXPECT_EQ(after, SCHED_OTHER);
  }).join();
}

TEST_F(BaseImplTest, ShortcutsAreRefusedOnAccessories) {
  Make(FLAG_ACCESSORY);
  EXPECT_EQ(cam->put_HighBitDepth(1), E_NOTIMPL);
  EXPECT_EQ(cam->put_PixelFormat(2), E_NOTIMPL);
  // An accessory has no stream to start. The answer is S_FALSE, a success code, whereas the
  // setters above fail with E_NOTIMPL.
  EXPECT_EQ(cam->Start(kNoArgs, kNoArgs, kNoArgs, kNoArgs, kNoArgs, kNoArgs, Recorder::EventCb, kNoArgs, &r, kNoArgs, 0),
            S_FALSE);
}
