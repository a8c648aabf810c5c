// The camera pane's notifications: overlay posts to the main frame, the routing of parameter
// reports and sam events to sections, the one-second poll, and the view's requests.
#include "tests/app/camera/PaneHarness.h"

#include "app/frame/CameraList.h"
#include "app/engine/Trelvo.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace panetest;
using Msg = Receiver::Msg;

namespace {

// The record returned for whatever handle is passed. It is copied when read, so a test that
// changes it later has to reopen the camera before the pane can see the change.
HarvexDeviceRecord g_notifyRecord{};
HarvexDeviceRecord NotifyGetDevice(void*) { return g_notifyRecord; }
std::map<int, int32_t> g_notifyParams;
int g_notifyParaReads = 0;
// A number missing from the map fails with -1 and leaves *v untouched, so a test chooses which
// reads succeed by what it stores there.
int32_t NotifyGetPara(void*, int32_t n, int32_t* v) {
  ++g_notifyParaReads;
  auto it = g_notifyParams.find(n);
  if (it == g_notifyParams.end()) return -1;
  *v = it->second;
  return 0;
}

// A pane with a harvex camera of the given record flags open.
struct NotifyHarvexPane : PaneFixture {
  // The hooks are set before Make and the flags before the camera is opened, because opening it
  // reads the record. The globals outlive a fixture and are reset here. Messages and the call log
  // are emptied last, so a test sees nothing of the opening itself.
  explicit NotifyHarvexPane(uint32_t flags, uint32_t family = 0) {
    env.harvex.getDevice = &NotifyGetDevice;
    env.harvex.getPara = &NotifyGetPara;
    g_notifyRecord = {};
    g_notifyRecord.flags = flags;
    g_notifyParams.clear();
    g_notifyParaReads = 0;
    Make();
    pane->OnCameraChanged(FakeHandle(), &handle, 2, family, nullptr);
    main.Take();
    CallLog().clear();
  }
  int handle = 0;
};

TEST(CameraPaneNotify, AnSdkCameraPostsTheOverlaysOfItsExpandedGroups) {
  PaneFixture f;
  // The profile already describes the camera, so opening it rebuilds nothing.
  for (const char* off : {"IsSampling", "IsBlackLevel", "IsCool", "IsHeat", "FormatType"})
    f.profile->WriteInt("CameraPane", off, 0);
  f.profile->WriteInt("CameraPane", "SupportAF", 1);
  // Three groups start open by a stored 0, and the rest stay collapsed. The posts are triples of
  // message, shown or hidden, and overlay: 0 goes with exposure, 1 with white balance, 2 with the
  // region and 3 with the abbColor group. The collapsed two therefore report 0, and the open ones
  // 1.
  for (const char* open : {"Collapse3", "Collapse27", "Collapse1"}) f.profile->WriteInt("CameraPane", open, 0);
  CCameraPane& p = f.Make();
  static_cast<QCheckBox*>(f.S("CCameraExposureDlg")->Control(1129))->setChecked(true);
  sim::ProbeCam cam;
  cam.optionsOnly = true;
  cam.options[37] = {};  // focus by the camera's own auto focus
  const auto m = ModelOf(0x800000);
  const int groups = p.Tasks()->GroupCount();
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  EXPECT_EQ(p.Tasks()->GroupCount(), groups);
  EXPECT_EQ(f.main.Take(), (std::vector<Msg>{{1152, 1, 6}, {1152, 1, 1}, {1152, 0, 2}, {1152, 0, 3}, {1152, 1, 0}}));
  // A video file posts nothing; an fbs device its white-balance box state.
  p.OnCameraChanged(nullptr, nullptr, 4, 0, nullptr);
  EXPECT_TRUE(f.main.Take().empty());
}

TEST(CameraPaneNotify, CollapseClicksPostThroughTheGroupCheck) {
  PaneFixture f;
  CCameraPane& p = f.Make();
  static_cast<QCheckBox*>(f.S("CCameraExposureDlg")->Control(1129))->setChecked(true);
  CallLog().clear();
  // The groups start collapsed, so a first click opens one and posts 1 for its overlay alone; the
  // second click on the same group at the end posts 0.
  f.Click(p.RememberedGroups().roi);
  EXPECT_EQ(f.main.Take(), (std::vector<Msg>{{1152, 1, 2}}));
  f.Click(p.RememberedGroups().whiteBalance);
  EXPECT_EQ(f.main.Take(), (std::vector<Msg>{{1152, 1, 1}}));
  f.Click(p.RememberedGroups().exposure);
  EXPECT_EQ(f.main.Take(), (std::vector<Msg>{{1152, 1, 0}}));
  f.Click(p.RememberedGroups().abbColor);
  EXPECT_EQ(f.main.Take(), (std::vector<Msg>{{1152, 1, 3}}));
  f.Click(p.RememberedGroups().histogram);
  EXPECT_TRUE(f.main.Take().empty());
  // The histogram section hears its own toggle first; every section then hears the click.
  EXPECT_EQ(CountCalls("CCameraHistogramDlg.OnGroupToggled"), 6u);
  // Five clicks have been made so far, so an ordinary section has heard five. The histogram has
  // one more, because its own toggle reached it twice.
  EXPECT_EQ(CountCalls("CCameraFlipDlg.OnGroupToggled"), 5u);
  f.Click(p.RememberedGroups().roi);
  EXPECT_EQ(f.main.Take(), (std::vector<Msg>{{1152, 0, 2}}));
}

TEST(CameraPaneNotify, HarvexReportsReachTheirSections) {
  {
    NotifyHarvexPane h(0x20);  // UVC-style controls, layout 4
    TestSection* wb = h.S("CCameraWBUvcDlg");
    auto* slider = static_cast<QSlider*>(wb->Control(1170));
    slider->setRange(0, 10000);
    h.pane->OnParameterChanged(4, 5000);
    EXPECT_EQ(slider->value(), 5000);
    EXPECT_EQ(static_cast<QLineEdit*>(wb->Control(1180))->text(), "5000");
    // While the user holds the slider, a report from the camera must not move it, so the value
    // stays at 5000 although 6000 came in.
    slider->setSliderDown(true);
    h.pane->OnParameterChanged(4, 6000);
    EXPECT_EQ(slider->value(), 5000);
    h.pane->OnParameterChanged(2, 77);
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraExposureUvcDlg.OnParameter:2,77"}));
  }
  {
    NotifyHarvexPane h(0x10);  // check-type white balance without gains
    h.pane->OnParameterChanged(19, 5);  // no record flag 0x40: dropped
    h.pane->OnParameterChanged(5, 6);
    h.pane->OnParameterChanged(7, 8);
    h.pane->OnParameterChanged(1, 9);
    // Exposure reports go to the harvex exposure section, which this layout does not show.
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraNetCheckWBDlg.OnParameter:5,6", "CCameraHSBDlg.OnParameter:7,8"}));
  }
  {
    NotifyHarvexPane h(0x40 | 0x800);
    // The constructor has already opened the camera, so the read-only mark takes effect only after
    // the close and reopen below. The log is cleared again because reopening adds calls of its
    // own.
    g_notifyRecord.params[20].readOnly = 1;
    h.pane->OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
    h.pane->OnCameraChanged(FakeHandle(), &h.handle, 2, 0, nullptr);
    CallLog().clear();
    h.pane->OnParameterChanged(19, 1);
    h.pane->OnParameterChanged(20, 2);  // read-only: dropped
    h.pane->OnParameterChanged(4, 3);   // gains: ignored
    EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraNetHisWBDlg.OnParameter:19,1"}));
  }
  {
    NotifyHarvexPane h(0x40);
    h.pane->OnParameterChanged(36, 1);
    EXPECT_TRUE(SectionChecked(h.S("CCameraFlipDlg"), 1398));
    EXPECT_EQ(h.capture.Take(), (std::vector<Msg>{{1154, 2, 0}}));
    h.pane->OnParameterChanged(38, 1);
    EXPECT_TRUE(SectionChecked(h.S("CCameraModeDlg"), 1018));
    EXPECT_FALSE(SectionChecked(h.S("CCameraModeDlg"), 1016));
    // The format starts at 0 to make the first report a change. The same report sent twice must
    // post just once.
    h.S("CCameraPreviewDlg")->captureFormat = 0;
    h.pane->OnParameterChanged(39, 1);
    EXPECT_EQ(h.S("CCameraPreviewDlg")->captureFormat, 1);
    EXPECT_EQ(h.capture.Take(), (std::vector<Msg>{{1153, 1, 0}}));
    h.pane->OnParameterChanged(39, 1);  // unchanged: nothing sent
    EXPECT_TRUE(h.capture.Take().empty());
    h.pane->OnParameterChanged(99, 1);  // out of the table
  }
}

TEST(CameraPaneNotify, FocusReportsGoToTheirFocusSection) {
  PaneFixture f;
  CCameraPane& p = f.Make();
  sim::ProbeCam cam;
  const auto m = ModelOf(0);
  p.OnCameraChanged(FakeHandle(), &cam, 1, 0, m.data());
  // The auto-focus section has no group in layout 0, so it has no window yet: ignored.
  CallLog().clear();
  p.OnParameterChanged(132, 4);
  EXPECT_TRUE(CallLog().empty());
  // Building this second pane also empties the call log. A focus report keeps its number and
  // value, 25 and 3, while a zoom report passes on the value 2 alone.
  NotifyHarvexPane h(0x100 | 0x8000);
  h.pane->OnParameterChanged(25, 3);
  h.pane->OnParameterChanged(41, 2);
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraAfdmDlg.OnFocusNotify:25,3", "CCameraAfdmDlg.OnZoomNotify:2"}));
}

TEST(CameraPaneNotify, SamEventBitsAreHandledInTableOrder) {
  // The engine device is declared before the fixture and so destroyed after it, which keeps the
  // source alive as long as the pane that uses it.
  EngineDevice e;
  ASSERT_TRUE(e.source);
  e.device->values[{'s', 22}] = 1;
  e.device->values[{'s', 21}] = 0;
  PaneFixture f;
  CCameraPane& p = f.Make();
  p.OnCameraChanged(e.source, nullptr, 3, kFamilySam, nullptr);
  f.main.Take();
  CallLog().clear();
  // Six bits arrive in one call and are worked off in a fixed order, which the log below shows.
  // Two of them leave no log entry: one ends as the post to the main frame, the other as the state
  // of the flip boxes.
  p.OnSamEvent(0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x400);
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraWBSamDlg.UpdateState", "CCameraFfcDlg.UpdateState",
                                                 "CCameraHistogramDlg.ReadLevels", "CCameraHistogramDlg.ShowLevels",
                                                 "CCameraPreviewDlg.StartRecordRequest"}));
  EXPECT_EQ(f.main.Take(), (std::vector<Msg>{{0x0111, 30835, 0}}));
  EXPECT_TRUE(SectionChecked(f.S("CCameraFlipDlg"), 1396));
  EXPECT_FALSE(SectionChecked(f.S("CCameraFlipDlg"), 1398));
  CallLog().clear();
  p.OnSamEvent(0x400);  // already pending
  // The repeated 0x400 adds nothing because the first record request is still pending. With
  // unreadable levels the histogram is asked once and ShowLevels is skipped, so old levels are not
  // redrawn as new.
  f.S("CCameraHistogramDlg")->levelsReadable = false;
  p.OnSamEvent(0x4);
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraHistogramDlg.ReadLevels"}));
  p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
}

