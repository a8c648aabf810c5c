/*
 * Provides the camera pane sections for sharpness, denoise, negative and sensor options, in
 * variants for the different camera sources. Each section builds controls whose handlers write
 * straight to the device, gives them a neutral start state, and on a refresh reads the device to
 * set ranges, values and enabled states. Later activity or a settings reload repeats part of that
 * reading. The slider section for UVC, family and harvex sources keeps availability, defaults and
 * drag flags from its last reading, and its move and defaults handlers depend on them. The SDK
 * section serves microscopy and astronomy with one body of code, switched by a flag.
 */
#include "app/camera/MiscSections.h"

#include "app/camera/HarvexEntries.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/engine/UvcControls.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QSlider>

namespace {
constexpr int kSharpness = 1233, kSharpnessText = 1235, kDenoise = 1238, kDenoiseText = 1241;
constexpr int kNegative = 1351, kLowNoise = 1354, kHighFullwell = 1355, kLowPower = 1382;
constexpr int kToneMapping = 1143, kDemosaic = 1147, kTailLight = 1152;
constexpr int kHisSharpness = 22, kHisDenoise = 5, kFbsSharpness = 65, kFbsDenoise = 73;
// These numbers serve twice: as indexes into the device record's params and as the parameter
// numbers given to getPara and putPara.
constexpr int kHarvexSharpness = 18, kHarvexDenoise = 22;
constexpr int kFbsSharpnessDefault = 3, kFbsDenoiseDefault = 5;

// Used by both slider sections, which give their controls the same ids.
const AnchorPair kSliderAnchors[] = {{kSharpness, AnchorStretch},
                                     {kDenoise, AnchorStretch},
                                     {kIdOptionDefaults, AnchorCenter},
                                     {kSharpnessText, AnchorRight},
                                     {kDenoiseText, AnchorRight}};
const AnchorPair kMicroAnchors[] = {{kIdOptionDefaults, AnchorCenter},
                                    {kToneMapping, AnchorStretch},
                                    {kDemosaic, AnchorStretch},
                                    {kTailLight, AnchorStretch}};
// The astronomy variant builds no tone mapping combo, so its list leaves that one out.
const AnchorPair kAstroAnchors[] = {
    {kIdOptionDefaults, AnchorCenter}, {kDemosaic, AnchorStretch}, {kTailLight, AnchorStretch}};

struct DemosaicItem {
  const char* key;
  int value;
};
// The option values do not follow the order of the list, so each value travels as item data: the
// second item, ids_ea, writes 4, not 1.
constexpr DemosaicItem kDemosaics[] = {{"ids_bilinear", 0}, {"ids_ea", 4}, {"ids_vng", 1}, {"ids_ahd", 3}};
// Tone mapping item i writes option 10 = kToneValues[i].
constexpr int kToneValues[] = {2, 1, 0};

// UVC sharpness through the typed amplifier, or the numbered one without it.
struct UvcSharpness {
  // Either interface may be absent, so each use tests its pointer. The object owns both references
  // and releases them when it goes; copying is deleted because a copy would release them a second
  // time.
  explicit UvcSharpness(TrelvoSource* s)
      : typed(static_cast<IVideoProcAmp*>(trelvo_get_interface(s, &IID_IVideoProcAmp))),
        numbered(static_cast<IAMVideoProcAmp*>(trelvo_get_interface(s, &IID_IAMVideoProcAmp))) {}
  ~UvcSharpness() {
    if (typed) typed->Release();
    if (numbered) numbered->Release();
  }
  UvcSharpness(const UvcSharpness&) = delete;
  UvcSharpness& operator=(const UvcSharpness&) = delete;
  // Falls through to the numbered interface when the typed one is absent or its call fails; with
  // neither, the initial E_NOINTERFACE comes back as the failure.
  HRESULT Range(long& low, long& high, long& def, long& flags) {
    long step = 0;
    HRESULT hr = E_NOINTERFACE;
    if (typed) hr = typed->getRange_Sharpness(&low, &high, &step, &def, &flags);
    if (FAILED(hr) && numbered) hr = numbered->GetRange(VideoProcAmp_Sharpness, &low, &high, &step, &def, &flags);
    return hr;
  }
  HRESULT Get(long& value) {
    long flags = 0;
    if (typed) return typed->get_Sharpness(&value, &flags);
    return numbered ? numbered->Get(VideoProcAmp_Sharpness, &value, &flags) : E_NOINTERFACE;
  }
  // Writes with the manual flag and reports nothing back; without an interface it has no effect.
  void Put(long value) {
    if (typed) typed->put_Sharpness(value, kUvcManual);
    else if (numbered) numbered->Set(VideoProcAmp_Sharpness, value, kUvcManual);
  }
  IVideoProcAmp* typed;
  IAMVideoProcAmp* numbered;
};
}  // namespace

