#include "TestPaths.h"
#include "app/camera/TriggerState.h"
#include "app/multi/DyeTint.h"
#include "app/core/Profile.h"
#include "platform/registry/Registry.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "tests/FakeClock.h"
#include "platform/win/Utf.h"
#include "sdk/api/DeviceList.h"
#include "sdk/include/ICam.h"

#include "sdk/include/BayerLayout.h"
#include "tests/sim/SimCam.h"
#include "tests/sim/trelvo/FakeEngine.h"
#include "tests/app/engine/TestApp.h"

#include <QCoreApplication>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A view that records the engine's messages.
class EngineView : public QObject, public ui::MessageTarget {
 public:
  EngineView() {
    for (UINT m : {kMsgFrameEvent, kMsgStarted, kMsgReady, kMsgCaptureDone})
      OnMessage(m, [this](ui::MessageEvent& e) {
        got.push_back({e.msg, e.wParam, e.lParam});
        return 0;
      });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  int Count(UINT msg) const {
    int n = 0;
    for (auto& g : got) n += g.msg == msg;
    return n;
  }
  struct Got {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  std::vector<Got> got;
};

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    char tmpl[] = "/tmp/trelvo.XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("NEMBRA_REGISTRY_DIR", dir_.c_str(), 1);
    TrelvoInit init{};
    lib_ = win::Utf8ToUtf16(NEMBRA_SIM_LIB_PATH);
    init.cameraLibrary = lib_.c_str();
    init.msgFrameEvent = kMsgFrameEvent;
    init.msgEngineEvent = kMsgStarted;
    init.msgFrameReady = kMsgReady;
    init.msgCaptureDone = kMsgCaptureDone;
    ASSERT_EQ(trelvo_init(&init), 0);
    viewHandle_ = ui::HandleOf(&view_);
  }
  void TearDown() override {
    trelvo_fini();
    unsetenv("NEMBRA_REGISTRY_DIR");
    fs::remove_all(dir_);
  }

  // The simulated camera's id, from the same library the engine loads.
  std::u16string CameraId() {
    void* lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return {};
    auto enumV2 = reinterpret_cast<unsigned (*)(DeviceListEntry*)>(dlsym(lib, "DllEnumV2"));
    std::vector<DeviceListEntry> list(kMaxDeviceList);
    return enumV2 && enumV2(list.data()) > 0 ? std::u16string(list[0].id) : std::u16string();
  }

  TrelvoSource* OpenCamera() {
    id_ = CameraId();
    TrelvoSourceRecord rec{id_.c_str(), u"cam", 1, 0, nullptr};
    return trelvo_device(nullptr, viewHandle_, 0, &rec);
  }

  fs::path dir_;
  std::u16string lib_, id_;
  EngineView view_;
  HWND viewHandle_ = nullptr;
};

struct Marked {
  std::atomic<int> frames{0};
};
// Paints the first stored pixel (bottom-left) before the frame is shown.
void MarkHook(void* ctx, void* pixels, int, int, int bits) {
  if (bits == 8) {
    auto* p = static_cast<uint8_t*>(pixels);
    p[0] = 1, p[1] = 2, p[2] = 3;  // B, G, R
  }
  ++static_cast<Marked*>(ctx)->frames;
}

// The library lists its accessories among its devices (the simulated one plugs a filter wheel
// after its camera); the engine's device list, which the Camera List shows, has the cameras only.
TEST_F(Engine, DeviceListHoldsTheCamerasAndNoAccessory) {
  void* lib = dlopen(NEMBRA_SIM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto enumV2 = reinterpret_cast<unsigned (*)(DeviceListEntry*)>(dlsym(lib, "DllEnumV2"));
  ASSERT_NE(enumV2, nullptr);
  std::vector<DeviceListEntry> all(kMaxDeviceList);
  all.resize(enumV2(all.data()));
  std::vector<std::u16string> cameras, accessories;
  for (const DeviceListEntry& e : all)
    (e.model && (e.model->flag & FLAGS_ACCESSORY) ? accessories : cameras).push_back(e.id);
  ASSERT_FALSE(cameras.empty());
  ASSERT_FALSE(accessories.empty()) << "the simulated library plugs a filter wheel";
  std::vector<std::u16string> listed;
  TrelvoDeviceInfo* list = trelvo_enum_device();
  for (TrelvoDeviceInfo* d = list; d && d->id; ++d)
    if (d->kind == 1) listed.emplace_back(d->id);
  trelvo_free_dsvi(list);
  EXPECT_EQ(listed, cameras);
}

TEST_F(Engine, CameraFramesPassTheHookIntoViewGrabAndStillThenCloseReleasesTheCamera) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(trelvo_get_state(s), 0);
  auto* cam = static_cast<ICam*>(trelvo_get_interface(s, nullptr));
  ASSERT_NE(cam, nullptr);
  const IID other{};
  EXPECT_EQ(trelvo_get_interface(s, &other), nullptr);

  Marked marked;
  ASSERT_EQ(trelvo_frame_pre(s, 1, &MarkHook, &marked), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  EXPECT_EQ(trelvo_get_state(s), 1);
  EXPECT_TRUE(trelvo_fpreviewing(s));
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_video_size(s, &w, &h));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);

  ASSERT_TRUE(WaitFor([&] { return marked.frames.load() >= 3 && view_.Count(kMsgReady) > 0; }));
  EXPECT_EQ(view_.Count(kMsgStarted), 1);
  // The hook's change is what the view and a grab see: bottom-left pixel.
  uint16_t rgb[3] = {};
  ASSERT_EQ(trelvo_get_pixel(s, 0, h - 1, rgb), 0);
  EXPECT_EQ(rgb[0], 3);
  EXPECT_EQ(rgb[1], 2);
  EXPECT_EQ(rgb[2], 1);
  EXPECT_NE(trelvo_get_pixel(s, w, 0, rgb), 0);

  ASSERT_TRUE(trelvo_can_grab(s, 0));
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 64 * 3 * 48);
  FrameInfo info{};
  ASSERT_GT(trelvo_grab(s, dib.data(), &info, dib.size(), 0, 0, 0, 0, w, h), 0);
  BITMAPINFOHEADER hd;
  std::memcpy(&hd, dib.data(), sizeof hd);
  EXPECT_EQ(hd.biWidth, 64);
  EXPECT_EQ(hd.biHeight, 48);
  EXPECT_EQ(dib[sizeof hd + 2], 3);
  EXPECT_EQ(info.width, 64u);
  // Too small a block or a crop outside the frame is refused, not overrun.
  EXPECT_LT(trelvo_grab(s, dib.data(), nullptr, dib.size() - 1, 0, 0, 0, 0, w, h), 0);
  EXPECT_LT(trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, w + 1, h), 0);
  EXPECT_LT(trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 0, 5, 5, 5, 10), 0);
  // The size a grab copies: the frame's own; no still before one is taken.
  int fw = 0, fh = 0;
  EXPECT_TRUE(trelvo_frame_size(s, 0, &fw, &fh) && fw == 64 && fh == 48);
  EXPECT_FALSE(trelvo_frame_size(s, 1, &fw, &fh));

  // A still completes with a message carrying the purpose.
  ASSERT_GE(trelvo_grab_still(s, 0, 2), 0);
  EXPECT_LT(trelvo_grab_still(s, 0, 2), 0);  // one at a time
  ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgCaptureDone) == 1; }));
  for (auto& g : view_.got) {
    if (g.msg == kMsgCaptureDone) {
      EXPECT_EQ(g.l, 2);
    }
  }
  EXPECT_GT(trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 1, 0, 0, w, h), 0);
  EXPECT_TRUE(trelvo_frame_size(s, 1, &fw, &fh) && fw == 64 && fh == 48);

  ASSERT_EQ(trelvo_frame_pre(s, 0, &MarkHook, &marked), 0);
  EXPECT_EQ(trelvo_stop(s, 0), 0);
  EXPECT_EQ(trelvo_get_state(s), 3);
  trelvo_free(s);
  // The camera was closed: it opens again.
  TrelvoSource* again = OpenCamera();
  ASSERT_NE(again, nullptr);
  trelvo_free(again);
}