TEST(CameraPaneNotify, TheSecondPollReadsEngineZonesOnlyWithAFocusGroupOpen) {
  {
    EngineDevice e;
    ASSERT_TRUE(e.source);
    e.device->values[{'h', 36}] = 7;
    PaneFixture f;
    CCameraPane& p = f.Make();
    p.OnCameraChanged(e.source, nullptr, 3, 0x232, nullptr);  // his 80+, lens: focus group (Efl)
    ASSERT_NE(p.RememberedGroups().efl, -1);
    ASSERT_TRUE(p.Tasks()->IsCollapsed(p.RememberedGroups().efl));
    // The engine would answer 7, but with the focus group collapsed the poll does not ask: the
    // cache keeps its -1 and the overlay value is 0.
    p.OnTimer(1);
    EXPECT_EQ(p.FocusZoneCache(), -1);
    EXPECT_EQ(p.GetViewOverlayValue(), 0);
    f.Click(p.RememberedGroups().efl);  // the click's group check polls too
    EXPECT_EQ(p.FocusZoneCache(), 7);
    EXPECT_EQ(p.GetViewOverlayValue(), 7);
    EXPECT_FALSE(p.IsFirstToolSectionCollapsed());
    p.OnCameraChanged(nullptr, nullptr, 0, 0, nullptr);
  }
  // A harvex camera with the lens bit is polled whatever its group state.
  NotifyHarvexPane h(0x10000, 0x200);
  g_notifyParams[28] = 12;
  ASSERT_TRUE(h.pane->Tasks()->IsCollapsed(h.pane->RememberedGroups().efl));
  // Here the cache fills with 12 while the group is still collapsed, so cache and overlay value
  // can differ until the click opens the group.
  h.pane->OnTimer(1);
  EXPECT_EQ(h.pane->FocusZoneCache(), 12);
  EXPECT_EQ(h.pane->GetViewOverlayValue(), 0);  // the overlay only for an open group
  h.Click(h.pane->RememberedGroups().efl);
  EXPECT_EQ(h.pane->GetViewOverlayValue(), 12);
}