// ---- UVC, family devices and harvex cameras -----------------------------------------------

bool CCameraMiscUvcNetDlg::BuildTemplate(int) {
  AddSectionLabel(this, 1444, "Sharpness:", 7, 5, 80, 10);
  QSlider* sharp = AddSectionSlider(this, kSharpness, 7, 16, 140, 15, [this](int v) { Moved(true, v); });
  AddSectionLabel(this, kSharpnessText, "0", 150, 18, 23, 10, Qt::AlignRight);
  AddSectionLabel(this, 1331, "Denoise:", 7, 34, 80, 10);
  QSlider* denoise = AddSectionSlider(this, kDenoise, 7, 45, 140, 15, [this](int v) { Moved(false, v); });
  AddSectionLabel(this, kDenoiseText, "0", 150, 47, 23, 10, Qt::AlignRight);
  // A drag sends many moves but one release, so the work for the end of a drag hangs on this
  // signal.
  QObject::connect(sharp, &QSlider::sliderReleased, this, [this] { Released(true); });
  QObject::connect(denoise, &QSlider::sliderReleased, this, [this] { Released(false); });
  AddSectionCheck(this, kNegative, "Negative", 7, 64, 100, 10, [this] {
    const int v = SectionChecked(this, kNegative) ? 1 : 0;
    if (!state->engineHandle) return;
    // Fbs devices are kept out of the negative write, in line with RefreshFromCamera, which leaves
    // the box disabled for them.
    if (state->backendKind == kBackendEngine && !(state->familyFlags & kFamilyFbs)) {
      trelvo_put_negative(state->engineHandle, v);
    } else if (Kind() == Harvex) {
      if (const HarvexEntries* h = SectionHarvex(this); h && h->putNegative) h->putNegative(state->camera, v);
    }
  });
  AddSectionButton(this, kIdOptionDefaults, "Defaults", 65, 79, 50, 14, [this] { Defaults(); });
  AddAnchors(kSliderAnchors, std::size(kSliderAnchors));
  SizeSection(this, 180, 99);
  return true;
}

void CCameraMiscUvcNetDlg::InitControls() {
  // An empty range holds both sliders at 0 until a refresh supplies real limits.
  SetSliderRange(this, kSharpness, 0, 0);
  SetSliderRange(this, kDenoise, 0, 0);
  SetSectionText(this, kSharpnessText, QStringLiteral("0"));
  SetSectionText(this, kDenoiseText, QStringLiteral("0"));
}

// The order of the tests decides: a device with both the fbs flag and a his or sam flag counts as
// Fbs, and an engine source with none of the three is Uvc. Harvex also needs an open camera,
// otherwise the result is None.
CCameraMiscUvcNetDlg::Source CCameraMiscUvcNetDlg::Kind() const {
  if (state->backendKind == kBackendHarvex && state->camera) return Harvex;
  if (state->backendKind != kBackendEngine) return None;
  if (state->familyFlags & kFamilyFbs) return Fbs;
  if (state->familyFlags & (kFamilyHis | kFamilySam)) return Family;
  return Uvc;
}

// When the control is not available the other arguments are ignored, and range, position and text
// all become 0.
void CCameraMiscUvcNetDlg::ShowSharpness(bool available, int low, int high, int value) {
  SetSliderRange(this, kSharpness, available ? low : 0, available ? high : 0);
  SetSliderPosition(this, kSharpness, available ? value : 0);
  SetSectionText(this, kSharpnessText, QString::number(available ? value : 0));
}

void CCameraMiscUvcNetDlg::ShowDenoise(bool available, int low, int high, int value) {
  SetSliderRange(this, kDenoise, available ? low : 0, available ? high : 0);
  SetSliderPosition(this, kDenoise, available ? value : 0);
  SetSectionText(this, kDenoiseText, QString::number(available ? value : 0));
}

// Also used by ReadFamily for devices without the gen10 flag, so it must work for both kinds.
void CCameraMiscUvcNetDlg::ReadUvc() {
  UvcSharpness uvc(state->engineHandle);
  long low = 0, high = 0, def = 0, flags = 0;
  const HRESULT hr = uvc.Range(low, high, def, flags);
  sharpnessDefault = int32_t(def);
  // Only a manual-only control can be set from the slider.
  sharpnessAvailable = SUCCEEDED(hr) && flags == kUvcManual;
  EnableSectionControl(this, kSharpness, sharpnessAvailable);
  EnableSectionControl(this, kIdOptionDefaults, state->engineHandle != nullptr);
  EnableSectionControl(this, kDenoise, denoiseAvailable);
  // There is no denoise reading on this path, so the slider is zeroed. ReadFamily relies on
  // running its own denoise part afterwards, which puts the real value back.
  ShowDenoise(false, 0, 0, 0);
  long value = 0;
  if (sharpnessAvailable) {
    // The range goes first because a QSlider clamps its position to the current limits: with the
    // old range of 0 to 0, any value would end up as 0.
    SetSliderRange(this, kSharpness, int(low), int(high));
    if (SUCCEEDED(uvc.Get(value))) {
      SetSliderPosition(this, kSharpness, int(value));
      SetSectionText(this, kSharpnessText, QString::number(value));
    }
  } else {
    ShowSharpness(false, 0, 0, 0);
  }
}

