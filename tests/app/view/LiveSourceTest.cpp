// Live windows over the capture engine with fake sources: open requests, start failures and
// the engine's events in the view, on the offscreen platform.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "app/frame/ChildFrames.h"
#include "app/core/LengthUnits.h"
#include "app/measure/settings/MeasureModule.h"
#include "app/shell/AppCommands.h"
#include "app/view/LiveRulerScale.h"
#include "tests/app/view/UnitIndices.h"
#include "app/core/ErrorReport.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/view/CaptureEnv.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/SourceLifeCycle.h"
#include "app/camera/TriggerState.h"
#include "app/view/ViewEnv.h"
#include "tests/app/view/ModuleFakes.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/base/DeviceModel.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Counts the private messages a window receives and the threads they run on.
class MessageLog : public QObject {
 public:
  explicit MessageLog(QObject* target) { target->installEventFilter(this); }
  int Count(UINT msg) const { return int(std::count(msgs.begin(), msgs.end(), msg)); }
  std::vector<UINT> msgs;
  bool offThread = false;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (const ui::MessageEvent* m = ui::MessageOf(e)) {
      msgs.push_back(m->msg);
      if (QThread::currentThread() != qApp->thread()) offThread = true;
    }
    return false;
  }
};

std::unique_ptr<ui::Boxed<CameraOpenRequest>> Request(const QString& id, const QString& name,
                                                      const void* model = nullptr) {
  return std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{id, name, 1, 0, model});
}

class LiveSourceTest : public ::testing::Test {
 protected:
  void Start(trelvo::FakeEngine::Options o = {}) {
    TrelvoInit init{};
    init.msgFrameEvent = 1128;
    init.msgEngineEvent = 1131;
    init.msgRecordState = 1126;
    init.msgFrameReady = 2124;
    init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    fake_ = std::make_unique<trelvo::FakeEngine>(o);
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    TheCameraPane().setActivityFlags = [this](bool on, uint32_t bits) { activity_ = on ? activity_ | bits : activity_ & ~bits; };
    TheCameraPane().onCameraChanged = [this](TrelvoSource* s, void*, int kind, int family, const void*) {
      paneSource_ = s, paneKind_ = kind, paneFamily_ = family;
    };
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    TheCameraPane() = CameraPaneLink{};
    prompter_.reset();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    fake_.reset();
    trelvo_fini();
  }

  // A camera opened through the main frame's request: its live window, started.
  CScopeFrame* OpenCamera(const QString& id = "cam-1", const QString& name = "Camera A",
                          const void* model = nullptr) {
    ui::Post(frame_.get(), msg::kCreateLiveWindow, 0, 0, Request(id, name, model));
    PumpEvents();
    return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  }

  TempProfile profile_;
  std::unique_ptr<trelvo::FakeEngine> fake_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
  uint32_t activity_ = 0;
  TrelvoSource* paneSource_ = nullptr;
  int paneKind_ = -1;
  int paneFamily_ = -1;
};