TEST(CameraPaneNotify, ExposureFromTheViewInItsFourCases) {
  struct Case {
    bool checked, automatic;
    std::vector<std::string> calls;
    bool checkedAfter;
  };
  // The box is the section's automatic exposure. If it is on and automatic is wanted, nothing
  // happens. Going to manual first switches the box off and then applies 1000 and 200, in that
  // order, so the values are not set while automatic is still on. Going to automatic switches the
  // box and drops the values. Manual to manual just applies them.
  const Case cases[] = {
      {true, true, {}, true},
      {true, false, {"OnAutoExposureClicked", "ApplyExposure:1000,200"}, false},
      {false, true, {"OnAutoExposureClicked"}, true},
      {false, false, {"ApplyExposure:1000,200"}, false},
  };
  const std::pair<int, const char*> layouts[] = {{0, "CCameraExposureDlg"}, {5, "CCameraExposureFbsHisSamDlg"},
                                                 {2, "CCameraExposureHarvexDlg"}};
  for (const auto& [layout, cls] : layouts)
    for (const Case& c : cases) {
      PaneFixture f;
      f.profile->WriteInt("CameraPane", "DeviceType", layout);
      CCameraPane& p = f.Make();
      SetSectionCheck(f.S(cls), 1129, c.checked);
      CallLog().clear();
      p.SetExposureFromView(1000, 200, c.automatic);
      std::vector<std::string> expected;
      for (const auto& e : c.calls) expected.push_back(std::string(cls) + "." + e);
      EXPECT_EQ(CallLog(), expected) << cls << c.checked << c.automatic;
      EXPECT_EQ(SectionChecked(f.S(cls), 1129), c.checkedAfter);
    }
  PaneFixture t;
  // Layout 15 hands the whole request to its trigger section, the automatic flag included, and
  // leaves the decision there. Layout 1 below makes no section call for the same request.
  t.profile->WriteInt("CameraPane", "DeviceType", 15);
  CCameraPane& p = t.Make();
  CallLog().clear();
  p.SetExposureFromView(5, 6, true);
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"CCameraTriggerDlg(1,0).SetExposureFromView:5,6,1"}));
  PaneFixture u;
  u.profile->WriteInt("CameraPane", "DeviceType", 1);
  CCameraPane& q = u.Make();
  CallLog().clear();
  q.SetExposureFromView(5, 6, false);
  EXPECT_TRUE(CallLog().empty());
}