// Sharpness and denoise are decided by separate flags. Gen10 devices take sharpness from the his
// properties and the others from UVC, while denoise is read only with the kFamilyHis flag. A sam
// device with neither flag thus gets a sharpness slider alone.
void CCameraMiscUvcNetDlg::ReadFamily() {
  TrelvoSource* src = state->engineHandle;
  if (state->familyFlags & kFamilyHisGen10) {
    int32_t low = 0, high = 0, value = 0;
    sharpnessAvailable = true;
    trelvo_range_his(src, kHisSharpness, &low, &high, &sharpnessDefault);
    EnableSectionControl(this, kSharpness, true);
    EnableSectionControl(this, kIdOptionDefaults, src != nullptr);
    SetSliderRange(this, kSharpness, low, high);
    if (trelvo_get_his(src, kHisSharpness, &value) >= 0) {
      SetSliderPosition(this, kSharpness, value);
      SetSectionText(this, kSharpnessText, QString::number(value));
    }
  } else {
    ReadUvc();
  }
  if (state->familyFlags & kFamilyHis) {
    int32_t low = 0, high = 0;
    // Denoise becomes available only once a read succeeds. That flag then lets Defaults write it,
    // so the default is fetched in the same step.
    if (trelvo_get_his(src, kHisDenoise, &denoiseValue) >= 0) {
      denoiseAvailable = true;
      trelvo_range_his(src, kHisDenoise, &low, &high, &denoiseDefault);
    }
    ShowDenoise(denoiseAvailable, low, high, denoiseValue);
  }
  EnableSectionControl(this, kDenoise, denoiseAvailable);
}

// Limits, defaults and the read-only marks come from the device record, and just the current
// values are asked from the camera.
void CCameraMiscUvcNetDlg::ReadHarvex() {
  const HarvexDeviceRecord& d = state->harvexDevice;
  const HarvexParamInfo& sp = d.params[kHarvexSharpness];
  const HarvexParamInfo& dp = d.params[kHarvexDenoise];
  sharpnessAvailable = !sp.readOnly;
  denoiseAvailable = !dp.readOnly;
  sharpnessDefault = sp.def;
  denoiseDefault = dp.def;
  EnableSectionControl(this, kSharpness, sharpnessAvailable);
  EnableSectionControl(this, kDenoise, denoiseAvailable);
  EnableSectionControl(this, kIdOptionDefaults, state->engineHandle != nullptr);
  const HarvexEntries* h = SectionHarvex(this);
  // A missing entry table, a missing getPara and a negative result all count as a failed read.
  auto read = [&](int parameter, int32_t& v) { return h && h->getPara && h->getPara(state->camera, parameter, &v) >= 0; };
  int32_t v = 0;
  if (sharpnessAvailable) {
    // The range is set before the read so that it holds even when the read fails; position and
    // text are then left alone.
    SetSliderRange(this, kSharpness, sp.min, sp.max);
    if (read(kHarvexSharpness, v)) ShowSharpness(true, sp.min, sp.max, v);
  } else {
    ShowSharpness(false, 0, 0, 0);
  }
  if (denoiseAvailable) {
    SetSliderRange(this, kDenoise, dp.min, dp.max);
    if (read(kHarvexDenoise, denoiseValue)) ShowDenoise(true, dp.min, dp.max, denoiseValue);
  } else {
    ShowDenoise(false, 0, 0, 0);
  }
}

void CCameraMiscUvcNetDlg::RefreshFromCamera() {
  // Everything is reset before the dispatch because the readers set only what they find. ReadUvc,
  // for example, never touches denoiseAvailable, and without this a flag from the previous camera
  // would survive.
  sharpnessDragging = denoiseDragging = sharpnessAvailable = denoiseAvailable = false;
  sharpnessDefault = denoiseDefault = denoiseValue = 0;
  const Source kind = Kind();
  switch (kind) {
    case Uvc: ReadUvc(); break;
    case Family: ReadFamily(); break;
    case Harvex: ReadHarvex(); break;
    // Fbs lands here together with None: those devices have their own section further down.
    default:
      for (int id : {kIdOptionDefaults, kSharpness, kDenoise}) EnableSectionControl(this, id, false);
      break;
  }
  if (state->engineHandle) {
    // Only a result above 0 ticks the box, so a negative result shows as off.
    SetSectionCheck(this, kNegative, trelvo_get_negative(state->engineHandle) > 0);
    EnableSectionControl(this, kNegative, kind == Harvex || kind == Uvc || kind == Family);
  } else {
    EnableSectionControl(this, kNegative, false);
  }
}

