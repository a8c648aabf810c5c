/*
 * Runs the lens section as a loop between a periodic read of the lens and the user's commands.
 * Each poll fills current_, compares it with previous_ and redraws what differs, while the
 * handlers send mode, focus and aperture through one of three backends chosen by Backend(). Until
 * a first good poll sets lensKnown_, the handlers for modes, steps and sliders do nothing;
 * calibration is the exception. The two idle flags keep the poll from pulling a slider away from
 * the user, and one-shot timers set them again. The controls must be built before InitControls,
 * which looks them up and starts the poll.
 */
#include "app/camera/CameraEflDlg.h"

#include "app/camera/CameraPane.h"
#include "app/camera/FocusControls.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/shell/LibraryBinding.h"
#include "app/core/Profile.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"
#include "sdk/usb/AfEngine.h"
#include "sdk/usb/AfStops.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// The anchor and share tables below repeat many of these numbers as plain literals, so a
// renumbered control has to change there too.
enum : int {
  kLensLabel = 1750, kLensName = 1751, kEflLabel = 1749, kEfl = 1755, kMfAfLabel = 1752,
  kMfAf = 1753, kFLabel = 2001, kFFirst = 1186, kFCurrent = 1336, kFLast = 1145, kApertureMinus = 1063,
  kAperturePlus = 1131, kApertureSlider = 1762, kFocusLabel = 1104, kFocusMin = 1177, kFocusCurrent = 1182,
  kFocusMax = 1141, kFocusMinus = 1101, kFocusPlus = 1092, kFocusSlider = 1585, kModeLabel = 1748,
  kWd = 1764, kNearLabel = 1747, kFarLabel = 1746, kNear = 1039, kFar = 1041
};

// Relayout looks up the rectangles of the share rows here, so each id in kShareRows needs an
// entry.
const AnchorPair kEflAnchors[] = {
    {1751, 1}, {1762, 1}, {1585, 1}, {1092, 2}, {1131, 2}, {1587, 0}, {1586, 0}, {1570, 0}, {1747, 0},
    {1746, 0}, {1039, 0}, {1041, 0}, {1141, 0}, {1177, 0}, {1182, 0}, {1145, 0}, {1186, 0}, {1336, 0},
    {1758, 0}, {1749, 0}, {1755, 0}, {1752, 0}, {1753, 0}};

// Rows that share the growth of the section's width: each control grows by the share and the
// k-th moves right by k shares.
struct ShareRow {
  int divisor;  // also the number of controls
  // Shorter rows leave zeros at the end, which are not read because the loops stop at the divisor.
  int ids[5];
};
const ShareRow kShareRows[] = {
    {5, {1758, 1749, 1755, 1752, 1753}},
    {3, {1177, 1182, 1141}},
    {3, {1186, 1336, 1145}},
    {3, {1587, 1586, 1570}},
    {4, {1747, 1039, 1746, 1041}},
};

// The value of E_INVALIDARG, returned when a lens has no usable aperture stops.
constexpr HRESULT kInvalidArg = HRESULT(0x80070057);

QString Signed(int v) { return QString::number(v); }

}  // namespace

HRESULT LensRecordFromSdk(const LensInfo& info, LensInfoRecord& r) {
  r = {};
  r.lensId = info.id;
  // Keeps just the top bit, because ShowMfAf compares the whole byte with 0x80.
  r.manualFocus = info.engine2[0] & 0x80;
  r.efl = info.focalCurrent;
  // The record holds 16-bit signed values: a range of 40000 is held at 32767 instead of wrapping
  // to a negative number.
  r.focusMax = int16_t(std::min<int>(info.motorRange, INT16_MAX));
  r.focusCurrent = int16_t(std::min<int>(info.motorPosition, INT16_MAX));
  // The engine's bytes: current, widest and narrowest aperture codes at 4, 5 and 6; the lens
  // table's name at 24.
  const uint8_t* e = info.engine16;
  // The stops form one run in the label table. With first 3 and count 10 the minimum is 3, the
  // exclusive maximum 13, and the slider indexes run from 0 to 9.
  const AfStopList stops = AfBuildStopList(e[5], e[6]);
  r.apertureMin = uint8_t(stops.first);
  r.apertureMax = uint8_t(stops.first + stops.count);
  r.apertureCount = int32_t(stops.count);
  r.fNumbers = kAfStopLabels + stops.first;
  r.apertureCurrent = uint8_t(AfStopIndex(stops, e[4]));
  // Copies the pointer stored in the byte array, not the text, so the record does not own the
  // name. memcpy avoids reading a pointer through a byte array directly.
  std::memcpy(&r.name, e + 24, sizeof r.name);
  // The record is filled even when this fails, so the lens id and focus values can still be looked
  // at.
  return r.apertureCount > 0 ? S_OK : kInvalidArg;
}

