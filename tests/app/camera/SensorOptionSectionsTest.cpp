// Sensor option sections on a real pane with an SDK camera stand-in: shutter, lanes, device
// dialogs, CDS, HDR, dynamic defect correction and voltage bias.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/SensorOptionSections.h"
#include "app/view/SourceLifeCycle.h"
#include "tests/sim/ProbeCam.h"

#include <gtest/gtest.h>

#include <QLabel>

using namespace panetest;

namespace {

// Checks sensor option sections in a real pane against a probe camera that records option writes.
// The fixture builds the pane, a test seeds options and named defaults, and Open hands the camera
// over for the sections to read. Tests then move sliders or press buttons and compare the exact
// writes and texts. Several options pack two 16-bit values into one integer, so these tests also
// check that changing one half keeps the other. The shutter flag is global and has to be set
// before Open and put back afterwards.
const std::vector<std::string> kRealSensorOption = {"CCameraShutterDlg", "CCameraLaneDlg", "CCameraFormatDlg",
                                                    "CCameraCdsDlg", "CCameraHdrDlg", "CCameraDynamicDefectDlg",
                                                    "CCameraVoltageBiasDlg"};

std::vector<std::string> SensorOptionTestSectionsOnly() { return ClassesOtherThan(kRealSensorOption); }

// Owns the pane, the probe camera and the model record. Options must be filled in before Open, or
// the section has to be refreshed or notified to see them.
struct SensorOptionFixture {
  SensorOptionFixture() : f(false, SensorOptionTestSectionsOnly()) {
    cam.optionsOnly = true;
    f.Make();
  }
  // Passing nullptr as the engine gives the pane an SDK camera without an engine handle, a state
  // in which the HDR section must be disabled.
  void Open(uint64_t flags = 0, TrelvoSource* engine = FakeHandle()) {
    model = ModelOf(flags);
    f.pane->OnCameraChanged(engine, &cam, kBackendSdk, 0, model.data());
  }
  CCameraBaseDlg* Get(const char* cls, int templateId) { return RefreshedSection(*f.pane, cls, templateId); }
  PaneFixture f;
  sim::ProbeCam cam;
  std::array<uint8_t, 176> model{};
};

TEST(ShutterSection, ModesAndDefaults) {
  // Without global reset: one item naming the sensor's shutter, still enabled.
  for (uint64_t flags : {uint64_t(1) << 36, uint64_t(0)}) {
    SensorOptionFixture x;
    // This flag belongs to the process and not to the fixture, so each case sets it explicitly
    // before opening.
    TheOpenCameraFlags().shutterOption = false;
    x.Open(flags);
    CCameraBaseDlg* s = x.Get("CCameraShutterDlg", 1766);
    ASSERT_EQ(Combo(s, 1152)->count(), 1);
    EXPECT_EQ(Combo(s, 1152)->itemText(0), LoText(flags ? "ids_glsh" : "ids_rosh"));
    EXPECT_TRUE(Enabled(s, 1152));
    EXPECT_FALSE(Enabled(s, 1059));  // no option 75
  }
  SensorOptionFixture x;
  TheOpenCameraFlags().shutterOption = true;
  x.cam.options[58].value = 1;
  x.cam.options[75].value = 0;
  x.cam.options[118].value = 1;
  x.cam.namedValues["defAntiShutter"] = 1;
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraShutterDlg", 1766);
  // Cleared as soon as the section has filled its box, so that a failing check further down can't
  // leave it set for other tests.
  TheOpenCameraFlags().shutterOption = false;
  EXPECT_EQ(Combo(s, 1152)->count(), 2);
  EXPECT_EQ(Combo(s, 1152)->currentIndex(), 1);
  EXPECT_EQ(Combo(s, 1156)->currentText(), LoText("ids_close"));
  Press(s, 1352);
  // The button sends the camera's named default to option 75 and opens the mechanical shutter with
  // 0. Option 58 is missing from the list, so the mode is left alone.
  EXPECT_EQ(x.cam.optionWrites, (Writes{{75, 1}, {118, 0}}));  // the shutter mode stays
  EXPECT_EQ(Combo(s, 1156)->currentIndex(), 0);
  EXPECT_TRUE(qobject_cast<QAbstractButton*>(s->Control(1059))->isChecked());
  // The dark-field section's notice re-reads the mechanical shutter.
  x.cam.options[118].value = 1;
  ui::Send(s, 1183);
  EXPECT_EQ(Combo(s, 1156)->currentIndex(), 1);
}

TEST(LaneSection, ListsTheChoicesAndSelectsTheCurrentOne) {
  SensorOptionFixture x;
  x.cam.options[126].value = 1;  // the current choice
  const int lanes[] = {1, 2, 4};
  // The integer carries a request in and the answer out. 0xff000000 asks for the number of
  // choices, and 0xfe000000 plus an index asks for one of them: 0xfe000002 gives 4. Other reads
  // are declined here, and the current choice comes from options[126].
  x.cam.optionReader = [&](unsigned option, int* v) -> HRESULT {
    if (option != 126) return E_NOTIMPL;
    const uint32_t in = uint32_t(*v);
    if (in == 0xff000000u) *v = 3;
    else if ((in & 0xff000000u) == 0xfe000000u) *v = lanes[in & 0xff];
    else return E_NOTIMPL;
    return S_OK;
  };
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraLaneDlg", 1768);
  QComboBox* c = Combo(s, 1143);
  ASSERT_EQ(c->count(), 3);
  EXPECT_EQ(c->itemText(2), "4");
  EXPECT_EQ(c->currentIndex(), 1);
  c->setCurrentIndex(2);
  // In Qt, setCurrentIndex doesn't emit activated, which is reserved for a user's pick, so the
  // test emits it itself.
  emit c->activated(2);
  // The index of the choice is written, not the lane count 4 that it shows.
  EXPECT_EQ(x.cam.optionWrites, (Writes{{126, 2}}));
}

TEST(FormatSection, OnlyPlainEngineDevicesOpenTheEnginesDialogs) {
  EngineDevice dev;
  struct Case {
    // A backend and family to open, and whether both dialog buttons must be enabled for it.
    int kind;
    uint32_t family;
    bool enabled;
  };
  const Case cases[] = {{kBackendEngine, 0, true},
                        {kBackendEngine, kFamilyFbs, false},
                        {kBackendEngine, kFamilyHis, false},
                        {kBackendEngine, kFamilySam, false},
                        {kBackendSdk, 0, false},
                        {kBackendHarvex, 0, false}};
  for (const Case& c : cases) {
    SensorOptionFixture x;
    int handle = 0;
    const auto model = ModelOf(0);
    if (c.kind == kBackendEngine) x.f.pane->OnCameraChanged(dev.source, nullptr, c.kind, c.family, nullptr);
    else if (c.kind == kBackendSdk) x.f.pane->OnCameraChanged(FakeHandle(), &x.cam, c.kind, 0, model.data());
    else x.f.pane->OnCameraChanged(FakeHandle(), &handle, c.kind, 0, nullptr);
    CCameraBaseDlg* s = x.Get("CCameraFormatDlg", 1549);
    EXPECT_EQ(Enabled(s, 1092), c.enabled) << c.kind << " " << c.family;
    EXPECT_EQ(Enabled(s, 1101), c.enabled) << c.kind << " " << c.family;
    // Discards messages sent while opening, so only the two presses are compared.
    x.f.main.Take();
    Press(s, 1092);
    Press(s, 1101);
    const std::vector<Receiver::Msg> want = c.enabled ? std::vector<Receiver::Msg>{{0x0111, 30801, 0}, {0x0111, 30802, 0}}
                                                      : std::vector<Receiver::Msg>{};
    // 0x0111 is WM_COMMAND, sent with a separate command id for each button. Pressing a disabled
    // button must send nothing.
    EXPECT_EQ(x.f.main.Take(), want) << c.kind << " " << c.family;
  }
}

TEST(CdsSection, ScaleAndButtons) {
  {
    // No SDK camera, but an engine handle: disabled and back at 0.
    EngineDevice dev;
    SensorOptionFixture x;
    x.f.pane->OnCameraChanged(dev.source, nullptr, kBackendEngine, 0, nullptr);
    CCameraBaseDlg* s = x.Get("CCameraCdsDlg", 1765);
    // Moves the slider away from 0 first; otherwise the check after the refresh would pass without
    // any reset.
    Slider(s, 1409)->setValue(40);
    s->RefreshFromCamera();
    EXPECT_FALSE(Enabled(s, 1409));
    EXPECT_EQ(Slider(s, 1409)->value(), 0);
    EXPECT_EQ(Text(s, 1552), "0");
    EXPECT_EQ(Text(s, 1141), "0 (" + LoText("ids_dis") + ")");
  }
  SensorOptionFixture x;
  x.cam.options[110].value = 30;
  x.cam.namedValues["defCDS"] = 50;
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraCdsDlg", 1765);
  EXPECT_EQ(Slider(s, 1409)->value(), 30);
  EXPECT_EQ(Slider(s, 1409)->maximum(), 100);
  EXPECT_TRUE(x.cam.optionWrites.empty());  // showing the value writes nothing
  Slider(s, 1409)->setValue(70);
  Press(s, 1101);
  Press(s, 1092);
  // The three writes come from the slider (70), the default button with the camera's defCDS (50)
  // and the disable button (0), in that order.
  EXPECT_EQ(x.cam.optionWrites, (Writes{{110, 70}, {110, 50}, {110, 0}}));
  EXPECT_EQ(Text(s, 1552), "0");
}

// The upper 16 bits of option 87 are shown in hundredths, so 150 reads "1.50", while the lower 16
// bits are shown as they are. Option 88 supplies the third text.
TEST(HdrSection, TheTwoHalvesOfOption87) {
  SensorOptionFixture x;
  x.cam.options[87].value = 150 << 16 | 300;
  x.cam.options[88].value = 1000;
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraHdrDlg", 1728);
  EXPECT_EQ(Text(s, 1141), "1.50");
  EXPECT_EQ(Text(s, 1177), "300");
  EXPECT_EQ(Text(s, 1182), "1000");
  Slider(s, 1646)->setValue(500);
  EXPECT_EQ(x.cam.optionWrites, (Writes{{87, 150 << 16 | 500}}));
  Slider(s, 1409)->setValue(2000);
  // The lower half is still the 500 written just before, so the new write keeps the earlier
  // change.
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{87, 2000 << 16 | 500}));
  EXPECT_EQ(Text(s, 1141), "20.00");
  // Without an engine handle nothing is enabled.
  x.Open(0, nullptr);
  s->RefreshFromCamera();
  EXPECT_FALSE(Enabled(s, 1409) || Enabled(s, 1092));
}