TEST(CameraPaneNotify, CameraListWithNoListAnEmptyListAndThreeDevices) {
  PaneFixture f;
  std::vector<DeviceEntry> list;
  bool haveList = false;
  // A null list and an empty one are different answers: null shows the "no device" text, an empty
  // list leaves a lone blank entry. haveList is captured by reference, so the test can switch
  // between them after the pane is built.
  f.env.cameraList = [&]() -> const std::vector<DeviceEntry>* { return haveList ? &list : nullptr; };
  int opened = 0;
  f.env.onCameraCommand = [&](int c) { opened = c; };
  CCameraPane& p = f.Make();
  using Tasks = std::vector<std::pair<QString, int>>;
  EXPECT_EQ(p.Tasks()->TextTasks(0), (Tasks{{"", 0}, {LoText("ids_nodevice"), 0}, {"", 0}}));
  haveList = true;
  p.FillCameraList();
  EXPECT_EQ(p.Tasks()->TextTasks(0), (Tasks{{"", 0}}));
  list = {{"a", "Cam A"}, {"b", "Cam B"}, {"c", "Cam C"}};
  p.FillCameraList();
  // Commands count up from 31201 in list order, so the second camera is 31202; the blank entries
  // carry id 0 and stand around each name.
  EXPECT_EQ(p.Tasks()->TextTasks(0),
            (Tasks{{"", 0}, {"Cam A", 31201}, {"", 0}, {"Cam B", 31202}, {"", 0}, {"Cam C", 31203}, {"", 0}}));
  auto* b = p.Tasks()->findChild<QToolButton*>("task_31202");
  ASSERT_TRUE(b);
  b->click();
  EXPECT_EQ(opened, 31202);
}