// Returned by reference so that start-up code can assign it; OnFocusStep reads it afresh at each
// press.
int& LensFocusStepSetting() {
  static int step = 5;
  return step;
}

CCameraEflDlg::CCameraEflDlg(CameraControlState* s) : CCameraBaseDlg(s) {}

// A pane set on the section wins over the global one. The result can be null, and callers test for
// it.
CCameraPane* CCameraEflDlg::Pane() const { return pane ? pane : TheCameraPaneObject(); }

bool CCameraEflDlg::BuildTemplate(int) {
  AddSectionLabel(this, kLensLabel, "Lens:", 4, 6, 24, 8);
  auto* name = PlaceControl(this, new QLineEdit(this), kLensName, 30, 4, 146, 12);
  AddSectionButton(this, kIdCalibrate, "Calibrate", 4, 19, 40, 14, [this] { OnCalibrate(); });
  AddSectionLabel(this, kEflLabel, "EFL:", 46, 22, 22, 8, Qt::AlignRight);
  auto* efl = PlaceControl(this, new QLineEdit(this), kEfl, 70, 20, 36, 12);
  AddSectionLabel(this, kMfAfLabel, "MF/AF:", 108, 22, 30, 8, Qt::AlignRight);
  auto* mfaf = PlaceControl(this, new QLineEdit(this), kMfAf, 140, 20, 36, 12);
  // These three show what the lens reports and are never sent back.
  for (QLineEdit* e : {name, efl, mfaf}) e->setReadOnly(true);

  AddSectionLabel(this, kFLabel, "F#", 4, 38, 20, 8);
  AddSectionLabel(this, kFFirst, "0", 24, 38, 44, 8, Qt::AlignLeft);
  AddSectionLabel(this, kFCurrent, "0", 68, 38, 44, 8, Qt::AlignHCenter);
  AddSectionLabel(this, kFLast, "0", 112, 38, 44, 8, Qt::AlignRight);
  auto* aMinus = PlaceControl(this, new CRepeatButton("-", this), kApertureMinus, 4, 48, 18, 12);
  AddSectionSlider(this, kApertureSlider, 24, 48, 132, 12, [this](int p) { OnApertureSlider(p); });
  auto* aPlus = PlaceControl(this, new CRepeatButton("+", this), kAperturePlus, 158, 48, 18, 12);

  AddSectionLabel(this, kFocusLabel, "Focus", 4, 64, 20, 8);
  AddSectionLabel(this, kFocusMin, "0", 24, 64, 44, 8, Qt::AlignLeft);
  AddSectionLabel(this, kFocusCurrent, "0", 68, 64, 44, 8, Qt::AlignHCenter);
  AddSectionLabel(this, kFocusMax, "0", 112, 64, 44, 8, Qt::AlignRight);
  auto* fMinus = PlaceControl(this, new CRepeatButton("-", this), kFocusMinus, 4, 74, 18, 12);
  AddSectionSlider(this, kFocusSlider, 24, 74, 132, 12, [this](int p) { OnFocusSlider(p); });
  auto* fPlus = PlaceControl(this, new CRepeatButton("+", this), kFocusPlus, 158, 74, 18, 12);

  AddSectionLabel(this, kModeLabel, "Mode", 4, 94, 22, 8);
  AddSectionRadio(this, kIdFocusManual, "Manual", 28, 92, 46, 12, [this] { OnManual(); });
  AddSectionRadio(this, kIdFocusAuto, "Auto", 76, 92, 40, 12, [this] { OnAuto(); });
  AddSectionButton(this, kIdFocusOnce, "Once", 118, 91, 58, 14, [this] { OnOnce(); });
  AddSectionCheck(this, kWd, "WD(cm)", 4, 108, 40, 12);
  AddSectionLabel(this, kNearLabel, "Near", 46, 110, 24, 8, Qt::AlignRight);
  auto* nearEdit = PlaceControl(this, new QLineEdit(this), kNear, 72, 108, 32, 12);
  AddSectionLabel(this, kFarLabel, "Far", 106, 110, 24, 8, Qt::AlignRight);
  auto* farEdit = PlaceControl(this, new QLineEdit(this), kFar, 132, 108, 44, 12);
  // The pattern also matches an empty field, which LimitValue later turns into 0.
  for (QLineEdit* e : {nearEdit, farEdit})
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
  SizeSection(this, 180, 124);
  AddAnchors(kEflAnchors, std::size(kEflAnchors));

  // A held button emits clicked again at each repeat, so every repeat is a full step with its own
  // command to the lens.
  connect(fPlus, &QPushButton::clicked, this, [this] { OnFocusStep(true); });
  connect(fMinus, &QPushButton::clicked, this, [this] { OnFocusStep(false); });
  connect(aPlus, &QPushButton::clicked, this, [this] { OnApertureStep(true); });
  connect(aMinus, &QPushButton::clicked, this, [this] { OnApertureStep(false); });
  // Dragging reports positions through the slider callbacks above; the release is needed
  // separately because it starts the wait before the slider returns to the lens's value.
  connect(qobject_cast<QSlider*>(Control(kFocusSlider)), &QSlider::sliderReleased, this, [this] { OnFocusReleased(); });
  connect(qobject_cast<QSlider*>(Control(kApertureSlider)), &QSlider::sliderReleased, this,
          [this] { OnApertureReleased(); });
  return true;
}

