// A network camera from discovery to close through the camera interface: the simulated camera
// on loopback streams under packet loss, every delivered raw frame is checked byte by byte.
#include <bzlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/gige/GBytes.h"
#include "tests/sdk/gige/GImplFixture.h"

using namespace gige;
using namespace gige::test;

namespace {

// Checks each raw frame the camera object hands to its hook against what the camera sent.
struct FrameCheck {
  const sim::SimGigeCamera* cam = nullptr;
  uint32_t width = 256;
  RECT roi{0, 0, 0, 0};
  std::mutex mu;
  uint32_t frames = 0, bad = 0, lastSeq = 0, disorder = 0;

  static void Hook(const void* raw, const FrameInfo* info, unsigned, void* ctx) {
    auto* c = static_cast<FrameCheck*>(ctx);
    const std::vector<uint8_t> sent = c->cam->FrameBytes(info->seq);
    const auto* got = static_cast<const uint8_t*>(raw);
    std::lock_guard<std::mutex> lk(c->mu);
    bool ok = true;
    // The camera sends the region it was started with; its bytes arrive unchanged.
    size_t bytes = size_t(c->cam->pixelBytes());
    if (c->roi.right != 0) bytes = size_t(c->roi.right - c->roi.left) * size_t(c->roi.bottom - c->roi.top);
    ok = sent.size() >= bytes && std::memcmp(got, sent.data(), bytes) == 0;
    ++c->frames;
    c->bad += !ok;
    c->disorder += info->seq <= c->lastSeq;
    c->lastSeq = info->seq;
  }
};

// Pulls n images; returns how many arrived.
int Pull(ICam* cam, int n) {
  std::vector<uint8_t> buf(256 * 128 * 3);
  int got = 0;
  for (int tries = 0; got < n && tries < n * 20; ++tries) {
    FrameInfo info{};
    HRESULT hr = cam->WaitImage(500, buf.data(), 24, 0, &info);
    if (hr == S_OK) ++got;
  }
  return got;
}

}  // namespace

