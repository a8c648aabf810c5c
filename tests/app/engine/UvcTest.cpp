// USB video cameras through V4L2 at the engine's C interface: simulated cameras behind the
// engine's device nodes, and a real /dev/video* camera when the machine has one.
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"
#include "platform/ui/Message.h"

#include "tests/sim/v4l2/SimV4l2.h"
#include "tests/app/engine/TestApp.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using trelvo::sim::SimV4l2Camera;
// The -1 is widened to pointer size before it becomes unsigned, so all bits of the WPARAM are set
// and it compares equal to the posted code.
constexpr WPARAM kStop = WPARAM(intptr_t(-1));
// The Win32 error 1167 (0x48F, device not connected) wrapped as a failure HRESULT.
constexpr HRESULT kNotConnected = HRESULT(0x8007048F);
constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV, kMjpg = V4L2_PIX_FMT_MJPEG;

// Collects the engine's messages on the test's thread while WaitFor pumps them. It keeps lParam as
// well, because the stop message carries the reason of the failure there.
class UvcView : public QObject, public ui::MessageTarget {
 public:
  struct Got {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  UvcView() {
    for (UINT m : {kMsgFrameEvent, kMsgReady})
      OnMessage(m, [this](ui::MessageEvent& e) {
        got.push_back({e.msg, e.wParam, e.lParam});
        return 0;
      });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  // Returns the first match, or null. The pointer goes into got, so it holds only until the next
  // message is delivered or got is cleared.
  const Got* Find(UINT msg, WPARAM w) const {
    for (auto& g : got)
      if (g.msg == msg && g.w == w) return &g;
    return nullptr;
  }
  int Count(UINT msg) const {
    int n = 0;
    for (auto& g : got) n += g.msg == msg;
    return n;
  }
  std::vector<Got> got;
};

// The wait callback is a plain function, so its count and the camera it should free are globals;
// SetUp resets both for each test.
int g_waitCalls = 0;
SimV4l2Camera* g_freeOnWait = nullptr;
// Stands for the user's answer to a busy device. Clearing the busy state here, between the
// engine's two tries, is what lets the second one succeed.
int WaitCallback(intptr_t) {
  ++g_waitCalls;
  if (g_freeOnWait) g_freeOnWait->SetBusy(false);
  return 1;
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class Uvc : public ::testing::Test {
 protected:
  // The simulated camera is installed before the engine is initialised, so the engine never starts
  // on the machine's real device nodes.
  void SetUp() override {
    TestApp();
    cam_ = std::make_shared<SimV4l2Camera>();
    trelvo::sim::InstallV4l2({cam_});
    g_waitCalls = 0;
    g_freeOnWait = nullptr;
    Init(true);
  }
  // The source goes before the engine, and the kernel's devices come back only after both have let
  // go of the simulated ones. Tests that free s_ themselves must set it to null.
  void TearDown() override {
    if (s_) trelvo_free(s_);
    trelvo_fini();
    trelvo::sim::UseKernelV4l2();
  }
  // Ends an earlier initialisation first, so a test can call this again to change the flag. Any
  // source must be freed before that.
  void Init(bool uvc) {
    trelvo_fini();
    TrelvoInit init{};
    init.msgFrameEvent = kMsgFrameEvent;
    init.msgFrameReady = kMsgReady;
    init.uvcEnabled = uvc ? 1 : 0;
    init.onWait = &WaitCallback;
    ASSERT_EQ(trelvo_init(&init), 0);
  }
  // The camera is named by its bus string as id and its card as name, with kind 3. The record
  // holds bare pointers, so both texts are kept in members.
  TrelvoSource* Open(const SimV4l2Camera& cam) {
    id_ = U16(cam.Settings().bus);
    name_ = U16(cam.Settings().card);
    const TrelvoSourceRecord rec{id_.c_str(), name_.c_str(), 3, 0, nullptr};
    return trelvo_device(nullptr, ui::HandleOf(&view_), 0, &rec);
  }
  // Opens the camera and waits for its first frames.
  void Start() {
    s_ = Open(*cam_);
    ASSERT_NE(s_, nullptr);
    ASSERT_EQ(trelvo_start(s_, 4, 3, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return view_.Count(kMsgReady) >= 2; }));
  }
  // The shown frame as top-down R, G, B rows.
  std::vector<uint8_t> Shown(int w, int h) {
    // DIB rows are padded to a multiple of 4 bytes: 10 pixels take 30 bytes and a stride of 32,
    // while 640 pixels take 1920 and need no padding.
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + stride * size_t(h));
    // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that has a
    // result. After a failed grab the caller compares a zeroed picture.
    EXPECT_GT(trelvo_grab(s_, dib.data(), nullptr, dib.size(), TRELVO_CAPTURE_RGB24, 0, 0, 0, w, h), 0);
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The DIB is stored bottom-up: with h = 480, the top row y = 0 is read from stored row
        // 479.
        const uint8_t* p = dib.data() + sizeof(BITMAPINFOHEADER) + stride * size_t(h - 1 - y) + 3 * size_t(x);
        uint8_t* q = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
        // DIB pixels are B, G, R, so the outer two channels change places.
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
      }
    return rgb;
  }