// ---- backend -------------------------------------------------------------------------------------

int CCameraEflDlg::Backend() const {
  // Without this family flag the section is unusable, whichever backend is running.
  if (!(state->familyFlags & kFamilyLens80)) return 0;
  switch (state->backendKind) {
    case kBackendSdk: return state->camera ? 1 : 0;
    case kBackendHarvex: return state->camera ? 2 : 0;
    // This backend is reached through engineHandle, so the camera pointer is not tested.
    case kBackendEngine: return 3;
    default: return 0;
  }
}

bool CCameraEflDlg::IsUsable() const { return Backend() != 0; }

int CCameraEflDlg::HarvexGet(int parameter, int32_t& value) const {
  CCameraPane* p = Pane();
  // A negative result counts as a failed HRESULT, so callers can test it with FAILED like the
  // other backends.
  if (!p || !p->Env().harvex.getPara) return -1;
  return p->Env().harvex.getPara(state->camera, parameter, &value);
}

void CCameraEflDlg::HarvexPut(int parameter, int value) const {
  CCameraPane* p = Pane();
  if (p && p->Env().harvex.putPara) p->Env().harvex.putPara(state->camera, parameter, value);
}

// The output is written on success only, so a caller's starting value such as -1 survives a
// failure. With no backend the result is E_FAIL.
HRESULT CCameraEflDlg::GetLensState(int& lensState) const {
  int32_t v = 0;
  HRESULT hr = E_FAIL;
  switch (Backend()) {
    case 1: {
      AfState st{};
      hr = static_cast<ICam*>(state->camera)->get_AFState(&st);
      v = int32_t(st.mode);
      break;
    }
    case 2: hr = HarvexGet(42, v); break;
    case 3: hr = trelvo_get_his(state->engineHandle, 54, &v); break;
  }
  if (SUCCEEDED(hr)) lensState = v;
  return hr;
}