// Starting a source or using the property dialog can change what the device reports, so the values
// are read again. Harvex sources are not read here; their changes arrive one at a time through
// SetParameterFromCamera.
void CCameraMiscUvcNetDlg::OnActivityChanged(int, uint32_t bits) {
  if (!(bits & (kEventSourceStarted | kEventPropertyDialog1))) return;
  if (Kind() == Family) ReadFamily();
  else if (Kind() == Uvc) ReadUvc();
}

// A settings reload refreshes only gen10 devices; for the others the controls stay as they are.
void CCameraMiscUvcNetDlg::OnSettingsReloaded(bool) {
  if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilyHisGen10)) RefreshFromCamera();
}

// A value reported during a drag is dropped, or the slider would jump away from the user's hand.
// Moved sets the drag flags for harvex, and Released or a refresh clears them.
void CCameraMiscUvcNetDlg::SetParameterFromCamera(int parameter, int value) {
  if (parameter == kHarvexSharpness && !sharpnessDragging) {
    SetSliderPosition(this, kSharpness, value);
    SetSectionText(this, kSharpnessText, QString::number(value));
  } else if (parameter == kHarvexDenoise && !denoiseDragging) {
    SetSliderPosition(this, kDenoise, value);
    SetSectionText(this, kDenoiseText, QString::number(value));
  }
}

// Handles each step of either slider, with the kind deciding the route. A UVC source has no
// denoise route, so such a move is ignored before the text changes.
void CCameraMiscUvcNetDlg::Moved(bool sharpness, int value) {
  const Source kind = Kind();
  const int text = sharpness ? kSharpnessText : kDenoiseText;
  if (kind == Uvc) {
    if (!sharpness) return;
    SetSectionText(this, text, QString::number(value));
    if (sharpnessAvailable) UvcSharpness(state->engineHandle).Put(value);
  } else if (kind == Family) {
    // For the family kind the text follows only if the value can be written, so the number never
    // shows a setting that was not sent.
    if (sharpness && sharpnessAvailable) {
      SetSectionText(this, text, QString::number(value));
      if (state->familyFlags & kFamilyHisGen10) trelvo_put_his(state->engineHandle, kHisSharpness, value);
      else UvcSharpness(state->engineHandle).Put(value);
    } else if (!sharpness && (state->familyFlags & kFamilyHis)) {
      // Kept so that Released can send the last value once more.
      denoiseValue = value;
      SetSectionText(this, text, QString::number(value));
      trelvo_put_his(state->engineHandle, kHisDenoise, value);
    }
  } else if (kind == Harvex) {
    (sharpness ? sharpnessDragging : denoiseDragging) = true;
    SetSectionText(this, text, QString::number(value));
    if (const HarvexEntries* h = SectionHarvex(this); h && h->putPara)
      h->putPara(state->camera, sharpness ? kHarvexSharpness : kHarvexDenoise, value);
  }
}

void CCameraMiscUvcNetDlg::Released(bool sharpness) {
  (sharpness ? sharpnessDragging : denoiseDragging) = false;
  const Source kind = Kind();
  if (kind == Harvex) {
    // The slider shows what the camera took.
    const HarvexEntries* h = SectionHarvex(this);
    int32_t v = 0;
    // Reads back because the camera may settle on another value: if 37 was sent and the read gives
    // 36, slider and text both go to 36. On a failed read they stay where the user left them.
    if (h && h->getPara && h->getPara(state->camera, sharpness ? kHarvexSharpness : kHarvexDenoise, &v) >= 0) {
      SetSliderPosition(this, sharpness ? kSharpness : kDenoise, v);
      SetSectionText(this, sharpness ? kSharpnessText : kDenoiseText, QString::number(v));
    }
  } else if (!sharpness && kind == Family && (state->familyFlags & kFamilyHis)) {
    // Writes the final denoise value again at the end of the drag, from the copy Moved keeps.
    trelvo_put_his(state->engineHandle, kHisDenoise, denoiseValue);
  }
}

