// A GenTL camera as a host reaches it: listed, opened by its id, serial number or name,
// configured, streamed frame by frame against the producer's pattern, stopped and closed;
// the interface held by an open camera, an unplugged device, and the stream's edge cases.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win/Utf.h"
#include "sdk/base/GlobalConfig.h"
#include "tests/sdk/genicam/CameraDescription.h"
#include "tests/sdk/genicam/CtiCameraHarness.h"
#include "tests/FakeClock.h"

namespace {

using namespace gtest_genicam;

class CtiStream : public CtiCamera {
 protected:
  void SetUp() override {
    CtiCamera::SetUp();
    spec.cls = "StreamCls";
    spec.userId = "Bench Left";
    spec.width = kStreamW;
    spec.height = kStreamH;
    spec.pixelFormats = {{"Mono8", 0}, {"Mono12", 2}};
  }
  static void OnEvent(unsigned event, void* ctx) {
    auto* self = static_cast<CtiStream*>(ctx);
    std::lock_guard<std::mutex> lk(self->mu);
    self->events.push_back(event);
    self->cv.notify_all();
  }
  bool WaitEvent(unsigned code, size_t times = 1) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10),
                       [&] { return size_t(std::count(events.begin(), events.end(), code)) >= times; });
  }
  // Hands the next frame to the first buffer the camera has queued (bounded real wait).
  bool DeliverOne() {
    for (int i = 0; i < 200000; ++i) {
      if (c->Deliver("DEV", 1) == 1) return true;
      std::this_thread::yield();
    }
    return false;
  }
  std::vector<std::string> CallsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : c->Calls())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<unsigned> events;
};

TEST_F(CtiStream, OpensByIdSerialAndNameStreamsThePatternAndCloses) {
  LogCapture log;
  Start();
  AddFeatureCamera();
  Put32("DEV", camreg::kMaxFrameRate, 1000);
  Listed();
  std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(Id(l[0]), u"^0^DEV");

  for (const char16_t* id : {u"^0^DEV", u"sn:SER0001", u"name:Bench Left"}) {
    ICam* h = Open(id);
    ASSERT_NE(h, nullptr) << win::Utf16ToUtf8(id);
    int status = 1;
    EXPECT_EQ(Nembra_get_Option(h, 0x3B, &status), S_OK);
    EXPECT_EQ(status, S_OK) << win::Utf16ToUtf8(id);
    EXPECT_EQ(c->OpenDevices(), 1);
    Close(h);
    EXPECT_EQ(c->OpenDevices(), 0);
  }
  EXPECT_EQ(Open(u"sn:SER0002"), nullptr);
  EXPECT_EQ(Open(u"name:"), nullptr);
  EXPECT_EQ(Open(u"^0^NONE"), nullptr);
  EXPECT_EQ(CallsStartingWith("IFOpenDevice DEV 4").size(), 3u);  // exclusive, once per open

  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_put_Option(h, 0x04, 1), S_OK);  // raw frames, to compare bytes
  ASSERT_GE(Nembra_put_AutoExpoEnable(h, 0), 0);
  ASSERT_GE(Nembra_put_Option(h, 0x2D, 100), 0);  // a precise frame rate lets exposures through
  EXPECT_GE(Nembra_put_ExpoTime(h, 20000), 0);
  EXPECT_GE(Nembra_put_ExpoAGain(h, 300), 0);
  EXPECT_GE(Nembra_put_Roi(h, 8, 4, 32, 16), 0);
  EXPECT_GE(Nembra_put_Roi(h, 0, 0, 0, 0), 0);
  EXPECT_GE(Nembra_put_Option(h, 0x1A, 2), 0);  // 12 bits
  EXPECT_EQ(Reg32(camreg::kPixelFormat), 2u);
  EXPECT_GE(Nembra_put_Option(h, 0x1A, 0), 0);
  EXPECT_EQ(Reg32(camreg::kPixelFormat), 0u);

  c->ClearCalls();
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &OnEvent, this), S_OK);
  EXPECT_TRUE(c->Streaming("DEV"));
  EXPECT_EQ(Reg32(camreg::kExposure), 20000u);
  EXPECT_EQ(c->Memory(PortKind::Remote, "DEV", camreg::kGain, 2), std::string("\x01\x2C", 2));  // big-endian 300
  EXPECT_EQ(Reg32(camreg::kOffsetX), 0u);
  EXPECT_EQ(Reg32(camreg::kWidth), kStreamW);
  EXPECT_EQ(Reg32(camreg::kHeight), kStreamH);
  std::vector<uint8_t> buf(kStreamW * kStreamH);
  int wrong = 0;
  for (uint64_t k = 0; k < 200; ++k) {
    ASSERT_TRUE(DeliverOne()) << "frame " << k;
    FrameInfo info{};
    ASSERT_EQ(Nembra_WaitImageV4(h, 10000, buf.data(), 0, 0, 0, &info), S_OK)
        << "frame " << k;
    for (size_t i = 0; i < buf.size(); ++i)
      if (buf[i] != fakegentl::FrameByte(k, i)) {
        ++wrong;
        break;
      }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(Backend(h).frames(), 200u);
  EXPECT_EQ(log.Count("onframe: "), 2u);  // no frame information: frames 100 and 200 only
  EXPECT_TRUE(log.Has("onframe: 100"));
  EXPECT_TRUE(log.Has("onframe: 200"));

  // A region written while streaming reaches the registers in order, then ROIEnable.
  c->ClearCalls();
  EXPECT_GE(Nembra_put_Roi(h, 16, 4, 32, 16), 0);
  EXPECT_EQ(Reg32(camreg::kOffsetX), 16u);
  EXPECT_EQ(Reg32(camreg::kOffsetY), kStreamH - 4 - 16);  // rows counted from the sensor's first row
  EXPECT_EQ(Reg32(camreg::kWidth), 32u);
  EXPECT_EQ(Reg32(camreg::kHeight), 16u);
  EXPECT_EQ(Reg32(camreg::kRoiEnable), 1u);

  EXPECT_EQ(Nembra_Stop(h), S_OK);
  EXPECT_FALSE(c->Streaming("DEV"));
  const std::vector<std::string> calls = c->Calls();
  const auto at = [&](const std::string& s) { return std::find(calls.begin(), calls.end(), s) - calls.begin(); };
  EXPECT_LT(at("GCUnregisterEvent DEV 1"), at("DSStopAcquisition DEV 1"));
  EXPECT_LT(at("DSStopAcquisition DEV 1"), at("DSClose DEV"));
  EXPECT_LT(at("DSClose DEV"), std::ptrdiff_t(calls.size()));
  Close(h);
  EXPECT_EQ(c->OpenDevices(), 0);
}

