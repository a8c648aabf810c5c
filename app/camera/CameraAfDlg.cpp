/*
 * Two focus sections drive a motorised lens: one shows position and distance, the other focus and
 * zoom. Backend() picks the route on demand: 1 is the SDK camera, 2 the Harvex functions, 3 the
 * engine handle and 0 none; the second section has no route 1. RefreshFromCamera loads the ranges
 * that the slider mapping and the entry dialogs rely on, so it has to run before user input is
 * handled. Lens movement returns through the notify methods for routes 1 and 2 and through a timer
 * for route 3. That timer reads the lens while polling_ is set, and manual focus input clears the
 * flag.
 */
#include "app/camera/CameraAfDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/MulDiv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "sdk/include/ICam.h"

#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <cmath>

namespace {

enum : int {
  kPlus = 1092, kMinus = 1101, kDistMax = 1581, kDistMin = 1582,
  kPosMax = 1604, kPosMin = 1605, kMount = 1584, kDistance = 1600, kPosition = 1602, kConjugate = 1556,
  kZoomSlider = 1726, kZoomPlus = 1131, kZoomMinus = 1063, kFocusValue = 1141, kZoomValue = 1177, kReset = 1251,
  kAfFocusLabel = 1182
};

const AnchorPair kAfAnchors[] = {{1581, 2}, {1582, 2}, {1585, 2}, {1092, 2}, {1101, 2}, {1584, 2},
                                 {1600, 2}, {1604, 2}, {1605, 2}, {1602, 2}, {1570, 32}, {1556, 32}};
const AnchorPair kAfdmAnchors[] = {{1585, 2}, {1092, 2}, {1101, 2}, {1141, 2}, {1182, 2}, {1586, 2}, {1587, 2}, {1570, 2}};

constexpr uint32_t kModelFocusMotorHi = 0x20;  // bit 37

// Distances are kept in micrometres and shown in millimetres with two decimals: 1500 becomes
// "1.50mm".
QString Mm(double micrometres) { return QString::asprintf("%.2fmm", micrometres / 1000); }

QSlider* VerticalSlider(QWidget* parent) {
  auto* s = new QSlider(Qt::Vertical, parent);
  s->setInvertedAppearance(true);  // the range's minimum position at the top, as the mapping expects
  s->setTickPosition(QSlider::NoTicks);
  return s;
}

}  // namespace

// ---- shared ----------------------------------------------------------------------------------

bool CFocusSectionBase::Harvex(uint32_t flag) const {
  // Needs the Harvex backend, an open camera and at least one of the bits in flag; His() makes the
  // same test for the engine backend.
  return state->backendKind == kBackendHarvex && state->camera && (state->harvexDevice.flags & flag);
}

bool CFocusSectionBase::His(uint32_t flag) const {
  return state->backendKind == kBackendEngine && state->engineHandle && (state->familyFlags & flag);
}

// Returns preset when there is no pane or no getPara function, because v starts with it. The
// section's own pane is preferred over the global one.
int CFocusSectionBase::HarvexGet(int parameter, int preset) const {
  int32_t v = preset;
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  if (p && p->Env().harvex.getPara) p->Env().harvex.getPara(state->camera, parameter, &v);
  return v;
}

void CFocusSectionBase::HarvexPut(int parameter, int value) const {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  if (p && p->Env().harvex.putPara) p->Env().harvex.putPara(state->camera, parameter, value);
}

// The 500 ms timer runs first and, on its first tick, stops itself and starts the 1000 ms one. The
// first possible PollHis() therefore comes about 1.5 seconds after this call.
void CFocusSectionBase::StartTimers() {
  timer1_ = new QTimer(this);
  timer1_->setInterval(1000);
  connect(timer1_, &QTimer::timeout, this, [this] { OnTimer(1); });
  timer2_ = new QTimer(this);
  timer2_->setInterval(500);
  connect(timer2_, &QTimer::timeout, this, [this] { OnTimer(2); });
  timer2_->start();
}

void CFocusSectionBase::OnTimer(int id) {
  if (id == 2) {
    if (timer2_) timer2_->stop();
    // From here the one-second timer keeps ticking; polling_ decides whether a tick reads the
    // lens, so callers switch the flag instead of the timer.
    if (timer1_) timer1_->start();
  } else if (id == 1 && polling_) {
    PollHis();
  }
}

QSlider* CFocusSectionBase::Slider(int id) const { return qobject_cast<QSlider*>(Control(id)); }

// Signals are blocked so that a position set by the program is not reported as a slider change.
// The slider clamps to its range, so the range must already be up to date.
void CFocusSectionBase::MoveSlider(int id, int position) {
  if (QSlider* s = Slider(id)) {
    const QSignalBlocker block(s);
    s->setValue(position);
  }
}

// Expects id to name an existing slider. The minimum position is at the top, so "up" lowers the
// position: in a range of 0 to 100, position 40 becomes 39. At the end of the range it returns
// nothing, and the callers then write nothing to the lens.
std::optional<int> CFocusSectionBase::StepSlider(int id, bool up, int min, int max) {
  const int p = Slider(id)->value();
  if (up ? p <= min : p >= max) return std::nullopt;
  const int np = up ? p - 1 : p + 1;
  MoveSlider(id, np);
  return SliderValue(np, min, max);
}

