/*
 * Runs the capture section that switches the camera between video mode (0), software trigger (1)
 * and external trigger (2). BuildTemplate lays out the controls, InitControls fills in stored
 * values, and RefreshFromCamera adapts them whenever a camera comes or goes. The mode and run
 * state live in the shared TriggerState; handlers change it, pass it to the engine through
 * PutTrigger, then let ApplyModeLayout or EnableTriggerControls bring the controls in line. The
 * camera holds two exposure times, slot 0 for video and slot 1 for trigger. Flags such as filling_
 * and timeWritten_ keep values written by code from being handled as user input.
 */
#include "app/camera/CameraTriggerDlg.h"

#include "app/camera/CameraExposureDlg.h"
#include "app/camera/CameraPane.h"
#include "app/camera/CameraPreviewDlg.h"
#include "app/camera/ExposureButton.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerSheet.h"
#include "app/camera/TriggerState.h"
#include "app/frame/Globals.h"
#include "app/core/Dpi.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/widgets/UpDownField.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

using namespace expo;

namespace {

// Controls of the templates.
constexpr int kVideoRadio = 1162, kTriggerRadio = 1461, kTriggerDlgOptions = 1063;
constexpr int kSource = 1104, kSeconds = 1434, kSecondsSpin = 1431, kMillis = 1480, kMillisSpin = 1436,
              kMicros = 1435, kMicrosSpin = 1154, kTriggerGainSpin = 1430, kCountSpin = 1476,
              kTriggerOptions = 1478;
constexpr int kUsLabel = 1490;

// Posted by EnterFilter, one for each kind of edit, and told apart again in OnEnterMessage.
constexpr UINT kApplyGain = 1179, kApplyTime = 1180, kApplyCount = 1181;

// Bits of the model flags, tested by HasSoftwareTrigger, HasExternalTrigger and
// SingleFrameTrigger.
constexpr uint64_t kSoftwareTrigger = 0x80000, kExternalTrigger = 0x100000, kSingleFrameTrigger = 0x200000;
constexpr unsigned kTriggerSource = 14;

// One list serves every variant, so it names the snap resolution and gain controls even when
// BuildTemplate leaves them out.
const AnchorPair kTriggerAnchors[] = {
    {kIdSnap, AnchorLeftHalf}, {kIdRecord, AnchorRightHalf}, {kVideoRadio, AnchorLeftHalf},
    {kTriggerRadio, AnchorRightHalf}, {kTriggerDlgOptions, AnchorLeftHalf}, {kIdExposureDefaults, AnchorRightHalf},
    {kIdTriggerSingle, AnchorLeftHalf}, {kIdTriggerLoop, AnchorRightHalf}, {kIdTriggerResolution, AnchorStretch},
    {kIdTriggerSnapResolution, AnchorStretch}, {kIdTriggerFormat, AnchorStretch}, {kSource, AnchorStretch},
    {kIdExposureTarget, AnchorStretch}, {kIdExposureTime, AnchorStretch}, {kIdExposureGain, AnchorStretch},
    {kIdExposureTargetText, AnchorRight}, {kIdExposureTimeButton, AnchorRightKeepSize},
    {kIdExposureGainButton, AnchorRightKeepSize},
};

// Keeps Enter inside the section: the edits post their apply message, anything else swallows it.
class EnterFilter : public QObject {
 public:
  EnterFilter(CCameraTriggerDlg* s) : QObject(s), s_(s) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    const int id = o->objectName().toInt();
    // Posting lets the key event finish first; the apply step may open a message box, which should
    // not run inside an event filter.
    if (id == kIdTriggerCount) ui::Post(s_, kApplyCount, 0, 0);
    else if (id == kIdTriggerGain) ui::Post(s_, kApplyGain, 0, 0);
    else if (id == kSeconds || id == kMillis || id == kMicros) ui::Post(s_, kApplyTime, 0, 0);
    return true;
  }

 private:
  CCameraTriggerDlg* s_;
};

// The timers behind StartTimer and StopTimer unless SetTimerSeam puts others in their place. Ids
// are 1 and 2, stored at index id - 1; timer 1 repeats and timer 2 fires once. The QTimers are
// children of the section, which deletes them.
class WindowTimers : public TriggerTimerSeam {
 public:
  explicit WindowTimers(CCameraTriggerDlg* s) {
    for (int i = 0; i < 2; ++i) {
      timers_[i] = new QTimer(s);
      timers_[i]->setSingleShot(i == 1);
      QObject::connect(timers_[i], &QTimer::timeout, s, [s, i] { s->OnTimer(i + 1); });
    }
  }
  void Start(int id, int ms) override { timers_[id - 1]->start(ms); }
  void Stop(int id) override { timers_[id - 1]->stop(); }

 private:
  QTimer* timers_[2];
};

// Moves a control from the section to one of the two group pages. setParent puts a widget at (0,
// 0) of its new parent, so the geometry is read before and set again after, and then counts from
// the page's corner.
QWidget* InPage(QWidget* w, QWidget* page) {
  const QRect g = w->geometry();
  w->setParent(page);
  w->setGeometry(g);
  return w;
}

}  // namespace

// singleResolution leaves out the separate snap resolution row; hasGain decides whether the gain
// controls exist at all, so code that touches them tests hasGain_ or a null pointer.
CCameraTriggerDlg::CCameraTriggerDlg(CameraControlState* s, bool singleResolution, bool hasGain)
    : CCameraBaseDlg(s), singleResolution_(singleResolution), hasGain_(hasGain) {
  windowTimers_ = std::make_unique<WindowTimers>(this);
  OnMessage(kMsgRefresh, [this](ui::MessageEvent&) -> LRESULT {
    OnRefreshMessage();
    return 0;
  });
  // m is captured by value, so each of the three handlers passes on its own message number.
  for (UINT m : {kApplyGain, kApplyTime, kApplyCount})
    OnMessage(m, [this, m](ui::MessageEvent&) -> LRESULT {
      OnEnterMessage(int(m));
      return 0;
    });
}

// Gives back the reference that QueryInterface took in RefreshFromCamera.
CCameraTriggerDlg::~CCameraTriggerDlg() {
  if (internal_) internal_->Release();
}

// ---- template ----------------------------------------------------------------------------------

