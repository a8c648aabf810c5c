// Harness of the camera pane tests: test sections registered under every class name the pane
// knows, a recorder of every section call in order, a receiver that keeps the messages posted
// to it, and a pane over a profile in a temporary folder.
#pragma once

#include "app/camera/CameraPane.h"
#include "app/camera/CameraSections.h"
#include "app/camera/TaskGroupPane.h"
#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/view/ViewEnv.h"
#include "app/shell/OemConfig.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/ProbeCam.h"
#include "tests/sim/trelvo/FakeEngine.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace panetest {

// Every call a test section takes, as "Class.Operation" (with arguments where they matter).
inline std::vector<std::string>& CallLog() {
  static std::vector<std::string> log;
  return log;
}
inline size_t CountCalls(const std::string& entry) {
  size_t n = 0;
  for (const auto& e : CallLog()) n += e == entry;
  return n;
}

class TestSection : public CCameraBaseDlg,
                    public ILinkedSection,
                    public IParameterSection,
                    public IFocusSection,
                    public IExposureSection,
                    public ICaptureSection,
                    public IRefreshSection,
                    public ILevelSection {
 public:
  TestSection(CameraControlState* s, std::string cls, int a, int b)
      : CCameraBaseDlg(s), cls_(std::move(cls)) {
    if (cls_ == "CCameraTriggerDlg") cls_ += "(" + std::to_string(a) + "," + std::to_string(b) + ")";
  }
  const char* GetTemplateName() const override { return "IDD_CAMERATEST"; }
  void OnCreated() override { Log("OnCreated"); }
  void InitControls() override { Log("InitControls"); }
  void ReleaseCameraHooks() override { Log("ReleaseCameraHooks"); }
  void RefreshFromCamera() override { Log("RefreshFromCamera:" + std::to_string(state->backendKind)); }
  void OnActivityChanged(int on, uint32_t bits) override {
    Log("OnActivityChanged:" + std::to_string(on) + "," + std::to_string(bits));
  }
  void OnSettingsReloaded(bool d) override { Log(std::string("OnSettingsReloaded:") + (d ? "1" : "0")); }
  void OnGroupToggled() override { Log("OnGroupToggled"); }
  void SetLinks(const std::vector<CCameraBaseDlg*>& l) override { links = l; }
  void OnParameter(int p, int v) override { Log("OnParameter:" + std::to_string(p) + "," + std::to_string(v)); }
  void OnFocusNotify(int c, int v) override { Log("OnFocusNotify:" + std::to_string(c) + "," + std::to_string(v)); }
  void OnZoomNotify(int v) override { Log("OnZoomNotify:" + std::to_string(v)); }
  void OnAutoExposureClicked() override { Log("OnAutoExposureClicked"); }
  void ApplyExposure(uint32_t t, int g) override { Log("ApplyExposure:" + std::to_string(t) + "," + std::to_string(g)); }
  bool IsStillCaptureNeeded() override { return stillNeeded; }
  int CaptureFormat() override { return captureFormat; }
  void RefillCaptureFormats() override { Log("RefillCaptureFormats"); }
  void SelectCaptureFormat(int f) override { captureFormat = f; }
  int CaptureMode() override { return captureMode; }
  bool RecordRequestPending() override { return pending; }
  void StartRecordRequest() override {
    pending = true;
    Log("StartRecordRequest");
  }
  void SetExposureFromView(uint32_t t, int g, bool a) override {
    Log("SetExposureFromView:" + std::to_string(t) + "," + std::to_string(g) + "," + (a ? "1" : "0"));
  }
  void UpdateState() override { Log("UpdateState"); }
  bool ReadLevels() override {
    Log("ReadLevels");
    return levelsReadable;
  }
  void ShowLevels() override { Log("ShowLevels"); }

  const std::string& Class() const { return cls_; }
  std::vector<CCameraBaseDlg*> links;
  bool stillNeeded = false, pending = false, levelsReadable = true;
  int captureFormat = 0, captureMode = 0;
  static inline bool failCreate = false;  // BuildTemplate fails (no window)

 protected:
  bool BuildTemplate(int templateId) override {
    if (failCreate) return false;
    Log("BuildTemplate:" + std::to_string(templateId));
    auto add = [this](QWidget* w, int id, QRect r) {
      w->setObjectName(QString::number(id));
      w->setGeometry(r);
    };
    add(new QCheckBox("Auto Exposure", this), 1129, QRect(8, 4, 120, 18));
    add(new QCheckBox("ROI", this), 1463, QRect(8, 24, 60, 18));
    add(new QSlider(Qt::Horizontal, this), 1170, QRect(8, 44, 150, 18));
    add(new QLineEdit(this), 1180, QRect(162, 44, 40, 18));
    add(new QSlider(Qt::Horizontal, this), 1409, QRect(8, 64, 150, 18));
    add(new QLineEdit(this), 1576, QRect(162, 64, 40, 18));
    for (int id : {1394, 1395, 1124, 1127, 1121, 1016, 1018}) add(new QRadioButton(this), id, QRect(0, 84, 10, 10));
    for (int id : {1396, 1398}) add(new QCheckBox(this), id, QRect(0, 96, 10, 10));
    auto* combo = new QComboBox(this);
    combo->addItems({"0", "1", "2", "3"});
    add(combo, 1143, QRect(8, 108, 100, 20));
    for (auto* b : findChildren<QRadioButton*>()) b->setAutoExclusive(false);
    resize(220, 132);
    return true;
  }

 private:
  void Log(const std::string& op) { CallLog().push_back(cls_ + "." + op); }
  std::string cls_;
};

