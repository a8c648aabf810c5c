/*
 * Puts one set of exposure controls over two back ends: the DirectShow interfaces of an engine
 * source and the numbered parameters of a Harvex camera. A load clears the cached ranges, reads
 * what the camera offers, fills the controls and enables what can be changed; the availability
 * flags it leaves decide what the later handlers may write. Slider moves, boxes and defaults go to
 * the camera at once. The camera's own changes come back through the one-second timer on the first
 * back end and through parameter reports on the second, where the pending flags hold reports off a
 * slider in use.
 */
#include "app/camera/CameraExposureUvcDlg.h"

#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "app/camera/SectionIds.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimerEvent>

#include <cmath>

using namespace expo;

namespace {

constexpr int kLowLight = 1411, kTimeText = 1144, kGainText = 1157;
constexpr AnchorPair kUvcAnchors[] = {{1316, 4}, {1144, 2}, {1157, 2}, {1137, 1}, {1142, 1}};
constexpr uint32_t kFamilyBits = kFamilyFbs | kFamilyHis | kFamilySam;

}  // namespace

CCameraExposureUvcDlg::CCameraExposureUvcDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  AddAnchors(kUvcAnchors, std::size(kUvcAnchors));
}

bool CCameraExposureUvcDlg::BuildTemplate(int) {
  Place(this, new QCheckBox("Auto Exposure"), kIdAutoExposure, 7, 5, 80, 10);
  Place(this, new QCheckBox("Low Light Compensation"), kLowLight, 90, 5, 85, 10);
  AddSlider(this, kIdExposureTime, 4, 22, 130, 14);
  auto* t = static_cast<QLabel*>(Place(this, new QLabel("0"), kTimeText, 136, 25, 37, 8));
  t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  AddSlider(this, kIdExposureGain, 4, 44, 130, 14);
  auto* g = static_cast<QLabel*>(Place(this, new QLabel("0"), kGainText, 136, 47, 37, 8));
  g->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Place(this, new QPushButton("Defaults"), kIdExposureDefaults, 60, 108, 60, 14);
  resize(DialogUnits(0, 0, 180, 129).size());
  connect(Button(this, kIdAutoExposure), &QAbstractButton::clicked, this, [this] { OnAutoExposureBox(); });
  connect(Button(this, kLowLight), &QAbstractButton::clicked, this, [this] { OnLowLight(); });
  connect(Button(this, kIdExposureDefaults), &QAbstractButton::clicked, this, [this] { OnDefaults(); });
  // The first callback handles moves. The second applies to Harvex only: it ends the pending state
  // and reads the parameter back, so that the value the camera holds replaces the one computed
  // from the slider. The flag is tested again after the read, so a move that sets it in between
  // keeps its own position.
  OnSlider(this, kIdExposureTime, [this](int p) { OnTimeMoved(p); }, [this] {
    if (!Harvex()) return;
    timePending = false;
    int32_t v = 0;
    if (GetPara(this, 1, v) && !timePending) {
      exposureValue = v;
      SetPos(this, kIdExposureTime, int(ExposureTimeToSlider(uint32_t(v), uint32_t(timeMin), uint32_t(timeMax))));
      ShowUvcTime();
    }
  });
  OnSlider(this, kIdExposureGain, [this](int p) { OnGainMoved(p); }, [this] {
    if (!Harvex()) return;
    gainPending = false;
    int32_t v = 0;
    if (GetPara(this, 2, v) && !gainPending) {
      SetPos(this, kIdExposureGain, v);
      ShowUvcGain(v);
    }
  });
  return true;
}

// True for an engine source with none of the three family bits; family cameras fail this test, so
// the handlers here write nothing to them.
bool CCameraExposureUvcDlg::PlainUvc() const {
  return state->backendKind == kBackendEngine && !(state->familyFlags & kFamilyBits);
}
// Asks for an open camera as well as the back end. Code that tests backendKind alone also runs
// while no Harvex camera is open.
bool CCameraExposureUvcDlg::Harvex() const { return state->backendKind == kBackendHarvex && state->camera; }

void CCameraExposureUvcDlg::InitControls() {
  // A repeated call keeps the running timer, since Qt's timer ids are never 0.
  if (!timer_) timer_ = startTimer(1000);
}

void CCameraExposureUvcDlg::timerEvent(QTimerEvent* e) {
  if (e->timerId() == timer_) OnTimer();
  else CCameraBaseDlg::timerEvent(e);
}

// Any back end other than these two gets a fully disabled section.
void CCameraExposureUvcDlg::RefreshFromCamera() {
  if (PlainUvc()) LoadDirectShowControls();
  else if (state->backendKind == kBackendHarvex) LoadParameterControls();
  else Enable(this, {kIdAutoExposure, kIdExposureDefaults, kIdExposureTime, kIdExposureGain, kLowLight}, false);
}

