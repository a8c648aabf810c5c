// Sample camera host: loads the camera library by file name, asks it for its export prefix
// and version, lists the devices it finds and pulls a few frames from the first one. It uses
// the exported C functions only, found by prefix and name.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "platform/win/Utf.h"

namespace {

struct Entry {  // the library's 264-byte device list entry
  char16_t displayname[64];
  char16_t id[64];
  const void* model;
};
static_assert(sizeof(Entry) == 264);

std::string Narrow(const char16_t* s, size_t max) {
  return win::Utf16ToUtf8(std::u16string_view(s, win::U16LenBounded(s, max)));
}

std::string ExeDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), size_t(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

struct FrameInfoV4 {  // the leading 104 bytes of the library's frame information
  uint32_t width, height, flag, seq;
  uint8_t rest[88];
};

std::atomic<int> g_ready{0};
void OnEvent(unsigned event, void*) {
  if (event == 0x0004) ++g_ready;  // an image is ready to pull
}

template <typename F>
F Find(void* lib, const std::string& prefix, const char* op) {
  return reinterpret_cast<F>(dlsym(lib, (prefix + "_" + op).c_str()));
}

// Opens the device, pulls `frames` frames in pull mode and closes it again.
int PullFrames(void* lib, const std::string& prefix, const char16_t* id, int frames) {
  auto open = Find<void* (*)(const char16_t*)>(lib, prefix, "Open");
  auto start = Find<int32_t (*)(void*, void (*)(unsigned, void*), void*)>(lib, prefix, "StartPullModeWithCallback");
  auto pull = Find<int32_t (*)(void*, void*, int, int, int, void*)>(lib, prefix, "PullImageV4");
  auto size = Find<int32_t (*)(void*, int*, int*)>(lib, prefix, "get_Size");
  auto stop = Find<int32_t (*)(void*)>(lib, prefix, "Stop");
  auto close = Find<void (*)(void*)>(lib, prefix, "Close");
  if (!open || !start || !pull || !size || !stop || !close) {
    fprintf(stderr, "the library lacks the pull-mode calls\n");
    return 1;
  }
  void* cam = open(id);
  if (!cam) {
    fprintf(stderr, "cannot open %s\n", Narrow(id, 64).c_str());
    return 1;
  }
  int w = 0, h = 0;
  size(cam, &w, &h);
  printf("opened %s: %d x %d\n", Narrow(id, 64).c_str(), w, h);
  int rc = 1;
  if (w > 0 && h > 0 && start(cam, &OnEvent, nullptr) >= 0) {
    std::vector<uint8_t> image(size_t((w * 24 + 31) / 32 * 4) * size_t(h));
    int got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < frames && std::chrono::steady_clock::now() < end) {
      FrameInfoV4 info{};
      if (g_ready.load() > 0 && pull(cam, image.data(), 0, 24, 0, &info) >= 0) {
        printf("  frame %u: %u x %u\n", info.seq, info.width, info.height);
        ++got;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    stop(cam);
    rc = got == frames ? 0 : 1;
  } else {
    fprintf(stderr, "cannot start the camera\n");
  }
  close(cam);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string lib = argc > 1 ? argv[1] : ExeDir() + "/libnembra.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "cannot load %s: %s\n", lib.c_str(), dlerror());
    return 1;
  }
  auto prefixFn = reinterpret_cast<const char* (*)()>(dlsym(h, "DllPrefix"));
  auto versionFn = reinterpret_cast<const char* (*)()>(dlsym(h, "DllVersion"));
  if (!prefixFn || !versionFn) {
    fprintf(stderr, "%s is not a camera library (no DllPrefix or DllVersion)\n", lib.c_str());
    return 1;
  }
  const std::string prefix = prefixFn();
  printf("library: %s\nprefix: %s\nversion: %s\n", lib.c_str(), prefix.c_str(), versionFn());

  auto enumFn = reinterpret_cast<unsigned (*)(Entry*)>(dlsym(h, (prefix + "_EnumV2").c_str()));
  if (!enumFn) {
    fprintf(stderr, "%s_EnumV2 is missing\n", prefix.c_str());
    return 1;
  }
  std::vector<Entry> list(128);
  const unsigned n = enumFn(list.data());
  printf("devices: %u\n", n);
  for (unsigned i = 0; i < n && i < list.size(); ++i)
    printf("  %u: %s [%s]\n", i, Narrow(list[i].displayname, 64).c_str(), Narrow(list[i].id, 64).c_str());
  if (n == 0) return 0;
  const int frames = argc > 2 ? atoi(argv[2]) : 3;
  return frames > 0 ? PullFrames(h, prefix, list[0].id, frames) : 0;
}
