// The library as a host sees it: exactly the names of the export table, reached by prefix and
// name, and a camera driven from enumeration to pulled frames through the exports alone.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sdk/include/nembra.h"
#include "tests/sim/SimCam.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ExpectedNames() {
  std::ifstream in(std::string(NEMBRA_SOURCE_DIR) + "/tests/data/nembra_exports.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// Names of the defined dynamic symbols, in byte order.
std::vector<std::string> DefinedDynamicNames(const std::string& lib) {
  std::vector<std::string> names;
  FILE* p = popen(("nm -D --defined-only '" + lib + "'").c_str(), "r");
  if (!p) return names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.push_back(name);
  }
  pclose(p);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CInterface, ExportsExactlyTheTable) {
  const std::vector<std::string> expected = ExpectedNames();
  ASSERT_EQ(expected.size(), 267u);
  // Ordinals follow the byte order of the names.
  EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
  EXPECT_EQ(expected.front(), "DllAfStep");
  EXPECT_EQ(expected.back(), "Nembra_write_UART");
  for (const char* lib : {NEMBRA_LIB_PATH, NEMBRA_SIM_LIB_PATH}) {
    SCOPED_TRACE(lib);
    EXPECT_EQ(DefinedDynamicNames(lib), expected);
  }
}

std::atomic<int> g_images{0};
void OnEvent(unsigned event, void*) {
  if (event == NEMBRA_EVENT_IMAGE) ++g_images;
}

template <typename F>
F Fn(std::map<std::string, void*>& fn, const char* op) {
  return reinterpret_cast<F>(fn[op]);
}

TEST(CInterface, HostPullsFramesThroughTheExportsAlone) {
  char tmpl[] = "/tmp/cinterface.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  void* lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto prefixFn = reinterpret_cast<decltype(&DllPrefix)>(dlsym(lib, "DllPrefix"));
  ASSERT_NE(prefixFn, nullptr);
  const std::string prefix = prefixFn();
  EXPECT_EQ(prefix, "Nembra");

  // Every export resolves by prefix and operation name.
  std::map<std::string, void*> fn;
  for (const std::string& name : ExpectedNames()) {
    const std::string op = name.rfind("Nembra_", 0) == 0 ? prefix + "_" + name.substr(7) : name;
    void* f = dlsym(lib, op.c_str());
    EXPECT_NE(f, nullptr) << op;
    fn[name.rfind("Nembra_", 0) == 0 ? name.substr(7) : name] = f;
  }

  auto enumV2 = Fn<decltype(&Nembra_EnumV2)>(fn, "EnumV2");
  auto open = Fn<decltype(&Nembra_Open)>(fn, "Open");
  auto startPull = Fn<decltype(&Nembra_StartPullModeWithCallback)>(fn, "StartPullModeWithCallback");
  auto pullV4 = Fn<decltype(&Nembra_PullImageV4)>(fn, "PullImageV4");
  auto getSize = Fn<decltype(&Nembra_get_Size)>(fn, "get_Size");
  auto putOption = Fn<decltype(&Nembra_put_Option)>(fn, "put_Option");
  auto stop = Fn<decltype(&Nembra_Stop)>(fn, "Stop");
  auto close = Fn<decltype(&Nembra_Close)>(fn, "Close");

  std::vector<NembraDeviceEntry> list(NEMBRA_MAX_DEVICES);
  const unsigned n = enumV2(list.data());
  ASSERT_GE(n, 1u);
  EXPECT_EQ(std::u16string(list[0].displayname), u"Simulated Camera");
  HNembra h = open(list[0].id);
  ASSERT_NE(h, nullptr);
  int w = 0, hgt = 0;
  EXPECT_EQ(getSize(h, &w, &hgt), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(hgt, 48);

  // Pulls frames until `want` arrived; each goes to check(image, info).
  std::vector<uint8_t> image(64 * 48 * 4);
  auto pullFrames = [&](int want, int bits, auto check) {
    int pulled = 0;
    uint32_t lastSeq = 0;
    for (int i = 0; i < 4000 && pulled < want; ++i) {
      NembraFrameInfo info{};
      if (g_images.load() > 0 && pullV4(h, image.data(), 0, bits, 0, &info) == NEMBRA_S_OK) {
        EXPECT_EQ(info.width, 64u);
        EXPECT_EQ(info.height, 48u);
        if (pulled) {
          EXPECT_GT(info.seq, lastSeq);
        }
        lastSeq = info.seq;
        check(info);
        ++pulled;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pulled, want) << bits << " bits";
  };

  // Processed frames at 8, 24 and 32 bits: the moving test pattern, never a blank or a stale
  // buffer.
  g_images = 0;
  ASSERT_EQ(startPull(h, &OnEvent, nullptr), 0);
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    const size_t bytes = size_t(64 * bits / 8) * 48;
    std::vector<uint8_t> previous;
    pullFrames(3, bits, [&](const NembraFrameInfo&) {
      const std::vector<uint8_t> frame(image.begin(), image.begin() + bytes);
      EXPECT_NE(std::count(frame.begin(), frame.end(), frame[0]), std::ptrdiff_t(bytes)) << "a uniform image";
      if (!previous.empty()) {
        EXPECT_NE(frame, previous) << "the same image again";
      }
      previous = frame;
    });
  }
  EXPECT_EQ(stop(h), 0);

  // Raw frames are the camera's samples as they were sent.
  ASSERT_GE(putOption(h, 0x04, 1), 0);
  ASSERT_EQ(startPull(h, &OnEvent, nullptr), 0);
  pullFrames(2, 0, [&](const NembraFrameInfo& info) {
    int wrong = 0;
    for (uint32_t y = 0; y < 48; ++y)
      for (uint32_t x = 0; x < 64; ++x) wrong += image[y * 64 + x] != sim::SimSample(x, y, info.seq, 8, false);
    EXPECT_EQ(wrong, 0) << "frame " << info.seq;
  });
  EXPECT_EQ(stop(h), 0);
  close(h);
  dlclose(lib);
  unsetenv("NEMBRA_REGISTRY_DIR");
  fs::remove_all(dir);
}

// The window-message route needs PostMessageW from the host program. This test program exports
// one, so the case runs in a host program that exports none.
TEST(CInterface, WindowMessagesAreNotAvailableToAHostWithoutPostMessage) {
  char tmpl[] = "/tmp/nopost.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  const std::string command = std::string("'") + NEMBRA_NOPOST_HOST + "' '" + NEMBRA_SIM_LIB_PATH + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  const bool read = fgets(line, sizeof line, p) != nullptr;
  const int status = pclose(p);
  unsetenv("NEMBRA_REGISTRY_DIR");
  fs::remove_all(dir);
  ASSERT_TRUE(read);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(line, "0x80004001\n");  // E_NOTIMPL: not available, nothing started
}

}  // namespace