// True means the slider had to move, and callers refresh the number only then. A camera echoing
// the value the user has just set finds the slider already in place and changes nothing.
bool CFocusSectionBase::FollowValue(int id, int value, int min, int max) {
  if (SliderPosition(value, min, max) == Slider(id)->value()) return false;
  MoveSlider(id, SliderPosition(value, min, max));
  return true;
}

void CFocusSectionBase::Enable(std::initializer_list<int> ids, bool on) {
  for (int id : ids)
    if (QWidget* w = Control(id)) w->setEnabled(on);
}

// setChecked does not emit clicked, which is the signal the mode handlers use, so showing the mode
// a camera reports does not write it back.
static void SetChecked(CCameraBaseDlg* d, int id, bool on) {
  if (auto* b = qobject_cast<QAbstractButton*>(d->Control(id))) b->setChecked(on);
}

// Range captions are labels while the editable values are buttons, so both kinds are tried.
static void SetFocusText(CCameraBaseDlg* d, int id, const QString& text) {
  if (auto* l = qobject_cast<QLabel*>(d->Control(id))) l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(d->Control(id))) b->setText(text);
}

// ---- CCameraAfDlg --------------------------------------------------------------------------------

CCameraAfDlg::CCameraAfDlg(CameraControlState* s) : CFocusSectionBase(s) {
  // The message names the slider's window in wParam and a slider value in lParam. If the slider
  // still has that value nothing moved, and no write is sent.
  OnMessage(msg::kSliderWheel, [this](ui::MessageEvent& m) -> LRESULT {
    QSlider* s = Slider(kIdFocusSlider);
    if (s && ui::FromHandle(reinterpret_cast<HWND>(m.wParam)) == s && s->value() != int(m.lParam))
      SetFocusFromSlider(s->value());
    return 0;
  });
}

// Captions for the maximum sit beside the top of the slider and those for the minimum beside its
// bottom, matching the inverted slider on which "+" lowers the position.
bool CCameraAfDlg::BuildTemplate(int) {
  auto* autoRadio = PlaceControl(this, new QRadioButton("Auto", this), kIdFocusAuto, 100, 6, 60, 10);
  auto* manual = PlaceControl(this, new QRadioButton("Manual", this), kIdFocusManual, 100, 20, 60, 10);
  PlaceControl(this, new QLabel("mm", this), kDistMax, 4, 20, 50, 8)->setAlignment(Qt::AlignRight);
  PlaceControl(this, new QLabel("mm", this), kDistMin, 4, 96, 50, 8)->setAlignment(Qt::AlignRight);
  PlaceControl(this, new QLabel("0", this), kPosMax, 76, 20, 20, 8);
  PlaceControl(this, new QLabel("0", this), kPosMin, 76, 96, 20, 8);
  auto* plus = PlaceControl(this, new CRepeatButton("+", this), kPlus, 58, 4, 16, 12);
  auto* slider = PlaceControl(this, VerticalSlider(this), kIdFocusSlider, 58, 18, 16, 88);
  auto* minus = PlaceControl(this, new CRepeatButton("-", this), kMinus, 58, 108, 16, 12);
  PlaceControl(this, new QLabel("C-Mount 0mm", this), kMount, 4, 110, 50, 8)->setAlignment(Qt::AlignRight);
  auto* distance = PlaceControl(this, new CAfButton(CAfButton::Right, this), kDistance, 4, 56, 50, 12);
  auto* position = PlaceControl(this, new CAfButton(CAfButton::Left, this), kPosition, 76, 56, 40, 12);
  auto* once = PlaceControl(this, new QPushButton("Once", this), kIdFocusOnce, 120, 56, 56, 14);
  auto* conjugate = PlaceControl(this, new QPushButton("Conjugate Calibration", this), kConjugate, 100, 106, 76, 14);
  resize(DialogUnits(0, 0, 180, 125).size());
  AddAnchors(kAfAnchors, std::size(kAfAnchors));

  // Mode numbers are shared by the routes: 0 is manual, 1 automatic, 2 a single run and 3 the
  // calibration. For route 3 polling starts before the command so that the following ticks track
  // the lens.
  connect(once, &QPushButton::clicked, this, [this] {
    const int b = Backend();
    if (b == 2) HarvexPut(26, 2);
    else if (b == 3) polling_ = true, trelvo_put_his(state->engineHandle, 34, 2);
    if (b == 2 || b == 3 || (b == 1 && FocusEngine())) MarkFocusAction();
  });
  // In automatic mode the camera moves the lens, so the manual controls are locked and polling
  // follows the position. If WriteMode() refuses, the controls and polling_ stay as they were.
  connect(autoRadio, &QRadioButton::clicked, this, [this] {
    if (!WriteMode(1)) return;
    polling_ = true;
    Enable({kIdFocusSlider, kPlus, kMinus, kDistance, kPosition, kIdFocusOnce}, false);
    MarkFocusAction();
  });
  connect(manual, &QRadioButton::clicked, this, [this] {
    if (!WriteMode(0)) return;
    polling_ = false;
    Enable({kIdFocusSlider, kIdFocusOnce, kPlus, kMinus, kDistance, kPosition}, true);
  });
  connect(conjugate, &QPushButton::clicked, this, [this] {
    const int b = Backend();
    if (b == 2) {
      HarvexPut(26, 3);
    } else if (b == 1) {
      static_cast<ICam*>(state->camera)->put_Option(37, 3);
      // The calibration command has already been sent. Leaving here keeps Auto and Once disabled,
      // as RefreshFromCamera() set them for a motor without a focus engine.
      if (!FocusEngine()) return;
    } else if (b == 3) {
      trelvo_put_his(state->engineHandle, 34, 3);
    } else {
      return;
    }
    // Calibration ends in the manual state on screen, yet the lens is still moving, so polling
    // stays on until the user moves the focus.
    polling_ = true;
    SetChecked(this, kIdFocusAuto, false);
    SetChecked(this, kIdFocusManual, true);
    Enable({kIdFocusSlider, kPlus, kMinus, kDistance, kPosition, kIdFocusOnce}, true);
  });
  connect(plus, &QPushButton::clicked, this, [this, plus] {
    plus->RearmRepeat();
    OnStep(true);
  });
  connect(minus, &QPushButton::clicked, this, [this, minus] {
    minus->RearmRepeat();
    OnStep(false);
  });
  // The position is written once, on release, not during the drag. Polling is cleared so that a
  // later tick does not pull the slider away from the chosen place.
  connect(slider, &QSlider::sliderReleased, this, [this, slider] {
    polling_ = false;
    SetFocusFromSlider(slider->value());
  });
  connect(distance, &QPushButton::clicked, this, [this] { OnDistanceEntry(); });
  connect(position, &QPushButton::clicked, this, [this] { OnPositionEntry(); });
  return true;
}

