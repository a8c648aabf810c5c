/*
 * Connects the exposure, gain and target controls to one of two camera back ends, chosen on each
 * call from the shared state: an ICam object, or a record of numbered parameters reached through
 * GetPara and PutPara. A refresh enables the controls, loads the ranges and then reads the current
 * values, in that order, because slider positions are computed from the cached limits. User input
 * goes from a slider or button handler to the camera and then to the button text. Camera changes
 * come back as a posted refresh message or as parameter reports, and reports are ignored while the
 * matching pending or dragging flag is set.
 */
#include "app/camera/CameraExposureDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TriggerState.h"
#include "app/camera/ExposureButton.h"
#include "app/camera/ExposureDialogs.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/ExposureText.h"
#include "app/frame/Globals.h"
#include "app/core/Dpi.h"
#include "app/view/ScopeFrame.h"
#include "app/view/SourceLifeCycle.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/include/ICam.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>

using namespace expo;

namespace {

// Defaults writes this target to an SDK camera. It is also the starting value for target reads,
// but a failed read is not shown, so there it does not reach the slider.
constexpr int kTargetDefault = 120;

constexpr AnchorPair kSdkAnchors[] = {{1092, 32}, {1316, 64}, {1139, 2}, {1144, 256}, {1157, 256},
                                      {1132, 1},  {1137, 1},  {1142, 1}};
constexpr AnchorPair kHarvexAnchors[] = {{1316, 4}, {1139, 2}, {1144, 256}, {1157, 256}, {1132, 1}, {1137, 1}, {1142, 1}};

// Success codes of an HRESULT are zero or positive, so S_FALSE also counts as success.
bool Ok(HRESULT hr) { return hr >= 0; }

}  // namespace

// The layout flag picks only the anchors and the bottom buttons. Which library is spoken to is
// decided later, on each call, by Cam() and Harvex().
CCameraExposureBaseDlg::CCameraExposureBaseDlg(CameraControlState* s, bool harvexLayout)
    : CCameraBaseDlg(s), harvexLayout_(harvexLayout) {
  if (harvexLayout) AddAnchors(kHarvexAnchors, std::size(kHarvexAnchors));
  else AddAnchors(kSdkAnchors, std::size(kSdkAnchors));
  // The lParam selects what is refreshed; OnRefreshMessage tells 0, 1 and 2 apart.
  OnMessage(kMsgRefresh, [this](ui::MessageEvent& e) -> LRESULT {
    OnRefreshMessage(e.lParam);
    return 0;
  });
}

// The camera may have gone before the section; its callback only reaches the section's handle,
// which names nothing once the section has gone.
CCameraExposureBaseDlg::~CCameraExposureBaseDlg() = default;

CCameraExposureDlg::CCameraExposureDlg(CameraControlState* s) : CCameraExposureBaseDlg(s, false) {}
CCameraExposureHarvexDlg::CCameraExposureHarvexDlg(CameraControlState* s) : CCameraExposureBaseDlg(s, true) {}

