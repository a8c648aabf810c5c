// The library as a host sees it: exactly the names of the export table, reached by prefix and
// name, and a camera driven from enumeration to pulled frames through the exports alone.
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

struct FrameInfoV4 {  // the leading 104 bytes of the frame information
  uint32_t width, height, flag, seq;
  uint8_t rest[88];
};

struct Entry {
  char16_t displayname[64];
  char16_t id[64];
  const void* model;
};

std::atomic<int> g_images{0};
void OnEvent(unsigned event, void*) {
  if (event == 0x0004) ++g_images;
}

TEST(CInterface, HostPullsFramesThroughTheExportsAlone) {
  char tmpl[] = "/tmp/cinterface.XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  setenv("NEMBRA_REGISTRY_DIR", dir.c_str(), 1);
  void* lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto prefixFn = reinterpret_cast<const char* (*)()>(dlsym(lib, "DllPrefix"));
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

  auto enumV2 = reinterpret_cast<unsigned (*)(Entry*)>(fn["EnumV2"]);
  auto open = reinterpret_cast<void* (*)(const char16_t*)>(fn["Open"]);
  auto startPull = reinterpret_cast<int32_t (*)(void*, void (*)(unsigned, void*), void*)>(fn["StartPullModeWithCallback"]);
  auto pullV4 = reinterpret_cast<int32_t (*)(void*, void*, int, int, int, void*)>(fn["PullImageV4"]);
  auto getSize = reinterpret_cast<int32_t (*)(void*, int*, int*)>(fn["get_Size"]);
  auto stop = reinterpret_cast<int32_t (*)(void*)>(fn["Stop"]);
  auto close = reinterpret_cast<void (*)(void*)>(fn["Close"]);

  std::vector<Entry> list(128);
  const unsigned n = enumV2(list.data());
  ASSERT_GE(n, 1u);
  EXPECT_EQ(std::u16string(list[0].displayname), u"Simulated Camera");
  void* h = open(list[0].id);
  ASSERT_NE(h, nullptr);
  int w = 0, hgt = 0;
  EXPECT_EQ(getSize(h, &w, &hgt), 0);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(hgt, 48);

  g_images = 0;
  ASSERT_EQ(startPull(h, &OnEvent, nullptr), 0);
  std::vector<uint8_t> image(64 * 48 * 3);
  int pulled = 0;
  uint32_t lastSeq = 0;
  for (int i = 0; i < 4000 && pulled < 3; ++i) {
    FrameInfoV4 info{};
    if (g_images.load() > 0 && pullV4(h, image.data(), 0, 24, 0, &info) == 0) {
      EXPECT_EQ(info.width, 64u);
      EXPECT_EQ(info.height, 48u);
      if (pulled) {
        EXPECT_GT(info.seq, lastSeq);
      }
      lastSeq = info.seq;
      ++pulled;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pulled, 3);
  EXPECT_TRUE(std::any_of(image.begin(), image.end(), [](uint8_t b) { return b != 0; }));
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
