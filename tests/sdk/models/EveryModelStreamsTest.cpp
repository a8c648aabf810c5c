// Every camera product of the model table, plugged into the simulated camera library by
// NEMBRA_SIM_USB and streamed through the library's exports as a host does it: at each of its
// row's resolutions the frames have the row's size and come at the pace that the exposure and
// the row's rate for that resolution give (the longer of the two), at a short exposure and then at
// one longer than the frame time. The list comes from the model
// table itself, so a new row is covered as soon as it is added. The products are shared among a
// few host processes that run side by side.
#include "TestPaths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Utf.h"
#include "sdk/include/nembra.h"
#include "sdk/usb/ModelTable.h"
#include "tests/TempDir.h"
#include "tests/sdk/LoadedExports.h"

extern char** environ;

namespace every_model {

using Api = sdk_host::Exports;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRawOption = 0x04;
constexpr unsigned kHosts = 8;
// Exposure shorter than any row's frame time; rows whose minimum is longer take their minimum.
constexpr uint32_t kExposureUs = 1000;
// Then an exposure longer than each resolution's frame time (half as long again, 100 ms at
// least), which the frames must follow; measured over kMeasuredIntervals alone.
constexpr uint32_t kLongExposureUs = 100000;
// The pace is measured over this much streaming and this many frame intervals at least.
constexpr double kMeasuredSeconds = 1.0;
constexpr size_t kMeasuredIntervals = 5;
// Frames the stream's start may delay, left out of the pace.
constexpr size_t kStartFrames = 2;

// The product ids of the camera rows (accessories have no stream), in table order.
std::vector<uint16_t> CameraProducts() {
  const ModelTable& table = ModelTable::Instance();
  std::vector<uint16_t> out;
  for (size_t i = 0; i < table.RegisteredCount(); ++i) {
    const DeviceModel* m = table.Pointers()[i];
    if (!m || IsAccessory(m->flag)) continue;
    for (uint16_t pid : m->pid)
      if (pid && std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
  }
  return out;
}

// The product id in a device id ("...pid_6317...").
uint16_t ProductOf(const std::u16string& id) {
  const std::string s = win::Utf16ToUtf8(id);
  std::string lower(s.size(), ' ');
  std::transform(s.begin(), s.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  const size_t at = lower.find("pid_");
  return at == std::string::npos ? 0 : uint16_t(std::strtoul(lower.substr(at + 4, 4).c_str(), nullptr, 16));
}

// The frames one stream delivered: pulled on each image event, with their arrival times.
struct Arrivals {
  const Api* a = nullptr;
  HNembra h = nullptr;
  std::vector<uint8_t> buf;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Clock::time_point> at;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  int failedPulls = 0;

  static void OnEvent(unsigned event, void* ctx) {
    auto* self = static_cast<Arrivals*>(ctx);
    if (event != NEMBRA_EVENT_IMAGE) return;
    NembraFrameInfo info{};
    const NembraResult r = self->a->pullV4(self->h, self->buf.data(), 0, 0, 0, &info);
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> lk(self->mu);
      if (r < 0) {
        ++self->failedPulls;
      } else {
        self->at.push_back(now);
        self->sizes.push_back({info.width, info.height});
      }
    }
    self->cv.notify_all();
  }
};

// One stream of `want` frames at a resolution, its arrivals in s; false when it did not start.
bool StreamOnce(const Api& a, HNembra h, unsigned res, size_t want, double frameUs, Arrivals& s) {
  s.a = &a;
  s.h = h;
  if (a.putESize(h, res) < 0 || a.startPull(h, Arrivals::OnEvent, &s) < 0) return false;
  // The bound only ends a run that fails; frames are waited for by their events.
  const auto deadline = Clock::now() + std::chrono::seconds(30) + std::chrono::microseconds(int64_t(frameUs * want * 3));
  {
    std::unique_lock<std::mutex> lk(s.mu);
    s.cv.wait_until(lk, deadline, [&] { return s.at.size() >= want; });
  }
  a.stop(h);
  return true;
}

// One product at one resolution; false (with what went wrong printed) on a fault. A pace off by
// more than a tenth is measured again, twice at most: a real fault is off every time, a host
// that the loaded machine held up now and then is not.
bool StreamsAtItsRowSizeAndPace(const Api& a, HNembra h, uint16_t pid, const NembraModel& row, unsigned res,
                                uint32_t exposureUs, double measuredSeconds = kMeasuredSeconds) {
  const NembraResolution size = row.res[res];
  const uint32_t rate = row.restable ? row.restable[res].rate : 0;
  const double frameUs = std::max(double(exposureUs), rate ? 1e6 / rate : 0.0);
  const size_t want =
      kStartFrames + 1 + std::max<size_t>(kMeasuredIntervals, size_t(std::ceil(measuredSeconds * 1e6 / frameUs)));
  const std::string what = [&] {
    char b[160];
    std::snprintf(b, sizeof b, "product %04x (%s) resolution %u (%u x %u)", pid, win::Utf16ToUtf8(row.name).c_str(),
                  res, size.width, size.height);
    return std::string(b);
  }();
  std::vector<uint8_t> buf(size_t(size.width) * size.height * 4 + 4096);
  std::string paces;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Arrivals s;
    s.buf.swap(buf);
    const bool started = StreamOnce(a, h, res, want, frameUs, s);
    std::lock_guard<std::mutex> lk(s.mu);
    s.buf.swap(buf);
    if (!started) {
      std::fprintf(stderr, "%s: did not start\n", what.c_str());
      return false;
    }
    if (s.at.size() < want) {
      std::fprintf(stderr, "%s: %zu of %zu frames came (%d pulls failed)\n", what.c_str(), s.at.size(), want,
                   s.failedPulls);
      return false;
    }
    for (size_t i = 0; i < want; ++i)
      if (s.sizes[i].first != size.width || s.sizes[i].second != size.height) {
        std::fprintf(stderr, "%s: frame %zu is %u x %u\n", what.c_str(), i, s.sizes[i].first, s.sizes[i].second);
        return false;
      }
    // The first frames carry the start; the pace is the mean interval over the frames after them.
    const double spanUs = std::chrono::duration<double, std::micro>(s.at[want - 1] - s.at[kStartFrames]).count();
    const double meanUs = spanUs / double(want - 1 - kStartFrames);
    // Within a tenth; a loaded host (eight of them on two cores under the sanitizers) may hold
    // the fastest readouts up by up to 2 ms a frame, while a wrong rate or exposure is further off.
    if (meanUs >= 0.9 * frameUs && meanUs <= std::max(1.1 * frameUs, frameUs + 2000)) return true;
    char b[32];
    std::snprintf(b, sizeof b, "%s%.1f", paces.empty() ? "" : ", ", meanUs / 1000);
    paces += b;
  }
  std::fprintf(stderr, "%s: frames every %s ms, not %.1f ms (exposure %u us, rate %u)\n", what.c_str(), paces.c_str(),
               frameUs / 1000, exposureUs, rate);
  return false;
}

// The host of one share of the products: the simulated library loaded with NEMBRA_SIM_USB set by
// the caller; each product opened and streamed at each resolution. Returns the number of faults.
int StreamTheProducts() {
  const char* list = std::getenv("NEMBRA_SIM_USB");
  if (!list) return 1;
  std::vector<uint16_t> wanted;
  for (const char* p = list; *p;) {
    char* end = nullptr;
    wanted.push_back(uint16_t(std::strtoul(p, &end, 16)));
    p = *end == ',' ? end + 1 : end;
  }
  void* lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!lib) std::fprintf(stderr, "%s\n", dlerror());
  static Api a{};
  if (!lib || !sdk_host::BindExports(lib, a)) return 1;
  std::vector<NembraDeviceEntry> entries(NEMBRA_MAX_DEVICES);
  entries.resize(a.enumV2(entries.data()));
  int faults = 0;
  for (uint16_t pid : wanted) {
    const NembraDeviceEntry* e = nullptr;
    for (const NembraDeviceEntry& x : entries)
      if (ProductOf(x.id) == pid) e = &x;
    if (!e || !e->model) {
      std::fprintf(stderr, "product %04x is not listed\n", pid);
      ++faults;
      continue;
    }
    HNembra h = a.open(e->id);
    if (!h) {
      std::fprintf(stderr, "product %04x did not open\n", pid);
      ++faults;
      continue;
    }
    const uint32_t exposure = std::max(kExposureUs, e->model->minexpotime);
    if (a.putOption(h, kRawOption, 1) < 0 || a.putAutoExpoEnable(h, 0) < 0 || a.putExpoTime(h, exposure) < 0) {
      std::fprintf(stderr, "product %04x refused raw frames or its exposure\n", pid);
      ++faults;
    }
    for (unsigned res = 0; res < e->model->preview; ++res)
      if (!StreamsAtItsRowSizeAndPace(a, h, pid, *e->model, res, exposure)) ++faults;
    // A long exposure at each resolution: the sensor cannot deliver faster than it exposes. At
    // the other end of the speed levels, whose line lengths and clocks must give the same time.
    const unsigned speed = e->model->defspeed == 0 ? e->model->maxspeed : 0;
    if (speed != e->model->defspeed && a.putSpeed(h, uint16_t(speed)) < 0) {
      std::fprintf(stderr, "product %04x refused speed %u\n", pid, speed);
      ++faults;
    }
    for (unsigned res = 0; res < e->model->preview; ++res) {
      const uint32_t rate = e->model->restable ? e->model->restable[res].rate : 0;
      const uint32_t longUs = std::min(std::max(kLongExposureUs, rate ? 1500000 / rate : 0), e->model->maxexpotime);
      const NembraResult put = a.putExpoTime(h, longUs);
      // Models that keep a precise frame rate take no exposure until one is set, and say so.
      const bool kept = put == NEMBRA_S_FALSE && (e->model->flag & NEMBRA_FLAG_PRECISE_FRAMERATE);
      if (put < 0 || (put != 0 && !kept)) {
        std::fprintf(stderr, "product %04x answered %d to an exposure of %u us\n", pid, int(put), longUs);
        ++faults;
      } else if (!StreamsAtItsRowSizeAndPace(a, h, pid, *e->model, res, kept ? exposure : longUs, 0)) {
        ++faults;
      }
    }
    a.close(h);
  }
  return std::min(faults, 100);
}