bool CCameraTriggerDlg::BuildTemplate(int) {
  // Positions are dialog units, and y moves down with each row. With one resolution the groups
  // start at 25 + 16 + 16 + 14 = 71, with the extra snap row at 87.
  AddSectionButton(this, kIdSnap, "Snap", 7, 5, 80, 16, [this] { OnSnap(); });
  AddSectionButton(this, kIdRecord, "Record", 93, 5, 80, 16, [this] { OnRecord(); });
  int y = 25;
  AddSectionLabel(this, 0, singleResolution_ ? "Resolution:" : "Live:", 7, y + 1, 32, 12);
  AddSectionCombo(this, kIdTriggerResolution, 40, y, 133, 12, [this] { OnResolutionChosen(); });
  y += 16;
  if (!singleResolution_) {
    AddSectionLabel(this, 0, "Snap:", 7, y + 1, 32, 12);
    AddSectionCombo(this, kIdTriggerSnapResolution, 40, y, 133, 12, [this] { OnSnapResolutionChosen(); });
    y += 16;
  }
  AddSectionLabel(this, 0, "Format:", 7, y + 1, 32, 12);
  AddSectionCombo(this, kIdTriggerFormat, 40, y, 133, 12, [this] { OnFormatChosen(); });
  y += 16;
  AddSectionRadio(this, kVideoRadio, "Video Mode", 7, y, 80, 10, [this] { OnVideoMode(); });
  AddSectionRadio(this, kTriggerRadio, "Trigger Mode", 93, y, 80, 10, [this] { OnTriggerModeRadio(); });
  y += 14;

  // The two groups share one place: the exposure group in video mode, the trigger group else.
  auto* host = new QWidget(this);
  // Relayout finds the host by this name, so the two strings must stay the same.
  host->setObjectName("groups");
  host->setGeometry(DialogUnits(0, y, 180, 104));
  groups_ = new QStackedLayout(host);
  exposurePage_ = new QWidget;
  triggerPage_ = new QWidget;
  groups_->addWidget(exposurePage_);
  groups_->addWidget(triggerPage_);

  // The helpers create each control as a child of the section; this wrapper then moves it to the
  // exposure page, and t below does the same for the trigger page.
  auto e = [this](QWidget* w) { return InPage(w, exposurePage_); };
  e(AddSectionCheck(this, kIdAutoExposure, "Auto Exposure", 7, 0, 100, 10, [this] { OnAutoExposure(); }));
  e(AddSectionLabel(this, 1465, "Exposure Target:", 7, 12, 120, 8));
  e(AddSectionLabel(this, kIdExposureTargetText, "120", 146, 25, 27, 8, Qt::AlignRight));
  e(AddSectionSlider(this, kIdExposureTarget, 4, 22, 140, 14));
  e(AddSectionLabel(this, 1466, "Exposure Time:", 7, 38, 120, 8));
  timeButton_ =
      static_cast<CExposureButton*>(e(Place(this, new CExposureButton, kIdExposureTimeButton, 126, 48, 47, 14)));
  e(AddSectionSlider(this, kIdExposureTime, 4, 48, 120, 14));
  if (hasGain_) {
    e(AddSectionLabel(this, 2000, "Gain:", 7, 64, 120, 8));
    gainButton_ =
        static_cast<CExposureButton*>(e(Place(this, new CExposureButton, kIdExposureGainButton, 126, 74, 47, 14)));
    e(AddSectionSlider(this, kIdExposureGain, 4, 74, 120, 14));
  }
  e(AddSectionButton(this, kTriggerDlgOptions, "Options...", 7, 92, 80, 14, [this] { OnOptions(); }));
  e(AddSectionButton(this, kIdExposureDefaults, "Defaults", 93, 92, 80, 14, [this] { OnDefaults(); }));
  OnSlider(this, kIdExposureTarget, [this](int p) { OnTargetMoved(p); }, {});
  // The second callback ends the drag by clearing dragging_ and, in video mode, shows the exposure
  // again. The target and gain sliders need no such step and pass an empty one.
  OnSlider(this, kIdExposureTime, [this](int p) { OnExposureMoved(p); }, [this] {
    dragging_ = false;
    if (TheTriggerState().mode == 0) UpdateExposureDisplay();
  });
  if (hasGain_) OnSlider(this, kIdExposureGain, [this](int p) { OnGainMoved(p); }, {});
  connect(timeButton_, &QAbstractButton::clicked, this, [this] { OnExposureButton(); });
  if (gainButton_) connect(gainButton_, &QAbstractButton::clicked, this, [this] { OnGainButton(); });

  auto t = [this](QWidget* w) { return InPage(w, triggerPage_); };
  t(AddSectionLabel(this, 1496, "Trigger Source:", 7, 1, 60, 10));
  t(AddSectionCombo(this, kSource, 70, 0, 103, 12, [this] { OnTriggerSource(); }));
  t(AddSectionLabel(this, 2001, "Exposure Time:", 7, 16, 120, 8));
  // Seconds, milliseconds and microseconds (and the gain) share the extra width equally.
  timeRow_ = t(new QWidget(this));
  timeRow_->setGeometry(DialogUnits(4, 26, 169, 14));
  auto* row = new QHBoxLayout(timeRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(ScaleDpi(4));
  // Builds one label, edit and spin group of the time row. The spin is handed out through spinOut
  // because its range is set by the caller, and labelFirst puts the gain's label in front while
  // the units stand behind their fields.
  auto column = [&](int labelId, const char* label, int editId, int spinId, bool labelFirst, int maxLength,
                    CUpDownCtrl** spinOut) {
    auto* col = new QWidget(timeRow_);
    auto* h = new QHBoxLayout(col);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(1);
    auto* l = new QLabel(QString::fromUtf8(label), col);
    l->setObjectName(QString::number(labelId));
    auto* edit = new QLineEdit(col);
    // The object name is the control id in decimal; EnterFilter turns it back into a number to
    // choose the message.
    edit->setObjectName(QString::number(editId));
    edit->setMaxLength(maxLength);
    auto* spin = new CUpDownCtrl(edit, true, col);
    spin->setObjectName(QString::number(spinId));
    spin->setFixedWidth(ScaleDpi(12));
    if (labelFirst) h->addWidget(l);
    h->addWidget(edit, 1);
    h->addWidget(spin);
    if (!labelFirst) h->addWidget(l);
    row->addWidget(col, 1);
    if (spinOut) *spinOut = spin;
    return edit;
  };
  CUpDownCtrl* ms = nullptr;
  CUpDownCtrl* us = nullptr;
  column(1486, "s", kSeconds, kSecondsSpin, false, 6, &secondsSpin_);
  column(1488, "ms", kMillis, kMillisSpin, false, 6, &ms);
  column(kUsLabel, "us", kMicros, kMicrosSpin, false, 6, &us);
  // The limit matches the six characters the field takes, so 1500 ms may be typed as it is;
  // ReadTriggerTime adds the parts and does not need them below 1000.
  ms->SetRange(0, 999999);
  us->SetRange(0, 999999);
  if (hasGain_) column(2002, "Gain:", kIdTriggerGain, kTriggerGainSpin, true, 5, &gainSpin_);
  t(AddSectionButton(this, kIdTriggerSingle, "Single", 7, 46, 80, 14, [this] { OnSingle(); }));
  t(AddSectionButton(this, kIdTriggerLoop, "Loop", 93, 46, 80, 14, [this] { OnLoop(); }));
  t(AddSectionButton(this, kIdTriggerMultiple, "Multiple", 7, 64, 80, 14, [this] { RunMultiple(true); }));
  auto* count = static_cast<QLineEdit*>(t(Place(this, new QLineEdit, kIdTriggerCount, 93, 64, 68, 14)));
  count->setMaxLength(5);
  countSpin_ = new CUpDownCtrl(count, true, triggerPage_);
  countSpin_->setObjectName(QString::number(kCountSpin));
  countSpin_->setGeometry(DialogUnits(161, 64, 12, 14));
  // The same range as in ApplyTriggerCount. Five typed digits can still exceed it, 99999 for
  // instance, so the check there is needed as well.
  countSpin_->SetRange(1, 65534);
  t(AddSectionButton(this, kTriggerOptions, "Options...", 7, 82, 166, 14, [this] { OnTriggerOptions(); }));

  // textChanged also fires for text set by code. That is why ShowTriggerTime raises timeWritten_
  // and the code that writes the count blocks the field's signals.
  for (int id : {kSeconds, kMillis, kMicros})
    connect(Edit(id), &QLineEdit::textChanged, this, [this] { OnTimeEdited(); });
  if (hasGain_) connect(Edit(kIdTriggerGain), &QLineEdit::textChanged, this, [this] { OnGainEdited(); });
  connect(count, &QLineEdit::textChanged, this, [this] { OnCountEdited(); });
  auto* filter = new EnterFilter(this);
  // Has to come after the last edit is built, since findChildren sees only what exists by now.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) edit->installEventFilter(filter);

  AddAnchors(kTriggerAnchors, std::size(kTriggerAnchors));
  SizeSection(this, 180, y + 104);
  return true;
}

void CCameraTriggerDlg::Relayout() {
  // The base class handles the anchored controls. The group host and the time row are not in
  // kTriggerAnchors, so their widths are set here.
  CCameraBaseDlg::Relayout();
  if (QWidget* host = findChild<QWidget*>("groups")) host->resize(width(), host->height());
  // Keeps the right margin equal to the left one: at x = 6 in a section 300 wide the row becomes
  // 288 wide.
  if (timeRow_) timeRow_->resize(width() - 2 * timeRow_->x(), timeRow_->height());
}

// ---- access ------------------------------------------------------------------------------------

ICam* CCameraTriggerDlg::Cam() const { return SectionSdkCamera(state); }
uint64_t CCameraTriggerDlg::ModelFlags() const { return state->model.Flags(); }
bool CCameraTriggerDlg::HasSoftwareTrigger() const { return ModelFlags() & kSoftwareTrigger; }
bool CCameraTriggerDlg::HasExternalTrigger() const { return ModelFlags() & kExternalTrigger; }
bool CCameraTriggerDlg::SingleFrameTrigger() const { return ModelFlags() & kSingleFrameTrigger; }
// A nonzero ioctrol word in the model record marks a camera with I/O lines, which gets the
// six-entry source list instead of the two-entry one.
bool CCameraTriggerDlg::HasIoLines() const { return state->model.Word(offsetof(DeviceModel, ioctrol)) != 0; }

// Falls back to the global pane when the section has none of its own. Null without a pane, so
// callers test the result before reading or writing settings.
Profile* CCameraTriggerDlg::Prof() const {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  return p ? p->Env().profile : nullptr;
}

// Null when no capture frame is active or the active one is of another class.
CScopeFrame* CCameraTriggerDlg::Frame() const { return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data()); }