bool CCameraExposureBaseDlg::BuildTemplate(int) {
  // This has to come first, because the connections below need timeButton and gainButton to be
  // set.
  BuildExposureControls(this, timeButton, gainButton);
  if (harvexLayout_) {
    Place(this, new QPushButton("Defaults"), kIdExposureDefaults, 60, 112, 60, 14);
  } else {
    Place(this, new QPushButton("Options..."), kIdOptions, 7, 112, 80, 14);
    Place(this, new QPushButton("Defaults"), kIdExposureDefaults, 93, 112, 80, 14);
  }
  resize(DialogUnits(0, 0, 180, 133).size());

  connect(Button(this, kIdAutoExposure), &QAbstractButton::clicked, this, [this] { OnAutoExposureBox(); });
  connect(Button(this, kIdExposureDefaults), &QAbstractButton::clicked, this, [this] { OnDefaults(); });
  // The Harvex layout places no Options button, so the lookup may give null here.
  if (QAbstractButton* o = Button(this, kIdOptions))
    connect(o, &QAbstractButton::clicked, this, [this] { OnOptions(); });
  connect(timeButton, &QAbstractButton::clicked, this, [this] { OnTimeButton(); });
  connect(gainButton, &QAbstractButton::clicked, this, [this] { OnGainButton(); });
  // The second callback clears the pending flag before it reads the camera, so reports may move
  // the slider again. The flag is tested once more after the read, in case a new move set it
  // meanwhile; the value read would then be out of date.
  OnSlider(this, kIdExposureTarget, [this](int p) { OnTargetMoved(p); }, [this] {
    targetPending = false;
    int v = 0;
    if (Harvex() && !(CompensationMode() && NoCompensation()) && GetPara(this, CompensationMode() ? 17 : 3, v) &&
        !targetPending)
      ShowTarget(v);
  });
  // Once timeDragging is cleared, ShowExposureTime() may place the slider again. For an SDK camera
  // that last call is all that happens, and it moves the slider to the time really in effect.
  OnSlider(this, kIdExposureTime, [this](int p) { OnTimeMoved(p); }, [this] {
    timeDragging = false;
    int32_t v = 0;
    if (Harvex() && GetPara(this, 1, v) && !timeDragging) {
      exposureTime = uint32_t(v);
      ShowExposureTime();
    }
    ShowExposureTime();
  });
  OnSlider(this, kIdExposureGain, [this](int p) { OnGainMoved(p); }, [this] {
    gainPending = false;
    int32_t v = 0;
    if (Harvex() && GetPara(this, 2, v) && !gainPending) {
      SetPos(this, kIdExposureGain, v);
      ShowGain(uint16_t(v));
    }
  });
  return true;
}

// ---- camera access -----------------------------------------------------------------------------

ICam* CCameraExposureBaseDlg::Cam() const {
  // Null means another back end or no camera, so "if (ICam* c = Cam())" tests the kind and the
  // presence in one step.
  return state->backendKind == kBackendSdk ? static_cast<ICam*>(state->camera) : nullptr;
}
bool CCameraExposureBaseDlg::Harvex() const { return state->backendKind == kBackendHarvex && state->camera; }
// Second-library record: parameter 3 read-only means the target is an exposure compensation.
bool CCameraExposureBaseDlg::CompensationMode() const { return state->harvexDevice.params[3].readOnly != 0; }
// Matters together with CompensationMode(): when both are true, neither parameter 3 nor parameter
// 17 can be written, and target writes are skipped.
bool CCameraExposureBaseDlg::NoCompensation() const { return state->harvexDevice.params[17].readOnly != 0; }
// This also decides about manual entry: RefreshFromCamera sets manualControls for a Harvex camera
// only when this is false.
bool CCameraExposureBaseDlg::NoAutoExposure() const { return state->harvexDevice.params[11].readOnly != 0; }

// On false the argument keeps its old value, and callers leave the display as it is. ReadTime and
// ReadGain follow the same rule.
bool CCameraExposureBaseDlg::ReadTarget(int& target) {
  if (ICam* c = Cam()) {
    unsigned short t = kTargetDefault;
    if (!Ok(c->get_AutoExpoTarget(&t))) return false;
    target = t;
    return true;
  }
  int32_t v = kTargetDefault;
  if (!Harvex() || !GetPara(this, 3, v)) return false;
  target = v;
  return true;
}

bool CCameraExposureBaseDlg::ReadTime(uint32_t& time) {
  if (ICam* c = Cam()) {
    unsigned t = 0;
    if (!Ok(c->get_ExpoTime(&t))) return false;
    time = t;
    return true;
  }
  int32_t v = 0;
  if (!Harvex() || !GetPara(this, 1, v)) return false;
  time = uint32_t(v);
  return true;
}

bool CCameraExposureBaseDlg::ReadGain(uint16_t& gain) {
  if (ICam* c = Cam()) {
    unsigned short g = 0;
    if (!Ok(c->get_ExpoAGain(&g))) return false;
    gain = g;
    return true;
  }
  int32_t v = 0;
  if (!Harvex() || !GetPara(this, 2, v)) return false;
  gain = uint16_t(v);
  return true;
}

// Gives the time the SDK camera reports as in effect, which may differ from the time requested.
// The result is 0 for a Harvex camera and for a failed call.
uint32_t CCameraExposureBaseDlg::RealTime() {
  unsigned t = 0;
  if (ICam* c = Cam(); c && Ok(c->get_RealExpoTime(&t))) return t;
  return 0;
}

