// The trigger section of the triggered-camera layouts on a real pane and a real engine source,
// over a camera that keeps its exposure state and logs every trigger call with its arguments.
// The section's timers are driven by hand and the clock is a fake.
#include "tests/app/camera/PaneHarness.h"

#include "app/camera/CameraTriggerDlg.h"
#include "app/camera/ExposureButton.h"
#include "app/camera/TriggerState.h"
#include "app/view/SourceLifeCycle.h"
#include "platform/ui/Prompter.h"
#include "platform/win/Clock.h"
#include "sdk/usb/DeviceModel.h"
#include "tests/sim/ProbeCam.h"

#include <QLabel>
#include <QLineEdit>
#include <QStackedLayout>

#include <gtest/gtest.h>

using namespace panetest;

namespace {

constexpr uint64_t kSw = 0x80000, kExt = 0x100000, kSingleFrame = 0x200000;
constexpr uint32_t kRggb = 'R' | 'G' << 8 | 'G' << 16 | uint32_t('B') << 24;

// A triggered camera: exposure, gain and the two mode times as state; every trigger-related
// call in a log with its arguments.
class TriggerCam : public sim::ProbeCam {
 public:
  TriggerCam() {
    optionsOnly = true;
    options[16] = {S_OK, S_OK, 1};
    namedValues["islooptriggersupport"] = 0;
    namedValues["issupportgain"] = 1;
    namedValues["supportenisp"] = 0;
  }
  std::vector<std::string> log;
  unsigned time = 20000, timeMin = 100, timeMax = 10000000, timeDef = 20000;
  unsigned modeTime[2] = {20000, 100000};
  unsigned short gain = 100, gainMin = 100, gainMax = 500, gainDef = 100, target = 120;
  int autoOn = 0;
  unsigned fourcc = 0, bits = 0;

  size_t Count(const std::string& entry) const { return size_t(std::count(log.begin(), log.end(), entry)); }
  std::vector<std::string> Take() { return std::exchange(log, {}); }
  std::vector<std::string> Triggers() const {
    std::vector<std::string> out;
    for (const auto& e : log)
      if (e.rfind("Trigger(", 0) == 0) out.push_back(e);
    return out;
  }