// Null for a control that is missing or is no combo box. Loops over both resolution ids rely on
// this, because the snap box is absent in the single-resolution variant.
QComboBox* CCameraTriggerDlg::Box(int id) const { return qobject_cast<QComboBox*>(Control(id)); }
QLineEdit* CCameraTriggerDlg::Edit(int id) const { return qobject_cast<QLineEdit*>(Control(id)); }

void CCameraTriggerDlg::EnableIds(std::initializer_list<int> ids, bool on) { Enable(this, ids, on); }

void CCameraTriggerDlg::SetCaption(int id, const QString& text) { SetText(this, id, text); }

// The interval is remembered, with 0 for a stopped timer, so that SetTimerSeam can carry timers
// over to another implementation.
void CCameraTriggerDlg::StartTimer(int id, int ms) {
  timerMs_[id - 1] = ms;
  (timerSeam_ ? timerSeam_ : windowTimers_.get())->Start(id, ms);
}
void CCameraTriggerDlg::StopTimer(int id) {
  timerMs_[id - 1] = 0;
  (timerSeam_ ? timerSeam_ : windowTimers_.get())->Stop(id);
}

// Switches the timer implementation and moves recorded timers across. If timer 1 was started with
// 500 ms, it is stopped on the old side and started with 500 ms on the new one, where its interval
// begins afresh. A null seam returns to the window's own timers.
void CCameraTriggerDlg::SetTimerSeam(TriggerTimerSeam* seam) {
  TriggerTimerSeam* from = timerSeam_ ? timerSeam_ : windowTimers_.get();
  TriggerTimerSeam* to = seam ? seam : windowTimers_.get();
  timerSeam_ = seam;
  if (from == to) return;
  for (int id = 1; id <= 2; ++id) {
    if (!timerMs_[id - 1]) continue;
    from->Stop(id);
    to->Start(id, timerMs_[id - 1]);
  }
}

// ---- start-up and camera -----------------------------------------------------------------------

void CCameraTriggerDlg::InitControls() {
  TriggerState& t = TheTriggerState();
  if (Profile* p = Prof()) {
    format_ = p->GetInt("CameraTrigger", "eCapture", 0);
    // A stored value outside the three known formats falls back to 0, RGB24.
    if (format_ < 0 || format_ > 2) format_ = 0;
    NoteCaptureFormat();
  }
  SetCaption(kUsLabel, LoText("ids_us"));
  if (t.captureButtonMode == 1) SetCaption(kIdRecord, LoText("ids_quicksave"));
  if (t.captureButtonMode == 2) SetCaption(kIdSnap, LoText("ids_quicksave"));
  // The original captions are kept because the run and sequence states put other texts on these
  // buttons; they must be read before the first such change.
  multipleCaption_ = expo::Text(this, kIdTriggerMultiple);
  loopCaption_ = expo::Text(this, kIdTriggerLoop);
  singleCaption_ = expo::Text(this, kIdTriggerSingle);
  SetRange(this, kIdExposureTarget, 16, 220);
  SetPos(this, kIdExposureTarget, 120);
  SetText(this, kIdExposureTargetText, "120");
  const int count = Prof() ? Prof()->GetInt("CameraTrigger", "SeqNum", 1) : 1;
  {
    const QSignalBlocker quiet(Edit(kIdTriggerCount));
    Edit(kIdTriggerCount)->setText(QString::number(count));
  }
  countSpin_->SetPos(count);
  EnableResolutionBoxes(false);
  if (hasGain_) {
    SetPos(this, kIdExposureGain, gainDefault_);
    ShowGain(gainDefault_);
  }
  QComboBox* f = Box(kIdTriggerFormat);
  filling_ = true;
  f->clear();
  f->addItem("RGB", 0);
  f->addItem("RAW", 1);
  SelectComboItemByData(f, format_);
  filling_ = false;
  ShowModeGroup();
  // From here on OnCountEdited reacts to the count field; it ignores changes made during the
  // set-up above.
  initialised_ = true;
}