// A paint device that keeps where the pixels of each image drawn into it lie.
class PixelsSeenEngine : public QPaintEngine {
 public:
  PixelsSeenEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState&) override {}
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  void drawImage(const QRectF&, const QImage& image, const QRectF&, Qt::ImageConversionFlags) override {
    pixels = image.constBits();
  }
  Type type() const override { return QPaintEngine::User; }
  const uchar* pixels = nullptr;
};
class PixelsSeenDevice : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine; }
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return 64;
      case PdmHeight: return 48;
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      default: return 1;
    }
  }
  mutable PixelsSeenEngine engine;
};

// Where the camera wrote each frame (the hook is handed that buffer) and what it wrote.
struct Written {
  std::mutex mu;
  std::set<const void*> buffers;
  const void* last = nullptr;
  std::vector<uint8_t> lastPixels;
  int frames = 0;
};
void NoteWritten(void* ctx, void* pixels, int w, int h, int bits) {
  auto* n = static_cast<Written*>(ctx);
  std::lock_guard lock(n->mu);
  n->buffers.insert(pixels);
  n->last = pixels;
  const auto* p = static_cast<const uint8_t*>(pixels);
  n->lastPixels.assign(p, p + ((size_t(w) * 3 * size_t(bits / 8) + 3) & ~size_t(3)) * size_t(h));
  ++n->frames;
}

// The camera writes into the engine's pool buffers and the buffer it wrote is the one shown: no
// copy lies between the camera and the view, and a few buffers take turns.
TEST_F(Engine, CameraWritesStraightIntoTheShownBuffersThatTakeTurns) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  Written written;
  ASSERT_EQ(trelvo_frame_pre(s, 1, &NoteWritten, &written), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(written.mu);
    return written.frames >= 30;
  }));
  ASSERT_EQ(trelvo_stop(s, 0), 0);  // the last frame stays shown
  PixelsSeenDevice device;
  {
    QPainter p(&device);
    const RECT d{0, 0, 64, 48};
    const TrelvoDrawRecord r{&d, &d, nullptr, 64, 48, 1, 1, 0};
    ASSERT_EQ(trelvo_draw_gdi(s, &p, &r, nullptr), 0);
  }
  const void* last = nullptr;
  size_t buffers = 0;
  std::vector<uint8_t> lastPixels;
  {
    std::lock_guard lock(written.mu);
    last = written.last;
    buffers = written.buffers.size();
    lastPixels = written.lastPixels;
  }
  EXPECT_EQ(static_cast<const void*>(device.engine.pixels), last) << "the shown frame is a copy";
  EXPECT_LE(buffers, 6u) << "a new buffer for every frame";
  // Intact: the shown frame holds what the camera wrote, byte for byte.
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 64 * 3 * 48);
  ASSERT_GT(trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, 64, 48), 0);
  EXPECT_TRUE(std::equal(lastPixels.begin(), lastPixels.end(), dib.begin() + sizeof(BITMAPINFOHEADER)));
  trelvo_free(s);
}

TEST_F(Engine, StartGivesTheCameraItsDequeLengthsAndTriggerModeAndARestartKeepsThem) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  auto* cam = static_cast<ICam*>(trelvo_get_interface(s, nullptr));
  ASSERT_NE(cam, nullptr);
  auto option = [cam](unsigned code) {
    int v = -1;
    EXPECT_EQ(cam->get_Option(code, &v), S_OK) << code;
    return v;
  };
  ASSERT_EQ(trelvo_start(s, 6, 5, 1), 0);
  EXPECT_EQ(option(0x31), 6);
  EXPECT_EQ(option(0x41), 5);
  EXPECT_EQ(option(11), 1);
  ASSERT_EQ(trelvo_stop(s, 0), 0);
  ASSERT_EQ(cam->put_Option(0x31, 9), S_OK);
  ASSERT_EQ(cam->put_Option(11, 0), S_OK);
  ASSERT_EQ(trelvo_put_state(s, 1), 0);
  EXPECT_EQ(option(0x31), 6);
  EXPECT_EQ(option(11), 1);
  trelvo_free(s);
}

