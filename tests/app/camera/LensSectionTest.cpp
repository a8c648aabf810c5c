// The lens section: his devices and harvex cameras through their fakes, and an SDK camera
// whose lens calls reach the camera library's auto-focus engine over the simulated lens.
#include "app/camera/CameraEflDlg.h"
#include "app/shell/LibraryBinding.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/usb/AfEngine.h"
#include "tests/app/camera/PaneHarness.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/usb/SimLens.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

using namespace panetest;

const int kLensSliders[] = {1585, 1762, 1092, 1101, 1131, 1063};
const int kModeControls[] = {1758, 1587, 1586, 1570, 1764, 1039, 1041};

// A pane whose only real section is the lens section.
struct LensPane {
  LensPane() : f(false, ClassesOtherThan({"CCameraEflDlg"})) {}
  CCameraEflDlg* Open(TrelvoSource* engine, void* camera, int kind, const void* model = nullptr) {
    if (!f.pane) f.Make();
    f.pane->OnCameraChanged(engine, camera, kind, kFamilyLens80 | (kind == kBackendEngine ? 0x32 : 0), model);
    return dynamic_cast<CCameraEflDlg*>(RefreshedSection(*f.pane, "CCameraEflDlg", 1763));
  }
  PaneFixture f;
};

// ---- his device ----------------------------------------------------------------------------------

struct HisLens {
  HisLens() {
    auto& v = dev.device->values;
    v[{'h', 54}] = 1;           // manual
    v[{'h', 60}] = 7;           // lens id
    v[{'h', 61}] = 0;           // AF switch
    v[{'h', 55}] = 35;          // focal length
    v[{'h', 59}] = 1000;        // focus maximum
    v[{'h', 58}] = 400;         // focus position
    v[{'h', 56}] = 5 | 12 << 8;  // aperture indexes 5 to 12
    v[{'h', 57}] = 8;
    s = pane.Open(dev.source, nullptr, kBackendEngine);
  }
  void Set(int property, int32_t value) { dev.device->values[{'h', property}] = value; }
  std::vector<std::tuple<char, int, int32_t>> TakePuts() {
    auto puts = dev.device->puts;
    dev.device->puts.clear();
    return puts;
  }
  EngineDevice dev;
  LensPane pane;
  CCameraEflDlg* s = nullptr;
};

TEST(LensSection, HisApertureIndexesBecomeTheSliderAndItsFNumbers) {
  HisLens h;
  ASSERT_NE(h.s, nullptr);
  EXPECT_FALSE(h.s->LensKnown());
  h.s->OnTimer(2);
  ASSERT_TRUE(h.s->LensKnown());
  QSlider* aperture = Slider(h.s, 1762);
  EXPECT_EQ(aperture->minimum(), 0);
  EXPECT_EQ(aperture->maximum(), 6);
  EXPECT_EQ(Text(h.s, 1186), "2.2");
  EXPECT_EQ(Text(h.s, 1145), "4.5");
  EXPECT_EQ(aperture->value(), 3);
  EXPECT_EQ(Text(h.s, 1336), "3.2");
  EXPECT_EQ(Text(h.s, 1755), "35mm");
  EXPECT_EQ(Text(h.s, 1753), "AF");
  EXPECT_EQ(Slider(h.s, 1585)->maximum(), 1000);
  EXPECT_EQ(Slider(h.s, 1585)->value(), 400);
  EXPECT_EQ(Text(h.s, 1182), "400");
  EXPECT_TRUE(Checked(h.s, 1587));
  // A report of 12 is index 7: the slider goes to its end, the centre label stays.
  h.Set(57, 12);
  h.s->OnTimer(2);
  EXPECT_EQ(h.s->Current().apertureCurrent, 7);
  EXPECT_EQ(aperture->value(), 6);
  EXPECT_EQ(Text(h.s, 1336), "3.2");
  // The aperture buttons send absolute indexes and stop at the ends.
  h.TakePuts();
  Press(h.s, 1131);  // at the end already
  EXPECT_TRUE(h.TakePuts().empty());
  Press(h.s, 1063);
  EXPECT_EQ(h.TakePuts(), (std::vector<std::tuple<char, int, int32_t>>{{'h', 57, 5 + 5}}));
  EXPECT_EQ(Text(h.s, 1336), "4");
  EXPECT_FALSE(h.s->ApertureIdle());
  h.s->OnTimer(4);  // back to what the lens reports
  EXPECT_TRUE(h.s->ApertureIdle());
  EXPECT_EQ(aperture->value(), 6);
}