void CCameraTriggerDlg::ReleaseCameraHooks() {
  // Takes back the callback that RefreshFromCamera installed. Its context is this window's handle,
  // so it has to be cleared while the window still exists.
  if (ICam* c = Cam()) c->put_ExpoCallback(nullptr, nullptr);
}

void CCameraTriggerDlg::SetSnapImages() {
  // Mode 1 turns the Record button into quick save and mode 2 does the same to Snap. In mode 1 the
  // recording state therefore does not affect the Record image.
  const int mode = TheTriggerState().captureButtonMode;
  SetCaptureButtonImage(Control(kIdSnap), mode == 2 ? "quicksave" : "snap");
  const bool recording = state->activityFlags & kActivityRecording;
  SetCaptureButtonImage(Control(kIdRecord), mode == 1 ? "quicksave" : recording ? "stop" : "record");
}

// Brings the section in line with the current camera, or empties and disables it when there is
// none. The steps build on each other: the source list is filled before the layout uses its
// selection, the trigger time needs the default exposure, and the button width is computed from
// expMax_ after RefreshRanges.
void CCameraTriggerDlg::RefreshFromCamera() {
  TriggerState& t = TheTriggerState();
  SetSnapImages();
  // The old interface belongs to the previous camera; it is dropped and nulled before anything
  // else can use it.
  if (internal_) {
    internal_->Release();
    internal_ = nullptr;
  }
  ICam* cam = Cam();
  if (!cam) {
    EnableIds({kIdAutoExposure, kTriggerDlgOptions, kIdExposureDefaults, kIdExposureTarget, kIdExposureTime,
               kIdExposureTimeButton, kIdSnap, kIdRecord, kVideoRadio, kTriggerRadio, kIdTriggerSingle, kIdTriggerLoop,
               kIdTriggerMultiple, kIdTriggerCount, kTriggerOptions, kSeconds, kSecondsSpin, kMillis, kMillisSpin,
               kMicros, kMicrosSpin},
              false);
    if (hasGain_) EnableIds({kIdExposureGain, kIdExposureGainButton, kIdTriggerGain, kTriggerGainSpin}, false);
    // With both limits at zero TimeInRange rejects every time, so nothing is sent until a camera
    // supplies its range.
    gainMin_ = gainMax_ = gainDefault_ = 0;
    expMin_ = expMax_ = expDefault_ = sliderMax_ = 0;
    videoTime_ = shownReal_ = triggerTime_ = 0;
    t.Reset();
    RestoreRunCaptions();
    SetCaption(kIdTriggerMultiple, multipleCaption_);
    filling_ = true;
    for (int id : {kIdTriggerResolution, kIdTriggerSnapResolution, kIdTriggerFormat, kSource})
      if (QComboBox* b = Box(id)) {
        b->clear();
        b->setEnabled(false);
      }
    filling_ = false;
    // Ends the 500 ms timer that the camera branch below starts.
    StopTimer(1);
    return;
  }
  // On success this holds a reference until the next refresh or the destructor. The pointer can
  // stay null, so the code that follows tests it before use.
  cam->QueryInterface(&IID_IInternal, reinterpret_cast<void**>(&internal_));

  QComboBox* source = Box(kSource);
  filling_ = true;
  source->clear();
  // Software is index 5 in the six-entry list but index 0 in the two-entry one, so each list
  // stores its choice under its own key.
  const char* key = HasIoLines() ? "IoSource" : "Source";
  if (HasIoLines()) {
    for (const char* k : {"ids_ioctrlii", "ids_ioctrlg0", "ids_ioctrlg1", "ids_ioctrlco", "ids_ioctrlpw", "ids_sw"})
      source->addItem(LoText(k));
  } else {
    source->addItem(LoText("ids_sw"));
    source->addItem(LoText("ids_extrigger"));
  }
  const int stored = Prof() ? Prof()->GetInt("CameraTrigger", key, 0) : 0;
  // A stored index from a longer list or a damaged setting is pulled into range: 7 becomes 5 with
  // six entries and 1 with two.
  source->setCurrentIndex(std::clamp(stored, 0, source->count() - 1));
  source->setEnabled(HasExternalTrigger());
  filling_ = false;

  unsigned range[3] = {};
  if (SUCCEEDED(cam->get_ExpTimeRange(&range[0], &range[1], &range[2]))) expDefault_ = range[2];
  // Starts from the default so that the fields show a usable time even if slot 1 cannot be read.
  unsigned trigger = expDefault_;
  if (internal_) internal_->get_ModeTime(1, &trigger);
  ShowTriggerTime(trigger);
  SetSectionCheck(this, kVideoRadio, t.mode == 0);
  SetSectionCheck(this, kTriggerRadio, t.mode != 0);
  EnableIds({kVideoRadio, kTriggerRadio}, true);
  // The mix setting applies only in external mode, on a camera that supports it, and when it is
  // switched on in the stored settings.
  t.mixSetting = t.mode == 2 && t.mixSupported && Prof() && Prof()->GetInt("Settings", "TriggerMix", 0) != 0;
  ApplyModeLayout();
  UpdateStatus();
  // False keeps a bad count silent: nobody has just typed it, so no message box should open.
  if (HasExternalTrigger()) ApplyTriggerCount(false);
  cam->put_ExpoCallback(&CCameraExposureBaseDlg::ExposureCallback, ui::HandleOf(this));
  RefreshRanges();
  FillResolutions();
  // The exposure button as wide as the longest time text of the camera.
  const QFontMetrics fm(timeButton_->font());
  // Sized for the widest digits below the largest second count: a maximum of 15000000 us measures
  // "15s999.999ms", plus room for the button's edges.
  const int w = fm.horizontalAdvance(QString::asprintf("%us999.999ms", expMax_ / 1000000)) + ScaleDpi(16);
  RECT r = FindAnchor(kIdExposureTimeButton).rect;
  // An empty rectangle means there is no anchor to change. Otherwise the right edge stays and the
  // left edge moves.
  if (r.right > r.left) {
    r.left = r.right - w;
    SetAnchorRect(kIdExposureTimeButton, r);
    Relayout();
  }
  Box(kIdTriggerFormat)->setEnabled(true);
  ApplyFormat(format_);
  StartTimer(1, 500);
  // In a trigger mode the time now in the fields is written to slot 1, so camera and display
  // agree.
  if (t.mode != 0) ApplyTimeIfValid();
}