TEST_F(CtiStream, ASecondCameraOfTheInterfaceIsBusyAfterThreeSeconds) {
  LogCapture log;
  Start();
  AddFeatureCamera("DEV");
  AddFeatureCamera("DEV2");
  Listed();
  ICam* first = Open(u"^0^DEV");
  ASSERT_NE(first, nullptr);
  win::FakeClock fake;
  win::SetDefaultClock(&fake);
  const uint64_t before = fake.NowMs();
  ICam* second = Open(u"^0^DEV2");
  const uint64_t waited = fake.NowMs() - before;
  ASSERT_NE(second, nullptr);
  int status = 0;
  EXPECT_EQ(Nembra_get_Option(second, 0x3B, &status), S_OK);
  EXPECT_EQ(unsigned(status), 0x800700AAu);
  EXPECT_GE(waited, 3000u);
  EXPECT_LT(waited, 3100u);
  EXPECT_TRUE(log.Has("acquire: busy, id = ^0^DEV2"));
  EXPECT_EQ(CallsStartingWith("IFOpenDevice DEV2 4").size(), 0u);
  EXPECT_EQ(Nembra_StartPullModeWithCallback(second, &OnEvent, this), HRESULT(0x800700AA));
  // The busy camera gave nothing back: the first still holds the interface.
  Close(second);
  ICam* third = Open(u"^0^DEV2");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(Nembra_get_Option(third, 0x3B, &status), S_OK);
  EXPECT_EQ(unsigned(status), 0x800700AAu);
  Close(third);
  Close(first);
  ICam* again = Open(u"^0^DEV2");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Nembra_get_Option(again, 0x3B, &status), S_OK);
  EXPECT_EQ(status, S_OK);
  Close(again);

  // A producer that answers an exclusive open with "in use".
  c->SetBusy("DEV", true);
  ICam* busy = Open(u"^0^DEV");
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(Nembra_get_Option(busy, 0x3B, &status), S_OK);
  EXPECT_EQ(unsigned(status), 0x800700AAu);
  EXPECT_TRUE(log.Has("OpenCam: IFOpenDevice, err = -1004, id = ^0^DEV"));
  Close(busy);
  c->SetBusy("DEV", false);
  ICam* after = Open(u"^0^DEV");  // the failed open still gave the interface back at close
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Nembra_get_Option(after, 0x3B, &status), S_OK);
  EXPECT_EQ(status, S_OK);
  win::SetDefaultClock(nullptr);
}

