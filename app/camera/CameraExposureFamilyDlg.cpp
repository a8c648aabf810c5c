/*
 * Runs the exposure, gain and target controls for three device families, Fbs, His and Sam, through
 * property calls on one engine handle. Each family has its own property numbers and time unit: Sam
 * counts in microseconds, Fbs and His in milliseconds, and the cached time keeps the device's
 * unit. A refresh clears the cache, loads limits, reads values and then shows them together. User
 * actions update the cache and the display and write to the device. While automatic exposure is
 * on, a one-second timer reads time and gain back, so the controls follow what the device chooses.
 */
#include "app/camera/CameraExposureFamilyDlg.h"

#include "app/camera/ExposureButton.h"
#include "app/camera/ExposureDialogs.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TaskGroupPane.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Clock.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimerEvent>

#include <algorithm>

using namespace expo;

namespace {

constexpr AnchorPair kFamilyAnchors[] = {{1316, 4}, {1139, 2}, {1144, 2}, {1157, 2}, {1132, 1}, {1137, 1}, {1142, 1}};

// Milliseconds as microseconds for the cubic scale (never negative, at most 32 bits).
uint32_t Us(int64_t ms) { return uint32_t(std::clamp<int64_t>(ms * 1000, 0, UINT32_MAX)); }
// A plain cast would turn -1 into 4294967295; here negative values become 0.
uint32_t U(int32_t v) { return uint32_t(std::max(0, v)); }

}  // namespace

CCameraExposureFbsHisSamDlg::CCameraExposureFbsHisSamDlg(CameraControlState* s)
    : CCameraBaseDlg(s), clock(&win::DefaultClock()) {
  AddAnchors(kFamilyAnchors, std::size(kFamilyAnchors));
  OnMessage(kMsgRefresh, [this](ui::MessageEvent&) -> LRESULT {
    // For this generation ShowFamilyTime() reads the time from the device itself, so no separate
    // read is needed here.
    if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilyHisGen11)) ShowFamilyTime();
    return 0;
  });
}

bool CCameraExposureFbsHisSamDlg::BuildTemplate(int) {
  BuildExposureControls(this, timeButton, gainButton);
  Place(this, new QPushButton("Defaults"), kIdExposureDefaults, 60, 118, 60, 14);
  resize(DialogUnits(0, 0, 180, 139).size());
  connect(Button(this, kIdAutoExposure), &QAbstractButton::clicked, this, [this] { OnAutoExposureBox(); });
  connect(Button(this, kIdExposureDefaults), &QAbstractButton::clicked, this, [this] { OnDefaults(); });
  connect(timeButton, &QAbstractButton::clicked, this, [this] { OnTimeButton(); });
  connect(gainButton, &QAbstractButton::clicked, this, [this] { OnGainButton(); });
  // The second callback writes the final time once more for His and Sam, using the value
  // OnTimeMoved() has already computed. For Fbs the writes made during the move are the only ones.
  OnSlider(this, kIdExposureTime, [this](int p) { OnTimeMoved(p); }, [this] {
    if (His()) trelvo_put_his(state->engineHandle, 17, exposureTime);
    else if (Sam()) trelvo_put_sam(state->engineHandle, 6, exposureTime);
  });
  OnSlider(this, kIdExposureGain, [this](int p) { OnGainMoved(p); }, nullptr);
  OnSlider(this, kIdExposureTarget, [this](int p) { OnTargetMoved(p); }, [this] {
    if (His()) trelvo_put_his(state->engineHandle, 4, Pos(this, kIdExposureTarget));
    else if (Sam()) trelvo_put_sam(state->engineHandle, 8, Pos(this, kIdExposureTarget));
  });
  return true;
}

// His generations that have automatic exposure as property 19.
bool CCameraExposureFbsHisSamDlg::HisAutoProperty() const {
  // Other His devices switch automatic exposure through the flags of the UVC exposure control
  // instead, as the load and box handlers show.
  return His() && (state->familyFlags & (kFamilyHisGen2 | kFamilyHisGen10));
}