// Needs the controls from BuildTemplate(): the two repeat buttons are used without a null check.
void CCameraAfDlg::InitControls() {
  static_cast<CRepeatButton*>(Control(kPlus))->SetInitialDelay(1000);
  static_cast<CRepeatButton*>(Control(kMinus))->SetInitialDelay(1000);
  SetFocusText(this, kDistance, QString());
  SetFocusText(this, kPosition, QString());
  StartTimers();
}

// Worked out from state on each call, not cached, so once the camera is gone the result is 0 and
// the input handlers return without writing.
int CCameraAfDlg::Backend() const {
  if (state->backendKind == kBackendSdk && state->camera && (state->model.Hi() & kModelFocusMotorHi)) return 1;
  if (Harvex(kHarvexFocusScale)) return 2;
  if (His(kFamilyLens40)) return 3;
  return 0;
}

// A camera can have the focus motor without this flag. Position control then still works through
// route 1, but automatic mode and Once are unavailable.
bool CCameraAfDlg::FocusEngine() const {
  return state->backendKind == kBackendSdk && state->camera && (state->model.Lo() & kModelFocusEngine);
}

void CCameraAfDlg::Range(int& min, int& max) const {
  switch (Backend()) {
    case 1: min = motor_.minPosition, max = motor_.maxPosition; return;
    case 2: min = Param(25).min, max = Param(25).max; return;
    case 3: min = hisFocusRange_[0], max = hisFocusRange_[1]; return;
    default: min = max = 0;
  }
}

// Gives the distances, in micrometres, that belong to the two ends of the position range.
// ShowFocusValue() and OnDistanceEntry() interpolate between them.
void CCameraAfDlg::Distances(int& dMin, int& dMax) const {
  switch (Backend()) {
    case 1: dMin = motor_.distanceAtMin, dMax = motor_.distanceAtMax; return;
    case 2: dMin = Param(29).min, dMax = Param(29).max; return;
    case 3: dMin = hisDistanceRange_[0], dMax = hisDistanceRange_[1]; return;
    default: dMin = dMax = 0;
  }
}

// Route 2 drops the write when the camera marks the position parameter read-only.
void CCameraAfDlg::WritePosition(int v) {
  switch (Backend()) {
    case 1: static_cast<ICam*>(state->camera)->put_Option(36, v); break;
    case 2:
      if (!Param(25).readOnly) HarvexPut(25, v);
      break;
    case 3: trelvo_put_his(state->engineHandle, 33, v); break;
  }
}

// Returns false when there is no route, or on route 1 without a focus engine; the radio handlers
// then do nothing more.
bool CCameraAfDlg::WriteMode(int mode) {
  const int b = Backend();
  if (b == 2) {
    if (!Param(26).readOnly) HarvexPut(26, mode);
  } else if (b == 1 && FocusEngine()) {
    static_cast<ICam*>(state->camera)->put_Option(37, mode);
  } else if (b == 3) {
    trelvo_put_his(state->engineHandle, 34, mode);
  } else {
    return false;
  }
  return true;
}

// Only 1 counts as automatic. Any other number, including the -1 RefreshFromCamera() starts from
// on route 1, is shown as manual.
void CCameraAfDlg::ShowMode(int mode) {
  const bool automatic = mode == 1;
  Enable({kIdFocusSlider, kPlus, kMinus, kDistance, kPosition, kIdFocusOnce}, !automatic);
  SetChecked(this, kIdFocusAuto, automatic);
  SetChecked(this, kIdFocusManual, !automatic);
  Enable({kConjugate, kIdFocusAuto, kIdFocusManual}, true);
}

