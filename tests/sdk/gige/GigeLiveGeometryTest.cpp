// Geometry changed while a network camera streams, as a host does it through the exports: each
// change is followed by frames of the new size only, and their pixels are the camera's picture
// cut, binned or deepened as asked (worked out here from the simulated camera's whole picture).
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/nembra.h"
#include "tests/ChildProcess.h"
#include "tests/sdk/LoadedExports.h"
#include "tests/sdk/gige/GigeHarness.h"
#include "tests/sim/gige/SimGigeCamera.h"

namespace live_geometry {

using gige::sim::SimGigeCamera;
using Api = sdk_host::Exports;

// Frame events of the stream, so the host waits for frames rather than for time.
struct FrameEvents {
  std::mutex mu;
  std::condition_variable cv;
  unsigned images = 0;
  static void OnEvent(unsigned event, void* ctx) {
    auto* self = static_cast<FrameEvents*>(ctx);
    if (event != NEMBRA_EVENT_IMAGE) return;
    {
      std::lock_guard<std::mutex> lk(self->mu);
      ++self->images;
    }
    self->cv.notify_all();
  }
  // Waits until an image event came after `seen` (30 s bound a failing run only).
  bool WaitPast(unsigned& seen) {
    std::unique_lock<std::mutex> lk(mu);
    const bool got = cv.wait_for(lk, std::chrono::seconds(30), [&] { return images > seen; });
    seen = images;
    return got;
  }
};

// What the host asked for: the camera's resolution, the region inside it (width 0: none), the
// software binning factor and the bytes per sample.
struct Geometry {
  unsigned res = 0;
  uint32_t left = 0, top = 0, width = 0, height = 0;
  unsigned bin = 1;
  unsigned bytes = 1;
};

constexpr uint32_t kResW[2] = {256, 128}, kResH[2] = {128, 64};

uint32_t OutWidth(const Geometry& g) {
  const uint32_t w = g.width ? g.width : kResW[g.res];
  return g.bin > 1 ? (w / g.bin) & ~1u : w;
}
uint32_t OutHeight(const Geometry& g) {
  const uint32_t h = g.height ? g.height : kResH[g.res];
  return g.bin > 1 ? (h / g.bin) & ~1u : h;
}

// The frame the host should get from the camera's whole picture of that frame: the region's
// rows, then the mean of each bin x bin block (the mean rounded either way).
bool Matches(const std::vector<uint8_t>& picture, const Geometry& g, const uint8_t* got, std::string& why) {
  const uint32_t fullW = kResW[g.res], ow = OutWidth(g), oh = OutHeight(g);
  if (picture.size() < size_t(fullW) * kResH[g.res] * g.bytes) {
    why = "picture of " + std::to_string(picture.size()) + " bytes";
    return false;
  }
  // The camera's rows run the other way from the host's: a region's rows are counted from the
  // picture's last row.
  const uint32_t top = g.height ? kResH[g.res] - g.top - g.height : 0;
  auto sample = [&](uint32_t x, uint32_t y) {
    const size_t at = (size_t(top + y) * fullW + g.left + x) * g.bytes;
    return g.bytes == 2 ? uint32_t(picture[at] | picture[at + 1] << 8) : uint32_t(picture[at]);
  };
  for (uint32_t y = 0; y < oh; ++y)
    for (uint32_t x = 0; x < ow; ++x) {
      uint64_t sum = 0;
      for (uint32_t j = 0; j < g.bin; ++j)
        for (uint32_t i = 0; i < g.bin; ++i) sum += sample(x * g.bin + i, y * g.bin + j);
      const uint32_t n = g.bin * g.bin, lo = uint32_t(sum / n), hi = uint32_t((sum + n - 1) / n);
      const size_t at = (size_t(y) * ow + x) * g.bytes;
      const uint32_t v = g.bytes == 2 ? uint32_t(got[at] | got[at + 1] << 8) : got[at];
      if (v != lo && v != hi) {
        why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(v) + ", not " +
              std::to_string(lo);
        return false;
      }
    }
  return true;
}

struct Rig {
  std::filesystem::path dir;
  std::unique_ptr<SimGigeCamera> sim;
  Api a{};
  HNembra h = nullptr;
  FrameEvents events;
  unsigned seen = 0;