  std::shared_ptr<SimV4l2Camera> cam_;
  TrelvoSource* s_ = nullptr;
  UvcView view_;
  std::u16string id_, name_;
};

// Returns the engine's list as values. Their text pointers lead into a static vector, so a result
// is usable only until the next call.
std::vector<TrelvoDeviceInfo> Listed() {
  std::vector<TrelvoDeviceInfo> out;
  TrelvoDeviceInfo* list = trelvo_enum_device();
  // The list ends at the entry whose id is null; a null list gives an empty result.
  for (TrelvoDeviceInfo* d = list; d && d->id; ++d) out.push_back(*d);
  // The texts live in the list's block: copied before it is freed.
  static std::vector<std::u16string> texts;
  texts.clear();
  // Room for both texts of each device is reserved up front. A reallocation would move the
  // strings, and the c_str() pointers already handed out, above all those of short strings stored
  // in place, would dangle.
  texts.reserve(2 * out.size());
  for (auto& d : out) {
    texts.push_back(d.id), d.id = texts.back().c_str();
    texts.push_back(d.name), d.name = texts.back().c_str();
  }
  trelvo_free_dsvi(list);
  return out;
}

TEST_F(Uvc, ListedAsEngineDevicesOnlyWithTheFlagAndOnlyTheirCaptureNodes) {
  auto config = SimV4l2Camera::DefaultConfig();
  config.card = "Second Camera";
  config.bus = "usb-0000:00:14.0-2";
  auto second = std::make_shared<SimV4l2Camera>(config);
  trelvo::sim::InstallV4l2({cam_, second});
  // Both cameras are present at this point, so the empty list is due to the flag alone.
  Init(false);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(Open(*cam_), nullptr) << "not offered, not opened";
  Init(true);
  const auto list = Listed();
  ASSERT_EQ(list.size(), 2u) << "one entry per camera, not per node";
  EXPECT_EQ(std::u16string(list[0].id), u"usb-0000:00:14.0-1");
  EXPECT_EQ(std::u16string(list[0].name), u"Sim UVC Camera");
  EXPECT_EQ(std::u16string(list[1].id), u"usb-0000:00:14.0-2");
  EXPECT_EQ(std::u16string(list[1].name), u"Second Camera");
  for (const auto& d : list) {
    EXPECT_EQ(d.kind, 3);
    EXPECT_EQ(d.value1, 0) << "no engine family";
  }
  // The id finds the node again at open.
  s_ = Open(*second);
  ASSERT_NE(s_, nullptr);
  // The format requests tell which camera was really opened: the one whose bus string was in the
  // record, not simply the first in the list.
  EXPECT_EQ(second->FormatRequests(), 1);
  EXPECT_EQ(cam_->FormatRequests(), 0);
}