// Option 86 holds the dead threshold in its upper 16 bits and the hot one in its lower 16, both in
// hundredths. The defaults are 0x5A, or 90, in each half, shown as "0.90".
TEST(DynamicDefectSection, DefaultsAndDisable) {
  SensorOptionFixture x;
  x.cam.options[86].value = 10 << 16 | 20;
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraDynamicDefectDlg", 1727);
  EXPECT_EQ(Text(s, 1141), "0.10");
  EXPECT_EQ(Text(s, 1177), "0.20");
  Press(s, 1101);
  EXPECT_EQ(x.cam.optionWrites, (Writes{{86, 0x005A005A}}));
  EXPECT_EQ(Text(s, 1141), "0.90");
  EXPECT_EQ(Text(s, 1177), "0.90");
  EXPECT_EQ(Slider(s, 1646)->value(), 90);
  Press(s, 1092);
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{86, 0}));
  EXPECT_EQ(Text(s, 1141), "0.00");
  // Moving the hot threshold keeps the dead one as the camera has it.
  x.cam.options[86].value = 33 << 16 | 0;
  // The option was changed without telling the section, yet the write carries 33. The other half
  // is thus taken from the camera at the moment of the move.
  Slider(s, 1646)->setValue(12);
  EXPECT_EQ(x.cam.optionWrites.back(), (std::pair<unsigned, int>{86, 33 << 16 | 12}));
}