// ---- modes -------------------------------------------------------------------------------------

void CCameraTriggerDlg::ShowModeGroup() {
  groups_->setCurrentWidget(TheTriggerState().mode == 0 ? exposurePage_ : triggerPage_);
}

int CCameraTriggerDlg::SequencerType() const { return FrameSequencerType(Frame()); }
std::vector<TriggerStep> CCameraTriggerDlg::Steps() const { return FrameSequenceSteps(Frame()); }

void CCameraTriggerDlg::UpdateMultipleText() {
  SetCaption(kIdTriggerMultiple,
             TheTriggerState().mode != 0 && SequencerType() != 0 ? LoText("ids_squ") : multipleCaption_);
}

void CCameraTriggerDlg::RestoreRunCaptions() {
  SetCaption(kIdTriggerLoop, loopCaption_);
  SetCaption(kIdTriggerSingle, singleCaption_);
}

void CCameraTriggerDlg::PutTrigger() {
  const TriggerState& t = TheTriggerState();
  if (state->engineHandle) trelvo_put_trigger(state->engineHandle, t.mode, t.runState);
}

void CCameraTriggerDlg::UpdateStatus() {
  if (CScopeFrame* f = Frame()) f->UpdateFrameRateStatus();
}

void CCameraTriggerDlg::ResetCountdown() {
  if (CScopeFrame* f = Frame()) f->BeginExposureTimer(0, 0);
}

void CCameraTriggerDlg::PostFrameRateRefresh() { NotifySection(nullptr, 1130, 0); }

void CCameraTriggerDlg::SetPaneTriggerActivityOff() {
  if (pane) pane->SetActivityFlags(0, kEventTrigger);
}

void CCameraTriggerDlg::NotifyOverlay() {
  if (pane) pane->NotifyAutoExposureOverlay();
}

// Zero is what ReadTriggerTime returns on failure, so it is refused even if the lower limit is 0.
bool CCameraTriggerDlg::TimeInRange(uint32_t t) const { return t != 0 && t >= expMin_ && t <= expMax_; }

void CCameraTriggerDlg::ApplyTimeIfValid() {
  // triggerTime_ changes only together with the camera, so it does not take on a rejected time.
  const uint32_t time = ReadTriggerTime();
  if (!TimeInRange(time) || !internal_) return;
  internal_->put_ModeTime(1, time);
  triggerTime_ = time;
}

// Derives the mode from the chosen source, stores the choice, and ends any run by setting the run
// state to 0 before the engine is told. Also called from OnTriggerModeRadio, which relies on it to
// settle the mode.
void CCameraTriggerDlg::OnTriggerSource() {
  if (filling_ || !Cam()) return;
  TriggerState& t = TheTriggerState();
  const int index = Box(kSource)->currentIndex();
  if (index < 0) return;
  if (HasIoLines()) {
    if (Prof()) Prof()->WriteInt("CameraTrigger", "IoSource", index);
    t.mode = index == 5 ? 1 : 2;
  } else if (HasExternalTrigger()) {
    if (Prof()) Prof()->WriteInt("CameraTrigger", "Source", index);
    t.mode = index == 0 ? 1 : 2;
  }
  t.runState = 0;
  if (t.mode == 2) {
    t.SetMode(2, Prof());
    RestoreRunCaptions();
    // These models deliver one frame per trigger, so the count is fixed at 1. The signals are
    // blocked so that OnCountEdited does not handle this as typing.
    if (SingleFrameTrigger()) {
      const QSignalBlocker quiet(Edit(kIdTriggerCount));
      Edit(kIdTriggerCount)->setText("1");
    }
  } else {
    t.mixSetting = false;
  }
  UpdateMultipleText();
  PutTrigger();
  ApplyTriggerOptions();
  int value = 0;
  // With I/O lines the camera itself must also learn which input to use; the list index is the
  // value it gets.
  if (HasIoLines()) Cam()->IoControl(0, kTriggerSource, index, &value);
  if (t.mode == 2) {
    // External mode goes straight to RunMultiple, since EnableRunButtons keeps the three run
    // buttons off there unless the mix setting applies.
    RunMultiple(false);
  } else {
    EnableTriggerControls();
    UpdateStatus();
  }
  if (t.hiddenMode && Prof()) Prof()->WriteInt("CameraTrigger", "Trigger", t.mode);
}

void CCameraTriggerDlg::OnTriggerModeRadio() {
  TriggerState& t = TheTriggerState();
  if (t.mode != 0 || !Cam()) return;
  // Stores the video exposure in slot 0 before leaving, so that it is in place when OnVideoMode
  // returns to it.
  if (internal_) internal_->put_ModeTime(0, videoTime_);
  t.runState = 0;
  bool timeStep = true;
  if (HasExternalTrigger()) {
    // Index 5 exists only in the I/O list, where it means software. Every other choice goes
    // through OnTriggerSource, which sets the final mode: index 0 of the two-entry list ends in
    // mode 1, a hardware source in mode 2.
    if (Box(kSource)->currentIndex() == 5) {
      t.SetMode(1, Prof());
      RefreshGain();
    } else {
      t.SetMode(2, Prof());
      RefreshGain();
      OnTriggerSource();
      timeStep = false;
    }
  } else {
    t.SetMode(1, Prof());
    RefreshGain();
  }
  if (timeStep) ApplyTimeIfValid();
  NotifyOverlay();
  SetPaneTriggerActivityOff();
  PutTrigger();
  ApplyTriggerOptions();
  // Shows the exposure the camera reports as real, which can differ slightly from the one
  // requested.
  ShowRealTriggerTime();
  ApplyModeLayout();
  UpdateStatus();
  ResetCountdown();
  PostFrameRateRefresh();
}

void CCameraTriggerDlg::OnVideoMode() {
  TriggerState& t = TheTriggerState();
  if (t.mode == 0 || !Cam()) return;
  t.Reset();
  // Sends a gain that was typed but not yet applied, before RefreshGain updates the display.
  ApplyPendingTriggerGain();
  RefreshGain();
  SetPaneTriggerActivityOff();
  NotifyOverlay();
  if (state->engineHandle) trelvo_put_trigger(state->engineHandle, 0, 0);
  if (internal_) internal_->put_ModeTime(0, videoTime_);
  ApplyTriggerOptions();
  ApplyModeLayout();
  UpdateStatus();
  // Microseconds divided by 100000 give tenths of a second: an exposure of 2500000 us passes 25.
  if (CScopeFrame* f = Frame()) f->BeginExposureTimer(videoTime_ / 100000, 1);
  PostFrameRateRefresh();
}