TEST(LensSection, ApertureTablesThatCannotBeUsedLeaveTheLensUnset) {
  struct Case {
    const char* what;
    int32_t indexes;
  } cases[] = {{"index 30", 5 | 30 << 8}, {"minimum 30", 30 | 31 << 8}, {"maximum below", 12 | 5 << 8},
               {"maximum equal", 5 | 5 << 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HisLens h;
    h.Set(56, c.indexes);
    LensInfoRecord r;
    EXPECT_EQ(h.s->ReadLensInfo(r), HRESULT(0x80070057));
    h.s->OnTimer(2);
    EXPECT_FALSE(h.s->LensKnown());
    EXPECT_EQ(Text(h.s, 1755), "");
  }
  // A state other than manual, once or auto is not polled further.
  HisLens h;
  h.Set(54, 0);
  h.s->OnTimer(2);
  EXPECT_FALSE(h.s->LensKnown());
}

TEST(LensSection, FocusStepAtTheTopSendsPastTheRangeWithoutMovingTheSlider) {
  HisLens h;
  h.Set(58, 1000);
  const int savedStep = LensFocusStepSetting();
  LensFocusStepSetting() = 7;
  h.s->OnTimer(2);
  ASSERT_EQ(Slider(h.s, 1585)->value(), 1000);
  h.TakePuts();
  Press(h.s, 1092);
  EXPECT_EQ(h.TakePuts(), (std::vector<std::tuple<char, int, int32_t>>{{'h', 58, 1007}}));
  EXPECT_EQ(Slider(h.s, 1585)->value(), 1000);
  EXPECT_FALSE(h.s->FocusIdle());
  // Inside the range the slider follows at once; while the user steps, polls leave it alone.
  Press(h.s, 1101);
  EXPECT_EQ(h.TakePuts(), (std::vector<std::tuple<char, int, int32_t>>{{'h', 58, 993}}));
  EXPECT_EQ(Slider(h.s, 1585)->value(), 993);
  h.Set(58, 500);
  h.s->OnTimer(2);
  EXPECT_EQ(Slider(h.s, 1585)->value(), 993);
  h.s->OnTimer(3);
  EXPECT_TRUE(h.s->FocusIdle());
  EXPECT_EQ(Slider(h.s, 1585)->value(), 500);
  EXPECT_EQ(Text(h.s, 1182), "500");
  LensFocusStepSetting() = savedStep;
}

TEST(LensSection, SearchModesSendTheWorkingDistanceFirst) {
  HisLens h;
  h.s->OnTimer(2);
  qobject_cast<QLineEdit*>(h.s->Control(1039))->setText("30");
  qobject_cast<QLineEdit*>(h.s->Control(1041))->setText("");
  Press(h.s, 1764);
  h.TakePuts();
  Press(h.s, 1586);  // Auto
  EXPECT_EQ(h.TakePuts(),
            (std::vector<std::tuple<char, int, int32_t>>{{'h', 63, 30}, {'h', 64, 0}, {'h', 62, 1}, {'h', 54, 3}}));
  EXPECT_FALSE(On(h.s, 1585));
  EXPECT_FALSE(On(h.s, 1570));
  Press(h.s, 1587);  // Manual: the mode alone, and no focus zone
  EXPECT_EQ(h.TakePuts(), (std::vector<std::tuple<char, int, int32_t>>{{'h', 54, 1}}));
  EXPECT_TRUE(On(h.s, 1585));
  // Calibrate: the lens is set up again by the next poll.
  Press(h.s, 1758);
  EXPECT_EQ(h.TakePuts(), (std::vector<std::tuple<char, int, int32_t>>{{'h', 54, 0}}));
  EXPECT_FALSE(h.s->LensKnown());
  for (int id : kModeControls) { EXPECT_FALSE(On(h.s, id)) << id; }
  h.s->OnTimer(2);  // still calibrating
  EXPECT_FALSE(h.s->LensKnown());
  h.Set(54, 1);
  h.s->OnTimer(2);
  EXPECT_TRUE(h.s->LensKnown());
  EXPECT_TRUE(On(h.s, 1758));
}

// ---- harvex camera -------------------------------------------------------------------------------

std::map<int, int32_t> g_lensPara;
std::vector<std::pair<int, int32_t>> g_lensPuts;
int32_t LensGetPara(void*, int32_t p, int32_t* v) {
  if (!g_lensPara.count(p)) return -1;
  *v = g_lensPara[p];
  return 0;
}
int32_t LensPutPara(void*, int32_t p, int32_t v) {
  g_lensPuts.push_back({p, v});
  return 0;
}

struct HarvexLens {
  HarvexLens() {
    // Aperture bytes: maximum 12, minimum 5, current 8.
    g_lensPara = {{42, 1}, {46, 3}, {47, 0}, {43, 50}, {45, 800}, {25, 100}, {44, 12 | 5 << 8 | 8 << 16}, {28, 9}};
    g_lensPuts.clear();
    pane.f.env.harvex.getPara = &LensGetPara;
    pane.f.env.harvex.putPara = &LensPutPara;
    s = pane.Open(FakeHandle(), &handle, kBackendHarvex);
  }
  int handle = 0;
  LensPane pane;
  CCameraEflDlg* s = nullptr;
};

TEST(LensSection, OnceRunShowsStopUntilTheLensIsManualAgain) {
  HarvexLens h;
  ASSERT_NE(h.s, nullptr);
  const QString once = Text(h.s, 1570);
  h.s->OnTimer(2);
  ASSERT_TRUE(h.s->LensKnown());
  EXPECT_EQ(Slider(h.s, 1762)->value(), 3);
  Press(h.s, 1570);
  EXPECT_EQ(g_lensPuts, (std::vector<std::pair<int, int32_t>>{{49, 0}, {50, 0}, {48, 0}, {42, 2}}));
  EXPECT_EQ(h.pane.f.pane->FocusZoneCache(), 9);
  g_lensPara[42] = 2;
  h.s->OnTimer(2);
  EXPECT_EQ(Text(h.s, 1570), LoText("ids_stop"));
  EXPECT_FALSE(On(h.s, 1587));
  EXPECT_FALSE(On(h.s, 1585));
  // Pressing it while the run goes on sets manual.
  g_lensPuts.clear();
  Press(h.s, 1570);
  EXPECT_EQ(g_lensPuts, (std::vector<std::pair<int, int32_t>>{{42, 1}}));
  EXPECT_EQ(h.pane.f.pane->FocusZoneCache(), 0) << "no search: no focus zone in the live view";
  EXPECT_TRUE(Checked(h.s, 1587));
  EXPECT_EQ(Text(h.s, 1570), once);
  // A run that ends by itself: the lens reports manual again.
  g_lensPara[42] = 1;
  Press(h.s, 1570);
  g_lensPara[42] = 2;
  h.s->OnTimer(2);
  ASSERT_EQ(Text(h.s, 1570), LoText("ids_stop"));
  EXPECT_FALSE(Checked(h.s, 1587));
  g_lensPara[42] = 1;
  h.s->OnTimer(2);
  EXPECT_TRUE(Checked(h.s, 1587));
  EXPECT_FALSE(Checked(h.s, 1586));
  EXPECT_EQ(Text(h.s, 1570), once);
  EXPECT_TRUE(On(h.s, 1585));
}

TEST(LensSection, LensSwitchedToManualFocusShowsMfAndLocksTheControls) {
  HarvexLens h;
  h.s->OnTimer(2);
  EXPECT_EQ(Text(h.s, 1753), "AF");
  for (int id : kLensSliders) { EXPECT_TRUE(On(h.s, id)) << id; }
  g_lensPara[47] = 0x80;
  h.s->OnTimer(2);
  EXPECT_EQ(Text(h.s, 1753), "MF");
  for (int id : kLensSliders) { EXPECT_FALSE(On(h.s, id)) << id; }
  for (int id : kModeControls) { EXPECT_FALSE(On(h.s, id)) << id; }
  g_lensPara[47] = 0;
  h.s->OnTimer(2);
  EXPECT_EQ(Text(h.s, 1753), "AF");
  EXPECT_TRUE(On(h.s, 1585));
  EXPECT_TRUE(On(h.s, 1758));
}

TEST(LensSection, WorkingDistanceLimitsComeFromAndGoToTheProfile) {
  struct Case {
    QString nearText, farText;
    int wd;
    QString nearShown, farShown;
  } cases[] = {{"12a", "30", 1, "", "30"}, {"30", " 5", 0, "30", ""}, {"-3", "", 7, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nearText.toStdString());
    LensPane pane;
    Profile& profile = *pane.f.profile.profile;
    profile.WriteString("CameraAf", "Near", c.nearText);
    profile.WriteString("CameraAf", "Far", c.farText);
    profile.WriteInt("CameraAf", "WD", c.wd);
    int handle = 0;
    pane.f.env.harvex.getPara = &LensGetPara;
    CCameraEflDlg* s = pane.Open(FakeHandle(), &handle, kBackendHarvex);
    EXPECT_EQ(Text(s, 1039), c.nearShown);
    EXPECT_EQ(Text(s, 1041), c.farShown);
    EXPECT_EQ(Checked(s, 1764), c.wd != 0);
    qobject_cast<QLineEdit*>(s->Control(1039))->setText("45");
    s->OnActivityChanged(0, kEventCameraWindowGone);
    EXPECT_EQ(profile.GetString("CameraAf", "Near", ""), "45");
    EXPECT_EQ(profile.GetString("CameraAf", "Far", "x"), c.farShown);
    EXPECT_EQ(profile.GetInt("CameraAf", "WD", -1), c.wd != 0 ? 1 : 0);
  }
}

TEST(LensSection, RelayoutSharesTheGrowthAlongEachRow) {
  HarvexLens h;
  CCameraEflDlg* s = h.s;
  const int w0 = s->InitialRect().right - s->InitialRect().left;
  s->resize(w0, s->height());
  s->Relayout();
  std::map<int, QRect> at0;
  for (int id : {1758, 1753, 1182, 1145, 1570, 1041, 1747, 1751, 1092}) at0[id] = s->Control(id)->geometry();
  struct Row {
    int id, k, divisor;
  } rows[] = {{1758, 0, 5}, {1753, 4, 5}, {1182, 1, 3}, {1145, 2, 3}, {1570, 2, 3}, {1747, 0, 4}, {1041, 3, 4}};
  for (int g : {0, 1, 37, 120, -9}) {
    SCOPED_TRACE(g);
    s->resize(w0 + g, s->height());
    s->Relayout();
    for (const Row& r : rows) {
      const int share = g / r.divisor;
      const QRect at = s->Control(r.id)->geometry();
      EXPECT_EQ(at.left(), at0[r.id].left() + r.k * share) << r.id;
      EXPECT_EQ(at.width(), at0[r.id].width() + share) << r.id;
      EXPECT_EQ(at.top(), at0[r.id].top()) << r.id;
    }
    EXPECT_EQ(s->Control(1751)->width(), at0[1751].width() + g);
    EXPECT_EQ(s->Control(1092)->x(), at0[1092].x() + g);
  }
}

TEST(LensSection, NotUsableWithoutTheLensBit) {
  LensPane pane;
  int handle = 0;
  pane.f.env.harvex.getPara = &LensGetPara;
  CCameraPane& p = pane.f.Make();
  p.OnCameraChanged(FakeHandle(), &handle, kBackendHarvex, 0, nullptr);
  auto* s = dynamic_cast<CCameraEflDlg*>(RefreshedSection(p, "CCameraEflDlg", 1763));
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->IsUsable());
  for (int id : {1758, 1586, 1587, 1570, 1585, 1762, 1764, 1039, 1041, 1092, 1101, 1131, 1063}) {
    EXPECT_FALSE(On(s, id)) << id;
  }
  s->OnTimer(2);
  EXPECT_FALSE(s->LensKnown());
}