// Both loads start here, so a control that the new camera lacks ends with a 0 to 0 range and a
// false flag, not with the previous camera's values.
void CCameraExposureUvcDlg::Clear() {
  gainMin = gainMax = gainDefault = timeMin = timeMax = timeDefault = exposureValue = 0;
  timeAvailable = gainAvailable = lowLightAvailable = false;
  gainPending = timePending = autoOffByActivity = false;
}

// Steps 6 and 7 of both loads: checks and enabling.
void CCameraExposureUvcDlg::ApplyEnabling(bool automatic) {
  Check(this, kIdAutoExposure, automatic);
  Enable(this, {kIdAutoExposure}, timeAvailable);
  // Low light can be switched only while automatic exposure runs, and time only while it does not;
  // gain stays usable in both modes.
  Enable(this, {kLowLight}, lowLightAvailable && automatic);
  Enable(this, {kIdExposureTime}, timeAvailable && !automatic);
  Enable(this, {kIdExposureGain}, gainAvailable);
  Enable(this, {kIdExposureDefaults}, timeAvailable || gainAvailable);
}

// Loads from the camera interfaces. A failed query leaves the zeros and false flags set by Clear,
// so that control is shown disabled.
void CCameraExposureUvcDlg::LoadDirectShowControls() {
  Clear();
  TrelvoSource* src = state->engineHandle;
  bool automatic = false;
  long lowLight = 0;
  int32_t gain = 0;
  {
    long mn = 0, mx = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
    // The second interface is asked for only when the first is absent, so one of the two serves
    // both the range and the value.
    Interface<ICameraControl> cc(src, IID_ICameraControl);
    Interface<IAMCameraControl> am(cc ? nullptr : src, IID_IAMCameraControl);
    bool range = false;
    if (cc) range = SUCCEEDED(cc->getRange_Exposure(&mn, &mx, &step, &def, &caps));
    else if (am) range = SUCCEEDED(am->GetRange(CameraControl_Exposure, &mn, &mx, &step, &def, &caps));
    if (range) {
      // Only a camera that offers both modes lets the user choose.
      if ((caps & kUvcAuto) && (caps & kUvcManual)) {
        timeMin = int32_t(mn), timeMax = int32_t(mx), timeDefault = int32_t(def);
        timeAvailable = true;
      }
      // The value is read even when the camera offers a single mode, so the box shows the true
      // state although it stays disabled. A true range means that cc or am is set, so am needs no
      // test of its own here.
      const bool read = cc ? SUCCEEDED(cc->get_Exposure(&value, &flags))
                           : SUCCEEDED(am->Get(CameraControl_Exposure, &value, &flags));
      if (read) {
        exposureValue = int32_t(value);
        automatic = (flags & kUvcAuto) != 0;
      }
    }
  }
  if (UvcGainRange(src, gainMin, gainMax, gainDefault)) {
    gainAvailable = true;
    ReadUvcGain(src, gain);
  }
  {
    long mn = 0, mx = 0, step = 0, def = 0, caps = 0, flags = 0;
    Interface<IAMCameraControl> am(src, IID_IAMCameraControl);
    if (am && SUCCEEDED(am->GetRange(CameraControl_AutoExposurePriority, &mn, &mx, &step, &def, &caps))) {
      lowLightAvailable = true;
      am->Get(CameraControl_AutoExposurePriority, &lowLight, &flags);
    }
  }
  // Ranges go before positions because a Qt slider clamps its value to the range it has at that
  // moment.
  SetRange(this, kIdExposureTime, timeMin, timeMax);
  SetRange(this, kIdExposureGain, gainMin, gainMax);
  SetPos(this, kIdExposureTime, exposureValue);
  ShowUvcTime();
  SetPos(this, kIdExposureGain, int(gain));
  ShowUvcGain(int(gain));
  Check(this, kLowLight, lowLight != 0);
  ApplyEnabling(automatic);
}