// Sets the enabled state of both groups for the current mode and shows the matching page. Called
// after each mode change, camera refresh or full settings reload, once TriggerState holds its new
// values.
void CCameraTriggerDlg::ApplyModeLayout() {
  TriggerState& t = TheTriggerState();
  if (t.hiddenMode && Prof()) Prof()->WriteInt("CameraTrigger", "Trigger", t.mode);
  UpdateMultipleText();
  EnableIds({kIdSnap}, true);
  if (t.captureButtonMode == 1) EnableIds({kIdRecord}, true);
  if (t.mode != 0) {
    // Record goes off with the rest here, and EnableTriggerControls below may switch it on again
    // through EnableRecordButton, so the two steps cannot change places.
    EnableIds({kIdAutoExposure, kIdExposureTarget, kIdExposureTime, kIdRecord, kIdExposureTimeButton,
               kIdExposureGainButton, kTriggerDlgOptions, kIdExposureDefaults},
              false);
    EnableIds({kIdExposureGain}, false);
    EnableIds({kIdTriggerGain, kTriggerGainSpin}, true);
    EnableTriggerControls();
  } else {
    if (ICam* c = Cam()) {
      // The read-back refreshes videoTime_, which OnTriggerModeRadio later saves to slot 0; if it
      // fails, the old value and display stay.
      unsigned time = expDefault_;
      if (SUCCEEDED(c->get_ExpoTime(&time))) {
        videoTime_ = time;
        UpdateExposureDisplay();
        CheckRealExposure(RealTime());
      }
    }
    EnableIds({kIdTriggerGain, kTriggerGainSpin, kSeconds, kSecondsSpin, kMillis, kMillisSpin, kMicros, kMicrosSpin,
               kIdTriggerCount, kCountSpin, kTriggerOptions, kSource},
              false);
    EnableRunButtons();
    EnableIds({kIdRecord, kIdAutoExposure, kTriggerDlgOptions, kIdExposureDefaults}, true);
    UpdateExposureEnables();
    NotifyOverlay();
    // Posted rather than called, so that the refresh runs after this layout is complete.
    ui::Post(this, kMsgRefresh, 0, 1);
    RestoreRunCaptions();
    EnableResolutionBoxes(true);
  }
  ShowModeGroup();
  if (t.mode != 0) SetPaneTriggerActivityOff();
}

void CCameraTriggerDlg::EnableResolutionBoxes(bool on) {
  // A box without entries stays disabled whatever the caller asks for.
  for (int id : {kIdTriggerResolution, kIdTriggerSnapResolution})
    if (QComboBox* b = Box(id)) b->setEnabled(on && b->count() > 0);
}

// Sets the trigger group's controls by source and run state. With a software source or mix, the
// inputs are locked while a run is active. With a purely external source they stay usable, because
// OnTimeEdited and OnGainEdited pass changes to the camera while it waits for triggers.
void CCameraTriggerDlg::EnableTriggerControls() {
  // A run starts or ends, or the trigger mode changed: the engine's threads take the format and
  // the capture settings for its frames from here on.
  NoteCaptureFormat();
  const TriggerState& t = TheTriggerState();
  const bool idle = t.runState == 0;
  auto softwareControls = [&] {
    EnableIds({kSeconds, kSecondsSpin, kMillis, kMillisSpin, kMicros, kMicrosSpin, kIdTriggerCount, kCountSpin}, idle);
    if (hasGain_) EnableIds({kIdTriggerGain, kTriggerGainSpin}, idle);
    EnableIds({kTriggerOptions}, idle);
    EnableResolutionBoxes(idle);
  };
  if (HasExternalTrigger()) {
    EnableIds({kSource}, true);
    if (t.SoftwareOrMix()) {
      softwareControls();
    } else {
      EnableIds({kSeconds, kSecondsSpin, kMillis, kMillisSpin, kMicros, kMicrosSpin, kTriggerOptions}, true);
      if (hasGain_) EnableIds({kIdTriggerGain, kTriggerGainSpin}, true);
      if (SingleFrameTrigger()) {
        EnableIds({kIdTriggerCount, kCountSpin}, false);
        const QSignalBlocker quiet(Edit(kIdTriggerCount));
        Edit(kIdTriggerCount)->setText("1");
      } else {
        EnableIds({kIdTriggerCount, kCountSpin}, true);
      }
      EnableResolutionBoxes(true);
    }
    EnableRunButtons();
  } else if (HasSoftwareTrigger()) {
    softwareControls();
    // Software is the only source here, so the selection is forced to the first entry; filling_
    // keeps OnTriggerSource from treating that as a choice.
    filling_ = true;
    if (Box(kSource)->count()) Box(kSource)->setCurrentIndex(0);
    filling_ = false;
    EnableIds({kSource}, false);
    EnableRunButtons();
  }
  SetPaneTriggerActivityOff();
}

// While a run is active only its own button stays enabled: run state 1 leaves Single, 2 leaves
// Loop, 4 leaves Multiple. State 0 enables all three, provided a trigger mode with software or mix
// is set.
void CCameraTriggerDlg::EnableRunButtons() {
  EnableRecordButton();
  const TriggerState& t = TheTriggerState();
  const int run = t.runState;
  if (t.mode == 0) {
    EnableIds({kIdTriggerSingle, kIdTriggerLoop, kIdTriggerMultiple}, false);
  } else if (HasExternalTrigger() && !t.SoftwareOrMix()) {
    EnableIds({kIdTriggerSingle, kIdTriggerLoop, kIdTriggerMultiple}, false);
  } else if (HasAnyTrigger()) {
    EnableIds({kIdTriggerSingle}, run == 0 || run == 1);
    EnableIds({kIdTriggerLoop}, run == 0 || run == 2);
    EnableIds({kIdTriggerMultiple}, run == 0 || run == 4);
  }
}

// The tests go from strongest to weakest. Without an engine Record is off; a running recording
// keeps it on so that it can be stopped; still capture, time-lapse and broadcasting block it;
// video mode allows it. In a trigger mode it needs run state 0 or 3 and a source that is not
// purely external. In button mode 1 it is a quick-save button and is left alone.
void CCameraTriggerDlg::EnableRecordButton() {
  const TriggerState& t = TheTriggerState();
  if (t.captureButtonMode == 1) return;
  const uint32_t a = state->activityFlags;
  bool on;
  if (!state->engineHandle) on = false;
  else if (a & kActivityRecording) on = true;
  else if (a & (kActivityStillCapture | kActivityTimeLapse | kActivityBroadcasting)) on = false;
  else if (t.mode == 0) on = true;
  else on = (t.runState == 0 || t.runState == 3) && (!HasExternalTrigger() || t.SoftwareOrMix());
  EnableIds({kIdRecord}, on);
}

// ---- trigger inputs ----------------------------------------------------------------------------

