// Frames delivered under stream packet loss with reordering, through the library's exports
// against the simulated camera on loopback: 1000 frames per loss level at 500 frames a second
// (unpaced, the camera outruns a loaded host's buffers and frames go for want of them, which
// no resend saves), each delivered frame compared byte by byte with what the camera sent. Counters: delivered and corrupted frames in
// per cent of those sent, and the camera's resend requests. Loopback only.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/api/BackendStart.h"
#include "sdk/api/Enumerate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ExportsForward.h"
#include "sdk/gige/GIpc.h"
#include "sdk/gige/GMngr.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace {

using gige::sim::SimGigeCamera;

struct FrameInfoV4 {  // the leading 104 bytes of the frame information
  uint32_t width, height, flag, seq;
  uint8_t rest[88];
};

void OnEvent(unsigned, void*) {}

template <typename F>
bool WaitFor(F&& f, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return f();
}

void Delivery(benchmark::State& state) {
  const uint16_t lossPer10k = uint16_t(state.range(0));
  constexpr uint32_t kFrames = 1000;
  char tmpl[] = "/tmp/gige-bench.XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  const std::string tag = "bench" + std::to_string(getpid()) + "-" + std::to_string(lossPer10k);
  gige::MngrEnv env;
  env.ipcTag = tag;
  gige::SetInitEnv(env);

  double delivered = 0, corrupted = 0, resends = 0;
  for (auto _ : state) {
    SimGigeCamera::Options o;
    o.seed = 11;
    o.frameIntervalUs = 2000;  // a 500 fps camera
    o.info.model += "-bench";
    SimGigeCamera sim(o);
    sim.SetImpair(gige::sim::Impair{lossPer10k, 0, true});
    const std::string target = "127.0.0.1:" + std::to_string(sim.discoveryPort());
    setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
    if (Nembra_GigeEnable(nullptr, nullptr) < 0) return state.SkipWithError("no GigE backend");
    std::vector<DeviceListEntry> list(128);
    if (!WaitFor([&] { return Nembra_EnumV2(list.data()) >= 1; })) return state.SkipWithError("camera not found");
    ICam* h = Nembra_Open(u"~SIMCAM1");
    if (!h) return state.SkipWithError("camera did not open");
    Nembra_put_Option(h, 0x04, 1);  // raw 8-bit frames: comparable with the camera's bytes
    if (Nembra_StartPullModeWithCallback(h, &OnEvent, nullptr) != 0) return state.SkipWithError("no stream");
    WaitFor([&] { return sim.streaming(); });
    sim.SendFrames(kFrames);

    // The pull loop only copies: a host slower than the camera loses frames for want of
    // buffers, which is not what is measured here. Comparison follows the run.
    const size_t bytes = size_t(sim.pixelBytes());
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> got;
    got.reserve(kFrames + 16);
    std::vector<uint8_t> buf(256 * 128 + 4096);
    for (int idle = 0; idle < 3;) {
      FrameInfoV4 info{};
      if (Nembra_WaitImageV4(h, 200, buf.data(), 0, 0, 0, &info) != 0) {
        // Stop once the camera sent everything and nothing more arrives.
        if (sim.framesSent() >= kFrames) ++idle;
        continue;
      }
      idle = 0;
      got.emplace_back(info.seq, std::vector<uint8_t>(buf.begin(), buf.begin() + std::min(bytes, buf.size())));
    }
    Nembra_Stop(h);
    Nembra_Close(h);
    gige_destroy();
    std::set<uint32_t> good;
    uint32_t bad = 0;
    for (const auto& [seq, frame] : got) {
      const std::vector<uint8_t> sent = sim.FrameBytes(seq);
      if (seq == 0 || seq > kFrames || sent.size() < bytes || frame.size() < bytes ||
          std::memcmp(frame.data(), sent.data(), bytes) != 0)
        ++bad;
      else
        good.insert(seq);
    }
    delivered = 100.0 * double(good.size()) / kFrames;
    corrupted = 100.0 * double(bad) / kFrames;
    resends = double(sim.resendRequests());
  }
  state.counters["delivered_pct"] = delivered;
  state.counters["corrupted_pct"] = corrupted;
  state.counters["resend_requests"] = resends;
  gige::SharedCounter::Unlink(tag);
  gige::GlobalStop::Unlink(tag);
  std::filesystem::remove_all(dir);
}

}  // namespace

// Loss in packets per ten thousand: 2 %, 5 % and 20 %, with neighbouring packets swapped.
BENCHMARK(Delivery)->Arg(200)->Arg(500)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
