// The "misc" sections on a real pane: UVC sharpness through the engine's control interfaces,
// family devices of the fake engine, a harvex camera's parameters, and the SDK image options.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/MiscSections.h"
#include "app/engine/UvcControls.h"
#include "tests/sim/ProbeCam.h"

#include <gtest/gtest.h>

using namespace panetest;

namespace {

// Works the real misc sections inside a camera pane and checks both what their controls show and
// what reaches the camera. Each test prepares a fake camera, passes it to the pane with
// OnCameraChanged, fetches the section with Created and then uses its controls by id. The classes
// named here keep their real factories, while the remaining class names get recording test
// sections. In the engine and harvex tests the device is declared before the pane, so it outlives
// it.
const std::vector<std::string> kRealMisc = {"CCameraMiscUvcNetDlg", "CCameraMiscFbsDlg", "CCameraMiscMicroDlg",
                                            "CCameraMiscAstroDlg"};

std::vector<std::string> MiscTestSectionsOnly() { return ClassesOtherThan(kRealMisc); }

// The typed amplifier with a sharpness control of the given capability flags.
class SharpAmp : public IVideoProcAmp {
 public:
  explicit SharpAmp(long flags) : flags_(flags) {}
  HRESULT getRange_WhiteBalance(long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
  HRESULT get_Gain(long*, long*) override { return E_NOTIMPL; }
  HRESULT put_Gain(long, long) override { return E_NOTIMPL; }
  HRESULT getRange_Gain(long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
  // Reports the manual mode whatever flags_ holds, so the runs differ in nothing but the
  // capabilities given by getRange_Sharpness.
  HRESULT get_Sharpness(long* v, long* f) override {
    *v = value, *f = kUvcManual;
    return S_OK;
  }
  HRESULT put_Sharpness(long v, long f) override {
    writes.emplace_back(v, f);
    value = v;
    return S_OK;
  }
  // The out values are minimum, maximum, step, default and capabilities; the default of 50 differs
  // from the starting value of 30, so a reset is visible as a write.
  HRESULT getRange_Sharpness(long* a, long* b, long* c, long* d, long* f) override {
    *a = 0, *b = 100, *c = 1, *d = 50, *f = flags_;
    return S_OK;
  }
  HRESULT get_PowerlineFrequency(long*, long*) override { return E_NOTIMPL; }
  HRESULT put_PowerlineFrequency(long, long) override { return E_NOTIMPL; }
  HRESULT getRange_PowerlineFrequency(long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
  // The amplifier lives on the test's stack, so a release by its user must not delete it.
  ULONG Release() override { return 1; }
  long value = 30;
  std::vector<std::pair<long, long>> writes;

 private:
  long flags_;
};

TEST(MiscUvcSection, SharpnessOnlyForAManualOnlyControl) {
  for (long flags : {long(kUvcManual), long(kUvcManual | kUvcAuto)}) {
    SharpAmp amp(flags);
    auto device = std::make_shared<trelvo::FakeFamilyDevice>();
    device->interfaces.push_back({IID_IVideoProcAmp, static_cast<IVideoProcAmp*>(&amp)});
    EngineDevice dev(device);
    PaneFixture f(false, MiscTestSectionsOnly());
    CCameraPane& p = f.Make();
    p.OnCameraChanged(dev.source, nullptr, kBackendEngine, 0, nullptr);
    CCameraBaseDlg* s = Created(p, "CCameraMiscUvcNetDlg", 1289);
    // The whole value is compared, not one bit: a control that is manual and automatic counts as
    // unsupported, so its slider keeps a maximum of 0 and the text shows 0 instead of 30.
    const bool manual = flags == kUvcManual;
    EXPECT_EQ(Enabled(s, 1233), manual) << flags;
    EXPECT_FALSE(Enabled(s, 1238));
    EXPECT_TRUE(Enabled(s, 1352));
    EXPECT_EQ(Slider(s, 1233)->maximum(), manual ? 100 : 0);
    EXPECT_EQ(Text(s, 1235), manual ? "30" : "0");
    if (manual) {
      Slider(s, 1233)->setValue(70);
      Button(s, 1352)->click();
      EXPECT_EQ(amp.writes, (std::vector<std::pair<long, long>>{{70, 2}, {50, 2}}));
      EXPECT_EQ(Text(s, 1235), "50");
    }
  }
}

TEST(MiscUvcSection, SamDeviceShowsSharpnessThroughTheInterfaces) {
  SharpAmp amp(kUvcManual);
  auto device = std::make_shared<trelvo::FakeFamilyDevice>();
  device->interfaces.push_back({IID_IVideoProcAmp, static_cast<IVideoProcAmp*>(&amp)});
  EngineDevice dev(device);
  PaneFixture f(false, MiscTestSectionsOnly());
  CCameraPane& p = f.Make();
  p.OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilySam, nullptr);
  CCameraBaseDlg* s = Created(p, "CCameraMiscUvcNetDlg", 1289);
  EXPECT_TRUE(Enabled(s, 1233));
  EXPECT_EQ(Slider(s, 1233)->value(), 30);
  EXPECT_FALSE(Enabled(s, 1238));
  EXPECT_EQ(Slider(s, 1238)->value(), 0);
  EXPECT_EQ(Text(s, 1241), "0");
  // Negative goes to the engine.
  Button(s, 1351)->click();
  EXPECT_EQ(trelvo_get_negative(dev.source), 1);
  Button(s, 1352)->click();
  EXPECT_EQ(trelvo_get_negative(dev.source), 0);
  EXPECT_FALSE(Button(s, 1351)->isChecked());
}

HarvexDeviceRecord g_miscDevice{};
int32_t g_sharpness = 4;
std::vector<std::string> g_miscCalls;
HarvexDeviceRecord MiscGetDevice(void*) { return g_miscDevice; }
// A write through MiscPutPara is logged but not stored, so this read keeps giving g_sharpness and
// the test can tell the camera's value from the slider's.
int32_t MiscGetPara(void*, int32_t p, int32_t* v) {
  *v = p == 18 ? g_sharpness : 1;
  return 0;
}
int32_t MiscPutPara(void*, int32_t p, int32_t v) {
  g_miscCalls.push_back("put_Para " + std::to_string(p) + "=" + std::to_string(v));
  return 0;
}

TEST(MiscUvcSection, DraggedHarvexSliderIgnoresReportsUntilReleased) {
  EngineDevice dev;  // a harvex camera streams through the engine
  PaneFixture f(true, MiscTestSectionsOnly());
  f.env.harvex.getDevice = &MiscGetDevice;
  f.env.harvex.getPara = &MiscGetPara;
  f.env.harvex.putPara = &MiscPutPara;
  CCameraPane& p = f.Make();
  g_miscDevice = {};
  g_miscDevice.params[18] = {0, 0, 10, 5};
  g_miscDevice.params[22] = {1, 0, 0, 0};  // no denoise
  int handle = 0;
  p.OnCameraChanged(dev.source, &handle, kBackendHarvex, 0, nullptr);
  CCameraBaseDlg* s = Created(p, "CCameraMiscUvcNetDlg", 1289);
  EXPECT_EQ(Slider(s, 1233)->value(), 4);
  EXPECT_FALSE(Enabled(s, 1238));
  g_miscCalls.clear();
  // While the slider is held, moving it to 8 is written at once, but the camera's report of 2 must
  // not pull it back under the user's hand.
  Slider(s, 1233)->setSliderDown(true);
  Slider(s, 1233)->setValue(8);
  EXPECT_EQ(g_miscCalls, std::vector<std::string>{"put_Para 18=8"});
  dynamic_cast<CCameraMiscUvcNetDlg*>(s)->SetParameterFromCamera(18, 2);
  EXPECT_EQ(Slider(s, 1233)->value(), 8);
  g_sharpness = 7;  // the camera took a different value
  // Letting go reads the parameter again, which is how the 7 replaces the 8 that was sent. From
  // then on reports count again: the 3 below is taken from the report itself, as a read would
  // still give 7.
  Slider(s, 1233)->setSliderDown(false);
  EXPECT_EQ(Slider(s, 1233)->value(), 7);
  EXPECT_EQ(Text(s, 1235), "7");
  dynamic_cast<CCameraMiscUvcNetDlg*>(s)->SetParameterFromCamera(18, 3);
  EXPECT_EQ(Slider(s, 1233)->value(), 3);
}

TEST(MiscFbsSection, PropertiesAndDefaults) {
  EngineDevice dev;
  dev.device->values[{'f', 65}] = 6;
  PaneFixture f(false, MiscTestSectionsOnly());
  CCameraPane& p = f.Make();
  p.OnCameraChanged(dev.source, nullptr, kBackendEngine, kFamilyFbs, nullptr);
  CCameraBaseDlg* s = Created(p, "CCameraMiscFbsDlg", 503);
  EXPECT_EQ(Slider(s, 1233)->value(), 6);
  EXPECT_EQ(Slider(s, 1238)->value(), 5);  // unreadable: the default stays
  dev.device->puts.clear();
  Button(s, 1352)->click();
  // Both properties are written in this order, including 73, which had no value to read.
  EXPECT_EQ(dev.device->puts, (std::vector<std::tuple<char, int, int32_t>>{{'f', 65, 3}, {'f', 73, 5}}));
  EXPECT_EQ(Text(s, 1235), "3");
}

struct SdkFixture {
  explicit SdkFixture(bool astro) : f(astro, MiscTestSectionsOnly()) {
    cam.optionsOnly = true;
    f.Make();
  }
  // Calling this again on one fixture plays a change of camera. The pane gets a bare pointer to
  // the model record, so the record is a member and not a local.
  CCameraBaseDlg* Open(uint64_t flags, const char* cls, int templateId) {
    model = ModelOf(flags);
    f.pane->OnCameraChanged(FakeHandle(), &cam, kBackendSdk, 0, model.data());
    return Created(*f.pane, cls, templateId);
  }
  PaneFixture f;
  sim::ProbeCam cam;
  std::array<uint8_t, 176> model{};
};

TEST(MiscSdkSection, DemosaicListFollowsTheSensor) {
  SdkFixture x(false);
  x.cam.options[18].value = 2;  // no item has it
  CCameraBaseDlg* s = x.Open(0x10, "CCameraMiscMicroDlg", 1578);
  EXPECT_EQ(Combo(s, 1147)->count(), 1);
  EXPECT_EQ(Combo(s, 1147)->itemText(0), LoText("ids_na"));
  EXPECT_FALSE(Enabled(s, 1147));
  s = x.Open(0, "CCameraMiscMicroDlg", 1578);
  ASSERT_EQ(Combo(s, 1147)->count(), 4);
  EXPECT_TRUE(Enabled(s, 1147));
  EXPECT_EQ(Combo(s, 1147)->currentText(), LoText("ids_bilinear"));
  // Setting the index does not raise the activated signal, so it is emitted by hand as a user's
  // choice would. Entry 1 stands for option value 4, so the list position is not the value.
  Combo(s, 1147)->setCurrentIndex(1);
  emit Combo(s, 1147)->activated(1);
  EXPECT_EQ(x.cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{18, 4}}));
}

TEST(MiscSdkSection, MicroOptionsAndDefaults) {
  SdkFixture x(false);
  x.cam.options[10].value = 1;
  x.cam.options[56].value = 1;
  x.cam.options[106].value = 0;
  x.cam.namedValues["deflownoise"] = 0;
  CCameraBaseDlg* s = x.Open(uint64_t(1) << 40, "CCameraMiscMicroDlg", 1578);
  EXPECT_EQ(Combo(s, 1143)->currentIndex(), 1);  // option 10 = 1: "ids_poly"
  EXPECT_TRUE(Button(s, 1354)->isChecked());
  EXPECT_TRUE(Enabled(s, 1354));
  EXPECT_FALSE(Enabled(s, 1382));  // no option 102
  EXPECT_TRUE(Button(s, 1354)->text().endsWith("(" + LoText("ids_lntip") + ")"));
  Combo(s, 1143)->setCurrentIndex(2);
  emit Combo(s, 1143)->activated(2);
  x.cam.optionWrites.clear();
  Button(s, 1352)->click();
  // Option 10 goes to 2, which the list shows at index 0, while its value 1 sits at index 1.
  // Option 102, which this camera lacks, gets no write.
  EXPECT_EQ(x.cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{18, 0}, {10, 2}, {56, 0}, {106, 1}}));
  EXPECT_FALSE(Button(s, 1382)->isChecked());
  EXPECT_EQ(Combo(s, 1143)->currentIndex(), 0);
  EXPECT_EQ(Combo(s, 1152)->currentIndex(), 1);
}

TEST(MiscSdkSection, AstroDefaultsKeepTheSensorModes) {
  SdkFixture x(true);
  x.cam.options[85].value = 1;
  x.cam.options[56].value = 1;
  x.cam.options[106].value = 0;
  CCameraBaseDlg* s = x.Open(0x800, "CCameraMiscAstroDlg", 1292);
  EXPECT_TRUE(Button(s, 1355)->isChecked());
  EXPECT_TRUE(Enabled(s, 1355));
  Button(s, 1355)->click();
  // Keeps the last write, the one made by the click; this needs at least one write in the list.
  x.cam.optionWrites.erase(x.cam.optionWrites.begin(), x.cam.optionWrites.end() - 1);
  EXPECT_EQ(x.cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{85, 0}}));
  x.cam.optionWrites.clear();
  Button(s, 1352)->click();
  // Options 85 and 56 stay out of this list although 56 was set to 1; the micro section's defaults
  // do reset 56 to 0.
  EXPECT_EQ(x.cam.optionWrites, (std::vector<std::pair<unsigned, int>>{{18, 0}, {106, 1}}));
}

}  // namespace
