/*
 * Builds and runs the white balance sections for cameras whose balance is set in the device:
 * second-library parameters, UVC interfaces, and the fbs and his engine families. BuildTemplate
 * lays out the controls, InitControls gives them starting values, and RefreshFromCamera reads
 * ranges and values and decides what is enabled. A user's change goes through Moved, SetMode or
 * Defaults to the device. Changes made by the device come back through parameter events, settings
 * reloads or one-second timers. The two Harvex sections split their cameras by the kHarvexWbGains
 * flag, so at most one of them is usable for a given camera.
 */
#include "app/camera/WhiteBalanceDeviceSections.h"

#include "app/camera/CameraPane.h"
#include "app/camera/HarvexEntries.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TaskGroupPane.h"
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"

#include <QSlider>
#include <QTimer>

#include <chrono>
#include <thread>

namespace {
constexpr int kDeviceWbAuto = 1347;
constexpr int kParTemp = kHarvexParaTemperature, kParTint = kHarvexParaTint, kParMode = kHarvexParaWbMode,
              kParGain[3] = {kHarvexParaRedGain, kHarvexParaGreenGain, kHarvexParaBlueGain};
constexpr long kDefaultTemperature = 6503;
// Activity bits that make the UVC section poll at once instead of waiting for its next timer tick.
constexpr uint32_t kRefreshBits = kEventSourceStarted | kEventPropertyDialog1;
constexpr int kFbsRed = 69, kFbsBlue = 71, kFbsMode = 8;
// The packed value carries red in its low byte and blue in the next one; the three separate gain
// numbers, in red, green, blue order, are used when NewerHis() holds.
constexpr int kHisPacked = 14, kHisMode = 16, kHisGain[3] = {28, 29, 30};
// Indexed by colour like the other gain arrays. The green slot is a filler, because the fbs branch
// of Send writes red and blue alone.
constexpr int kFbsDefaults[3] = {18, 0, 20};

void NotifyRoiOverlay(const CCameraBaseDlg* s) {
  if (CCameraPane* p = SectionPane(s)) p->NotifyRoiOverlay();
}
QSlider* SliderOf(const CCameraBaseDlg* s, int id) { return qobject_cast<QSlider*>(s->Control(id)); }
// True while the user is dragging the slider. Code that shows device values checks this first, so
// that a late report does not pull the handle away; an id without a slider counts as not held.
bool Held(const CCameraBaseDlg* s, int id) {
  const QSlider* q = SliderOf(s, id);
  return q && q->isSliderDown();
}
// Slider and number are set together here so that they cannot drift apart. Callers set the
// slider's range first, since a QSlider clamps its position to the current range.
void ShowSlider(CCameraBaseDlg* s, int slider, int text, int value) {
  SetSliderPosition(s, slider, value);
  SetSectionText(s, text, QString::number(value));
}
// Radios of the three modes: 1 "Global Auto", 0 "Manual", 2 "ROI".
void CheckMode(CCameraBaseDlg* s, int mode) {
  SetSectionCheck(s, kIdWbGlobal, mode == 1);
  SetSectionCheck(s, kIdWbManual, mode == 0);
  SetSectionCheck(s, kIdWbRoi, mode == 2);
}
// Gives -1 when none of the radios is checked, as in the templates built without them.
// EnableSliders ignores the mode for cameras without kHarvex4k, so -1 does no harm there.
int CheckedMode(const CCameraBaseDlg* s) {
  if (SectionChecked(s, kIdWbGlobal)) return 1;
  if (SectionChecked(s, kIdWbRoi)) return 2;
  return SectionChecked(s, kIdWbManual) ? 0 : -1;
}
// Adds one row per colour and moves y 16 units down for each row really added. Starting at y = 19
// without green, red sits at 19, blue at 35 and y ends at 51; the colour index passed to the
// callbacks is still 2 for blue.
void AddGainRows(CCameraBaseDlg* s, int& y, bool green, std::function<void(int, int)> moved,
                 std::function<void(int)> released) {
  const char* labels[3] = {"Red:", "Green:", "Blue:"};
  for (int i = 0; i < 3; ++i) {
    if (i == 1 && !green) continue;
    AddSectionLabel(s, 0, labels[i], 7, y + 2, 30, 10);
    // The callback is captured by value because the slider outlives this call and its parameters.
    QSlider* q = AddSectionSlider(s, kIdGainSliders[i], 38, y, 105, 14, [moved, i](int p) { moved(i, p); });
    // An empty `released` means that the section needs no action at the end of a drag, so no
    // signal is connected.
    if (released) QObject::connect(q, &QSlider::sliderReleased, s, [released, i] { released(i); });
    AddSectionLabel(s, kIdGainTexts[i], "0", 145, y + 2, 28, 10, Qt::AlignRight);
    y += 16;
  }
}
void AddModeRadios(CCameraBaseDlg* s, int& y, std::function<void(int)> chosen) {
  AddSectionRadio(s, kIdWbGlobal, "Global Auto", 7, y, 60, 10, [chosen] { chosen(1); });
  AddSectionRadio(s, kIdWbManual, "Manual", 70, y, 50, 10, [chosen] { chosen(0); });
  AddSectionRadio(s, kIdWbRoi, "ROI", 125, y, 45, 10, [chosen] { chosen(2); });
  y += 14;
}
// One table shared by the four templates in these sections, so it names controls that a given
// template does not create. Sliders stretch with the pane while their numbers stay at the right
// edge.
const AnchorPair kDeviceWbAnchors[] = {{kIdWbTemp, AnchorStretch},         {kIdWbTint, AnchorStretch},
                               {kIdGainSliders[0], AnchorStretch}, {kIdGainSliders[1], AnchorStretch},
                               {kIdGainSliders[2], AnchorStretch}, {kIdWbTempText, AnchorRight},
                               {kIdWbTintText, AnchorRight},         {kIdGainTexts[0], AnchorRight},
                               {kIdGainTexts[1], AnchorRight},     {kIdGainTexts[2], AnchorRight}};

// The second library's parameter reads and writes; a missing library reads nothing.
bool GetDevicePara(const CCameraBaseDlg* s, int parameter, int& value) {
  // `value` is both input and output: it is left untouched on failure, so callers preset it with a
  // default and may ignore the result. A negative return from the library counts as failure.
  const HarvexEntries* hx = SectionHarvex(s);
  int32_t v = value;
  if (!hx || !hx->getPara || hx->getPara(s->state->camera, parameter, &v) < 0) return false;
  value = v;
  return true;
}
void PutDevicePara(const CCameraBaseDlg* s, int parameter, int value) {
  if (const HarvexEntries* hx = SectionHarvex(s); hx && hx->putPara) hx->putPara(s->state->camera, parameter, value);
}
const HarvexParamInfo& Param(const CCameraBaseDlg* s, int parameter) { return s->state->harvexDevice.params[parameter]; }
// Both conditions are needed, because the camera handle belongs to the second library only while
// that back end is the selected one.
bool HarvexOpen(const CCameraBaseDlg* s) { return s->state->backendKind == kBackendHarvex && s->state->camera; }

// The white balance of a UVC device: the typed amplifier, else the numbered pair.
struct UvcWhiteBalance {
  // Asks for the numbered interface only when the typed one is missing, so at most one pointer is
  // set. With a null source both stay null and the calls below return E_NOINTERFACE, which spares
  // callers a check of their own.
  explicit UvcWhiteBalance(TrelvoSource* s) {
    if (!s) return;
    typed = static_cast<IVideoProcAmp*>(trelvo_get_interface(s, &IID_IVideoProcAmp));
    if (!typed) numbered = static_cast<IAMVideoProcAmp*>(trelvo_get_interface(s, &IID_IAMVideoProcAmp));
  }
  // Gives back the interface obtained in the constructor. Objects are made for one operation and
  // not kept or copied, since each one releases the pointer it holds.
  ~UvcWhiteBalance() {
    if (typed) typed->Release();
    if (numbered) numbered->Release();
  }
  HRESULT Range(long* lo, long* hi, long* step, long* def, long* flags) {
    if (typed) return typed->getRange_WhiteBalance(lo, hi, step, def, flags);
    return numbered ? numbered->GetRange(VideoProcAmp_WhiteBalance, lo, hi, step, def, flags) : E_NOINTERFACE;
  }
  HRESULT Get(long* value, long* flags) {
    if (typed) return typed->get_WhiteBalance(value, flags);
    return numbered ? numbered->Get(VideoProcAmp_WhiteBalance, value, flags) : E_NOINTERFACE;
  }
  HRESULT Set(long value, long flags) {
    if (typed) return typed->put_WhiteBalance(value, flags);
    return numbered ? numbered->Set(VideoProcAmp_WhiteBalance, value, flags) : E_NOINTERFACE;
  }
  IVideoProcAmp* typed = nullptr;
  IAMVideoProcAmp* numbered = nullptr;
};
}  // namespace