TEST_F(LiveSourceTest, CameraOpensInItsWindowAndAnyOpenRequestWhileItRunsIsDropped) {
  Start();
  CScopeFrame* live = OpenCamera();
  ASSERT_NE(live, nullptr);
  TrelvoSource* source = live->EngineSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(trelvo_get_state(source), 1);
  EXPECT_EQ(paneSource_, source);
  EXPECT_EQ(paneKind_, 1);
  EXPECT_EQ(live->DisplayName(), "Camera A");
  EXPECT_EQ(live->SubWindow()->windowTitle(), "Video [Camera A]");
  EXPECT_EQ(fake_->Opened(), std::vector<std::u16string>{u"cam-1"});

  // Every kind of request is refused while the source runs, and paused counts as running.
  struct Case {
    UINT msg;
    LPARAM l;
    const char* text;
  } cases[] = {{msg::kOpenCameraInWindow, 0, nullptr},
               {msg::kOpenSourceInWindow, 0, "/v/clip.avi"},
               {msg::kOpenSourceInWindow, 1, "rtsp://h/s"},
               {1158, 0, "broadcast"}};
  // Every request first closes the calibration dialog and returns reticle placement to Track.
  int closes = 0;
  auto dialog = std::make_unique<fakes::ProvidedCalibrationDialog>();
  (*dialog)->close = [&](CScopeView*) { ++closes; };
  for (int paused = 0; paused < 2; ++paused) {
    if (paused) {
      ASSERT_EQ(trelvo_put_state(source, 2), 0);
    }
    for (const Case& c : cases) {
      live->View()->SetToolMode(4);
      const int closed = closes;
      if (c.text) ui::Post(live, c.msg, 0, c.l, std::make_unique<ui::Boxed<QString>>(c.text));
      else ui::Post(live, c.msg, 0, 0, Request("cam-2", "Camera B"));
      PumpEvents();
      EXPECT_EQ(live->EngineSource(), source) << c.msg << " " << paused;
      EXPECT_EQ(fake_->Opened().size(), 1u) << c.msg << " " << paused;
      EXPECT_EQ(live->DisplayName(), "Camera A");
      EXPECT_EQ(live->View()->ToolMode(), 0) << c.msg;
      EXPECT_EQ(closes, closed + 1) << c.msg;
    }
  }
  dialog.reset();

  // A stopped source is replaced; the old one is freed and the new one started.
  ASSERT_EQ(trelvo_stop(source, 0), 0);
  PumpEvents();
  ui::Post(live, msg::kOpenCameraInWindow, 0, 0, Request("cam-2", "Camera B"));
  PumpEvents();
  ASSERT_EQ(fake_->Opened().size(), 2u);
  EXPECT_EQ(fake_->Opened()[1], u"cam-2");
  ASSERT_NE(live->EngineSource(), nullptr);
  EXPECT_EQ(trelvo_get_state(live->EngineSource()), 1);
  EXPECT_EQ(live->DisplayName(), "Camera B");
  EXPECT_EQ(fake_->PushFrame(1, 2, 3), 1);  // only the new source gets frames

  // Two requests taken before either opened: one source opens, none is left behind.
  ASSERT_EQ(trelvo_stop(live->EngineSource(), 0), 0);
  PumpEvents();
  ui::Post(live, msg::kOpenCameraInWindow, 0, 0, Request("cam-3", "Camera C"));
  ui::Post(live, msg::kOpenCameraInWindow, 0, 0, Request("cam-4", "Camera D"));
  PumpEvents();
  ASSERT_EQ(fake_->Opened().size(), 3u);
  EXPECT_EQ(fake_->Opened()[2], u"cam-4");
  EXPECT_EQ(live->DisplayName(), "Camera D");
  EXPECT_EQ(fake_->PushFrame(1, 2, 3), 1);

  // Closing the window lets the source go and tells the pane.
  live->CloseFrame(false);
  PumpEvents();
  EXPECT_EQ(fake_->PushFrame(1, 2, 3), 0);
  EXPECT_EQ(paneSource_, nullptr);
  EXPECT_EQ(paneKind_, 0);
  EXPECT_EQ(g_activeCaptureFrame, nullptr);
}

// A length unit chosen in the main window reaches the live window's engine: the scale bar burnt
// into the next frame is measured in the new unit, and is gone again for pixels.
TEST_F(LiveSourceTest, AUnitChosenInTheMainWindowHandsTheLiveScaleToTheEngine) {
  ResetLengthUnitsForTest();
  SetMeasureChangeHook([](int code, QWidget* view, void*) { RouteMeasureChange(code, view); });
  trelvo::FakeEngine::Options o;
  o.width = 400, o.height = 300;
  Start(o);
  CScopeFrame* live = OpenCamera();
  ASSERT_NE(live, nullptr);
  TrelvoSource* source = live->EngineSource();
  ASSERT_NE(source, nullptr);
  // The engine's text record: the bar shown in yellow at the bottom left.
  struct {
    int32_t position = 3, fontSize = 0, weight = 0, background = 0, barSize = 0, barShown = 1, magnificationShown = 0;
    uint32_t barColour = 0x00FFFF;
    int32_t dateType = 0;
    uint32_t dateColour = 0;
    int32_t clarityShown = 0;
    uint32_t clarityColour = 0;
  } text;
  static_assert(sizeof(text) == 48);
  ASSERT_EQ(trelvo_put_markertxt(source, &text), 0);
  // Two micrometres a preview pixel.
  CaptureSizeRecord& c = g_captureSizes;
  c.fullWidth = c.stillFullWidth = c.stillWidth = 800, c.fullHeight = 600;
  c.previewWidth = 400, c.previewHeight = 300;
  c.binning = c.sensorBinningX = c.sensorBinningY = 1;
  c.liveCalibration = 1e6;
  // The longest run of bar colour in a frame the engine burns now.
  const auto bar = [&] {
    EXPECT_EQ(fake_->PushFrame(0, 0, 0), 1);
    int best = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0, run = 0; x < 400; ++x) {
        uint16_t rgb[3] = {};
        run = trelvo_get_pixel(source, x, y, rgb) == 0 && rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 0 ? run + 1 : 0;
        best = std::max(best, run);
      }
    return best;
  };
  for (const int unit : {kUm, kMm, 0}) {
    SCOPED_TRACE(unit);
    ui::Post(frame_.get(), msg::kCommand, cmd::kFirstLengthUnit + uint32_t(unit));
    PumpEvents();
    ASSERT_EQ(currentLengthUnit, unit);
    const int want = ComputeLiveScaleBar(false).previewLength;
    EXPECT_EQ(want > 0, unit != 0);
    EXPECT_EQ(bar(), want);
  }
  SetMeasureChangeHook(nullptr);
  ResetCaptureSizes();
}

