// The exposure sections of the capture engine's devices (plain UVC cameras and the fbs, his
// and sam families) and the anti-flicker sections, in the real pane over the real engine with
// fake devices.
#include "app/camera/CameraExposureDlg.h"
#include "app/camera/CameraExposureFamilyDlg.h"
#include "app/camera/CameraExposureUvcDlg.h"
#include "app/camera/CameraLsDlg.h"
#include "app/camera/ExposureButton.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "tests/FakeClock.h"
#include "tests/app/camera/ExposureControls.h"
#include "tests/app/camera/ExposureFakes.h"
#include "tests/app/camera/PaneHarness.h"

#include <gtest/gtest.h>

using namespace panetest;
using namespace expotest;

namespace {
// Ids beyond those in ExposureControls.h. k50, k60 and kDc are the three anti-flicker choices, and
// the tests loop over them together because at most one may be checked.
constexpr int kLowLight = 1411, kTimeText = 1144, kGainText = 1157, k50 = 1124, k60 = 1127, kDc = 1121;

using EnginePut = std::tuple<char, int, int32_t>;

// A pane with only the real exposure sections over one engine device.
struct EnginePane {
  // The engine device is built from the member `device`, because the parameter `d` has already
  // been moved from by then. That works only while `device` is declared before `e`.
  explicit EnginePane(std::shared_ptr<trelvo::FakeFamilyDevice> d, uint32_t family)
      : device(std::move(d)), e(device), f(false, {"CCameraNoSuchDlg"}) {
    f.Make();
    // The 3 selects a capture engine device; the camera library tests pass 1 here and the second
    // library's tests pass 2. The posted messages are then delivered so that a test starts from a
    // settled section.
    f.pane->OnCameraChanged(e.source, nullptr, 3, family, nullptr);
    QCoreApplication::sendPostedEvents();
  }
  template <class T>
  T* S(const char* cls) {
    // The cast is unchecked: T must be the class that `cls` names. A missing section comes back as
    // null, which is why tests assert on the result before using it.
    return static_cast<T*>(f.pane->Section(cls));
  }
  // Takes the writes recorded since the last call and leaves the list empty, under the device's
  // own lock. Calling it and dropping the result therefore sets a fresh baseline before the step
  // under test.
  std::vector<EnginePut> Puts() {
    std::lock_guard l(device->mu);
    return std::exchange(device->puts, {});
  }
  // Members are destroyed from the last to the first, so the pane goes before the engine device
  // and the fake. Reordering them would break both this and the constructor.
  std::shared_ptr<trelvo::FakeFamilyDevice> device;
  EngineDevice e;  // outlives the pane
  PaneFixture f;
};

// ---- plain UVC cameras ----

struct Uvc {
  // `typed` and `numbered` choose the ways in which the device offers its two control interfaces,
  // so a test can cover either route alone.
  Uvc(bool typed = true, bool numbered = true) : device(std::make_shared<trelvo::FakeFamilyDevice>()) {
    // Fields are minimum, maximum, step, default, capabilities, current value and current flags.
    // Default (-6) and current value (-5) differ on purpose, so a test can tell which of the two
    // the section used.
    cc.controls[CameraControl_Exposure] = {-13, -1, 1, -6, kUvcAuto | kUvcManual, -5, kUvcAuto};
    cc.controls[CameraControl_AutoExposurePriority] = {0, 1, 1, 0, kUvcManual, 1, kUvcManual};
    amp.controls[VideoProcAmp_Gain] = {0, 255, 1, 32, kUvcManual, 64, kUvcManual};
    // The device works on these very members, as later edits to `cc` and `amp` show up in the
    // section. A Uvc must therefore stay in place and be declared before its pane.
    Offer(*device, &cc, typed, numbered);
    Offer(*device, &amp, typed, numbered);
  }
  FakeCamControl cc;
  FakeAmp amp;
  std::shared_ptr<trelvo::FakeFamilyDevice> device;
};

TEST(ExposureUvcSection, ExposureNeedsBothModes) {
  const struct {
    long caps;
    bool usable;
  } cases[] = {{kUvcAuto | kUvcManual, true}, {kUvcAuto, false}, {kUvcManual, false}};
  for (const auto& c : cases) {
    Uvc u;
    u.cc.controls[CameraControl_Exposure].caps = c.caps;
    // The current mode is forced to manual so that automatic exposure cannot be what disables the
    // time slider; only the capabilities differ between the cases.
    u.cc.controls[CameraControl_Exposure].flags = kUvcManual;
    EnginePane p(u.device, 0);
    auto* s = p.S<CCameraExposureUvcDlg>("CCameraExposureUvcDlg");
    ASSERT_TRUE(s && s->HasWindow());
    EXPECT_EQ(On(s, kAuto), c.usable) << c.caps;
    EXPECT_EQ(On(s, kTime), c.usable) << c.caps;
    // Gain does not depend on the exposure capabilities. The text is the amplifier's current 64,
    // not its default 32.
    EXPECT_TRUE(On(s, kGain));
    EXPECT_EQ(expo::Text(s, kGainText), "64");
    // Every interface obtained was given back.
    EXPECT_GT(u.cc.releases, 0);
    EXPECT_GT(u.amp.releases, 0);
  }
}

TEST(ExposureUvcSection, AutomaticExposureOffWritesTheDefaultAsManual) {
  for (bool typed : {true, false}) {
    Uvc u(typed, true);
    EnginePane p(u.device, 0);
    auto* s = p.S<CCameraExposureUvcDlg>("CCameraExposureUvcDlg");
    EXPECT_TRUE(expo::Checked(s, kAuto));
    EXPECT_FALSE(On(s, kTime));
    EXPECT_TRUE(On(s, kLowLight));
    EXPECT_TRUE(expo::Checked(s, kLowLight));
    // The camera's unit is a power of two in seconds: the value -5 is 1/32 s, or 31.25 ms.
    EXPECT_EQ(expo::Text(s, kTimeText), "31.250ms");
    // Forgets the writes made while the pane was set up, so that the comparison below sees the
    // click's write alone.
    u.cc.sets.clear();
    Click(s, kAuto);
    // Leaving automatic mode writes the default -6 with the manual flag, not the -5 the camera
    // held at that moment.
    EXPECT_EQ(u.cc.sets, (std::vector<std::tuple<long, long, long>>{{CameraControl_Exposure, -6, kUvcManual}})) << typed;
    EXPECT_TRUE(On(s, kTime));
    EXPECT_FALSE(On(s, kLowLight));
    // The slider writes the camera's own unit.
    u.cc.sets.clear();
    // The slider's lower end: 2 to the power -13 s is about 0.12207 ms, shown with three decimals.
    Drag(s, kTime, -13);
    EXPECT_EQ(expo::Text(s, kTimeText), "0.122ms");
    EXPECT_EQ(u.cc.sets, (std::vector<std::tuple<long, long, long>>{{CameraControl_Exposure, -13, kUvcManual}}));
  }
}

TEST(ExposureUvcSection, ThePollFollowsACameraThatSwitchesItself) {
  Uvc u;
  EnginePane p(u.device, 0);
  auto* s = p.S<CCameraExposureUvcDlg>("CCameraExposureUvcDlg");
  ASSERT_TRUE(expo::Checked(s, kAuto));
  // The fake is changed behind the section's back, as if the camera had switched by itself.
  // Nothing is signalled, so only the timer's read can find it.
  u.cc.controls[CameraControl_Exposure].flags = kUvcManual;
  u.cc.controls[CameraControl_Exposure].value = -13;
  u.cc.controls[CameraControl_AutoExposurePriority].value = 0;
  // Called directly in place of waiting for a real timer, which keeps the test immediate and
  // repeatable.
  s->OnTimer();
  EXPECT_FALSE(expo::Checked(s, kAuto));
  EXPECT_TRUE(On(s, kTime));
  EXPECT_FALSE(expo::Checked(s, kLowLight));
  EXPECT_EQ(ExposureSlider(s, kTime)->value(), -13);
  EXPECT_EQ(expo::Text(s, kTimeText), "0.122ms");
  u.cc.controls[CameraControl_Exposure].flags = kUvcAuto;
  s->OnTimer();
  EXPECT_TRUE(expo::Checked(s, kAuto));
  EXPECT_FALSE(On(s, kTime));
}

TEST(ExposureUvcSection, SecondLibraryCameraWithGainButNoExposureTime) {
  Harvex::Reset();
  // The last argument, 1, marks a parameter as unsupported. Parameters 1 and 17 are therefore
  // unusable, while gain, parameter 2, has the range 100 to 800.
  Harvex::Param(1, 0, 0, 0, 1);
  Harvex::Param(2, 100, 800, 100);
  Harvex::Param(17, 0, 1, 0, 1);
  Harvex::params = {{2, 200}};
  Harvex::record.flags = kHarvexUvcControls;
  PaneFixture f(false, ClassesOtherThan(kExposureClasses));
  f.env.harvex = Harvex::Entries();
  f.Make();
  int handle = 0;
  f.pane->OnCameraChanged(FakeHandle(), &handle, 2, 0, nullptr);
  auto* s = static_cast<CCameraExposureUvcDlg*>(f.pane->Section("CCameraExposureUvcDlg"));
  ASSERT_TRUE(s && s->HasWindow());
  EXPECT_FALSE(On(s, kAuto));
  EXPECT_FALSE(On(s, kTime));
  EXPECT_FALSE(On(s, kLowLight));
  EXPECT_TRUE(On(s, kGain));
  EXPECT_EQ(expo::Text(s, kGainText), "200");
  Drag(s, kGain, 300);
  EXPECT_EQ(Harvex::params[2], 300);
  // Reports do not move a held slider; its release snaps to the camera's value.
  ExposureSlider(s, kGain)->setSliderDown(true);
  // The slider is held at 400 while the camera settles on 350. The report must not pull it from
  // the user's hand, and the release then reads 350 back from the camera.
  ExposureSlider(s, kGain)->setSliderPosition(400);
  Harvex::params[2] = 350;
  f.pane->OnParameterChanged(2, 350);
  EXPECT_EQ(ExposureSlider(s, kGain)->sliderPosition(), 400);
  ExposureSlider(s, kGain)->setSliderDown(false);
  EXPECT_EQ(ExposureSlider(s, kGain)->value(), 350);
}

// ---- engine families ----

TEST(ExposureFamilySection, SamTimeTexts) {
  // The separator is shared by the whole program, so it is saved here and restored at the end to
  // keep the last case from leaking into other tests.
  const char saved = AppDecimalSeparator();
  auto d = std::make_shared<trelvo::FakeFamilyDevice>();
  d->ranges[{'s', 6}] = {0, 2000000, 1000};
  d->ranges[{'s', 5}] = {100, 1000, 100};
  d->values[{'s', 6}] = 0;
  EnginePane p(d, kFamilySam);
  auto* s = p.S<CCameraExposureFbsHisSamDlg>("CCameraExposureFbsHisSamDlg");
  ASSERT_TRUE(s && s->HasWindow());
  // Times are in microseconds and surplus digits are cut, not rounded: 55 is 0.055 ms and shows as
  // 0.05ms, and 99 shows as 0.09ms. 2050 keeps one decimal, which is zero and is dropped, giving
  // 2ms.
  const struct {
    int32_t t;
    char sep;
    const char* text;
  } cases[] = {{0, '.', "0ms"},      {5, '.', "0.005ms"},   {55, '.', "0.05ms"}, {500, '.', "0.5ms"},
               {1500, '.', "1.5ms"}, {2050, '.', "2ms"},    {1500, ',', "1,5ms"}, {99, '.', "0.09ms"}};
  for (const auto& c : cases) {
    AppDecimalSeparator() = c.sep;
    d->values[{'s', 6}] = c.t;
    // This activity change makes the section read the time again; storing a new value in the fake
    // alone would leave the old text.
    p.f.pane->SetActivityFlags(0, kEventSourceStarted);
    EXPECT_EQ(s->timeButton->text(), c.text) << c.t;
  }
  AppDecimalSeparator() = saved;
}

TEST(ExposureFamilySection, FbsTimeSliderIsWholeMilliseconds) {
  auto d = std::make_shared<trelvo::FakeFamilyDevice>();
  // As the writes below show, 7 is automatic exposure, 12 the time in milliseconds, 14 the gain
  // and 68 the target.
  for (int prop : {7, 12, 14, 68}) d->values[{'f', prop}] = 0;
  d->values[{'f', 12}] = 500;
  d->values[{'f', 68}] = 4;
  EnginePane p(d, kFamilyFbs);
  auto* s = p.S<CCameraExposureFbsHisSamDlg>("CCameraExposureFbsHisSamDlg");
  ASSERT_TRUE(s && s->HasWindow());
  EXPECT_EQ(ExposureSlider(s, kTime)->minimum(), 1);
  EXPECT_EQ(ExposureSlider(s, kTime)->maximum(), 999);
  EXPECT_EQ(ExposureSlider(s, kTime)->value(), 500);
  EXPECT_EQ(s->timeButton->text(), "500ms");
  // Drops the writes from setting up the pane, so the drag must account for exactly one.
  p.Puts();
  Drag(s, kTime, 250);
  EXPECT_EQ(s->timeButton->text(), "250ms");
  EXPECT_EQ(p.Puts(), (std::vector<EnginePut>{{'f', 12, 250}}));
  // Automatic exposure swaps the controls the user has.
  EXPECT_TRUE(On(s, kTime));
  EXPECT_FALSE(On(s, kTarget));
  Click(s, kAuto);
  EXPECT_EQ(p.Puts(), (std::vector<EnginePut>{{'f', 7, 1}}));
  for (int id : {kTime, kGain, kTimeText, kGainText}) EXPECT_FALSE(On(s, id)) << id;
  EXPECT_TRUE(On(s, kTarget));
  Click(s, kAuto);
  for (int id : {kTime, kGain, kTimeText, kGainText}) EXPECT_TRUE(On(s, id)) << id;
  EXPECT_FALSE(On(s, kTarget));
  // Defaults: target 9, 16 ms, gain 0.
  Click(s, 1316);
  // The order is part of the check: automatic exposure is switched off first, and written even
  // though it is off already, before target, time and gain.
  EXPECT_EQ(p.Puts(), (std::vector<EnginePut>{{'f', 7, 0}, {'f', 68, 9}, {'f', 12, 16}, {'f', 14, 0}}));
}

// A his device with automatic exposure as property 19 and gain through the amplifier.
struct His {
  explicit His(uint32_t generation) : device(std::make_shared<trelvo::FakeFamilyDevice>()) {
    // Property 17 is the exposure time in milliseconds: minimum 1, maximum 1000, default 16. The
    // current value set below is 10.
    device->ranges[{'h', 17}] = {1, 1000, 16};
    device->ranges[{'h', 4}] = {-4, 4, 0};
    device->ranges[{'h', 19}] = {0, 1, 1};
    for (int prop : {4, 17, 19, 27}) device->values[{'h', prop}] = 0;
    device->values[{'h', 17}] = 10;
    amp.controls[VideoProcAmp_Gain] = {0, 100, 1, 10, kUvcManual, 20, kUvcManual};
    // Only the typed route is offered, so gain reaches the amplifier and never appears among the
    // device's property writes.
    Offer(*device, &amp, true, false);
    family = kFamilyHis | generation;
  }
  FakeAmp amp;
  std::shared_ptr<trelvo::FakeFamilyDevice> device;
  uint32_t family;
};

TEST(ExposureFamilySection, HisPollReadsNothingWhileTheGroupIsCollapsed) {
  His h(kFamilyHisGen2);
  h.device->values[{'h', 19}] = 1;
  EnginePane p(h.device, h.family);
  auto* s = p.S<CCameraExposureFbsHisSamDlg>("CCameraExposureFbsHisSamDlg");
  ASSERT_TRUE(s && s->HasWindow());
  ASSERT_TRUE(expo::Checked(s, kAuto));
  win::FakeClock clock;
  s->clock = &clock;
  const int group = p.f.pane->RememberedGroups().exposure;
  ASSERT_GE(group, 0);
  // A click toggles the group, so it is clicked only when open; an unconditional click could
  // expand it instead.
  if (!p.f.pane->Tasks()->IsCollapsed(group)) p.f.Click(group);
  ASSERT_TRUE(p.f.pane->Tasks()->IsCollapsed(group));
  // The new time and the amplifier's read count together expose a poll that should not happen: the
  // text would change to 40ms or the count would rise.
  h.device->values[{'h', 17}] = 40;
  const int gets = h.amp.gets;
  const uint64_t t0 = clock.NowUs();
  s->Poll();
  EXPECT_EQ(h.amp.gets, gets);
  EXPECT_EQ(s->timeButton->text(), "10ms");
  p.f.Click(group);  // expanding polls at once
  EXPECT_EQ(s->timeButton->text(), "40ms");
  EXPECT_GT(h.amp.gets, gets);
  // The clock counts microseconds, so the collapsed poll and the expansion together take exactly 1
  // ms of fake time.
  EXPECT_EQ(clock.NowUs() - t0, 1000u);
}

TEST(ExposureFamilySection, ExposureFromTheViewOnAHisDevice) {
  His h(kFamilyHisGen2);
  EnginePane p(h.device, h.family);
  auto* s = p.S<CCameraExposureFbsHisSamDlg>("CCameraExposureFbsHisSamDlg");
  ASSERT_TRUE(s && s->HasWindow());
  p.Puts();
  // The view passes microseconds and the device stores milliseconds, so 20000 is written as 20.
  // The slider keeps the microsecond scale, with 1 to 1000 ms becoming 1000 to 1000000.
  p.f.pane->SetExposureFromView(20000, 50, false);
  EXPECT_EQ(s->exposureTime, 20);
  EXPECT_EQ(s->timeButton->text(), "20ms");
  EXPECT_EQ(ExposureSlider(s, kTime)->value(), int(ExposureTimeToSlider(20000, 1000, 1000000)));
  EXPECT_EQ(p.Puts(), (std::vector<EnginePut>{{'h', 17, 20}}));
  EXPECT_EQ(h.amp.controls[VideoProcAmp_Gain].value, 50);
  // Outside the range: nothing.
  p.f.pane->SetExposureFromView(1000001, 500, false);
  EXPECT_TRUE(p.Puts().empty());
  EXPECT_EQ(s->exposureTime, 20);
}

// ---- anti-flicker ----

TEST(AntiFlicker, CameraLibraryValues) {
  // An unknown value such as 5 leaves the choices enabled with none checked, while a failed read
  // disables all three.
  const struct {
    int value;
    HRESULT read;
    int checked;  // 0: none
    bool enabled;
  } cases[] = {{0, S_OK, k60, true}, {1, S_OK, k50, true}, {2, S_OK, kDc, true}, {5, S_OK, 0, true}, {1, E_FAIL, 0, false}};
  for (const auto& c : cases) {
    ExpoCam cam;
    cam.hz = c.value;
    cam.hzRead = c.read;
    PaneFixture f(false, ClassesOtherThan(kExposureClasses));
    f.Make();
    const auto m = ModelOf(0);
    f.pane->OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
    auto* s = static_cast<CCameraLsDlg*>(f.pane->Section("CCameraLsDlg"));
    ASSERT_TRUE(s && s->HasWindow());
    for (int id : {k50, k60, kDc}) {
      EXPECT_EQ(expo::Checked(s, id), id == c.checked) << c.value << " " << id;
      EXPECT_EQ(On(s, id), c.enabled);
    }
    if (!c.enabled) continue;
    // A choice reaches the camera and the exposure section shows the camera's new limits.
    auto* e = static_cast<CCameraExposureBaseDlg*>(f.pane->Section("CCameraExposureDlg"));
    EXPECT_EQ(s->exposureSection, e);
    // The time changes without any notice, so the text can only become 40ms through the refresh
    // that the click posts to the exposure section.
    cam.time = 40000;
    Click(s, k50);
    // In the case that starts at 50 Hz, the click hits a choice already checked, and it is still
    // written.
    EXPECT_EQ(cam.hzWrites, std::vector<int>{1});
    QCoreApplication::sendPostedEvents(e);
    EXPECT_EQ(e->timeButton->text(), "40ms");
    Click(s, kDc);
    EXPECT_EQ(cam.hzWrites, (std::vector<int>{1, 2}));
    EXPECT_TRUE(expo::Checked(s, kDc));
    EXPECT_FALSE(expo::Checked(s, k50));
  }
}

TEST(AntiFlicker, FamilyValuesAreTheirOwn) {
  // The same number means different things per family: 0 is 50 Hz for fbs but 60 Hz for his, and 1
  // is the reverse. Only 2, "DC", agrees.
  const struct {
    uint32_t family;
    char code;
    int property;
    int32_t stored;
    int checked;
  } cases[] = {
      {kFamilyFbs, 'f', 6, 0, k50}, {kFamilyFbs, 'f', 6, 1, k60}, {kFamilyFbs, 'f', 6, 2, kDc},
      {kFamilyHis | kFamilyHisGen10, 'h', 27, 1, k50}, {kFamilyHis | kFamilyHisGen10, 'h', 27, 0, k60},
      {kFamilyHis | kFamilyHisGen10, 'h', 27, 2, kDc},
  };
  for (const auto& c : cases) {
    auto d = std::make_shared<trelvo::FakeFamilyDevice>();
    d->values[{c.code, c.property}] = c.stored;
    EnginePane p(d, c.family);
    auto* s = p.S<CCameraLsUvcDlg>("CCameraLsUvcDlg");
    ASSERT_TRUE(s && s->HasWindow());
    for (int id : {k50, k60, kDc}) EXPECT_EQ(expo::Checked(s, id), id == c.checked) << c.code << c.stored << " " << id;
    p.Puts();
    // Clicking the choice already shown must write back the number it was read from, which proves
    // that reading and writing use the same mapping.
    Click(s, c.checked);
    EXPECT_EQ(p.Puts(), (std::vector<EnginePut>{{c.code, c.property, c.stored}}));
  }
}

TEST(AntiFlicker, UvcCameraWithoutTheAmplifierHasNoChoice) {
  {
    // No interface is offered on this device, so the section has nowhere to read or write the
    // setting and must disable its choices.
    auto d = std::make_shared<trelvo::FakeFamilyDevice>();
    EnginePane p(d, 0);
    auto* s = p.S<CCameraLsUvcDlg>("CCameraLsUvcDlg");
    ASSERT_TRUE(s && s->HasWindow());
    for (int id : {k50, k60, kDc}) EXPECT_FALSE(On(s, id));
  }
  // With the numbered amplifier only: UVC's own values.
  Uvc u(false, true);
  // Here 1 is 50 Hz and 2 is 60 Hz. The control is added before the pane exists, so the section
  // finds it on its first read.
  u.amp.controls[VideoProcAmp_PowerlineFrequency] = {0, 2, 1, 1, kUvcManual, 2, kUvcManual};
  EnginePane q(u.device, 0);
  auto* t = q.S<CCameraLsUvcDlg>("CCameraLsUvcDlg");
  EXPECT_TRUE(expo::Checked(t, k60));
  Click(t, k50);
  EXPECT_EQ(u.amp.sets.back(), std::make_tuple(long(VideoProcAmp_PowerlineFrequency), 1L, long(kUvcManual)));
}

TEST(AntiFlicker, SecondLibraryCamera) {
  for (bool unsupported : {true, false}) {
    for (uint32_t aeByPower : {0u, uint32_t(kHarvexAeByPower)}) {
      Harvex::Reset();
      Harvex::Param(1, 100, 1000000, 10000);
      Harvex::Param(2, 100, 400, 100);
      Harvex::Param(11, 0, 1, 0);
      // With a last argument of 1 the anti-flicker parameter, 14, exists but is unsupported.
      Harvex::Param(14, 0, 2, 1, unsupported ? 1 : 0);
      Harvex::params = {{1, 10000}, {2, 100}, {11, 0}, {14, 1}};
      PaneFixture f(false, ClassesOtherThan(kExposureClasses));
      f.env.harvex = Harvex::Entries();
      Harvex::record.flags = aeByPower;
      f.Make();
      int handle = 0;
      f.pane->OnCameraChanged(FakeHandle(), &handle, 2, 0, nullptr);
      auto* s = static_cast<CCameraLsUvcDlg*>(f.pane->Section("CCameraLsUvcDlg"));
      ASSERT_TRUE(s && s->HasWindow());
      // Pending messages go out before the list is cleared; otherwise a late write from the set-up
      // could be taken for the click's.
      QCoreApplication::sendPostedEvents();
      Harvex::puts.clear();
      if (unsupported) {
        for (int id : {k50, k60, kDc}) EXPECT_FALSE(On(s, id));
        // Neither an explicit refresh nor clicks may touch parameter 14. Qt ignores click() on a
        // disabled button, so the disabled state alone blocks the writes.
        s->RefreshFromCamera();
        for (int id : {k50, k60, kDc}) static_cast<QAbstractButton*>(s->Control(id))->click();
        EXPECT_EQ(std::count(Harvex::reads.begin(), Harvex::reads.end(), 14), 0);
        EXPECT_TRUE(Harvex::puts.empty());
        continue;
      }
      EXPECT_TRUE(expo::Checked(s, k50));
      // "DC" refreshes nothing; 50 and 60 Hz re-check automatic exposure when the record asks.
      Click(s, kDc);
      QCoreApplication::sendPostedEvents();
      EXPECT_EQ(Harvex::puts, (std::vector<std::pair<int, int32_t>>{{14, 2}}));
      Harvex::puts.clear();
      Click(s, k60);
      QCoreApplication::sendPostedEvents();
      // Parameter 11 is automatic exposure. With the flag set it is switched on after the new
      // frequency has been written, and the comparison fixes that order.
      if (aeByPower)
        EXPECT_EQ(Harvex::puts, (std::vector<std::pair<int, int32_t>>{{14, 0}, {11, 1}}));
      else
        EXPECT_EQ(Harvex::puts, (std::vector<std::pair<int, int32_t>>{{14, 0}}));
    }
  }
}

TEST(AntiFlicker, HisGenerationElevenRefreshesTheExposureTime) {
  // The second case adds the generation 11 bit to generation 10, so the two runs differ in that
  // bit alone.
  for (uint32_t generation : {uint32_t(kFamilyHisGen10), uint32_t(kFamilyHisGen10 | kFamilyHisGen11)}) {
    His h(generation);
    EnginePane p(h.device, h.family);
    auto* s = p.S<CCameraLsUvcDlg>("CCameraLsUvcDlg");
    auto* e = p.S<CCameraExposureFbsHisSamDlg>("CCameraExposureFbsHisSamDlg");
    ASSERT_TRUE(s && e && s->HasWindow());
    EXPECT_EQ(s->exposureSection, e);
    EXPECT_EQ(e->timeButton->text(), "10ms");
    // The device's time moves from 10 to 30 unannounced. Both generations write the frequency, but
    // only the one with the extra bit refreshes the exposure section, so the other still shows
    // 10ms.
    h.device->values[{'h', 17}] = 30;
    Click(s, k50);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ((h.device->values[{'h', 27}]), 1);
    EXPECT_EQ(e->timeButton->text(), QString((generation & kFamilyHisGen11) ? "30ms" : "10ms"));
  }
}

}  // namespace