TEST(CameraPaneNotify, ActivitiesAndReloadsReachEverySection) {
  PaneFixture f;
  CCameraPane& p = f.Make();
  CallLog().clear();
  // The first argument sets or clears the bits named by the second. Both bits give 0x1001, which
  // is the 4097 in the log, and clearing the pending bit leaves 0x1.
  p.SetActivityFlags(1, kActivityRecording | kActivitySizeChangePending);
  EXPECT_EQ(p.State().activityFlags, 0x1001u);
  p.SetActivityFlags(0, kActivitySizeChangePending);
  EXPECT_EQ(p.State().activityFlags, 0x1u);
  // This event is passed on to the sections but does not touch the stored flags.
  p.SetActivityFlags(0, kEventSourceStarted);
  EXPECT_EQ(p.State().activityFlags, 0x1u);
  EXPECT_EQ(CountCalls("CCameraFlipDlg.OnActivityChanged:1,4097"), 1u);
  EXPECT_EQ(CountCalls("CCameraPreviewDlg.OnActivityChanged:0,2"), 1u);
  // 0x100 has a low byte of 0, so the sections are told 0 although the argument is not zero.
  p.BroadcastSettingsReloaded(0x100);  // only the low byte counts
  EXPECT_EQ(CountCalls("CCameraFlipDlg.OnSettingsReloaded:0"), 1u);
  p.BroadcastSettingsReloaded(1);
  EXPECT_EQ(CountCalls("CCameraFlipDlg.OnSettingsReloaded:1"), 1u);
  // Capture format and still capture come from the capture section of the layout.
  f.S("CCameraPreviewDlg")->captureFormat = 2;
  f.S("CCameraPreviewDlg")->stillNeeded = true;
  EXPECT_EQ(p.GetCaptureFormat(), 2);
  EXPECT_TRUE(p.IsStillCaptureNeeded());
  p.RefreshCaptureFormats(false);
  p.RefreshCaptureFormats(true);
  EXPECT_EQ(CountCalls("CCameraPreviewDlg.RefillCaptureFormats"), 1u);
  // 1130 with no target goes to the frame-rate section in use, when "Precise" is set.
  EXPECT_EQ(p.FrameRateSectionInUse(), nullptr);
}

}  // namespace
