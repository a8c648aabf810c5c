// Screenshots of the camera pane with its real sections on a virtual screen: a colour camera
// object over the simulated camera (layout 0) in both editions, and the simulated UVC camera
// through the engine.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraPane.h"
#include "app/camera/ExposureSectionParts.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Prompter.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/GlobalConfig.h"
#include "tests/TempDir.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/camera/SimUvcDevice.h"
#include "tests/sim/SimCameraObject.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace panetest;

namespace {

// Only the filter wheel is a stand-in; it needs the camera library and shows nothing here.
const std::vector<std::string> kStandIns = {"CCameraFwDlg"};

// The sections the layout shows were all built (none is missing from the picture).
bool Built(CCameraPane& pane, std::initializer_list<const char*> classes) {
  for (const char* cls : classes)
    if (CCameraBaseDlg* s = pane.Section(cls); !s || !s->Created()) return false;
  return true;
}

bool SavePane(CCameraPane& pane, const QString& path) {
  pane.resize(320, 900);
  pane.show();
  for (int i = 0; i < 20; ++i) PumpEvents();
  return pane.grab().save(path);
}

// A colour camera object of one still and two preview resolutions over the simulated camera.
int SdkShot(bool astronomy, const QString& path) {
  testutil::TempDir dir;
  reg::Registry::ResetSdk(std::make_unique<reg::Registry>("", (dir.path / "user.ini").string()));
  GlobalConfigResetForTest();
  DeviceModel model{};
  model.name = u"Sim Colour";
  model.flag = FLAG_CMOS | FLAG_RAW8;
  model.preview = 2;
  model.still = 1;
  model.res[0] = {640, 480};
  model.res[1] = {320, 240};
  model.framesize = 640 * 480 + 8192;
  model.mingain = 100, model.maxgain = 1000, model.defgain = 100;
  model.minexpotime = 100, model.maxexpotime = 2000000, model.defexpotime = 10000;
  model.maxbitdepth = 8;
  const std::string opt = "ini=" + (dir.path / "c.ini").string();
  auto* obj = new sim::SimCameraObject(&model, Implcfg(&model, std::u16string(opt.begin(), opt.end()).c_str()));
  obj->FirstOpen();
  ICam* cam = obj->cam();
  int result = 0;
  {
    // The capture section hands its format to the engine: the pane needs a real engine source.
    EngineDevice dev;
    PaneFixture f(astronomy, kStandIns);
    CCameraPane& pane = f.Make();
    const auto public_ = ModelOf(model.flag, model.still);
    if (!dev.source) {
      result = 12;
    } else {
      pane.OnCameraChanged(dev.source, cam, kBackendSdk, 0, public_.data());
      if (pane.LayoutType() != 0) result = 10;
      else if (!Built(pane, {"CCameraExposureDlg", "CCameraLsDlg", astronomy ? "CCameraWBRgbgainDlg" : "CCameraWBTemptintDlg"})) result = 13;
      else if (!SavePane(pane, path)) result = 11;
    }
  }
  cam->Close();
  reg::Registry::ResetSdk();
  GlobalConfigResetForTest();
  return result;
}

// The simulated UVC camera through the real engine: white balance, colour controls and gain.
int UvcPaneShot(const QString& path) {
  SimUvcDevice dev;
  if (!dev.source) return 20;
  PaneFixture f(false, kStandIns);
  CCameraPane& pane = f.Make();
  pane.OnCameraChanged(dev.source, nullptr, kBackendEngine, 0, nullptr);
  if (pane.LayoutType() != 1 && pane.LayoutType() != 9) return 21;
  if (!Built(pane, {"CCameraExposureUvcDlg", "CCameraLsUvcDlg", "CCameraWBUvcDlg"})) return 23;
  // Open, as a user would, the groups that show the device's own values.
  CTaskGroupPane* tasks = pane.Tasks();
  for (int g = 0; g < tasks->GroupCount(); ++g) {
    const QString caption = tasks->GroupCaption(g);
    if ((caption == "White Balance" || caption == "Color Adjustment") && tasks->IsCollapsed(g))
      tasks->GroupHeader(g)->click();
  }
  if (!Built(pane, {"CCameraHSBUvcDlg"})) return 24;
  return SavePane(pane, path) ? 0 : 22;
}

}  // namespace

// The child of the screenshot test: three pictures of the pane, saved into the folder.
int RunCameraPaneShotsChild(const char* folder) {
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  const QString dir = QString::fromLocal8Bit(folder);
  if (const int r = SdkShot(false, dir + "/pane-microscopy.png")) return r;
  if (const int r = SdkShot(true, dir + "/pane-astronomy.png")) return r + 1;
  return UvcPaneShot(dir + "/pane-uvc.png");
}

namespace {

TEST(CameraPaneScreenshot, ColourCameraInBothEditionsAndAUvcDevice) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-camera-pane-shots", dir.path()}, 60000), 0);
  for (const char* name : {"pane-microscopy.png", "pane-astronomy.png", "pane-uvc.png"}) {
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull()) << name;
    EXPECT_GE(shot.width(), 300) << name;
    EXPECT_GE(DistinctColours(shot), 16u) << name << " is blank";
  }
}

}  // namespace
