/*
 * Provides the radio-button sections for colour mode and conversion gain, and carries each choice
 * to the device through the interface its backend uses. A click writes straight to the device;
 * RefreshFromCamera goes the other way, enabling the buttons and checking the one that matches the
 * value read back. The sections share no values with each other but depend on the control state
 * they are given, whose backend kind, family flags and model flags decide which calls apply.
 */
#include "app/camera/ColourModeSections.h"

#include "app/camera/FormatTables.h"
#include "app/camera/HarvexEntries.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/CameraOptions.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

namespace {
constexpr int kColor = 1016, kGray = 1018, kColourNegative = 1023;
constexpr int kHcg = 1562, kLcg = 1564, kMcg = 2006;
// kHarvexChrome serves both as index into the device's parameter array and as code for getPara and
// putPara, so the two numberings must agree.
constexpr int kHarvexChrome = 38, kHisChrome = 32, kFbsColourMode = 1;

void CheckMono(CCameraBaseDlg* s, int mono) {
  SetSectionCheck(s, kGray, mono != 0);
  SetSectionCheck(s, kColor, mono == 0);
}
}  // namespace

// The bounds check protects the table, which needs at least 20 entries. A code outside it counts
// as not HDR.
bool IsHdrPixelFormat(int code) { return code >= 0 && code < 20 && PixelFormatTable[code].hdr; }

// ---- colour / grey ------------------------------------------------------------------------

bool CCameraModeDlg::BuildTemplate(int) {
  AddSectionRadio(this, kColor, "Color", 7, 6, 160, 10, [this] { Write(0); });
  AddSectionRadio(this, kGray, "Gray", 7, 20, 160, 10, [this] { Write(1); });
  SizeSection(this, 180, 37);
  return true;
}

int CCameraModeDlg::ReadEngine() {
  int mono = trelvo_get_chrome(state->engineHandle);
  // For this family the device's own setting takes precedence; if it cannot be read, the engine's
  // value stands.
  if (state->familyFlags & kFamilyHisGen11) {
    int32_t v = 0;
    if (trelvo_get_his(state->engineHandle, kHisChrome, &v) >= 0) mono = v;
  }
  return mono;
}

void CCameraModeDlg::RefreshFromCamera() {
  const bool enabled = (state->camera && state->colorMode == 1) || state->backendKind == kBackendEngine;
  EnableSectionControl(this, kColor, enabled);
  EnableSectionControl(this, kGray, enabled);
  int mono = 0;
  if (state->camera) {
    if (state->colorMode == 0) {
      mono = 1;
    } else if (state->backendKind == kBackendSdk) {
      static_cast<ICam*>(state->camera)->get_Chrome(&mono);
    } else if (state->backendKind == kBackendHarvex) {
      const HarvexEntries* h = SectionHarvex(this);
      int32_t v = 0;
      // A read-only parameter is reached through the dedicated chrome entries instead of the
      // general parameter calls. Write must make the same distinction.
      if (h && state->harvexDevice.params[kHarvexChrome].readOnly) {
        if (h->getChrome && h->getChrome(state->camera, &v) >= 0) mono = v;
      } else if (h && h->getPara && h->getPara(state->camera, kHarvexChrome, &v) >= 0) {
        mono = v;
      }
    }
  } else if (state->backendKind == kBackendEngine && !(state->familyFlags & kFamilyFbs)) {
    mono = ReadEngine();
  }
  if (state->backendKind != kBackendNone) CheckMono(this, mono);
}

void CCameraModeDlg::OnActivityChanged(int, uint32_t bits) {
  if (state->backendKind != kBackendEngine || (state->familyFlags & kFamilyFbs) || !(bits & kEventSourceStarted)) return;
  CheckMono(this, ReadEngine());
}

void CCameraModeDlg::Write(int mono) {
  if (state->camera && state->colorMode == 1) {
    if (state->backendKind == kBackendSdk) {
      static_cast<ICam*>(state->camera)->put_Chrome(mono);
    } else if (state->backendKind == kBackendHarvex) {
      const HarvexEntries* h = SectionHarvex(this);
      if (h && state->harvexDevice.params[kHarvexChrome].readOnly) {
        if (h->putChrome) h->putChrome(state->camera, mono);
      } else if (h && h->putPara) {
        h->putPara(state->camera, kHarvexChrome, mono);
      }
    }
    return;
  }
  if (state->backendKind != kBackendEngine) return;
  // Device and engine are both set, since ReadEngine asks the device first and falls back on the
  // engine's value.
  if (state->familyFlags & kFamilyHisGen11) {
    trelvo_put_his(state->engineHandle, kHisChrome, mono);
    trelvo_put_chrome(state->engineHandle, mono);
  } else if (!(state->familyFlags & kFamilyFbs)) {
    trelvo_put_chrome(state->engineHandle, mono);
    // The camera library tells the histogram of SDK cameras itself; sam devices do not.
    if (state->familyFlags & kFamilySam) NotifySection(histogramSection, kMsgColourModeChanged, 0);
  }
}

// ---- fbs colour / grey / negative ---------------------------------------------------------

