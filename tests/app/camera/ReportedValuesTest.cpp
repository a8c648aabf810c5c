// Values a second-library camera reports, and values the sections read while they refresh, reach
// the controls of the real sections and are never sent back to the camera; a slider the user
// holds keeps its position.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/ExposureSectionParts.h"
#include "tests/app/camera/ExposureFakes.h"

#include <gtest/gtest.h>

using namespace panetest;
using expotest::Harvex;

namespace {

TEST(ReportedValues, ShownButNeverSentBack) {
  struct Case {
    const char* what;
    uint32_t flags;  // the device record's feature word
    const char* cls;
    int parameter, value, slider, text;
    const char* shown;
  };
  const Case cases[] = {
      {"temperature of a camera with UVC-style controls", 0x20, "CCameraWBUvcDlg", 4, 5200, 1170, 1180, "5200"},
      {"bandwidth", 0, "CCameraBpsDlg", 15, 2560, 1409, 1576, "2.5"},
      {"light source", 0, "CCameraLightSourceDlg", 40, 70, 1409, 1576, "70"},
      {"temperature of the once section", 0, "CCameraNetOnceWBDlg", 4, 5200, 1170, 1180, "5200"},
      {"red gain", 0x40, "CCameraNetOnceGainWBDlg", 19, 300, 1451, 1454, "300"},
      {"saturation", 0, "CCameraHSBDlg", 8, 90, 1227, 1211, "90"},
  };
  for (const Case& c : cases) {
    Harvex::Reset();
    Harvex::record.flags = c.flags;
    Harvex::Param(4, 2000, 15000, 6503);
    Harvex::Param(5, 200, 2500, 1000);
    Harvex::Param(12, 0, 2, 0);
    Harvex::Param(15, 1024, 10240, 5120);
    Harvex::Param(40, 0, 100, 50);
    for (int p : {19, 20, 21}) Harvex::Param(p, 0, 511, 256);
    for (int p = 6; p <= 10; ++p) Harvex::Param(p, 0, 255, 128);
    Harvex::params = {{4, 5000}, {5, 900}, {12, 0}, {15, 3072}, {40, 20}, {19, 256}, {20, 256}, {21, 256}, {8, 128}};
    // Every section real but the filter wheel; the capture section hands its format to the
    // engine's source.
    EngineDevice dev;
    ASSERT_NE(dev.source, nullptr);
    PaneFixture f(false, {"CCameraFwDlg"});
    f.env.harvex = Harvex::Entries();
    CCameraPane& pane = f.Make();
    static int handle;
    pane.OnCameraChanged(dev.source, &handle, kBackendHarvex, 0, nullptr);
    pane.BroadcastSettingsReloaded(0);
    EXPECT_EQ(Harvex::puts, (std::vector<std::pair<int, int32_t>>{})) << c.what << ": refreshing wrote to the camera";

    CCameraBaseDlg* s = RefreshedSection(pane, c.cls, 0);
    ASSERT_NE(s, nullptr) << c.what;
    ASSERT_TRUE(s->HasWindow()) << c.what;
    auto* slider = qobject_cast<QSlider*>(s->Control(c.slider));
    ASSERT_NE(slider, nullptr) << c.what;
    Harvex::puts.clear();
    pane.OnParameterChanged(c.parameter, c.value);
    EXPECT_EQ(slider->value(), c.value) << c.what;
    EXPECT_EQ(s->Control(c.text)->property("text").toString(), c.shown) << c.what;
    EXPECT_TRUE(Harvex::puts.empty()) << c.what << ": the report went back to the camera";

    // While the user drags the slider a report moves nothing.
    slider->setSliderDown(true);
    slider->setValue(c.value + 1);
    EXPECT_EQ(Harvex::puts.size(), 1u) << c.what << ": the user's move is sent";
    pane.OnParameterChanged(c.parameter, c.value + 10);
    EXPECT_EQ(slider->value(), c.value + 1) << c.what;
    EXPECT_EQ(Harvex::puts.size(), 1u) << c.what;
    slider->setSliderDown(false);
  }
}

}  // namespace