// withDistance is false after a distance was typed, so that the user's own text stays instead of
// being recomputed from the rounded position. The max > min test also prevents a division by zero.
void CCameraAfDlg::ShowFocusValue(int v, bool withDistance) {
  int min, max, dMin, dMax;
  Range(min, max);
  Distances(dMin, dMax);
  if (withDistance && Backend() && max > min) {
    // With positions 0 to 1000 and distances -2000 to 2000, position 750 gives 1000, shown as
    // "1.00mm". Position 499 gives -4, which the next line turns into 0; otherwise it would print
    // as "-0.00mm".
    double d = dMin + double(dMax - dMin) * (v - min) / (max - min);
    if (std::fabs(d) < 5) d = 0;
    SetFocusText(this, kDistance, Mm(d));
  }
  SetFocusText(this, kPosition, QString::number(v));
}

// Reloads ranges, mode and position in that order, because the mode decides which controls are
// enabled and the slider needs its range before its position. Polling is off during the reload and
// returns only for route 3 in automatic mode.
void CCameraAfDlg::RefreshFromCamera() {
  polling_ = false;
  motor_ = {};
  const int b = Backend();
  // The structure is filled through a cast, so the type of motor_ has to keep the same layout as
  // FocusMotor.
  if (b == 1) static_cast<ICam*>(state->camera)->get_FocusMotor(reinterpret_cast<FocusMotor*>(&motor_));
  if (b == 3) {
    hisFocusRange_ = {};
    hisDistanceRange_ = {};
    trelvo_range_his(state->engineHandle, 37, &hisDistanceRange_[0], &hisDistanceRange_[1], &hisDistanceRange_[2]);
    trelvo_range_his(state->engineHandle, 33, &hisFocusRange_[0], &hisFocusRange_[1], &hisFocusRange_[2]);
  }
  // Without a route the captions return to their placeholders and all controls are disabled,
  // including Auto and Manual.
  if (!b) {
    SetFocusText(this, kDistance, QString());
    SetFocusText(this, kPosition, QString());
    SetFocusText(this, kDistMax, "mm");
    SetFocusText(this, kDistMin, "mm");
    SetFocusText(this, kPosMax, "0");
    SetFocusText(this, kPosMin, "0");
    Enable(
        {kIdFocusSlider, kPlus, kMinus, kDistance, kPosition, kIdFocusOnce, kConjugate, kIdFocusAuto, kIdFocusManual},
        false);
    return;
  }
  int min, max, dMin, dMax;
  Range(min, max);
  Distances(dMin, dMax);
  SetFocusText(this, kPosMin, QString::number(min));
  SetFocusText(this, kPosMax, QString::number(max));
  SetFocusText(this, kDistMin, Mm(dMin));
  SetFocusText(this, kDistMax, Mm(dMax));
  {
    // Changing the range can clamp the current value and emit a change, so signals are blocked
    // while it happens.
    const QSignalBlocker block(Slider(kIdFocusSlider));
    Slider(kIdFocusSlider)->setRange(min, max);
  }
  int v = 0;
  if (b == 2) {
    ShowMode(HarvexGet(26, Param(26).def));
    v = HarvexGet(25, 0);
  } else if (b == 1) {
    auto* cam = static_cast<ICam*>(state->camera);
    if (FocusEngine()) {
      int mode = -1;
      cam->get_Option(37, &mode);
      ShowMode(mode);
    } else {
      // A motor without a focus engine can only be moved by hand: Auto and Once are off, Manual is
      // checked, and calibration stays available.
      Enable({kIdFocusSlider, kPlus, kMinus, kDistance, kPosition}, true);
      Enable({kIdFocusOnce}, false);
      SetChecked(this, kIdFocusAuto, false);
      SetChecked(this, kIdFocusManual, true);
      Enable({kIdFocusAuto}, false);
      Enable({kIdFocusManual, kConjugate}, true);
    }
    cam->get_Option(36, &v);
  } else {
    int32_t mode = 0;
    trelvo_get_his(state->engineHandle, 34, &mode);
    ShowMode(mode);
    if (mode == 1) polling_ = true;
    int32_t pos = 0;
    // If the position can't be read, the mode and range captions are already updated, but the
    // slider and the current values keep their old state.
    if (trelvo_get_his(state->engineHandle, 33, &pos) != 0) return;
    v = pos;
  }
  MoveSlider(kIdFocusSlider, SliderPosition(v, min, max));
  ShowFocusValue(v, true);
}

void CCameraAfDlg::SetFocusFromSlider(int p) {
  if (!Backend()) return;
  int min, max;
  Range(min, max);
  const int v = SliderValue(p, min, max);
  WritePosition(v);
  ShowFocusValue(v, true);
}

void CCameraAfDlg::OnStep(bool up) {
  if (!Backend()) return;
  polling_ = false;
  int min, max;
  Range(min, max);
  if (const std::optional<int> v = StepSlider(kIdFocusSlider, up, min, max)) {
    WritePosition(*v);
    ShowFocusValue(*v, true);
  }
}

