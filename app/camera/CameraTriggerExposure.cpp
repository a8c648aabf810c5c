// The trigger section's exposure group (video mode) and its capture controls (every mode).
#include "app/camera/CameraTriggerDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/CameraPreviewDlg.h"
#include "app/camera/ExposureButton.h"
#include "app/widgets/UpDownField.h"
#include "app/camera/ExposureDialogs.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerState.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QLineEdit>

#include <cmath>

using namespace expo;

namespace {
// Five seconds in microseconds. The slider and the exposure dialog end here even if the camera
// allows longer times; the trigger's seconds field does not.
constexpr uint32_t kSliderCap = 5000000;
}  // namespace

// Returns 0 without a camera or on failure. Handlers read this before they change the exposure and
// pass it to CheckRealExposure as the old time.
uint32_t CCameraTriggerDlg::RealTime() const {
  unsigned t = 0;
  if (ICam* c = Cam(); c && SUCCEEDED(c->get_RealExpoTime(&t))) return t;
  return 0;
}

void CCameraTriggerDlg::OnAutoExposure() {
  ICam* c = Cam();
  if (!c || TheTriggerState().mode != 0) return;
  autoOffByActivity_ = false;
  c->put_AutoExpoEnable(Checked(this, kIdAutoExposure) ? 1 : 0);
  UpdateExposureEnables();
  NotifyOverlay();
  ui::Post(this, kMsgRefresh, 0, 1);
}

// With automatic exposure on, option 16 decides what stays editable: 0 the gain, 2 the time, 1
// neither. With it off, both are editable. On a camera without gain just the time controls are
// switched.
void CCameraTriggerDlg::UpdateExposureEnables() {
  const bool on = Checked(this, kIdAutoExposure);
  Enable(this, {kIdExposureTarget}, on);
  if (hasGain_) {
    int policy = 1;
    if (ICam* c = Cam()) c->get_Option(16, &policy);
    Enable(this, {kIdExposureTime, kIdExposureTimeButton}, !on || policy == 2);
    Enable(this, {kIdExposureGain, kIdExposureGainButton}, !on || policy == 0);
  } else {
    Enable(this, {kIdExposureTime, kIdExposureTimeButton}, !on);
  }
}

void CCameraTriggerDlg::OnTargetMoved(int position) {
  ICam* c = Cam();
  if (!c || TheTriggerState().mode != 0) return;
  c->put_AutoExpoTarget(uint16_t(position));
  SetText(this, kIdExposureTargetText, QString::number(position));
}

void CCameraTriggerDlg::OnExposureMoved(int position) {
  if (!Cam() || TheTriggerState().mode != 0) return;
  // Must be set before UpdateExposureDisplay runs, which would otherwise move the slider to the
  // real time while the user is dragging it.
  dragging_ = true;
  const uint32_t real = RealTime();
  videoTime_ = ExposureSliderToTime(uint32_t(position), expMin_, sliderMax_);
  // Slot 0 of the mode times holds the video exposure, slot 1 the trigger exposure.
  if (internal_) internal_->put_ModeTime(0, videoTime_);
  UpdateExposureDisplay();
  CheckRealExposure(real);
}

void CCameraTriggerDlg::OnGainMoved(int position) {
  ICam* c = Cam();
  if (!c || TheTriggerState().mode != 0) return;
  ShowGain(uint16_t(position));
  c->put_ExpoAGain(uint16_t(position));
}

void CCameraTriggerDlg::OnExposureButton() {
  ICam* c = Cam();
  if (!c || TheTriggerState().mode != 0) return;
  unsigned current = videoTime_;
  c->get_ExpoTime(&current);
  CExposureTimeDlg dlg(expMin_, sliderMax_, current, this);
  if (dlg.exec() != QDialog::Accepted) return;
  const uint32_t before = videoTime_;
  videoTime_ = dlg.result;
  if (internal_) internal_->put_ModeTime(0, videoTime_);
  CheckRealExposure(before);
  UpdateExposureDisplay();
}