// Clears the record first, then fills it field by field. When a read fails, the fields before it
// are new and the rest keep their defaults. No backend supplies focusMin, so it stays 0.
HRESULT CCameraEflDlg::ReadLensInfo(LensInfoRecord& r) const {
  r = {};
  const int backend = Backend();
  if (backend == 1) {
    LensInfo info{};
    const HRESULT hr = static_cast<ICam*>(state->camera)->get_LensInfo(&info);
    if (FAILED(hr)) return hr;
    const HRESULT made = LensRecordFromSdk(info, r);
    CCameraPane* p = Pane();
    // The engine's own name comes first; the lens library is asked by id when the engine has none.
    if (!r.name && p && p->Env().kestrix && p->Env().kestrix->lensName) r.name = p->Env().kestrix->lensName(r.lensId);
    return made;
  }
  if (backend != 2 && backend != 3) return E_FAIL;
  // Reads one property or parameter; false ends the read with its result.
  HRESULT hr = S_OK;
  // Both numbers name the same quantity, the first for his and the second for harvex. The result
  // lands in the outer hr, which each early return passes on.
  auto read = [&](int his, int harvex, int32_t& v) {
    hr = backend == 3 ? trelvo_get_his(state->engineHandle, his, &v) : HarvexGet(harvex, v);
    return SUCCEEDED(hr);
  };
  CCameraPane* p = Pane();
  const KestrixApi* k = p ? p->Env().kestrix : nullptr;
  int32_t v = 0;
  if (!read(60, 46, v)) return hr;
  r.lensId = uint16_t(v);
  r.name = k && k->lensName ? k->lensName(uint16_t(v)) : nullptr;
  if (!read(61, 47, v)) return hr;
  // The his property is a plain flag and is mapped to 0x80; the harvex byte is taken over
  // unchanged.
  r.manualFocus = backend == 3 ? (v ? 0x80 : 0) : uint8_t(v);
  if (!read(55, 43, v)) return hr;
  r.efl = uint16_t(v);
  if (!read(59, 45, v)) return hr;
  r.focusMax = int16_t(v);
  if (!read(58, 25, v)) return hr;
  r.focusCurrent = int16_t(v);
  if (!read(56, 44, v)) return hr;
  // his: minimum index in the low byte, maximum in the next, the current one read on its own;
  // harvex: maximum, minimum and current in bytes 0, 1 and 2.
  const int a = backend == 3 ? (v & 0xFF) : ((v >> 8) & 0xFF);
  const int b = backend == 3 ? ((v >> 8) & 0xFF) : (v & 0xFF);
  // Indexes outside the label table or an empty range leave the count at 0 and the labels null, so
  // the function ends with kInvalidArg. The end is exclusive: 3 to 12 makes 9 stops.
  if (a < int(kAfStopCount) && b < int(kAfStopCount) && b > a) {
    r.apertureMax = uint8_t(b);
    r.apertureMin = uint8_t(a);
    r.apertureCount = b - a;
    r.fNumbers = kAfStopLabels + a;
  }
  if (backend == 3 && r.apertureCount != 0) {
    // Overwrites v, which is why both limits were taken out of it beforehand. The harvex number is
    // a dummy, since this branch runs for his alone.
    if (!read(57, 0, v)) return hr;
    // The device counts from the start of the whole label table, the record from apertureMin: 7
    // with a minimum of 3 is stored as 4. A value outside the range leaves 0.
    if (v >= a && v <= b) r.apertureCurrent = uint8_t(v - a);
  } else if (backend == 2 && r.apertureCount != 0) {
    const int c = (v >> 16) & 0xFF;
    if (c >= a && c <= b) r.apertureCurrent = uint8_t(c - a);
  }
  return r.fNumbers && r.apertureCount ? S_OK : kInvalidArg;
}

// An empty field, and a number too large for an int, both give 0.
int CCameraEflDlg::LimitValue(int id) const {
  auto* e = qobject_cast<QLineEdit*>(Control(id));
  bool ok = false;
  const int v = e ? e->text().toInt(&ok) : 0;
  return ok ? v : 0;
}

// Sends a mode with the working-distance limits read from the controls at that moment, then
// updates the controls at once instead of waiting for the next poll.
void CCameraEflDlg::SetFocusMode(int mode) {
  const int backend = Backend();
  const int nearCm = LimitValue(kNear), farCm = LimitValue(kFar);
  const int fixed = SectionChecked(this, kWd) ? 1 : 0;
  const bool search = mode == kLensOnce || mode == kLensAuto;
  if (backend == 1) {
    // The SDK takes mode and limits in a single call, so nothing needs ordering here.
    static_cast<ICam*>(state->camera)->put_AFMode(unsigned(mode), fixed, nearCm, farCm);
  } else if (backend == 3) {
    // The limits matter to a search alone. They are written before the mode so that they are in
    // place when the search starts.
    if (search) {
      trelvo_put_his(state->engineHandle, 63, nearCm);
      trelvo_put_his(state->engineHandle, 64, farCm);
      trelvo_put_his(state->engineHandle, 62, fixed);
    }
    trelvo_put_his(state->engineHandle, 54, mode);
  } else if (backend == 2) {
    if (search) {
      HarvexPut(49, nearCm);
      HarvexPut(50, farCm);
      HarvexPut(48, fixed);
    }
    HarvexPut(42, mode);
  }
  // A search shows the camera's focus zone in the live view.
  if ((backend == 2 || backend == 3) && Pane()) {
    if (search) Pane()->RefreshFocusZone();
    else if (mode == 0 || mode == 1) Pane()->ClearFocusZone();
  }
  ShowMode(mode);
  if (mode == kLensCalibrate) {
    SetSectionCheck(this, kIdFocusAuto, false);
    SetSectionCheck(this, kIdFocusManual, false);
  }
}

void CCameraEflDlg::SetFocusPosition(int position) {
  switch (Backend()) {
    case 1: static_cast<ICam*>(state->camera)->put_AFFMPos(position); break;
    case 2: HarvexPut(25, position); break;
    case 3: trelvo_put_his(state->engineHandle, 58, position); break;
  }
}