  HRESULT Trigger(unsigned short n) override {
    log.push_back("Trigger(" + std::to_string(n) + ")");
    return S_OK;
  }
  HRESULT put_ModeTime(int mode, unsigned t) override {
    log.push_back("ModeTime(" + std::to_string(mode) + "," + std::to_string(t) + ")");
    modeTime[mode ? 1 : 0] = t;
    time = t;
    return S_OK;
  }
  HRESULT get_ModeTime(int mode, unsigned* t) override { return *t = modeTime[mode ? 1 : 0], S_OK; }
  HRESULT IoControl(unsigned line, unsigned type, int value, int*) override {
    log.push_back("Io(" + std::to_string(line) + "," + std::to_string(type) + "," + std::to_string(value) + ")");
    return S_OK;
  }
  HRESULT put_Option(unsigned option, int value) override {
    log.push_back("Option(" + std::to_string(option) + "," + std::to_string(value) + ")");
    return S_OK;
  }
  HRESULT put_ExpoAGain(unsigned short g) override {
    log.push_back("Gain(" + std::to_string(g) + ")");
    gain = g;
    return S_OK;
  }
  HRESULT put_ExpoTime(unsigned t) override {
    log.push_back("ExpoTime(" + std::to_string(t) + ")");
    time = t;
    return S_OK;
  }
  HRESULT put_AutoExpoTarget(unsigned short t) override {
    log.push_back("Target(" + std::to_string(t) + ")");
    target = t;
    return S_OK;
  }
  HRESULT ReadPtr(const char* name, void* out, unsigned) override {
    log.push_back(std::string("ReadPtr(") + name + ")");
    return out ? S_OK : E_POINTER;  // the camera leaves the preset record as it is
  }
  HRESULT get_ExpoTime(unsigned* t) override { return *t = time, S_OK; }
  HRESULT get_RealExpoTime(unsigned* t) override { return *t = time, S_OK; }
  HRESULT get_ExpoAGain(unsigned short* g) override { return *g = gain, S_OK; }
  HRESULT get_ExpTimeRange(unsigned* a, unsigned* b, unsigned* c) override {
    return *a = timeMin, *b = timeMax, *c = timeDef, S_OK;
  }
  HRESULT get_ExpoAGainRange(unsigned short* a, unsigned short* b, unsigned short* c) override {
    return *a = gainMin, *b = gainMax, *c = gainDef, S_OK;
  }
  HRESULT get_AutoExpoEnable(int* v) override { return *v = autoOn, S_OK; }
  HRESULT put_AutoExpoEnable(int v) override { return autoOn = v, S_OK; }
  HRESULT get_AutoExpoTarget(unsigned short* v) override { return *v = target, S_OK; }
  HRESULT put_ExpoCallback(PEXPO_CALLBACK, void*) override { return S_OK; }
  int get_ResolutionNumber() override { return 2; }
  HRESULT get_Resolution(unsigned i, int* w, int* h) override {
    if (i > 1) return E_INVALIDARG;
    *w = i ? 640 : 1280, *h = i ? 480 : 960;
    return S_OK;
  }
  HRESULT get_eSize(unsigned* i) override { return *i = 0, S_OK; }
  HRESULT get_RawFormat(unsigned* f, unsigned* b) override { return *f = fourcc, *b = bits, S_OK; }
};

// Timers 1 and 2 as the section starts and stops them.
struct FakeTimers : TriggerTimerSeam {
  void Start(int id, int ms) override {
    running[id] = ms;
    starts.push_back({id, ms});
  }
  void Stop(int id) override { running.erase(id); }
  std::map<int, int> running;
  std::vector<std::pair<int, int>> starts;
};

struct Fixture {
  explicit Fixture(uint64_t flags = kSw | kExt, uint32_t ioLines = 0, int layout = 8,
                   std::function<void(Profile&)> prepare = {})
      : f(false, ClassesOtherThan({"CCameraTriggerDlg"})), scope(prompter) {
    TheTriggerState().Reset();
    TheTriggerState().mixSupported = false;
    TheTriggerState().triggerRetry = true;
    TheTriggerState().captureButtonMode = 0;
    win::SetDefaultClock(&clock);
    f.profile->WriteInt("CameraPane", "DeviceType", layout);
    if (prepare) prepare(*f.profile);
    f.Make();
    model = ModelOf(flags);
    std::memcpy(model.data() + offsetof(DeviceModel, ioctrol), &ioLines, 4);
    s = dynamic_cast<CCameraTriggerDlg*>(f.pane->Tasks()->GroupWindow(1));
    if (s) s->SetTimerSeam(&timers);
  }
  ~Fixture() {
    if (s) s->SetTimerSeam(nullptr);
    TheTriggerState().Reset();
    win::SetDefaultClock(nullptr);
  }
  void Open() {
    f.pane->OnCameraChanged(dev.source, &cam, kBackendSdk, 0, model.data());
    QCoreApplication::sendPostedEvents();
    cam.Take();
  }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(s->Control(id)); }
  QComboBox* Box(int id) { return qobject_cast<QComboBox*>(s->Control(id)); }
  void Click(int id) { qobject_cast<QAbstractButton*>(s->Control(id))->click(); }
  void Choose(int id, int index) {
    Box(id)->setCurrentIndex(index);
    emit Box(id)->activated(index);
  }
  void SetTime(const char* sec, const char* ms, const char* us) {
    Edit(1434)->setText(sec);
    Edit(1480)->setText(ms);
    Edit(1435)->setText(us);
  }
  // 0: the exposure group is shown, 1: the trigger group.
  int GroupShown() {
    auto* host = s->findChild<QWidget*>("groups");
    return static_cast<QStackedLayout*>(host->layout())->currentIndex();
  }
  bool Enabled(int id) { return s->Control(id) && s->Control(id)->isEnabled(); }
  QString Caption(int id) { return qobject_cast<QAbstractButton*>(s->Control(id))->text(); }
  // Software trigger mode with a 100 ms trigger time, idle.
  void SoftwareMode() {
    Click(1461);
    SetTime("0", "100", "0");
    cam.Take();
  }