// The modules in force (the test program's, filled by the program's start-up list) and their
// section table, which panes made by tests and by the main frame construct from.
inline core::ModuleRegistry& Modules() { return Env().app->registry; }
inline CameraSectionTable& Sections() { return *Modules().Service<CameraSectionTable>(); }

// Registers a test section under every class name for the life of the object.
struct Registration {
  explicit Registration(std::vector<std::string> only = {}) {
    names = only.empty() ? CameraSectionClassNames() : only;
    for (const auto& n : names) {
      if (const CameraSectionFactory* f = Sections().Find(n)) previous.emplace_back(n, *f);
      Sections().Add(n, [n](CameraControlState* s, int a, int b) { return new TestSection(s, n, a, b); });
    }
  }
  // The real sections come back for the tests that follow.
  ~Registration() {
    for (const auto& n : names) Sections().Remove(n);
    for (auto& [n, f] : previous) Sections().Add(n, f);
  }
  std::vector<std::string> names;
  std::vector<std::pair<std::string, CameraSectionFactory>> previous;
};

// Removes the factories of every class but the given ones for the life of the object, so that
// those classes count as not built.
struct HideSections {
  explicit HideSections(const std::vector<std::string>& keep) {
    for (const auto& n : CameraSectionClassNames()) {
      if (std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
      if (const CameraSectionFactory* f = Sections().Find(n)) hidden.emplace_back(n, *f);
      Sections().Remove(n);
    }
  }
  ~HideSections() {
    for (auto& [n, f] : hidden) Sections().Add(n, f);
  }
  std::vector<std::pair<std::string, CameraSectionFactory>> hidden;
};

// Every class name but the given ones, whose real sections stay registered.
inline std::vector<std::string> ClassesOtherThan(const std::vector<std::string>& real) {
  std::vector<std::string> out;
  for (const auto& n : CameraSectionClassNames())
    if (std::find(real.begin(), real.end(), n) == real.end()) out.push_back(n);
  return out;
}

// The section of a class, created under the pane when the layout has not, and refreshed (a
// section outside the layout was last refreshed with an earlier camera).
inline CCameraBaseDlg* RefreshedSection(CCameraPane& p, const char* cls, int templateId) {
  CCameraBaseDlg* s = p.Section(cls);
  if (s && !s->Created()) s->CreateSection(templateId, p.Tasks());
  if (s) s->RefreshFromCamera();
  return s;
}

// Keeps the messages posted to it.
class Receiver : public QObject, public ui::MessageTarget {
 public:
  struct Msg {
    UINT msg;
    WPARAM w;
    LPARAM l;
    bool operator==(const Msg& o) const { return msg == o.msg && w == o.w && l == o.l; }
  };
  Receiver() {
    // Messages sent (not posted) are dispatched to the receiver's handlers directly.
    for (UINT m : {1153u, 1154u, 1184u, 0x0111u})
      OnMessage(m, [this](ui::MessageEvent& e) -> LRESULT {
        got.push_back({e.msg, e.wParam, e.lParam});
        return 0;
      });
  }
  bool event(QEvent* e) override {
    if (e->type() == ui::MessageEvent::EventType()) {
      auto* m = static_cast<ui::MessageEvent*>(e);
      got.push_back({m->msg, m->wParam, m->lParam});
      return true;
    }
    return QObject::event(e);
  }
  std::vector<Msg> Take() {
    QCoreApplication::sendPostedEvents(this);
    return std::exchange(got, {});
  }
  std::vector<Msg> got;
};

// A pane with test sections over a temporary profile.
struct PaneFixture {
  explicit PaneFixture(bool astronomy = false, std::vector<std::string> only = {}) : reg(std::move(only)) {
    CallLog().clear();
    env.registry = &Modules();
    env.profile = profile.profile.get();
    env.astronomy = astronomy;
    env.oem = &oem;
    env.mainFrame = &main;
    env.activeCaptureWindow = &capture;
  }
  CCameraPane& Make() {
    pane = std::make_unique<CCameraPane>(env);
    pane->resize(300, 800);
    pane->OnCreate();
    main.Take();
    return *pane;
  }
  TestSection* S(const std::string& cls) { return static_cast<TestSection*>(pane->Section(cls)); }
  std::vector<int> Numbers() { return pane->GroupNumbers(); }
  void Click(int group) {
    pane->Tasks()->GroupHeader(group)->click();
  }
  TempProfile profile;
  OemConfig oem;
  Receiver main, capture;
  Registration reg;
  CameraPaneEnv env;
  std::unique_ptr<CCameraPane> pane;
};

// A section's controls by id.
inline QString Text(CCameraBaseDlg* s, int id) { return s->Control(id)->property("text").toString(); }
inline QSlider* Slider(CCameraBaseDlg* s, int id) { return qobject_cast<QSlider*>(s->Control(id)); }
inline QComboBox* Combo(CCameraBaseDlg* s, int id) { return qobject_cast<QComboBox*>(s->Control(id)); }
inline QAbstractButton* Button(CCameraBaseDlg* s, int id) { return qobject_cast<QAbstractButton*>(s->Control(id)); }
inline bool Checked(CCameraBaseDlg* s, int id) { return Button(s, id)->isChecked(); }
inline void Press(CCameraBaseDlg* s, int id) { qobject_cast<QAbstractButton*>(s->Control(id))->click(); }
inline bool On(CCameraBaseDlg* s, int id) { return s->Control(id)->isEnabled(); }
// Enabled and there at all (a section may leave a control out).
inline bool Enabled(CCameraBaseDlg* s, int id) { return s->Control(id) && s->Control(id)->isEnabled(); }
inline CCameraBaseDlg* Created(CCameraPane& p, const char* cls, int templateId) {
  return RefreshedSection(p, cls, templateId);
}

// How often the camera object's method at a table position was called.
inline size_t Calls(const sim::ProbeCam& c, unsigned pos) {
  size_t n = 0;
  for (const auto& call : c.calls) n += call.iface == sim::Iface::ICam && call.pos == pos;
  return n;
}

// Chooses a list entry by index as the user does: the list's activation.
inline void Choose(CCameraBaseDlg* s, int id, int index) {
  Combo(s, id)->setCurrentIndex(index);
  emit Combo(s, id)->activated(index);
}

// Keeps the private messages a section receives (as an event filter).
struct MessageSpy : QObject {
  std::vector<UINT> got;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == ui::MessageEvent::EventType()) got.push_back(static_cast<ui::MessageEvent*>(e)->msg);
    return false;
  }
};