std::atomic<int> g_keysAsked{0};
// One entry per resolution of the simulated camera; only the first holds a region.
void* DefaultRegions(void* camera) {
  ++g_keysAsked;
  auto* cam = static_cast<ICam*>(camera);
  const int n = std::max(1, cam->get_ResolutionNumber()) * std::max(1, cam->get_BinningNumber());
  auto* table = static_cast<int32_t*>(trelvo_malloc(size_t(n) * 16));
  std::memset(table, 0, size_t(n) * 16);
  const int32_t first[4] = {8, 4, 40, 36};
  std::memcpy(table, first, 16);
  return table;
}

TEST_F(Engine, DefaultRegionOfTheCurrentResolutionIsSetAtOpen) {
  TrelvoInit init{};
  init.cameraLibrary = lib_.c_str();
  init.msgFrameEvent = kMsgFrameEvent;
  init.onResolutionKeys = &DefaultRegions;
  ASSERT_EQ(trelvo_init(&init), 0);
  g_keysAsked = 0;
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(g_keysAsked.load(), 1);
  RECT roi{};
  ASSERT_EQ(trelvo_get_roi(s, &roi), 0);
  EXPECT_EQ(roi.left, 8);
  EXPECT_EQ(roi.top, 4);
  EXPECT_EQ(roi.right, 40);
  EXPECT_EQ(roi.bottom, 36);
  // A resolution change the engine applies asks again and tells the view the size changed.
  ASSERT_EQ(trelvo_put_esize(s, 0, 0), 1);
  EXPECT_EQ(g_keysAsked.load(), 2);
  ASSERT_TRUE(WaitFor([&] {
    for (auto& g : view_.got)
      if (g.msg == kMsgFrameEvent && g.w == 0x8001) return true;
    return false;
  }));
  trelvo_free(s);
}

void OnCameraEventStart(TrelvoSource* s, ICam* cam) {
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  (void)cam;
}

TEST_F(Engine, CameraEventsReachTheViewAsFrameEvents) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  auto* cam = static_cast<ICam*>(trelvo_get_interface(s, nullptr));
  OnCameraEventStart(s, cam);
  // White balance once: the camera reports it done with event 2.
  ASSERT_GE(cam->AwbOnce(nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] {
    for (auto& g : view_.got)
      if (g.msg == kMsgFrameEvent && g.w == 2) return true;
    return false;
  }));
  // The frequent exposure and image events are not posted.
  for (auto& g : view_.got) EXPECT_TRUE(g.msg != kMsgFrameEvent || (g.w != 1 && g.w != 4)) << g.w;
  trelvo_free(s);
}

struct WaitSeen {
  int calls = 0;
  intptr_t ms = 0;
  int answer = 1;
} g_wait;
int WaitForDevice(intptr_t ms) {
  ++g_wait.calls;
  g_wait.ms = ms;
  return g_wait.answer;
}

TEST_F(Engine, BusyListedCameraWaitsOnceAndTriesAgain) {
  TrelvoInit init{};
  init.cameraLibrary = lib_.c_str();
  init.onWait = &WaitForDevice;
  ASSERT_EQ(trelvo_init(&init), 0);
  struct Case {
    int busyOpens, answer;
    bool opens;
    int waits;
  } cases[] = {
      {1, 1, true, 1},   // free by the second try
      {1, 0, false, 1},  // the user cancelled the wait
      {2, 1, false, 1},  // still busy: one retry only
      {0, 1, true, 0},   // free at once: no wait
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busyOpens * 10 + c.answer);
    trelvo::FakeEngine::Options o;
    o.failFirstOpens = c.busyOpens;
    trelvo::FakeEngine fake(o);
    g_wait = {};
    g_wait.answer = c.answer;
    TrelvoSource* s = OpenCamera();  // the simulated camera the library lists
    EXPECT_EQ(s != nullptr, c.opens);
    EXPECT_EQ(g_wait.calls, c.waits);
    if (c.waits) {
      EXPECT_GT(g_wait.ms, 0);
    }
    if (s) trelvo_free(s);
  }
  // A device the library does not list is not waited for.
  trelvo::FakeEngine::Options o;
  o.failOpen = true;
  trelvo::FakeEngine fake(o);
  g_wait = {};
  TrelvoSourceRecord unknown{u"no-such-camera", u"x", 1, 0, nullptr};
  EXPECT_EQ(trelvo_device(nullptr, nullptr, 0, &unknown), nullptr);
  EXPECT_EQ(g_wait.calls, 0);
}

TEST_F(Engine, MissingLibraryCameraOrFamilyGivesNoSource) {
  TrelvoSourceRecord family{u"x", u"x", 3, 1, nullptr};
  EXPECT_EQ(trelvo_device(nullptr, nullptr, 0, &family), nullptr);
  EXPECT_EQ(trelvo_device(nullptr, nullptr, 0, nullptr), nullptr);
  TrelvoSourceRecord unknown{u"no-such-camera", u"x", 1, 0, nullptr};
  EXPECT_EQ(trelvo_device(nullptr, nullptr, 0, &unknown), nullptr);
  EXPECT_EQ(trelvo_file(nullptr, nullptr, 0, u"/nonexistent/file.ser"), nullptr);
  // Calls on no source answer "not available" and do not crash.
  int32_t v = 7;
  EXPECT_LT(trelvo_get_his(nullptr, 17, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(trelvo_get_state(nullptr), 0);
  EXPECT_LT(trelvo_start(nullptr, 4, 3, 0), 0);
  trelvo_free(nullptr);
}

TEST_F(Engine, RegionAndBinningReachTheCamera) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  auto* cam = static_cast<ICam*>(trelvo_get_interface(s, nullptr));
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);

  const RECT roi{16, 8, 48, 40};
  ASSERT_EQ(trelvo_put_roi(s, &roi), 0);
  unsigned x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(cam->get_Roi(&x, &y, &w, &h), S_OK);
  EXPECT_EQ((std::vector<unsigned>{x, y, w, h}), (std::vector<unsigned>{16, 8, 32, 32}));
  RECT back{};
  ASSERT_EQ(trelvo_get_roi(s, &back), 0);
  EXPECT_EQ((std::vector<LONG>{back.left, back.top, back.right, back.bottom}), (std::vector<LONG>{16, 8, 48, 40}));
  const RECT none{0, 0, 0, 0};
  ASSERT_EQ(trelvo_put_roi(s, &none), 0);
  ASSERT_EQ(cam->get_Roi(&x, &y, &w, &h), S_OK);
  EXPECT_EQ((std::vector<unsigned>{w, h}), (std::vector<unsigned>{64, 48}));
  const RECT inverted{40, 8, 16, 40};
  EXPECT_LT(trelvo_put_roi(s, &inverted), 0);
  EXPECT_LT(trelvo_put_roi(s, nullptr), 0);

  // Binning by its "XxY" name, while frames run (the engine restarts the camera around it).
  ASSERT_EQ(trelvo_put_hardwarebin(s, 2, 2), 0);
  const char* value = nullptr;
  ASSERT_EQ(cam->get_Binning(&value, nullptr), S_OK);
  EXPECT_STREQ(value, "2x2");
  EXPECT_EQ(trelvo_get_state(s), 1);
  EXPECT_LT(trelvo_put_hardwarebin(s, 3, 3), 0) << "a binning the camera does not list";
  EXPECT_LT(trelvo_put_hardwarebin(s, 0, 1), 0);
  const uint32_t seen = trelvo_get_framecount(s);
  EXPECT_TRUE(WaitFor([&] { return trelvo_get_framecount(s) > seen; })) << "frames go on after the change";
  trelvo_free(s);

  // Sources without a camera have neither.
  EXPECT_LT(trelvo_put_roi(nullptr, &roi), 0);
  EXPECT_LT(trelvo_get_roi(nullptr, &back), 0);
}