// The cubic scale works in microseconds. Sam times go in unchanged, a His time of 20 ms goes in as
// 20000, and for Fbs the scale is not used: the slider position is the time in milliseconds.
int CCameraExposureFbsHisSamDlg::TimeToSlider(int32_t t) const {
  if (Sam()) return int(ExposureTimeToSlider(U(t), U(timeMin), U(timeMax)));
  if (His()) return int(ExposureTimeToSlider(Us(t), Us(timeMin), Us(timeMax)));
  return t;
}

// The box and Defaults are switched on in both modes, because RefreshFromCamera disables them when
// no known device is present.
void CCameraExposureFbsHisSamDlg::EnableByAuto(bool automatic) {
  Enable(this, {kIdAutoExposure, kIdExposureDefaults}, true);
  Enable(this, {kIdExposureTime, kIdExposureGain, kIdExposureTimeButton, kIdExposureGainButton}, !automatic);
  Enable(this, {kIdExposureTarget}, automatic);
}

// Every control from the values read, and the enabling that goes with automatic exposure.
void CCameraExposureFbsHisSamDlg::ShowAll(bool automatic, int target) {
  // The limits and slider ranges must be set before this, since the position is computed from
  // timeMin and timeMax.
  SetPos(this, kIdExposureTime, TimeToSlider(exposureTime));
  ShowFamilyTime();
  SetPos(this, kIdExposureGain, gain);
  ShowFamilyGain();
  Check(this, kIdAutoExposure, automatic);
  ShowTarget(target);
  EnableByAuto(automatic);
}

void CCameraExposureFbsHisSamDlg::ShowTarget(int value) {
  SetPos(this, kIdExposureTarget, value);
  SetText(this, kIdExposureTargetText, QString::number(value));
}

// ---- the calls of the pane ------------------------------------------------------------------

void CCameraExposureFbsHisSamDlg::InitControls() {
  // Empty ranges keep the sliders at 0 until a device has been loaded.
  for (int id : {kIdExposureTarget, kIdExposureTime, kIdExposureGain}) {
    SetRange(this, id, 0, 0);
    SetPos(this, id, 0);
  }
  SetText(this, kIdExposureTargetText, "0");
  ShowFamilyTime();
  ShowFamilyGain();
  // The check keeps a repeated call from starting a second timer.
  if (!timer_) timer_ = startTimer(1000);
}

void CCameraExposureFbsHisSamDlg::timerEvent(QTimerEvent* e) {
  if (e->timerId() == timer_) Poll();
  else CCameraBaseDlg::timerEvent(e);
}

void CCameraExposureFbsHisSamDlg::RefreshFromCamera() {
  // The loaders fill in what their family offers; clearing first keeps limits of the previous
  // device from surviving a change.
  exposureTime = gain = timeMin = timeMax = timeDefault = gainMin = gainMax = gainDefault = 0;
  autoOffByActivity = false;
  if (Fbs()) LoadFbsControls();
  else if (His() || Sam()) LoadHisSamControls();
  else
    Enable(this,
           {kIdAutoExposure, kIdExposureDefaults, kIdExposureTime, kIdExposureGain, kIdExposureTarget,
            kIdExposureTimeButton, kIdExposureGainButton},
           false);
}

void CCameraExposureFbsHisSamDlg::LoadFbsControls() {
  TrelvoSource* s = state->engineHandle;
  // Fbs limits and defaults are fixed numbers, not read from the device. They appear again in
  // OnDefaults(), OnTimeButton() and OnGainButton(), so a change has to be made in all of them.
  timeMin = 1, timeMax = 999, timeDefault = 16;
  gainMin = 0, gainMax = 63, gainDefault = 0;
  SetRange(this, kIdExposureTarget, 0, 19);
  SetRange(this, kIdExposureTime, 1, 999);
  SetRange(this, kIdExposureGain, 0, 63);
  int32_t automatic = 0, target = 9;
  trelvo_get_fbs(s, 7, &automatic);
  trelvo_get_fbs(s, 12, &exposureTime);
  trelvo_get_fbs(s, 14, &gain);
  trelvo_get_fbs(s, 68, &target);
  ShowAll(automatic != 0, target);
}

