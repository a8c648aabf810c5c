// Sample camera host: loads the camera library by file name, asks it for its export prefix
// and version, lists the devices it finds and pulls a few images from the first one (three,
// or N with --frames N; 0 only lists). With --gige it first enables the network backend. With
// --model NAME it streams from the device of that model (display name or product id in hex)
// and asks the simulated library, when that is the one loaded, to plug such a camera. It uses
// the exported C functions only, found by prefix and name, with the types of the public header.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/include/nembra.h"

namespace {

std::string Narrow(const char16_t* s, size_t max) {
  return win::Utf16ToUtf8(std::u16string_view(s, win::U16LenBounded(s, max)));
}

std::atomic<unsigned> g_images{0};
void OnEvent(unsigned code, void*) {
  if (code == NEMBRA_EVENT_IMAGE) ++g_images;
}

template <typename F>
F Find(void* h, const std::string& name) {
  return reinterpret_cast<F>(dlsym(h, name.c_str()));
}

// Opens the first device and pulls n images through the exported interface.
int Stream(void* h, const std::string& prefix, const nembra_char16* id, unsigned n) {
  auto open = Find<decltype(&Nembra_Open)>(h, prefix + "_Open");
  auto start = Find<decltype(&Nembra_StartPullModeWithCallback)>(h, prefix + "_StartPullModeWithCallback");
  auto pull = Find<decltype(&Nembra_PullImageV2)>(h, prefix + "_PullImageV2");
  auto stop = Find<decltype(&Nembra_Stop)>(h, prefix + "_Stop");
  auto close = Find<decltype(&Nembra_Close)>(h, prefix + "_Close");
  if (!open || !start || !pull || !stop || !close) {
    fprintf(stderr, "this library has no open and pull exports yet\n");
    return 3;
  }
  HNembra cam = open(id);
  if (!cam) {
    fprintf(stderr, "cannot open %s\n", Narrow(id, 64).c_str());
    return 1;
  }
  if (int32_t hr = start(cam, OnEvent, nullptr); hr < 0) {
    fprintf(stderr, "start failed, 0x%08x\n", unsigned(hr));
    close(cam);
    return 1;
  }
  // Room for the largest frame as 24-bit pixels; pages the images never reach stay untouched.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(8192) * 8192 * 3]);
  const auto t0 = std::chrono::steady_clock::now();
  unsigned got = 0;
  while (got < n && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    NembraFrameInfoV2 info{};
    if (pull(cam, buf.get(), 24, &info) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ++got;
    if (got == 1 || got % 50 == 0 || got == n)
      printf("  image %u: %u x %u, seq %u\n", got, info.width, info.height, info.seq);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("pulled %u images in %.2f s (%.1f per second)\n", got, s, s > 0 ? got / s : 0.0);
  stop(cam);
  close(cam);
  return got == n ? 0 : 1;
}

// The first device of the model: its display name, or a product id of its row.
int FindModel(const std::vector<NembraDeviceEntry>& list, unsigned n, const std::string& model) {
  char* end = nullptr;
  const unsigned long pid = std::strtoul(model.c_str(), &end, 16);
  const bool hex = end && *end == 0 && pid > 0 && pid <= 0xFFFF;
  for (unsigned i = 0; i < n && i < list.size(); ++i) {
    if (Narrow(list[i].displayname, 64) == model) return int(i);
    const NembraModel* m = list[i].model;
    if (hex && m && (m->pid[0] == pid || m->pid[1] == pid || m->pid[2] == pid)) return int(i);
  }
  return -1;
}

std::string ExeDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), size_t(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::string lib = ExeDir() + "/libnembra.so";
  bool gige = false;
  unsigned frames = 3;
  std::string model;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--gige") gige = true;
    else if (a == "--model" && i + 1 < argc) model = argv[++i];
    else if (a == "--frames" && i + 1 < argc) frames = unsigned(std::strtoul(argv[++i], nullptr, 10));
    else lib = a;
  }
  // Read by the simulated library as it loads; the real one ignores it.
  if (!model.empty()) setenv("NEMBRA_SIM_USB", model.c_str(), 1);
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), dlerror());
    return 1;
  }
  auto prefixFn = Find<decltype(&DllPrefix)>(h, "DllPrefix");
  auto versionFn = Find<decltype(&DllVersion)>(h, "DllVersion");
  if (!prefixFn || !versionFn) {
    fprintf(stderr, "%s is not a camera library (no DllPrefix or DllVersion)\n", lib.c_str());
    return 1;
  }
  const std::string prefix = prefixFn();
  printf("library: %s\nprefix: %s\nversion: %s\n", lib.c_str(), prefix.c_str(), versionFn());

  auto enumFn = Find<decltype(&Nembra_EnumV2)>(h, prefix + "_EnumV2");
  if (!enumFn) {
    fprintf(stderr, "%s_EnumV2 is missing\n", prefix.c_str());
    return 1;
  }
  if (gige) {
    auto enable = Find<decltype(&Nembra_GigeEnable)>(h, prefix + "_GigeEnable");
    if (!enable || enable(nullptr, nullptr) < 0) {
      fprintf(stderr, "cannot enable the GigE backend\n");
      return 1;
    }
  }
  std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
  unsigned n = enumFn(list.data());
  // Network cameras answer the discovery broadcast within a few seconds.
  for (int i = 0; gige && n == 0 && i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n = enumFn(list.data());
  }
  printf("devices: %u\n", n);
  for (unsigned i = 0; i < n && i < list.size(); ++i)
    printf("  %u: %s [%s]\n", i, Narrow(list[i].displayname, 64).c_str(), Narrow(list[i].id, 64).c_str());
  if (frames == 0) return 0;
  if (n == 0) {
    if (!gige) return 0;  // nothing to stream from on a machine without cameras
    fprintf(stderr, "no device to stream from\n");
    return 2;
  }
  int chosen = 0;
  if (!model.empty() && (chosen = FindModel(list, n, model)) < 0) {
    fprintf(stderr, "no device of model %s\n", model.c_str());
    return 2;
  }
  return Stream(h, prefix, list[size_t(chosen)].id, frames);
}