  PaneFixture f;
  EngineDevice dev;
  TriggerCam cam;
  std::array<uint8_t, 176> model{};
  CCameraTriggerDlg* s = nullptr;
  FakeTimers timers;
  win::FakeClock clock;
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope;
};

using Strings = std::vector<std::string>;

TEST(TriggerSection, LayoutsMakeTheirInstanceWithOrWithoutGainControls) {
  struct Case {
    int layout;
    bool gain, snapBox;
  };
  for (const Case& c : {Case{8, true, false}, Case{13, true, true}, Case{15, false, false}}) {
    SCOPED_TRACE(c.layout);
    Fixture x(kSw, 0, c.layout);
    ASSERT_NE(x.s, nullptr);
    EXPECT_EQ(x.s->HasGainControls(), c.gain);
    EXPECT_EQ(x.s->Control(1433) != nullptr, c.gain);
    EXPECT_EQ(x.s->Control(1142) != nullptr, c.gain);
    EXPECT_EQ(x.s->Control(1047) != nullptr, c.snapBox);
    x.Open();
    x.SoftwareMode();
    x.Click(1467);
    x.s->OnTriggerEvent(true);
    // Layout 15 never writes a gain; the others apply the trigger gain with the run.
    EXPECT_EQ(x.cam.Count("Gain(100)"), c.gain ? 1u : 0u);
  }
}

TEST(TriggerSection, WithoutACameraEverythingIsDisabledAndIdle) {
  Fixture x;
  TheTriggerState().mode = 1;
  TheTriggerState().runState = 2;
  x.f.pane->OnCameraChanged(nullptr, nullptr, kBackendNone, 0, nullptr);
  for (int id : {1129, 1063, 1316, 1132, 1137, 1144, 1092, 1101, 1162, 1461, 1467, 1468, 1471, 1474, 1478, 1434, 1431,
                 1480, 1436, 1435, 1154, 1142, 1157, 1433, 1430})
    EXPECT_FALSE(x.Enabled(id)) << id;
  EXPECT_EQ(TheTriggerState().mode, 0);
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_EQ(x.timers.running.count(1), 0u);
}

TEST(TriggerSection, SourceBoxAndTriggerModeRadioAgree) {
  struct Case {
    const char* what;
    uint32_t ioLines;
    int index, mode;
  };
  const Case cases[] = {
      {"I/O lines, software entry", 4, 5, 1},  {"I/O lines, first line", 4, 0, 2}, {"I/O lines, PWM", 4, 4, 2},
      {"no I/O lines, software entry", 0, 0, 1}, {"no I/O lines, external", 0, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Fixture x(kSw | kExt, c.ioLines);
      x.Open();
      EXPECT_EQ(x.Box(1104)->count(), c.ioLines ? 6 : 2);
      EXPECT_EQ(x.Box(1104)->itemText(x.Box(1104)->count() - (c.ioLines ? 1 : 2)), LoText("ids_sw"));
      x.Click(1461);
      x.cam.Take();
      x.Choose(1104, c.index);
      EXPECT_EQ(TheTriggerState().mode, c.mode);
      EXPECT_EQ(x.f.profile->GetInt("CameraTrigger", c.ioLines ? "IoSource" : "Source", -1), c.index);
      EXPECT_EQ(x.cam.Count("Io(0,14," + std::to_string(c.index) + ")"), c.ioLines ? 1u : 0u);
      EXPECT_EQ(x.cam.Count("Option(11," + std::to_string(c.mode) + ")"), 1u);
    }
    // The radio from video mode with the same selection gives the same mode.
    Fixture y(kSw | kExt, c.ioLines);
    y.Open();
    y.Box(1104)->setCurrentIndex(c.index);
    y.Click(1461);
    EXPECT_EQ(TheTriggerState().mode, c.mode);
    EXPECT_EQ(y.GroupShown(), 1);
  }
}