void CCameraExposureBaseDlg::ShowTarget(int target) {
  SetPos(this, kIdExposureTarget, target);
  SetText(this, kIdExposureTargetText, QString::number(target));
}

// ---- the nine calls ------------------------------------------------------------------------------

void CCameraExposureBaseDlg::InitControls() {
  SetRange(this, kIdExposureTarget, 16, 220);
  // Keeps the layout's own button rectangles. RefreshFromCamera widens the buttons for an SDK
  // camera and puts these back for a Harvex one, so this must run before the first refresh.
  timeButtonRect = FindAnchor(kIdExposureTimeButton).rect;
  gainButtonRect = FindAnchor(kIdExposureGainButton).rect;
}

// Must run while the state still points to the camera; after that Cam() is null and the callback
// would stay registered.
void CCameraExposureBaseDlg::ReleaseCameraHooks() {
  if (ICam* c = Cam()) c->put_ExpoCallback(nullptr, nullptr);
}

// The context is the window handle passed at registration, not a pointer to the section. The
// lParam of 0 asks OnRefreshMessage for target, time and gain together.
void CCameraExposureBaseDlg::ExposureCallback(void* context) {
  // A camera thread: only the handle crosses over; a section that has gone gets nothing.
  ui::PostToHandle(static_cast<HWND>(context), kMsgRefresh, 0, 0, nullptr);
}

// The broad enabling comes first and LoadExposureRanges() later, because loading ends in
// OnAutoExposureToggled(), which narrows the enabling to the current mode and relies on
// manualControls being settled by then.
void CCameraExposureBaseDlg::RefreshFromCamera() {
  autoOffByActivity = false;
  manualControls = false;
  const std::initializer_list<int> all = {
      kIdAutoExposure,       kIdExposureTarget,     kIdExposureTime,     kIdExposureGain,
      kIdExposureTimeButton, kIdExposureGainButton, kIdExposureDefaults, kIdOptions};
  // Without a camera the cached limits and times are cleared too, so no values of the former
  // camera stay behind.
  if (!state->camera) {
    Enable(this, all, false);
    gainMin = gainMax = gainDefault = 0;
    timeMin = timeMax = timeDefault = 0;
    exposureTime = shownTime = 0;
    return;
  }
  const HarvexDeviceRecord& d = state->harvexDevice;
  if (ICam* c = Cam()) {
    manualControls = true;
    SetRange(this, kIdExposureTarget, 16, 220);
    SetText(this, kIdExposureTargetLabel, LoText("ids_expta") + ":");
    Enable(this, all, true);
    c->put_ExpoCallback(&ExposureCallback, ui::HandleOf(this));
  } else if (Harvex()) {
    // With parameter 11 read-only, manualControls stays false. Time, gain and Defaults are then
    // disabled below, and the slider handlers do not write time or gain.
    if (NoAutoExposure()) {
      Enable(this, {kIdAutoExposure}, false);
    } else {
      Enable(this, {kIdAutoExposure}, true);
      manualControls = true;
    }
    // There are three cases. With parameter 3 writable the slider is a target with that
    // parameter's range. With 3 read-only and 17 writable it is a compensation with the range of
    // 17. With both read-only it is disabled.
    if (CompensationMode() && NoCompensation()) {
      SetText(this, kIdExposureTargetLabel, LoText("ids_expta") + ":");
      Enable(this, {kIdExposureTarget}, false);
    } else if (CompensationMode()) {
      SetText(this, kIdExposureTargetLabel, LoText("ids_ec") + ":");
      // Signed: an exposure compensation runs below zero.
      SetRange(this, kIdExposureTarget, d.params[17].min, d.params[17].max);
      Enable(this, {kIdExposureTarget}, true);
    } else {
      SetText(this, kIdExposureTargetLabel, LoText("ids_expta") + ":");
      SetRange(this, kIdExposureTarget, d.params[3].min, d.params[3].max);
      Enable(this, {kIdExposureTarget}, true);
    }
    Enable(this, {kIdExposureTime, kIdExposureGain, kIdExposureTimeButton, kIdExposureGainButton, kIdExposureDefaults},
           manualControls);
  }
  LoadExposureRanges();
  if (Cam()) {
    // Both value buttons as wide as the camera's longest time text.
    const QFontMetrics fm(timeButton->font());
    // The sample text takes its seconds from the longest time and fills the rest with nines: a
    // timeMax of 15000000 gives "15s999.999ms".
    const int w = fm.horizontalAdvance(QString::asprintf("%us999.999ms", timeMax / 1000000));
    if (w > 0) {
      for (int id : {kIdExposureTimeButton, kIdExposureGainButton}) {
        RECT r = FindAnchor(id).rect;
        // The right edge stays fixed and the button grows to the left, with some room added around
        // the text.
        r.left = r.right - (w + ScaleDpi(16));
        SetAnchorRect(id, r);
      }
      Relayout();
    }
  } else if (Harvex()) {
    // An SDK camera shown earlier may have widened the buttons. The saved rectangles are put back,
    // and the layout runs again only if one of them really differed.
    bool changed = false;
    for (auto [id, saved] :
         {std::pair{kIdExposureTimeButton, timeButtonRect}, std::pair{kIdExposureGainButton, gainButtonRect}}) {
      const RECT r = FindAnchor(id).rect;
      if (r.left != saved.left || r.top != saved.top || r.right != saved.right || r.bottom != saved.bottom) {
        SetAnchorRect(id, saved);
        changed = true;
      }
    }
    if (changed) Relayout();
  }
}