// Strips the unit for the entry dialog: "1.50mm" becomes "1.50".
QString CCameraAfDlg::GetDistanceText() const {
  auto* b = qobject_cast<QAbstractButton*>(Control(kDistance));
  return b ? QString(b->text()).remove("mm") : QString();
}

void CCameraAfDlg::OnDistanceEntry() {
  if (!Backend()) return;
  // The dialog runs its own event loop in which timers still fire. With polling off, a tick can't
  // move the slider while the user types.
  polling_ = false;
  int min, max, dMin, dMax;
  Range(min, max);
  Distances(dMin, dMax);
  const int v = SliderValue(Slider(kIdFocusSlider)->value(), min, max);
  // Converts the slider's position to a distance. The two end tests come first and also cover min
  // == max, where one of them is true, so the division is not reached with zero.
  const int f = v <= min ? dMin : v >= max ? dMax : MulDiv(v - min, dMax - dMin, max - min) + dMin;
  CAf1Dlg dlg(dMax, dMin, f, GetDistanceText(), this);
  if (dlg.exec() != QDialog::Accepted) return;
  SetFocusText(this, kDistance, dlg.text);
  const int h = dlg.value;
  // An unchanged distance moves nothing, though the text from the dialog has already been put on
  // the button.
  if (h == f) return;
  // The reverse conversion: with distances -2000 to 2000 and positions 0 to 1000, an entry of 500
  // gives 2500 * 1000 / 4000 = 625. Entries beyond either end are held at that end.
  const int value = h <= dMin ? min : h >= dMax ? max : MulDiv(h - dMin, max - min, dMax - dMin) + min;
  MoveSlider(kIdFocusSlider, SliderPosition(value, min, max));
  WritePosition(value);
  ShowFocusValue(value, false);
}

void CCameraAfDlg::OnPositionEntry() {
  if (!Backend()) return;
  polling_ = false;
  int min, max;
  Range(min, max);
  const int v = SliderValue(Slider(kIdFocusSlider)->value(), min, max);
  CAf2Dlg dlg(max, min, v, this);
  // A cancelled dialog or an unchanged number leaves the lens alone, but polling stays off in both
  // cases.
  if (dlg.exec() != QDialog::Accepted || dlg.value == v) return;
  MoveSlider(kIdFocusSlider, SliderPosition(dlg.value, min, max));
  WritePosition(dlg.value);
  ShowFocusValue(dlg.value, true);
}

void CCameraAfDlg::OnFocusNotify(int code, int value) {
  const int b = Backend();
  // On route 2 the notification carries the new position itself, so value is used as it came.
  if (b == 2 && !Param(25).readOnly && code == 25) {
  } else if (b == 1 && code == 132) {
    // On route 1 the notification only says that something moved; the argument is replaced by a
    // fresh reading.
    static_cast<ICam*>(state->camera)->get_Option(36, &value);
  } else {
    return;
  }
  int min, max;
  Range(min, max);
  if (FollowValue(kIdFocusSlider, value, min, max)) ShowFocusValue(value, true);
}

// Runs from the one-second timer. A failed reading is skipped and the next tick tries again.
void CCameraAfDlg::PollHis() {
  if (!His(kFamilyLens40)) return;
  int min, max;
  Range(min, max);
  int32_t v = 0;
  if (trelvo_get_his(state->engineHandle, 33, &v) == 0 && FollowValue(kIdFocusSlider, v, min, max))
    ShowFocusValue(v, true);
}

// ---- CCameraAfdmDlg ------------------------------------------------------------------------------

CCameraAfdmDlg::CCameraAfdmDlg(CameraControlState* s) : CFocusSectionBase(s) {
  // One handler serves both sliders: the sender's window is matched against each, and the value
  // goes to focus or zoom accordingly.
  OnMessage(msg::kSliderWheel, [this](ui::MessageEvent& m) -> LRESULT {
    QObject* from = ui::FromHandle(reinterpret_cast<HWND>(m.wParam));
    for (int id : std::initializer_list<int>{kIdFocusSlider, kZoomSlider}) {
      QSlider* s = Slider(id);
      if (!s || from != s || s->value() == int(m.lParam)) continue;
      if (id == kIdFocusSlider) SetFocusFromSlider(s->value());
      else SetZoomFromSlider(s->value());
    }
    return 0;
  });
}