TEST_F(LiveSourceTest, StartFailureReachesTheMainFrameWithItsReason) {
  struct Case {
    bool file;
    uint32_t code;
    QString expected;
  } cases[] = {
      // A camera: the system text, the busy key, the code and the name.
      {false, 0x800700AA, "The requested resource is in use.\n" + LoText("ids_ebusy") + "\n0x800700aa\nCamera A"},
      // A camera that did not answer in time: the system text alone (no box at all would leave
      // the user with a window that vanished without a word).
      {false, 0x8001011F, "This operation returned because the timeout period expired.\n\n0x8001011f\nCamera A"},
      // A video file: the file key, the code and the file name without its folder.
      {true, 0x800700AA, LoText("ids_videofilestartfail") + "\n0x800700aa\nclip.avi"},
  };
  for (const Case& c : cases) {
    trelvo::FakeEngine::Options o;
    o.startResult = HRESULT(c.code);
    Start(o);
    script_.shown.clear();
    if (c.file)
      ui::Post(frame_.get(), msg::kCreatePlaybackWindow, 0, 0, std::make_unique<ui::Boxed<QString>>("/videos/clip.avi"));
    else
      ui::Post(frame_.get(), msg::kCreateLiveWindow, 0, 0, Request("cam-1", "Camera A"));
    PumpEvents();
    ASSERT_EQ(script_.shown.size(), 1u) << c.file;
    EXPECT_EQ(script_.shown[0].text, c.expected);
    EXPECT_EQ(script_.shown[0].icon, ui::Icon::Warning);
    // The failed window went away and no source is left behind.
    EXPECT_EQ(g_activeCaptureFrame, nullptr);
    EXPECT_TRUE(frame_->MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(fake_->PushFrame(1, 2, 3), 0);
    TearDown();
  }
}

// At open a camera whose model has I/O lines and a trigger is asked for trigger mix, the
// hardware sequencer, the exposure-active output and the UART, each on its own: a camera may
// have a UART or a sequencer without trigger mix (and the trigger sheet then shows the
// advanced page).
TEST_F(LiveSourceTest, TriggerCapabilitiesAreEachReadOnTheirOwnAtOpen) {
  struct Case {
    const char* what;
    uint32_t lines;
    uint64_t trigger;
    int mix;
    HRESULT io, sequencer;
    bool mixSupported, uart, ioAdvanced, hasSequencer;
  };
  const uint64_t kBoth = FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL;
  const Case cases[] = {
      {"UART and exposure-active output without mix", 2, kBoth, 0, S_OK, E_NOTIMPL, false, true, true, false},
      {"sequencer without mix", 2, FLAG_TRIGGER_SOFTWARE, 0, E_NOTIMPL, S_OK, false, false, false, true},
      {"everything", 4, kBoth, 1, S_OK, S_OK, true, true, true, true},
      {"no I/O lines: nothing asked", 0, kBoth, 1, S_OK, S_OK, false, false, false, false},
      {"no trigger: nothing asked", 4, 0, 1, S_OK, S_OK, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ProbeCam cam;
    cam.namedValues["triggermix"] = c.mix;
    cam.SetAnswer(sim::Iface::ICam, 109, c.io);  // IoControl
    cam.options[51].read = c.sequencer;
    DeviceModel model{};
    model.name = u"Probe";
    model.flag = c.trigger;
    model.ioctrol = c.lines;
    cam.model = &model;
    trelvo::FakeEngine::Options o;
    o.camera = static_cast<ICam*>(&cam);
    Start(o);
    CScopeFrame* live = OpenCamera("cam-1", "Probe", &model);
    ASSERT_NE(live, nullptr);
    ASSERT_NE(live->EngineSource(), nullptr);
    const OpenCameraFlags& f = TheOpenCameraFlags();
    EXPECT_EQ(TheTriggerState().mixSupported, c.mixSupported);
    EXPECT_EQ(f.uart, c.uart);
    EXPECT_EQ(f.ioAdvanced, c.ioAdvanced);
    EXPECT_EQ(f.sequencer, c.hasSequencer);
    TearDown();
  }
}

// A camera of the second library with a lens of effective focal length (device flag 0x10000)
// reaches the camera pane with family bit 0x200; without that flag it does not.
TEST_F(LiveSourceTest, SecondLibraryLensCameraReachesThePaneWithTheFocusFamilyBit) {
  for (uint32_t deviceFlags : {0x10000u, 0x20u}) {
    SCOPED_TRACE(deviceFlags);
    int handle = 0;
    trelvo::FakeEngine::Options o;
    o.camera = &handle;
    Start(o);
    void* asked = nullptr;
    Capture().libraryDeviceFlags = [&](void* camera) { return asked = camera, deviceFlags; };
    ui::Post(frame_.get(), msg::kCreateLiveWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"lib-1", "Library", 2, 0, nullptr}));
    PumpEvents();
    EXPECT_EQ(paneKind_, 2);
    EXPECT_EQ(asked, &handle);
    EXPECT_EQ(paneFamily_ & 0x200, (deviceFlags & 0x10000) ? 0x200 : 0);
    Capture().libraryDeviceFlags = nullptr;
    TearDown();
  }
}