TEST_F(CtiStream, UnpluggingWhileStreamingRaisesTheDisconnectEvent) {
  LogCapture log;
  Start();
  AddFeatureCamera();
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &OnEvent, this), S_OK);
  ASSERT_TRUE(DeliverOne());
  c->Unplug("DEV");
  ASSERT_TRUE(WaitEvent(0x81));
  EXPECT_EQ(log.Count("loop: EventGetData, err = -1010, id = ^0^DEV"), 1u);
  EXPECT_EQ(Nembra_Stop(h), S_OK);
  Close(h);
  EXPECT_EQ(c->OpenDevices(), 0);
}

TEST_F(CtiStream, ARefusedThirdAnnouncementStartsNothingAndTheStreamIsClosed) {
  LogCapture log;
  Start();
  AddFeatureCamera();
  c->SetRefusedAnnouncement("DEV", 3);
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  c->ClearCalls();
  Nembra_StartPullModeWithCallback(h, &OnEvent, this);
  EXPECT_FALSE(c->Streaming("DEV"));
  EXPECT_EQ(CallsStartingWith("DSAnnounceBuffer").size(), 3u);
  EXPECT_TRUE(CallsStartingWith("DSStartAcquisition").empty());
  EXPECT_TRUE(log.Has("CtiEng: DSAnnounceBuffer, err = -1020, id = ^0^DEV"));
  EXPECT_TRUE(log.Has("bEng: hr = 0x8007000e"));
  EXPECT_EQ(c->Queued("DEV"), 2u);  // the two before it stay queued
  Nembra_Stop(h);
  EXPECT_EQ(CallsStartingWith("DSClose DEV").size(), 1u);
  EXPECT_FALSE(log.Has("loop: <--"));
}

TEST_F(CtiStream, StartStopAndRequeueWhileFramesFlow) {
  Start();
  AddFeatureCamera();
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  c->SetFrameRate("DEV", 2000);
  std::vector<uint8_t> buf(kStreamW * kStreamH);
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &OnEvent, this), S_OK);
    for (int i = 0; i < 10; ++i) {
      FrameInfo info{};
      ASSERT_EQ(Nembra_WaitImageV4(h, 10000, buf.data(), 0, 8, 0, &info), S_OK) << round << "." << i;
    }
    ASSERT_EQ(Nembra_Stop(h), S_OK);
    EXPECT_FALSE(c->Streaming("DEV"));
  }
  c->SetFrameRate("DEV", 0);
  EXPECT_GE(Backend(h).frames(), 50u);
  Close(h);
  EXPECT_EQ(c->OpenDevices(), 0);
}

// Automatic exposure sends the exposure to the device from the stream thread while the host
// sets the exposure time and the frame rate and starts the stream (which sends the frame rate
// again): one send at a time, and frames keep coming (also run under ThreadSanitizer).
TEST_F(CtiStream, HostExposureAndFrameRateBesideAutomaticExposure) {
  Start();
  AddFeatureCamera();
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  unsigned minTime = 0, maxTime = 0, defTime = 0;
  ASSERT_GE(Nembra_get_ExpTimeRange(h, &minTime, &maxTime, &defTime), 0);
  ASSERT_GE(Nembra_put_AutoExpoEnable(h, 1), 0);
  c->SetFrameRate("DEV", 2000);
  std::vector<uint8_t> buf(kStreamW * kStreamH);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &OnEvent, this), S_OK);
    for (int i = 0; i < 20; ++i) {
      FrameInfo info{};
      ASSERT_EQ(Nembra_WaitImageV4(h, 10000, buf.data(), 0, 8, 0, &info), S_OK) << round << "." << i;
      // The pattern's brightness stays: a target far from it keeps automatic exposure sending.
      EXPECT_GE(Nembra_put_AutoExpoTarget(h, i % 2 ? 16 : 220), 0);
      EXPECT_GE(Nembra_put_ExpoTime(h, i % 2 ? minTime : std::min(maxTime, minTime * 100)), 0);
      // A description without a frame-rate range leaves the rates 1 and 2.
      EXPECT_GE(Nembra_put_Option(h, 0x2D, 1 + i % 2), 0);
    }
    ASSERT_EQ(Nembra_Stop(h), S_OK);
  }
  c->SetFrameRate("DEV", 0);
  EXPECT_TRUE(WaitEvent(0x0001));
  Close(h);
}

