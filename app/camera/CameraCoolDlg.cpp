/*
 * Shows and controls the cooler, fan and sensor heater of SDK cameras. RefreshFromCamera reads the
 * hardware into the controls, and the control handlers write user changes straight back, except
 * for the target temperature, which waits for Apply or message 1125. Capability bits in the model
 * flags decide what is enabled and which calls are made. Sliders are filled with their signals
 * blocked so that a refresh is not sent back to the camera as a user change. A timer keeps the
 * power reading current while the group is open.
 */
#include "app/camera/CameraCoolDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TaskGroupPane.h"
#include "app/widgets/EditWithReturn.h"
#include "app/view/CaptureEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Bits of the 64-bit model flags. The heater bit is number 39, in the upper word, so these tests
// must not be narrowed to 32 bits.
enum : uint64_t { kHasTec = 0x80, kHasFan = 0x10000, kTecSwitch = 0x20000, kHasHeater = 1ull << 39 };
enum : int {
  kTecGroup = 1141, kOn = 1215, kCoolOff = 1140, kCoolTargetLabel = 1182, kCoolTarget = 1039, kCoolApply = 1092,
  kPowerLabel = 1190, kPower = 1184, kFanGroup = 1177
};

// Pairs of control id and AnchorFlag value: 1 stretches, 2 follows the right edge, 32 takes half
// of the growth, and 128 follows the right edge without starting left of the middle.
const AnchorPair kCoolAnchors[] = {{1409, 1}, {1215, 1}, {1140, 1}, {1039, 128}, {1184, 128}, {1092, 2},
                                   {1141, 1}, {1177, 1}, {1182, 1}, {1190, 32},  {1314, 2}};
const AnchorPair kHeatAnchors[] = {{1409, 1}, {1314, 2}};

bool Centigrade() { return Capture().centigrade; }
double ToDisplay(double celsius) { return Centigrade() ? celsius : celsius * 1.8 + 32; }

// Null when the control does not exist or is not of type W.
template <class W>
W* CoolControl(const CCameraBaseDlg* d, int id) {
  return qobject_cast<W*>(d->Control(id));
}

// Changing the range can also clamp the value and emit valueChanged, so the signals are blocked
// before setRange and not just around setValue.
void SetSliderQuietly(QSlider* s, int min, int max, int value) {
  if (!s) return;
  const QSignalBlocker block(s);
  s->setRange(min, max);
  s->setValue(value);
}

}  // namespace

// The target edit is constructed with the same number, 1125, so this message and the Apply button
// end in the same method.
CCameraCoolDlg::CCameraCoolDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  OnMessage(1125, [this](ui::MessageEvent&) -> LRESULT {
    ApplyTargetTemperature();
    return 0;
  });
}

bool CCameraCoolDlg::HasFlag(uint64_t bit) const { return (state->model.Flags() & bit) != 0; }

bool CCameraCoolDlg::BuildTemplate(int) {
  PlaceControl(this, new QGroupBox("TEC", this), kTecGroup, 4, 2, 172, 62);
  auto* on = PlaceControl(this, new QRadioButton("On", this), kOn, 10, 13, 50, 10);
  auto* off = PlaceControl(this, new QRadioButton("Off", this), kCoolOff, 70, 13, 50, 10);
  PlaceControl(this, new QLabel("Target Temperature:", this), kCoolTargetLabel, 10, 28, 110, 8);
  auto* edit = PlaceControl(this, new CMFCEditWithReturn(1125, this), kCoolTarget, 122, 26, 50, 12);
  auto* apply = PlaceControl(this, new QPushButton("Apply", this), kCoolApply, 122, 42, 50, 14);
  PlaceControl(this, new QLabel("Power:", this), kPowerLabel, 10, 46, 50, 8);
  PlaceControl(this, new QLabel("%", this), kPower, 62, 46, 50, 8);
  PlaceControl(this, new QGroupBox("Fan", this), kFanGroup, 4, 68, 172, 62);
  auto* fan = PlaceControl(this, new QSlider(Qt::Horizontal, this), kIdSlider, 10, 82, 160, 14);
  PlaceControl(this, new QLabel("Off", this), 0, 10, 100, 40, 8);
  auto* high = PlaceControl(this, new QLabel("High", this), kIdHigh, 130, 100, 40, 8);
  high->setAlignment(Qt::AlignRight);
  resize(DialogUnits(0, 0, 180, 135).size());
  AddAnchors(kCoolAnchors, std::size(kCoolAnchors));

  connect(on, &QRadioButton::clicked, this, [this] { OnSwitch(true); });
  connect(off, &QRadioButton::clicked, this, [this] { OnSwitch(false); });
  // textEdited fires for typing but not for setText, so showing the camera's own target does not
  // mark the field as changed.
  connect(edit, &QLineEdit::textEdited, this, [this] {
    targetDirty_ = 1;
    if (auto* b = CoolControl<QRadioButton>(this, kOn); b && b->isChecked()) Control(kCoolApply)->setEnabled(true);
  });
  connect(apply, &QPushButton::clicked, this, [this] { ApplyTargetTemperature(); });
  connect(fan, &QSlider::valueChanged, this, [this](int v) { OnFanMoved(v); });
  return true;
}