// Uses the defaults stored by the last reading, without asking the device for them again. Controls
// marked unavailable get no write and show 0.
void CCameraMiscUvcNetDlg::Defaults() {
  const Source kind = Kind();
  if (kind == Family || kind == Uvc) {
    if (sharpnessAvailable) {
      SetSliderPosition(this, kSharpness, sharpnessDefault);
      SetSectionText(this, kSharpnessText, QString::number(sharpnessDefault));
      if (kind == Family && (state->familyFlags & kFamilyHisGen10))
        trelvo_put_his(state->engineHandle, kHisSharpness, sharpnessDefault);
      else
        UvcSharpness(state->engineHandle).Put(sharpnessDefault);
    } else {
      SetSliderPosition(this, kSharpness, 0);
      SetSectionText(this, kSharpnessText, QStringLiteral("0"));
    }
    if (kind == Family && denoiseAvailable) {
      // The stored value must follow the default, or the next release without a move would send
      // the old one.
      denoiseValue = denoiseDefault;
      SetSliderPosition(this, kDenoise, denoiseValue);
      SetSectionText(this, kDenoiseText, QString::number(denoiseValue));
      trelvo_put_his(state->engineHandle, kHisDenoise, denoiseValue);
    }
  } else if (kind == Harvex) {
    const HarvexEntries* h = SectionHarvex(this);
    if (sharpnessAvailable && h && h->putPara) h->putPara(state->camera, kHarvexSharpness, sharpnessDefault);
    if (denoiseAvailable && h && h->putPara) h->putPara(state->camera, kHarvexDenoise, denoiseDefault);
    SetSliderPosition(this, kSharpness, sharpnessAvailable ? sharpnessDefault : 0);
    SetSectionText(this, kSharpnessText, QString::number(sharpnessAvailable ? sharpnessDefault : 0));
    SetSliderPosition(this, kDenoise, denoiseAvailable ? denoiseDefault : 0);
    SetSectionText(this, kDenoiseText, QString::number(denoiseAvailable ? denoiseDefault : 0));
  }
  // The box is cleared for every kind, while the write to the device needs an open engine source.
  SetSectionCheck(this, kNegative, false);
  if (!state->engineHandle) return;
  if (kind == Harvex) {
    if (const HarvexEntries* h = SectionHarvex(this); h && h->putNegative) h->putNegative(state->camera, 0);
  } else {
    trelvo_put_negative(state->engineHandle, 0);
  }
}

// ---- fbs devices --------------------------------------------------------------------------

bool CCameraMiscFbsDlg::BuildTemplate(int) {
  // Makes the move handler for one slider. The inner lambda copies the property and the text id,
  // since it is called long after this method and its locals are gone.
  auto moved = [this](int property, int text) {
    return [this, property, text](int v) {
      if (!Fbs()) return;
      SetSectionText(this, text, QString::number(v));
      trelvo_put_fbs(state->engineHandle, property, v);
    };
  };
  AddSectionLabel(this, 1444, "Sharpness:", 7, 5, 80, 10);
  AddSectionSlider(this, kSharpness, 7, 16, 140, 15, moved(kFbsSharpness, kSharpnessText));
  AddSectionLabel(this, kSharpnessText, "3", 150, 18, 23, 10, Qt::AlignRight);
  AddSectionLabel(this, 1331, "Denoise:", 7, 34, 80, 10);
  AddSectionSlider(this, kDenoise, 7, 45, 140, 15, moved(kFbsDenoise, kDenoiseText));
  AddSectionLabel(this, kDenoiseText, "5", 150, 47, 23, 10, Qt::AlignRight);
  AddSectionButton(this, kIdOptionDefaults, "Defaults", 65, 66, 50, 14, [this] {
    if (!Fbs()) return;
    // Shows the defaults first, then writes both properties, so the display does not wait for a
    // reading.
    Show(kFbsSharpnessDefault, kFbsDenoiseDefault);
    trelvo_put_fbs(state->engineHandle, kFbsSharpness, kFbsSharpnessDefault);
    trelvo_put_fbs(state->engineHandle, kFbsDenoise, kFbsDenoiseDefault);
  });
  AddAnchors(kSliderAnchors, std::size(kSliderAnchors));
  SizeSection(this, 180, 88);
  return true;
}


void CCameraMiscFbsDlg::Show(int sharpness, int denoise) {
  SetSliderPosition(this, kSharpness, sharpness);
  SetSectionText(this, kSharpnessText, QString::number(sharpness));
  SetSliderPosition(this, kDenoise, denoise);
  SetSectionText(this, kDenoiseText, QString::number(denoise));
}

void CCameraMiscFbsDlg::InitControls() {
  // Both properties run from 0 to 7. The ranges come before Show so that the defaults 3 and 5 are
  // not clamped.
  SetSliderRange(this, kSharpness, 0, 7);
  SetSliderRange(this, kDenoise, 0, 7);
  Show(kFbsSharpnessDefault, kFbsDenoiseDefault);
}

// Call it only when Fbs() holds, as both callers check: it uses the engine handle without a test
// of its own.
void CCameraMiscFbsDlg::Read() {
  for (int id : {kSharpness, kDenoise, kIdOptionDefaults}) EnableSectionControl(this, id, true);
  const std::pair<int, int> rows[] = {{kFbsSharpness, kSharpness}, {kFbsDenoise, kDenoise}};
  for (const auto& [property, slider] : rows) {
    int32_t v = property == kFbsSharpness ? kFbsSharpnessDefault : kFbsDenoiseDefault;
    // A failed read leaves that row as it was, which after InitControls means the default; the
    // other row is still tried.
    if (trelvo_get_fbs(state->engineHandle, property, &v) >= 0) {
      SetSliderPosition(this, slider, v);
      SetSectionText(this, slider == kSharpness ? kSharpnessText : kDenoiseText, QString::number(v));
    }
  }
}