TEST_F(LiveSourceTest, ViewFollowsTheEngineEvents) {
  trelvo::FakeEngine::Options o;
  o.width = 60;
  o.height = 30;
  Start(o);
  CScopeFrame* live = OpenCamera();
  ASSERT_NE(live, nullptr);
  CScopeView* view = live->View();
  MessageLog viewLog(view), frameLog(live);

  // The start event (1131) read the sizes; the grey region is the middle third.
  EXPECT_EQ(g_captureSizes.previewWidth, 60);
  EXPECT_EQ(g_captureSizes.previewHeight, 30);
  EXPECT_EQ(g_captureSizes.fullWidth, 60);

  // Frames pushed on another thread arrive as posted messages on the interface thread.
  std::thread engine([this] {
    for (int i = 0; i < 5; ++i) fake_->PushFrame(10, 20, 30);
  });
  engine.join();
  PumpEvents();
  EXPECT_EQ(viewLog.Count(2124), 5);
  EXPECT_FALSE(viewLog.offThread);

  // A second start event with the same sizes ends at the comparison: nothing goes to the frame.
  ui::Post(view, 1131, 1, 1);
  PumpEvents();
  EXPECT_EQ(frameLog.Count(1131), 0);
  // Without the size flags the regions and layout are refreshed and the frame is told.
  activity_ = 2;
  ui::Post(view, 1131, 0, 0);
  PumpEvents();
  EXPECT_EQ(frameLog.Count(1131), 1);
  EXPECT_EQ(activity_ & 2, 0u);

  // A resolution change re-reads preview and still sizes.
  g_captureSizes.previewWidth = 10;
  g_captureSizes.stillWidth = 0;
  ui::Post(view, 1128, WPARAM(0x8001), 0);
  PumpEvents();
  EXPECT_EQ(g_captureSizes.previewWidth, 60);
  EXPECT_EQ(g_captureSizes.stillWidth, 60);

  // The record state event sets the pane's recording and broadcasting bits from the engine.
  activity_ = 1 | 16;
  ui::Post(view, 1126, 0, 0);
  PumpEvents();
  EXPECT_EQ(activity_, 0u);

  // A camera that ends its stream stops the source.
  ui::Post(view, 1128, WPARAM(intptr_t(129)), 0);
  PumpEvents();
  EXPECT_EQ(trelvo_get_state(live->EngineSource()), 3);

  // A still-image view ignores the engine's events.
  CScopeFrame* still = CreateChildFrame(kStill);
  ASSERT_NE(still, nullptr);
  ui::Post(still->View(), 1128, WPARAM(0x8001), 0);
  ui::Post(still->View(), 1131, 1, 1);
  g_captureSizes.previewWidth = 10;
  PumpEvents();
  EXPECT_EQ(g_captureSizes.previewWidth, 10);
}