TEST_F(Uvc, CapabilityListHoldsEverySizeOfEveryFormat) {
  s_ = Open(*cam_);
  ASSERT_NE(s_, nullptr);
  TrelvoCapability* caps = nullptr;
  const int n = trelvo_get_capability(s_, &caps);
  std::vector<std::tuple<uint32_t, int, int>> want;
  // The expected order is part of the check: formats in the camera's order, and within each format
  // its sizes in order.
  for (const auto& f : cam_->Settings().formats)
    for (const auto& sz : f.sizes) want.emplace_back(f.fourcc, sz.width, sz.height);
  ASSERT_EQ(n, int(want.size()));
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    // The record as the callers read it: width at byte 4, height at 8, codec at 16.
    const auto* bytes = reinterpret_cast<const uint8_t*>(caps + i);
    uint32_t w, h, codec;
    // The fields are copied out by byte offset rather than by member name, so a change of the
    // record's layout fails here even if the code still compiles.
    std::memcpy(&w, bytes + 4, 4), std::memcpy(&h, bytes + 8, 4), std::memcpy(&codec, bytes + 16, 4);
    EXPECT_EQ(codec, std::get<0>(want[size_t(i)]));
    EXPECT_EQ(int(w), std::get<1>(want[size_t(i)]));
    EXPECT_EQ(int(h), std::get<2>(want[size_t(i)]));
  }
  trelvo_free_capability(caps);
  TrelvoCapability* still = nullptr;
  EXPECT_EQ(trelvo_get_still_capability(s_, &still), 0);
  EXPECT_EQ(trelvo_has_still(s_), 0);
}

// YUYV: exactly the picture the camera sent, converted by the reference converter; MJPEG:
// the camera's picture within the loss of the compression.
TEST_F(Uvc, LiveFramesShowTheCamerasPicture) {
  Start();
  int w = 0, h = 0;
  ASSERT_TRUE(trelvo_video_size(s_, &w, &h));
  ASSERT_EQ(cam_->Fourcc(), kYuyv);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  {
    const std::vector<uint8_t> yuyv = SimV4l2Camera::YuyvFrame(w, h);
    std::vector<uint8_t> want(size_t(w) * size_t(h) * 3);
    // BGR24 is the byte order of a DIB. The result is swapped to R, G, B further down, to match
    // what Shown returns.
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    const uint8_t* src[4] = {yuyv.data()};
    // YUYV packs two pixels into four bytes, so a row is 2 * 640 = 1280 bytes; the converted row
    // is 3 * 640 = 1920.
    const int srcStride[4] = {2 * w};
    uint8_t* dst[4] = {want.data()};
    const int dstStride[4] = {3 * w};
    sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    sws_freeContext(sws);
    for (size_t i = 0; i < want.size(); i += 3) std::swap(want[i], want[i + 2]);
    const auto shown = Shown(w, h);
    // Compared as a single truth value, so a mismatch does not print two vectors of 921600 bytes.
    EXPECT_TRUE(shown == want) << "YUYV frame differs from its conversion";
    uint8_t p[3];
    // A second check against the pattern itself, independent of the converter. The point lies off
    // centre, so a flipped or mirrored picture would be read at another place. The tolerance of 8
    // leaves room for the way through YUV.
    SimV4l2Camera::Pattern(600, 400, w, h, p);
    const uint8_t* at = shown.data() + (400 * size_t(w) + 600) * 3;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], p[c], 8) << "channel " << c;
  }
  // 1280 x 720 comes only at 10 frames a second uncompressed: MJPEG instead.
  ASSERT_EQ(trelvo_put_esize(s_, 1280u | 720u << 16, 0), 1);
  ASSERT_EQ(cam_->Fourcc(), kMjpg);
  std::array<uint16_t, 3> corner{};
  // The last pixel of the new size lies outside a 640 x 480 frame, so a successful read means that
  // a frame of the new size is being shown.
  ASSERT_TRUE(WaitFor([&] { return trelvo_get_pixel(s_, 1279, 719, corner.data()) == 0; }));
  w = 1280, h = 720;
  const auto shown = Shown(w, h);
  double sum = 0;
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t p[3];
      SimV4l2Camera::Pattern(x, y, w, h, p);
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(shown[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]) - int(p[c]));
        sum += d;
        worst = std::max(worst, d);
      }
    }
  // The mean runs over 1280 * 720 * 3 = 2764800 samples and limits the overall loss, while worst
  // limits a single sample.
  EXPECT_LT(sum / (3.0 * w * h), 2.0);
  EXPECT_LT(worst, 48) << "only at the checker's edges";
}