// Limits are loaded before values, since OnSettingsReloaded() converts the time with timeMin and
// timeMax and positions the sliders inside the new ranges. An SDK getter that fails leaves the
// previous limits in place.
void CCameraExposureBaseDlg::LoadExposureRanges() {
  if (ICam* c = Cam()) {
    unsigned short gmin = 0, gmax = 0, gdef = 0;
    if (Ok(c->get_ExpoAGainRange(&gmin, &gmax, &gdef))) gainMin = gmin, gainMax = gmax, gainDefault = gdef;
    unsigned tmin = 0, tmax = 0, tdef = 0;
    if (Ok(c->get_ExpTimeRange(&tmin, &tmax, &tdef))) timeMin = tmin, timeMax = tmax, timeDefault = tdef;
    unsigned t = 0;
    if (Ok(c->get_ExpoTime(&t))) exposureTime = t;
  } else if (Harvex()) {
    const HarvexDeviceRecord& d = state->harvexDevice;
    timeMin = uint32_t(d.params[1].min), timeMax = uint32_t(d.params[1].max), timeDefault = uint32_t(d.params[1].def);
    gainMin = uint16_t(d.params[2].min), gainMax = uint16_t(d.params[2].max), gainDefault = uint16_t(d.params[2].def);
  }
  // The upper end of the slider is the longest time in milliseconds, so 2000000 microseconds give
  // 2000. Positions in between do not grow evenly with time; ExposureTimeToSlider and
  // ExposureSliderToTime convert them.
  SetRange(this, kIdExposureTime, int(ExposureSliderMinimum(timeMin, timeMax)), int(timeMax / 1000));
  SetRange(this, kIdExposureGain, gainMin, gainMax);
  OnSettingsReloaded(false);
  // Passing 0 as the previous time makes the frame hear of any real time other than 0.
  if (Cam()) NotifyFrameOfExposure(0);
}

// Reads the camera and updates the controls; exposure values are not written back. The argument is
// not used.
void CCameraExposureBaseDlg::OnSettingsReloaded(bool) {
  ICam* c = Cam();
  if (!c && !Harvex()) return;
  // Taken before the reads below, so that the frame is told only if the real time has changed by
  // then.
  const uint32_t real = c ? RealTime() : 0;
  int on = 0;
  bool haveAuto = false;
  if (c) haveAuto = Ok(c->get_AutoExpoEnable(&on));
  else haveAuto = GetPara(this, 11, on);
  if (haveAuto) {
    Check(this, kIdAutoExposure, on != 0);
    OnAutoExposureToggled(on != 0);
  }
  int target = kTargetDefault;
  if (ReadTarget(target)) ShowTarget(target);
  uint32_t t = 0;
  if (ReadTime(t)) {
    exposureTime = t;
    // Forgetting the shown time makes ShowExposureTime() write the button text again even when the
    // time is the same as before.
    shownTime = 0;
    ShowExposureTime();
    if (c) NotifyFrameOfExposure(real);
  }
  uint16_t g = 0;
  if (ReadGain(g)) {
    SetPos(this, kIdExposureGain, g);
    ShowGain(g);
  }
}