// ---- second library: temperature and tint ---------------------------------------------------

bool CCameraNetWBDlg::BuildTemplate(int) {
  // y runs through the layout: 5 for the temperature, 21 for the tint, 39 for the bottom row,
  // which gives a section height of 57. check_ chooses between a lasting automatic check box and a
  // one-time button.
  int y = 5;
  AddSectionLabel(this, 0, "Temperature:", 7, y + 2, 50, 10);
  QSlider* t = AddSectionSlider(this, kIdWbTemp, 58, y, 85, 14, [this](int p) { Moved(kIdWbTemp, p); });
  connect(t, &QSlider::sliderReleased, this, [this] { Released(kIdWbTemp); });
  AddSectionLabel(this, kIdWbTempText, "0", 145, y + 2, 28, 10, Qt::AlignRight);
  y += 16;
  AddSectionLabel(this, 0, "Tint:", 7, y + 2, 50, 10);
  QSlider* n = AddSectionSlider(this, kIdWbTint, 58, y, 85, 14, [this](int p) { Moved(kIdWbTint, p); });
  connect(n, &QSlider::sliderReleased, this, [this] { Released(kIdWbTint); });
  AddSectionLabel(this, kIdWbTintText, "0", 145, y + 2, 28, 10, Qt::AlignRight);
  y += 18;
  if (check_) {
    AddSectionCheck(this, kDeviceWbAuto, "Auto White Balance", 7, y + 2, 90, 10, [this] {
      // A read-only mode must not be written, and the sliders must then keep their state, so the
      // handler leaves before both.
      if (!Usable() || Param(this, kParMode).readOnly) return;
      const bool on = SectionChecked(this, kDeviceWbAuto);
      PutDevicePara(this, kParMode, on ? 1 : 0);
      EnableSectionControl(this, kIdWbTemp, !on);
      EnableSectionControl(this, kIdWbTint, !on);
    });
  } else {
    // The button writes the same mode value 1 as the check box, but leaves the sliders enabled.
    // Cameras with kHarvexCheckWb are excluded, since for them 1 is a state that can be switched
    // off again.
    AddSectionButton(this, kIdWbOnce, "White Balance", 7, y, 80, 14, [this] {
      if (Usable() && !Param(this, kParMode).readOnly && !(state->harvexDevice.flags & kHarvexCheckWb))
        PutDevicePara(this, kParMode, 1);
    });
  }
  AddSectionButton(this, kIdWbDefaults, "Defaults", 113, y, 60, 14, [this] { Defaults(); });
  AddAnchors(kDeviceWbAnchors, std::size(kDeviceWbAnchors));
  static const AnchorPair buttons[] = {{kIdWbDefaults, AnchorRight}};
  AddAnchors(buttons, std::size(buttons));
  SizeSection(this, 180, y + 18);
  return true;
}