void CCameraExposureFbsHisSamDlg::LoadHisSamControls() {
  TrelvoSource* s = state->engineHandle;
  const bool his = His();
  SetText(this, kIdExposureTargetLabel, LoText(his ? "ids_ec" : "ids_expta") + ":");
  int32_t tlo = 0, thi = 0, tdef = 0;
  // His reports its own target range, while the Sam slider always runs from 16 to 208.
  if (his) trelvo_range_his(s, 4, &tlo, &thi, &tdef);
  else tlo = 16, thi = 208;
  if (his) {
    trelvo_range_his(s, 17, &timeMin, &timeMax, &timeDefault);
    int32_t lo = 0, hi = 0;
    // Just the default is kept from this range; OnDefaults() uses it for the generation that
    // resets automatic exposure.
    trelvo_range_his(s, 19, &lo, &hi, &autoExposureDefault);
    UvcGainRange(s, gainMin, gainMax, gainDefault);
  } else {
    trelvo_range_sam(s, 6, &timeMin, &timeMax, &timeDefault);
    trelvo_range_sam(s, 5, &gainMin, &gainMax, &gainDefault);
  }
  SetRange(this, kIdExposureTarget, tlo, thi);
  // The slider's upper end is in milliseconds for both families. A His timeMax of 2000 is used as
  // it stands, and a Sam timeMax of 2000000 is divided by 1000 to give the same 2000.
  if (his) SetRange(this, kIdExposureTime, int(ExposureSliderMinimum(Us(timeMin), Us(timeMax))), timeMax);
  else SetRange(this, kIdExposureTime, int(ExposureSliderMinimum(U(timeMin), U(timeMax))), timeMax / 1000);
  SetRange(this, kIdExposureGain, gainMin, gainMax);

  int32_t automatic = 0;
  // Sam takes the second branch too, because HisAutoProperty() is false for it. If the UVC read
  // fails, automatic exposure is shown as off.
  if (HisAutoProperty()) {
    trelvo_get_his(s, 19, &automatic);
  } else {
    long v = 0, f = 0;
    if (ReadUvcExposure(s, v, f)) automatic = (f & kUvcAuto) != 0;
  }
  int32_t target = 0;
  if (his) {
    trelvo_get_his(s, 17, &exposureTime);
    ReadUvcGain(state->engineHandle, gain);
    trelvo_get_his(s, 4, &target);
  } else {
    trelvo_get_sam(s, 6, &exposureTime);
    trelvo_get_sam(s, 5, &gain);
    trelvo_get_sam(s, 8, &target);
  }
  ShowAll(automatic != 0, target);
}

void CCameraExposureFbsHisSamDlg::ShowFamilyTime() {
  QString text;
  if (Sam()) {
    const uint32_t t = U(exposureTime);
    // Digits are cut off, not rounded, and the precision depends on the size: 7 gives "0.007", 57
    // gives "0.05" and 1250 gives "1.2". When the tenth would be zero it is dropped, so 1050 gives
    // "1".
    if (t == 0) text = "0";
    else if (t < 10) text = QString::asprintf("0.00%u", t);
    else if (t < 100) text = QString::asprintf("0.0%u", t / 10);
    else if (t % 1000 >= 100) text = QString::asprintf("%u.%u", t / 1000, t % 1000 / 100);
    else text = QString::number(t / 1000);
    // The text is built with a point and changed afterwards to the separator the application uses.
    const char sep = AppDecimalSeparator();
    if (sep != '.') text.replace('.', QChar(sep));
    text += "ms";
  } else {
    // For this generation, showing the time also replaces exposureTime with the device's value.
    // After a write the button therefore shows what the device reports, not what was asked for.
    if (His() && (state->familyFlags & kFamilyHisGen11)) trelvo_get_his(state->engineHandle, 17, &exposureTime);
    text = QString::asprintf("%dms", exposureTime);
  }
  timeButton->setText(text);
  timeButton->update();
}

void CCameraExposureFbsHisSamDlg::ShowFamilyGain() {
  gainButton->setText(QString::number(gain));
  gainButton->update();
}

// ---- user actions ---------------------------------------------------------------------------