bool CCameraAfdmDlg::BuildTemplate(int) {
  PlaceControl(this, new QLabel("Focus", this), kAfFocusLabel, 10, 4, 60, 8);
  PlaceControl(this, new QLabel("Zoom", this), 0, 100, 4, 60, 8);
  auto* fPlus = PlaceControl(this, new CRepeatButton("+", this), kPlus, 20, 14, 16, 12);
  auto* focus = PlaceControl(this, VerticalSlider(this), kIdFocusSlider, 20, 28, 16, 80);
  auto* fMinus = PlaceControl(this, new CRepeatButton("-", this), kMinus, 20, 110, 16, 12);
  auto* zPlus = PlaceControl(this, new CRepeatButton("+", this), kZoomPlus, 110, 14, 16, 12);
  auto* zoom = PlaceControl(this, VerticalSlider(this), kZoomSlider, 110, 28, 16, 80);
  auto* zMinus = PlaceControl(this, new CRepeatButton("-", this), kZoomMinus, 110, 110, 16, 12);
  auto* fValue = PlaceControl(this, new CAfButton(CAfButton::Center, this), kFocusValue, 4, 124, 50, 12);
  auto* zValue = PlaceControl(this, new CAfButton(CAfButton::Center, this), kZoomValue, 94, 124, 50, 12);
  auto* autoRadio = PlaceControl(this, new QRadioButton("Auto", this), kIdFocusAuto, 4, 140, 40, 10);
  auto* manual = PlaceControl(this, new QRadioButton("Manual", this), kIdFocusManual, 46, 140, 44, 10);
  auto* reset = PlaceControl(this, new QPushButton("Reset", this), kReset, 94, 138, 40, 14);
  auto* once = PlaceControl(this, new QPushButton("Once", this), kIdFocusOnce, 136, 138, 40, 14);
  resize(DialogUnits(0, 0, 180, 154).size());
  AddAnchors(kAfdmAnchors, std::size(kAfdmAnchors));

  connect(once, &QPushButton::clicked, this, [this] {
    const int b = Backend();
    if (b == 2) HarvexPut(26, 2);
    else if (b == 3) polling_ = true, trelvo_put_his(state->engineHandle, 34, 2);
    if (b) MarkFocusAction();
  });
  connect(autoRadio, &QRadioButton::clicked, this, [this] {
    const int b = Backend();
    if (b == 2) HarvexPut(26, 1);
    else if (b == 3) trelvo_put_his(state->engineHandle, 34, 1);
    if (b) ShowAutoState();
  });
  connect(manual, &QRadioButton::clicked, this, [this] {
    const int b = Backend();
    // The manual state is set before the command goes out, so polling has already stopped when the
    // mode is written. A read-only mode parameter on route 2 changes nothing.
    if (b == 2 && !Param(26).readOnly) ShowManualState(), HarvexPut(26, 0);
    else if (b == 3) ShowManualState(), trelvo_put_his(state->engineHandle, 34, 0);
  });
  connect(reset, &QPushButton::clicked, this, [this] { OnReset(); });
  connect(fPlus, &QPushButton::clicked, this, [this, fPlus] {
    fPlus->RearmRepeat();
    OnFocusStep(true);
  });
  connect(fMinus, &QPushButton::clicked, this, [this, fMinus] {
    fMinus->RearmRepeat();
    OnFocusStep(false);
  });
  connect(zPlus, &QPushButton::clicked, this, [this, zPlus] {
    zPlus->RearmRepeat();
    OnZoomStep(true);
  });
  connect(zMinus, &QPushButton::clicked, this, [this, zMinus] {
    zMinus->RearmRepeat();
    OnZoomStep(false);
  });
  connect(focus, &QSlider::sliderReleased, this, [this, focus] {
    polling_ = false;
    SetFocusFromSlider(focus->value());
  });
  // Unlike the focus slider this leaves polling_ alone, because a zoom change ends in the
  // automatic state, where the focus position is still followed.
  connect(zoom, &QSlider::sliderReleased, this, [this, zoom] { SetZoomFromSlider(zoom->value()); });
  connect(fValue, &QPushButton::clicked, this, [this] { OnFocusEntry(); });
  connect(zValue, &QPushButton::clicked, this, [this] { OnZoomEntry(); });
  return true;
}

void CCameraAfdmDlg::InitControls() {
  for (int id : {kPlus, kMinus, kZoomPlus, kZoomMinus}) static_cast<CRepeatButton*>(Control(id))->SetInitialDelay(1000);
  SetFocusText(this, kFocusValue, QString());
  SetFocusText(this, kZoomValue, QString());
  StartTimers();
}

// Uses the same route numbers as the other section, but tests different capability flags and has
// no SDK route.
int CCameraAfdmDlg::Backend() const {
  if (Harvex(kHarvexFocusZoom)) return 2;
  if (His(kFamilyLens60)) return 3;
  return 0;
}

// Any route but 2 takes the values RefreshFromCamera() stored for route 3. The third number is the
// default, which the reset logic compares against.
void CCameraAfdmDlg::FocusRange(int& min, int& max, int& def) const {
  if (Backend() == 2) min = Param(25).min, max = Param(25).max, def = Param(25).def;
  else min = hisFocusRange_[0], max = hisFocusRange_[1], def = hisFocusRange_[2];
}

void CCameraAfdmDlg::ZoomRange(int& min, int& max, int& def) const {
  if (Backend() == 2) min = Param(41).min, max = Param(41).max, def = Param(41).def;
  else min = hisZoomRange_[0], max = hisZoomRange_[1], def = hisZoomRange_[2];
}

void CCameraAfdmDlg::WriteFocus(int v) {
  if (Backend() == 2) HarvexPut(25, v);
  else if (Backend() == 3) trelvo_put_his(state->engineHandle, 33, v);
}

void CCameraAfdmDlg::WriteZoom(int v) {
  if (Backend() == 2) HarvexPut(41, v);
  else if (Backend() == 3) trelvo_put_his(state->engineHandle, 52, v);
}