TEST_F(Engine, StillSizesComeFromTheCameraAndTheChosenOneIsUsed) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  TrelvoCapability* live = nullptr;
  const int nLive = trelvo_get_capability(s, &live);
  ASSERT_GE(nLive, 1);
  EXPECT_EQ(live[0].width, 64u);
  EXPECT_EQ(live[0].height, 48u);
  trelvo_free_capability(live);
  TrelvoCapability* still = nullptr;
  ASSERT_EQ(trelvo_get_still_capability(s, &still), 1);  // the simulated model's one size
  EXPECT_EQ(still[0].width, 64u);
  EXPECT_TRUE(trelvo_has_still(s));
  EXPECT_EQ(trelvo_put_esize(s, 1, 1), 0) << "an index past the list";
  ASSERT_EQ(trelvo_put_esize(s, 0, 1), 1);
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_still_size(s, &w, &h));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(64, 48));
  trelvo_free_capability(still);
  trelvo_free(s);
}

// --- Raw and deep captures of a camera ------------------------------------------------------

// A grab of the whole live frame in a capture format: the image, or empty when refused.
std::vector<uint8_t> GrabAll(TrelvoSource* s, int format, int w, int h) {
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + size_t(w) * size_t(h) * 6 + 4 * size_t(h));
  const int n = trelvo_grab(s, dib.data(), nullptr, dib.size(), format, 0, 0, 0, w, h);
  if (n <= 0) return {};
  dib.resize(size_t(n));
  return dib;
}
BITMAPINFOHEADER HeaderOf(const std::vector<uint8_t>& dib) {
  BITMAPINFOHEADER hd{};
  std::memcpy(&hd, dib.data(), sizeof hd);
  return hd;
}
uint16_t SampleAt(const std::vector<uint8_t>& dib, size_t offset, bool wide) {
  const uint8_t* p = dib.data() + sizeof(BITMAPINFOHEADER) + offset;
  return wide ? uint16_t(p[0] | p[1] << 8) : p[0];
}

// Checks a raw image of the simulated camera (64 x 48): every sample is the simulator's of one
// frame, rows bottom-up, the code names the stored rows' mosaic. The frame's number is found
// from the first stored sample.
void ExpectSimulatorsMosaic(const std::vector<uint8_t>& dib, unsigned bits, uint32_t topDownFourcc) {
  ASSERT_FALSE(dib.empty());
  const BITMAPINFOHEADER hd = HeaderOf(dib);
  ASSERT_EQ(hd.biWidth, 64);
  ASSERT_EQ(hd.biHeight, 48);
  EXPECT_EQ(hd.biBitCount, 3 * bits);
  const bool wide = bits > 8;
  const size_t stride = (64 * (wide ? 2 : 1) + 3) & ~size_t(3);
  ASSERT_EQ(dib.size(), sizeof hd + stride * 48);
  // The stored rows' cell is the top-down cell read from the bottom row up.
  const int top = BayerPatternOfFourCC(topDownFourcc), stored = BayerPatternOfFourCC(hd.biCompression);
  ASSERT_GE(top, 0);
  ASSERT_GE(stored, 0);
  for (unsigned x = 0; x < 2; ++x)
    for (unsigned y = 0; y < 2; ++y) EXPECT_EQ(BayerColorAt(unsigned(stored), x, y), BayerColorAt(unsigned(top), x, 47 - y));
  const uint16_t first = SampleAt(dib, 0, wide);
  uint32_t seq = 0;
  while (seq < (1u << bits) && sim::SimSample(0, 47, seq, bits, false) != first) ++seq;
  ASSERT_LT(seq, 1u << bits) << "not a sample of the simulator";
  int wrong = 0;
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      wrong += SampleAt(dib, stride * (47 - y) + x * (wide ? 2 : 1), wide) != sim::SimSample(x, y, seq, bits, false);
  EXPECT_EQ(wrong, 0);
}