// Takes an index counted from 0, as the slider does. The SDK uses it directly; the others need the
// table index, so slider position 4 with a minimum of 3 is sent as 7. current_ must therefore come
// from a good read.
void CCameraEflDlg::SetAperture(int index) {
  switch (Backend()) {
    case 1: static_cast<ICam*>(state->camera)->put_AFAperture(index); break;
    case 2: HarvexPut(44, index + current_.apertureMin); break;
    case 3: trelvo_put_his(state->engineHandle, 57, index + current_.apertureMin); break;
  }
}

// ---- showing -------------------------------------------------------------------------------------

void CCameraEflDlg::EnableSliders(bool on) {
  for (int id : {kFocusSlider, kApertureSlider, kFocusPlus, kFocusMinus, kAperturePlus, kApertureMinus})
    EnableSectionControl(this, id, on);
}

void CCameraEflDlg::EnableModeControls(bool on) {
  for (int id : std::initializer_list<int>{kIdCalibrate, kIdFocusManual, kIdFocusAuto, kIdFocusOnce, kWd, kNear, kFar})
    EnableSectionControl(this, id, on);
}

// Calibrate and once leave both buttons unchecked.
void CCameraEflDlg::CheckModeButtons(int lensState) {
  SetSectionCheck(this, kIdFocusAuto, lensState == kLensAuto);
  SetSectionCheck(this, kIdFocusManual, lensState == kLensManual);
}

// Sets which controls can be used in each state. It does not check the Manual or Auto button, so
// callers that need a check mark set it themselves.
void CCameraEflDlg::ShowMode(int lensState) {
  switch (lensState) {
    case kLensCalibrate:
      SetSectionCheck(this, kIdFocusManual, false);
      SetSectionCheck(this, kIdFocusAuto, false);
      EnableSliders(false);
      // Everything stays locked until a poll reads a state from manual to auto again.
      EnableModeControls(false);
      SetSectionText(this, kIdFocusOnce, onceCaption_);
      break;
    case kLensManual:
      EnableSliders(true);
      for (int id : {kIdFocusManual, kIdFocusAuto, kIdFocusOnce}) EnableSectionControl(this, id, true);
      SetSectionText(this, kIdFocusOnce, onceCaption_);
      break;
    // The Once button is not disabled here, because it now serves as the stop button.
    case kLensOnce:
      EnableSliders(false);
      SetSectionCheck(this, kIdFocusManual, false);
      SetSectionCheck(this, kIdFocusAuto, false);
      EnableSectionControl(this, kIdFocusManual, false);
      EnableSectionControl(this, kIdFocusAuto, false);
      SetSectionText(this, kIdFocusOnce, LoText("ids_stop"));
      break;
    case kLensAuto:
      EnableSliders(false);
      EnableSectionControl(this, kIdFocusManual, true);
      // A single search makes no sense during continuous focusing; the way out is the Manual
      // button.
      EnableSectionControl(this, kIdFocusOnce, false);
      SetSectionText(this, kIdFocusOnce, onceCaption_);
      break;
  }
}

void CCameraEflDlg::ShowMfAf(int lensState) {
  // The switch on the lens itself overrides the software: in its manual position the sliders and
  // mode controls are locked.
  const bool manualFocus = current_.manualFocus == 0x80;
  SetSectionText(this, kMfAf, manualFocus ? "MF" : "AF");
  if (!manualFocus && lensKnown_) {
    // Enabling everything comes first, since ShowMode then takes away what the current state
    // forbids.
    EnableModeControls(true);
    ShowMode(lensState);
  } else {
    EnableSliders(false);
    EnableModeControls(false);
  }
}

void CCameraEflDlg::ShowFocusSliderValue(int position) {
  SetSliderPosition(this, kFocusSlider, position);
  SetSectionText(this, kFocusCurrent, Signed(position));
}

void CCameraEflDlg::ShowApertureIndex(int i) {
  SetSliderPosition(this, kApertureSlider, i);
  // An index outside the list moves the slider but keeps the old label, so the label array is
  // never read past its end.
  if (i >= 0 && i < current_.apertureCount && current_.fNumbers)
    SetSectionText(this, kFCurrent, current_.fNumbers[i]);
}

void CCameraEflDlg::RebuildFocusSlider() {
  SetSliderRange(this, kFocusSlider, current_.focusMin, current_.focusMax);
  if (auto* s = qobject_cast<QSlider*>(Control(kFocusSlider))) s->setTickInterval(200);
  SetSectionText(this, kFocusMax, Signed(current_.focusMax));
  SetSectionText(this, kFocusMin, Signed(current_.focusMin));
  // While the user is working the slider its value is left alone; timer 3 shows the lens's value
  // later.
  if (focusIdle_) ShowFocusSliderValue(current_.focusCurrent);
}