// ---- SDK camera ----------------------------------------------------------------------------------

// Waits for the camera threads alone: no events are handled meanwhile.
bool SpinUntil(const std::function<bool()>& done, int realMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A camera whose lens operations go to an auto-focus engine over the simulated lens, as the
// camera library's camera object hands them on.
class AfCam : public sim::ProbeCam {
 public:
  explicit AfCam(const sim::SimLens::Config& c = {}) : lens(c), engine(false, &lens, &lens) {
    optionsOnly = true;
    options[37].value = 1;  // the focus-mode option exists
    lens.Connect([this](const uint8_t* m, size_t n) { engine.OnLensMessage(m, n); });
  }
  ~AfCam() override {
    lens.OnSample(nullptr);
    engine.Stop();
  }
  HRESULT get_LensInfo(LensInfo* info) override {
    engine.GetLensInfo(info);
    return S_OK;
  }
  HRESULT get_AFState(AfState* st) override {
    st->mode = engine.Mode();
    st->status = engine.Result();
    st->statusByte = engine.StopsReady() ? 1 : 0;
    return S_OK;
  }
  HRESULT put_AFMode(unsigned mode, int fixed, int nearCm, int farCm) override {
    modes.push_back({int(mode), fixed, nearCm, farCm});
    engine.AF_Set_Mode(mode, fixed != 0, unsigned(nearCm), unsigned(farCm));
    return S_OK;
  }
  HRESULT put_AFAperture(int stop) override {
    engine.SetStopWanted(uint8_t(stop));
    return S_OK;
  }
  HRESULT put_AFFMPos(int position) override {
    engine.SetPositionWanted(position + engine.Lens().lowerEnd);
    return S_OK;
  }
  sim::SimLens lens;
  AfEngine engine;
  std::vector<std::array<int, 4>> modes;
};

const char* NamedLens(uint16_t) { return "Forty-two"; }

TEST(LensSection, SdkRecordIsAssembledFromTheEnginesLensInformation) {
  AfCam cam;
  AfLensRecord lens;
  lens.id = 0x2A;
  lens.flags = 0x80;
  lens.focalMax = 55, lens.focalCur = 24, lens.focalMin = 18;
  lens.lowerEnd = -200, lens.position = 1300, lens.upperEnd = 4800;
  lens.aperture = 29, lens.apertureWidest = 20, lens.apertureNarrowest = 75;
  cam.engine.SetLens(lens);
  LensInfo info{};
  ASSERT_EQ(cam.get_LensInfo(&info), S_OK);
  LensInfoRecord r;
  ASSERT_EQ(LensRecordFromSdk(info, r), S_OK);
  EXPECT_EQ(r.lensId, 0x2A);
  EXPECT_EQ(r.manualFocus, 0x80);
  EXPECT_EQ(r.efl, 24);
  EXPECT_EQ(r.focusMin, 0);
  EXPECT_EQ(r.focusMax, 5000);
  EXPECT_EQ(r.focusCurrent, 1500);
  // The engine's stops for widest 20 and narrowest 75: table indexes 2 to 23.
  EXPECT_EQ(r.apertureMin, 2);
  EXPECT_EQ(r.apertureMax, 24);
  EXPECT_EQ(r.apertureCount, 22);
  ASSERT_NE(r.fNumbers, nullptr);
  EXPECT_STREQ(r.fNumbers[0], "1.6");
  EXPECT_STREQ(r.fNumbers[21], "18");
  EXPECT_EQ(r.apertureCurrent, 4);  // code 29: stop 4, f/2.5
  EXPECT_EQ(r.name, nullptr);       // not a lens of the engine's table

  // Through the section the name comes from the library's lens names.
  KestrixApi kestrix;
  kestrix.lensName = &NamedLens;
  LensPane pane;
  pane.f.env.kestrix = &kestrix;
  const auto model = ModelOf(0x800000);
  CCameraEflDlg* s = pane.Open(FakeHandle(), &cam, kBackendSdk, model.data());
  ASSERT_NE(s, nullptr);
  // The refresh sets the lens up again on the engine's worker, which may attach the simulated
  // lens meanwhile: any lens outside the engine's table is named by the library.
  ASSERT_EQ(s->ReadLensInfo(r), S_OK);
  EXPECT_STREQ(r.name, "Forty-two");
}

TEST(LensSection, SdkCameraSetsTheLensUpAndDrivesTheEnginesStops) {
  AfCam cam;
  LensPane pane;
  const auto model = ModelOf(0x800000);
  CCameraEflDlg* s = pane.Open(FakeHandle(), &cam, kBackendSdk, model.data());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->IsUsable());
  // Every refresh starts the engine's lens set-up (mode 0).
  ASSERT_FALSE(cam.modes.empty());
  EXPECT_EQ(cam.modes.back(), (std::array<int, 4>{0, 0, 0, 0}));
  const size_t refreshes = cam.modes.size();
  s->RefreshFromCamera();
  EXPECT_EQ(cam.modes.size(), refreshes + 1);
  EXPECT_EQ(cam.modes.back(), (std::array<int, 4>{0, 0, 0, 0}));
  // The first poll after the set-up shows the lens.
  ASSERT_TRUE(SpinUntil([&] {
    s->OnTimer(2);
    return s->LensKnown();
  }));
  EXPECT_EQ(Text(s, 1755), "35mm");
  EXPECT_EQ(Text(s, 1753), "AF");
  EXPECT_EQ(Text(s, 1186), "1.6");
  EXPECT_EQ(Text(s, 1145), "18");
  EXPECT_EQ(Slider(s, 1762)->maximum(), 21);
  EXPECT_EQ(Slider(s, 1762)->value(), 0);
  EXPECT_EQ(Slider(s, 1585)->maximum(), 5000);
  EXPECT_TRUE(Checked(s, 1587));
  // Slider index 1 is the engine's stop 1 (code 22, f/1.8).
  Press(s, 1131);
  EXPECT_EQ(Text(s, 1336), "1.8");
  ASSERT_TRUE(SpinUntil([&] { return cam.engine.Lens().aperture == 22; }));
  s->OnTimer(4);
  s->OnTimer(2);
  EXPECT_EQ(s->Current().apertureCurrent, 1);
  EXPECT_EQ(Slider(s, 1762)->value(), 1);
  // Auto hands the working distance over with the mode.
  qobject_cast<QLineEdit*>(s->Control(1039))->setText("20");
  qobject_cast<QLineEdit*>(s->Control(1041))->setText("80");
  Press(s, 1586);
  EXPECT_EQ(cam.modes.back(), (std::array<int, 4>{3, 0, 20, 80}));
  // A size change of the live image puts the lens back to manual.
  s->OnActivityChanged(0, kActivitySizeChangePending);
  EXPECT_EQ(cam.modes.back(), (std::array<int, 4>{1, 0, 20, 80}));
  EXPECT_TRUE(Checked(s, 1587));
}

}  // namespace