// Unlike the slider, this also works outside video mode: slider and caption follow the result in
// any mode, but the camera is written in modes 0 and 2 only.
void CCameraTriggerDlg::OnGainButton() {
  ICam* c = Cam();
  if (!c || !hasGain_) return;
  const uint16_t current = uint16_t(Pos(this, kIdExposureGain));
  CGainDlg dlg(gainMin_, gainMax_, current, this);
  if (dlg.exec() != QDialog::Accepted || dlg.result == current) return;
  SetPos(this, kIdExposureGain, dlg.result);
  ShowGain(dlg.result);
  const int mode = TheTriggerState().mode;
  if (mode == 0 || mode == 2) c->put_ExpoAGain(dlg.result);
}

// Writes to the camera whatever the mode. The target of 120 is also the fallback in
// OnRefreshMessage and RefreshExposure, so the three belong together.
void CCameraTriggerDlg::OnDefaults() {
  ICam* c = Cam();
  if (!c) return;
  const uint32_t real = RealTime();
  c->put_AutoExpoTarget(120);
  c->put_ExpoTime(expDefault_);
  if (hasGain_) c->put_ExpoAGain(gainDefault_);
  SetPos(this, kIdExposureTarget, 120);
  SetText(this, kIdExposureTargetText, "120");
  UpdateExposureDisplay();
  CheckRealExposure(real);
  if (hasGain_) {
    ShowGain(gainDefault_);
    SetPos(this, kIdExposureGain, gainDefault_);
  }
}

// The policy in option 16 is compared across the dialog because UpdateExposureEnables depends on
// it. Without gain it plays no part there, hence the early return.
void CCameraTriggerDlg::OnOptions() {
  ICam* c = Cam();
  if (!c) return;
  int before = 1;
  c->get_Option(16, &before);
  CAeOptionDlg dlg(c, hasGain_, Prof(), this);
  if (dlg.exec() != QDialog::Accepted || !hasGain_) return;
  int after = 1;
  c->get_Option(16, &after);
  if (after != before) UpdateExposureEnables();
}

// Shows the time the camera really uses, not the requested one. shownReal_ holds the last value
// drawn, so an unchanged time does not touch the button again.
void CCameraTriggerDlg::UpdateExposureDisplay() {
  unsigned real = 0;
  ICam* c = Cam();
  if (!c || FAILED(c->get_RealExpoTime(&real))) return;
  if (real != shownReal_) {
    shownReal_ = real;
    timeButton_->setText(FormatExposureTime(real));
    timeButton_->update();
  }
  if (!dragging_) SetPos(this, kIdExposureTime, int(ExposureTimeToSlider(real, expMin_, sliderMax_)));
}

// Starts the frame's countdown when the real time differs from previous; callers pass 0 to start
// it for any nonzero time. The countdown gets whole tenths of a second: 250000 µs gives 2,
// anything below 100000 gives 0.
void CCameraTriggerDlg::CheckRealExposure(uint32_t previous) {
  unsigned real = 0;
  ICam* c = Cam();
  if (!c || FAILED(c->get_RealExpoTime(&real)) || real == previous) return;
  if (CScopeFrame* f = Frame()) f->BeginExposureTimer(real / 100000, 1);
}

// The saved GainShow setting overrides GainDisplayMode. A minimum of 0 cannot be a divisor, so the
// raw value is shown. Otherwise the minimum counts as unity: for minimum 100 and value 250,
// preference 1 shows 2.50 and the last branch 250%.
void CCameraTriggerDlg::ShowGain(uint16_t value) {
  if (!gainButton_) return;
  int preference = GainDisplayMode();
  if (Profile* p = Prof()) preference = p->GetInt("Settings", "GainShow", preference);
  const uint16_t m = gainMin_;
  QString text;
  if (m == 0) text = preference == 0 ? QString::asprintf("%hu%%", value) : QString::asprintf("%hu", value);
  else if (preference == 1) text = QString::asprintf("%.2f", double(value) / m);
  else if (preference == 2) text = QString::asprintf("%.2fdB", 10.0 * std::log(double(value) / m));
  else text = QString::asprintf("%u%%", unsigned(value) * 100 / m);
  gainButton_->setText(text);
  gainButton_->update();
}

void CCameraTriggerDlg::ReshowGain() {
  if (hasGain_) ShowGain(uint16_t(Pos(this, kIdExposureGain)));
}