void CCameraAfdmDlg::ShowFocusNumber(int v) { SetFocusText(this, kFocusValue, QString::number(v)); }

// Zoom is held in tenths: 35 is shown as "3.5X" and 120 as "12.0X".
void CCameraAfdmDlg::ShowZoomValue(int tenths) {
  SetFocusText(this, kZoomValue, QString::asprintf("%d.%dX", tenths / 10, tenths % 10));
}

// Locks the focus controls but not zoom, which stays usable in automatic mode.
void CCameraAfdmDlg::ShowAutoState() {
  polling_ = true;
  Enable({kIdFocusSlider, kPlus, kMinus, kFocusValue, kIdFocusOnce}, false);
  MarkFocusAction();
}

void CCameraAfdmDlg::ShowManualState() {
  polling_ = false;
  Enable({kIdFocusSlider, kIdFocusOnce, kPlus, kMinus, kFocusValue}, true);
}

// Called after a zoom change to bring the screen to the automatic state; no mode is written to the
// camera here. If Auto is already checked it returns, so the focus action is not marked a second
// time.
void CCameraAfdmDlg::EnsureAutoShown() {
  auto* a = qobject_cast<QRadioButton*>(Control(kIdFocusAuto));
  if (a && a->isChecked()) return;
  SetChecked(this, kIdFocusManual, false);
  SetChecked(this, kIdFocusAuto, true);
  ShowAutoState();
}

// Unlocks everything OnReset() locked, the focus controls through ShowManualState(), and leaves
// the section in manual mode.
void CCameraAfdmDlg::OnResetDone() {
  Enable({kZoomSlider}, true);
  SetChecked(this, kIdFocusAuto, false);
  SetChecked(this, kIdFocusManual, true);
  ShowManualState();
  Enable({kReset, kIdFocusAuto, kIdFocusManual, kZoomPlus, kZoomMinus, kZoomValue}, true);
}

// Also abandons a reset that is still being waited for, since both flags are cleared. Ranges are
// loaded before the sliders are placed, because a position outside the old range would be clamped.
void CCameraAfdmDlg::RefreshFromCamera() {
  polling_ = resetRunning_ = false;
  const int b = Backend();
  if (!b) {
    Enable({kIdFocusSlider, kZoomSlider, kPlus, kMinus, kZoomPlus, kZoomMinus, kIdFocusOnce, kReset, kIdFocusAuto,
            kIdFocusManual, kFocusValue, kZoomValue},
           false);
    return;
  }
  if (b == 3) {
    hisFocusRange_ = {};
    hisZoomRange_ = {};
    trelvo_range_his(state->engineHandle, 33, &hisFocusRange_[0], &hisFocusRange_[1], &hisFocusRange_[2]);
    trelvo_range_his(state->engineHandle, 52, &hisZoomRange_[0], &hisZoomRange_[1], &hisZoomRange_[2]);
  }
  int fMin, fMax, fDef, zMin, zMax, zDef;
  FocusRange(fMin, fMax, fDef);
  ZoomRange(zMin, zMax, zDef);
  // The cast turns the enumerator into an int so that both tuples have one type, which the braced
  // list needs.
  for (auto [id, min, max] : {std::tuple{kIdFocusSlider, fMin, fMax}, std::tuple{int(kZoomSlider), zMin, zMax}}) {
    const QSignalBlocker block(Slider(id));
    Slider(id)->setRange(min, max);
  }
  Enable({kZoomSlider}, true);
  int32_t mode = 0;
  if (b == 2) mode = HarvexGet(26, 0);
  else trelvo_get_his(state->engineHandle, 34, &mode);
  // Route 2 reports movement by notification, so only route 3 needs the timer here.
  if (mode == 1 && b == 3) polling_ = true;
  Enable({kIdFocusSlider, kPlus, kMinus, kIdFocusOnce, kFocusValue}, mode != 1);
  SetChecked(this, kIdFocusAuto, mode == 1);
  SetChecked(this, kIdFocusManual, mode != 1);
  Enable({kReset, kIdFocusAuto, kIdFocusManual}, true);
  // Both start at their defaults, which HarvexGet() also returns when the parameter can't be asked
  // for.
  int32_t v = fDef, z = zDef;
  if (b == 2) v = HarvexGet(25, fDef), z = HarvexGet(41, zDef);
  else trelvo_get_his(state->engineHandle, 33, &v), trelvo_get_his(state->engineHandle, 52, &z);
  MoveSlider(kIdFocusSlider, SliderPosition(v, fMin, fMax));
  ShowFocusNumber(v);
  MoveSlider(kZoomSlider, SliderPosition(z, zMin, zMax));
  ShowZoomValue(z);
  Enable({kZoomPlus, kZoomMinus, kZoomValue}, true);
}

void CCameraAfdmDlg::SetFocusFromSlider(int p) {
  if (!Backend()) return;
  int min, max, def;
  FocusRange(min, max, def);
  WriteFocus(SliderValue(p, min, max));
  ShowFocusNumber(SliderValue(p, min, max));
}

