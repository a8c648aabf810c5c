// A network camera as a host sees it: the shared library loaded by name, driven through its
// exported functions alone, against the simulated camera on loopback under 2 % packet loss.
// Every pulled raw frame is compared byte by byte with what the camera sent.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/include/nembra.h"
#include "tests/sdk/LoadedExports.h"
#include "tests/ChildProcess.h"
#include "tests/sdk/gige/GigeHarness.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace {

using gige::sim::SimGigeCamera;

using Entry = NembraDeviceEntry;
using FrameInfoV4 = NembraFrameInfo;  // the pull writes its leading 104 bytes

using Handle = HNembra;
using Api = sdk_host::Exports;

bool BindAll(void* lib, Api& a) { return sdk_host::BindExports(lib, a); }

// Polls a condition of the loopback peers for up to about 5 s.
template <typename F>
bool PollPeers(F&& f) {
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// Pulls n raw frames of w x h 8-bit pixels; counts those that differ from the camera's bytes
// (with a region at (left, top): from that part of the camera's whole picture) and those that
// arrive out of order.
struct PullResult {
  int got = 0, bad = 0, disorder = 0, wrongSize = 0;
};
struct Region {
  uint32_t left = 0, top = 0;
  bool on = false;
};
PullResult PullChecked(const Api& a, Handle h, const SimGigeCamera& sim, int n, uint32_t w, uint32_t hgt,
                       Region region = {}) {
  PullResult r;
  std::vector<uint8_t> buf(size_t(w) * hgt + 4096);
  uint32_t last = 0;
  for (int tries = 0; r.got < n && tries < n * 400; ++tries) {
    FrameInfoV4 info{};
    if (a.pullV4(h, buf.data(), 0, 0, 0, &info) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ++r.got;
    if (info.width != w || info.height != hgt) {
      if (r.wrongSize++ == 0) std::fprintf(stderr, "frame %u is %u x %u\n", info.seq, info.width, info.height);
      continue;
    }
    const size_t bytes = size_t(w) * hgt;
    if (region.on) {
      const std::vector<uint8_t> picture = sim.Picture(info.seq);
      const uint32_t width = 256;
      bool same = picture.size() >= size_t(width) * (region.top + hgt);
      for (uint32_t y = 0; same && y < hgt; ++y)
        same = std::memcmp(buf.data() + size_t(y) * w, picture.data() + size_t(region.top + y) * width + region.left,
                           w) == 0;
      r.bad += !same;
    } else {
      const std::vector<uint8_t> sent = sim.FrameBytes(info.seq);
      if (sent.size() < bytes || std::memcmp(buf.data(), sent.data(), bytes) != 0) ++r.bad;
    }
    r.disorder += info.seq <= last;
    last = info.seq;
  }
  return r;
}

int HostSession() {
  const std::filesystem::path dir = gige::test::HostSettings("gige-cif");
  CHILD_CHECK(!dir.empty(), 1);

  SimGigeCamera::Options o;
  o.info.flags |= (1ull << 3) | (1ull << 19);  // hardware region, software trigger
  o.info.model += "-cif";
  SimGigeCamera sim(o);
  sim.SetImpair(gige::sim::Impair{200, 0, false});  // 2 % of the stream packets are lost
  sim.SetAutoStream(true);
  const std::string target = "127.0.0.1:" + std::to_string(sim.discoveryPort());
  setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);

  void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(lib != nullptr, 1);
  Api a{};
  CHILD_CHECK(BindAll(lib, a), 2);

  CHILD_CHECK(a.gigeEnable(nullptr, nullptr) >= 0, 3);
  std::vector<Entry> list(128);
  unsigned n = 0;
  CHILD_CHECK(PollPeers([&] { return (n = a.enumV2(list.data())) >= 1; }), 4);
  const Entry* found = nullptr;
  for (unsigned i = 0; i < n && i < list.size(); ++i)
    if (std::u16string(list[i].id) == u"~SIMCAM1") found = &list[i];
  CHILD_CHECK(found != nullptr, 5);
  CHILD_CHECK(a.open(u"~nobody") == nullptr, 6);
  Handle h = a.open(found->id);
  CHILD_CHECK(h != nullptr, 7);
  int w = 0, hgt = 0;
  CHILD_CHECK(a.getSize(h, &w, &hgt) == 0 && w == 256 && hgt == 128, 8);

  // Raw 8-bit frames, so the bytes can be compared with the camera's.
  CHILD_CHECK(a.putOption(h, 0x04, 1) >= 0, 9);
  CHILD_CHECK(a.putAutoExpoEnable(h, 0) >= 0, 9);  // the host's own exposure, not the automatic one
  CHILD_CHECK(a.putExpoTime(h, 20000) >= 0, 10);
  CHILD_CHECK(a.putExpoAGain(h, 200) >= 0, 11);
  CHILD_CHECK(a.startPull(h, &gige::test::IgnoreEvent, nullptr) == 0, 12);
  CHILD_CHECK(PollPeers([&] { return sim.connected() && sim.streaming(); }), 13);
  if (!PollPeers([&] { return sim.Register(11) == 20000 && sim.Register(12) == 200; }))
    std::fprintf(stderr, "exposure register = %d, gain register = %d\n", sim.Register(11), sim.Register(12));
  CHILD_CHECK(sim.Register(11) == 20000 && sim.Register(12) == 200, 14);
  PullResult r = PullChecked(a, h, sim, 200, 256, 128);
  if (r.got < 200 || r.bad || r.disorder || r.wrongSize)
    std::fprintf(stderr, "got = %d, bad = %d, disorder = %d, wrong size = %d, resends = %u\n", r.got, r.bad,
                 r.disorder, r.wrongSize, sim.resendRequests());
  CHILD_CHECK(r.got == 200 && r.bad == 0 && r.disorder == 0 && r.wrongSize == 0, 15);
  CHILD_CHECK(sim.resendRequests() > 0, 16);  // the loss was repaired, not avoided
  CHILD_CHECK(a.stop(h) >= 0, 17);
  CHILD_CHECK(PollPeers([&] { return !sim.streaming(); }), 18);

  // A region: carried by the start packet, the camera sends only that part of its picture, and
  // the host hands it on unchanged.
  CHILD_CHECK(a.putRoi(h, 64, 32, 128, 64) >= 0, 19);
  CHILD_CHECK(a.startPull(h, &gige::test::IgnoreEvent, nullptr) == 0, 20);
  CHILD_CHECK(PollPeers([&] { return sim.streaming() && sim.StartRoi() == std::vector<uint16_t>{64, 32, 128, 64}; }),
              21);
  CHILD_CHECK(sim.pixelBytes() == 128u * 64u, 21);
  r = PullChecked(a, h, sim, 20, 128, 64, Region{64, 32, true});
  if (r.got < 20 || r.bad || r.wrongSize)
    std::fprintf(stderr, "region: got = %d, bad = %d, wrong size = %d\n", r.got, r.bad, r.wrongSize);
  CHILD_CHECK(r.got == 20 && r.bad == 0 && r.wrongSize == 0, 22);

  // Software trigger while streaming: the mode reaches the camera, one request per trigger.
  CHILD_CHECK(a.putOption(h, 0x0B, 1) >= 0, 23);
  int mode = -1;
  CHILD_CHECK(a.getOption(h, 0x0B, &mode) == 0 && mode == 1, 24);
  CHILD_CHECK(PollPeers([&] { return sim.Register(0x2028) == 1; }), 25);
  sim.ClearLogs();
  CHILD_CHECK(a.trigger(h, 3) == 0, 26);
  const auto log = sim.RequestLog();
  const auto triggers =
      std::count_if(log.begin(), log.end(), [](const gige::sim::SimRequest& q) { return q.code == 0x2029; });
  if (triggers != 1) std::fprintf(stderr, "triggers = %d\n", int(triggers));
  CHILD_CHECK(triggers == 1 && sim.Register(0x2029) == 3, 27);

  // Close: the camera sees its control channel closed.
  a.close(h);
  CHILD_CHECK(sim.Requests(0x10000001) >= 1, 28);
  CHILD_CHECK(PollPeers([&] { return !sim.connected(); }), 29);
  std::filesystem::remove_all(dir);
  return 0;
}

// The machine-wide switches put each camera's configuration store into the camera's memory:
// a network camera opened by a host then exports its configuration with "*" into it.
int StoreSession() {
  const std::filesystem::path dir =
      gige::test::HostSettings("gige-cfg", "CfgEEPROM=dword:00000001\nAddrEEPROM=dword:00001000\n");
  CHILD_CHECK(!dir.empty(), 1);
  SimGigeCamera::Options o;
  o.info.eepromsize = 8192;
  o.info.model += "-cfg";
  SimGigeCamera sim(o);
  sim.SetAutoStream(true);
  const std::string target = "127.0.0.1:" + std::to_string(sim.discoveryPort());
  setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);

  void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  CHILD_CHECK(lib != nullptr, 2);
  Api a{};
  CHILD_CHECK(BindAll(lib, a), 2);
  auto exportCfg = reinterpret_cast<decltype(&Nembra_export_Cfg)>(dlsym(lib, "Nembra_export_Cfg"));
  CHILD_CHECK(exportCfg != nullptr, 2);
  CHILD_CHECK(a.gigeEnable(nullptr, nullptr) >= 0, 3);
  std::vector<Entry> list(128);
  CHILD_CHECK(PollPeers([&] { return a.enumV2(list.data()) >= 1; }), 4);
  Handle h = a.open(u"~SIMCAM1");
  CHILD_CHECK(h != nullptr, 5);
  CHILD_CHECK(a.startPull(h, &gige::test::IgnoreEvent, nullptr) == 0, 6);
  const NembraResult hr = exportCfg(h, "*");
  if (hr < 0) std::fprintf(stderr, "export = 0x%08x\n", unsigned(hr));
  CHILD_CHECK(hr > 0, 7);
  const std::vector<uint8_t> e = sim.Eeprom();
  CHILD_CHECK(e.size() == 8192 && std::memcmp(e.data() + 4096, "CFBZ", 4) == 0, 8);
  a.close(h);
  std::filesystem::remove_all(dir);
  return 0;
}

