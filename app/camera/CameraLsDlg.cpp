/*
 * Builds the anti-flicker radio buttons and carries the choice between them and the camera, for
 * two groups of back ends. The base class lays out the buttons and shows a common state of 1, 0 or
 * 2; each derived class turns the device's number into that state on a refresh and writes the
 * device's own number on a click. The way to the device is worked out again from the shared camera
 * state on each call, so nothing about it is cached here. After a write the linked exposure
 * section can be told to refresh.
 */
#include "app/camera/CameraLsDlg.h"

#include "app/camera/ExposureSectionParts.h"
#include "app/camera/SectionIds.h"
#include "sdk/include/ICam.h"

#include <QRadioButton>

using namespace expo;

namespace {

constexpr int k50 = 1124, k60 = 1127, kDc = 1121, kDescription = 1104;
constexpr AnchorPair kLsAnchors[] = {{1104, 1}};

// Value of each choice: SDK, fbs, his 10+, UVC, harvex.
struct Values {
  int sdk, fbs, his, uvc, harvex;
};
// One choice has different numbers on different back ends: 60 Hz is 0 for the SDK and 2 for UVC.
// An id other than the two AC buttons gets the DC values.
constexpr Values ValuesOf(int id) {
  switch (id) {
    case k50: return {1, 0, 1, 1, 1};
    case k60: return {0, 1, 0, 2, 0};
    default: return {2, 2, 2, 0, 2};
  }
}

const char* const kDescriptionText =
    "The anti-flicker function can remove side-effects that caused by the power-frequency of illumination used "
    "during imaging, including the flicker-bar exhibited by rolling shutter sensor, and blinking issue for global "
    "shutter sensor. Exposure time will be limited only to multiples of 10ms for 50HZ, and multiples of "
    "(1000/120) ms for 60HZ.";

}  // namespace

void CCameraLsBase::BuildRadios(int height, bool description) {
  const struct {
    int id;
    const char* text;
  } radios[] = {{k50, "AC (50 Hz)"}, {k60, "AC (60 Hz)"}, {kDc, "DC"}};
  int y = 5;
  for (const auto& r : radios) {
    auto* b = new QRadioButton(r.text);
    // Exclusive by hand, so that a value of none of the three can leave all unchecked.
    b->setAutoExclusive(false);
    Place(this, b, r.id, 7, y, 120, 10);
    connect(b, &QAbstractButton::clicked, this, [this, id = r.id] {
      // Without auto-exclusion a click on the checked button would uncheck it, so the clicked one
      // is set again here. Setting a check does not emit clicked, so this cannot re-enter the
      // handler.
      for (int other : {k50, k60, kDc}) Check(this, other, other == id);
      OnChoice(id);
    });
    y += 14;
  }
  if (description) {
    auto* d = new QLabel("DESC");
    d->setWordWrap(true);
    d->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // After three rows of 14 units y is 47, so the text starts at 49; with a height of 120 it is
    // 67 units high.
    Place(this, d, kDescription, 7, y + 2, 166, height - y - 6);
  }
  resize(DialogUnits(0, 0, 182, height).size());
}

void CCameraLsBase::ShowState(int s) {
  Check(this, k50, s == 1);
  Check(this, k60, s == 0);
  Check(this, kDc, s == 2);
}

void CCameraLsBase::EnableRadios(bool on) { Enable(this, {k50, k60, kDc}, on); }

// ---- cameras of the camera library ----------------------------------------------------------

CCameraLsDlg::CCameraLsDlg(CameraControlState* s) : CCameraLsBase(s) { AddAnchors(kLsAnchors, std::size(kLsAnchors)); }

bool CCameraLsDlg::BuildTemplate(int) {
  BuildRadios(120, true);
  return true;
}

void CCameraLsDlg::OnCreated() { SetText(this, kDescription, kDescriptionText); }

void CCameraLsDlg::RefreshFromCamera() {
  // The camera pointer is read as an ICam only when the back end is the SDK; for another kind the
  // section acts as if no camera were open.
  auto* cam = state->backendKind == kBackendSdk ? static_cast<ICam*>(state->camera) : nullptr;
  int value = 2;
  if (cam && cam->get_HZ(&value) == 0) {
    ShowState(value);
    EnableRadios(true);
  } else {
    // Only the enabling changes here; the checks keep the last state shown.
    EnableRadios(false);
  }
}

void CCameraLsDlg::OnChoice(int id) {
  auto* cam = state->backendKind == kBackendSdk ? static_cast<ICam*>(state->camera) : nullptr;
  if (!cam) return;
  // The SDK numbers equal the states of ShowState, so reading needs no mapping.
  cam->put_HZ(ValuesOf(id).sdk);
  // Sent after the write, so that the exposure section reads the camera under the new setting.
  NotifySection(exposureSection, kMsgRefresh, 1);
}