// The text comes from the camera rather than from exposureTime: the real time for SDK, parameter 1
// for Harvex, and 0 if that read fails. While the user drags, the slider is left alone, so that
// the value read back does not pull it away.
void CCameraExposureBaseDlg::ShowExposureTime() {
  uint32_t t = exposureTime;
  if (Cam()) t = RealTime();
  else if (Harvex()) {
    int32_t v = 0;
    t = GetPara(this, 1, v) ? uint32_t(v) : 0;
  }
  if (t != shownTime) {
    shownTime = t;
    timeButton->setText(FormatExposureTime(t));
    timeButton->update();
  }
  if (!timeDragging) SetPos(this, kIdExposureTime, int(ExposureTimeToSlider(t, timeMin, timeMax)));
}

void CCameraExposureBaseDlg::ShowGain(uint16_t g) {
  gainButton->setText(FormatGain(g, gainMin));
  gainButton->update();
}

// Takes the gain from the slider and does not ask the camera.
void CCameraExposureBaseDlg::ReshowGain() { ShowGain(uint16_t(Pos(this, kIdExposureGain))); }

// Callers pass the real time from before their change, and an equal time is not reported. The
// division turns microseconds into tenths of a second: 2500000 becomes 25, and anything below
// 100000 becomes 0. If the active frame is of another type or absent, nothing happens.
void CCameraExposureBaseDlg::NotifyFrameOfExposure(uint32_t previous) {
  if (!Cam()) return;
  const uint32_t real = RealTime();
  if (real == previous) return;
  if (auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data())) f->BeginExposureTimer(real / 100000, 1);
}

// ---- automatic exposure ------------------------------------------------------------------------

void CCameraExposureBaseDlg::OnAutoExposureBox() {
  if (!state->camera) return;
  autoOffByActivity = false;
  const bool on = Checked(this, kIdAutoExposure);
  if (ICam* c = Cam()) {
    c->put_AutoExpoEnable(on ? 1 : 0);
    OnAutoExposureToggled(on);
  } else if (Harvex()) {
    // Other code calls this handler without a click, so disabling the box is not enough to keep a
    // write from the read-only parameter 11.
    if (NoAutoExposure()) return;
    PutPara(this, 11, on ? 1 : 0);
    OnAutoExposureToggled(on);
  }
}

// Target and manual controls are opposites: the target is usable with automatic exposure on, time
// and gain with it off. This changes the display only; sending the setting to the camera is the
// caller's part.
void CCameraExposureBaseDlg::OnAutoExposureToggled(bool on) {
  if (Cam() || !(CompensationMode() && NoCompensation())) Enable(this, {kIdExposureTarget}, on);
  if (Cam()) ApplyAePolicyToControls();
  else
    Enable(this, {kIdExposureTime, kIdExposureTimeButton, kIdExposureGain, kIdExposureGainButton},
           !on && manualControls);
  if (pane) pane->NotifyAutoExposureOverlay();
  // The value 1 reads time and gain again but leaves the target alone. Being posted, it runs after
  // the present handler has returned.
  ui::Post(this, kMsgRefresh, 0, 1);
}

void CCameraExposureBaseDlg::ApplyAePolicyToControls() {
  ICam* c = Cam();
  // While the trigger section has trigger mode selected, it governs these controls.
  if (!c || TheTriggerState().mode != 0) return;
  // With automatic exposure on, a value of 2 keeps the time controls open, 0 keeps the gain
  // controls open, and others close both. The preset 1 therefore closes both if the option cannot
  // be read.
  int p = 1;
  c->get_Option(16, &p);
  const bool on = Checked(this, kIdAutoExposure);
  Enable(this, {kIdExposureTime, kIdExposureTimeButton}, !on || p == 2);
  Enable(this, {kIdExposureGain, kIdExposureGainButton}, !on || p == 0);
}

void CCameraExposureBaseDlg::OnOptions() {
  ICam* c = Cam();
  if (!c) return;
  // The option is read from the camera before and after the dialog, and the enabling is redone
  // only if it changed.
  int before = 1;
  c->get_Option(16, &before);
  CAeOptionDlg dlg(c, true, ProfileOf(this), this);
  if (dlg.exec() != QDialog::Accepted) return;
  int after = 1;
  c->get_Option(16, &after);
  if (after != before) ApplyAePolicyToControls();
}