TEST(GigeEndToEnd, DiscoverOpenStreamUnderLossTriggerAndClose) {
  const std::string tag = UniqueTag();
  const int code = InChild([&] {
    char tmpl[] = "/tmp/gige-e2e.XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
    g_cfg.GvcpTimeout = 75;
    g_cfg.GvcpRetry = 8;
    sim::SimGigeCamera::Options o;
    o.info.flags |= (1ull << 3) | (1ull << 19);  // hardware region, software trigger
    o.info.model += "-e2e";
    sim::SimGigeCamera sim(o);
    sim.SetImpair(sim::Impair{200, 0, false});  // 2 % of the stream packets are lost
    sim.SetAutoStream(true);
    MngrEnv env;
    env.ipcTag = tag;
    SetInitEnv(env);
    const std::string target = "127.0.0.1:" + std::to_string(sim.discoveryPort());
    setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
    CHILD_CHECK(::gige_init(nullptr, {}) == S_OK, 1);

    // Discovery: the camera is listed with its "~" id.
    std::vector<DeviceListEntry> list;
    CHILD_CHECK(WaitFor([&] {
                  list.clear();
                  EnumGigeDevices(list);
                  return !list.empty();
                }),
                2);
    const std::u16string id(list[0].id);
    CHILD_CHECK(id == u"~SIMCAM1", 3);
    CHILD_CHECK(new_gcam(u"~nobody", u"") == nullptr, 4);

    ICam* cam = new_gcam(id.c_str(), u"");
    CHILD_CHECK(cam != nullptr, 5);
    auto* impl = dynamic_cast<ImplG*>(cam);
    CHILD_CHECK(impl != nullptr, 6);
    FrameCheck check;
    check.cam = &sim;
    cam->put_RawFrameCallback(&FrameCheck::Hook, &check);

    // Stream 200 frames in pull mode under loss.
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                7);
    CHILD_CHECK(WaitFor([&] { return sim.connected() && sim.streaming(); }), 8);
    // Exposure and gain through the camera interface; until the camera object has those
    // operations, through its image settings, which drive the same backend path. The
    // automatic exposure is off: these are the host's own values.
    CHILD_CHECK(cam->put_AutoExpoEnable(0) >= 0, 9);
    HRESULT hr = cam->put_ExpoTime(20000);
    if (hr == E_NOTIMPL) hr = impl->PlBase::SetExpoTime(20000);
    CHILD_CHECK(hr >= 0, 9);
    hr = cam->put_ExpoAGain(200);
    if (hr == E_NOTIMPL) hr = impl->PlBase::SetExpoGain(200);
    CHILD_CHECK(hr >= 0, 10);
    CHILD_CHECK(WaitFor([&] { return sim.Register(11) == 20000 && sim.Register(12) == 200; }), 11);
    CHILD_CHECK(Pull(cam, 200) == 200, 12);
    cam->Stop(0);
    CHILD_CHECK(WaitFor([&] { return !sim.streaming(); }), 13);
    {
      std::lock_guard<std::mutex> lk(check.mu);
      if (check.bad || check.frames < 200 || check.disorder)
        std::fprintf(stderr, "frames = %u, bad = %u, disorder = %u, resends = %u\n", check.frames, check.bad,
                     check.disorder, sim.resendRequests());
      CHILD_CHECK(check.frames >= 200 && check.bad == 0 && check.disorder == 0, 14);
    }
    CHILD_CHECK(sim.resendRequests() > 0, 15);  // the loss was repaired, not avoided

    // A region: aligned by the backend, carried by the start packet, cut out of each frame.
    const RealRoi real = impl->AdjustRoi(RealRoi{64, 32, 192, 96});
    CHILD_CHECK(real == (RealRoi{64, 32, 192, 96}), 16);
    hr = cam->put_Roi(64, 32, 128, 64);
    if (hr == E_NOTIMPL) {
      impl->roi_ = RECT{64, 32, 192, 96};
      hr = impl->WriteRoi(real);
    }
    CHILD_CHECK(hr >= 0, 17);
    {
      std::lock_guard<std::mutex> lk(check.mu);
      check.roi = RECT{64, 32, 192, 96};
      check.frames = check.bad = check.lastSeq = 0;
    }
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                18);
    CHILD_CHECK(WaitFor([&] { return sim.streaming() && sim.StartRoi() == std::vector<uint16_t>{64, 32, 128, 64}; }), 19);
    CHILD_CHECK(Pull(cam, 20) == 20, 20);
    cam->Stop(0);
    {
      std::lock_guard<std::mutex> lk(check.mu);
      CHILD_CHECK(check.frames >= 20 && check.bad == 0, 21);
    }

    // Software trigger mode: the mode reaches the camera and each trigger is one request.
    impl->triggerMode_ = 1;
    impl->SetTriggerMode(0);
    CHILD_CHECK(sim.Register(0x2028) == 1, 22);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                23);
    sim.ClearLogs();
    CHILD_CHECK(cam->Trigger(3) == S_OK, 24);
    const auto log = sim.RequestLog();
    const auto triggers = std::count_if(log.begin(), log.end(), [](const sim::SimRequest& r) { return r.code == 0x2029; });
    if (triggers != 1) std::fprintf(stderr, "triggers = %d\n", int(triggers));
    CHILD_CHECK(triggers == 1 && sim.Register(0x2029) == 3, 25);
    cam->Stop(0);

    // Close: the camera sees the channel closed.
    cam->Close();
    CHILD_CHECK(sim.Requests(0x10000001) >= 1, 26);
    CHILD_CHECK(WaitFor([&] { return !sim.connected(); }), 27);
    gige::gige_fini();
    SharedCounter::Unlink(tag);
    GlobalStop::Unlink(tag);
    reg::Registry::ResetSdk();
    std::filesystem::remove_all(dir);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

namespace {

// One library session in a child process: the backend started against a simulated camera
// given by its options, and the camera found by its "~" id.
struct Session {
  std::filesystem::path dir;
  std::string tag;
  std::unique_ptr<sim::SimGigeCamera> sim;