TEST_F(Uvc, SizeChangeRestartsAtTheNewSizeAndTellsTheView) {
  Start();
  const struct {
    int w, h;
    uint32_t fourcc;
    uint32_t den;
  } cases[] = {{1280, 720, kMjpg, 30}, {320, 240, kYuyv, 30}, {640, 480, kYuyv, 30}};
  // Start has already started the stream, so the count is taken as a base and each change has to
  // add exactly one.
  int starts = cam_->StreamStarts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    // Without this, the size and ready messages of an earlier round would satisfy the waits below.
    view_.got.clear();
    ASSERT_EQ(trelvo_put_esize(s_, uint32_t(c.w) | uint32_t(c.h) << 16, 0), 1);
    EXPECT_EQ(cam_->Fourcc(), c.fourcc);
    EXPECT_EQ(cam_->Size(), std::make_pair(c.w, c.h));
    EXPECT_EQ(cam_->Interval().denominator, c.den) << "the fastest interval, through S_PARM";
    EXPECT_EQ(cam_->StreamStarts(), ++starts);
    int w = 0, h = 0;
    ASSERT_TRUE(trelvo_video_size(s_, &w, &h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    ASSERT_TRUE(WaitFor([&] { return view_.Find(kMsgFrameEvent, 0x8001) && view_.Count(kMsgReady) >= 1; }));
    uint16_t rgb[3];
    // The far corner can be read only when the shown frame is large enough. Going from 1280 x 720
    // down to 320 x 240 an old frame would pass too, so the messages are awaited first.
    ASSERT_TRUE(WaitFor([&] { return trelvo_get_pixel(s_, c.w - 1, c.h - 1, rgb) == 0; }));
  }
  // A size the camera does not have changes nothing.
  view_.got.clear();
  EXPECT_EQ(trelvo_put_esize(s_, 1000u | 1000u << 16, 0), 0);
  EXPECT_EQ(trelvo_put_esize(s_, 640u | 480u << 16, 1), 0) << "no stills";
  EXPECT_EQ(cam_->StreamStarts(), starts);
  EXPECT_EQ(cam_->Size(), std::make_pair(640, 480));
  const int before = cam_->FramesDelivered();
  // The count must go on rising, which shows that the refused requests left the stream running and
  // did not merely leave its settings alone.
  EXPECT_TRUE(WaitFor([&] { return cam_->FramesDelivered() > before + 2; }));
  EXPECT_EQ(view_.Find(kMsgFrameEvent, 0x8001), nullptr);
  // Another program takes the camera while it restarts: no size change, the stream has ended.
  cam_->SetBusy(true);
  EXPECT_EQ(trelvo_put_esize(s_, 320u | 240u << 16, 0), 0);
  // By now the old stream has been given up and the restart has failed, so the view must learn of
  // the end through the stop code.
  EXPECT_TRUE(WaitFor([&] { return view_.Find(kMsgFrameEvent, kStop) != nullptr; }));
  EXPECT_EQ(view_.Find(kMsgFrameEvent, 0x8001), nullptr);
}

TEST_F(Uvc, BusyDeviceWaitsOnceAndIsTriedAgain) {
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed);
    // A fresh camera for each round starts its format request count at zero, so the exact number
    // below holds in both.
    cam_ = std::make_shared<SimV4l2Camera>();
    trelvo::sim::InstallV4l2({cam_});
    cam_->SetBusy(true);
    g_waitCalls = 0;
    g_freeOnWait = freed ? cam_.get() : nullptr;
    TrelvoSource* s = Open(*cam_);
    // When the callback frees the camera, the second request succeeds and a source comes back.
    // When it stays busy, that request fails too and the result is null, without a second wait.
    EXPECT_EQ(g_waitCalls, 1);
    EXPECT_EQ(cam_->FormatRequests(), 2) << "one try, one retry";
    EXPECT_EQ(s != nullptr, freed);
    if (s) {
      EXPECT_EQ(trelvo_start(s, 4, 3, 0), 0);
      trelvo_free(s);
    }
  }
  // A camera that is not there is not waited for.
  g_waitCalls = 0;
  // cam_ still supplies an id and a name, but no installed device matches them.
  trelvo::sim::InstallV4l2({});
  EXPECT_EQ(Open(*cam_), nullptr);
  EXPECT_EQ(g_waitCalls, 0);
}

