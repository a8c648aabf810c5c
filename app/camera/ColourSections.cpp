/*
 * Shows sliders for hue, saturation, brightness, contrast and gamma and moves their values between
 * the panel and whichever backend holds the open camera. One class serves three variants: its
 * refresh sets slider ranges and enabled states, then shows the values it reads, while a slider
 * move goes through Moved to Send. Read and Send choose the backend on each call, so the code
 * around them works with value indexes alone. The row table ties an index to its controls, backend
 * numbers and fallback range. The availability and default arrays are filled during a refresh, and
 * the UVC paths depend on them.
 */
#include "app/camera/ColourSections.h"

#include "app/camera/HarvexEntries.h"
#include "app/camera/SectionControls.h"
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"
#include "sdk/include/ICam.h"

#include <QSlider>

namespace {
constexpr int kDefaultsButton = 1024;
// Activity notifications that carry neither of these two bits are ignored by OnActivityChanged.
constexpr uint32_t kColourRefreshBits = 0x22;

// One row per value: its control ids, its number in each backend and its fallback range. An fbs
// number of -1 means fbs devices lack the value, so the fbs loops must skip that row.
struct ValueRow {
  int slider, text;
  const char* label;
  int harvex, his;
  long amp;
  int fbs;
  int min, max, def;    // when the backend gives none
  int fbsMax, fbsDef;   // fbs devices
  bool colourOnly;
};
// Rows are indexed by HsbValue, so their order must match the enum. Reordering one without the
// other would send, for example, a saturation to the hue control.
constexpr ValueRow kHsbRows[kHsbCount] = {
    {1388, 1391, "Hue:", kHarvexParaHue, 31, 2, -1, -180, 180, 0, 0, 0, true},
    {1227, 1211, "Saturation:", kHarvexParaSaturation, 23, 3, 66, 0, 255, 128, 15, 8, true},
    {1389, 1393, "Brightness:", kHarvexParaBrightness, 26, 0, -1, -255, 255, 0, 0, 0, true},
    {1223, 1208, "Contrast:", kHarvexParaContrast, 25, 1, 67, -255, 255, 0, 15, 8, false},
    {1217, 1203, "Gamma:", kHarvexParaGamma, 24, 5, 72, 20, 180, 100, 63, 32, false},
};

HRESULT SdkGet(ICam* c, int v, int* out) {
  switch (v) {
    case kHue: return c->get_Hue(out);
    case kSaturation: return c->get_Saturation(out);
    case kBrightness: return c->get_Brightness(out);
    case kContrast: return c->get_Contrast(out);
    default: return c->get_Gamma(out);
  }
}
void SdkPut(ICam* c, int v, int value) {
  switch (v) {
    case kHue: c->put_Hue(value); break;
    case kSaturation: c->put_Saturation(value); break;
    case kBrightness: c->put_Brightness(value); break;
    case kContrast: c->put_Contrast(value); break;
    default: c->put_Gamma(value); break;
  }
}

// The numbered video-amplifier interface of an engine device, released after each use.
struct Amp {
  // The pointer is null when there is no source or the interface is not provided, so users test p
  // before calling through it. The destructor gives back the reference taken here, which makes a
  // local Amp enough for one call.
  explicit Amp(TrelvoSource* s)
      : p(static_cast<IAMVideoProcAmp*>(s ? trelvo_get_interface(s, &IID_IAMVideoProcAmp) : nullptr)) {}
  ~Amp() {
    if (p) p->Release();
  }
  IAMVideoProcAmp* p;
};
}  // namespace

