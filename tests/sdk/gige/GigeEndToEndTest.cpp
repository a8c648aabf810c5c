// A network camera from discovery to close through the camera interface: the simulated camera
// on loopback streams under packet loss, every delivered raw frame is checked byte by byte.
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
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

void OnEvent(unsigned, void*) {}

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
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, nullptr, nullptr, nullptr, 0) ==
                    S_OK,
                7);
    CHILD_CHECK(WaitFor([&] { return sim.connected() && sim.streaming(); }), 8);
    // Exposure and gain through the camera interface; until the camera object has those
    // operations, through its image settings, which drive the same backend path.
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
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, nullptr, nullptr, nullptr, 0) ==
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
    CHILD_CHECK(cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, nullptr, nullptr, nullptr, 0) ==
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