// Takes the Harvex cameras without kHarvexWbGains; CCameraNetGainWBDlg::Usable tests the same flag
// the other way round. Param may be relied on for this section once this is true.
bool CCameraNetWBDlg::Usable() const { return HarvexOpen(this) && !(state->harvexDevice.flags & kHarvexWbGains); }

// A mode that is read-only and not 0 by default can never be turned to manual, so the sliders
// would have no use. Read-only with default 0 still passes, as does any writable mode.
bool CCameraNetWBDlg::Adjustable() const {
  const HarvexParamInfo& mode = Param(this, kParMode);
  return !Param(this, kParTemp).readOnly && !Param(this, kParTint).readOnly && !(mode.readOnly && mode.def != 0);
}

// Starting ranges and positions, shown until a usable camera supplies its own values through
// OnSettingsReloaded.
void CCameraNetWBDlg::InitControls() {
  SetSliderRange(this, kIdWbTemp, 2000, 15000);
  SetSliderRange(this, kIdWbTint, 200, 2500);
  ShowSlider(this, kIdWbTemp, kIdWbTempText, int(kDefaultTemperature));
  ShowSlider(this, kIdWbTint, kIdWbTintText, 1000);
}

// Enables the controls from the device's abilities first and reads the values last.
// OnSettingsReloaded may then lock the sliders for a running automatic balance; in the reverse
// order the loop below would unlock them again.
void CCameraNetWBDlg::RefreshFromCamera() {
  const bool usable = Usable();
  const bool on = usable && state->colorMode == 1 && Adjustable();
  const bool modeFree = usable && !Param(this, kParMode).readOnly;
  const bool check = state->harvexDevice.flags & kHarvexCheckWb;
  for (int id : {kIdWbTemp, kIdWbTint, kIdWbDefaults}) EnableSectionControl(this, id, on);
  EnableSectionControl(this, kIdWbOnce, on && !check && modeFree);
  EnableSectionControl(this, kDeviceWbAuto, on && check && modeFree);
  if (usable) OnSettingsReloaded(false);
}

// Each value is shown only if its read succeeds, so a failed read leaves the earlier position in
// place. Automatic mode is read just for the variant with the check box.
void CCameraNetWBDlg::OnSettingsReloaded(bool) {
  if (!Usable()) return;
  int t = Param(this, kParTemp).def, n = Param(this, kParTint).def;
  if (GetDevicePara(this, kParTemp, t)) ShowSlider(this, kIdWbTemp, kIdWbTempText, t);
  if (GetDevicePara(this, kParTint, n)) ShowSlider(this, kIdWbTint, kIdWbTintText, n);
  int automatic = 0;
  if (check_ && GetDevicePara(this, kParMode, automatic)) {
    SetSectionCheck(this, kDeviceWbAuto, automatic != 0);
    // The sliders follow the camera only while the automatic balance is off.
    if (automatic && SectionControlEnabled(this, kIdWbTemp)) {
      EnableSectionControl(this, kIdWbTemp, false);
      EnableSectionControl(this, kIdWbTint, false);
    }
  }
}

// The number follows the handle even without a usable camera; the device write is the part that
// depends on Usable.
void CCameraNetWBDlg::Moved(int slider, int position) {
  SetSectionText(this, slider == kIdWbTemp ? kIdWbTempText : kIdWbTintText, QString::number(position));
  if (Usable()) PutDevicePara(this, slider == kIdWbTemp ? kParTemp : kParTint, position);
}

// Reads the parameter back after a drag and shows what the device reports, which may differ from
// the position sent. Qt clears the slider's down state before it emits sliderReleased, so Held
// does not block this update.
void CCameraNetWBDlg::Released(int slider) {
  if (!Usable()) return;
  const int parameter = slider == kIdWbTemp ? kParTemp : kParTint;
  int value = Param(this, parameter).def;
  if (GetDevicePara(this, parameter, value) && !Held(this, slider))
    ShowSlider(this, slider, slider == kIdWbTemp ? kIdWbTempText : kIdWbTintText, value);
}

// Writes the device's own defaults, not the starting values of InitControls, and leaves the
// balance mode as it is.
void CCameraNetWBDlg::Defaults() {
  if (!Usable() || !Adjustable()) return;
  const int t = Param(this, kParTemp).def, n = Param(this, kParTint).def;
  PutDevicePara(this, kParTemp, t);
  PutDevicePara(this, kParTint, n);
  ShowSlider(this, kIdWbTemp, kIdWbTempText, t);
  ShowSlider(this, kIdWbTint, kIdWbTintText, n);
}

