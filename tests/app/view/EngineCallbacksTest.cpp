// The capture engine started by the main frame, its callbacks, and the live frame's in-use latch
// under engine threads while the frame closes.
#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/AppContext.h"
#include "app/camera/RoiPresets.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/EngineCallbacks.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/view/FrameUseLatch.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/registry/Registry.h"
#include "app/engine/Source.h"
#include "platform/ui/Message.h"
#include "tests/FakeClock.h"
#include "tests/app/TestUtil.h"
#include "tests/app/camera/ResolutionCam.h"
#include "sdk/include/BayerLayout.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

class OptionCam : public sim::ProbeCam {
 public:
  std::atomic<int> option{0};
  std::atomic<int> reads{0};
  bool failOption = false;
  std::vector<std::pair<int, int>> resolutions;
  std::vector<const char*> binnings;
  HRESULT get_Option(unsigned o, int* v) override {
    ++reads;
    if (o != 18 || failOption) return E_NOTIMPL;
    return *v = option.load(), S_OK;
  }
  int get_ResolutionNumber() override { return int(resolutions.size()); }
  HRESULT get_Resolution(unsigned i, int* w, int* h) override {
    if (i >= resolutions.size()) return E_INVALIDARG;
    return *w = resolutions[i].first, *h = resolutions[i].second, S_OK;
  }
  int get_BinningNumber() override { return int(binnings.size()); }
  HRESULT get_BinningValue(unsigned i, const char** v) override {
    if (i >= binnings.size()) return E_INVALIDARG;
    return *v = binnings[i], S_OK;
  }
};

std::unique_ptr<CMainFrame> MakeMainFrame(Profile* profile) {
  StartupContext ctx;
  ctx.exeDir = "/nonexistent/bin";
  ctx.identity.kestrix = "libkestrix.so";
  ctx.profile = profile;
  auto frame = std::make_unique<CMainFrame>(ctx);
  if (!frame->Create()) return nullptr;
  return frame;
}

}  // namespace

TEST(EngineStart, MainFrameStartsTheEngineWithItsRecordAndFinishesItWhenItGoes) {
  struct Case {
    std::optional<uint32_t> machineSwitch;
    bool demosaic;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{0x5C3E91u, true}, Case{0x5C3E92u, false}}) {
    TempProfile profile;
    if (c.machineSwitch) {
      ASSERT_EQ(profile.store->Set(reg::Scope::Machine, "SYSTEM", "OpencvDemosaic", reg::Value::Dword(*c.machineSwitch)), 0);
    }
    auto frame = MakeMainFrame(profile.profile.get());
    ASSERT_NE(frame, nullptr);
    const auto settings = trelvo::Settings();
    const TrelvoInit& init = *settings;
    EXPECT_EQ(init.notifyWindow, ui::HandleOf(frame.get()));
    EXPECT_EQ(std::u16string(init.cameraLibrary), u"/nonexistent/bin/libkestrix.so");
    EXPECT_EQ(init.msgFrameEvent, 1128u);
    EXPECT_EQ(init.msgFrameReady, 2124u);
    EXPECT_EQ(init.msgDeviceList, 1164u);
    EXPECT_EQ(init.onFrame, &OnEngineFrame);
    EXPECT_EQ(init.onWait, &OnEngineWait);
    EXPECT_EQ(init.onResolutionKeys, &OnEngineResolutionKeys);
    EXPECT_EQ(init.onDemosaic != nullptr, c.demosaic);
    PumpEvents();  // the engine's first device list message is taken
    frame.reset();
    EXPECT_EQ(trelvo::Settings()->onFrame, nullptr);
    TrelvoDeviceInfo* list = trelvo_enum_device();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->id, nullptr) << "the engine still runs";
    trelvo_free_dsvi(list);
  }
}

TEST(EngineCallbacks, DemosaicMethodFollowsTheCameraOption) {
  struct Case {
    int option;
    bool fail;
    int depth;
    int method;
  };
  const Case cases[] = {{0, false, 8, 0}, {4, false, 8, 2}, {4, false, 12, 2}, {1, false, 8, 1},
                        {1, false, 12, 0}, {2, false, 8, 0}, {4, true, 8, 0}};
  for (const Case& c : cases) {
    OptionCam cam;
    cam.option = c.option;
    cam.failOption = c.fail;
    EXPECT_EQ(DemosaicMethod(&cam, c.depth), c.method) << c.option << "/" << c.depth;
  }
  EXPECT_EQ(DemosaicMethod(nullptr, 8), 0);
}

TEST(EngineCallbacks, DefaultRegionsAreSixteenByteRectanglesFromTheEngineAllocator) {
  TempProfile profile;
  Profile* before = Env().profile;
  Env().profile = profile.profile.get();
  panetest::ResolutionCam cam;
  EXPECT_EQ(OnEngineResolutionKeys(nullptr), nullptr);
  // No presets: a zero rectangle per resolution.
  auto* table = static_cast<int32_t*>(OnEngineResolutionKeys(&cam));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::count(table, table + 12, 0), 12);
  std::free(table);
  // The default preset of resolution 1 fills its entry; other presets do not.
  cam.eSize = 1;
  SaveRoiPresets(profile.profile.get(), {{0, 0, 64, 64, 0, "a"}, {8, 16, 72, 80, 1, "b"}}, &cam);
  table = static_cast<int32_t*>(OnEngineResolutionKeys(&cam));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::vector<int32_t>(table + 4, table + 8), (std::vector<int32_t>{8, 16, 72, 80}));
  EXPECT_EQ(table[0], 0);
  std::free(table);
  Env().profile = before;
}