uint32_t CCameraTriggerDlg::ReadTriggerTime() {
  // Adds the three fields to microseconds: 1 s, 20 ms and 7 us give 1020007. Returns 0 for bad or
  // out-of-range input and when the sum is zero, so callers treat 0 as "do nothing".
  double parts[3] = {};
  bool anyEmpty = false;
  const int ids[3] = {kSeconds, kMillis, kMicros};
  for (int i = 0; i < 3; ++i) {
    QLineEdit* e = Edit(ids[i]);
    const QString text = e->text().trimmed();
    // An empty field counts as zero but is remembered, because it decides below whether a message
    // may appear.
    if (text.isEmpty()) {
      anyEmpty = true;
      continue;
    }
    bool ok = false;
    if (i == 2) {
      uint32_t v = 0;
      ok = ReadUnsignedText(text, v);
      parts[i] = double(v);
    } else if (auto v = ParseCNumber(text); v && *v >= 0 && std::isfinite(*v)) {
      ok = true;
      parts[i] = *v;
    }
    if (!ok) {
      e->setFocus();
      ui::MessageBox(LoText("ids_exptimeinvalid"), ui::Icon::Information, ui::Buttons::Ok, this);
      return 0;
    }
  }
  // Added as double, since 5000 s is already 5000000000 us and no longer fits 32 bits; converting
  // such a value directly to uint32_t would be undefined.
  const double total = parts[0] * 1000000.0 + parts[1] * 1000.0 + parts[2];
  // Beyond 32 bits counts as out of range.
  const uint32_t time = total >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(total);
  // The range is checked only once both limits are known. A zero time skips the message and is
  // returned as it is.
  if (expMin_ && expMax_ && time && (time < expMin_ || time > expMax_)) {
    // An empty field may be one the user is still filling in, so the time is refused without a
    // message box.
    if (anyEmpty) return 0;
    const QString text =
        FillPlaceholders(LoText("ids_exptimeoutofrange"), {FormatExposureTime(expMin_), FormatExposureTime(expMax_)});
    // OK writes the nearer limit into the fields, yet this call still returns 0; the corrected
    // time is picked up by the next read.
    if (ui::MessageBox(text, ui::Icon::Information, ui::Buttons::OkCancel, this) == ui::IDOK)
      ShowTriggerTime(time < expMin_ ? expMin_ : expMax_);
    return 0;
  }
  return time;
}

void CCameraTriggerDlg::ShowTriggerTime(uint32_t t) {
  // Splits 2345678 us into 2 s, 345 ms and 678 us. Each setText fires textChanged, and without the
  // flag OnTimeEdited could send a mix of new seconds and old milliseconds.
  timeWritten_ = true;
  Edit(kSeconds)->setText(QString::number(t / 1000000));
  Edit(kMillis)->setText(QString::number(t % 1000000 / 1000));
  Edit(kMicros)->setText(QString::number(t % 1000));
  timeWritten_ = false;
}

void CCameraTriggerDlg::ShowRealTriggerTime() {
  unsigned real = 0;
  if (ICam* c = Cam(); c && SUCCEEDED(c->get_RealExpoTime(&real))) ShowTriggerTime(real);
}

int CCameraTriggerDlg::ReadTriggerGain(bool showErrors) {
  // Returns -1 for a missing field, a text that is no number or a gain outside the limits;
  // showErrors decides whether the last two are reported.
  QLineEdit* e = Edit(kIdTriggerGain);
  if (!e) return -1;
  uint32_t v = 0;
  if (!ReadUnsignedText(e->text().trimmed(), v)) {
    if (showErrors) {
      e->setFocus();
      ui::MessageBox(QString("%1: %2").arg(LoText("ids_gain"), LoText("ids_inputv")), ui::Icon::Error,
                     ui::Buttons::Ok, this);
    }
    return -1;
  }
  if (v < gainMin_ || v > gainMax_) {
    if (showErrors) {
      e->setFocus();
      ui::MessageBox(QString("%1: %2\r\n[%3, %4]")
                         .arg(LoText("ids_gain"), LoText("ids_outofrange"))
                         .arg(gainMin_)
                         .arg(gainMax_),
                     ui::Icon::Information, ui::Buttons::Ok, this);
    }
    return -1;
  }
  return int(v);
}

void CCameraTriggerDlg::ApplyPendingTriggerGain() {
  ICam* c = Cam();
  if (!hasGain_ || !c) return;
  // Nothing typed means nothing to send, except with a sequencer set, when the gain in the field
  // is sent in any case.
  if (!gainChanged_ && SequencerType() == 0) return;
  const int g = ReadTriggerGain(false);
  if (g < 0) return;
  c->put_ExpoAGain(uint16_t(g));
  // Cleared only after the gain has been sent, so a text that was refused stays pending for the
  // next attempt.
  gainChanged_ = false;
}

void CCameraTriggerDlg::OnTimeEdited() {
  // Only external mode sends the time while it is typed, and not with sequencer type 2. In
  // software mode the new text stays in the fields without reaching the camera from here.
  if (timeWritten_ || !Cam()) return;
  if (TheTriggerState().mode != 2 || SequencerType() == 2) return;
  const uint32_t time = ReadTriggerTime();
  if (TimeInRange(time) && internal_) internal_->put_ModeTime(1, time);
}

void CCameraTriggerDlg::OnGainEdited() {
  if (gainWritten_) return;
  // Marks the gain as pending even when it is not sent now, so that ApplyPendingTriggerGain can
  // catch up later.
  gainChanged_ = true;
  if (TheTriggerState().mode == 2 && SequencerType() != 2) ApplyPendingTriggerGain();
}

void CCameraTriggerDlg::OnCountEdited() {
  if (initialised_ && !filling_) ApplyTriggerCount(true);
}

void CCameraTriggerDlg::OnEnterMessage(int message) {
  // Comes before the camera check because ApplyTriggerCount tests the mode itself and also works
  // without a camera.
  if (message == kApplyCount) {
    ApplyTriggerCount(true);
    return;
  }
  ICam* c = Cam();
  if (!c || TheTriggerState().mode != 2 || SequencerType() == 2) return;
  if (message == kApplyTime) {
    const uint32_t time = ReadTriggerTime();
    if (TimeInRange(time) && internal_) {
      internal_->put_ModeTime(1, time);
      // Enter ends the input, so the fields may now be rewritten with the real time; doing this in
      // OnTimeEdited would change the text under the user's hands.
      ShowRealTriggerTime();
    }
  } else if (message == kApplyGain && hasGain_) {
    // Enter reports a bad gain, while typing in OnGainEdited stays silent.
    const int g = ReadTriggerGain(true);
    if (g >= 0) c->put_ExpoAGain(uint16_t(g));
  }
}