TEST_F(Engine, CaptureFormatsSwitchWithoutARestartAndGiveTheCamerasRawAndDeepSamples) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  auto* cam = static_cast<ICam*>(trelvo_get_interface(s, nullptr));
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // Frames the camera counted since its start: a restart would begin them again.
  auto total = [cam] {
    unsigned frames = 0, time = 0, all = 0;
    return SUCCEEDED(cam->get_FrameRate(&frames, &time, &all)) ? all : 0u;
  };
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RGB24) != 0; }));
  EXPECT_EQ(trelvo_can_grab(s, TRELVO_CAPTURE_RAW), 0) << "no raw copy until it is asked for";
  unsigned fourcc = 0, bits = 0;
  ASSERT_EQ(cam->get_RawFormat(&fourcc, &bits), S_OK);
  ASSERT_EQ(bits, 8u);

  // RAW: the raw samples arrive beside the live picture, which stays as it is.
  const unsigned before = total();
  ASSERT_EQ(trelvo_put_capture(s, TRELVO_CAPTURE_RAW), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RAW) != 0; }));
  ExpectSimulatorsMosaic(GrabAll(s, TRELVO_CAPTURE_RAW, 64, 48), 8, fourcc);
  const std::vector<uint8_t> live = GrabAll(s, TRELVO_CAPTURE_RGB24, 64, 48);
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(HeaderOf(live).biBitCount, 24);
  EXPECT_EQ(HeaderOf(live).biCompression, 0u);
  // An eight-bit camera has no deep copy.
  ASSERT_EQ(trelvo_put_capture(s, TRELVO_CAPTURE_RGB48), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RAW) == 0; }));
  EXPECT_EQ(trelvo_can_grab(s, TRELVO_CAPTURE_RGB48), 0);
  EXPECT_TRUE(GrabAll(s, TRELVO_CAPTURE_RGB48, 64, 48).empty());
  EXPECT_GT(total(), before) << "the camera ran on through the switches";
  EXPECT_EQ(trelvo_get_state(s), 1);

  // Twelve bits: RGB48 gives the camera's deep samples (bit count 3 x 12) beside a 24-bit view.
  ASSERT_EQ(trelvo_stop(s, 0), 0);
  ASSERT_EQ(cam->put_Option(0x06, 1), S_OK);
  ASSERT_EQ(cam->get_RawFormat(&fourcc, &bits), S_OK);
  ASSERT_EQ(bits, 12u);
  ASSERT_EQ(trelvo_put_state(s, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RGB48) != 0; }));
  ASSERT_EQ(trelvo_put_state(s, 2), 0);  // paused: the grabs below read one frame
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<uint8_t> deep = GrabAll(s, TRELVO_CAPTURE_RGB48, 64, 48);
  const std::vector<uint8_t> shown = GrabAll(s, TRELVO_CAPTURE_RGB24, 64, 48);
  ASSERT_FALSE(deep.empty());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(HeaderOf(deep).biBitCount, 36);
  EXPECT_EQ(HeaderOf(shown).biBitCount, 24);
  uint16_t top = 0;
  int apart = 0;
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 64 * 3; ++x) {
      const uint16_t d = SampleAt(deep, size_t(y) * 384 + 2 * x, true);
      top = std::max(top, d);
      // The live picture is the deep one at eight bits.
      apart += std::abs(int(d >> 4) - int(shown[sizeof(BITMAPINFOHEADER) + size_t(y) * 192 + x])) > 1;
    }
  EXPECT_GT(top, 255);
  EXPECT_LE(top, 4095);
  EXPECT_EQ(apart, 0);
  uint16_t rgb[3] = {};
  int fullScale = 0;
  const POINT at{1, 1};
  ASSERT_EQ(trelvo_get_pixels(s, &at, 1, rgb, &fullScale, nullptr), 1);
  EXPECT_EQ(fullScale, 255) << "the live view stays at eight bits";
  ASSERT_EQ(trelvo_put_state(s, 1), 0);

  // RAW at twelve bits: two bytes a sample, bit count 36.
  ASSERT_EQ(trelvo_put_capture(s, TRELVO_CAPTURE_RAW), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RAW) != 0; }));
  ExpectSimulatorsMosaic(GrabAll(s, TRELVO_CAPTURE_RAW, 64, 48), 12, fourcc);
  // Back to RGB24: no copies any more.
  ASSERT_EQ(trelvo_put_capture(s, TRELVO_CAPTURE_RGB24), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RAW) == 0; }));
  EXPECT_EQ(trelvo_can_grab(s, TRELVO_CAPTURE_RGB48), 0);
  EXPECT_LT(trelvo_put_capture(s, 3), 0);
  trelvo_free(s);
}

TEST_F(Engine, RawStillCarriesTheCamerasRawSamples) {
  TrelvoSource* s = OpenCamera();
  ASSERT_NE(s, nullptr);
  auto* cam = static_cast<ICam*>(trelvo_get_interface(s, nullptr));
  unsigned fourcc = 0, bits = 0;
  ASSERT_EQ(cam->get_RawFormat(&fourcc, &bits), S_OK);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, TRELVO_CAPTURE_RGB24) != 0; }));
  ASSERT_EQ(trelvo_put_capture(s, TRELVO_CAPTURE_RAW), 0);
  ASSERT_GE(trelvo_grab_still(s, 1, 3), 0);
  ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgCaptureDone) == 1; }));
  std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 64 * 48);
  ASSERT_EQ(trelvo_grab(s, dib.data(), nullptr, dib.size(), TRELVO_CAPTURE_RAW, 1, 0, 0, 64, 48), int(dib.size()));
  ExpectSimulatorsMosaic(dib, 8, fourcc);
  // The still's picture (grey until demosaiced) is there too.
  std::vector<uint8_t> picture(sizeof(BITMAPINFOHEADER) + 64 * 3 * 48);
  EXPECT_EQ(trelvo_grab(s, picture.data(), nullptr, picture.size(), TRELVO_CAPTURE_RGB24, 1, 0, 0, 64, 48),
            int(picture.size()));
  trelvo_free(s);
}

// --- SER files ---------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

std::vector<uint8_t> SerHeader(int colour, int w, int h, int depth, int count) {
  std::vector<uint8_t> b(178, 0);
  std::memcpy(b.data(), "LUCAM-RECORDER", 14);
  Put32(b, 18, colour);
  Put32(b, 22, 0);  // 16-bit samples low byte first
  Put32(b, 26, w);
  Put32(b, 30, h);
  Put32(b, 34, depth);
  Put32(b, 38, count);
  return b;
}

std::u16string WriteFile(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return p.u16string();
}