void CCameraTriggerDlg::OnRefreshMessage() {
  ICam* c = Cam();
  if (!c || TheTriggerState().mode != 0) return;
  unsigned short target = 120;
  c->get_AutoExpoTarget(&target);
  SetPos(this, kIdExposureTarget, target);
  SetText(this, kIdExposureTargetText, QString::number(target));
  unsigned real = 0;
  if (SUCCEEDED(c->get_RealExpoTime(&real)) && real != videoTime_) {
    videoTime_ = real;
    CheckRealExposure(0);
  }
  UpdateExposureDisplay();
  RefreshGain();
}

void CCameraTriggerDlg::RefreshExposure() {
  ICam* c = Cam();
  if (!c) return;
  const TriggerState& t = TheTriggerState();
  unsigned trigger = 0;
  // During a run the trigger time field is left alone, so a refresh cannot replace the time the
  // run was started with.
  if ((t.runState == 0 || t.mode == 0) && internal_ && SUCCEEDED(internal_->get_ModeTime(1, &trigger)))
    ShowTriggerTime(trigger);
  int on = 0;
  if (SUCCEEDED(c->get_AutoExpoEnable(&on))) Check(this, kIdAutoExposure, on != 0);
  UpdateExposureEnables();
  NotifyOverlay();
  ui::Post(this, kMsgRefresh, 0, 1);
  unsigned short target = 120;
  c->get_AutoExpoTarget(&target);
  SetPos(this, kIdExposureTarget, target);
  SetText(this, kIdExposureTargetText, QString::number(target));
  if (t.mode == 0 && internal_) {
    unsigned stored = 0;
    if (SUCCEEDED(internal_->get_ModeTime(0, &stored))) internal_->put_ModeTime(0, stored);
  }
  unsigned current = 0;
  // In a trigger mode the camera may hold the trigger time, so the video time comes from slot 0.
  // Without internal_ this is a failure code and videoTime_ stays unchanged.
  const HRESULT hr = t.mode != 0 ? (internal_ ? internal_->get_ModeTime(0, &current) : E_NOINTERFACE)
                                 : c->get_ExpoTime(&current);
  if (SUCCEEDED(hr)) {
    videoTime_ = current;
    UpdateExposureDisplay();
    CheckRealExposure(0);
  }
  RefreshGain();
}

void CCameraTriggerDlg::RefreshGain() {
  ICam* c = Cam();
  if (!hasGain_ || !c) return;
  unsigned short g = 0;
  if (FAILED(c->get_ExpoAGain(&g))) return;
  if (TheTriggerState().mode != 0) {
    // Marks the new text as the program's own while setText runs. gainChanged_ is cleared last
    // because setText can notify listeners before it returns, and a value read from the camera is
    // no pending edit.
    gainWritten_ = true;
    Edit(kIdTriggerGain)->setText(QString::number(g));
    gainWritten_ = false;
    gainChanged_ = false;
  } else {
    SetPos(this, kIdExposureGain, g);
    ShowGain(g);
  }
}

// The limits must be in place before RefreshExposure, whose slider conversion uses expMin_ and
// sliderMax_. A failed query keeps the earlier limits.
void CCameraTriggerDlg::RefreshRanges() {
  ICam* c = Cam();
  if (!c) return;
  if (hasGain_) {
    unsigned short lo = 0, hi = 0, def = 0;
    if (SUCCEEDED(c->get_ExpoAGainRange(&lo, &hi, &def))) {
      gainMin_ = lo, gainMax_ = hi, gainDefault_ = def;
      SetRange(this, kIdExposureGain, lo, hi);
      if (gainSpin_) gainSpin_->SetRange(lo, hi);
    }
  }
  unsigned lo = 0, hi = 0, def = 0;
  if (SUCCEEDED(c->get_ExpTimeRange(&lo, &hi, &def))) {
    expMin_ = lo, expMax_ = hi, expDefault_ = def;
    sliderMax_ = std::min(hi, kSliderCap);
    // The slider ends at sliderMax_ / 1000, so the five-second cap gives 5000. The seconds field
    // uses the uncapped maximum in whole seconds: 15500000 gives 15.
    SetRange(this, kIdExposureTime, int(ExposureSliderMinimum(expMin_, sliderMax_)), int(sliderMax_ / 1000));
    if (secondsSpin_) secondsSpin_->SetRange(0, int(expMax_ / 1000000));
  }
  const bool video = TheTriggerState().mode == 0;
  unsigned current = 0;
  const HRESULT hr = video ? c->get_ExpoTime(&current) : (internal_ ? internal_->get_ModeTime(0, &current) : E_NOINTERFACE);
  if (SUCCEEDED(hr)) videoTime_ = current;
  RefreshExposure();
  if (video) CheckRealExposure(0);
  else ResetCountdown();
}