void CCameraExposureFbsHisSamDlg::OnAutoExposureBox() {
  if (!Fbs() && !His() && !Sam()) return;
  autoOffByActivity = false;
  const bool on = Checked(this, kIdAutoExposure);
  // The enabling follows the box at once, without waiting for the device to confirm the change.
  Enable(this, {kIdExposureTime, kIdExposureGain, kIdExposureTimeButton, kIdExposureGainButton}, !on);
  Enable(this, {kIdExposureTarget}, on);
  TrelvoSource* s = state->engineHandle;
  if (Fbs()) {
    trelvo_put_fbs(s, 7, on);
  } else if (HisAutoProperty()) {
    trelvo_put_his(s, 19, on);
  } else if (Sam()) {
    trelvo_put_sam(s, 7, on);
    if (pane) pane->NotifyFamilyAutoExposureOverlay();
  } else {
    // This is reached by His devices without property 19, which take the mode as a flag on the UVC
    // exposure control.
    WriteUvcExposure(s, 0, on ? kUvcAuto : kUvcManual);
  }
}

void CCameraExposureFbsHisSamDlg::OnDefaults() {
  if (state->backendKind != kBackendEngine) return;
  TrelvoSource* s = state->engineHandle;
  // Fbs defaults are the fixed numbers from LoadFbsControls(). The automatic exposure mode is left
  // as it is.
  if (Fbs()) {
    ShowTarget(9);
    trelvo_put_fbs(s, 68, 9);
    exposureTime = 16;
    SetPos(this, kIdExposureTime, 16);
    trelvo_put_fbs(s, 12, 16);
    ShowFamilyTime();
    gain = 0;
    SetPos(this, kIdExposureGain, 0);
    ShowFamilyGain();
    trelvo_put_fbs(s, 14, 0);
    return;
  }
  if (!His() && !Sam()) return;
  int32_t lo = 0, hi = 0, target = 0;
  // The range is asked for again because the loader does not cache the target's default; the
  // limits lo and hi are not used here.
  if (His()) trelvo_range_his(s, 4, &lo, &hi, &target);
  else trelvo_range_sam(s, 8, &lo, &hi, &target);
  ShowTarget(target);
  if (His()) trelvo_put_his(s, 4, target);
  else trelvo_put_sam(s, 8, target);
  exposureTime = timeDefault;
  if (His()) trelvo_put_his(s, 17, timeDefault);
  else trelvo_put_sam(s, 6, timeDefault);
  ShowFamilyTime();
  // Sam is finished here and keeps its automatic exposure mode. What follows applies to His alone.
  if (Sam()) {
    SetPos(this, kIdExposureTime, TimeToSlider(timeDefault));
    gain = gainDefault;
    ShowFamilyGain();
    SetPos(this, kIdExposureGain, gain);
    trelvo_put_sam(s, 5, gain);
    return;
  }
  const bool wasAuto = Checked(this, kIdAutoExposure);
  // Only this generation has automatic exposure reset. On the others the box does not change, so
  // wasAuto still gives the right flag for the gain write below.
  if (state->familyFlags & kFamilyHisGen10) {
    trelvo_put_his(s, 19, autoExposureDefault);
    Check(this, kIdAutoExposure, autoExposureDefault != 0);
    // Called for the enabling of the controls; it also writes property 19 once more, from the
    // state of the box.
    OnAutoExposureBox();
  }
  SetPos(this, kIdExposureTime, TimeToSlider(timeDefault));
  WriteUvcGain(state->engineHandle, gainDefault, wasAuto ? kUvcAuto : kUvcManual);
  gain = gainDefault;
  ShowFamilyGain();
  SetPos(this, kIdExposureGain, gain);
}

void CCameraExposureFbsHisSamDlg::OnTimeMoved(int position) {
  if (state->backendKind != kBackendEngine) return;
  TrelvoSource* s = state->engineHandle;
  if (His()) {
    // The limits go to microseconds for the cubic scale, and the result comes back to whole
    // milliseconds by cutting off: 33700 becomes 33.
    exposureTime = int32_t(ExposureSliderToTime(uint32_t(position), Us(timeMin), Us(timeMax)) / 1000);
    trelvo_put_his(s, 17, exposureTime);
  } else if (Sam()) {
    exposureTime = int32_t(ExposureSliderToTime(uint32_t(position), U(timeMin), U(timeMax)));
    trelvo_put_sam(s, 6, exposureTime);
  } else if (Fbs()) {
    // The Fbs slider is linear, so its position is the time in milliseconds.
    exposureTime = position;
    trelvo_put_fbs(s, 12, exposureTime);
  } else {
    return;
  }
  ShowFamilyTime();
}