TEST_F(Uvc, RemovalInMidStreamEndsTheSourceWithTheFailure) {
  Start();
  cam_->Remove();
  ASSERT_TRUE(WaitFor([&] { return view_.Find(kMsgFrameEvent, kStop) != nullptr; }));
  EXPECT_EQ(HRESULT(view_.Find(kMsgFrameEvent, kStop)->l), kNotConnected);
  const int frames = view_.Count(kMsgReady);
  // A predicate that is never true turns WaitFor into 50 ms of message pumping, so a late frame
  // would still be counted.
  WaitFor([] { return false; }, 50);
  EXPECT_EQ(view_.Count(kMsgReady), frames);
  EXPECT_TRUE(Listed().empty());
  // Stopping a source that has already ended by itself is allowed and reports success.
  EXPECT_EQ(trelvo_stop(s_, 0), 0);
  trelvo_free(s_);
  s_ = nullptr;
}

// Property, control, automatic switch, the range and capability flags the caller sees, and a
// value to write.
struct Row {
  // Chooses the interface: true for IAMCameraControl, false for IAMVideoProcAmp. Both number their
  // properties from 0, so property means nothing without it.
  bool camera;
  long property;
  // The V4L2 controls behind the property; an autoSwitch of 0 means that it has no automatic mode.
  uint32_t control, autoSwitch;
  // In the caller's units, which for exposure are not the camera's. In flags, 1 is automatic and 2
  // manual, so 3 says that both are offered.
  long min, max, step, def, flags, write;
};
constexpr Row kRows[] = {
    {false, 0, V4L2_CID_BRIGHTNESS, 0, -64, 64, 1, 0, 2, -20},
    {false, 1, V4L2_CID_CONTRAST, 0, 0, 64, 1, 32, 2, 40},
    {false, 2, V4L2_CID_HUE, V4L2_CID_HUE_AUTO, -40, 40, 1, 0, 3, -7},
    {false, 3, V4L2_CID_SATURATION, 0, 0, 128, 1, 64, 2, 100},
    {false, 4, V4L2_CID_SHARPNESS, 0, 0, 6, 1, 3, 2, 6},
    {false, 5, V4L2_CID_GAMMA, 0, 72, 500, 1, 100, 2, 300},
    {false, 7, V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, 2800, 6500, 10, 4600, 3, 5000},
    {false, 8, V4L2_CID_BACKLIGHT_COMPENSATION, 0, 0, 2, 1, 1, 2, 0},
    {false, 9, V4L2_CID_GAIN, 0, 0, 100, 1, 0, 2, 55},
    {false, 13, V4L2_CID_POWER_LINE_FREQUENCY, 0, 0, 2, 1, 1, 2, 2},
    {true, 0, V4L2_CID_PAN_ABSOLUTE, 0, -36000, 36000, 3600, 0, 2, 7200},
    {true, 1, V4L2_CID_TILT_ABSOLUTE, 0, -36000, 36000, 3600, 0, 2, -3600},
    {true, 3, V4L2_CID_ZOOM_ABSOLUTE, 0, 100, 500, 1, 100, 2, 250},
    // 3..2047 units of 100 us: 2^-11 s .. 2^-3 s, default 15.6 ms = 2^-6 s.
    {true, 4, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, -11, -3, 1, -6, 3, -5},
    {true, 6, V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, 0, 250, 5, 0, 3, 125},
    {true, 19, V4L2_CID_EXPOSURE_AUTO_PRIORITY, 0, 0, 1, 1, 0, 2, 1},
};

// The numbered pair over either identifier.
struct Pair {
  // Borrowed pointers with no release of their own: the test that fetched the interfaces releases
  // them. Both must be set before rows of either kind are passed in.
  IAMVideoProcAmp* amp = nullptr;
  IAMCameraControl* cam = nullptr;
  HRESULT GetRange(const Row& r, long* a, long* b, long* c, long* d, long* e) {
    return r.camera ? cam->GetRange(r.property, a, b, c, d, e) : amp->GetRange(r.property, a, b, c, d, e);
  }
  HRESULT Get(const Row& r, long* v, long* f) { return r.camera ? cam->Get(r.property, v, f) : amp->Get(r.property, v, f); }
  HRESULT Set(const Row& r, long v, long f) { return r.camera ? cam->Set(r.property, v, f) : amp->Set(r.property, v, f); }
};