// ---- engine devices and second-library cameras ------------------------------------------------

bool CCameraLsUvcDlg::BuildTemplate(int) {
  BuildRadios(54, false);
  return true;
}

CCameraLsUvcDlg::Source CCameraLsUvcDlg::Kind() const {
  // Harvex also needs an open camera. Among engine devices the fbs flag wins over the his one, and
  // a device with neither counts as UVC.
  if (state->backendKind == kBackendHarvex && state->camera) return Source::Harvex;
  if (state->backendKind != kBackendEngine) return Source::None;
  if (state->familyFlags & kFamilyFbs) return Source::Fbs;
  if (state->familyFlags & kFamilyHisGen10) return Source::His10;
  return Source::Uvc;
}

bool CCameraLsUvcDlg::ReadState(int& s) {
  TrelvoSource* src = state->engineHandle;
  switch (Kind()) {
    case Source::Harvex: {
      // A parameter the record marks unsupported is never asked for.
      int32_t v = 0;
      if (state->harvexDevice.params[14].readOnly || !GetPara(this, 14, v)) return false;
      s = v;
      return true;
    }
    case Source::Fbs: {
      int32_t v = 2;
      trelvo_get_fbs(src, 6, &v);
      // This back end numbers 50 Hz as 0 and 60 Hz as 1, the reverse of the states, so the two are
      // swapped.
      s = v == 0 ? 1 : v == 1 ? 0 : 2;
      return true;
    }
    case Source::His10: {
      int32_t v = 2;
      trelvo_get_his(src, 27, &v);
      s = v;
      return true;
    }
    case Source::Uvc: {
      long mn, mx, step, def, caps, v = 0, f = 0;
      bool ok = false;
      Interface<IVideoProcAmp> vp(src, IID_IVideoProcAmp);
      if (vp) {
        // The range results are not used; the query only has to succeed before the value is read.
        ok = SUCCEEDED(vp->getRange_PowerlineFrequency(&mn, &mx, &step, &def, &caps)) &&
             SUCCEEDED(vp->get_PowerlineFrequency(&v, &f));
      } else {
        Interface<IAMVideoProcAmp> am(src, IID_IAMVideoProcAmp);
        ok = am && SUCCEEDED(am->GetRange(VideoProcAmp_PowerlineFrequency, &mn, &mx, &step, &def, &caps)) &&
             SUCCEEDED(am->Get(VideoProcAmp_PowerlineFrequency, &v, &f));
      }
      if (!ok) return false;
      // UVC has 0 for off, 1 for 50 Hz and 2 for 60 Hz, so 0 and 2 trade places. Another value,
      // such as 3, passes through and leaves all buttons unchecked.
      s = v == 2 ? 0 : v == 0 ? 2 : int(v);
      return true;
    }
    case Source::None: break;
  }
  return false;
}

void CCameraLsUvcDlg::RefreshFromCamera() {
  int s = -1;
  if (!ReadState(s)) {
    EnableRadios(false);
    return;
  }
  ShowState(s);
  EnableRadios(true);
}

void CCameraLsUvcDlg::OnActivityChanged(int, uint32_t bits) {
  if (state->backendKind != kBackendEngine || !(bits & (kEventSourceStarted | kEventPropertyDialog1))) return;
  // Re-read the checks; a failed read leaves them as they are.
  int s = -1;
  if (ReadState(s)) ShowState(s);
}

void CCameraLsUvcDlg::OnSettingsReloaded(bool) {
  if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilyHisGen10)) RefreshFromCamera();
}

void CCameraLsUvcDlg::OnChoice(int id) {
  const Values v = ValuesOf(id);
  TrelvoSource* src = state->engineHandle;
  switch (Kind()) {
    case Source::Fbs: trelvo_put_fbs(src, 6, v.fbs); break;
    case Source::His10: trelvo_put_his(src, 27, v.his); break;
    case Source::Uvc: {
      Interface<IVideoProcAmp> vp(src, IID_IVideoProcAmp);
      if (vp) {
        vp->put_PowerlineFrequency(v.uvc, kUvcManual);
      } else {
        Interface<IAMVideoProcAmp> am(src, IID_IAMVideoProcAmp);
        if (am) am->Set(VideoProcAmp_PowerlineFrequency, v.uvc, kUvcManual);
      }
      break;
    }
    // Returns instead of breaking, because the refresh here depends on the device's own flag and
    // on an AC choice, not on the family flags tested below.
    case Source::Harvex:
      if (state->harvexDevice.params[14].readOnly) return;
      PutPara(this, 14, v.harvex);
      if (id != kDc && (state->harvexDevice.flags & kHarvexAeByPower)) NotifySection(exposureSection, kMsgRefresh, 2);
      return;
    case Source::None: return;
  }
  if (state->familyFlags & kFamilyHisGen11) NotifySection(exposureSection, kMsgRefresh, 1);
}