struct Captured {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> frames;
  int w = 0, h = 0, bits = 0;
};
void Capture(void* ctx, void* pixels, int w, int h, int bits) {
  auto* c = static_cast<Captured*>(ctx);
  std::lock_guard lock(c->mu);
  const size_t stride = (size_t(w) * 3 * (bits > 8 ? 2 : 1) + 3) & ~size_t(3);
  auto* p = static_cast<uint8_t*>(pixels);
  c->frames.emplace_back(p, p + stride * size_t(h));
  c->w = w, c->h = h, c->bits = bits;
}

class Files : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    win::SetDefaultClock(&clock_);
  }
  void TearDown() override {
    win::SetDefaultClock(nullptr);
    Engine::TearDown();
  }
  win::FakeClock clock_;
};

TEST_F(Files, SerRgbFramesArriveBottomUpInBgrOrder) {
  // 2x2 RGB, 2 frames; frame k has red = 10 * k + pixel index.
  auto b = SerHeader(100, 2, 2, 8, 2);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4; ++i) b.insert(b.end(), {uint8_t(10 * k + i), 100, 200});
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "a.SER", b).c_str());
  ASSERT_NE(s, nullptr);
  int64_t duration = 0;
  trelvo_get_seek(s, &duration, nullptr);
  EXPECT_EQ(duration, 2 * 400'000) << "100-ns units; a SER file plays at 25 frames a second";
  Captured cap;
  ASSERT_EQ(trelvo_frame_pre(s, 1, &Capture, &cap), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(cap.mu);
    return cap.frames.size() >= 2;
  }));
  trelvo_stop(s, 0);
  trelvo_free(s);
  ASSERT_EQ(cap.w, 2);
  ASSERT_EQ(cap.bits, 8);
  // Stride 8: bottom row first (SER pixels 2, 3), each B, G, R.
  const std::vector<uint8_t>& f0 = cap.frames[0];
  EXPECT_EQ(f0[0], 200);
  EXPECT_EQ(f0[1], 100);
  EXPECT_EQ(f0[2], 2);
  EXPECT_EQ(f0[5], 3);
  EXPECT_EQ(f0[8 + 2], 0);
  EXPECT_EQ(cap.frames[1][8 + 2], 10);
}

TEST_F(Files, MalformedSerFilesDoNotOpen) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto good = SerHeader(0, 4, 4, 8, 1);
  good.resize(178 + 16);
  auto truncated = SerHeader(0, 4, 4, 8, 1);
  truncated.resize(178 + 15);
  auto huge = SerHeader(0, 65535, 65535, 16, 0x7fffffff);
  auto badMagic = good;
  badMagic[0] = 'X';
  const Case cases[] = {
      {"short header", std::vector<uint8_t>(100, 0)},
      {"bad magic", badMagic},
      {"zero width", SerHeader(0, 0, 4, 8, 1)},
      {"depth 17", SerHeader(0, 4, 4, 17, 1)},
      {"unknown colour", SerHeader(55, 4, 4, 8, 1)},
      {"frame cut short", truncated},
      {"huge frames, no data", huge},
  };
  for (const Case& c : cases) {
    TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "bad.ser", c.bytes).c_str());
    EXPECT_EQ(s, nullptr) << c.what;
    trelvo_free(s);
  }
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "good.ser", good).c_str());
  EXPECT_NE(s, nullptr);
  trelvo_free(s);
}

TEST_F(Files, DrawingShowsTheFrameUprightScaledAndCropped) {
  // 2x2 RGB, top-down red values 10, 20 / 30, 40.
  auto b = SerHeader(100, 2, 2, 8, 1);
  for (uint8_t r : {10, 20, 30, 40}) b.insert(b.end(), {r, 0, 0});
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "d.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, 0) != 0; }));
  auto draw = [&](QImage& target, const RECT& dst, const RECT* src) {
    target.fill(Qt::black);
    QPainter p(&target);
    TrelvoDrawRecord r{&dst, &dst, src, 2, 2, 1, 1, 0};
    return trelvo_draw_gdi(s, &p, &r, nullptr);
  };
  QImage whole(6, 6, QImage::Format_RGB32);
  const RECT inner{2, 2, 6, 6};  // 2x zoom into the lower right of the target
  ASSERT_EQ(draw(whole, inner, nullptr), 0);
  EXPECT_EQ(qRed(whole.pixel(2, 2)), 10);
  EXPECT_EQ(qRed(whole.pixel(5, 2)), 20);
  EXPECT_EQ(qRed(whole.pixel(2, 5)), 30);
  EXPECT_EQ(qRed(whole.pixel(5, 5)), 40);
  EXPECT_EQ(qRed(whole.pixel(1, 1)), 0) << "nothing outside the destination";
  QImage one(1, 1, QImage::Format_RGB32);
  const RECT dst1{0, 0, 1, 1}, lowerLeft{0, 1, 1, 2}, outside{5, 5, 7, 7};
  ASSERT_EQ(draw(one, dst1, &lowerLeft), 0);
  EXPECT_EQ(qRed(one.pixel(0, 0)), 30);
  EXPECT_LT(draw(one, dst1, &outside), 0);
  trelvo_free(s);
}