// Shows a value reported for a parameter without writing it back. A slider being dragged is
// skipped, and Released reads the value again when the drag ends.
void CCameraNetWBDlg::OnParameter(int parameter, int value) {
  if (parameter == kParTemp && !Held(this, kIdWbTemp)) ShowSlider(this, kIdWbTemp, kIdWbTempText, value);
  if (parameter == kParTint && !Held(this, kIdWbTint)) ShowSlider(this, kIdWbTint, kIdWbTintText, value);
}

// ---- second library: gains ------------------------------------------------------------------

bool CCameraNetGainWBDlg::BuildTemplate(int) {
  // The variant decides the extra controls: mode radios above the gains, or a button or check box
  // below them. With radios the gains start at y = 19 and the section is 87 high, otherwise they
  // start at 5 and it is 73 high.
  int y = 5;
  if (variant_ == kModeRadios) AddModeRadios(this, y, [this](int m) { SetMode(m); });
  AddGainRows(this, y, true, [this](int i, int p) { Moved(i, p); }, [this](int i) { Released(i); });
  y += 2;
  if (variant_ == kOnceButton) {
    AddSectionButton(this, kIdWbOnce, "White Balance", 7, y, 80, 14, [this] {
      if (Usable()) PutDevicePara(this, kParMode, 1);
    });
  } else if (variant_ == kAutoCheck) {
    AddSectionCheck(this, kDeviceWbAuto, "Auto White Balance", 7, y + 2, 90, 10, [this] {
      if (Usable()) PutDevicePara(this, kParMode, SectionChecked(this, kDeviceWbAuto) ? 1 : 0);
    });
  }
  AddSectionButton(this, kIdWbDefaults, "Defaults", 113, y, 60, 14, [this] { Defaults(); });
  AddAnchors(kDeviceWbAnchors, std::size(kDeviceWbAnchors));
  static const AnchorPair buttons[] = {{kIdWbDefaults, AnchorRight}};
  AddAnchors(buttons, std::size(buttons));
  SizeSection(this, 180, y + 18);
  return true;
}

bool CCameraNetGainWBDlg::Usable() const { return HarvexOpen(this) && (state->harvexDevice.flags & kHarvexWbGains); }

bool CCameraNetGainWBDlg::AnyAdjustable() const { return adjustable_[0] || adjustable_[1] || adjustable_[2]; }

void CCameraNetGainWBDlg::InitControls() {
  for (int i = 0; i < 3; ++i) ShowSlider(this, kIdGainSliders[i], kIdGainTexts[i], 0);
}

// On kHarvex4k cameras the gains can be moved in mode 0, "Manual", alone. On the others the mode
// is ignored and adjustable_ decides by itself, so RefreshFromCamera must fill adjustable_ before
// calling this.
void CCameraNetGainWBDlg::EnableSliders(int mode) {
  const bool modes = state->harvexDevice.flags & kHarvex4k;
  for (int i = 0; i < 3; ++i)
    EnableSectionControl(this, kIdGainSliders[i], adjustable_[size_t(i)] && (!modes || mode == 0));
}

// Changes the display only; writing the mode to the device is left to the caller.
void CCameraNetGainWBDlg::ShowMode(int mode) {
  CheckMode(this, mode);
  EnableSliders(mode);
}

void CCameraNetGainWBDlg::RefreshFromCamera() {
  const bool usable = Usable();
  const uint32_t f = state->harvexDevice.flags;
  // Cleared first because the loop below does not run without a usable camera, and flags from the
  // previous camera would otherwise keep the sliders enabled.
  adjustable_.fill(false);
  for (int i = 0; usable && i < 3; ++i) {
    const HarvexParamInfo& d = Param(this, kParGain[i]);
    adjustable_[size_t(i)] = !d.readOnly;
    // The range goes in before the value, or a value outside the old range would be clamped when
    // shown.
    SetSliderRange(this, kIdGainSliders[i], d.min, d.max);
    int v = d.def;
    if (GetDevicePara(this, kParGain[i], v)) ShowSlider(this, kIdGainSliders[i], kIdGainTexts[i], v);
  }
  const bool modeFree = usable && !Param(this, kParMode).readOnly;
  int mode = 0;
  // The device's mode counts if the camera has modes and the read succeeds; in any other case the
  // radios keep their state and supply the mode for EnableSliders.
  if (usable && (f & kHarvex4k) && GetDevicePara(this, kParMode, mode)) CheckMode(this, mode);
  else mode = CheckedMode(this);
  EnableSliders(mode);
  for (int id : {kIdWbGlobal, kIdWbManual, kIdWbRoi}) EnableSectionControl(this, id, usable && (f & kHarvex4k));
  EnableSectionControl(this, kIdWbDefaults, usable && (modeFree || AnyAdjustable()));
  // kHarvexCheckWb selects which of the two controls is live, so the one-time button and the check
  // box are never enabled together. Both also need a writable mode and at least one gain that can
  // be changed.
  EnableSectionControl(this, kIdWbOnce, modeFree && !(f & kHarvexCheckWb) && AnyAdjustable());
  EnableSectionControl(this, kDeviceWbAuto, modeFree && (f & kHarvexCheckWb) && AnyAdjustable());
}