// Rows are stacked 16 units apart from y = 5, and the section height follows from the number of
// rows. Five rows end at y = 85 and give a height of 105; the three fbs rows end at 53 and give
// 73.
bool CCameraHsbBaseDlg::BuildTemplate(int) {
  int y = 5;
  for (int v = kHue; v < kHsbCount; ++v) {
    if (variant_ == 2 && kHsbRows[v].fbs < 0) continue;  // fbs devices: saturation, contrast, gamma
    AddSectionLabel(this, 0, kHsbRows[v].label, 7, y + 2, 44, 10);
    AddSectionSlider(this, kHsbRows[v].slider, 52, y, 95, 14, [this, v](int p) { Moved(v, p); });
    // Release is handled apart from movement because reports from the camera are held back during
    // a drag and the final value has to be fetched afterwards.
    connect(qobject_cast<QSlider*>(Control(kHsbRows[v].slider)), &QSlider::sliderReleased, this,
            [this, v] { Released(v); });
    AddSectionLabel(this, kHsbRows[v].text, "0", 148, y + 2, 25, 10, Qt::AlignRight);
    y += 16;
  }
  AddSectionButton(this, kDefaultsButton, "Defaults", 65, y + 2, 50, 14, [this] { Defaults(); });
  static const AnchorPair anchors[] = {{1388, AnchorStretch}, {1227, AnchorStretch}, {1389, AnchorStretch},
                                       {1223, AnchorStretch}, {1217, AnchorStretch}, {1391, AnchorRight},
                                       {1211, AnchorRight},   {1393, AnchorRight},   {1208, AnchorRight},
                                       {1203, AnchorRight},   {kDefaultsButton, AnchorCenter}};
  AddAnchors(anchors, std::size(anchors));
  SizeSection(this, 180, y + 20);
  return true;
}

bool CCameraHsbBaseDlg::Harvex() const { return state->backendKind == kBackendHarvex && state->camera; }
// Covers every open engine device that is not fbs, so the his family is included as well as plain
// UVC devices.
bool CCameraHsbBaseDlg::UvcDevice() const {
  return state->backendKind == kBackendEngine && state->engineHandle && !(state->familyFlags & kFamilyFbs);
}

bool CCameraHsbBaseDlg::Settable(int v) const {
  if (Harvex()) return !state->harvexDevice.params[kHsbRows[v].harvex].readOnly;
  return variant_ == 1 ? available_[size_t(v)] : true;
}

void CCameraHsbBaseDlg::Show(int v, int value) {
  SetSliderPosition(this, kHsbRows[v].slider, value);
  // Variant 0 shows gamma as a factor, so 100 appears as "1.00" and 180 as "1.80". The other
  // variants show the raw number, as do the other four values.
  const QString text = v == kGamma && variant_ == 0 ? QString::asprintf("%.2f", value / 100.0) : QString::number(value);
  SetSectionText(this, kHsbRows[v].text, text);
}

void CCameraHsbBaseDlg::SetRange(int v, int lo, int hi) { SetSliderRange(this, kHsbRows[v].slider, lo, hi); }

void CCameraHsbBaseDlg::ShowDefaults() {
  for (int v = variant_ == 2 ? kSaturation : kHue; v < kHsbCount; ++v) {
    if (variant_ == 2 && v == kBrightness) continue;
    Show(v, variant_ == 2 ? kHsbRows[v].fbsDef : kHsbRows[v].def);
  }
}

// Sets up the panel before any device is consulted. Clearing the availability flags keeps Moved
// from sending to a UVC device until a refresh has probed it.
void CCameraHsbBaseDlg::InitControls() {
  for (int v = kHue; v < kHsbCount; ++v) {
    if (variant_ == 2) {
      if (kHsbRows[v].fbs >= 0) SetRange(v, 0, kHsbRows[v].fbsMax);
    } else {
      SetRange(v, kHsbRows[v].min, kHsbRows[v].max);
    }
  }
  available_.fill(false);
  ShowDefaults();
}

// Fetches one value from the active backend and returns false if none answers. The harvex, fbs and
// engine branches leave the argument untouched on failure, so callers can preload it with the
// number to show instead.
bool CCameraHsbBaseDlg::Read(int v, int& value) {
  if (ICam* cam = SectionSdkCamera(state)) return SUCCEEDED(SdkGet(cam, v, &value));
  if (Harvex()) {
    const HarvexEntries* hx = SectionHarvex(this);
    int32_t x = value;
    if (!hx || !hx->getPara || hx->getPara(state->camera, kHsbRows[v].harvex, &x) < 0) return false;
    value = x;
    return true;
  }
  if (Fbs()) {
    int32_t x = 0;
    if (trelvo_get_fbs(state->engineHandle, kHsbRows[v].fbs, &x) < 0) return false;
    value = x;
    return true;
  }
  if (UvcDevice()) {
    // Devices with this flag are addressed through the numbered his calls; other non-fbs engine
    // devices go through the video-amplifier interface. Probe and Send make the same split, and
    // the three must agree.
    if (state->familyFlags & kFamilyHisGen10) {
      int32_t x = 0;
      if (trelvo_get_his(state->engineHandle, kHsbRows[v].his, &x) < 0) return false;
      value = x;
      return true;
    }
    Amp amp(state->engineHandle);
    long x = 0, flags = 0;
    if (!amp.p || FAILED(amp.p->Get(kHsbRows[v].amp, &x, &flags))) return false;
    value = int(x);
    return true;
  }
  return false;
}