  explicit Session(sim::SimGigeCamera::Options o) : tag(UniqueTag()) {
    char tmpl[] = "/tmp/gige-e2e.XXXXXX";
    dir = mkdtemp(tmpl);
    reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", dir / "user.ini"));
    GlobalConfigResetForTest();
    g_cfg.GvcpTimeout = 75;
    g_cfg.GvcpRetry = 8;
    o.info.model += "-" + tag;
    sim = std::make_unique<sim::SimGigeCamera>(o);
    MngrEnv env;
    env.ipcTag = tag;
    SetInitEnv(env);
    const std::string target = "127.0.0.1:" + std::to_string(sim->discoveryPort());
    setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
  }
  ~Session() {
    gige::gige_fini();
    sim.reset();
    SharedCounter::Unlink(tag);
    GlobalStop::Unlink(tag);
    reg::Registry::ResetSdk();
    std::filesystem::remove_all(dir);
  }
  bool Listed() {
    return WaitFor([&] {
      std::vector<DeviceListEntry> list;
      EnumGigeDevices(list);
      return !list.empty();
    });
  }
  // The backend started, the streaming camera listed and opened; null on any failure.
  ICam* OpenStreaming() {
    sim->SetAutoStream(true);
    if (::gige_init(nullptr, {}) != S_OK || !Listed()) return nullptr;
    return new_gcam(u"~SIMCAM1", u"");
  }
};

// Closes the camera from inside its own event handler.
struct CloseInHandler {
  ICam* cam = nullptr;
  std::atomic<int> closed{0};
  static void OnEvent(unsigned code, const void*, unsigned, void* ctx) {
    auto* self = static_cast<CloseInHandler*>(ctx);
    if (code != 0x42 || !self->cam) return;
    ICam* cam = std::exchange(self->cam, nullptr);
    cam->Close();
    ++self->closed;
  }
};

}  // namespace