void CCameraCoolDlg::InitControls() {
  Control(kCoolApply)->setEnabled(false);
  // The caption is kept without a unit, so each change of unit starts from the plain text instead
  // of adding a second unit to it.
  targetLabel_ = CoolControl<QLabel>(this, kCoolTargetLabel)->text();
  ShowTemperatureUnitLabel();
  timer_ = new QTimer(this);
  timer_->setInterval(2000);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(1); });
  timer_->start();
}

// Puts the unit in front of the last colon. A caption without a colon is left alone, but the
// target value is still shown again in the current unit.
void CCameraCoolDlg::ShowTemperatureUnitLabel() {
  const int colon = targetLabel_.lastIndexOf(':');
  if (colon >= 0) {
    QString text = targetLabel_;
    text.insert(colon, "(" + LoText(Centigrade() ? "ids_ucelsius" : "ids_ufahrenheit") + ")");
    if (auto* l = CoolControl<QLabel>(this, kCoolTargetLabel)) l->setText(text);
  }
  ShowTargetTemperature();
}

void CCameraCoolDlg::ShowTargetTemperature() {
  ICam* cam = static_cast<ICam*>(state->camera);
  if (!cam || state->backendKind != kBackendSdk) return;
  int target = 0;
  cam->get_TECTarget(&target);
  // The camera holds the target in tenths of a degree Celsius: -100 is shown as -10.0, or as 14.0
  // in Fahrenheit.
  if (auto* e = CoolControl<QLineEdit>(this, kCoolTarget))
    e->setText(QString::asprintf("%.1f", ToDisplay(target / 10.0)));
}

// A cooler that cannot be switched is shown as on, with both radio buttons disabled and the target
// field emptied. Without an SDK camera everything falls back to off and disabled.
void CCameraCoolDlg::RefreshFromCamera() {
  bool on = false, hasFan = false, canSwitch = false;
  int fan = 0;
  if (ICam* cam = SectionSdkCamera(state)) {
    if (HasFlag(kHasFan)) {
      hasFan = true;
      unsigned short speed = 0;
      cam->get_Fan(&speed);
      fan = speed;
    }
    if (HasFlag(kHasTec)) {
      if (HasFlag(kTecSwitch)) {
        canSwitch = true;
        int v = 0;
        cam->get_TEC(&v);
        on = v != 0;
        ShowTargetTemperature();
      } else {
        on = true;
      }
    }
    if (hasFan) SetSliderQuietly(CoolControl<QSlider>(this, kIdSlider), 0, cam->get_FanMaxSpeed(), fan);
  }
  Control(kIdSlider)->setEnabled(hasFan);
  CoolControl<QRadioButton>(this, kOn)->setChecked(on);
  CoolControl<QRadioButton>(this, kCoolOff)->setChecked(!on);
  Control(kOn)->setEnabled(canSwitch);
  Control(kCoolOff)->setEnabled(canSwitch);
  if (!canSwitch) CoolControl<QLineEdit>(this, kCoolTarget)->clear();
  Control(kCoolTarget)->setEnabled(canSwitch && on);
  Control(kCoolApply)->setEnabled(false);
  ShowPower();
}

// A switchable cooler reports its power as a share of its maximum, a fixed one shows 100%, and a
// camera with no cooler shows nothing.
void CCameraCoolDlg::ShowPower() {
  auto* label = CoolControl<QLabel>(this, kPower);
  ICam* cam = static_cast<ICam*>(state->camera);
  if (!cam) return label->clear();
  if (HasFlag(kTecSwitch)) {
    int on = 1;
    cam->get_TEC(&on);
    if (!on) return label->setText("0%");
    int vmax = 0, v = 0;
    cam->get_Option(33, &vmax);
    // A maximum below 1 would make the division meaningless, so the label keeps its last text, as
    // it does when the reading fails. With v = 3 and vmax = 12 the label shows 25.0%.
    if (vmax < 1 || FAILED(cam->get_Option(32, &v))) return;
    label->setText(QString::asprintf("%.1f%%", std::min(100.0, std::min(v, vmax) * 100.0 / vmax)));
  } else if (HasFlag(kHasTec)) {
    label->setText("100%");
  } else {
    label->clear();
  }
}

// Connected to clicked, which setChecked does not emit, so the refresh code can set the radio
// buttons without switching the cooler.
void CCameraCoolDlg::OnSwitch(bool on) {
  ICam* cam = SectionSdkCamera(state);
  if (!cam || !HasFlag(kTecSwitch)) return;
  cam->put_TEC(on ? 1 : 0);
  Control(kCoolTarget)->setEnabled(on);
  // Text typed earlier but not yet applied makes Apply available again once the cooler is on.
  Control(kCoolApply)->setEnabled(on && targetDirty_);
  if (HasFlag(kHasFan)) {
    unsigned short speed = 0;
    // The fan speed is read back after the switch so that the slider shows what the camera now
    // reports.
    if (SUCCEEDED(cam->get_Fan(&speed))) {
      auto* s = CoolControl<QSlider>(this, kIdSlider);
      SetSliderQuietly(s, s->minimum(), s->maximum(), speed);
    }
  }
  ShowPower();
}