TEST(TriggerSection, StoredSourceIndexIsClampedToTheList) {
  for (auto [stored, index] : {std::pair{9, 5}, std::pair{-1, 0}, std::pair{3, 3}}) {
    SCOPED_TRACE(stored);
    Fixture x(kSw | kExt, 3, 8, [stored = stored](Profile& p) { p.WriteInt("CameraTrigger", "IoSource", stored); });
    x.Open();
    EXPECT_EQ(x.Box(1104)->currentIndex(), index);
    EXPECT_TRUE(x.Box(1104)->isEnabled());
  }
  // Without external trigger the box is disabled.
  Fixture y(kSw, 3);
  y.Open();
  EXPECT_FALSE(y.Box(1104)->isEnabled());
}

TEST(TriggerSection, FrameCountIsCheckedAndArmed) {
  Fixture x(kSw | kExt, 0);
  x.Open();
  x.Click(1461);
  x.Choose(1104, 1);  // external
  x.cam.Take();
  const QString minmax = QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 65534);
  for (const char* bad : {"0", "65535", "70000"}) {
    SCOPED_TRACE(bad);
    x.prompter.shown.clear();
    x.Edit(1474)->setText(bad);
    ASSERT_EQ(x.prompter.shown.size(), 1u);
    EXPECT_EQ(x.prompter.shown[0].text, minmax);
    EXPECT_TRUE(x.cam.Take().empty());
  }
  x.prompter.shown.clear();
  x.Edit(1474)->setText("x1");
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].text, LoText("ids_integerinvalid"));
  for (const char* good : {"1", "65534"}) {
    SCOPED_TRACE(good);
    x.prompter.shown.clear();
    x.Edit(1474)->setText(good);
    EXPECT_TRUE(x.prompter.shown.empty());
    EXPECT_EQ(x.cam.Take(), Strings{std::string("Io(0,18,") + good + ")"});
    EXPECT_EQ(x.f.profile->GetInt("CameraTrigger", "SeqNum", 0), QString(good).toInt());
  }
}

TEST(TriggerSection, TriggerTimeFromTheThreeEdits) {
  Fixture x;
  x.Open();
  x.Click(1461);
  x.SetTime("1", "500.5", "20");
  EXPECT_EQ(x.s->ReadTriggerTime(), 1500520u);
  x.SetTime("", " 2 ", "");
  EXPECT_EQ(x.s->ReadTriggerTime(), 2000u);
  EXPECT_TRUE(x.prompter.shown.empty());

  x.SetTime("0", "1", "12a");
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].text, LoText("ids_exptimeinvalid"));

  // An empty microseconds edit and a total outside the range: no question, nothing applied.
  x.prompter.shown.clear();
  x.SetTime("20", "0", "");
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  EXPECT_TRUE(x.prompter.shown.empty());

  // All edits filled: the range question; OK puts the maximum in, Cancel leaves the edits.
  x.SetTime("20", "0", "0");
  x.prompter.answers = {ui::IDCANCEL};
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  ASSERT_EQ(x.prompter.shown.size(), 1u);
  EXPECT_EQ(x.prompter.shown[0].buttons, ui::Buttons::OkCancel);
  EXPECT_EQ(x.Edit(1434)->text(), "20");
  x.prompter.answers = {ui::IDOK};
  EXPECT_EQ(x.s->ReadTriggerTime(), 0u);
  EXPECT_EQ(x.Edit(1434)->text(), "10");
  EXPECT_EQ(x.s->ReadTriggerTime(), 10000000u);

  // A time of 0 never starts a run nor goes to the camera.
  x.cam.Take();
  x.SetTime("0", "0", "0");
  x.Click(1467);
  EXPECT_TRUE(x.cam.Triggers().empty());
  EXPECT_EQ(TheTriggerState().runState, 0);
}

TEST(TriggerSection, TriggerGainIsCheckedInRange) {
  Fixture x;
  x.Open();
  x.Click(1461);
  x.Edit(1433)->setText("abc");
  EXPECT_EQ(x.s->ReadTriggerGain(true), -1);
  x.Edit(1433)->setText("501");
  EXPECT_EQ(x.s->ReadTriggerGain(true), -1);
  ASSERT_EQ(x.prompter.shown.size(), 2u);
  EXPECT_EQ(x.prompter.shown[0].icon, ui::Icon::Error);
  EXPECT_TRUE(x.prompter.shown[1].text.endsWith("[100, 500]"));
  x.Edit(1433)->setText("250");
  EXPECT_EQ(x.s->ReadTriggerGain(true), 250);
}