TEST_F(Files, DeepFramesGrabAs48BitOr24Bit) {
  // 2x1 mono, 16 bits: samples 0x1234 and 0xABCD (little-endian).
  auto b = SerHeader(0, 2, 1, 16, 1);
  b.insert(b.end(), {0x34, 0x12, 0xCD, 0xAB});
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "deep.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(trelvo_can_grab(s, 2)) << "no frame yet";
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return trelvo_can_grab(s, 2) != 0; }));
  // The raw image: one 16-bit sample a pixel, grey code, bit count 3 x 16.
  ASSERT_TRUE(trelvo_can_grab(s, TRELVO_CAPTURE_RAW));
  {
    std::vector<uint8_t> raw(40 + 4);
    ASSERT_EQ(trelvo_grab(s, raw.data(), nullptr, raw.size(), TRELVO_CAPTURE_RAW, 0, 0, 0, 2, 1), 44);
    BITMAPINFOHEADER rh;
    std::memcpy(&rh, raw.data(), 40);
    EXPECT_EQ(rh.biBitCount, 48);
    EXPECT_EQ(rh.biCompression, uint32_t('Y') * 0x01010101u);
    EXPECT_EQ((std::vector<uint8_t>(raw.begin() + 40, raw.end())), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
    EXPECT_LT(trelvo_grab(s, raw.data(), nullptr, 43, TRELVO_CAPTURE_RAW, 0, 0, 0, 2, 1), 0);
  }
  std::vector<uint8_t> dib(40 + 12);
  ASSERT_EQ(trelvo_grab(s, dib.data(), nullptr, dib.size(), 2, 0, 0, 0, 2, 1), 52);
  BITMAPINFOHEADER hd;
  std::memcpy(&hd, dib.data(), 40);
  EXPECT_EQ(hd.biBitCount, 48);
  uint16_t px[6];
  std::memcpy(px, dib.data() + 40, 12);
  EXPECT_EQ((std::vector<uint16_t>(px, px + 6)), (std::vector<uint16_t>{0x1234, 0x1234, 0x1234, 0xABCD, 0xABCD, 0xABCD}));
  EXPECT_LT(trelvo_grab(s, dib.data(), nullptr, 51, 2, 0, 0, 0, 2, 1), 0) << "buffer one byte short";
  ASSERT_EQ(trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, 2, 1), 48);
  EXPECT_EQ((std::vector<uint8_t>(dib.begin() + 40, dib.begin() + 46)), (std::vector<uint8_t>{0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}));
  // The view shows deep frames too.
  QImage target(2, 1, QImage::Format_RGB32);
  target.fill(Qt::black);
  {
    QPainter p(&target);
    const RECT d{0, 0, 2, 1};
    TrelvoDrawRecord r{&d, &d, nullptr, 2, 1, 1, 1, 0};
    ASSERT_EQ(trelvo_draw_gdi(s, &p, &r, nullptr), 0);
  }
  EXPECT_EQ(QColor(target.pixel(0, 0)), QColor(0x12, 0x12, 0x12));
  EXPECT_EQ(QColor(target.pixel(1, 0)), QColor(0xAB, 0xAB, 0xAB));
  trelvo_free(s);
}

TEST_F(Files, PlaybackSpeedIsKeptWithinItsRange) {
  auto b = SerHeader(0, 2, 2, 8, 1);
  b.resize(178 + 4, 9);
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "sp.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  int speed = 99;
  ASSERT_EQ(trelvo_get_speed(s, &speed), 0);
  EXPECT_EQ(speed, 0);
  ASSERT_EQ(trelvo_put_speed(s, -3), 0);
  EXPECT_LT(trelvo_put_speed(s, 17), 0);
  ASSERT_EQ(trelvo_get_speed(s, &speed), 0);
  EXPECT_EQ(speed, -3);
  trelvo_free(s);
}

// --- the frame-hook guarantee -----------------------------------------------------------

struct Guard {
  std::atomic<bool> detached{false};
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
};
void GuardHook(void* ctx, void*, int, int, int) {
  auto* g = static_cast<Guard*>(ctx);
  if (g->detached.load()) ++g->late;
  ++g->calls;
}

TEST_F(Files, NoHookCallStartsAfterDetachReturns) {
  auto b = SerHeader(0, 8, 8, 8, 4);
  b.resize(178 + 4 * 64, 77);
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "s.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  int rounds = 0;
  for (; rounds < 300; ++rounds) {
    Guard g;
    ASSERT_EQ(trelvo_frame_pre(s, 1, &GuardHook, &g), 0);
    ASSERT_TRUE(WaitFor([&] { return g.calls.load() > 0; }));
    ASSERT_EQ(trelvo_frame_pre(s, 0, &GuardHook, &g), 0);
    g.detached = true;
    // Frames keep coming; none may reach the detached hook (which would also touch a dead Guard).
    const uint32_t seen = trelvo_get_framecount(s);
    ASSERT_TRUE(WaitFor([&] { return trelvo_get_framecount(s) > seen + 2; }));
    ASSERT_EQ(g.late.load(), 0) << "round " << rounds;
  }
  trelvo_stop(s, 0);
  trelvo_free(s);
}

// The image view's live dye on the frame thread: each frame takes the colour the other thread
// set last; the colour changes and finally goes while frames keep coming, and no frame reaches
// it after the detach (a late call would read freed memory).
TEST_F(Files, LiveDyeTintsTheFramesWhileItsColourChangesAndGoes) {
  auto b = SerHeader(100, 5, 3, 8, 4);  // rows of 15 bytes, padded to 16 in the frame
  b.resize(178 + 4 * 5 * 3 * 3, 200);
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "dye.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // Red, green and blue of the shown frame's last pixel.
  auto shows = [s](uint16_t r, uint16_t g, uint16_t bl) {
    return WaitFor([&] {
      uint16_t rgb[3] = {};
      return trelvo_get_pixel(s, 4, 2, rgb) == 0 && rgb[0] == r && rgb[1] == g && rgb[2] == bl;
    });
  };
  for (int round = 0; round < 20; ++round) {
    auto* colour = new LiveDyeColour(0x0000FF);  // red only
    ASSERT_EQ(trelvo_frame_pre(s, 1, &ApplyDyeToLiveFrame, colour), 0);
    ASSERT_TRUE(shows(200, 0, 0)) << round;
    colour->store(0x80FF00);  // green kept, blue halved
    ASSERT_TRUE(shows(0, 200, 200 * 128 / 255)) << round;
    colour->store(-1);
    ASSERT_TRUE(shows(200, 200, 200)) << round;
    colour->store(0xFFFFFF);
    ASSERT_EQ(trelvo_frame_pre(s, 0, &ApplyDyeToLiveFrame, colour), 0);
    delete colour;
  }
  trelvo_stop(s, 0);
  trelvo_free(s);
}

// The engine's frame callback asks on its frame thread whether the frame is one a trigger run
// waits for, while the trigger section switches modes and starts and ends runs on the other
// thread. A frame that saw a change published sees the whole state set before it.
struct TriggerProbe {
  std::atomic<uint32_t> published{0};
  std::atomic<uint64_t> seen{0};  // (published value the frame read << 1) | its answer
};
void AskTriggerState(void* ctx, void*, int, int, int) {
  auto* p = static_cast<TriggerProbe*>(ctx);
  const uint32_t epoch = p->published.load();
  p->seen = (uint64_t(epoch) << 1) | (IsTriggeredFrameExpected() ? 1u : 0u);
}