// The RGGB Bayer order as a FourCC.
constexpr uint32_t kRggb = 'R' | 'G' << 8 | 'G' << 16 | uint32_t('B') << 24;

// The option writes a camera took, (option, value) in order.
using Writes = std::vector<std::pair<unsigned, int>>;

// The white balance sections' temperature controls, automatic switch and defaults button.
constexpr int kWbTemp = 1170, kWbTempText = 1180, kWbAuto = 1347, kWbDefaults = 1164;

// An engine handle that no engine call is made with (SDK and harvex probes, fbs devices).
inline TrelvoSource* FakeHandle() {
  static int h;
  return reinterpret_cast<TrelvoSource*>(&h);
}

// The public part of a model record with the given flags and still count.
inline std::array<uint8_t, 176> ModelOf(uint64_t flags, uint32_t still = 0) {
  std::array<uint8_t, 176> m{};
  std::memcpy(m.data() + 8, &flags, 8);
  std::memcpy(m.data() + 24, &still, 4);
  return m;
}

// The real engine with one fake family device open for the life of the object.
struct EngineDevice {
  explicit EngineDevice(std::shared_ptr<trelvo::FakeFamilyDevice> d = std::make_shared<trelvo::FakeFamilyDevice>(),
                        std::u16string name = u"Device")
      : device(std::move(d)) {
    TrelvoInit init{};
    ok = trelvo_init(&init) == 0;
    trelvo::FakeEngine::Options o;
    o.family = device;
    fake = std::make_unique<trelvo::FakeEngine>(o);
    TrelvoSourceRecord rec{u"dev", name.c_str(), 1, 0, nullptr};
    source = ok ? trelvo_device(nullptr, nullptr, 0, &rec) : nullptr;
  }
  ~EngineDevice() {
    trelvo_free(source);
    fake.reset();
    if (ok) trelvo_fini();
  }
  std::shared_ptr<trelvo::FakeFamilyDevice> device;
  std::unique_ptr<trelvo::FakeEngine> fake;
  TrelvoSource* source = nullptr;
  bool ok = false;
};

}  // namespace panetest