TEST_F(Uvc, ControlsMapOntoTheCamerasControls) {
  s_ = Open(*cam_);
  ASSERT_NE(s_, nullptr);
  // Only the DirectShow pair: the kernel-streaming identifiers and the camera object are null.
  EXPECT_EQ(trelvo_get_interface(s_, &IID_IVideoProcAmp), nullptr);
  EXPECT_EQ(trelvo_get_interface(s_, &IID_ICameraControl), nullptr);
  EXPECT_EQ(trelvo_get_interface(s_, nullptr), nullptr);
  Pair p;
  // The engine hands back an untyped pointer, so the cast must name the very interface that the
  // identifier asked for.
  p.amp = static_cast<IAMVideoProcAmp*>(trelvo_get_interface(s_, &IID_IAMVideoProcAmp));
  p.cam = static_cast<IAMCameraControl*>(trelvo_get_interface(s_, &IID_IAMCameraControl));
  ASSERT_NE(p.amp, nullptr);
  ASSERT_NE(p.cam, nullptr);
  for (const Row& r : kRows) {
    SCOPED_TRACE((r.camera ? "camera " : "amplifier ") + std::to_string(r.property));
    long min = 0, max = 0, step = 0, def = 0, flags = 0;
    ASSERT_EQ(p.GetRange(r, &min, &max, &step, &def, &flags), S_OK);
    EXPECT_EQ(min, r.min);
    EXPECT_EQ(max, r.max);
    EXPECT_EQ(step, r.step);
    EXPECT_EQ(def, r.def);
    EXPECT_EQ(flags, r.flags);
    long value = 0, now = 0;
    ASSERT_EQ(p.Get(r, &value, &now), S_OK);
    // The exposure switch is a menu in which manual has the value 1, so a test for non-zero would
    // take manual for automatic. The other switches are plain on or off.
    const bool autoOn = r.autoSwitch && (r.autoSwitch == V4L2_CID_EXPOSURE_AUTO
                                             ? cam_->Control(r.autoSwitch) != V4L2_EXPOSURE_MANUAL
                                             : cam_->Control(r.autoSwitch) != 0);
    EXPECT_EQ(now, autoOn ? 1 : 2);
    // Manual: the switch goes off first (the camera refuses the value while it is on).
    ASSERT_EQ(p.Set(r, r.write, 2), S_OK);
    ASSERT_EQ(p.Get(r, &value, &now), S_OK);
    EXPECT_EQ(value, r.write);
    EXPECT_EQ(now, 2);
    // Exposure is left out because the caller's value is a power of two: -5 is written to the
    // camera as 313. The next test checks that conversion.
    if (r.control != V4L2_CID_EXPOSURE_ABSOLUTE) {
      EXPECT_EQ(cam_->Control(r.control), r.write);
    }
    if (r.autoSwitch) {
      EXPECT_EQ(cam_->Control(r.autoSwitch), r.autoSwitch == V4L2_CID_EXPOSURE_AUTO ? V4L2_EXPOSURE_MANUAL : 0);
      // Switches back to automatic, with the default as a value that is surely in range. Only the
      // mode is checked afterwards, since the camera may then choose the value.
      ASSERT_EQ(p.Set(r, r.def, 1), S_OK);
      ASSERT_EQ(p.Get(r, &value, &now), S_OK);
      EXPECT_EQ(now, 1);
      // Aperture priority is the menu entry in which the camera sets the exposure time itself.
      EXPECT_EQ(cam_->Control(r.autoSwitch),
                r.autoSwitch == V4L2_CID_EXPOSURE_AUTO ? V4L2_EXPOSURE_APERTURE_PRIORITY : 1);
    } else {
      EXPECT_EQ(p.Set(r, r.write, 1), E_INVALIDARG) << "no automatic mode";
    }
    // One past either end must be refused, not clamped to the limit. The flags must name one mode:
    // 3 is a valid answer from GetRange but not a valid request.
    EXPECT_EQ(p.Set(r, r.max + 1, 2), E_INVALIDARG);
    EXPECT_EQ(p.Set(r, r.min - 1, 2), E_INVALIDARG);
    EXPECT_EQ(p.Set(r, r.write, 3), E_INVALIDARG);
  }
  // Properties the camera does not have (iris, colour enable, roll) and unknown ones.
  long a, b, c, d, e;
  EXPECT_LT(p.cam->GetRange(5, &a, &b, &c, &d, &e), 0);
  EXPECT_LT(p.cam->GetRange(2, &a, &b, &c, &d, &e), 0);
  EXPECT_LT(p.amp->GetRange(6, &a, &b, &c, &d, &e), 0);
  EXPECT_LT(p.amp->Get(99, &a, &b), 0);
  EXPECT_LT(p.cam->Set(5, 1, 2), 0);
  // Only the first output is null, so a single missing pointer is enough for the refusal.
  EXPECT_EQ(p.amp->GetRange(0, nullptr, &b, &c, &d, &e), E_POINTER);
  p.amp->Release();
  p.cam->Release();
}