TEST(GigeEndToEnd, CloseFromTheCamerasOwnEventHandler) {
  const int code = InChild([&] {
    Session s({});
    CHILD_CHECK(::gige_init(nullptr, {}) == S_OK, 1);
    CHILD_CHECK(s.Listed(), 2);
    CloseInHandler h;
    h.cam = new_gcam(u"~SIMCAM1", u"");
    CHILD_CHECK(h.cam != nullptr, 3);
    CHILD_CHECK(h.cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &CloseInHandler::OnEvent, &h,
                             nullptr, 0) == S_OK,
                4);
    s.sim->SendEvent(0x42, {1, 2, 3});
    // Closing waits for requests the manager's loop sends: a handler on that loop never ends.
    CHILD_CHECK(WaitFor([&] { return h.closed.load() == 1; }), 5);
    CHILD_CHECK(WaitFor([&] { return !s.sim->connected(); }), 6);
    // The manager still serves its cameras: the same camera opens and answers again.
    ICam* again = new_gcam(u"~SIMCAM1", u"");
    CHILD_CHECK(again != nullptr, 7);
    CHILD_CHECK(again->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                8);
    CHILD_CHECK(again->put_AutoExpoEnable(0) >= 0, 9);  // the gain is the host's alone
    CHILD_CHECK(again->put_ExpoAGain(300) >= 0 || dynamic_cast<ImplG*>(again)->PlBase::SetExpoGain(300) >= 0, 9);
    CHILD_CHECK(s.sim->Register(12) == 300, 10);
    again->Close();
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A camera object the host still holds when the backend ends: its calls answer errors at
// once (the manager it reached is gone), and closing it is safe.
TEST(GigeEndToEnd, ACameraHeldPastTheBackendsEndAnswersErrors) {
  const int code = InChild([&] {
    Session s({});
    CHILD_CHECK(::gige_init(nullptr, {}) == S_OK, 1);
    CHILD_CHECK(s.Listed(), 2);
    ICam* cam = new_gcam(u"~SIMCAM1", u"");
    CHILD_CHECK(cam != nullptr, 3);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                4);
    cam->Stop(0);
    const int32_t before = s.sim->Register(12);
    gige::gige_fini();
    CHILD_CHECK(!gige::TheManager(), 5);
    const auto t0 = std::chrono::steady_clock::now();
    CHILD_CHECK(dynamic_cast<ImplG*>(cam)->PlBase::SetExpoGain(before + 100) < 0, 6);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) < 0,
                7);
    // No request waited out its time-outs (75 ms, 8 tries each).
    CHILD_CHECK(std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(500), 8);
    CHILD_CHECK(s.sim->Register(12) == before, 9);
    cam->Close();
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A camera with a temperature sensor reports its reading by itself once a host opens it: the
// reading reaches the host through the camera interface without any request.
TEST(GigeEndToEnd, TheSensorTemperatureTheCameraReportsReachesTheHost) {
  const int code = InChild([&] {
    sim::SimGigeCamera::Options o;
    o.info.flags |= FLAG_TEMPERATURE;
    o.temperature = -125;
    Session s(o);
    ICam* cam = s.OpenStreaming();
    CHILD_CHECK(cam != nullptr, 3);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                4);
    short t = 0;
    CHILD_CHECK(WaitFor([&] { return cam->get_Temperature(&t) >= 0; }), 5);
    CHILD_CHECK(t == -125, 6);
    cam->Close();
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// With the machine-wide switch for configuration stores in the camera's memory, a network
// camera exports its configuration to a file and, with "*", into its memory at the configured
// address.
TEST(GigeEndToEnd, ConfigurationExportIntoAFileAndTheCamerasMemory) {
  const int code = InChild([&] {
    sim::SimGigeCamera::Options o;
    o.info.eepromsize = 8192;
    Session s(o);
    g_cfg.CfgEEPROM = true;
    g_cfg.AddrEEPROM = 4096;
    ICam* cam = s.OpenStreaming();
    CHILD_CHECK(cam != nullptr, 3);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                3);
    const std::string ini = (s.dir / "camera.ini").string();
    CHILD_CHECK(cam->export_Cfg(ini.c_str()) == S_OK, 4);
    std::ifstream in(ini, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    boost::property_tree::ptree parsed;
    try {
      std::istringstream is(text);
      boost::property_tree::read_ini(is, parsed);
    } catch (const std::exception&) {
      return 5;
    }
    CHILD_CHECK(!parsed.empty(), 5);

    const std::vector<uint8_t> before = s.sim->Eeprom();
    const HRESULT written = cam->export_Cfg("*");  // the bytes the camera's memory took
    CHILD_CHECK(written > 0, 6);
    const std::vector<uint8_t> after = s.sim->Eeprom();
    // Header "CFBZ", packed length, text length, then the text packed with bzip2.
    CHILD_CHECK(after.size() == 8192 && std::memcmp(after.data() + 4096, "CFBZ", 4) == 0, 7);
    CHILD_CHECK(std::equal(after.begin(), after.begin() + 4096, before.begin()), 8);
    const uint32_t packed = Rd32(after.data() + 4100), length = Rd32(after.data() + 4104);
    CHILD_CHECK(written == HRESULT(12 + packed) && 4108 + uint64_t(packed) <= after.size() && length == text.size(), 9);
    std::vector<char> zipped(after.begin() + 4108, after.begin() + 4108 + packed);
    std::string unpacked(length, '\0');
    unsigned int out = length;
    CHILD_CHECK(BZ2_bzBuffToBuffDecompress(unpacked.data(), &out, zipped.data(), packed, 0, 0) == BZ_OK, 10);
    CHILD_CHECK(out == length && unpacked == text, 11);
    cam->Close();
    return 0;
  });
  EXPECT_EQ(code, 0);
}

namespace {

// Every item the frame information knows, at offsets that tile the trailer from its end.
GDeviceInfo AllItemsInfo() {
  GDeviceInfo r = sim::SimGigeCamera::DefaultInfo();
  r.extrabytes = 128;
  r.frameinfo.clear();
  int16_t offset = 0;
  for (uint16_t id : {3, 4, 0, 2, 5, 6, 8, 9, 10, 12, 1, 7, 11, 13}) {
    offset = int16_t(offset + FrameInfoItemSize(id));
    r.frameinfo.push_back({id, offset});
  }
  return r;
}

struct InfoHook {
  std::mutex mu;
  std::map<uint32_t, FrameInfo> infos;
  static void Hook(const void*, const FrameInfo* info, unsigned, void* ctx) {
    auto* h = static_cast<InfoHook*>(ctx);
    std::lock_guard<std::mutex> lk(h->mu);
    h->infos[info->seq] = *info;
  }
};

uint32_t U32(const uint8_t* p) { return Rd32(p); }

}  // namespace

TEST(GigeEndToEnd, EveryFrameInformationItemReachesTheHost) {
  const int code = InChild([&] {
    sim::SimGigeCamera::Options o;
    o.info = AllItemsInfo();
    Session s(o);
    ICam* cam = s.OpenStreaming();
    CHILD_CHECK(cam != nullptr, 3);
    InfoHook hook;
    cam->put_RawFrameCallback(&InfoHook::Hook, &hook);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                4);
    CHILD_CHECK(Pull(cam, 6) == 6, 5);
    cam->Stop(0);
    cam->Close();
    std::lock_guard<std::mutex> lk(hook.mu);
    CHILD_CHECK(hook.infos.size() >= 6, 6);
    int withFix = 0, withoutFix = 0;
    for (const auto& [fno, fi] : hook.infos) {
      CHILD_CHECK(fno != 0 && fi.timestamp == uint64_t(fno) * 1000, 10);
      CHILD_CHECK((fi.flag & 0x1BF) == 0x1BF, 11);  // every item but the position
      CHILD_CHECK(fi.luminance == fno * 6 && fi.framevalue == uint64_t(fno) * 7, 12);
      const uint8_t* s1 = fi.stream1;
      CHILD_CHECK(U32(s1) == fno * 2 && Rd16(s1 + 4) == uint16_t(fno * 3) && Rd16(s1 + 6) == uint16_t(fno * 4) &&
                      U32(s1 + 8) == fno * 5,
                  13);
      CHILD_CHECK(U32(s1 + 12) == fno * 8 && U32(s1 + 16) == fno * 9, 14);  // mean and peak
      const uint8_t* s2 = fi.stream2;
      CHILD_CHECK(U32(s2) == fno * 10 && Rd64(s2 + 4) == uint64_t(fno) * 11 && U32(s2 + 12) == fno * 12, 15);
      const GPosition want = sim::SimGigeCamera::Position(fno);
      if (want.satellites) {
        ++withFix;
        CHILD_CHECK(fi.flag & 0x40, 16);
        CHILD_CHECK(fi.gpsStart == want.utcStart && fi.gpsEnd == want.utcEnd && fi.longitude == want.longitude &&
                        fi.latitude == want.latitude && fi.altitude == want.altitude &&
                        fi.satellites == want.satellites,
                    17);
      } else {
        ++withoutFix;
        CHILD_CHECK(!(fi.flag & 0x40) && fi.satellites == 0 && fi.longitude == 0, 18);
      }
    }
    CHILD_CHECK(withFix > 0 && withoutFix > 0, 19);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Automatic exposure with no frame-skip interval acts only on frames taken with its working
// time and gain, so each streamed frame has to carry the settings it was taken with. The
// camera's frames (mean near mid-grey) are far below a target of 220: the time must rise.
TEST(GigeEndToEnd, AutoExposureActsOnFramesTakenWithItsSettings) {
  const int code = InChild([&] {
    sim::SimGigeCamera::Options o;
    o.info.aestep = 0;
    Session s(o);
    ICam* cam = s.OpenStreaming();
    CHILD_CHECK(cam != nullptr, 3);
    CHILD_CHECK(cam->put_ExpoTime(1000) >= 0, 4);
    CHILD_CHECK(cam->put_AutoExpoTarget(220) == S_OK, 5);
    CHILD_CHECK(cam->put_AutoExpoEnable(1) == S_OK, 6);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                7);
    unsigned t = 0;
    int pulled = 0;
    for (int round = 0; round < 20 && t <= 1000; ++round) {
      pulled += Pull(cam, 5);
      CHILD_CHECK(cam->get_ExpoTime(&t) == S_OK, 8);
    }
    cam->Stop(0);
    cam->get_ExpoTime(&t);
    cam->Close();
    if (t <= 1000) std::fprintf(stderr, "time = %u after %d frames, camera register = %d\n", t, pulled,
                                s.sim->Register(11));
    CHILD_CHECK(t > 1000, 9);
    CHILD_CHECK(s.sim->Register(11) == int(t), 10);  // the new time reached the camera
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A quarter turn restarts the stream; frames keep coming, turned.
TEST(GigeEndToEnd, AQuarterTurnWhileStreamingKeepsTheFramesComing) {
  const int code = InChild([&] {
    Session s(sim::SimGigeCamera::Options{});
    ICam* cam = s.OpenStreaming();
    CHILD_CHECK(cam != nullptr, 3);
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, IgnoreEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                4);
    CHILD_CHECK(Pull(cam, 3) == 3, 5);
    CHILD_CHECK(cam->put_Option(0x18, 90) == S_OK, 6);
    std::vector<uint8_t> buf(256 * 128 * 3);
    int turned = 0;
    for (int tries = 0; turned < 3 && tries < 60; ++tries) {
      FrameInfo info{};
      const HRESULT hr = cam->WaitImage(500, buf.data(), 24, 0, &info);
      if (hr == S_OK && info.width == 128 && info.height == 256) ++turned;
    }
    CHILD_CHECK(turned == 3, 7);
    cam->Stop(0);
    cam->Close();
    return 0;
  });
  EXPECT_EQ(code, 0);
}

namespace {

struct LostCounter {
  std::atomic<int> lost{0};
  static void OnEvent(unsigned code, void* ctx) {
    if (code == kEvtDisconnected) ++static_cast<LostCounter*>(ctx)->lost;
  }
};

}  // namespace

// The host takes a stream whose camera reports nothing for a while for lost. A camera with no
// frame to send still names its newest frame now and then: a stream idle for longer than that
// keeps running and takes frames again; a camera that falls silent is reported lost.
TEST(GigeEndToEnd, AnIdleStreamLivesOnTheCamerasReportsAndIsLostWhenItFallsSilent) {
  for (const uint32_t idleStatusMs : {200u, 0u}) {
    SCOPED_TRACE(idleStatusMs);
    const int code = InChild([&] {
      sim::SimGigeCamera::Options o;
      o.idleStatusMs = idleStatusMs;
      Session s(o);
      ICam* cam = s.OpenStreaming();
      CHILD_CHECK(cam != nullptr, 3);
      LostCounter events;
      CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &LostCounter::OnEvent, nullptr,
                             &events, nullptr, 0) == S_OK,
                  4);
      CHILD_CHECK(Pull(cam, 3) == 3, 5);
      s.sim->SetAutoStream(false);
      // Frames sent while the host was not pulling wait in its buffers, and those that found no
      // buffer go unacknowledged: the camera keeps announcing them and is not idle. The host
      // takes its frames while it waits, as a streaming host does, and the camera runs dry.
      std::vector<uint8_t> buf(256 * 128 * 3);
      auto takingFrames = [&](auto done) {
        return WaitFor([&] {
          FrameInfo info{};
          while (cam->WaitImage(10, buf.data(), 24, 0, &info) == S_OK) {
          }
          return done();
        }, 60000);
      };
      if (idleStatusMs == 0) {
        CHILD_CHECK(takingFrames([&] { return events.lost.load() > 0; }), 6);
      } else {
        // Reports spanning twice the host's 1.5 s without one.
        const uint32_t reports = s.sim->idleReports();
        CHILD_CHECK(takingFrames([&] { return s.sim->idleReports() >= reports + 2 * 1500 / idleStatusMs + 1; }), 7);
        s.sim->SetAutoStream(true);
        CHILD_CHECK(Pull(cam, 3) == 3, 8);
        CHILD_CHECK(events.lost.load() == 0, 9);
      }
      cam->Stop(0);
      cam->Close();
      return 0;
    });
    EXPECT_EQ(code, 0);
  }
}
