// Streams from the first network camera through the camera object directly, without the
// exported interface: enables the GigE backend, waits for discovery, opens the camera by its
// id, pulls images and closes it. A host started with NEMBRA_GIGE_SIM=127.0.0.1:PORT finds
// the simulated camera on loopback.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/api/BackendStart.h"
#include "sdk/gige/GMngr.h"
#include "sdk/include/ICam.h"

namespace {
void OnEvent(unsigned, void*) {}
}  // namespace

int main(int argc, char** argv) {
  const unsigned frames = argc > 1 ? unsigned(std::strtoul(argv[1], nullptr, 10)) : 200;
  if (gige_init(nullptr, {}) < 0) {
    std::fprintf(stderr, "cannot start the GigE backend\n");
    return 1;
  }
  std::vector<DeviceListEntry> list;
  for (int i = 0; list.empty() && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    list.clear();
    gige::EnumGigeDevices(list);
  }
  std::printf("network cameras: %zu\n", list.size());
  for (const auto& e : list)
    std::printf("  %s [%s]\n", win::Utf16ToUtf8(e.displayname).c_str(), win::Utf16ToUtf8(e.id).c_str());
  if (list.empty()) return 2;
  ICam* cam = new_gcam(list[0].id, u"");
  if (!cam) {
    std::fprintf(stderr, "cannot open %s\n", win::Utf16ToUtf8(list[0].id).c_str());
    return 1;
  }
  HRESULT hr = cam->Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, OnEvent, nullptr, nullptr, nullptr, 0);
  if (hr < 0) {
    std::fprintf(stderr, "start failed, 0x%08x\n", unsigned(hr));
    cam->Close();
    return 1;
  }
  int w = 0, h = 0;
  cam->get_Size(&w, &h);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(w) * size_t(h) * 3 + 64]);
  const auto t0 = std::chrono::steady_clock::now();
  unsigned got = 0;
  while (got < frames && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    FrameInfo info{};
    if (cam->WaitImage(500, buf.get(), 24, 0, &info) != S_OK) continue;
    ++got;
    if (got == 1 || got % 50 == 0 || got == frames)
      std::printf("  image %u: %u x %u, seq %u\n", got, info.width, info.height, info.seq);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("pulled %u images in %.2f s (%.1f per second)\n", got, s, s > 0 ? got / s : 0.0);
  cam->Stop(0);
  cam->Close();
  gige_destroy();
  return got == frames ? 0 : 1;
}