TEST(EveryModelStreams, DISABLED_Host) { ASSERT_EQ(StreamTheProducts(), 0); }

// This program again, with only the host test and the share of products; its exit code.
int RunHost(const std::string& products, const std::string& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NEMBRA_SIM_USB=", 15) != 0 && std::strncmp(*e, "NEMBRA_REGISTRY_DIR=", 20) != 0)
      env.push_back(*e);
  env.push_back("NEMBRA_SIM_USB=" + products);
  env.push_back("NEMBRA_REGISTRY_DIR=" + settings);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=EveryModelStreams.DISABLED_Host", disabled = "--gtest_also_run_disabled_tests",
              brief = "--gtest_brief=1", name = "test";
  char* argv[] = {name.data(), filter.data(), disabled.data(), brief.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Its own test lines only repeat what this test reports; its errors stay.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return 127;
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return 100;
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(EveryModelStreams, EachProductAtEachResolutionHasItsRowSizeAndPace) {
  const std::vector<uint16_t> products = CameraProducts();
  ASSERT_FALSE(products.empty());
  testutil::TempDir settings("everymodel");
  std::vector<std::string> shares(kHosts);
  for (size_t i = 0; i < products.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", products[i]);
    std::string& s = shares[i % kHosts];
    s += (s.empty() ? "" : ",") + std::string(hex);
  }
  std::vector<int> codes(kHosts, -1);
  std::vector<std::thread> hosts;
  for (size_t i = 0; i < kHosts; ++i)
    hosts.emplace_back([&, i] {
      if (!shares[i].empty()) codes[i] = RunHost(shares[i], settings.path.string());
    });
  for (std::thread& t : hosts) t.join();
  for (size_t i = 0; i < kHosts; ++i)
    if (!shares[i].empty()) EXPECT_EQ(codes[i], 0) << "products " << shares[i];
}

}  // namespace every_model