void CCameraMiscFbsDlg::RefreshFromCamera() {
  if (Fbs()) Read();
  else
    for (int id : {kSharpness, kDenoise, kIdOptionDefaults}) EnableSectionControl(this, id, false);
}

void CCameraMiscFbsDlg::OnActivityChanged(int, uint32_t bits) {
  if (Fbs() && (bits & (kEventSourceStarted | kEventPropertyDialog1))) Read();
}

// ---- SDK cameras (microscopy and astronomy) -----------------------------------------------

bool CCameraMiscSdkBase::BuildTemplate(int) {
  // Makes the handler for a plain on/off option. The camera is looked up at each click instead of
  // being captured, because it can change or close while the section stays.
  auto option = [this](int id, unsigned opt) {
    return [this, id, opt] {
      if (ICam* cam = SectionSdkCamera(state)) cam->put_Option(opt, SectionChecked(this, id) ? 1 : 0);
    };
  };
  AddSectionCheck(this, kNegative, "Negative", 7, 5, 160, 10, [this] {
    const int v = SectionChecked(this, kNegative) ? 1 : 0;
    if (ICam* cam = SectionSdkCamera(state)) {
      cam->put_Negative(v);
    } else if (state->backendKind == kBackendHarvex && state->camera) {
      if (const HarvexEntries* h = SectionHarvex(this); h && h->putNegative) h->putNegative(state->camera, v);
    }
  });
  AddSectionCheck(this, kLowNoise, "Low Noise", 7, 17, 160, 10, [this] {
    ICam* cam = SectionSdkCamera(state);
    if (!cam) return;
    cam->put_Option(kOptionLowNoise, SectionChecked(this, kLowNoise) ? 1 : 0);
    // Low noise changes the frame rate on some sensors.
    if ((state->model.Flags() >> 38) & 1) NotifySection(nullptr, kMsgFrameRate, 0);
  });
  AddSectionCheck(this, kLowPower, "Low Power Consumption", 7, 29, 160, 10, option(kLowPower, kOptionLowPower));
  // The rows below are placed by a running y, as the variants differ. Astronomy has the full-well
  // box at 41, debayer at 53 and tail light at 68; microscopy has debayer at 41, tone mapping at
  // 56 and tail light at 71. Both end above the button at 89.
  int y = 41;
  if (astro_) {
    AddSectionCheck(this, kHighFullwell, "High Fullwell Capacity", 7, y, 160, 10, option(kHighFullwell, kOptionFullwell));
    y += 12;
  }
  AddSectionLabel(this, 0, "Debayer:", 7, y + 1, 60, 10);
  AddSectionCombo(this, kDemosaic, 70, y, 103, 12, [this] {
    QComboBox* c = SectionCombo(this, kDemosaic);
    // ColourSdk also proves that there is a camera, so the pointer can be used directly. It keeps
    // the single "ids_na" item, which carries no value, from being written as option 0.
    if (ColourSdk() && c->currentIndex() >= 0) SectionSdkCamera(state)->put_Option(kOptionDemosaic, c->currentData().toInt());
  });
  y += 15;
  if (!astro_) {
    AddSectionLabel(this, 0, "Tone Mapping:", 7, y + 1, 60, 10);
    AddSectionCombo(this, kToneMapping, 70, y, 103, 12, [this] {
      const int i = SectionCombo(this, kToneMapping)->currentIndex();
      if (ICam* cam = SectionSdkCamera(state); cam && i >= 0 && i < 3) cam->put_Option(kOptionTone, kToneValues[i]);
    });
    y += 15;
  }
  AddSectionLabel(this, 0, "Tail Light:", 7, y + 1, 60, 10);
  AddSectionCombo(this, kTailLight, 70, y, 103, 12, [this] {
    ICam* cam = SectionSdkCamera(state);
    // The item index is itself the option value, 0 for off and 1 for on, so the order of the items
    // in InitControls must not change.
    if (OptionSupported(cam, kOptionTailLight))
      cam->put_Option(kOptionTailLight, SectionCombo(this, kTailLight)->currentIndex());
  });
  AddSectionButton(this, kIdOptionDefaults, "Defaults", 65, 89, 50, 14, [this] { Defaults(); });
  if (astro_) AddAnchors(kAstroAnchors, std::size(kAstroAnchors));
  else AddAnchors(kMicroAnchors, std::size(kMicroAnchors));
  SizeSection(this, 180, 107);
  return true;
}