TEST_F(Files, TriggerStateReadOnTheFrameThreadFollowsTheRunsAsTheyChange) {
  reg::Registry store(dir_ / "machine.ini", dir_ / "user.ini", true);
  Profile profile(store, "TestCompany", "TestProduct");
  ASSERT_TRUE(profile.WriteInt("Settings", "TriggerMix", 1));
  auto b = SerHeader(0, 4, 4, 8, 3);
  b.resize(178 + 3 * 16, 7);
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "trigger.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  TriggerProbe probe;
  ASSERT_EQ(trelvo_frame_pre(s, 1, &AskTriggerState, &probe), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  TriggerState& t = TheTriggerState();
  struct Step {
    const char* what;
    std::function<void()> change;
    bool expected;
  };
  // The section's own transitions, in the order a user makes them.
  const std::vector<Step> steps = {
      {"video mode", [&] { t.Reset(); }, false},
      {"software trigger", [&] { t.SetMode(1, &profile); }, false},
      {"counted run", [&] { t.runState = 4; }, true},
      {"single frame", [&] { t.runState = 1; }, false},
      {"external trigger: every frame", [&] { t.SetMode(2, &profile); }, true},
      {"counted run without mix", [&] { t.runState = 4; }, false},
      {"mix on a camera that has it", [&] {
         t.mixSupported = true;
         t.SetMode(2, &profile);
         t.runState = 4;
       }, true},
      {"mix switched off on the I/O page", [&] { t.mixSetting = false; }, false},
      {"run ends", [&] { t.runState = 0; }, true},
      {"camera goes", [&] {
         t.Reset();
         t.mixSupported = false;
       }, false},
  };
  uint32_t epoch = 0;
  for (int round = 0; round < 20; ++round) {
    for (const Step& step : steps) {
      step.change();
      probe.published = ++epoch;
      ASSERT_TRUE(WaitFor([&] { return probe.seen.load() >> 1 == epoch; })) << step.what;
      EXPECT_EQ((probe.seen.load() & 1) != 0, step.expected) << step.what << ", round " << round;
    }
  }
  ASSERT_EQ(trelvo_frame_pre(s, 0, &AskTriggerState, &probe), 0);
  trelvo_stop(s, 0);
  trelvo_free(s);
}

struct SelfDetach {
  TrelvoSource* s = nullptr;
  std::atomic<int> calls{0};
};
void DetachingHook(void* ctx, void*, int, int, int) {
  auto* d = static_cast<SelfDetach*>(ctx);
  ++d->calls;
  trelvo_frame_pre(d->s, 0, &DetachingHook, d);  // from the frame thread itself: no deadlock
}

TEST_F(Files, HookMayDetachItselfOnTheFrameThread) {
  auto b = SerHeader(0, 4, 4, 8, 2);
  b.resize(178 + 2 * 16, 5);
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "d.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  SelfDetach d;
  d.s = s;
  Guard other;
  ASSERT_EQ(trelvo_frame_pre(s, 1, &DetachingHook, &d), 0);
  ASSERT_EQ(trelvo_frame_pre(s, 1, &GuardHook, &other), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return other.calls.load() > 5; }));
  EXPECT_EQ(d.calls.load(), 1);
  trelvo_free(s);  // frees a running source: the thread stops first
}

// The live stacker's way out: an in-out hook detaches its context on the frame thread, while a
// hook of another context keeps running.
void DetachingInOutHook(void* ctx, void*, int, int, int) {
  auto* d = static_cast<SelfDetach*>(ctx);
  ++d->calls;
  trelvo_frame_inout(d->s, nullptr, d, nullptr);
}

TEST_F(Files, InOutHookMayDetachItsContextOnTheFrameThread) {
  auto b = SerHeader(0, 4, 4, 8, 2);
  b.resize(178 + 2 * 16, 5);
  TrelvoSource* s = trelvo_file(nullptr, nullptr, 0, WriteFile(dir_ / "io.ser", b).c_str());
  ASSERT_NE(s, nullptr);
  SelfDetach d;
  d.s = s;
  Guard other;
  ASSERT_EQ(trelvo_frame_inout(s, &DetachingInOutHook, &d, nullptr), 0);
  ASSERT_EQ(trelvo_frame_inout(s, &GuardHook, &other, nullptr), 0);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  ASSERT_TRUE(WaitFor([&] { return other.calls.load() > 5; }));
  EXPECT_EQ(d.calls.load(), 1);
  ASSERT_EQ(trelvo_frame_inout(s, nullptr, &other, nullptr), 0);
  other.detached = true;
  const uint32_t seen = trelvo_get_framecount(s);
  ASSERT_TRUE(WaitFor([&] { return trelvo_get_framecount(s) > seen + 2; }));
  EXPECT_EQ(other.late.load(), 0);
  trelvo_free(s);
}

// --- image operations ---------------------------------------------------------------------

TEST(Marker, ImageOperationsOnA24BitDib) {
  // 2x2, stride 8, bottom-up BGR.
  const std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};
  struct Case {
    const char* what;
    void (*op)(void*, int, int);
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"negative", marker_negative, {245, 235, 225, 215, 205, 195, 0, 0, 185, 175, 165, 155, 145, 135, 0, 0}},
      {"horizontal", [](void* p, int w, int h) { marker_flip(p, w, h, 1); },
       {40, 50, 60, 10, 20, 30, 0, 0, 100, 110, 120, 70, 80, 90, 0, 0}},
      {"vertical", [](void* p, int w, int h) { marker_flip(p, w, h, 2); },
       {70, 80, 90, 100, 110, 120, 0, 0, 10, 20, 30, 40, 50, 60, 0, 0}},
  };
  for (const Case& c : cases) {
    auto px = src;
    c.op(px.data(), 2, 2);
    EXPECT_EQ(px, c.want) << c.what;
  }
  auto grey = src;
  marker_grey(grey.data(), 2, 2);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  EXPECT_NEAR(grey[0], (10 * 29 + 20 * 150 + 30 * 77) / 256, 1);
  marker_grey(nullptr, 2, 2);
  marker_flip(grey.data(), -1, 2, 1);
}

}  // namespace