// Writes one value and drops the result. It checks neither read-only nor colour mode, so that
// filtering belongs to the callers.
void CCameraHsbBaseDlg::Send(int v, int value) {
  if (ICam* cam = SectionSdkCamera(state)) {
    SdkPut(cam, v, value);
  } else if (Harvex()) {
    if (const HarvexEntries* hx = SectionHarvex(this); hx && hx->putPara)
      hx->putPara(state->camera, kHsbRows[v].harvex, value);
  } else if (Fbs()) {
    trelvo_put_fbs(state->engineHandle, kHsbRows[v].fbs, value);
  } else if (UvcDevice()) {
    if (state->familyFlags & kFamilyHisGen10) {
      trelvo_put_his(state->engineHandle, kHsbRows[v].his, value);
    } else {
      Amp amp(state->engineHandle);
      // The manual flag accompanies the value because Set takes the control mode together with the
      // number.
      if (amp.p) amp.p->Set(kHsbRows[v].amp, value, kUvcManual);
    }
  }
}

void CCameraHsbBaseDlg::ReadValues() {
  for (int v = kHue; v < kHsbCount; ++v) {
    if (variant_ == 1 && !available_[size_t(v)]) continue;
    // In grey mode the colour-only values are not read. Their default is shown instead, taken from
    // the device record for a harvex camera in variant 0 and from the table otherwise.
    if (kHsbRows[v].colourOnly && !Colour()) {
      const bool fromRecord = Harvex() && variant_ == 0;
      Show(v, fromRecord ? state->harvexDevice.params[kHsbRows[v].harvex].def : kHsbRows[v].def);
      continue;
    }
    // Preloading the default gives the display something sensible when Read fails.
    int value = kHsbRows[v].def;
    Read(v, value);
    Show(v, value);
  }
}

// Asks a UVC or his device which values it can adjust and stores the answer in available_ and
// defaults_. A value that fails the test gets the table's range and default, so its slider still
// shows a plausible position.
void CCameraHsbBaseDlg::Probe() {
  const bool hisNew = state->familyFlags & kFamilyHisGen10;
  for (int v = kHue; v < kHsbCount; ++v) {
    long lo = 0, hi = 0, step = 0, def = 0, caps = 0;
    bool ok = false;
    if (hisNew) {
      int32_t a = 0, b = 0, d = 0;
      // Hue needs a real range as well as a successful call: an answer of 0 to 0 counts as no hue
      // control.
      ok = trelvo_range_his(state->engineHandle, kHsbRows[v].his, &a, &b, &d) >= 0 && (v != kHue || a < b);
      lo = a, hi = b, def = d;
    } else {
      // Adjustable means a manual control without an automatic switch.
      Amp amp(state->engineHandle);
      ok = amp.p && SUCCEEDED(amp.p->GetRange(kHsbRows[v].amp, &lo, &hi, &step, &def, &caps)) && caps == kUvcManual;
      // On this family, hue and brightness are treated as unavailable whatever the amplifier
      // interface reports.
      if ((state->familyFlags & kFamilyHis) && (v == kHue || v == kBrightness)) ok = false;
    }
    available_[size_t(v)] = ok;
    defaults_[size_t(v)] = ok ? int(def) : kHsbRows[v].def;
    if (ok) SetRange(v, int(lo), int(hi));
    else {
      SetRange(v, kHsbRows[v].min, kHsbRows[v].max);
      Show(v, kHsbRows[v].def);
    }
  }
}