// Run this once per section: the low noise tip is added to the existing caption, so a second call
// would add it twice.
void CCameraMiscSdkBase::InitControls() {
  if (QWidget* b = Control(kLowNoise))
    b->setProperty("text", b->property("text").toString() + QStringLiteral(" (") + LoText("ids_lntip") + QLatin1Char(')'));
  // Only the microscopy variant builds this combo, hence the test. Its items must keep the order
  // of kToneValues: ids_log writes 2, ids_poly 1 and ids_dis 0.
  if (QComboBox* t = SectionCombo(this, kToneMapping)) {
    t->clear();
    for (const char* key : {"ids_log", "ids_poly", "ids_dis"}) t->addItem(LoText(key));
    t->setCurrentIndex(0);
  }
  QComboBox* tail = SectionCombo(this, kTailLight);
  tail->clear();
  tail->addItem(LoText("ids_off"));
  tail->addItem(LoText("ids_on"));
  tail->setCurrentIndex(0);
}

// True only for an open SDK camera whose model flags lack bit 0x10; the debayer choice depends on
// it.
bool CCameraMiscSdkBase::ColourSdk() const { return SectionSdkCamera(state) && !(state->model.Flags() & 0x10); }

// The item count tells which list is loaded: 1 is the "ids_na" entry, 4 the debayer methods. The
// combo is refilled only when the kind changes, which spares the current selection. Any new list
// with exactly one entry would break this test.
void CCameraMiscSdkBase::FillDemosaic() {
  QComboBox* c = SectionCombo(this, kDemosaic);
  if (!state->camera) return;
  if (!ColourSdk()) {
    if (c->count() != 1) {
      c->clear();
      c->addItem(LoText("ids_na"));
    }
  } else if (c->count() != int(std::size(kDemosaics))) {
    c->clear();
    for (const DemosaicItem& d : kDemosaics) c->addItem(LoText(d.key), d.value);
  }
}

void CCameraMiscSdkBase::ReadDemosaic() {
  if (!ColourSdk()) return;
  QComboBox* c = SectionCombo(this, kDemosaic);
  int v = 0;
  int index = 0;
  // Looks the value up in the item data: option 4 selects index 1. A value not in the list gives
  // -1, which is raised to 0, so the first item is shown.
  if (SUCCEEDED(SectionSdkCamera(state)->get_Option(kOptionDemosaic, &v))) index = std::max(0, c->findData(v));
  c->setCurrentIndex(index);
}

// A failed read clears and disables the box, but a successful one does not enable it: that was
// settled earlier from the model flags in RefreshFromCamera.
void CCameraMiscSdkBase::ReadCheck(int id, unsigned option) {
  int v = 0;
  ICam* cam = SectionSdkCamera(state);
  if (cam && SUCCEEDED(cam->get_Option(option, &v))) {
    SetSectionCheck(this, id, v != 0);
  } else {
    SetSectionCheck(this, id, false);
    EnableSectionControl(this, id, false);
  }
}

// Decides first what is enabled, from the model flags and the supported options, and then lets
// OnSettingsReloaded fill in the values. That order counts, because the reading may disable a box
// again when its option fails.
void CCameraMiscSdkBase::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  const uint64_t flags = state->model.Flags();
  const bool sdkOrHarvex = cam || (state->backendKind == kBackendHarvex && state->camera);
  EnableSectionControl(this, kNegative, sdkOrHarvex);
  EnableSectionControl(this, kIdOptionDefaults, sdkOrHarvex);
  if (!astro_) EnableSectionControl(this, kToneMapping, OptionSupported(cam, kOptionTone));
  EnableSectionControl(this, kLowNoise, cam && ((flags >> 40) & 1));
  if (astro_) EnableSectionControl(this, kHighFullwell, cam && ((flags >> 11) & 1));
  EnableSectionControl(this, kDemosaic, ColourSdk());
  // Must come before OnSettingsReloaded, which selects an entry in the list filled here.
  FillDemosaic();
  int v = 0;
  // Only E_NOTIMPL marks the option as missing. After any other result the box stays enabled and
  // shows the value in v.
  if (!cam || cam->get_Option(kOptionLowPower, &v) == E_NOTIMPL) {
    EnableSectionControl(this, kLowPower, false);
    SetSectionCheck(this, kLowPower, false);
  } else {
    EnableSectionControl(this, kLowPower, true);
    SetSectionCheck(this, kLowPower, v != 0);
  }
  EnableSectionControl(this, kTailLight, OptionSupported(cam, kOptionTailLight));
  OnSettingsReloaded(false);
}