// A host pulling raw frames, which the stream thread itself queues for the pull: the image
// callback runs there, and a stop or close asked from it answers at once and is finished once
// the callback has returned. The camera starts again, and opens again, at once; a flush from
// the host while frames flow waits for the frame being queued.
struct CallbackRound {
  ICam* h = nullptr;
  bool close = false;
  std::atomic<int> images{0}, afterwards{0};
  std::atomic<HRESULT> answer{1};
};
void StopOrCloseAtFirstImage(unsigned event, void* ctx) {
  auto* r = static_cast<CallbackRound*>(ctx);
  if (event != 0x0004) return;
  if (r->answer != 1) {
    ++r->afterwards;
    return;
  }
  ++r->images;
  if (r->close) {
    Nembra_Close(r->h);
    r->answer = S_OK;
  } else {
    r->answer = Nembra_Stop(r->h);
  }
}

TEST_F(CtiStream, ARawImageCallbackMayStopOrCloseTheCamera) {
  Start();
  AddFeatureCamera();
  Listed();
  c->SetFrameRate("DEV", 2000);
  std::vector<uint8_t> buf(kStreamW * kStreamH);
  static CallbackRound r;  // outlives the test: a failing library may still call back
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    r.h = Open(u"^0^DEV");  // at once also after a close from the callback
    ASSERT_NE(r.h, nullptr);
    ASSERT_EQ(Nembra_put_Option(r.h, 0x04, 1), S_OK);  // raw
    ASSERT_EQ(Nembra_StartPullModeWithCallback(r.h, &OnEvent, this), S_OK);
    for (int i = 0; i < 5; ++i) {
      FrameInfo info{};
      ASSERT_EQ(Nembra_WaitImageV4(r.h, 10000, buf.data(), 0, 0, 0, &info), S_OK) << i;
      ASSERT_GE(Nembra_put_Option(r.h, 0x3D, 2), 0);  // flush the frames: their count
    }
    ASSERT_EQ(Nembra_Stop(r.h), S_OK);
    r.close = round % 2 == 1;
    r.answer = 1;
    r.images = r.afterwards = 0;
    ASSERT_EQ(Nembra_StartPullModeWithCallback(r.h, &StopOrCloseAtFirstImage, &r), S_OK);
    for (int i = 0; i < 200000 && r.answer == 1; ++i) std::this_thread::yield();
    ASSERT_EQ(r.answer, S_OK);
    EXPECT_EQ(r.images, 1);
    if (r.close) continue;
    // Waits for the stop asked from the callback; the stream starts again.
    ASSERT_EQ(Nembra_StartPullModeWithCallback(r.h, &OnEvent, this), S_OK);
    FrameInfo info{};
    ASSERT_EQ(Nembra_WaitImageV4(r.h, 10000, buf.data(), 0, 0, 0, &info), S_OK);
    ASSERT_EQ(Nembra_Stop(r.h), S_OK);
    EXPECT_EQ(r.afterwards, 0);
    Close(r.h);
  }
  c->SetFrameRate("DEV", 0);
  for (int i = 0; i < 200000 && c->OpenDevices() != 0; ++i) std::this_thread::yield();
  EXPECT_EQ(c->OpenDevices(), 0);  // the last close, finished on its own thread
}

