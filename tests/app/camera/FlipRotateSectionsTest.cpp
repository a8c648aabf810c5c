// Flip and rotation sections on a real pane: each backend of the flip table, the frame's flip
// message, and the rotation locks while activities run.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/FlipRotateSections.h"
#include "app/camera/HarvexEntries.h"
#include "app/camera/TriggerState.h"
#include "app/view/SourceLifeCycle.h"
#include "tests/sim/ProbeCam.h"

#include <gtest/gtest.h>

using namespace panetest;

namespace {

// Drives both sections through real button clicks and compares the calls that reach the backend
// with the messages captured for the frame. A camera goes in through OnCameraChanged, Created
// fetches the section by class name and group id, and RefreshFromCamera or an activity flag makes
// it read the hardware again. Logs are emptied right before the step under test, so call order
// matters: open, drain, act, compare. The harvex backend is a table of plain functions, so its
// device record and call log are globals that need a reset in each round.
std::vector<std::string> FlipRotateTestSectionsOnly() { return ClassesOtherThan({"CCameraFlipDlg", "CCameraRotateDlg"}); }

TEST(FlipSection, SdkCameraWritesEachAxisAndTellsTheFrame) {
  PaneFixture f(false, FlipRotateTestSectionsOnly());
  CCameraPane& p = f.Make();
  sim::ProbeCam cam;
  cam.SetAnswer(sim::Iface::ICam, 45, E_FAIL);  // get_VFlip fails: the box stays
  const auto model = ModelOf(0);
  p.OnCameraChanged(FakeHandle(), &cam, kBackendSdk, 0, model.data());
  CCameraBaseDlg* s = Created(p, "CCameraFlipDlg", 444);
  EXPECT_TRUE(Enabled(s, 1396) && Enabled(s, 1398));
  // Drops whatever opening the section sent, so the comparison below sees the two clicks alone.
  f.capture.Take();
  Button(s, 1396)->click();
  Button(s, 1398)->click();
  EXPECT_EQ(Calls(cam, 48), 1u);  // put_HFlip
  EXPECT_EQ(Calls(cam, 46), 1u);  // put_VFlip
  // The wParam names the clicked axis: 1 for the horizontal box 1396, 2 for the vertical box 1398.
  EXPECT_EQ(f.capture.Take(), (std::vector<Receiver::Msg>{{1154, 1, 0}, {1154, 2, 0}}));
  // A preset reload re-reads the boxes and then tells the frame with wParam 0.
  const size_t reads = Calls(cam, 47);
  p.BroadcastSettingsReloaded(0);
  EXPECT_EQ(Calls(cam, 47), reads + 1);
  // The vertical read is set to fail, so this check mark is the one the click left, not a value
  // from the camera.
  EXPECT_TRUE(Button(s, 1398)->isChecked());
  EXPECT_EQ(f.capture.Take(), (std::vector<Receiver::Msg>{{1154, 0, 0}}));
  // No camera: both boxes disabled.
  p.OnCameraChanged(nullptr, nullptr, kBackendNone, 0, nullptr);
  s->RefreshFromCamera();
  EXPECT_FALSE(Enabled(s, 1396) || Enabled(s, 1398));
}

HarvexDeviceRecord g_flipDevice{};
std::vector<std::string> g_flipCalls;
HarvexDeviceRecord FlipGetDevice(void*) { return g_flipDevice; }
// Answers 1 for parameter 36 and 0 for the rest, which makes the vertical box checked and the
// horizontal one clear.
int32_t FlipGetPara(void*, int32_t p, int32_t* v) {
  g_flipCalls.push_back("get_Para " + std::to_string(p));
  *v = p == 36;
  return 0;
}
int32_t FlipPutPara(void*, int32_t p, int32_t v) {
  g_flipCalls.push_back("put_Para " + std::to_string(p) + "=" + std::to_string(v));
  return 0;
}
int32_t GetVFlip(void*, int32_t* v) {
  g_flipCalls.push_back("get_VFlip");
  *v = 0;
  return -1;
}
int32_t PutVFlip(void*, int32_t v) {
  g_flipCalls.push_back("put_VFlip=" + std::to_string(v));
  return 0;
}

TEST(FlipSection, HarvexCameraUsesTheParameterOrTheLibrarysOwnEntry) {
  for (int readOnly : {0, 1}) {
    PaneFixture f(false, FlipRotateTestSectionsOnly());
    f.env.harvex.getDevice = &FlipGetDevice;
    f.env.harvex.getPara = &FlipGetPara;
    f.env.harvex.putPara = &FlipPutPara;
    f.env.harvex.getVFlip = &GetVFlip;
    f.env.harvex.putVFlip = &PutVFlip;
    CCameraPane& p = f.Make();
    g_flipDevice = {};
    // A read-only parameter 36 sends the vertical flip to the library's own entry, while parameter
    // 37 serves the horizontal one in both rounds.
    g_flipDevice.params[36].readOnly = readOnly;
    int handle = 0;
    p.OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
    CCameraBaseDlg* s = Created(p, "CCameraFlipDlg", 444);
    g_flipCalls.clear();
    s->RefreshFromCamera();
    // Parameter 36 reads as mirrored; the library's own entry fails and leaves the box.
    EXPECT_EQ(Button(s, 1398)->isChecked(), readOnly == 0);
    f.capture.Take();
    Button(s, 1398)->click();
    // One refresh and one click in order, vertical read before horizontal. With a writable
    // parameter the box was read as 1, so the click writes 0; with the failing entry it was still
    // clear, so the click writes 1.
    const std::vector<std::string> want =
        readOnly ? std::vector<std::string>{"get_VFlip", "get_Para 37", "put_VFlip=1"}
                 : std::vector<std::string>{"get_Para 36", "get_Para 37", "put_Para 36=0"};
    EXPECT_EQ(g_flipCalls, want) << readOnly;
    EXPECT_EQ(f.capture.Take(), (std::vector<Receiver::Msg>{{1154, 2, 0}}));
  }
}

TEST(FlipSection, EngineDevicesByFamily) {
  // The horizontal and vertical numbers are parameter ids within the kind. Two rows carry two
  // family bits to pin the precedence: fbs with his must use kind 'f' and parameters 3 and 4, not
  // 'h' with 2 and 3.
  struct Case {
    uint32_t family;
    char kind;
    int horizontal, vertical;
  };
  // fbs is tested first, then his, then sam.
  const Case cases[] = {{kFamilyFbs | kFamilyHis, 'f', 3, 4}, {kFamilyHis | kFamilySam, 'h', 2, 3}, {kFamilySam, 's', 22, 21}};
  for (const Case& c : cases) {
    EngineDevice dev;
    ASSERT_TRUE(dev.source);
    // Only the vertical parameter is seeded, so a section that mixed up the two ids would check
    // the wrong box.
    dev.device->values[{c.kind, c.vertical}] = 1;
    PaneFixture f(false, FlipRotateTestSectionsOnly());
    CCameraPane& p = f.Make();
    p.OnCameraChanged(dev.source, nullptr, kBackendEngine, c.family, nullptr);
    CCameraBaseDlg* s = Created(p, "CCameraFlipDlg", 444);
    s->RefreshFromCamera();
    EXPECT_TRUE(Button(s, 1398)->isChecked()) << c.kind;
    EXPECT_FALSE(Button(s, 1396)->isChecked()) << c.kind;
    f.capture.Take();
    dev.device->puts.clear();
    Button(s, 1396)->click();
    EXPECT_EQ(dev.device->puts, (std::vector<std::tuple<char, int, int32_t>>{{c.kind, c.horizontal, 1}})) << c.kind;
    EXPECT_EQ(f.capture.Take(), (std::vector<Receiver::Msg>{{1154, 1, 0}})) << c.kind;
  }
  // Any other device: the engine's own flip word, and no message to the frame.
  EngineDevice dev;
  PaneFixture f(false, FlipRotateTestSectionsOnly());
  CCameraPane& p = f.Make();
  p.OnCameraChanged(dev.source, nullptr, kBackendEngine, 0, nullptr);
  CCameraBaseDlg* s = Created(p, "CCameraFlipDlg", 444);
  f.capture.Take();
  Button(s, 1398)->click();
  // Vertical is bit 2 and horizontal bit 1 of the word, so the second click must keep the first
  // bit: 2, then 2 + 1 = 3.
  EXPECT_EQ(trelvo_get_flip(dev.source), 2);
  Button(s, 1396)->click();
  EXPECT_EQ(trelvo_get_flip(dev.source), 3);
  EXPECT_TRUE(f.capture.Take().empty());
  // A restarted source re-reads the word.
  trelvo_put_flip(dev.source, 0, 1);
  // Both boxes are still checked from the clicks; the word was changed behind the section's back,
  // and this event is what makes it look again.
  p.SetActivityFlags(0, kEventSourceStarted);
  EXPECT_FALSE(Button(s, 1396)->isChecked());
  EXPECT_TRUE(Button(s, 1398)->isChecked());
}

TEST(RotateSection, ActivitiesLockTheTurnsThatSwapTheSize) {
  PaneFixture f(false, FlipRotateTestSectionsOnly());
  CCameraPane& p = f.Make();
  sim::ProbeCam cam;
  cam.optionsOnly = true;
  // Option 24 holds the angle in degrees, and 90 selects button 1207.
  cam.options[24].value = 90;
  const auto model = ModelOf(0);
  p.OnCameraChanged(FakeHandle(), &cam, kBackendSdk, 0, model.data());
  CCameraBaseDlg* s = Created(p, "CCameraRotateDlg", 1560);
  s->RefreshFromCamera();
  EXPECT_TRUE(Button(s, 1207)->isChecked());
  EXPECT_EQ(Button(s, 1029)->text(), QString::fromUtf8("270°"));
  auto enabled = [&] {
    return std::vector<bool>{Enabled(s, 1197), Enabled(s, 1207), Enabled(s, 1206), Enabled(s, 1029)};
  };
  p.SetActivityFlags(1, kActivityRecording);
  // From 90 degrees a turn to 270 keeps width and height, while the other two angles would
  // exchange them under a running recording.
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, true}));
  cam.options[24].value = 180;
  // The angle is read anew when an activity starts: at 180 the permitted pair flips over to 1197
  // and 1206.
  p.SetActivityFlags(1, kActivityLiveStacking);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true, false}));
  p.SetActivityFlags(0, kActivityRecording | kActivityLiveStacking);
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
  // Any triggered run disables every turn.
  TheTriggerState().runState = 4;
  p.SetActivityFlags(0, kEventTrigger);
  // The trigger state is shared beyond this pane, so it goes back to 0 at once. The buttons stay
  // disabled because nothing evaluates it again until the next event or refresh.
  TheTriggerState().runState = 0;
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
  // Bits outside the set change nothing; a refresh enables all four again.
  p.SetActivityFlags(0, kEventPropertyDialog1);
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
  s->RefreshFromCamera();
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true}));
  // No SDK camera: disabled.
  p.OnCameraChanged(nullptr, nullptr, kBackendNone, 0, nullptr);
  s->RefreshFromCamera();
  EXPECT_FALSE(Enabled(s, 1197));
}

}  // namespace