TEST(VoltageBiasSection, RangeFromOption128) {
  {
    SensorOptionFixture x;  // no range: disabled
    // The current value alone isn't enough: without a range from option 128 the section stays
    // disabled.
    x.cam.options[127].value = 5;
    x.Open();
    CCameraBaseDlg* s = x.Get("CCameraVoltageBiasDlg", 1769);
    EXPECT_FALSE(Enabled(s, 1409) || Enabled(s, 1092));
  }
  SensorOptionFixture x;
  // The upper 16 bits are the maximum and the lower 16 the minimum, giving a slider that runs from
  // 10 to 40.
  x.cam.options[128].value = 40 << 16 | 10;
  x.cam.options[127].value = 25;
  x.cam.namedValues["voltagebiasdef"] = 20;
  x.Open();
  CCameraBaseDlg* s = x.Get("CCameraVoltageBiasDlg", 1769);
  EXPECT_EQ(Text(s, 1141), "40");
  EXPECT_EQ(Text(s, 1177), "10");
  EXPECT_EQ(Text(s, 1182), "25");
  EXPECT_EQ(Slider(s, 1409)->minimum(), 10);
  Press(s, 1092);
  // The default comes from the camera's named value, and the slider follows it to 20.
  EXPECT_EQ(x.cam.optionWrites, (Writes{{127, 20}}));
  EXPECT_EQ(Slider(s, 1409)->value(), 20);
}

}  // namespace