// Switching automatic exposure on ends the call, since the camera then picks the values itself;
// switching it off goes on to apply them. If it was already on, time and gain are still written. A
// value outside its range is skipped, not clamped, and does not hold up the other.
void CCameraTriggerDlg::SetExposureFromView(uint32_t time, int gain, bool automatic) {
  ICam* c = Cam();
  if (!c) return;
  const bool on = Checked(this, kIdAutoExposure);
  if (automatic && !on) {
    Check(this, kIdAutoExposure, true);
    OnAutoExposure();
    return;
  }
  if (on && !automatic) {
    Check(this, kIdAutoExposure, false);
    OnAutoExposure();
  }
  if (TheTriggerState().mode != 0) return;
  if (time >= expMin_ && time <= sliderMax_) {
    const uint32_t real = RealTime();
    videoTime_ = time;
    if (internal_) internal_->put_ModeTime(0, time);
    UpdateExposureDisplay();
    CheckRealExposure(real);
  }
  if (hasGain_ && gain >= gainMin_ && gain <= gainMax_) {
    SetPos(this, kIdExposureGain, gain);
    ShowGain(uint16_t(gain));
    c->put_ExpoAGain(uint16_t(gain));
  }
}

// The video time is stored as it is. The trigger time is stored only if the field holds a nonzero
// time within range; otherwise slot 1 keeps its last value.
void CCameraTriggerDlg::SaveModeTimes() {
  if (!internal_) return;
  internal_->put_ModeTime(0, videoTime_);
  const uint32_t time = ReadTriggerTime();
  if (time && time >= expMin_ && time <= expMax_) {
    triggerTime_ = time;
    internal_->put_ModeTime(1, time);
  }
}

// ---- capture controls --------------------------------------------------------------------------

void CCameraTriggerDlg::OnSnap() {
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  auto* frame = dynamic_cast<CScopeFrame*>(p ? p->ActiveCaptureWindow() : nullptr);
  if (!frame) return;
  if (TheTriggerState().captureButtonMode == 2) {
    if (frame->View()) frame->View()->QuickSave();
  } else if (IsStillCaptureNeeded()) {
    frame->SnapStill(0);
  } else {
    frame->CaptureImage(false);
  }
}

void CCameraTriggerDlg::FillResolutions() {
  ICam* c = Cam();
  // Filling a combo box can emit change signals. With this flag up the handlers ignore them, or a
  // refill could switch the camera's resolution.
  filling_ = true;
  QComboBox* live = Box(kIdTriggerResolution);
  QComboBox* snap = Box(kIdTriggerSnapResolution);
  live->clear();
  if (snap) snap->clear();
  if (c) {
    const int n = c->get_ResolutionNumber();
    for (int i = 0; i < n; ++i) {
      int w = 0, h = 0;
      if (FAILED(c->get_Resolution(unsigned(i), &w, &h))) continue;
      // The item data keeps the camera's index because skipped sizes shift the rows: if index 1 of
      // three fails, row 1 carries index 2. That is why findData is used below.
      live->addItem(ResolutionText(w, h), i);
      if (snap) snap->addItem(ResolutionText(w, h), i);
    }
    unsigned index = 0;
    if (SUCCEEDED(c->get_eSize(&index)) && live->findData(int(index)) >= 0)
      live->setCurrentIndex(live->findData(int(index)));
    SelectStillSize(snap);
  }
  live->setEnabled(live->count() > 0);
  if (snap) snap->setEnabled(snap->count() > 0);
  filling_ = false;
  FillCaptureFormats();
}

// QueryInterface hands over a counted reference, which Release must give back. The null checks
// come first so that no reference is taken without a box to fill.
void CCameraTriggerDlg::SelectStillSize(QComboBox* snap) {
  ICam* c = Cam();
  IStillImage* still = nullptr;
  if (!snap || !c || FAILED(c->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&still))) || !still) return;
  unsigned s = 0;
  if (SUCCEEDED(still->get_eStillSize(&s)) && snap->findData(int(s)) >= 0) snap->setCurrentIndex(snap->findData(int(s)));
  still->Release();
}