TEST(EngineCallbacks, WaitDialogCountsSecondsAndEndsAfterTheTime) {
  win::FakeClock clock;
  win::SetDefaultClock(&clock);
  {
    CWaitDlg dlg(3000);
    EXPECT_EQ(dlg.LabelText(), "3");
    clock.AdvanceMs(2000);
    dlg.Tick();
    EXPECT_EQ(dlg.LabelText(), "2/3");
    EXPECT_EQ(dlg.result(), 0);
    dlg.setResult(-1);
    clock.AdvanceMs(1001);
    dlg.Tick();
    EXPECT_EQ(dlg.result(), int(QDialog::Rejected));
  }
  win::SetDefaultClock(nullptr);
  // Off the user-interface thread nothing is shown: the wait counts as cancelled.
  int result = -1;
  std::thread([&] { result = OnEngineWait(5000); }).join();
  EXPECT_EQ(result, int(QDialog::Rejected));
}

TEST(FrameUseLatchTest, CloseWaitsForTheCallInsideAndRefusesNewOnes) {
  FrameUseLatch latch;
  std::atomic<bool> inside{false}, release{false}, closed{false};
  std::thread engine([&] {
    FrameUseGuard use(latch);
    ASSERT_TRUE(use);
    inside = true;
    while (!release) std::this_thread::yield();
  });
  while (!inside) std::this_thread::yield();
  std::thread closer([&] {
    latch.CloseAndWait();
    closed = true;
  });
  while (!latch.waiting) std::this_thread::yield();
  EXPECT_FALSE(FrameUseGuard(latch));  // no entry while closing
  EXPECT_FALSE(closed);
  release = true;
  engine.join();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(latch.count, 0);
  latch.Reopen();
  EXPECT_TRUE(FrameUseGuard(latch));
}

// A frame without a mosaic is not demosaiced: the image library is not asked.
TEST(EngineCallbacks, DemosaicTakesOnlyMosaicFrames) {
  const int w = 16, h = 8;
  std::vector<uint8_t> raw(size_t(w) * h, 100);
  std::vector<uint8_t> out(size_t(w) * 3 * h);
  EXPECT_EQ(OnEngineDemosaic(BayerFourCC(1), w, h, raw.data(), out.data(), 8, nullptr), 0);
  EXPECT_EQ(out[0], 100);
  for (uint32_t fourcc : {kFourCCGrey, 0x12345678u}) {
    EXPECT_LT(OnEngineDemosaic(fourcc, w, h, raw.data(), out.data(), 8, nullptr), 0) << std::hex << fourcc;
  }
}

// Frames with their demosaic keep arriving on an engine thread while live windows open their
// source with their sink, get their camera, drop it and close; the callbacks reach each window's
// sink only, and nothing they touch may be gone meanwhile.
TEST(EngineCallbacks, CallbacksOnAnEngineThreadWhileLiveWindowsClose) {
  TempProfile profile;
  // The machine switch that has the engine demosaic through the application.
  ASSERT_EQ(profile.store->Set(reg::Scope::Machine, "SYSTEM", "OpencvDemosaic", reg::Value::Dword(0x5C3E91u)), 0);
  auto main = MakeMainFrame(profile.profile.get());
  ASSERT_NE(main, nullptr);
  ASSERT_NE(trelvo::Settings()->onDemosaic, nullptr);
  g_mainFrame = main.get();
  Env().app->mainWindow = main.get();
  main->show();
  InstallImageWindows(main.get(), profile.profile.get(), {false, 0, 0, -1, 8});
  OptionCam cam;
  cam.option = 4;
  trelvo::FakeEngine::Options o;
  o.width = 16, o.height = 8;
  o.camera = static_cast<ICam*>(&cam);
  o.rawFourcc = BayerFourCC(1), o.rawBits = 8;
  trelvo::FakeEngine engine(o);
  std::atomic<bool> stop{false};
  std::thread frames([&] {
    while (!stop) engine.PushFrame(1, 2, 3);
  });
  for (int round = 0; round < 40; ++round) {
    CScopeFrame* live = CreateChildFrame(kLive);
    ASSERT_NE(live, nullptr);
    SetActiveCaptureFrame(live);
    TrelvoSourceRecord rec{u"cam-1", u"Camera", 1, 0, nullptr};
    live->engineSource = trelvo_device(nullptr, nullptr, 0, &rec, live->EngineSink());
    ASSERT_NE(live->engineSource, nullptr);
    live->sourceKind = 1;
    live->ShareSourceWithEngine();
    ASSERT_EQ(trelvo_start(live->engineSource, 4, 3, 0), 0);
    live->camera = static_cast<ICam*>(&cam);
    live->ShareSourceWithEngine();
    // The demosaic callback has reached this window's camera through its sink (the frame
    // callback reads the sink itself: a freed one shows under the sanitizer).
    const int before = cam.reads;
    for (int i = 0; i < 200 && cam.reads == before; ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (round % 2) {
      live->camera = nullptr;  // the camera goes first
      live->ShareSourceWithEngine();
    }
    // The window frees its source as it goes, while frames still come.
    live->CloseFrame(false);
    PumpEvents();
  }
  stop = true;
  frames.join();
  EXPECT_GT(cam.reads.load(), 0) << "the demosaic read the camera through the sink";
  EXPECT_EQ(g_activeCaptureFrame, nullptr);
  main.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
}