TEST_F(Uvc, ExposureIsTheLogarithmOfSecondsBothWays) {
  s_ = Open(*cam_);
  ASSERT_NE(s_, nullptr);
  auto* cc = static_cast<IAMCameraControl*>(trelvo_get_interface(s_, &IID_IAMCameraControl));
  ASSERT_NE(cc, nullptr);
  long min = 0, max = 0, step = 0, def = 0, flags = 0;
  ASSERT_EQ(cc->GetRange(CameraControl_Exposure, &min, &max, &step, &def, &flags), S_OK);
  // Each whole exponent in the range must fit the camera's 3..2047 units. At -11 that is 4.88
  // units and at -3 it is 1250; -12 would give 2.44 and -2 would give 2500, both outside.
  for (long v = min; v <= max; ++v) {
    SCOPED_TRACE(v);
    ASSERT_EQ(cc->Set(CameraControl_Exposure, v, 2), S_OK);
    // The camera's 100 us units are 2^v seconds, rounded.
    EXPECT_EQ(cam_->Control(V4L2_CID_EXPOSURE_ABSOLUTE), std::lround(std::exp2(double(v)) * 1e4));
    long back = 0, f = 0;
    ASSERT_EQ(cc->Get(CameraControl_Exposure, &back, &f), S_OK);
    // Rounding to whole units must not shift the exponent: -11 is stored as 5 units, and
    // log2(0.0005) is about -10.97, nearest to -11.
    EXPECT_EQ(back, v);
  }
  // -5 is 1/32 s: 312.5 units, 313 on the camera.
  ASSERT_EQ(cc->Set(CameraControl_Exposure, -5, 2), S_OK);
  // lround takes halves away from zero, so 312.5 becomes 313 and not the even 312.
  EXPECT_EQ(cam_->Control(V4L2_CID_EXPOSURE_ABSOLUTE), 313);
  cc->Release();
}

// A real camera of this machine, when it has one: listed, opened, streaming.
TEST(UvcKernel, RealCameraStreamsWhenThereIsOne) {
  TestApp();
  // Chosen before trelvo_init, so the engine meets the machine's own device nodes from the start.
  trelvo::sim::UseKernelV4l2();
  TrelvoInit init{};
  init.msgFrameReady = kMsgReady;
  init.uvcEnabled = 1;
  ASSERT_EQ(trelvo_init(&init), 0);
  std::vector<TrelvoDeviceInfo> cams;
  // The copies still point at the texts kept by Listed, so it must not be called again before the
  // record below has been used.
  for (const auto& d : Listed())
    if (d.kind == 3) cams.push_back(d);
  if (cams.empty()) {
    // GTEST_SKIP returns from the test at once, so the engine has to be ended before it.
    trelvo_fini();
    GTEST_SKIP() << "no video capture device here";
  }
  UvcView view;
  const TrelvoSourceRecord rec{cams[0].id, cams[0].name, 3, 0, nullptr};
  TrelvoSource* s = trelvo_device(nullptr, ui::HandleOf(&view), 0, &rec);
  ASSERT_NE(s, nullptr) << "a listed camera opens (or is held by another program)";
  TrelvoCapability* caps = nullptr;
  EXPECT_GT(trelvo_get_capability(s, &caps), 0);
  trelvo_free_capability(caps);
  ASSERT_EQ(trelvo_start(s, 4, 3, 0), 0);
  // One frame is enough here: size, rate and picture depend on the camera at hand.
  EXPECT_TRUE(WaitFor([&] { return view.Count(kMsgReady) >= 1; }));
  trelvo_free(s);
  trelvo_fini();
}

}  // namespace