void CCameraTriggerDlg::OnResolutionChosen() {
  ICam* c = Cam();
  if (filling_ || !c) return;
  const int index = Box(kIdTriggerResolution)->currentData().toInt();
  unsigned current = 0;
  if (SUCCEEDED(c->get_eSize(&current)) && int(current) == index) return;
  SaveModeTimes();
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  if (QObject* w = p ? p->ActiveCaptureWindow() : nullptr) ui::Send(w, kMsgSetSize, WPARAM(index), 0);
}

void CCameraTriggerDlg::OnSnapResolutionChosen() {
  ICam* c = Cam();
  if (filling_ || !c) return;
  const int index = Box(kIdTriggerSnapResolution)->currentData().toInt();
  IStillImage* still = nullptr;
  // As an int this is -1 and matches no index, so the choice is still sent when the still size
  // cannot be read.
  unsigned current = ~0u;
  if (SUCCEEDED(c->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&still))) && still) {
    still->get_eStillSize(&current);
    still->Release();
  }
  if (int(current) != index) {
    CCameraPane* p = pane ? pane : TheCameraPaneObject();
    if (QObject* w = p ? p->ActiveCaptureWindow() : nullptr) ui::Send(w, kMsgSetSize, WPARAM(index), 1);
  }
  UpdateSnapEnable();
}

// format_ goes in as the wish and comes back as the format to use, which the engine then gets. The
// early exit without an engine must also reset filling_.
void CCameraTriggerDlg::FillCaptureFormats() {
  QComboBox* box = Box(kIdTriggerFormat);
  filling_ = true;
  box->clear();
  if (!state->engineHandle) {
    box->setEnabled(false);
    filling_ = false;
    return;
  }
  format_ = OfferCaptureFormats(box, Cam(), format_, Prof(), true);
  trelvo_put_capture(state->engineHandle, format_);
  NoteCaptureFormat();
  filling_ = false;
}

// Formats run from 0 to 2. Any other value becomes 0 here and reaches neither the engine nor the
// profile.
void CCameraTriggerDlg::ApplyFormat(int value) {
  if (value < 0 || value > 2) {
    format_ = 0;
    NoteCaptureFormat();
    return;
  }
  format_ = value;
  NoteCaptureFormat();
  if (Cam() && state->engineHandle) trelvo_put_capture(state->engineHandle, format_);
  if (Profile* p = Prof()) p->WriteInt("CameraTrigger", "eCapture", format_);
  UpdateSnapEnable();
}

void CCameraTriggerDlg::OnFormatChosen() {
  if (filling_) return;
  ApplyFormat(Box(kIdTriggerFormat)->currentData().toInt());
}

// A still capture in progress blocks the button. Other busy activities block it only when the shot
// would itself need a still. The record button follows in button mode 1, where OnRecord makes it a
// quick save.
void CCameraTriggerDlg::UpdateSnapEnable() {
  const uint32_t a = state->activityFlags;
  bool on = state->engineHandle && !(a & kActivityStillCapture);
  if (on && (a & kBusyActivities) && IsStillCaptureNeeded()) on = false;
  Enable(this, {kIdSnap}, on);
  if (TheTriggerState().captureButtonMode == 1) Enable(this, {kIdRecord}, on);
}

// True for format 1 with ISP processing supported and on, or in video mode when still and preview
// sizes differ: a 4000x3000 still beside a 2000x1500 preview gives true, equal sizes false. A
// still width or height of 0 also gives false there.
bool CCameraTriggerDlg::IsStillCaptureNeeded() {
  ICam* c = Cam();
  if (c && format_ == 1 && (ModelFlags() & kModelFlagIsp) && c->query_Value("supportenisp") &&
      trelvo_en_isp(state->engineHandle))
    return true;
  if (!singleResolution_ && TheTriggerState().mode == 0) {
    const CaptureSizeRecord& r = g_captureSizes;
    return r.stillWidth && r.stillHeight && (r.stillWidth != r.previewWidth || r.stillHeight != r.previewHeight);
  }
  return false;
}