void CCameraEflDlg::RebuildApertureSlider() {
  const int n = current_.apertureCount;
  // Callers come here after a successful read, which guarantees at least one stop.
  SetSliderRange(this, kApertureSlider, 0, n - 1);
  if (current_.fNumbers && n > 0) {
    SetSectionText(this, kFLast, current_.fNumbers[n - 1]);
    SetSectionText(this, kFFirst, current_.fNumbers[0]);
  }
  ShowApertureIndex(current_.apertureCurrent);
}

void CCameraEflDlg::UpdateFromLensInfo(int lensState) {
  const LensInfoRecord &c = current_, &p = previous_;
  if (c.efl != p.efl) SetSectionText(this, kEfl, QString::asprintf("%umm", unsigned(c.efl)));
  // During a search the camera itself moves the lens, so the sliders follow it even while an idle
  // flag is off.
  const bool running = lensState == kLensAuto || lensState == kLensOnce;
  // The labels are consecutive entries of one table, so an equal count and an equal first label
  // mean the same list. A record without labels counts as unchanged.
  const bool sameList = !c.fNumbers || (p.fNumbers && c.apertureCount == p.apertureCount &&
                                        std::strcmp(c.fNumbers[0], p.fNumbers[0]) == 0);
  if (sameList) {
    if (c.apertureCurrent != p.apertureCurrent && (apertureIdle_ || running)) ShowApertureIndex(c.apertureCurrent);
  } else {
    RebuildApertureSlider();
  }
  if (c.focusMax == p.focusMax && c.focusMin == p.focusMin) {
    if (c.focusCurrent != p.focusCurrent && (focusIdle_ || running)) ShowFocusSliderValue(c.focusCurrent);
  } else {
    RebuildFocusSlider();
  }
  if (c.manualFocus != p.manualFocus) ShowMfAf(lensState);
}

// ---- section calls -------------------------------------------------------------------------------

void CCameraEflDlg::LoadLimitText(int id, const char* key) {
  CCameraPane* p = Pane();
  if (!p || !p->Env().profile) return;
  const QString text = p->Env().profile->GetString("CameraAf", key, QString());
  static const QRegularExpression digits("^[0-9]+$");
  // An empty or non-numeric profile value leaves the field as it is.
  if (digits.match(text).hasMatch()) SetSectionText(this, id, text);
}