void CCameraAfdmDlg::SetZoomFromSlider(int p) {
  if (!Backend()) return;
  int min, max, def;
  ZoomRange(min, max, def);
  WriteZoom(SliderValue(p, min, max));
  ShowZoomValue(SliderValue(p, min, max));
  EnsureAutoShown();
}

void CCameraAfdmDlg::OnFocusStep(bool up) {
  if (!Backend()) return;
  polling_ = false;
  int min, max, def;
  FocusRange(min, max, def);
  if (const std::optional<int> v = StepSlider(kIdFocusSlider, up, min, max)) {
    WriteFocus(*v);
    ShowFocusNumber(*v);
  }
}

// Polling is not cleared as it is for a focus step. At the end of the range nothing is written and
// the mode shown does not change.
void CCameraAfdmDlg::OnZoomStep(bool up) {
  if (!Backend()) return;
  int min, max, def;
  ZoomRange(min, max, def);
  if (const std::optional<int> v = StepSlider(kZoomSlider, up, min, max)) {
    WriteZoom(*v);
    ShowZoomValue(*v);
    EnsureAutoShown();
  }
}

// Starts the reset and returns at once; zoom is shown at its default without waiting for the lens.
// The end is recognised later, when the focus reading reaches its default, in OnFocusNotify() for
// route 2 or PollHis() for route 3.
void CCameraAfdmDlg::OnReset() {
  const int b = Backend();
  int min, max, def;
  ZoomRange(min, max, def);
  if (b == 2 && !Param(26).readOnly) HarvexPut(26, 3);
  else if (b == 3) trelvo_put_his(state->engineHandle, 34, 3);
  else return;
  MoveSlider(kZoomSlider, SliderPosition(def, min, max));
  ShowZoomValue(def);
  // Stopping the timer here and starting it below gives the command a full second before the first
  // reading.
  if (timer1_) timer1_->stop();
  Enable({kIdFocusAuto, kIdFocusManual, kIdFocusSlider, kZoomSlider, kPlus, kMinus, kZoomPlus, kZoomMinus, kFocusValue,
          kZoomValue, kReset, kIdFocusOnce},
         false);
  // polling_ lets the timer read the lens and resetRunning_ lets the readings end the reset; route
  // 3 needs both.
  polling_ = resetRunning_ = true;
  if (timer1_) timer1_->start();
}

void CCameraAfdmDlg::OnFocusEntry() {
  if (!Backend()) return;
  polling_ = false;
  int min, max, def;
  FocusRange(min, max, def);
  const int v = SliderValue(Slider(kIdFocusSlider)->value(), min, max);
  CAf2Dlg dlg(max, min, v, this);
  if (dlg.exec() != QDialog::Accepted || dlg.value == v) return;
  MoveSlider(kIdFocusSlider, SliderPosition(dlg.value, min, max));
  WriteFocus(dlg.value);
  ShowFocusNumber(dlg.value);
}

// As with the zoom slider, polling continues and an accepted new value brings the section to the
// automatic state.
void CCameraAfdmDlg::OnZoomEntry() {
  if (!Backend()) return;
  int min, max, def;
  ZoomRange(min, max, def);
  const int v = SliderValue(Slider(kZoomSlider)->value(), min, max);
  CZoomDlg dlg(max, min, v, this);
  if (dlg.exec() != QDialog::Accepted || dlg.value == v) return;
  MoveSlider(kZoomSlider, SliderPosition(dlg.value, min, max));
  WriteZoom(dlg.value);
  ShowZoomValue(dlg.value);
  EnsureAutoShown();
}

void CCameraAfdmDlg::OnFocusNotify(int, int value) {
  int min, max, def;
  FocusRange(min, max, def);
  if (FollowValue(kIdFocusSlider, value, min, max)) ShowFocusNumber(value);
  // Tested apart from FollowValue(), since the slider may already stand at the default and so have
  // no reason to move. The flags are cleared first, so a repeated notification can't finish the
  // reset twice.
  if (resetRunning_ && value == Param(25).def) {
    polling_ = resetRunning_ = false;
    OnResetDone();
  }
}

// Zoom notifications only update the display; the end of a reset is judged by focus alone.
void CCameraAfdmDlg::OnZoomNotify(int value) {
  int min, max, def;
  ZoomRange(min, max, def);
  if (FollowValue(kZoomSlider, value, min, max)) ShowZoomValue(value);
}

void CCameraAfdmDlg::PollHis() {
  if (!His(kFamilyLens60)) return;
  int min, max, def;
  FocusRange(min, max, def);
  int32_t v = 0;
  if (trelvo_get_his(state->engineHandle, 33, &v) != 0) return;
  if (FollowValue(kIdFocusSlider, v, min, max)) ShowFocusNumber(v);
  // The same completion test as in OnFocusNotify(), but against the default stored for this route.
  // With a default of 500, the first reading of exactly 500 unlocks the controls.
  if (resetRunning_ && v == def) {
    polling_ = resetRunning_ = false;
    OnResetDone();
  }
}

void RegisterFocusSections(CameraSectionTable& table) {
  table.Add("CCameraAfDlg", [](CameraControlState* s, int, int) { return new CCameraAfDlg(s); });
  table.Add("CCameraAfdmDlg", [](CameraControlState* s, int, int) { return new CCameraAfdmDlg(s); });
}