// Harvex counterpart of Probe: limits and defaults come from the device record, and a read-only
// parameter counts as unavailable.
void CCameraHsbBaseDlg::SetupHarvex() {
  for (int v = kHue; v < kHsbCount; ++v) {
    const HarvexParamInfo& d = state->harvexDevice.params[kHsbRows[v].harvex];
    available_[size_t(v)] = !d.readOnly;
    defaults_[size_t(v)] = available_[size_t(v)] ? d.def : kHsbRows[v].def;
    if (available_[size_t(v)]) SetRange(v, d.min, d.max);
    else {
      SetRange(v, kHsbRows[v].min, kHsbRows[v].max);
      Show(v, kHsbRows[v].def);
    }
  }
}

void CCameraHsbBaseDlg::RefreshFromCamera() {
  if (variant_ == 2) {
    const bool on = Fbs();
    for (int v : {kSaturation, kContrast, kGamma}) EnableSectionControl(this, kHsbRows[v].slider, on);
    EnableSectionControl(this, kDefaultsButton, on);
    if (on)
      for (int v : {kSaturation, kContrast, kGamma}) {
        int value = 0;
        if (Read(v, value)) Show(v, value);
      }
    return;
  }
  // Forget the previous device first, so that nothing it offered remains if the new one has no
  // such control.
  available_.fill(false);
  defaults_.fill(0);
  if (variant_ == 1) {
    if (UvcDevice()) Probe();
    else if (Harvex()) SetupHarvex();
    else {
      for (int v = kHue; v < kHsbCount; ++v) EnableSectionControl(this, kHsbRows[v].slider, false);
      EnableSectionControl(this, kDefaultsButton, false);
      return;
    }
    bool any = false;
    for (int v = kHue; v < kHsbCount; ++v) {
      const bool on = available_[size_t(v)] && (!kHsbRows[v].colourOnly || Colour());
      EnableSectionControl(this, kHsbRows[v].slider, on);
      // Colour mode is left out here on purpose of the button: Defaults stays enabled in grey mode
      // as long as some value is adjustable, even while the colour sliders are disabled.
      any = any || available_[size_t(v)];
    }
    EnableSectionControl(this, kDefaultsButton, any);
    ReadValues();
    return;
  }
  const bool open = state->camera != nullptr && (state->backendKind == kBackendSdk || Harvex());
  // Stays true only if each harvex parameter is read-only, in which case Defaults would have
  // nothing to write. SDK cameras do not depend on it.
  bool allFixed = true;
  for (int v = kHue; v < kHsbCount; ++v) {
    bool on = open && (!kHsbRows[v].colourOnly || Colour());
    if (Harvex()) {
      const HarvexParamInfo& d = state->harvexDevice.params[kHsbRows[v].harvex];
      SetRange(v, d.min, d.max);
      if (d.readOnly) on = false;
      else allFixed = false;
    } else {
      SetRange(v, kHsbRows[v].min, kHsbRows[v].max);
    }
    EnableSectionControl(this, kHsbRows[v].slider, on);
  }
  EnableSectionControl(this, kDefaultsButton, (state->backendKind == kBackendSdk && state->camera) || (Harvex() && !allFixed));
  // Values come last because a slider clamps its position to its range; reading before SetRange
  // could clip them to the previous camera's limits.
  if (open) OnSettingsReloaded(false);
}

// Re-reads values without touching ranges. In variant 1 this applies only to devices reached
// through the his calls, and variant 2 does nothing here.
void CCameraHsbBaseDlg::OnSettingsReloaded(bool) {
  if (variant_ == 0) {
    if (state->camera && (state->backendKind == kBackendSdk || Harvex())) ReadValues();
  } else if (variant_ == 1 && UvcDevice() && (state->familyFlags & kFamilyHisGen10)) {
    ReadValues();
  }
}

void CCameraHsbBaseDlg::OnActivityChanged(int, uint32_t bits) {
  if (!(bits & kColourRefreshBits)) return;
  if ((variant_ == 1 && UvcDevice()) || (variant_ == 2 && Fbs())) RefreshFromCamera();
}