// A device that completes a frame on a buffer while the camera object is still handing that
// buffer back. The host's back buffers are all taken, so the pipeline waits and the ready
// queue keeps older frames: each pull hands its buffer back, which completes the next frame on
// it at once. Every frame must arrive once and in order, with none left over.
TEST_F(CtiStream, AFrameCompletedWhileItsBufferIsHandedBackArrivesOnce) {
  Start();
  AddFeatureCamera();
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Nembra_put_Option(h, 0x04, 1), S_OK);  // raw: a pulled frame's buffer goes back at the pull
  ASSERT_GE(Nembra_put_AutoExpoEnable(h, 0), 0);
  ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &OnEvent, this), S_OK);
  const unsigned back = unsigned(g_cfg.BackEnd.load());
  ASSERT_EQ(c->Deliver("DEV", back + 2), back + 2);
  ASSERT_TRUE(WaitEvent(0x0004, back));  // the back buffers hold frames; two more wait behind them
  for (int i = 0; i < 200000 && Backend(h).frames() < back + 2; ++i) std::this_thread::yield();
  ASSERT_EQ(Backend(h).frames(), back + 2);
  c->SetFillOnQueue("DEV", true);
  constexpr uint64_t kChained = 20;
  std::vector<uint8_t> buf(kStreamW * kStreamH);
  for (uint64_t k = 0; k < kChained + back + 2; ++k) {
    if (k == kChained) c->SetFillOnQueue("DEV", false);
    FrameInfo info{};
    ASSERT_EQ(Nembra_WaitImageV4(h, 2000, buf.data(), 0, 0, 0, &info), S_OK) << "frame " << k;
    size_t i = 0;
    while (i < buf.size() && buf[i] == fakegentl::FrameByte(k, i)) ++i;
    ASSERT_EQ(i, buf.size()) << "frame " << k;
  }
  FrameInfo info{};
  EXPECT_EQ(Nembra_WaitImageV4(h, 0, buf.data(), 0, 0, 0, &info), E_PENDING);
  EXPECT_EQ(c->Delivered("DEV"), kChained + back + 2);
  EXPECT_EQ(Backend(h).frames(), kChained + back + 2);
  EXPECT_EQ(Nembra_Stop(h), S_OK);
  Close(h);
}

TEST_F(CtiStream, AStreamOfNoBuffersStartsAndNoFrameArrives) {
  Start();
  AddFeatureCamera();
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  cti::CtiImpl& b = Backend(h);
  FrontBuffer* none[1] = {nullptr};
  EXPECT_EQ(b.cycle(none, 1), E_UNEXPECTED);  // before any start
  c->ClearCalls();
  {
    cti::CtiEng eng(cti::FindCtiCam("^0^DEV"), b.DeviceHandle(), &b, nullptr, 0);
    EXPECT_EQ(eng.status(), S_OK);
    EXPECT_TRUE(c->Streaming("DEV"));
    EXPECT_TRUE(CallsStartingWith("DSAnnounceBuffer").empty());
    EXPECT_EQ(c->Deliver("DEV", 1), 0u);
  }
  EXPECT_FALSE(c->Streaming("DEV"));
  EXPECT_EQ(b.frames(), 0u);
}

// The camera object may drop the engine from inside its own frame callback, on the engine's
// event thread: the thread is let go, leaves at its next check and touches nothing the engine
// owned; the stream is closed at once.
TEST_F(CtiStream, AnEngineDroppedFromItsOwnFrameCallbackLetsItsThreadGo) {
  LogCapture log;
  Start();
  AddFeatureCamera();
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  ASSERT_GE(Nembra_put_AutoExpoEnable(h, 0), 0);
  cti::CtiImpl& b = Backend(h);
  std::vector<uint8_t> mem(kStreamW * kStreamH);
  FrontBuffer fb;
  fb.frame.data = fb.frame.transfer = mem.data();
  fb.frame.capacity = mem.size();
  fb.size = uint32_t(mem.size());
  FrontBuffer* buffers[1] = {&fb};
  std::shared_ptr<cti::CtiEng> eng;
  std::atomic<int> dropped{0}, released{0};
  const auto savedGet = b.getFront_;
  const auto savedRelease = b.releaseFront_;
  b.getFront_ = [&](FrontBuffer* got) {
    EXPECT_EQ(got, &fb);
    eng.reset();  // on the event thread itself
    ++dropped;
    return got;
  };
  b.releaseFront_ = [&](FrontBuffer*, bool) { ++released; };
  c->ClearCalls();
  eng = std::make_shared<cti::CtiEng>(cti::FindCtiCam("^0^DEV"), b.DeviceHandle(), &b, buffers, 1);
  ASSERT_EQ(eng->status(), S_OK);
  ASSERT_TRUE(c->Streaming("DEV"));
  ASSERT_TRUE(DeliverOne());
  for (int i = 0; i < 2000000 && (dropped.load() == 0 || c->Streaming("DEV") || !log.Has("loop: -->")); ++i)
    std::this_thread::yield();
  EXPECT_EQ(dropped.load(), 1);
  EXPECT_EQ(released.load(), 1);  // the frame is still handed on
  EXPECT_FALSE(c->Streaming("DEV"));
  EXPECT_EQ(CallsStartingWith("DSClose DEV").size(), 1u);
  EXPECT_TRUE(log.Has("~CtiEng: id = ^0^DEV"));
  EXPECT_TRUE(log.Has("loop: -->"));
  b.getFront_ = savedGet;
  b.releaseFront_ = savedRelease;
  Close(h);
  EXPECT_EQ(c->OpenDevices(), 0);
}

}  // namespace