// Reads values without working out the enabled states afresh, so it serves both a reload and the
// last step of a refresh. Negative comes first because harvex cameras have it too; the rest needs
// an SDK camera.
void CCameraMiscSdkBase::OnSettingsReloaded(bool) {
  ICam* cam = SectionSdkCamera(state);
  int negative = 0;
  if (cam) {
    cam->get_Negative(&negative);
  } else if (state->backendKind == kBackendHarvex && state->camera) {
    if (const HarvexEntries* h = SectionHarvex(this); h && h->getNegative) h->getNegative(state->camera, &negative);
  }
  SetSectionCheck(this, kNegative, negative != 0);
  if (!cam) {
    if (!astro_) {
      SetSectionCheck(this, kLowNoise, false);
      EnableSectionControl(this, kLowNoise, false);
    }
    return;
  }
  ReadCheck(kLowNoise, kOptionLowNoise);
  if (astro_) {
    ReadCheck(kHighFullwell, kOptionFullwell);
  } else {
    int v = 0;
    if (SUCCEEDED(cam->get_Option(kOptionLowPower, &v))) SetSectionCheck(this, kLowPower, v != 0);
    int tone = 2;
    QComboBox* t = SectionCombo(this, kToneMapping);
    if (SUCCEEDED(cam->get_Option(kOptionTone, &tone))) {
      // Turns the option value back into an item index: 2 gives index 0 and 0 gives index 2. An
      // unknown value gives -1, which leaves the combo without a selection.
      const int* it = std::find(std::begin(kToneValues), std::end(kToneValues), tone);
      t->setCurrentIndex(it == std::end(kToneValues) ? -1 : int(it - kToneValues));
      t->setEnabled(true);
    } else {
      // If the option cannot be read, the combo shows its last item, ids_dis, and is locked.
      t->setCurrentIndex(2);
      t->setEnabled(false);
    }
  }
  ReadDemosaic();
  int tail = 1;
  cam->get_Option(kOptionTailLight, &tail);
  QComboBox* c = SectionCombo(this, kTailLight);
  // A value outside the two items, such as 2, leaves the selection unchanged.
  if (tail >= 0 && tail < c->count()) c->setCurrentIndex(tail);
}

// Writes each default to the camera and sets the matching control itself, with no new reading
// afterwards. A harvex camera gets only negative switched off.
void CCameraMiscSdkBase::Defaults() {
  ICam* cam = SectionSdkCamera(state);
  if (cam) {
    cam->put_Negative(0);
    if (ColourSdk()) {
      // Index 0 and option value 0 belong together here: both stand for the first entry of
      // kDemosaics.
      SectionCombo(this, kDemosaic)->setCurrentIndex(0);
      cam->put_Option(kOptionDemosaic, 0);
    }
  } else if (state->backendKind == kBackendHarvex && state->camera) {
    if (const HarvexEntries* h = SectionHarvex(this); h && h->putNegative) h->putNegative(state->camera, 0);
  }
  SetSectionCheck(this, kNegative, false);
  if (!cam) return;
  // The astronomy variant resets only tail light beyond this point; low noise, low power and
  // full-well capacity keep the user's settings.
  if (astro_) {
    if (OptionSupported(cam, kOptionTailLight)) {
      SectionCombo(this, kTailLight)->setCurrentIndex(1);
      cam->put_Option(kOptionTailLight, 1);
    }
    return;
  }
  if (OptionSupported(cam, kOptionTone)) {
    // Option value 2 is the first tone mapping item, hence index 0 below.
    cam->put_Option(kOptionTone, 2);
    SectionCombo(this, kToneMapping)->setCurrentIndex(0);
  }
  if (OptionSupported(cam, kOptionLowNoise)) {
    // This default is not fixed in the code: the camera is asked for it, and the box shows
    // whatever it answered. Low power below works the same way.
    const int v = cam->query_Value("deflownoise");
    cam->put_Option(kOptionLowNoise, v);
    SetSectionCheck(this, kLowNoise, v != 0);
  }
  if (OptionSupported(cam, kOptionLowPower)) {
    const int v = cam->query_Value("deflowpower");
    cam->put_Option(kOptionLowPower, v);
    SetSectionCheck(this, kLowPower, v != 0);
  }
  if (OptionSupported(cam, kOptionTailLight)) {
    cam->put_Option(kOptionTailLight, 1);
    SectionCombo(this, kTailLight)->setCurrentIndex(1);
  }
}

// Links each section name to a function that creates it; the two integers passed along are not
// used by these sections.
void RegisterMiscSections(CameraSectionTable& table) {
  table.Add("CCameraMiscUvcNetDlg", [](CameraControlState* s, int, int) { return new CCameraMiscUvcNetDlg(s); });
  table.Add("CCameraMiscFbsDlg", [](CameraControlState* s, int, int) { return new CCameraMiscFbsDlg(s); });
  table.Add("CCameraMiscMicroDlg", [](CameraControlState* s, int, int) { return new CCameraMiscMicroDlg(s); });
  table.Add("CCameraMiscAstroDlg", [](CameraControlState* s, int, int) { return new CCameraMiscAstroDlg(s); });
}