// Loads from the parameters: 1 is time, 2 gain, 11 automatic exposure and 17 low light. Ranges
// come from the device record and current values from GetPara. A read-only parameter leaves its
// flag false and its control disabled; with time read-only, automatic mode is not read either.
void CCameraExposureUvcDlg::LoadParameterControls() {
  Clear();
  const HarvexDeviceRecord& d = state->harvexDevice;
  int32_t automatic = 0, lowLight = 0, gain = 0;
  if (!d.params[1].readOnly) {
    timeMin = d.params[1].min, timeMax = d.params[1].max, timeDefault = d.params[1].def;
    timeAvailable = true;
    GetPara(this, 1, exposureValue);
    GetPara(this, 11, automatic);
  }
  if (!d.params[2].readOnly) {
    gainMin = d.params[2].min, gainMax = d.params[2].max, gainDefault = d.params[2].def;
    gainAvailable = true;
    GetPara(this, 2, gain);
  }
  if (!d.params[17].readOnly) {
    lowLightAvailable = true;
    GetPara(this, 17, lowLight);
  }
  // The time parameter is in microseconds while the slider ends in milliseconds: a timeMax of
  // 500000 gives a right end of 500. Positions must therefore pass through the two conversion
  // functions, never straight to the camera.
  SetRange(this, kIdExposureTime, int(ExposureSliderMinimum(uint32_t(timeMin), uint32_t(timeMax))), timeMax / 1000);
  SetPos(this, kIdExposureTime,
         int(ExposureTimeToSlider(uint32_t(exposureValue), uint32_t(timeMin), uint32_t(timeMax))));
  ShowUvcTime();
  SetRange(this, kIdExposureGain, gainMin, gainMax);
  SetPos(this, kIdExposureGain, gain);
  ShowUvcGain(gain);
  Check(this, kLowLight, lowLight != 0);
  ApplyEnabling(automatic != 0);
}

// Formats exposureValue, whose unit depends on the back end. DirectShow counts in powers of two of
// a second: -5 is 2^-5 s and shows as 31.250ms. Harvex counts in microseconds: 10000 shows as
// 10.000ms. With an open Harvex camera the call also rereads the parameter and so can change
// exposureValue.
void CCameraExposureUvcDlg::ShowUvcTime() {
  double ms;
  if (PlainUvc()) {
    ms = std::pow(2.0, exposureValue) * 1000.0;
  } else {
    if (Harvex()) GetPara(this, 1, exposureValue);
    ms = exposureValue / 1000.0;
  }
  SetText(this, kTimeText, QString::asprintf("%.3fms", ms));
}

void CCameraExposureUvcDlg::ShowUvcGain(int g) { SetText(this, kGainText, QString::number(g)); }

// Runs for a click and as the callback of the activity helper. Both directions write timeDefault,
// so turning automatic exposure off starts from the default time and not from the last automatic
// one. The slider and exposureValue are left alone here; the poll or a report brings them up to
// date.
void CCameraExposureUvcDlg::OnAutoExposureBox() {
  autoOffByActivity = false;
  const bool on = Checked(this, kIdAutoExposure);
  if ((PlainUvc() || Harvex()) && timeAvailable) {
    Enable(this, {kIdExposureTime}, !on);
    Enable(this, {kLowLight}, on && lowLightAvailable);
  }
  if (PlainUvc() && timeAvailable) {
    WriteUvcExposure(state->engineHandle, timeDefault, on ? kUvcAuto : kUvcManual);
  } else if (Harvex() && timeAvailable) {
    PutPara(this, 1, timeDefault);
    PutPara(this, 11, on ? 1 : 0);
  }
}

void CCameraExposureUvcDlg::OnLowLight() {
  const bool on = Checked(this, kLowLight);
  if (PlainUvc() && lowLightAvailable) {
    Interface<IAMCameraControl> am(state->engineHandle, IID_IAMCameraControl);
    if (am) am->Set(CameraControl_AutoExposurePriority, on ? 1 : 0, kUvcManual);
  } else if (Harvex() && lowLightAvailable) {
    PutPara(this, 17, on ? 1 : 0);
  }
}

// Restores time and gain but not low light. On plain UVC the manual flag also ends automatic
// exposure; the box is not touched here, and the next poll clears it when the camera reports
// manual mode.
void CCameraExposureUvcDlg::OnDefaults() {
  if (PlainUvc()) {
    if (timeAvailable) {
      WriteUvcExposure(state->engineHandle, timeDefault, kUvcManual);
      SetPos(this, kIdExposureTime, timeDefault);
      exposureValue = timeDefault;
      ShowUvcTime();
    }
    if (gainAvailable) {
      WriteUvcGain(state->engineHandle, gainDefault, kUvcManual);
      ShowUvcGain(gainDefault);
      SetPos(this, kIdExposureGain, gainDefault);
    }
  } else if (Harvex()) {
    if (timeAvailable) {
      PutPara(this, 1, timeDefault);
      SetPos(this, kIdExposureTime,
             int(ExposureTimeToSlider(uint32_t(timeDefault), uint32_t(timeMin), uint32_t(timeMax))));
      exposureValue = timeDefault;
      ShowUvcTime();
    }
    if (gainAvailable) {
      PutPara(this, 2, gainDefault);
      ShowUvcGain(gainDefault);
      SetPos(this, kIdExposureGain, gainDefault);
    }
  } else {
    Enable(this, {kIdAutoExposure, kIdExposureDefaults, kIdExposureTime, kIdExposureGain}, false);
  }
}