void CCameraEflDlg::InitControls() {
  LoadLimitText(kNear, "Near");
  LoadLimitText(kFar, "Far");
  CCameraPane* p = Pane();
  SetSectionCheck(this, kWd, p && p->Env().profile && p->Env().profile->GetInt("CameraAf", "WD", 0) != 0);
  // The caption must be saved before the first ShowMode, which can replace it with the stop text.
  if (auto* b = qobject_cast<QAbstractButton*>(Control(kIdFocusOnce))) onceCaption_ = b->text();
  // Removes the "0" placeholders, so the section shows no numbers until a poll has read some.
  for (int id : {kFocusMax, kFocusMin, kFocusCurrent, kFLast, kFFirst, kFCurrent}) SetSectionText(this, id, QString());
  // The focus buttons repeat every 250 ms, the aperture buttons every second.
  const std::pair<int, int> delays[] = {{kFocusPlus, 250}, {kFocusMinus, 250}, {kAperturePlus, 1000}, {kApertureMinus, 1000}};
  for (const auto& [id, ms] : delays)
    if (auto* b = dynamic_cast<CRepeatButton*>(Control(id))) {
      // The first repeat waits as long as the later ones.
      b->SetInitialDelay(ms);
      b->setAutoRepeatInterval(ms);
    }
  Control(kWd)->setToolTip(LoText("ids_workd"));
  Control(kEflLabel)->setToolTip(LoText("ids_efl"));
  Control(kEfl)->setToolTip(LoText("ids_efl"));
  // The poll runs for the life of the section; the sliders' return timers fire once.
  auto timer = [this](int id, int ms, bool once) {
    // The section owns the timer, so no timeout can arrive after it is destroyed.
    auto* t = new QTimer(this);
    t->setInterval(ms);
    t->setSingleShot(once);
    connect(t, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    return t;
  };
  timer2_ = timer(2, 500, false);
  // The two return timers are created stopped; a step or a slider release starts them.
  timer3_ = timer(3, 2000, true);
  timer4_ = timer(4, 500, true);
  timer2_->start();
}

void CCameraEflDlg::RefreshFromCamera() {
  // Nothing is enabled again in the usable case below; the first good poll does that.
  if (!IsUsable()) {
    for (int id : std::initializer_list<int>{kIdCalibrate, kIdFocusAuto, kIdFocusManual, kIdFocusOnce, kFocusSlider,
                                             kApertureSlider, kWd, kNear, kFar, kFocusPlus, kFocusMinus, kAperturePlus,
                                             kApertureMinus})
      EnableSectionControl(this, id, false);
    return;
  }
  // Forgets all that was known, so the next good poll redraws everything. A return timer still
  // running finds its flag set and does nothing.
  apertureIdle_ = focusIdle_ = true;
  current_ = previous_ = {};
  SetSectionCheck(this, kIdFocusManual, false);
  SetSectionCheck(this, kIdFocusAuto, false);
  lensKnown_ = false;
  // Mode 0 sets the engine's lens up again; the next poll then shows it.
  if (Backend() == 1) static_cast<ICam*>(state->camera)->put_AFMode(0, 0, 0, 0);
}

void CCameraEflDlg::OnActivityChanged(int, uint32_t bits) {
  if (!IsUsable()) return;
  // Saves the limits under the same keys that InitControls reads.
  if (bits & kEventCameraWindowGone) {
    CCameraPane* p = Pane();
    if (Profile* profile = p ? p->Env().profile : nullptr) {
      auto text = [this](int id) {
        auto* e = qobject_cast<QLineEdit*>(Control(id));
        return e ? e->text() : QString();
      };
      profile->WriteString("CameraAf", "Near", text(kNear));
      profile->WriteString("CameraAf", "Far", text(kFar));
      profile->WriteInt("CameraAf", "WD", SectionChecked(this, kWd) ? 1 : 0);
    }
  } else if ((bits & kActivitySizeChangePending) && Backend() == 1 && (state->model.Lo() & kModelFocusEngine)) {
    SetSectionCheck(this, kIdFocusManual, true);
    SetSectionCheck(this, kIdFocusAuto, false);
    OnManual();
  }
}

void CCameraEflDlg::Relayout() {
  CCameraBaseDlg::Relayout();
  // Growth is measured against the starting width, and the rectangles come from the anchors, so
  // repeated resizing does not add up.
  const int g = width() - (InitialRect().right - InitialRect().left);
  for (const ShareRow& row : kShareRows) {
    // Whole pixels only: a growth of 62 over five controls gives 12 each and leaves 2 unused at
    // the right.
    const int share = g / row.divisor;
    for (int k = 0; k < row.divisor; ++k) {
      const RECT r = FindAnchor(row.ids[k]).rect;
      // With three controls and a growth of 30, each becomes 10 wider and the second also moves 10
      // to the right, so the gaps between them stay the same.
      if (QWidget* c = Control(row.ids[k]))
        c->setGeometry(r.left + k * share, r.top, r.right - r.left + share, r.bottom - r.top);
    }
  }
  update();
}

// ---- timers --------------------------------------------------------------------------------------

void CCameraEflDlg::OnTimer(int id) {
  if (id == 2) {
    if (!IsUsable()) return;
    int lensState = -1;
    // State 0, calibration, is turned away here, so the display stays locked until the lens
    // reports a focus mode.
    if (FAILED(GetLensState(lensState)) || lensState < kLensManual || lensState > kLensAuto) return;
    if (FAILED(ReadLensInfo(current_))) return;
    if (lensKnown_) {
      if (lensState == kLensManual && !SectionChecked(this, kIdFocusManual)) {
        // A once or auto run ended, or the lens was set to manual elsewhere.
        SetSectionCheck(this, kIdFocusManual, true);
        SetSectionCheck(this, kIdFocusAuto, false);
        ShowMode(kLensManual);
        EnableSectionControl(this, kIdFocusManual, true);
        SetSectionText(this, kIdFocusOnce, onceCaption_);
      }
      UpdateFromLensInfo(lensState);
      // Must follow the comparison. It also copies changes that were held back while a slider was
      // busy; the return timers show those from current_.
      previous_ = current_;
    } else {
      // The first good poll has nothing to compare with, so it fills every control
      // unconditionally.
      lensKnown_ = true;
      if (current_.name) SetSectionText(this, kLensName, QString::fromUtf8(current_.name));
      RebuildFocusSlider();
      RebuildApertureSlider();
      ShowMfAf(lensState);
      SetSectionText(this, kEfl, QString::asprintf("%umm", unsigned(current_.efl)));
      CheckModeButtons(lensState);
      EnableModeControls(true);
      ShowMode(lensState);
    }
  } else if (id == 3) {
    // Already idle, for example after a refresh, so there is nothing to return.
    if (focusIdle_) return;
    focusIdle_ = true;
    if (timer3_) timer3_->stop();
    // Marks the value as shown, so the next poll does not redraw it unless the lens moves.
    previous_.focusCurrent = current_.focusCurrent;
    ShowFocusSliderValue(current_.focusCurrent);
  } else if (id == 4) {
    // Same return as for focus, but after 500 ms instead of 2000.
    if (apertureIdle_) return;
    apertureIdle_ = true;
    if (timer4_) timer4_->stop();
    previous_.apertureCurrent = current_.apertureCurrent;
    ShowApertureIndex(current_.apertureCurrent);
  }
}

// ---- handlers ------------------------------------------------------------------------------------

void CCameraEflDlg::OnCalibrate() {
  if (!IsUsable()) return;
  lensKnown_ = false;  // the next poll sets the lens up again
  SetFocusMode(kLensCalibrate);
}

void CCameraEflDlg::OnAuto() {
  // Ignored until a poll has read the lens, because the mode would act on a lens whose state is
  // unknown.
  if (IsUsable() && lensKnown_) SetFocusMode(kLensAuto);
}

void CCameraEflDlg::OnManual() {
  if (IsUsable() && lensKnown_) SetFocusMode(kLensManual);
}

void CCameraEflDlg::OnOnce() {
  if (!IsUsable() || !lensKnown_) return;
  int lensState = -1;
  // Asks the lens itself instead of trusting the caption, since a run may have ended since the
  // last poll.
  if (FAILED(GetLensState(lensState))) return;
  if (lensState == kLensOnce) {
    // The button reads "Stop" while a once run goes on.
    SetFocusMode(kLensManual);
    // ShowMode enables the Manual button without checking it, so the check is set here.
    SetSectionCheck(this, kIdFocusManual, true);
    SetSectionCheck(this, kIdFocusAuto, false);
  } else {
    SetFocusMode(kLensOnce);
  }
}

void CCameraEflDlg::OnFocusStep(bool up) {
  if (!IsUsable() || !lensKnown_) return;
  const int step = LensFocusStepSetting();
  // Steps start from the slider, not from the last read position, so quick presses add up even
  // while the motor lags behind.
  const int n = SliderPosition(this, kFocusSlider) + (up ? step : -step);
  // With a maximum of 1000, position 998 and step 5, the target 1003 leaves the slider alone but
  // is still sent below.
  if (n >= current_.focusMin && n <= current_.focusMax) {
    previous_.focusCurrent = int16_t(n);
    ShowFocusSliderValue(n);
  }
  focusIdle_ = false;
  // Starting a running timer restarts it, so the two seconds count from the last step.
  if (timer3_) timer3_->start();
  // Also past the range: the lens then drives to its end.
  SetFocusPosition(n);
}

void CCameraEflDlg::OnApertureStep(bool up) {
  if (!IsUsable() || !lensKnown_) return;
  const int p = SliderPosition(this, kApertureSlider);
  int i;
  if (up) {
    i = p + 1;
    // Unlike focus, nothing is sent past either end of the aperture list.
    if (i >= current_.apertureCount) return;
  } else {
    if (p <= 0) return;
    i = p - 1;
  }
  previous_.apertureCurrent = uint8_t(i);
  ShowApertureIndex(i);
  // Holds polls back until timer 4 fires, so an old reading cannot move the slider back.
  apertureIdle_ = false;
  if (timer4_) timer4_->start();
  SetAperture(i);
}

void CCameraEflDlg::OnFocusSlider(int position) {
  if (!IsUsable() || !lensKnown_) return;
  // Stops the poll from moving the slider during a drag; the wait for its return is started by the
  // release.
  focusIdle_ = false;
  SetSectionText(this, kFocusCurrent, Signed(position));
  SetFocusPosition(position);
}

void CCameraEflDlg::OnApertureSlider(int i) {
  if (!IsUsable() || !lensKnown_) return;
  // Also protects the label lookup below, which uses the index directly.
  if (i < 0 || i >= current_.apertureCount) return;
  apertureIdle_ = false;
  if (current_.fNumbers) SetSectionText(this, kFCurrent, current_.fNumbers[i]);
  SetAperture(i);
}

void CCameraEflDlg::OnFocusReleased() {
  // Gives the motor two seconds to arrive before the slider jumps to the position the lens
  // reports.
  if (timer3_) timer3_->start();
}

void CCameraEflDlg::OnApertureReleased() {
  if (timer4_) timer4_->start();
}

void RegisterLensSection(CameraSectionTable& table) {
  // The factory ignores its two integers and returns a new section, which the caller takes over.
  table.Add("CCameraEflDlg", [](CameraControlState* s, int, int) { return new CCameraEflDlg(s); });
}