void CCameraCoolDlg::ApplyTargetTemperature() {
  ICam* cam = SectionSdkCamera(state);
  auto* edit = CoolControl<QLineEdit>(this, kCoolTarget);
  if (cam && (HasFlag(kHasTec) || HasFlag(kTecSwitch)) && !edit->text().trimmed().isEmpty()) {
    const std::optional<double> value = ParseCNumber(edit->text());
    int range = 0, min = -500, max = 400;
    // One integer packs both limits as signed 16-bit tenths, the minimum in the low half:
    // 0x0190FE0C means -500 to 400, or -50.0 to 40.0 degrees Celsius. Those same limits apply when
    // the query fails.
    if (SUCCEEDED(cam->get_Option(109, &range))) {
      min = int16_t(range & 0xFFFF);
      max = int16_t(uint32_t(range) >> 16);
    }
    // Tenths of a degree, checked against the range in floating point: a huge, infinite or NaN
    // value is out of range and never converted to an integer.
    const double t = value ? std::trunc(Centigrade() ? 10 * *value : 10 * (*value - 32) / 1.8) : 0;
    // Text that is not a number leaves t at 0, which the default range would accept, so this test
    // must come before the range check.
    if (!value) {
      edit->setFocus();
      ui::MessageBox(LoText("ids_inputv"), ui::Icon::Warning, ui::Buttons::Ok, this);
    } else if (!(t >= min && t <= max)) {
      edit->setFocus();
      // The translated text is the printf format and must take two floating-point values. In
      // Fahrenheit the default limits appear as -58.0 and 104.0.
      ui::MessageBox(QString::asprintf(LoText("ids_tecoutofrange").toUtf8().constData(), ToDisplay(min / 10.0),
                                       ToDisplay(max / 10.0)),
                     ui::Icon::Warning, ui::Buttons::Ok, this);
    } else {
      cam->put_TECTarget(int(t));
    }
  }
  // Reached on every path, including a rejected value; the next edit enables Apply again.
  Control(kCoolApply)->setEnabled(false);
  targetDirty_ = 0;
}

// Writes the speed, then reads the cooler state back so that the radio buttons match the camera
// after the fan change.
void CCameraCoolDlg::OnFanMoved(int position) {
  ICam* cam = static_cast<ICam*>(state->camera);
  if (!cam) return;
  cam->put_Fan(position & 0xFFFF);
  if (HasFlag(kTecSwitch)) {
    int on = 1;
    cam->get_TEC(&on);
    CoolControl<QRadioButton>(this, kOn)->setChecked(on != 0);
    CoolControl<QRadioButton>(this, kCoolOff)->setChecked(on == 0);
    if (on) Control(kCoolTarget)->setEnabled(true);
  }
}

void CCameraCoolDlg::OnTimer(int id) {
  if (id != 1) return;
  // Skips the camera queries while the group is collapsed. A negative group index means there is
  // no group to check, so polling goes on.
  if (pane && pane->RememberedGroups().cool >= 0 && pane->Tasks()->IsCollapsed(pane->RememberedGroups().cool)) return;
  if (state->camera && HasFlag(kTecSwitch)) ShowPower();
}

CCameraHeatDlg::CCameraHeatDlg(CameraControlState* s) : CCameraBaseDlg(s) {}

bool CCameraHeatDlg::BuildTemplate(int) {
  auto* slider = PlaceControl(this, new QSlider(Qt::Horizontal, this), kIdSlider, 10, 8, 160, 14);
  PlaceControl(this, new QLabel("Off", this), 0, 10, 26, 40, 8);
  auto* high = PlaceControl(this, new QLabel("High", this), kIdHigh, 130, 26, 40, 8);
  high->setAlignment(Qt::AlignRight);
  resize(DialogUnits(0, 0, 180, 46).size());
  AddAnchors(kHeatAnchors, std::size(kHeatAnchors));
  // Each slider movement writes the level at once. RefreshFromCamera reads the same option, 55,
  // and takes the slider's maximum from option 54.
  connect(slider, &QSlider::valueChanged, this, [this](int v) {
    if (auto* cam = static_cast<ICam*>(state->camera)) cam->put_Option(55, v & 0xFFFF);
  });
  return true;
}

void CCameraHeatDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  auto* slider = CoolControl<QSlider>(this, kIdSlider);
  if (!cam || !(state->model.Flags() & kHasHeater)) {
    slider->setEnabled(false);
    return;
  }
  slider->setEnabled(true);
  int max = 0, level = 0;
  cam->get_Option(54, &max);
  cam->get_Option(55, &level);
  SetSliderQuietly(slider, 0, max, level);
}

void RegisterCoolingSections(CameraSectionTable& table) {
  table.Add("CCameraCoolDlg", [](CameraControlState* s, int, int) { return new CCameraCoolDlg(s); });
  table.Add("CCameraHeatDlg", [](CameraControlState* s, int, int) { return new CCameraHeatDlg(s); });
}