// Takes a value reported under a harvex parameter number. A value being dragged is skipped, since
// a late report would pull the handle away from the mouse.
void CCameraHsbBaseDlg::OnParameter(int parameter, int value) {
  if (variant_ == 2) return;
  for (int v = kHue; v < kHsbCount; ++v)
    if (kHsbRows[v].harvex == parameter && !dragging_[size_t(v)]) Show(v, value);
}

void CCameraHsbBaseDlg::Moved(int v, int position) {
  // Colour-only sliders do nothing in grey mode, except on fbs devices, where colour mode is not
  // consulted.
  if (kHsbRows[v].colourOnly && !Colour() && variant_ != 2) return;
  if (variant_ == 2) {
    if (!Fbs()) return;
    Show(v, position);
    Send(v, position);
    return;
  }
  Show(v, position);
  if (Harvex()) {
    if (state->harvexDevice.params[kHsbRows[v].harvex].readOnly) return;
    // Set before Send so that a report caused by this very write is already ignored. It is true
    // only while the handle is held, so keyboard steps leave reports enabled.
    dragging_[size_t(v)] = qobject_cast<QSlider*>(Control(kHsbRows[v].slider))->isSliderDown();
    Send(v, position);
  } else if (SectionSdkCamera(state) || (variant_ == 1 && available_[size_t(v)])) {
    Send(v, position);
  }
}

// Ends the drag and reads the camera back, because reports that arrived meanwhile were dropped and
// the camera may have settled on another value. The read is skipped for other backends and
// read-only parameters.
void CCameraHsbBaseDlg::Released(int v) {
  dragging_[size_t(v)] = false;
  if (!Harvex() || state->harvexDevice.params[kHsbRows[v].harvex].readOnly) return;
  int value = state->harvexDevice.params[kHsbRows[v].harvex].def;
  if (Read(v, value) && !qobject_cast<QSlider*>(Control(kHsbRows[v].slider))->isSliderDown()) Show(v, value);
}

// Restores defaults from the source that fits the backend: the table for fbs and SDK cameras, the
// device record for harvex, and the probed values for UVC devices. With no matching device only
// the display is reset.
void CCameraHsbBaseDlg::Defaults() {
  if (variant_ == 2) {
    ShowDefaults();
    if (Fbs())
      for (int v : {kSaturation, kContrast, kGamma}) Send(v, kHsbRows[v].fbsDef);
    return;
  }
  if (variant_ == 0 && SectionSdkCamera(state)) {
    // In grey mode only contrast and gamma are sent, though the display is reset for all five
    // values.
    for (int v = kHue; v < kHsbCount; ++v)
      if (!kHsbRows[v].colourOnly || Colour()) Send(v, kHsbRows[v].def);
    ShowDefaults();
    return;
  }
  if (Harvex()) {
    // Order of the library's parameters: hue, saturation, brightness, contrast, gamma.
    for (int v = kHue; v < kHsbCount; ++v) {
      const HarvexParamInfo& d = state->harvexDevice.params[kHsbRows[v].harvex];
      if (d.readOnly) continue;
      Send(v, d.def);
      Show(v, d.def);
    }
    return;
  }
  if (variant_ == 1 && UvcDevice()) {
    for (int v = kHue; v < kHsbCount; ++v) {
      if (available_[size_t(v)]) {
        Send(v, defaults_[size_t(v)]);
        Show(v, defaults_[size_t(v)]);
      } else {
        // An unavailable value is only shown at its table default; nothing is written to the
        // device.
        Show(v, kHsbRows[v].def);
      }
    }
    return;
  }
  ShowDefaults();
}

// The factories ignore their two integer arguments, because the class alone fixes the variant.
void RegisterColourSections(CameraSectionTable& table) {
  table.Add("CCameraHSBDlg", [](CameraControlState* s, int, int) { return new CCameraHSBDlg(s); });
  table.Add("CCameraHSBUvcDlg", [](CameraControlState* s, int, int) { return new CCameraHSBUvcDlg(s); });
  table.Add("CCameraHSBFbsDlg", [](CameraControlState* s, int, int) { return new CCameraHSBFbsDlg(s); });
}