// On plain UVC the position is the exposure value itself; on Harvex it is converted to
// microseconds first. exposureValue is set before the text is drawn, because ShowUvcTime reads it.
void CCameraExposureUvcDlg::OnTimeMoved(int position) {
  if (PlainUvc()) {
    if (!timeAvailable) return;
    exposureValue = position;
    ShowUvcTime();
    WriteUvcExposure(state->engineHandle, position, kUvcManual);
  } else if (state->backendKind == kBackendHarvex) {
    const uint32_t t = ExposureSliderToTime(uint32_t(position), uint32_t(timeMin), uint32_t(timeMax));
    exposureValue = int32_t(t);
    if (timeAvailable) {
      // Set before the write, so that a report arriving during PutPara already finds it and leaves
      // the slider alone.
      timePending = true;
      PutPara(this, 1, int32_t(t));
      ShowUvcTime();
    }
  }
}

void CCameraExposureUvcDlg::OnGainMoved(int position) {
  if (PlainUvc()) {
    if (!gainAvailable) return;
    ShowUvcGain(position);
    WriteUvcGain(state->engineHandle, position, kUvcManual);
  } else if (state->backendKind == kBackendHarvex) {
    // Gain is cut to 16 bits, so the slider range has to stay within 0 to 65535.
    const uint16_t g = uint16_t(position);
    ShowUvcGain(g);
    if (gainAvailable) {
      gainPending = true;
      PutPara(this, 2, g);
    }
  }
}

// Follows changes the camera makes itself, such as the time chosen by automatic exposure. Harvex
// cameras return at once because their changes arrive in OnParameterChanged.
void CCameraExposureUvcDlg::OnTimer() {
  if (!PlainUvc()) return;
  if (lowLightAvailable) {
    Interface<IAMCameraControl> am(state->engineHandle, IID_IAMCameraControl);
    long v = 0, f = 0;
    if (am && SUCCEEDED(am->Get(CameraControl_AutoExposurePriority, &v, &f))) Check(this, kLowLight, v != 0);
  }
  if (!timeAvailable) return;
  long value = 0, flags = 0;
  if (!ReadUvcExposure(state->engineHandle, value, flags)) return;
  // Redraws only on a difference; the handlers that store the value they write thus cause no
  // second update.
  if (value != exposureValue) {
    exposureValue = int32_t(value);
    ShowUvcTime();
    SetPos(this, kIdExposureTime, exposureValue);
  }
  // Box and enabling change only when the reported mode contradicts the box. If the camera reports
  // neither flag, both stay as they are.
  if ((flags & kUvcAuto) && !Checked(this, kIdAutoExposure)) {
    Check(this, kIdAutoExposure, true);
    Enable(this, {kIdExposureTime}, false);
    if (lowLightAvailable) Enable(this, {kLowLight}, true);
  } else if ((flags & kUvcManual) && Checked(this, kIdAutoExposure)) {
    Check(this, kIdAutoExposure, false);
    Enable(this, {kIdExposureTime}, true);
    Enable(this, {kLowLight}, false);
  }
}

// Takes a Harvex report. Time and gain reports are dropped while their pending flag is set, or an
// older value would pull the slider back during a move.
void CCameraExposureUvcDlg::OnParameterChanged(int parameter, int value) {
  switch (parameter) {
    case 1:
      if (!timePending) {
        exposureValue = value;
        SetPos(this, kIdExposureTime, int(ExposureTimeToSlider(uint32_t(value), uint32_t(timeMin), uint32_t(timeMax))));
        ShowUvcTime();
      }
      break;
    case 2:
      if (!gainPending) {
        SetPos(this, kIdExposureGain, value);
        ShowUvcGain(value);
      }
      break;
    case 11: Check(this, kIdAutoExposure, value != 0); break;
    case 17: Check(this, kLowLight, value != 0); break;
    default: break;
  }
}

void CCameraExposureUvcDlg::OnActivityChanged(int, uint32_t bits) {
  if (!PlainUvc()) return;
  // The reload has to precede the helper: it clears autoOffByActivity, which would wipe out
  // anything the helper had just noted there.
  if (bits & (kEventSourceStarted | kEventPropertyDialog1)) LoadDirectShowControls();
  ApplyActivityAutoExposure(this, bits, autoOffByActivity, [this] { OnAutoExposureBox(); });
}