// A network camera on loopback opened through the exports, for the settings sessions below.
struct SettingsRig {
  std::filesystem::path dir;
  std::unique_ptr<SimGigeCamera> sim;
  Api a{};
  Handle h = nullptr;

  // 0 when the camera is open and streaming raw 8-bit frames, else the failed step.
  int Open(SimGigeCamera::Options o) {
    dir = gige::test::HostSettings("gige-set");
    if (dir.empty()) return 1;
    void* lib = gige::test::LoadBesideSimulatedCamera(sim, o, NEMBRA_LIB_PATH);
    if (!lib || !BindAll(lib, a) || a.gigeEnable(nullptr, nullptr) < 0) return 1;
    std::vector<Entry> list(128);
    if (!PollPeers([&] { return a.enumV2(list.data()) >= 1; })) return 2;
    h = a.open(u"~SIMCAM1");
    if (!h) return 3;
    if (a.putOption(h, 0x04, 1) < 0 || a.putAutoExpoEnable(h, 0) < 0) return 4;
    if (a.startPull(h, &gige::test::IgnoreEvent, nullptr) != 0) return 5;
    return 0;
  }
  ~SettingsRig() {
    if (h) a.close(h);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // The mean sample of the next frame taken with the settings the camera has now (a frame
  // still under way was taken with the ones before); -1 when none comes.
  double MeanNow() {
    const size_t bytes = 256 * 128;
    std::vector<uint8_t> buf(bytes + 4096);
    for (int tries = 0; tries < 20000; ++tries) {
      FrameInfoV4 info{};
      if (a.pullV4(h, buf.data(), 0, 0, 0, &info) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const std::vector<uint8_t> sent = sim->FrameBytesNow(info.seq);
      if (info.width != 256 || info.height != 128 || std::memcmp(buf.data(), sent.data(), bytes) != 0) continue;
      double sum = 0;
      for (size_t i = 0; i < bytes; ++i) sum += buf[i];
      return sum / double(bytes);
    }
    return -1;
  }
};

// The camera's frames follow what a host puts through the exports: exposure time and gain set
// the brightness (raw 8-bit samples against those at the defaults) and the exposure time the
// least time between frames.
int ExposureSession() {
  SimGigeCamera::Options o;

  o.info.model += "-set";
  SettingsRig rig;
  if (const int step = rig.Open(o)) return step;
  Api& a = rig.a;
  SimGigeCamera& sim = *rig.sim;
  const double base = rig.MeanNow();
  CHILD_CHECK(base > 100 && base < 160, 6);
  const struct {
    int time, gain;
    double brightness;
  } rows[] = {{500, 100, 0.5}, {250, 200, 0.5}, {250, 100, 0.25}, {30000, 100, 30}};
  for (const auto& r : rows) {
    const NembraResult t = a.putExpoTime(rig.h, unsigned(r.time)), g = a.putExpoAGain(rig.h, uint16_t(r.gain));
    if (t < 0 || g < 0) std::fprintf(stderr, "time %d: 0x%08x, gain %d: 0x%08x\n", r.time, unsigned(t), r.gain, unsigned(g));
    CHILD_CHECK(t >= 0 && g >= 0, 7);
    CHILD_CHECK(PollPeers([&] { return sim.Register(11) == r.time && sim.Register(12) == r.gain; }), 8);
    const double m = rig.MeanNow();
    if (std::abs(sim.Brightness() - r.brightness) > 1e-9 || sim.FrameIntervalUs() != uint32_t(r.time))
      std::fprintf(stderr, "%d us x %d %%: brightness %g, interval %u us\n", r.time, r.gain, sim.Brightness(),
                   sim.FrameIntervalUs());
    CHILD_CHECK(std::abs(sim.Brightness() - r.brightness) < 1e-9 && sim.FrameIntervalUs() == uint32_t(r.time), 9);
    if (r.brightness <= 1) {
      if (std::abs(m - base * r.brightness) > 0.02 * base) std::fprintf(stderr, "mean %g against %g\n", m, base);
      CHILD_CHECK(std::abs(m - base * r.brightness) <= 0.02 * base, 10);
    } else {
      CHILD_CHECK(m > 250, 10);  // full scale
    }
  }
  // A long exposure spaces the frames.
  sim.ResetGaps();
  for (int i = 0; i < 4; ++i) CHILD_CHECK(rig.MeanNow() > 0, 11);
  CHILD_CHECK(PollPeers([&] { return sim.ShortestGapUs() != UINT32_MAX; }), 12);
  if (sim.ShortestGapUs() < 30000) std::fprintf(stderr, "frames %u us apart\n", sim.ShortestGapUs());
  CHILD_CHECK(sim.ShortestGapUs() >= 30000, 12);
  return 0;
}

// The frame-rate limit of a camera that has one reaches it and spaces its frames; in trigger
// mode only triggers take frames, hardware pulses only in the external mode.
int FrameRateLimitAndTriggerSession() {
  SimGigeCamera::Options o;
  o.info.flags |= (1ull << 38) | (1ull << 19) | (1ull << 20);
  o.info.ioctrol = 1;
  o.info.sensorclock = 1000000;
  o.info.vminmargin = 2;
  o.info.vminmax = 65535;
  o.info.resolutions[0].maxfps = {100};
  o.info.model += "-fps";
  SettingsRig rig;
  if (const int step = rig.Open(o)) return step;
  const NembraResult limit = rig.a.putOption(rig.h, 0x2D, 20);
  if (limit < 0 || !PollPeers([&] { return rig.sim->Register(0x1011) == 20; }))
    std::fprintf(stderr, "limit = 0x%08x, register = %d\n", unsigned(limit), rig.sim->Register(0x1011));
  CHILD_CHECK(rig.sim->Register(0x1011) == 20 && rig.sim->FrameIntervalUs() == 50000, 6);
  rig.sim->ResetGaps();
  for (int i = 0; i < 4; ++i) CHILD_CHECK(rig.MeanNow() > 0, 7);
  CHILD_CHECK(PollPeers([&] { return rig.sim->ShortestGapUs() != UINT32_MAX; }), 8);
  if (rig.sim->ShortestGapUs() < 50000) std::fprintf(stderr, "frames %u us apart\n", rig.sim->ShortestGapUs());
  CHILD_CHECK(rig.sim->ShortestGapUs() >= 50000, 8);

  Api& a = rig.a;
  SimGigeCamera& sim = *rig.sim;
  // Frames the host takes as they come, so that it keeps acknowledging them.
  std::vector<uint8_t> buf(256 * 128 + 4096);
  auto pulledUntil = [&](auto done) {
    return PollPeers([&] {
      FrameInfoV4 info{};
      while (a.pullV4(rig.h, buf.data(), 0, 0, 0, &info) == 0) {
      }
      return done();
    });
  };
  // Software trigger: two frames for a trigger of two, none for a hardware pulse. The camera
  // sends no free-running frame once the mode is in.
  // A new mode restarts the stream (its frame numbers start again).
  auto mode = [&](int m) {
    const uint32_t starts = sim.startPackets();
    return a.putOption(rig.h, 0x0B, m) >= 0 && PollPeers([&] {
             return sim.Register(0x2028) == m && sim.startPackets() > starts && sim.streaming();
           });
  };
  CHILD_CHECK(mode(1), 9);
  uint32_t sent = sim.framesSent();
  sim.HardwareTrigger(3);
  CHILD_CHECK(a.trigger(rig.h, 2) == 0, 10);
  if (!pulledUntil([&] { return sim.framesSent() == sent + 2; }))
    std::fprintf(stderr, "software: %u frames after %u\n", sim.framesSent(), sent);
  CHILD_CHECK(sim.framesSent() == sent + 2, 11);
  // External mode: the pulses take frames.
  CHILD_CHECK(mode(2), 12);
  sent = sim.framesSent();
  sim.HardwareTrigger(3);
  if (!pulledUntil([&] { return sim.framesSent() == sent + 3; }))
    std::fprintf(stderr, "hardware: %u frames after %u\n", sim.framesSent(), sent);
  CHILD_CHECK(sim.framesSent() == sent + 3, 13);
  return 0;
}

// Cameras of one class (the model text) but of other models by name and sensor, found one after
// another at one address: each is listed under its own model and opens at its own size with its
// own limits, while one of the same kind shares the first one's record.
int OneClassModelsSession() {
  const std::filesystem::path dir = gige::test::HostSettings("gige-oneclass");
  CHILD_CHECK(!dir.empty(), 1);
  const struct {
    const char* sid;
    const char* name;
    uint32_t width, height;
    int32_t maxExposure;
  } kinds[] = {{"ALPHA1", "Alpha", 256, 128, 1000000}, {"BETA1", "Beta", 128, 64, 50000},
               {"TWIN1", "Alpha", 256, 128, 1000000}};
  void* lib = nullptr;
  Api a{};
  decltype(&Nembra_get_Resolution) getResolution = nullptr;
  decltype(&Nembra_get_ExpTimeRange) getExpTimeRange = nullptr;
  uint16_t port = 0;
  const NembraModel* models[3] = {};
  for (int i = 0; i < 3; ++i) {
    const auto& k = kinds[i];
    SimGigeCamera::Options o;
    o.discoveryPort = port;  // the place of the camera before it
    o.info.model = "SHARED-CLS";
    o.info.oem = k.name;
    o.info.sid = k.sid;
    o.info.sn = std::string("SN-") + k.sid;
    o.info.mac[5] = uint8_t(0x10 + i);
    o.info.resolutions[0].width = k.width;
    o.info.resolutions[0].height = k.height;
    o.info.params = {{11, 1, k.maxExposure, 1000}, {12, 100, 1000, 100}, {15, 0, 2, 0}};
    SimGigeCamera sim(o);
    if (!lib) {
      port = sim.discoveryPort();
      const std::string target = "127.0.0.1:" + std::to_string(port);
      setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
      lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
      if (!lib) std::fprintf(stderr, "%s\n", dlerror());
      CHILD_CHECK(lib != nullptr, 1);
      CHILD_CHECK(BindAll(lib, a), 2);
      CHILD_CHECK(sdk_host::BindExport(lib, "Nembra_get_Resolution", getResolution), 2);
      CHILD_CHECK(sdk_host::BindExport(lib, "Nembra_get_ExpTimeRange", getExpTimeRange), 2);
      CHILD_CHECK(a.gigeEnable(nullptr, nullptr) >= 0, 3);
    }
    CHILD_CHECK(sim.discoveryPort() == port, 4);
    const std::u16string id = u"~" + std::u16string(k.sid, k.sid + std::strlen(k.sid));
    std::vector<Entry> list(NEMBRA_MAX_DEVICES);
    const Entry* found = nullptr;
    CHILD_CHECK(PollPeers([&] {
                  const unsigned n = a.enumV2(list.data());
                  found = nullptr;
                  for (unsigned j = 0; j < n && !found; ++j)
                    if (std::u16string(reinterpret_cast<const char16_t*>(list[j].id)) == id) found = &list[j];
                  return found != nullptr;
                }),
                5);
    CHILD_CHECK(found->model != nullptr, 6);
    const std::u16string name(reinterpret_cast<const char16_t*>(found->model->name));
    if (name != std::u16string(k.name, k.name + std::strlen(k.name)))
      std::fprintf(stderr, "%s is listed as another model\n", k.sid);
    CHILD_CHECK(name == std::u16string(k.name, k.name + std::strlen(k.name)), 7);
    models[i] = found->model;
    Handle h = a.open(reinterpret_cast<const nembra_char16*>(id.c_str()));
    CHILD_CHECK(h != nullptr, 8);
    int w = 0, hgt = 0;
    CHILD_CHECK(getResolution(h, 0, &w, &hgt) == NEMBRA_S_OK, 9);
    if (w != int(k.width) || hgt != int(k.height)) std::fprintf(stderr, "%s: resolution %d x %d\n", k.sid, w, hgt);
    CHILD_CHECK(w == int(k.width) && hgt == int(k.height), 10);
    CHILD_CHECK(a.getSize(h, &w, &hgt) == NEMBRA_S_OK, 11);
    CHILD_CHECK(w == int(k.width) && hgt == int(k.height), 12);
    unsigned lo = 0, hi = 0, def = 0;
    CHILD_CHECK(getExpTimeRange(h, &lo, &hi, &def) == NEMBRA_S_OK, 13);
    if (hi != unsigned(k.maxExposure)) std::fprintf(stderr, "%s: longest exposure %u\n", k.sid, hi);
    CHILD_CHECK(hi == unsigned(k.maxExposure), 14);
    a.close(h);
  }
  CHILD_CHECK(models[1] != models[0], 15);
  CHILD_CHECK(models[2] == models[0], 16);  // the same kind shares its record
  std::filesystem::remove_all(dir);
  return 0;
}

// A camera's name and id longer than the list's 64-unit fields, ending in a character outside
// the basic plane: each field is cut so that it ends terminated and never holds half a pair.
int LongNamesSession() {
  const std::filesystem::path dir = gige::test::HostSettings("gige-longname");
  CHILD_CHECK(!dir.empty(), 1);
  const std::string camera = "\xF0\x9F\x93\xB7";  // U+1F4F7: two UTF-16 units
  const std::u16string cameraUnits = u"\U0001F4F7";
  SimGigeCamera::Options o;
  o.info.model += "-longname";
  o.info.sid = std::string(61, 's') + camera;  // listed as "~" + sid: the pair would take units 62 and 63
  SimGigeCamera sim(o);
  const std::string target = "127.0.0.1:" + std::to_string(sim.discoveryPort());
  setenv("NEMBRA_GIGE_SIM", target.c_str(), 1);
  void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::fprintf(stderr, "%s\n", dlerror());
  CHILD_CHECK(lib != nullptr, 1);
  Api a{};
  CHILD_CHECK(BindAll(lib, a), 2);
  CHILD_CHECK(a.gigeEnable(nullptr, nullptr) >= 0, 3);
  const struct {
    size_t before;             // 'n' units ahead of the pair
    std::u16string expected;  // the listed name
  } cases[] = {
      {61, std::u16string(61, u'n') + cameraUnits},  // 63 units and the terminator: whole
      {62, std::u16string(62, u'n')},                 // the pair does not fit: both halves go
      {63, std::u16string(63, u'n')},
  };
  std::vector<Entry> list(NEMBRA_MAX_DEVICES);
  for (const auto& k : cases) {
    sim.SetName(std::string(k.before, 'n') + camera);
    std::u16string name, id;
    const bool listed = PollPeers([&] {
      if (a.enumV2(list.data()) != 1) return false;
      name = reinterpret_cast<const char16_t*>(list[0].displayname);
      id = reinterpret_cast<const char16_t*>(list[0].id);
      return name == k.expected;
    });
    if (!listed) std::fprintf(stderr, "name of %zu units for %zu ahead of the pair\n", name.size(), k.before);
    CHILD_CHECK(listed, 4);
    CHILD_CHECK(id == u"~" + std::u16string(61, u's'), 5);
  }
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

TEST(GigeCInterface, FramesFollowExposureAndGain) {
  const int code = InChild(ExposureSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(GigeCInterface, FramesFollowTheFrameRateLimitAndTriggers) {
  const int code = InChild(FrameRateLimitAndTriggerSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(GigeCInterface, EnumerateOpenSetStreamUnderLossTriggerAndClose) {
  const int code = InChild(HostSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(GigeCInterface, MachineWideSwitchPutsTheConfigurationIntoTheCamerasMemory) {
  const int code = InChild(StoreSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(GigeCInterface, CamerasOfOneClassAreListedAndOpenedAsThemselves) {
  const int code = InChild(OneClassModelsSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(GigeCInterface, LongNamesAndIdsAreCutWithoutSplittingAPair) {
  const int code = InChild(LongNamesSession);
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}