TEST(TriggerSection, ModeSwitchShowsTheGroupAndSendsTheModeTimes) {
  Fixture x(kSw);
  x.Open();
  EXPECT_EQ(x.GroupShown(), 0);
  EXPECT_TRUE(x.Enabled(1129));
  x.Click(1461);
  EXPECT_EQ(TheTriggerState().mode, 1);
  EXPECT_EQ(x.GroupShown(), 1);
  const Strings on = x.cam.Take();
  // The video time is kept, the stored trigger time applied, the mode sent.
  EXPECT_EQ(on.front(), "ModeTime(0,20000)");
  EXPECT_NE(std::find(on.begin(), on.end(), "ModeTime(1,100000)"), on.end());
  EXPECT_NE(std::find(on.begin(), on.end(), "Option(11,1)"), on.end());
  EXPECT_TRUE(x.Enabled(1467) && x.Enabled(1468) && x.Enabled(1471));
  x.Click(1162);
  EXPECT_EQ(TheTriggerState().mode, 0);
  EXPECT_EQ(x.GroupShown(), 0);
  const Strings off = x.cam.Take();
  EXPECT_NE(std::find(off.begin(), off.end(), "Option(11,0)"), off.end());
  EXPECT_NE(std::find(off.begin(), off.end(), "ModeTime(0,20000)"), off.end());
}

// ---- exposure group and capture controls --------------------------------------------------------

TEST(TriggerSection, GainTextsFollowTheDisplayPreference) {
  struct Case {
    int preference;
    unsigned short minimum;
    const char* text;
  };
  const Case cases[] = {{2, 100, "6.93dB"}, {0, 100, "200%"}, {1, 100, "2.00"}, {0, 0, "200%"}, {1, 0, "200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture x;
    x.cam.gainMin = c.minimum;
    x.f.profile->WriteInt("Settings", "GainShow", c.preference);
    x.Open();
    x.s->ShowGain(200);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(x.s->Control(1157))->text(), c.text);
  }
}

TEST(TriggerSection, ExposureSliderStopsAtFiveSeconds) {
  Fixture x;
  x.cam.timeMax = 60000000;
  x.Open();
  EXPECT_EQ(x.s->SliderMax(), 5000000u);
  EXPECT_EQ(qobject_cast<QSlider*>(x.s->Control(1137))->maximum(), 5000);
}