TEST(LiveSourceRules, EngineOutputSizeAndTriggerMode) {
  struct Size {
    int w, h, rotation, binning, outW, outH;
  } sizes[] = {
      {1001, 601, 270, 3, 200, 332},  // swapped, divided, made even
      {1920, 1080, 0, 1, 1920, 1080},
      {1000, 600, 90, 1, 600, 1000},
      {1001, 600, 0, 2, 500, 300},
  };
  for (const Size& s : sizes) {
    int w = 0, h = 0;
    EngineOutputSize(s.w, s.h, s.rotation, s.binning, w, h);
    EXPECT_EQ(w, s.outW) << s.w << "x" << s.h;
    EXPECT_EQ(h, s.outH) << s.w << "x" << s.h;
  }
  struct Trigger {
    int stored;
    bool developer, software, external;
    int mode;
  } triggers[] = {
      {1, true, true, false, 1}, {2, true, true, true, 2}, {2, true, true, false, 1},
      {3, true, true, true, 0},  {1, false, true, true, 0}, {1, true, false, false, 0},
  };
  for (const Trigger& t : triggers)
    EXPECT_EQ(TriggerModeFor(t.stored, t.developer, t.software, t.external), t.mode) << t.stored;
  EXPECT_EQ(HisFamilyFlags(10), 18);
  EXPECT_EQ(HisFamilyFlags(11), 50);
  EXPECT_EQ(HisFamilyFlags(5), 6);
}

// The colour the live window paints in the middle of the visible part of its image, over a
// back buffer that still holds other pixels (the window paints opaquely, without a background).
std::string LiveAreaColour(CScopeView* v) {
  const QRect shown = v->GetImageRect().translated(-v->ScrollPosition()) & v->viewport()->rect();
  if (shown.isEmpty()) return "nothing shown";
  QImage buffer(v->viewport()->size(), QImage::Format_RGB32);
  buffer.fill(Qt::magenta);
  v->viewport()->render(&buffer);
  return buffer.pixelColor(shown.center()).name().toStdString();
}

TEST_F(LiveSourceTest, TheLiveAreaIsBlackWhenTheEngineCannotDrawAndTheNextFrameDrawsAgain) {
  Start();
  CScopeFrame* live = OpenCamera();
  ASSERT_NE(live, nullptr);
  CScopeView* v = live->View();
  const std::string black = "#000000";

  // Started, no frame yet: nothing to draw.
  EXPECT_EQ(LiveAreaColour(v), black);
  ASSERT_EQ(fake_->PushFrame(30, 200, 10), 1);
  PumpEvents();
  EXPECT_EQ(LiveAreaColour(v), QColor(10, 200, 30).name().toStdString());

  // A larger resolution is announced while the engine still holds the small frame: the part
  // scrolled to lies outside it, so the draw fails and the old pixels are not shown.
  UpdatePreviewSizes(4000, 3000, 0, 0);
  v->UpdateLiveLayout();
  v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->maximum());
  v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum());
  ASSERT_GT(v->ScrollPosition().x(), 64);
  EXPECT_EQ(LiveAreaColour(v), black);

  // Back at the frames' size, the next frame is drawn.
  UpdatePreviewSizes(64, 48, 0, 0);
  v->UpdateLiveLayout();
  ASSERT_EQ(fake_->PushFrame(220, 50, 40), 1);
  PumpEvents();
  EXPECT_EQ(LiveAreaColour(v), QColor(40, 50, 220).name().toStdString());
}

}  // namespace