  int Open(SimGigeCamera::Options o) {
    dir = gige::test::HostSettings("gige-geometry");
    if (dir.empty()) return 1;
    void* lib = gige::test::LoadBesideSimulatedCamera(sim, o, NEMBRA_LIB_PATH);
    if (!lib || !sdk_host::BindExports(lib, a) || a.gigeEnable(nullptr, nullptr) < 0) return 2;
    std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
    if (!gige::test::WaitFor([&] { return a.enumV2(list.data()) >= 1; })) return 3;
    h = a.open(u"~SIMCAM1");
    if (!h) return 4;
    // Raw samples, the host's own exposure: the bytes are the camera's.
    if (a.putOption(h, 0x04, 1) < 0 || a.putAutoExpoEnable(h, 0) < 0) return 5;
    return Start();
  }
  int Start() { return a.startPull(h, &FrameEvents::OnEvent, &events) == 0 ? 0 : 6; }
  ~Rig() {
    if (h) a.close(h);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // The next `frames` frames: each of the geometry's size and pixels; 0 or the failed step.
  int Check(const Geometry& g, const char* what, int frames = 3) {
    const uint32_t ow = OutWidth(g), oh = OutHeight(g);
    std::vector<uint8_t> buf(size_t(kResW[0]) * kResH[0] * 2 + 4096);
    for (int got = 0; got < frames;) {
      NembraFrameInfo info{};
      if (a.pullV4(h, buf.data(), 0, 0, 0, &info) != 0) {
        if (!events.WaitPast(seen)) {
          std::fprintf(stderr, "%s: no frame came\n", what);
          return 20;
        }
        continue;
      }
      ++got;
      if (info.width != ow || info.height != oh) {
        std::fprintf(stderr, "%s: frame %u is %u x %u, not %u x %u\n", what, info.seq, info.width, info.height, ow, oh);
        return 21;
      }
      std::string why;
      if (!Matches(sim->Picture(info.seq), g, buf.data(), why)) {
        const auto sr = sim->StartRoi();
        std::fprintf(stderr, "%s: frame %u: %s (started with %u, %u, %u x %u)\n", what, info.seq, why.c_str(), sr[0],
                     sr[1], sr[2], sr[3]);
        return 22;
      }
    }
    return 0;
  }
};

// Changes made while frames flow, each checked on the frames after it.
int LiveChangesSession(bool hardwareRegion) {
  SimGigeCamera::Options o;
  if (hardwareRegion) o.info.flags |= 1ull << 3;
  o.info.flags |= 1ull << 15;  // 16-bit samples beside 8-bit ones
  o.info.model += hardwareRegion ? "-live-hw" : "-live-sw";
  o.info.resolutions.front().formats = {0, 4};
  gige::GResolution half = o.info.resolutions.front();
  half.width = kResW[1], half.height = kResH[1];
  o.info.resolutions.push_back(half);
  Rig rig;
  if (const int step = rig.Open(o)) return step;
  Api& a = rig.a;
  CHILD_CHECK(rig.Check(Geometry{}, "full") == 0, 7);

  enum Kind { kRoi, kDepth, kBin, kRes };
  const struct {
    Kind kind;
    Geometry g;
    const char* what;
  } rows[] = {
      {kRoi, {0, 64, 32, 128, 64, 1, 1}, "smaller region"},
      {kRoi, {0, 10, 6, 182, 92, 1, 1}, "region of a width not a multiple of 4"},
      {kRoi, {0, 0, 0, 240, 120, 1, 1}, "larger region"},
      {kRoi, {0, 0, 0, 0, 0, 1, 1}, "whole picture again"},
      {kDepth, {0, 0, 0, 0, 0, 1, 2}, "16-bit samples"},
      {kRoi, {0, 32, 16, 96, 48, 1, 2}, "region of 16-bit samples"},
      {kDepth, {0, 32, 16, 96, 48, 1, 1}, "8-bit samples again"},
      {kRoi, {0, 0, 0, 0, 0, 1, 1}, "whole picture"},
      {kBin, {0, 0, 0, 0, 0, 2, 1}, "binned 2 x 2"},
      {kBin, {0, 0, 0, 0, 0, 1, 1}, "unbinned"},
      {kRes, {1, 0, 0, 0, 0, 1, 1}, "second resolution"},
      {kRoi, {1, 16, 8, 64, 32, 1, 1}, "region of the second resolution"},
      {kRes, {0, 0, 0, 0, 0, 1, 1}, "first resolution again"},
  };
  for (const auto& r : rows) {
    NembraResult hr = 0;
    switch (r.kind) {
      case kRoi: hr = a.putRoi(rig.h, r.g.left, r.g.top, r.g.width, r.g.height); break;
      case kDepth: hr = a.putOption(rig.h, 0x06, r.g.bytes == 2 ? 1 : 0); break;
      case kBin: hr = a.putOption(rig.h, 0x17, r.g.bin > 1 ? int(0x80 | r.g.bin) : 1); break;
      case kRes:
        // A new resolution needs a stopped camera: the host stops and starts around it.
        CHILD_CHECK(a.stop(rig.h) >= 0, 8);
        hr = a.putESize(rig.h, r.g.res);
        CHILD_CHECK(hr >= 0 && rig.Start() == 0, 9);
        break;
    }
    if (hr < 0) std::fprintf(stderr, "%s: 0x%08x\n", r.what, unsigned(hr));
    CHILD_CHECK(hr >= 0, 10);
    unsigned x = 0, y = 0, w = 0, hgt = 0;
    CHILD_CHECK(a.getRoi(rig.h, &x, &y, &w, &hgt) >= 0, 11);
    const uint32_t ew = r.g.width ? r.g.width : kResW[r.g.res], eh = r.g.height ? r.g.height : kResH[r.g.res];
    if (x != r.g.left || y != r.g.top || w != ew || hgt != eh)
      std::fprintf(stderr, "%s: region reads %u, %u, %u x %u\n", r.what, x, y, w, hgt);
    CHILD_CHECK(x == r.g.left && y == r.g.top && w == ew && hgt == eh, 12);
    if (const int step = rig.Check(r.g, r.what)) return step;
  }
  // A still of another size than the live one: the camera sends live frames only, so the snap is
  // refused at once rather than left waiting; one of the live size is taken.
  const NembraResult other = a.snap(rig.h, 1), same = a.snap(rig.h, 0);
  if (other != NEMBRA_E_NOTIMPL || same < 0) std::fprintf(stderr, "snap: 0x%08x, 0x%08x\n", unsigned(other), unsigned(same));
  CHILD_CHECK(other == NEMBRA_E_NOTIMPL && same >= 0, 30);
  return 0;
}

}  // namespace live_geometry

TEST(GigeLiveGeometry, ChangesWhileStreamingReachTheNextFramesOnACameraThatCuts) {
  const int code = InChild([] { return live_geometry::LiveChangesSession(true); });
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}

TEST(GigeLiveGeometry, ChangesWhileStreamingReachTheNextFramesOnACameraWithoutRegions) {
  const int code = InChild([] { return live_geometry::LiveChangesSession(false); });
  ASSERT_NE(code, 100) << "the host session crashed";
  EXPECT_EQ(code, 0);
}