void CCameraExposureBaseDlg::OnRefreshMessage(LPARAM what) {
  if (!state->camera) return;
  if (what == 2) {
    // The handler is connected to clicked, which Qt does not emit when code sets a check mark, so
    // it is called directly.
    if (Harvex() && (state->harvexDevice.flags & kHarvexAeByPower)) {
      Check(this, kIdAutoExposure, true);
      OnAutoExposureBox();
    }
    return;
  }
  if (what == 0) {
    int target = kTargetDefault;
    if (ReadTarget(target)) ShowTarget(target);
  }
  uint32_t t = 0;
  if (ReadTime(t)) {
    // exposureTime holds the last known setting, so the frame is told only when the camera reports
    // another one. The text is refreshed either way, since the real time can change without it.
    if (t != exposureTime) {
      exposureTime = t;
      if (Cam()) NotifyFrameOfExposure(0);
    }
    ShowExposureTime();
  }
  uint16_t g = 0;
  if (ReadGain(g)) {
    SetPos(this, kIdExposureGain, g);
    ShowGain(g);
  }
}

// ---- defaults, sliders, value buttons ----------------------------------------------------------

void CCameraExposureBaseDlg::OnDefaults() {
  if (!manualControls || !state->camera) return;
  int target = kTargetDefault;
  uint32_t real = 0;
  const HarvexDeviceRecord& d = state->harvexDevice;
  if (ICam* c = Cam()) {
    // Read before the writes, so NotifyFrameOfExposure() below can tell whether the real time
    // moved.
    real = RealTime();
    c->put_AutoExpoTarget(kTargetDefault);
    c->put_ExpoTime(timeDefault);
    c->put_ExpoAGain(gainDefault);
    exposureTime = timeDefault;
  } else if (Harvex()) {
    if (!CompensationMode()) {
      target = d.params[3].def;
      PutPara(this, 3, target);
    } else if (!NoCompensation()) {
      target = d.params[17].def;
      PutPara(this, 17, target);
    }
    PutPara(this, 1, int32_t(timeDefault));
    PutPara(this, 2, gainDefault);
    exposureTime = timeDefault;
    // A Harvex camera also gets its default for automatic exposure, through the box handler and
    // only if the box differs. An SDK camera keeps its present mode.
    if (!NoAutoExposure() && Checked(this, kIdAutoExposure) != (d.params[11].def != 0)) {
      Check(this, kIdAutoExposure, d.params[11].def != 0);
      OnAutoExposureBox();
    }
  } else {
    return;
  }
  ShowTarget(target);
  ShowExposureTime();
  if (Cam()) NotifyFrameOfExposure(real);
  SetPos(this, kIdExposureGain, gainDefault);
  ShowGain(gainDefault);
}

void CCameraExposureBaseDlg::OnTargetMoved(int position) {
  if (!state->camera) return;
  // The SDK's target is one byte; a second-library compensation keeps its sign.
  const int v = Cam() ? (position & 0xFF) : position;
  SetText(this, kIdExposureTargetText, QString::number(v));
  if (ICam* c = Cam()) {
    c->put_AutoExpoTarget(uint16_t(v));
  } else if (Harvex() && !(CompensationMode() && NoCompensation())) {
    // Set before the write, so that a report caused by it does not move the slider while the user
    // is still changing it.
    targetPending = true;
    PutPara(this, CompensationMode() ? 17 : 3, v);
  }
}

void CCameraExposureBaseDlg::OnTimeMoved(int position) {
  if (!state->camera) return;
  // Set before ShowExposureTime() runs below, which then updates the text and leaves the slider
  // where the user holds it.
  timeDragging = true;
  const uint32_t real = RealTime();
  const uint32_t t = ExposureSliderToTime(uint32_t(position), timeMin, timeMax);
  exposureTime = t;
  if (ICam* c = Cam()) {
    c->put_ExpoTime(t);
    ShowExposureTime();
    NotifyFrameOfExposure(real);
  } else if (Harvex() && manualControls) {
    PutPara(this, 1, int32_t(t));
    ShowExposureTime();
  }
}