// The device gets the mode first, then the radios and sliders follow, and last the pane is told so
// that the region overlay can match the new mode.
void CCameraNetGainWBDlg::SetMode(int mode) {
  if (!Usable() || !(state->harvexDevice.flags & kHarvex4k)) return;
  PutDevicePara(this, kParMode, mode);
  ShowMode(mode);
  NotifyRoiOverlay(this);
}

void CCameraNetGainWBDlg::Moved(int colour, int position) {
  SetSectionText(this, kIdGainTexts[colour], QString::number(position));
  if (Usable() && adjustable_[size_t(colour)]) PutDevicePara(this, kParGain[colour], position);
}

void CCameraNetGainWBDlg::Released(int colour) {
  if (!Usable() || !adjustable_[size_t(colour)]) return;
  int value = Param(this, kParGain[colour]).def;
  if (GetDevicePara(this, kParGain[colour], value) && !Held(this, kIdGainSliders[colour]))
    ShowSlider(this, kIdGainSliders[colour], kIdGainTexts[colour], value);
}

// Resets just the gains that can be written. The mode is restored only in the variant with radios,
// and only if it differs from the checked one, which avoids a needless write and overlay update.
void CCameraNetGainWBDlg::Defaults() {
  if (!Usable()) return;
  for (int i = 0; i < 3; ++i) {
    if (!adjustable_[size_t(i)]) continue;
    const int def = Param(this, kParGain[i]).def;
    PutDevicePara(this, kParGain[i], def);
    ShowSlider(this, kIdGainSliders[i], kIdGainTexts[i], def);
  }
  const HarvexParamInfo& mode = Param(this, kParMode);
  if (variant_ == kModeRadios && !mode.readOnly && CheckedMode(this) != mode.def) {
    ShowMode(mode.def);
    NotifyRoiOverlay(this);
    PutDevicePara(this, kParMode, mode.def);
  }
}

void CCameraNetGainWBDlg::OnParameter(int parameter, int value) {
  for (int i = 0; i < 3; ++i)
    if (parameter == kParGain[i] && !Held(this, kIdGainSliders[i]))
      ShowSlider(this, kIdGainSliders[i], kIdGainTexts[i], value);
}

// ---- colour temperature: UVC devices and second-library cameras with UVC-style controls -------

bool CCameraWBUvcDlg::BuildTemplate(int) {
  int y = 5;
  AddSectionLabel(this, 0, "Temperature:", 7, y + 2, 50, 10);
  AddSectionSlider(this, kIdWbTemp, 58, y, 85, 14, [this](int p) { Moved(p); });
  AddSectionLabel(this, kIdWbTempText, "0", 145, y + 2, 28, 10, Qt::AlignRight);
  y += 18;
  AddSectionCheck(this, kDeviceWbAuto, "Auto White Balance", 7, y + 2, 90, 10, [this] { AutoClicked(); });
  AddSectionButton(this, kIdWbDefaults, "Defaults", 113, y, 60, 14, [this] { Defaults(); });
  AddAnchors(kDeviceWbAnchors, std::size(kDeviceWbAnchors));
  static const AnchorPair buttons[] = {{kIdWbDefaults, AnchorRight}};
  AddAnchors(buttons, std::size(buttons));
  SizeSection(this, 180, y + 18);
  return true;
}


// These cameras belong to the second library but carry the kHarvexUvcControls flag; their values
// go through the parameter calls and not through the UVC interfaces.
bool CCameraWBUvcDlg::Harvex() const { return HarvexOpen(this) && (state->harvexDevice.flags & kHarvexUvcControls); }

void CCameraWBUvcDlg::Show(int value) { ShowSlider(this, kIdWbTemp, kIdWbTempText, value); }

// Starts the one-second poll, owned by the dialog and ended with it. Call this once per dialog, as
// each call adds another timer.
void CCameraWBUvcDlg::InitControls() {
  SetSliderRange(this, kIdWbTemp, 2000, 15000);
  Show(int(kDefaultTemperature));
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { Poll(); });
  timer->start(1000);
}

void CCameraWBUvcDlg::RefreshFromCamera() {
  // Zero stands for "no white balance control". It is set before the query so that a failed one
  // leaves the UVC controls disabled and stops Poll from reading.
  capabilities_ = 0;
  if (Uvc()) {
    UvcWhiteBalance wb(state->engineHandle);
    long lo = 0, hi = 0, step = 0, def = 0, caps = 0;
    if (SUCCEEDED(wb.Range(&lo, &hi, &step, &def, &caps))) min_ = lo, max_ = hi, default_ = def, capabilities_ = caps;
    long value = 0, flags = 0;
    bool automatic = false;
    if (capabilities_ && SUCCEEDED(wb.Get(&value, &flags))) {
      SetSliderRange(this, kIdWbTemp, int(min_), int(max_));
      Show(int(value));
      automatic = flags & kUvcAuto;
    }
    SetSectionCheck(this, kDeviceWbAuto, capabilities_ && automatic);
    // The check box needs a device that can do both modes, as there is nothing to switch
    // otherwise. A device with manual mode alone gets a live slider and Defaults button but a
    // disabled check box.
    EnableSectionControl(this, kDeviceWbAuto, (capabilities_ & kUvcAuto) && (capabilities_ & kUvcManual));
    EnableSectionControl(this, kIdWbTemp, (capabilities_ & kUvcManual) && !automatic);
    EnableSectionControl(this, kIdWbDefaults, capabilities_ & kUvcManual);
    return;
  }
  if (Harvex()) {
    const HarvexParamInfo& t = Param(this, kParTemp);
    const HarvexParamInfo& mode = Param(this, kParMode);
    SetSliderRange(this, kIdWbTemp, t.min, t.max);
    int value = t.def;
    if (GetDevicePara(this, kParTemp, value)) Show(value);
    int automatic = mode.def;
    if (!mode.readOnly) {
      // Preset to 1 so that a failed read counts as automatic and keeps the slider locked. A
      // read-only mode is not read at all; its default is taken as the current state.
      automatic = 1;
      GetDevicePara(this, kParMode, automatic);
    }
    SetSectionCheck(this, kDeviceWbAuto, automatic != 0);
    EnableSectionControl(this, kDeviceWbAuto, !mode.readOnly);
    EnableSectionControl(this, kIdWbTemp, !t.readOnly && !automatic);
    EnableSectionControl(this, kIdWbDefaults, !(t.readOnly && mode.readOnly));
    return;
  }
  for (int id : {kIdWbTemp, kDeviceWbAuto, kIdWbDefaults}) EnableSectionControl(this, id, false);
}