void CCameraExposureFbsHisSamDlg::OnGainMoved(int position) {
  if (state->backendKind != kBackendEngine) return;
  gain = position;
  ShowFamilyGain();
  // His gain is written with the manual flag, which fits the enabling: the gain controls are open
  // only while automatic exposure is off.
  if (Fbs()) trelvo_put_fbs(state->engineHandle, 14, gain);
  else if (Sam()) trelvo_put_sam(state->engineHandle, 5, gain);
  else if (His()) WriteUvcGain(state->engineHandle, gain, kUvcManual);
}

void CCameraExposureFbsHisSamDlg::OnTargetMoved(int position) {
  if (state->backendKind != kBackendEngine) return;
  SetText(this, kIdExposureTargetText, QString::number(position));
  if (Fbs()) trelvo_put_fbs(state->engineHandle, 68, position);
  else if (Sam()) trelvo_put_sam(state->engineHandle, 8, position);
  else if (His()) trelvo_put_his(state->engineHandle, 4, position);
}

void CCameraExposureFbsHisSamDlg::OnTimeButton() {
  TrelvoSource* s = state->engineHandle;
  if (Sam()) {
    // Sam passes and receives microseconds; the dialog for Fbs and His below works in
    // milliseconds, so neither result needs converting.
    CExposureTimeSamDlg dlg(U(timeMin), U(timeMax), U(exposureTime), this);
    if (dlg.exec() != QDialog::Accepted) return;
    exposureTime = int32_t(dlg.result);
    SetPos(this, kIdExposureTime, TimeToSlider(exposureTime));
    trelvo_put_sam(s, 6, exposureTime);
  } else if (Fbs() || His()) {
    CExposureTimeFbsHisDlg dlg(Fbs() ? 1 : U(timeMin), Fbs() ? 999 : U(timeMax), U(exposureTime), this);
    if (dlg.exec() != QDialog::Accepted) return;
    exposureTime = int32_t(dlg.result);
    SetPos(this, kIdExposureTime, TimeToSlider(exposureTime));
    if (Fbs()) trelvo_put_fbs(s, 12, exposureTime);
    else trelvo_put_his(s, 17, exposureTime);
  } else {
    return;
  }
  ShowFamilyTime();
}

void CCameraExposureFbsHisSamDlg::OnGainButton() {
  int32_t lo = 0, hi = 0, def = 0;
  // Limits are fetched when the dialog opens, not taken from the cache. For Fbs the lower one
  // stays 0.
  if (Fbs()) hi = 63;
  else if (Sam()) trelvo_range_sam(state->engineHandle, 5, &lo, &hi, &def);
  else if (His()) UvcGainRange(state->engineHandle, lo, hi, def);
  else return;
  // The dialog takes 16-bit values. Clamping turns -5 into 0 and 70000 into 65535, where a bare
  // cast would wrap around.
  auto u16 = [](int32_t v) { return uint16_t(std::clamp(v, 0, 0xFFFF)); };
  CGainDlg dlg(u16(lo), u16(hi), u16(gain), this);
  // An unchanged gain is treated like Cancel and causes no write.
  if (dlg.exec() != QDialog::Accepted || dlg.result == gain) return;
  gain = dlg.result;
  SetPos(this, kIdExposureGain, gain);
  ShowFamilyGain();
  if (Fbs()) trelvo_put_fbs(state->engineHandle, 14, gain);
  else if (Sam()) trelvo_put_sam(state->engineHandle, 5, gain);
  else WriteUvcGain(state->engineHandle, gain, kUvcManual);
}

// ---- poll, requests, activity ---------------------------------------------------------------