bool CCameraTriggerDlg::ApplyTriggerCount(bool showErrors) {
  // Applies only in external mode, and returns true once a valid count has been remembered and
  // handed to the settings and camera that exist.
  if (TheTriggerState().mode != 2) return false;
  QLineEdit* e = Edit(kIdTriggerCount);
  uint32_t c = 0;
  const bool number = ReadUnsignedText(e->text().trimmed(), c);
  if (!number || c < 1 || c > 65534) {
    if (showErrors) {
      e->setFocus();
      const QString text = number ? QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 65534)
                                  : LoText("ids_integerinvalid");
      ui::MessageBox(text, ui::Icon::Information, ui::Buttons::Ok, this);
    }
    return false;
  }
  // The range check above makes this cast lossless, as 65534 fits 16 bits.
  requested_ = uint16_t(c);
  if (Prof()) Prof()->WriteInt("CameraTrigger", "SeqNum", int(c));
  int value = 0;
  if (ICam* cam = Cam()) cam->IoControl(0, kIoControlBurstCounter, int(c), &value);
  return true;
}

// ---- reactions ---------------------------------------------------------------------------------

void CCameraTriggerDlg::OnActivityChanged(int, uint32_t bits) {
  // bits tells which states changed, while the activity flags read further down tell what is
  // active now.
  if (!Created() || !Cam()) return;
  TriggerState& t = TheTriggerState();
  if (bits & kEventSourceStarted) {
    RefreshRanges();
    // A restarted source has no run in progress. In a trigger mode the engine is then given the
    // mode again, followed by the options, the layout and the count.
    t.runState = 0;
    if (t.mode != 0) {
      if (state->engineHandle) trelvo_put_trigger(state->engineHandle, t.mode, 0);
      ApplyTriggerOptions();
      ApplyModeLayout();
      UpdateStatus();
      if (HasExternalTrigger()) ApplyTriggerCount(false);
    }
    if (t.hiddenMode && HasIoLines() && t.mode == 2) {
      int value = 0;
      Cam()->IoControl(0, kTriggerSource, Box(kSource)->currentIndex(), &value);
    }
  }
  // The trigger state is shared beyond this section, so it is put back to its start values when
  // the camera window goes.
  if (bits & kEventCameraWindowGone) {
    t.Reset();
    SaveModeTimes();
  }
  const uint32_t a = state->activityFlags;
  if (bits & 0xe1d) {
    if (state->engineHandle) {
      if (a & kActivityTimeLapse) {
        EnableIds({kIdTriggerResolution, kIdTriggerSnapResolution, kIdTriggerFormat}, false);
      } else {
        EnableIds({kIdTriggerFormat}, true);
        if (QComboBox* b = Box(kIdTriggerResolution)) b->setEnabled(!(a & 0xe19) && b->count() > 0);
      }
    }
    if ((bits & kActivityRecording) && t.captureButtonMode != 1) {
      // A change of the recording state settles a pending record request, and the button image has
      // to follow. Quick-save mode has no such image.
      recordPending_ = false;
      SetSnapImages();
    }
    EnableRecordButton();
    // The mode may be switched only with an engine present and none of these activities running.
    EnableIds({kVideoRadio, kTriggerRadio}, state->engineHandle && !(a & 0xe1d));
  }
  ApplyActivityAutoExposure(this, bits, autoOffByActivity_, [this] { OnAutoExposure(); });
  UpdateSnapEnable();
}

void CCameraTriggerDlg::OnSettingsReloaded(bool full) {
  ICam* c = Cam();
  if (!c || !Created()) return;
  // A partial reload touches only the exposure; a full one below also returns the section to video
  // mode and format 0.
  if (!full) {
    RefreshExposure();
    return;
  }
  TriggerState& t = TheTriggerState();
  filling_ = true;
  unsigned index = 0;
  // Selects the size only if the list contains it; an unknown index leaves the selection as it
  // was.
  if (SUCCEEDED(c->get_eSize(&index)) && Box(kIdTriggerResolution)->findData(int(index)) >= 0)
    Box(kIdTriggerResolution)->setCurrentIndex(Box(kIdTriggerResolution)->findData(int(index)));
  SelectStillSize(Box(kIdTriggerSnapResolution));
  filling_ = false;
  format_ = 0;
  NoteCaptureFormat();
  if (state->engineHandle) trelvo_put_capture(state->engineHandle, 0);
  if (Prof()) Prof()->WriteInt("CameraTrigger", "eCapture", 0);
  filling_ = true;
  SelectComboItemByData(Box(kIdTriggerFormat), format_);
  filling_ = false;
  t.Reset();
  SetSectionCheck(this, kVideoRadio, true);
  SetSectionCheck(this, kTriggerRadio, false);
  SetPaneTriggerActivityOff();
  NotifyOverlay();
  if (state->engineHandle) trelvo_put_trigger(state->engineHandle, 0, 0);
  // Both slots are read again because the reload may have changed them; a failed read keeps the
  // time held so far.
  unsigned trigger = triggerTime_, video = videoTime_;
  if (internal_) {
    if (SUCCEEDED(internal_->get_ModeTime(1, &trigger))) triggerTime_ = trigger;
    if (SUCCEEDED(internal_->get_ModeTime(0, &video))) videoTime_ = video;
  }
  ApplyModeLayout();
  UpdateStatus();
  if (CScopeFrame* f = Frame()) f->BeginExposureTimer(videoTime_ / 100000, 1);
  RefreshExposure();
  // The trigger page is hidden now, but its fields are filled so that a later switch to trigger
  // mode reads the current time.
  ShowTriggerTime(triggerTime_);
}

void CCameraTriggerDlg::OnSequencerChanged(int count) {
  if (SequencerType() != 0) {
    // The sequence sets the number of frames. Blocking the signals keeps this number from being
    // stored as the user's own count under SeqNum.
    const QSignalBlocker quiet(Edit(kIdTriggerCount));
    Edit(kIdTriggerCount)->setText(QString::number(count));
  }
  UpdateMultipleText();
}

void CCameraTriggerDlg::OnIoOptionsChanged() {
  EnableRunButtons();
  UpdateMultipleText();
  if (TheTriggerState().mode == 2) ApplyTriggerOptions();
}

CCameraTriggerDlg* ActiveTriggerSection() {
  CCameraPane* p = TheCameraPaneObject();
  if (!p) return nullptr;
  // Three layout types contain this section, each with its own pair of flags: type 13 asks for (0,
  // 1), for example. Any other layout gives null, as does an object of a different class.
  switch (p->LayoutType()) {
    case 8: return dynamic_cast<CCameraTriggerDlg*>(p->TriggerSection(1, 1));
    case 13: return dynamic_cast<CCameraTriggerDlg*>(p->TriggerSection(0, 1));
    case 15: return dynamic_cast<CCameraTriggerDlg*>(p->TriggerSection(1, 0));
    default: return nullptr;
  }
}

void RegisterTriggerSection(CameraSectionTable& table) {
  // The two flags become singleResolution and hasGain, so this one class name covers all variants
  // of the section.
  table.Add("CCameraTriggerDlg", [](CameraControlState* s, int a, int b) {
    return new CCameraTriggerDlg(s, a != 0, b != 0);
  });
}