TEST(TriggerSection, CaptureFormatsAndTheStoredFormat) {
  struct Case {
    unsigned fourcc, bits;
    int stored;
    int items, format;
  };
  const Case cases[] = {{kRggb, 12, 0, 3, 2}, {kRggb, 12, 1, 3, 1}, {kRggb, 8, 2, 2, 0}, {0, 0, 1, 1, 0},
                        {kRggb, 12, 3, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Fixture x(kSw, 0, 8, [&](Profile& p) { p.WriteInt("CameraTrigger", "eCapture", c.stored); });
    x.cam.fourcc = c.fourcc, x.cam.bits = c.bits;
    x.Open();
    EXPECT_EQ(x.Box(1166)->count(), c.items);
    EXPECT_EQ(x.s->CaptureFormat(), c.format);
  }
}

TEST(TriggerSection, AutoExposurePolicyDecidesTheManualControls) {
  struct Case {
    int policy;
    bool exposure, gain;
  };
  for (const Case& c : {Case{0, false, true}, Case{2, true, false}, Case{1, false, false}}) {
    SCOPED_TRACE(c.policy);
    Fixture x;
    x.cam.options[16].value = c.policy;
    x.Open();
    x.Click(1129);
    EXPECT_EQ(x.cam.autoOn, 1);
    EXPECT_TRUE(x.Enabled(1132));
    EXPECT_EQ(x.Enabled(1137), c.exposure);
    EXPECT_EQ(x.Enabled(1144), c.exposure);
    EXPECT_EQ(x.Enabled(1142), c.gain);
    EXPECT_EQ(x.Enabled(1157), c.gain);
  }
}

TEST(TriggerSection, DefaultsAndExposureFromTheView) {
  Fixture x;
  x.cam.timeDef = 30000;
  x.cam.gainDef = 150;
  x.Open();
  x.cam.target = 90;
  x.Click(1316);
  EXPECT_EQ(x.cam.Take(), (Strings{"Target(120)", "ExpoTime(30000)", "Gain(150)"}));
  EXPECT_EQ(qobject_cast<QSlider*>(x.s->Control(1132))->value(), 120);
  EXPECT_EQ(qobject_cast<QSlider*>(x.s->Control(1142))->value(), 150);

  // Auto asked while off: only switches automatic exposure on.
  x.s->SetExposureFromView(50000, 200, true);
  EXPECT_EQ(x.cam.autoOn, 1);
  EXPECT_TRUE(x.cam.Take().empty());
  // Values without auto: automatic exposure off first, then time and gain.
  x.s->SetExposureFromView(50000, 200, false);
  EXPECT_EQ(x.cam.autoOn, 0);
  EXPECT_EQ(x.cam.Take(), (Strings{"ModeTime(0,50000)", "Gain(200)"}));
}

// ---- runs -------------------------------------------------------------------------------------

TEST(TriggerRuns, SingleTriggersOnceAndEndsWithItsFrame) {
  Fixture x;
  x.Open();
  x.SoftwareMode();
  const QString single = x.Caption(1467);
  x.Click(1467);
  EXPECT_EQ(TheTriggerState().runState, 1);
  EXPECT_EQ(x.Caption(1467), LoText("ids_stop"));
  EXPECT_FALSE(x.Enabled(1434));
  EXPECT_FALSE(x.Enabled(1468));
  EXPECT_EQ(x.cam.Take(), (Strings{"Gain(100)", "ModeTime(1,100000)", "Trigger(1)"}));
  x.s->OnTriggerEvent(true);
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_EQ(x.Caption(1467), single);
  EXPECT_TRUE(x.Enabled(1434));
  EXPECT_TRUE(x.cam.Triggers().empty());
}

TEST(TriggerRuns, LoopByTheCameraOrFrameByFrame) {
  for (int support : {1, 0}) {
    SCOPED_TRACE(support);
    Fixture x;
    x.cam.namedValues["islooptriggersupport"] = support;
    x.Open();
    x.SoftwareMode();
    const QString loop = x.Caption(1468);
    x.Click(1468);
    EXPECT_EQ(TheTriggerState().runState, 2);
    EXPECT_EQ(x.cam.Triggers(), Strings{support ? "Trigger(65535)" : "Trigger(1)"});
    x.cam.Take();
    for (int i = 0; i < 3; ++i) x.s->OnTriggerEvent(true);
    EXPECT_EQ(x.cam.Triggers().size(), support ? 0u : 3u);
    // Stopping: Trigger(0), the caption back, idle.
    x.cam.Take();
    x.Click(1468);
    EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(0)"});
    EXPECT_EQ(x.Caption(1468), loop);
    EXPECT_EQ(TheTriggerState().runState, 0);
  }
}

TEST(TriggerRuns, MultipleAsOneCountOrOneTriggerPerFrame) {
  for (bool singleFrame : {false, true}) {
    SCOPED_TRACE(singleFrame);
    Fixture x(kSw | (singleFrame ? kSingleFrame : 0));
    x.Open();
    x.SoftwareMode();
    x.Edit(1474)->setText("5");
    x.Click(1471);
    EXPECT_EQ(TheTriggerState().runState, 4);
    EXPECT_EQ(x.s->Requested(), 5);
    if (!singleFrame) {
      EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(5)"});
      x.cam.Take();
      for (int i = 0; i < 5; ++i) x.s->OnTriggerEvent(true);
      EXPECT_TRUE(x.cam.Triggers().empty());
    } else {
      EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(1)"});
      x.cam.Take();
      for (int i = 0; i < 5; ++i) x.s->OnTriggerEvent(true);
      EXPECT_EQ(x.cam.Triggers(), Strings(4, "Trigger(1)"));
    }
    EXPECT_EQ(x.s->Received(), 5);
    EXPECT_EQ(TheTriggerState().runState, 0);
    EXPECT_EQ(x.f.profile->GetInt("CameraTrigger", "SeqNum", 0), 5);
  }
}

TEST(TriggerRuns, ExternalCountAboveOneOnASingleFrameModelEndsSilently) {
  Fixture x(kSw | kExt | kSingleFrame, 2);
  x.Open();
  x.Click(1461);
  x.Choose(1104, 0);  // a line: external
  x.Edit(1474)->setText("3");
  x.cam.Take();
  x.prompter.shown.clear();
  x.s->RunMultiple(false);
  EXPECT_TRUE(x.prompter.shown.empty());
  EXPECT_TRUE(x.cam.Take().empty());
}

TEST(TriggerRuns, LostTriggerIsRepeatedAfterTheTimeOut) {
  Fixture x(kSw | kSingleFrame);
  x.Open();
  x.SoftwareMode();
  x.Click(1467);
  EXPECT_EQ(x.timers.running[1], 500);
  x.cam.Take();
  // 102% of 100 ms plus 4 s is 4102 ms; 100 ms plus 8 s is 8100 ms: the larger counts.
  x.clock.AdvanceMs(8100);
  x.s->OnTimer(1);
  EXPECT_TRUE(x.cam.Triggers().empty());
  EXPECT_EQ(x.cam.Count("ReadPtr(triggertimeout)"), 1u);
  x.clock.AdvanceMs(1);
  x.s->OnTimer(1);
  EXPECT_EQ(x.cam.Triggers(), Strings{"Trigger(1)"});
  // The tick was taken again: the next repeat waits the whole time-out.
  x.cam.Take();
  x.clock.AdvanceMs(8000);
  x.s->OnTimer(1);
  EXPECT_TRUE(x.cam.Triggers().empty());
}

TEST(TriggerRuns, NoTimeOutWhereTheCameraRepeatsItself) {
  // A model that takes several frames per trigger, and layout 15, never time out.
  for (auto [flags, layout] : {std::pair{kSw, 8}, std::pair{kSw | kSingleFrame, 15}}) {
    Fixture x(flags, 0, layout);
    x.Open();
    x.SoftwareMode();
    x.Click(1467);
    x.cam.Take();
    x.clock.AdvanceMs(60000);
    x.s->OnTimer(1);
    EXPECT_TRUE(x.cam.Triggers().empty());
  }
}

TEST(TriggerRuns, CameraEventSevenRetriggersWithTheRetrySwitch) {
  for (bool retry : {true, false}) {
    SCOPED_TRACE(retry);
    Fixture x;
    x.Open();
    x.SoftwareMode();
    TheTriggerState().triggerRetry = retry;
    x.Click(1467);
    x.cam.Take();
    x.s->OnTriggerEvent(false);
    EXPECT_EQ(x.cam.Triggers().size(), retry ? 1u : 0u);
    EXPECT_EQ(TheTriggerState().runState, 1);
  }
  // Idle: nothing to repeat.
  Fixture y;
  y.Open();
  y.SoftwareMode();
  y.s->OnTriggerEvent(false);
  EXPECT_TRUE(y.cam.Triggers().empty());
}

TEST(TriggerRuns, RecordInExternalModeWithoutMixDoesNothing) {
  Fixture x(kSw | kExt, 0);
  x.Open();
  x.Click(1461);
  x.Choose(1104, 1);
  x.cam.Take();
  TheTriggerState().runState = 0;
  x.s->OnRecord();
  EXPECT_TRUE(x.cam.Take().empty());
  EXPECT_EQ(TheTriggerState().runState, 0);
  EXPECT_FALSE(x.Enabled(1101));
}

TEST(TriggerRuns, TriggerMixSendsModeThree) {
  Fixture x(kSw | kExt, 0, 8, [](Profile& p) { p.WriteInt("Settings", "TriggerMix", 1); });
  TheTriggerState().mixSupported = true;
  x.Open();
  x.Click(1461);
  x.Choose(1104, 1);
  EXPECT_TRUE(TheTriggerState().SoftwareOrMix());
  EXPECT_EQ(x.cam.Count("Option(11,3)"), 1u);
  EXPECT_TRUE(x.Enabled(1467));
}

}  // namespace