void CCameraExposureBaseDlg::OnGainMoved(int position) {
  if (!state->camera) return;
  const uint16_t g = uint16_t(position);
  ShowGain(g);
  if (ICam* c = Cam()) {
    c->put_ExpoAGain(g);
  } else if (Harvex() && manualControls) {
    gainPending = true;
    PutPara(this, 2, g);
  }
}

void CCameraExposureBaseDlg::OnTimeButton() {
  if (!state->camera) return;
  const uint32_t real = RealTime();
  uint32_t result = 0;
  // The limit is ten seconds in microseconds. A camera whose longest time is 9999999 gets the
  // first dialog, one with 10000000 the second.
  if (timeMax < 10000000) {
    CExposureTimeDlg dlg(timeMin, timeMax, exposureTime, this);
    if (dlg.exec() != QDialog::Accepted) return;
    result = dlg.result;
  } else {
    CExposureTimeSecDlg dlg(timeMin, timeMax, exposureTime, this);
    if (dlg.exec() != QDialog::Accepted) return;
    result = dlg.result;
  }
  exposureTime = result;
  if (ICam* c = Cam()) c->put_ExpoTime(result);
  else if (Harvex() && !NoAutoExposure()) PutPara(this, 1, int32_t(result));
  if (Cam()) NotifyFrameOfExposure(real);
  ShowExposureTime();
}

void CCameraExposureBaseDlg::OnGainButton() {
  if (!state->camera) return;
  const uint16_t c = uint16_t(Pos(this, kIdExposureGain));
  CGainDlg dlg(gainMin, gainMax, c, this);
  // An unchanged gain is treated like Cancel, so nothing is written.
  if (dlg.exec() != QDialog::Accepted || dlg.result == c) return;
  const uint16_t r = dlg.result;
  SetPos(this, kIdExposureGain, r);
  ShowGain(r);
  if (ICam* cam = Cam()) {
    cam->put_ExpoAGain(r);
  } else if (Harvex() && manualControls) {
    gainPending = true;
    PutPara(this, 2, r);
  }
}

// ---- reports and requests ----------------------------------------------------------------------

void CCameraExposureBaseDlg::OnParameterChanged(int parameter, int value) {
  // These are reports from the camera, so they update the display without writing the value back.
  // A report that arrives during the user's own change is dropped, and the slider's second
  // callback reads the value afterwards.
  switch (parameter) {
    case 1:
      if (!timeDragging) {
        exposureTime = uint32_t(value);
        ShowExposureTime();
      }
      break;
    case 2:
      if (!gainPending) {
        SetPos(this, kIdExposureGain, value);
        ShowGain(uint16_t(value));
      }
      break;
    case 3:
    case 17:
      if (!targetPending) ShowTarget(value);
      break;
    case 11:
      Check(this, kIdAutoExposure, value != 0);
      // OnAutoExposureBox() would send the value to the camera again; this call only adjusts the
      // controls.
      OnAutoExposureToggled(value != 0);
      break;
    default: break;
  }
}

// Time and gain are checked separately, and a value outside its limits is ignored rather than
// clamped. A gain of -1 is below any possible gainMin, so such a call changes the time alone.
void CCameraExposureBaseDlg::SetExposureFromView(uint32_t time, int gain) {
  if (time >= timeMin && time <= timeMax) {
    const uint32_t previous = exposureTime;
    exposureTime = time;
    if (ICam* c = Cam()) {
      c->put_ExpoTime(time);
      ShowExposureTime();
      NotifyFrameOfExposure(previous);
    } else if (Harvex() && manualControls) {
      PutPara(this, 1, int32_t(time));
      ShowExposureTime();
    }
  }
  if (gain >= gainMin && gain <= gainMax) {
    SetPos(this, kIdExposureGain, gain);
    ShowGain(uint16_t(gain));
    if (ICam* c = Cam()) {
      c->put_ExpoAGain(uint16_t(gain));
    } else if (Harvex() && manualControls) {
      gainPending = true;
      PutPara(this, 2, gain);
    }
  }
}

void CCameraExposureBaseDlg::OnActivityChanged(int, uint32_t bits) {
  if (!state->camera) return;
  // A started source may have other limits, so they are loaded before the automatic exposure rule
  // is applied.
  if (bits & kEventSourceStarted) LoadExposureRanges();
  ApplyActivityAutoExposure(this, bits, autoOffByActivity, [this] { OnAutoExposureBox(); });
}