// Follows the value that a UVC device changes by itself in automatic mode, and mode changes made
// elsewhere. The position is skipped during a drag, but the check box and the slider's enabled
// state are still updated. If the device reports neither flag, both stay as they are.
void CCameraWBUvcDlg::Poll() {
  if (!Uvc() || state->colorMode != 1 || !capabilities_) return;
  UvcWhiteBalance wb(state->engineHandle);
  long value = 0, flags = 0;
  if (FAILED(wb.Get(&value, &flags))) return;
  if (!Held(this, kIdWbTemp)) Show(int(value));
  if (flags & kUvcAuto) {
    SetSectionCheck(this, kDeviceWbAuto, true);
    EnableSectionControl(this, kIdWbTemp, false);
  } else if (flags & kUvcManual) {
    SetSectionCheck(this, kDeviceWbAuto, false);
    EnableSectionControl(this, kIdWbTemp, true);
  }
}

void CCameraWBUvcDlg::OnActivityChanged(int, uint32_t bits) {
  if (bits & kRefreshBits) Poll();
}

void CCameraWBUvcDlg::AutoClicked() {
  const bool on = SectionChecked(this, kDeviceWbAuto);
  if (Uvc() && (capabilities_ & kUvcAuto)) {
    // The interface takes value and mode in one call, so default_ goes along as the value in both
    // directions. The slider is not moved here; the next Poll shows what the device then reports.
    // The temporary object releases its interface at the end of the statement.
    UvcWhiteBalance(state->engineHandle).Set(default_, on ? kUvcAuto : kUvcManual);
    EnableSectionControl(this, kIdWbTemp, !on);
  } else if (Harvex() && !Param(this, kParMode).readOnly) {
    PutDevicePara(this, kParMode, on ? 1 : 0);
    EnableSectionControl(this, kIdWbTemp, !on);
  }
}

void CCameraWBUvcDlg::Moved(int position) {
  SetSectionText(this, kIdWbTempText, QString::number(position));
  // A position is sent together with the manual flag, so moving the slider also puts a UVC device
  // into manual mode. The Harvex path writes the temperature alone.
  if (Uvc() && (capabilities_ & kUvcManual)) UvcWhiteBalance(state->engineHandle).Set(position, kUvcManual);
  else if (Harvex()) PutDevicePara(this, kParTemp, position);
}

// For UVC, the default temperature is sent with the automatic flag, so the section ends with the
// box checked and the slider locked. For Harvex, mode and temperature are each reset if writable.
void CCameraWBUvcDlg::Defaults() {
  if (Uvc() && (capabilities_ & kUvcManual)) {
    // A default the device places outside its own range is not used.
    const long value = default_ >= min_ && default_ <= max_ ? default_ : kDefaultTemperature;
    UvcWhiteBalance(state->engineHandle).Set(value, kUvcAuto);
    Show(int(value));
    SetSectionCheck(this, kDeviceWbAuto, true);
    EnableSectionControl(this, kIdWbTemp, false);
    return;
  }
  if (!Harvex()) return;
  const HarvexParamInfo& t = Param(this, kParTemp);
  const HarvexParamInfo& mode = Param(this, kParMode);
  if (!mode.readOnly) {
    PutDevicePara(this, kParMode, mode.def);
    SetSectionCheck(this, kDeviceWbAuto, mode.def != 0);
  }
  if (!t.readOnly) {
    PutDevicePara(this, kParTemp, t.def);
    Show(t.def);
  }
  if (mode.def != 0) EnableSectionControl(this, kIdWbTemp, false);
}

// ---- engine families: fbs and his -----------------------------------------------------------

bool CCameraWBFbsHisBaseDlg::BuildTemplate(int templateId) {
  templateId_ = templateId;
  int y = 5;
  AddModeRadios(this, y, [this](int m) { SetMode(m); });
  AddGainRows(this, y, ThreeGains(), [this](int i, int p) { Moved(i, p); }, [this](int i) {
    if (His()) Send(i);  // the last position once more
  });
  y += 2;
  if (!ThreeGains()) {
    // Works in "ROI" mode alone and writes mode 2 once more, although it is already set, to ask
    // for the balance again. ApplyMode keeps the button disabled in the other modes.
    AddSectionButton(this, kIdWbOnce, "White Balance", 7, y, 80, 14, [this] {
      if (!SectionChecked(this, kIdWbRoi)) return;
      if (Fbs()) trelvo_put_fbs(state->engineHandle, kFbsMode, 2);
      else if (His()) trelvo_put_his(state->engineHandle, kHisMode, 2);
    });
  }
  AddSectionButton(this, kIdWbDefaults, "Defaults", 113, y, 60, 14, [this] { Defaults(); });
  AddAnchors(kDeviceWbAnchors, std::size(kDeviceWbAnchors));
  static const AnchorPair buttons[] = {{kIdWbDefaults, AnchorRight}};
  AddAnchors(buttons, std::size(buttons));
  SizeSection(this, 180, y + 18);
  return true;
}