namespace {

using namespace gtest_genicam;

// An exposure time set before the start, with no frame rate chosen by the host, is the one the
// device runs with once streaming and the one read back.
TEST_F(CtiStream, AnExposureSetBeforeTheStartReachesTheDeviceAtTheStart) {
  Start();
  AddFeatureCamera();
  Put32("DEV", camreg::kMaxFrameRate, 1000);
  Listed();
  ICam* h = Open(u"^0^DEV");
  ASSERT_NE(h, nullptr);
  ASSERT_GE(Nembra_put_AutoExpoEnable(h, 0), 0);
  for (const unsigned t : {5000u, 7300u}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Nembra_put_ExpoTime(h, t), S_OK);
    ASSERT_EQ(Nembra_StartPullModeWithCallback(h, &OnEvent, this), S_OK);
    EXPECT_EQ(Reg32(camreg::kExposure), t);
    unsigned back = 0;
    EXPECT_EQ(Nembra_get_ExpoTime(h, &back), S_OK);
    EXPECT_EQ(back, t);
    EXPECT_EQ(Nembra_Stop(h), S_OK);
  }
}

// Two cameras of one class, name and sensor size that differ in their exposure limit and colour:
// each is listed and opened with its own.
TEST_F(CtiStream, CamerasOfOneClassWithOtherLimitsAndColourKeepTheirOwn) {
  Start();
  const struct {
    const char* dev;
    const char16_t* id;
    const char* serial;
    genicam::sim::Entries formats;
    const char* maxTime;
    bool mono;
  } kinds[] = {{"DEVA", u"^0^DEVA", "SERA", {{"BayerRG8", 0}}, "1000000", false},
               {"DEVB", u"^0^DEVB", "SERB", {{"Mono8", 0}}, "50000", true}};
  for (const auto& k : kinds) {
    CameraSpec s = spec;
    s.deviceId = k.serial;
    s.pixelFormats = k.formats;
    const std::string xml =
        CameraBuilder(s).Integer("ExposureTime", camreg::kExposure, 4, {{"Min", "10"}, {"Max", k.maxTime}}).Xml();
    AddCamera(c, "IF0", k.dev, s, xml);
  }
  Listed();
  const std::vector<DeviceListEntry> l = List();
  ASSERT_EQ(l.size(), 2u);
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.dev);
    const DeviceListEntry* e = nullptr;
    for (const DeviceListEntry& x : l)
      if (Id(x) == k.id) e = &x;
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->model, nullptr);
    EXPECT_EQ((e->model->flag & FLAG_MONO) != 0, k.mono);
    ICam* h = Open(k.id);
    ASSERT_NE(h, nullptr);
    unsigned lo = 0, hi = 0, def = 0;
    ASSERT_EQ(Nembra_get_ExpTimeRange(h, &lo, &hi, &def), S_OK);
    EXPECT_EQ(hi, unsigned(std::stoul(k.maxTime)));
    EXPECT_EQ(Nembra_get_MonoMode(h), k.mono ? S_OK : S_FALSE);
  }
}

}  // namespace