bool CCameraModeFbsDlg::BuildTemplate(int) {
  AddSectionRadio(this, kColor, "Color", 7, 6, 160, 10, [this] { Write(0); });
  AddSectionRadio(this, kGray, "Gray", 7, 20, 160, 10, [this] { Write(1); });
  AddSectionRadio(this, kColourNegative, "Negative", 7, 34, 160, 10, [this] { Write(2); });
  SizeSection(this, 180, 51);
  return true;
}

// Values 0, 1 and 2 match those the buttons write. A value outside them leaves all three
// unchecked.
void CCameraModeFbsDlg::RefreshFromCamera() {
  const bool fbs = state->backendKind == kBackendEngine && (state->familyFlags & kFamilyFbs);
  for (int id : {kColor, kGray, kColourNegative}) EnableSectionControl(this, id, fbs);
  if (!fbs) return;
  int32_t v = 0;
  trelvo_get_fbs(state->engineHandle, kFbsColourMode, &v);
  SetSectionCheck(this, kColor, v == 0);
  SetSectionCheck(this, kGray, v == 1);
  SetSectionCheck(this, kColourNegative, v == 2);
}

void CCameraModeFbsDlg::Write(int value) {
  if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilyFbs))
    trelvo_put_fbs(state->engineHandle, kFbsColourMode, value);
}

// ---- conversion gain ----------------------------------------------------------------------

CCameraCGBase::CCameraCGBase(CameraControlState* s, Kind kind) : CCameraBaseDlg(s), kind_(kind) {
  // The HDR kind has no format lock, so it does not listen for format changes.
  if (kind_ != Hdr)
    OnMessage(kMsgFormatChanged, [this](ui::MessageEvent&) -> LRESULT {
      UpdateCgLock();
      return 0;
    });
}

// Must name the same buttons BuildTemplate creates for each kind, because enabling goes through
// this list.
std::vector<int> CCameraCGBase::Buttons() const {
  switch (kind_) {
    case Hdr: return {kHcg, kLcg, kIdHdr};
    case Hml: return {kHcg, kMcg, kLcg};
    default: return {kHcg, kLcg};
  }
}

bool CCameraCGBase::BuildTemplate(int) {
  int y = 6;
  auto add = [&](int id, const char* text, int value) {
    // Usability is tested again at the click, so a changed camera is not sent an option that does
    // not suit it.
    AddSectionRadio(this, id, text, 7, y, 160, 10, [this, value] {
      if (ICam* cam = Usable() ? SectionSdkCamera(state) : nullptr) cam->put_Option(kOptionConversionGain, value);
    });
    y += 14;
  };
  // The last argument is the option's value. 2 means MCG or HDR depending on the kind, and
  // RefreshFromCamera decodes it the same way.
  add(kHcg, "HCG", 1);
  if (kind_ == Hml) add(kMcg, "MCG", 2);
  add(kLcg, "LCG", 0);
  if (kind_ == Hdr) add(kIdHdr, "HDR", 2);
  SizeSection(this, 180, kind_ == Plain ? 36 : 55);
  return true;
}

// Model flags select the kind: bit 26 alone gives the plain section, 26 with 56 the three-gain
// one, and 35 the HDR one, which rules out the plain one. The flags are 64 bits wide, as bits 35
// and 56 require.
bool CCameraCGBase::Usable() const {
  if (!SectionSdkCamera(state)) return false;
  const uint64_t f = state->model.Flags();
  auto bit = [f](int n) { return ((f >> n) & 1) != 0; };
  switch (kind_) {
    case Hdr: return bit(35);
    case Hml: return bit(26) && bit(56);
    default: return bit(26) && !bit(35) && !bit(56);
  }
}

void CCameraCGBase::RefreshFromCamera() {
  const bool usable = Usable();
  for (int id : Buttons()) EnableSectionControl(this, id, usable);
  if (usable) {
    int v = 0;
    SectionSdkCamera(state)->get_Option(kOptionConversionGain, &v);
    SetSectionCheck(this, kLcg, v == 0);
    SetSectionCheck(this, kHcg, v == 1);
    if (kind_ != Plain) SetSectionCheck(this, kind_ == Hdr ? kIdHdr : kMcg, v == 2);
  }
  if (kind_ == Plain) UpdateCgLock();
}

// Disables the buttons while an HDR pixel format is active and enables them again afterwards. If
// the format cannot be read, they stay as they are.
void CCameraCGBase::UpdateCgLock() {
  if (kind_ == Hdr || !Usable()) return;
  int format = 0;
  if (FAILED(SectionSdkCamera(state)->get_Option(kOptionPixelFormat, &format))) return;
  for (int id : Buttons()) EnableSectionControl(this, id, !IsHdrPixelFormat(format));
}

// Each factory returns a newly allocated section and ignores the two integers it receives.
void RegisterColourModeSections(CameraSectionTable& table) {
  table.Add("CCameraModeDlg", [](CameraControlState* s, int, int) { return new CCameraModeDlg(s); });
  table.Add("CCameraModeFbsDlg", [](CameraControlState* s, int, int) { return new CCameraModeFbsDlg(s); });
  table.Add("CCameraCGDlg", [](CameraControlState* s, int, int) { return new CCameraCGDlg(s); });
  table.Add("CCameraCGHDRDlg", [](CameraControlState* s, int, int) { return new CCameraCGHDRDlg(s); });
  table.Add("CCameraCGHMLDlg", [](CameraControlState* s, int, int) { return new CCameraCGHMLDlg(s); });
}