// Looks for this dialog among the pane's groups. No pane, or a dialog that is not one of its
// groups, counts as collapsed, which keeps ReadGains from polling a his device in "Global Auto".
bool CCameraWBFbsHisBaseDlg::Expanded() const {
  CTaskGroupPane* tasks = pane ? pane->Tasks() : nullptr;
  if (!tasks) return false;
  for (int g = 0; g < tasks->GroupCount(); ++g)
    if (tasks->GroupWindow(g) == this) return !tasks->IsCollapsed(g);
  return false;
}

// The sliders are held at 0 with an empty range until RefreshFromCamera has read the real one.
void CCameraWBFbsHisBaseDlg::InitControls() {
  for (int i = 0; i < 3; ++i) {
    SetSliderRange(this, kIdGainSliders[i], 0, 0);
    ShowSlider(this, kIdGainSliders[i], kIdGainTexts[i], 0);
  }
  // The reads begin a moment after the pane is built.
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, [this] { ReadGains(); });
  // The first read comes about 1250 ms after this call: 250 ms until the timer starts and then its
  // first full interval. Passing the timer as context cancels the delayed start if the dialog is
  // destroyed before then.
  QTimer::singleShot(250, poll, [poll] { poll->start(1000); });
}

// Values (and with `ranges` the ranges and defaults) of the device; false when a read failed.
bool CCameraWBFbsHisBaseDlg::ReadValues(bool ranges) {
  TrelvoSource* s = state->engineHandle;
  // Reads go into a copy, and value_ is replaced only after every read has succeeded, so a failure
  // halfway cannot mix old and new gains. Ranges are stored as they arrive and may have changed
  // even when the result is false.
  int32_t v[3] = {value_[0], value_[1], value_[2]};
  if (Fbs()) {
    if (ranges) {
      min_ = {0, 0, 0};
      max_ = {63, 0, 63};
      def_ = {kFbsDefaults[0], 0, kFbsDefaults[2]};
    }
    if (trelvo_get_fbs(s, kFbsRed, &v[0]) < 0 || trelvo_get_fbs(s, kFbsBlue, &v[2]) < 0) return false;
  } else if (NewerHis()) {
    if (ranges) {
      int32_t lo = 0, hi = 0, def = 0;
      if (trelvo_range_his(s, kHisMode, &lo, &hi, &def) >= 0) modeMin_ = lo, modeMax_ = hi, modeDef_ = def;
      // A range query that fails leaves that colour's earlier range and default in place.
      for (int i = 0; i < 3; ++i)
        if (trelvo_range_his(s, kHisGain[i], &lo, &hi, &def) >= 0) min_[size_t(i)] = lo, max_[size_t(i)] = hi, def_[size_t(i)] = def;
    }
    // Red, blue, then green, a moment apart: the device answers one read at a time.
    for (int i : {0, 2, 1}) {
      if (trelvo_get_his(s, kHisGain[i], &v[i]) < 0) return false;
      // No pause follows green, the last read of the three.
      if (i != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (His()) {
    if (ranges) {
      int32_t lo = 0, hi = 0, def = 0;
      if (trelvo_range_his(s, kHisPacked, &lo, &hi, &def) >= 0) {
        // Ranges are packed like the values. A maximum of 0xFF80, for example, gives red 128 and
        // blue 255; green has no place in this format and stays 0.
        min_ = {lo & 0xFF, 0, (lo >> 8) & 0xFF};
        max_ = {hi & 0xFF, 0, (hi >> 8) & 0xFF};
        def_ = {def & 0xFF, 0, (def >> 8) & 0xFF};
      }
    }
    int32_t packed = 0;
    if (trelvo_get_his(s, kHisPacked, &packed) < 0) return false;
    v[0] = packed & 0xFF, v[2] = (packed >> 8) & 0xFF;
  } else {
    return false;
  }
  value_ = {v[0], v[1], v[2]};
  return true;
}

void CCameraWBFbsHisBaseDlg::ShowValues() {
  for (int i = 0; i < 3; ++i) ShowSlider(this, kIdGainSliders[i], kIdGainTexts[i], value_[size_t(i)]);
}

// Brings the display in line with a mode without writing it to the device. SetMode calls it after
// its write, and the refresh methods after their read.
void CCameraWBFbsHisBaseDlg::ApplyMode(int mode) {
  CheckMode(this, mode);
  for (int id : kIdGainSliders) EnableSectionControl(this, id, mode == 0);
  EnableSectionControl(this, kIdWbOnce, !ThreeGains() && mode == 2);
  NotifyRoiOverlay(this);
}

void CCameraWBFbsHisBaseDlg::RefreshFromCamera() {
  const bool on = Fbs() || His();
  for (int id : {kIdWbGlobal, kIdWbManual, kIdWbRoi, kIdWbDefaults}) EnableSectionControl(this, id, on);
  if (!on) {
    for (int id : {kIdGainSliders[0], kIdGainSliders[1], kIdGainSliders[2], kIdWbOnce})
      EnableSectionControl(this, id, false);
    return;
  }
  // The result is not needed: after a failed read value_ still holds the last good gains, and
  // those are shown. The ranges are applied before the values so that the sliders do not clamp
  // them.
  ReadValues(true);
  for (int i = 0; i < 3; ++i) SetSliderRange(this, kIdGainSliders[i], min_[size_t(i)], max_[size_t(i)]);
  ShowValues();
  // Preset to 1, so an unreadable mode is shown as "Global Auto" with the gains locked.
  int32_t mode = 1;
  if (Fbs()) trelvo_get_fbs(state->engineHandle, kFbsMode, &mode);
  else trelvo_get_his(state->engineHandle, kHisMode, &mode);
  ApplyMode(mode);
}

// Rereads gains and mode after a reload, but not the ranges, which stay as RefreshFromCamera read
// them.
void CCameraWBFbsHisBaseDlg::OnSettingsReloaded(bool) {
  if (!NewerHis()) return;
  int32_t mode = 1;
  if (ReadValues(false)) ShowValues();
  trelvo_get_his(state->engineHandle, kHisMode, &mode);
  ApplyMode(mode);
}

void CCameraWBFbsHisBaseDlg::SetMode(int mode) {
  if (Fbs()) trelvo_put_fbs(state->engineHandle, kFbsMode, mode);
  else if (His()) trelvo_put_his(state->engineHandle, kHisMode, mode);
  else return;
  ApplyMode(mode);
}

// Sends from value_, so callers must store the new gain there first. In the fbs family a call for
// green does nothing.
void CCameraWBFbsHisBaseDlg::Send(int colour) {
  TrelvoSource* s = state->engineHandle;
  if (Fbs()) {
    if (colour != 1) trelvo_put_fbs(s, colour == 0 ? kFbsRed : kFbsBlue, value_[size_t(colour)]);
  } else if (NewerHis()) {
    trelvo_put_his(s, kHisGain[colour], value_[size_t(colour)]);
  } else if (His()) {
    // One number carries both gains, so either colour's change sends the two together. Red 32 and
    // blue 20 give 20 * 256 + 32 = 5152, which ReadValues splits back into 32 and 20.
    trelvo_put_his(s, kHisPacked, value_[2] * 256 + value_[0]);
  }
}

void CCameraWBFbsHisBaseDlg::Moved(int colour, int position) {
  SetSectionText(this, kIdGainTexts[colour], QString::number(position));
  value_[size_t(colour)] = position;
  Send(colour);
}

void CCameraWBFbsHisBaseDlg::Defaults() {
  if (!Fbs() && !His()) return;
  // Must come before the writes, because Send takes its numbers from value_.
  value_ = def_;
  ShowValues();
  if (Fbs()) {
    Send(0), Send(2);
  } else if (NewerHis()) {
    for (int i = 0; i < 3; ++i) Send(i);
    SetMode(modeDef_);
  } else {
    // One call is enough here, since the packed write contains blue as well as red.
    Send(0);
  }
}

// Timer step that follows gains set by the device itself. "Manual" is not polled, because there
// the sliders determine the values. In "ROI" both families are read; in "Global Auto" the fbs
// family is always read, but his only while the section is expanded.
void CCameraWBFbsHisBaseDlg::ReadGains() {
  const bool global = SectionChecked(this, kIdWbGlobal), roi = SectionChecked(this, kIdWbRoi);
  if (!(Fbs() || His()) || !(roi || (global && (Fbs() || Expanded())))) return;
  // The earlier gains are kept for comparison, so that only the rows that really changed are
  // redrawn.
  const std::array<int, 3> before = value_;
  if (!ReadValues(false)) return;
  for (int i = 0; i < 3; ++i)
    if (value_[size_t(i)] != before[size_t(i)]) ShowSlider(this, kIdGainSliders[i], kIdGainTexts[i], value_[size_t(i)]);
}

// Links each section name to a function that creates its dialog for a given camera state. The
// names are lookup keys and must match those used by whoever asks the table; the two integer
// arguments are not used by these sections.
void RegisterWhiteBalanceDeviceSections(CameraSectionTable& table) {
  table.Add("CCameraNetOnceWBDlg", [](CameraControlState* s, int, int) { return new CCameraNetOnceWBDlg(s); });
  table.Add("CCameraNetCheckWBDlg", [](CameraControlState* s, int, int) { return new CCameraNetCheckWBDlg(s); });
  table.Add("CCameraNetOnceGainWBDlg", [](CameraControlState* s, int, int) { return new CCameraNetOnceGainWBDlg(s); });
  table.Add("CCameraNetCheckGainWBDlg",
            [](CameraControlState* s, int, int) { return new CCameraNetCheckGainWBDlg(s); });
  table.Add("CCameraNetHisWBDlg", [](CameraControlState* s, int, int) { return new CCameraNetHisWBDlg(s); });
  table.Add("CCameraWBUvcDlg", [](CameraControlState* s, int, int) { return new CCameraWBUvcDlg(s); });
  table.Add("CCameraWBFamilyDlg", [](CameraControlState* s, int, int) { return new CCameraWBFamilyDlg(s); });
  table.Add("CCameraWBHisDlg", [](CameraControlState* s, int, int) { return new CCameraWBHisDlg(s); });
}