void CCameraExposureFbsHisSamDlg::Poll() {
  // With automatic exposure off, the time and gain shown are the ones last loaded or set here, so
  // the device is not asked.
  if (!(Fbs() || His() || Sam()) || !Checked(this, kIdAutoExposure)) return;
  TrelvoSource* s = state->engineHandle;
  // Starting from the cached values means that a read which leaves its output alone counts as no
  // change.
  int32_t t = exposureTime, g = gain;
  if (Fbs()) {
    trelvo_get_fbs(s, 12, &t);
    trelvo_get_fbs(s, 14, &g);
  } else if (Sam()) {
    trelvo_get_sam(s, 6, &t);
    trelvo_get_sam(s, 5, &g);
  } else {
    // A collapsed group reads nothing from a his device.
    const int group = pane ? pane->RememberedGroups().exposure : -1;
    // Without a pane the group is -1, so the first test returns before the pane is used.
    if (group < 0 || pane->Tasks()->IsCollapsed(group)) return;
    trelvo_get_his(s, 17, &t);
    clock->SleepMs(1);
    ReadUvcGain(s, g);
  }
  // Only a value that differs is taken over, so the slider and button are not redrawn every second
  // for nothing.
  if (t != exposureTime) {
    exposureTime = t;
    SetPos(this, kIdExposureTime, TimeToSlider(t));
    ShowFamilyTime();
  }
  if (g != gain) {
    gain = g;
    SetPos(this, kIdExposureGain, g);
    ShowFamilyGain();
  }
}

void CCameraExposureFbsHisSamDlg::OnSettingsReloaded(bool) {
  // Limits and slider ranges are kept from the last load; this reads just the current values, and
  // for this one generation only.
  if (state->backendKind != kBackendEngine || !(state->familyFlags & kFamilyHisGen10)) return;
  TrelvoSource* s = state->engineHandle;
  int32_t automatic = 0, target = 0;
  trelvo_get_his(s, 19, &automatic);
  trelvo_get_his(s, 17, &exposureTime);
  ReadUvcGain(state->engineHandle, gain);
  trelvo_get_his(s, 4, &target);
  ShowAll(automatic != 0, target);
}

void CCameraExposureFbsHisSamDlg::OnActivityChanged(int, uint32_t bits) {
  // The limits may have changed with a new start or through the property dialog, so they are
  // loaded again before the automatic exposure rule runs. Unlike RefreshFromCamera(), this keeps
  // autoOffByActivity, which that rule still needs.
  if ((bits & (kEventSourceStarted | kEventPropertyDialog1)) && state->backendKind == kBackendEngine) {
    if (Fbs()) LoadFbsControls();
    else if (His() || Sam()) LoadHisSamControls();
  }
  ApplyActivityAutoExposure(this, bits, autoOffByActivity, [this] { OnAutoExposureBox(); });
}

void CCameraExposureFbsHisSamDlg::SetExposureFromView(uint32_t time, int g) {
  TrelvoSource* s = state->engineHandle;
  const bool ms = Fbs() || His();
  // The requested time is in microseconds, so millisecond limits are scaled up before comparing.
  // This needs 64 bits: 3000000 ms would become 3000000000, more than an int32_t can hold.
  const int64_t lo = ms ? int64_t(timeMin) * 1000 : timeMin, hi = ms ? int64_t(timeMax) * 1000 : timeMax;
  if (int64_t(time) >= lo && int64_t(time) <= hi && (Fbs() || His() || Sam())) {
    if (Fbs()) {
      // The fraction of a millisecond is dropped, so 16700 microseconds set 16 ms. The position
      // needs no conversion because the Fbs slider is linear.
      exposureTime = int32_t(time / 1000);
      SetPos(this, kIdExposureTime, exposureTime);
      trelvo_put_fbs(s, 12, exposureTime);
    } else if (Sam()) {
      exposureTime = int32_t(time);
      SetPos(this, kIdExposureTime, TimeToSlider(exposureTime));
      trelvo_put_sam(s, 6, exposureTime);
    } else {
      exposureTime = int32_t(time / 1000);
      SetPos(this, kIdExposureTime, TimeToSlider(exposureTime));
      trelvo_put_his(s, 17, exposureTime);
    }
    ShowFamilyTime();
  }
  // Gain is checked apart from time, so a value out of range in one does not stop the other.
  // Nothing is clamped; a value outside the limits is ignored.
  if (g >= gainMin && g <= gainMax && (Fbs() || His() || Sam())) {
    gain = g;
    SetPos(this, kIdExposureGain, g);
    ShowFamilyGain();
    if (Fbs()) trelvo_put_fbs(s, 14, g);
    else if (Sam()) trelvo_put_sam(s, 5, g);
    else WriteUvcGain(state->engineHandle, g, kUvcManual);
  }
}
