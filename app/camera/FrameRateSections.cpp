/*
 * Builds the camera pane's sections for readout, speed, bandwidth and codec. BuildTemplate creates
 * the controls, and their callbacks write a user's choice to the camera; RefreshFromCamera reads
 * the camera back, sets ranges and positions, and in most sections disables what the current
 * device lacks. All sections share the CameraControlState, which decides the route: the SDK's
 * ICam, the harvex function table, or the trelvo engine. Changes can spill over, so sampling and
 * overclock tell the frame-rate section to read again. RegisterFrameRateSections makes the
 * sections available by name.
 */
#include "app/camera/FrameRateSections.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/view/ScopeFrame.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>
#include <cstring>

namespace {
// The readout section reuses the first two ids for its IWR and ITR radios; lookups go through the
// owning section, so the two do not clash.
constexpr int kBin = 1394, kSkip = 1395, kBandwidth = 1646;
constexpr int kFrameRateValue = 1141, kRange = 1182, kBandwidthText = 1177;
constexpr int kMinText = 1337, kFrameRateMaxText = 1341, kBpsValue = 1576, kBpsDefaults = 1344;
constexpr int kCodecBox = 1143, kCodecDefaults = 1352;
constexpr UINT kRereadRange = 1130;
constexpr uint64_t kFlagPrecise = 1ull << 38;
// Speed and overclock values go to the camera as 8 bits: the slider never shows more.
constexpr int kEightBits = 255;

constexpr int kParaSampling = kHarvexParaSampling, kParaBandwidth = kHarvexParaBandwidth, kParaCodec = kHarvexParaCodec;
#define HARVEX_FIELD(p, f) offsetof(HarvexDeviceRecord, params[p].f)
// Byte offsets into the harvex device record, for use with HarvexRecordField. The sections take a
// readOnly field of zero as permission to use that parameter.
constexpr size_t kNoSampling = HARVEX_FIELD(kParaSampling, readOnly), kNoBandwidth = HARVEX_FIELD(kParaBandwidth, readOnly),
                 kBandwidthMin = HARVEX_FIELD(kParaBandwidth, min), kBandwidthMax = HARVEX_FIELD(kParaBandwidth, max),
                 kBandwidthDef = HARVEX_FIELD(kParaBandwidth, def), kNoCodec = HARVEX_FIELD(kParaCodec, readOnly),
                 kCodecDef = HARVEX_FIELD(kParaCodec, def);
#undef HARVEX_FIELD

// Splits the SDK models between two sections: CCameraSpeedDlg works only without this flag,
// CCameraFramerateDlg only with it.
bool Precise(const CameraControlState* s) { return (s->model.Flags() & kFlagPrecise) != 0; }
QString Tenths(int v) { return QString::asprintf("%.1f", v / 10.0); }
}  // namespace

// Copies the bytes with memcpy, so the offset needs no particular alignment. An offset whose four
// bytes would run past the end of the record reads as 0.
int32_t HarvexRecordField(const CameraControlState* s, size_t offset) {
  int32_t v = 0;
  if (offset + 4 <= sizeof(HarvexDeviceRecord))
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&s->harvexDevice) + offset, 4);
  return v;
}

// ---- sampling ---------------------------------------------------------------------------------

bool CCameraSampleDlg::BuildTemplate(int) {
  AddSectionRadio(this, kBin, "Bin", 20, 5, 60, 10, [this] { Choose(0); });
  AddSectionRadio(this, kSkip, "Skip", 100, 5, 60, 10, [this] { Choose(1); });
  SizeSection(this, 180, 20);
  return true;
}

// An SDK camera is asked first, harvex only when there is none. Mode 0 checks Bin and any other
// value checks Skip. When the mode cannot be read, both radios are disabled and their checks stay
// as they were.
void CCameraSampleDlg::RefreshFromCamera() {
  int mode = 0;
  bool ok = false;
  if (ICam* cam = SectionSdkCamera(state)) {
    ok = SUCCEEDED(cam->get_Mode(&mode));
  } else if (state->backendKind == kBackendHarvex && state->camera && !HarvexRecordField(state, kNoSampling)) {
    const HarvexEntries* hx = SectionHarvex(this);
    ok = hx && hx->getPara && hx->getPara(state->camera, kParaSampling, &mode) >= 0;
  }
  EnableSectionControl(this, kBin, ok);
  EnableSectionControl(this, kSkip, ok);
  if (ok) {
    SetSectionCheck(this, kBin, mode == 0);
    SetSectionCheck(this, kSkip, mode != 0);
  }
}

void CCameraSampleDlg::Choose(int mode) {
  if (ICam* cam = SectionSdkCamera(state)) {
    cam->put_Mode(mode);
    // CCameraFramerateDlg answers this message with Read, which brings its limits and current rate
    // up to date after the mode change.
    if (Precise(state)) NotifySection(nullptr, kRereadRange, 0);
  } else if (state->backendKind == kBackendHarvex && state->camera && !HarvexRecordField(state, kNoSampling)) {
    if (const HarvexEntries* hx = SectionHarvex(this); hx && hx->putPara) hx->putPara(state->camera, kParaSampling, mode);
  }
}

// ---- readout ----------------------------------------------------------------------------------

bool CCameraReadoutDlg::BuildTemplate(int) {
  auto put = [this](int v) {
    if (ICam* cam = SectionSdkCamera(state)) cam->put_Option(kOptionReadout, v);
  };
  AddSectionRadio(this, kBin, "IWR", 20, 5, 70, 10, [put] { put(0); });
  AddSectionRadio(this, kSkip, "ITR", 100, 5, 70, 10, [put] { put(1); });
  SizeSection(this, 180, 20);
  return true;
}

// Replaces the fixed captions from BuildTemplate with the texts looked up by key.
void CCameraReadoutDlg::InitControls() {
  SetSectionText(this, kBin, LoText("ids_iwr"));
  SetSectionText(this, kSkip, LoText("ids_itr"));
}

void CCameraReadoutDlg::RefreshFromCamera() {
  int v = 0;
  ICam* cam = SectionSdkCamera(state);
  const bool ok = cam && SUCCEEDED(cam->get_Option(kOptionReadout, &v));
  EnableSectionControl(this, kBin, ok);
  EnableSectionControl(this, kSkip, ok);
  if (ok) {
    SetSectionCheck(this, kBin, v == 0);
    SetSectionCheck(this, kSkip, v == 1);
  }
}

// ---- speed ------------------------------------------------------------------------------------

namespace {
const AnchorPair kSpeedAnchors[] = {{kIdSlider, AnchorStretch}, {kIdHelp, AnchorStretch}, {kIdHigh, AnchorRight}};
}

bool CCameraSpeedDlg::BuildTemplate(int) {
  AddSectionLabel(this, 0, "Low", 7, 7, 20, 10);
  AddSectionSlider(this, kIdSlider, 28, 5, 124, 14, [this](int p) {
    // Only the low 8 bits are sent. RefreshFromCamera keeps the slider's maximum at 255 or below,
    // so the mask does not alter a position within that range.
    if (ICam* cam = SectionSdkCamera(state); cam && !Precise(state))
      cam->put_Speed(static_cast<unsigned short>(p & 0xFF));
  });
  AddSectionLabel(this, kIdHigh, "High", 154, 7, 20, 10);
  AddSectionLabel(this, kIdHelp, "", 7, 22, 166, 10);
  AddAnchors(kSpeedAnchors, std::size(kSpeedAnchors));
  SizeSection(this, 180, 34);
  return true;
}

void CCameraSpeedDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  const bool on = cam && !Precise(state);
  EnableSectionControl(this, kIdSlider, on);
  if (!on) return;
  // The range is set before the position, because a slider clamps its value to the range it has at
  // that moment. A reported maximum of 300 becomes 255, a negative one 0.
  SetSliderRange(this, kIdSlider, 0, std::clamp(cam->get_MaxSpeed(), 0, kEightBits));
  OnSettingsReloaded(false);
}

void CCameraSpeedDlg::OnSettingsReloaded(bool) {
  ICam* cam = SectionSdkCamera(state);
  unsigned short speed = 0;
  if (cam && !Precise(state) && SUCCEEDED(cam->get_Speed(&speed))) SetSliderPosition(this, kIdSlider, speed & 0xFFFF);
}

// ---- frame-rate limit and precise frame rate --------------------------------------------------

namespace {
const AnchorPair kRateAnchors[] = {{kIdSlider, AnchorStretch}, {kFrameRateValue, AnchorCenter}, {kRange, AnchorRight},
                                   {kIdHelp, AnchorStretch}};
const AnchorPair kPreciseAnchors[] = {
    {kBandwidth, AnchorStretch}, {kBandwidthText, AnchorCenter},  {1145, AnchorRight},
    {kIdSlider, AnchorStretch},  {kFrameRateValue, AnchorCenter}, {kRange, AnchorRight},
    {kIdHelp, AnchorStretch}};
}  // namespace

// Registers the handler through which other sections ask for fresh limits, as CCameraSampleDlg
// does after a mode change.
CCameraFramerateDlg::CCameraFramerateDlg(CameraControlState* s, bool bandwidth) : CCameraBaseDlg(s), bandwidth_(bandwidth) {
  OnMessage(kRereadRange, [this](ui::MessageEvent&) -> LRESULT {
    Read();
    return 0;
  });
}

// One layout serves both variants. The bandwidth block moves y from 5 to 35, so the section is 75
// high with it and 45 without. Controls that exist only with bandwidth_ must be guarded by it
// elsewhere, as InitControls and Read do.
bool CCameraFramerateDlg::BuildTemplate(int) {
  int y = 5;
  if (bandwidth_) {
    AddSectionLabel(this, 0, "Bandwidth:", 7, y, 60, 10);
    AddSectionLabel(this, kBandwidthText, "", 70, y, 40, 10, Qt::AlignCenter);
    AddSectionLabel(this, 1145, "100%", 143, y, 30, 10, Qt::AlignRight);
    AddSectionSlider(this, kBandwidth, 7, y + 11, 166, 14, [this](int p) {
      if (ICam* cam = SectionSdkCamera(state); cam && Precise(state)) {
        cam->put_Option(kOptionBandwidth, p);
        // Reads everything back after the change, so the frame-rate limits, the current rate and
        // the bandwidth text all show what the camera now reports.
        Read();
      }
    });
    y += 30;
    AddSectionLabel(this, 0, "Frame Rate:", 7, y, 60, 10);
  }
  AddSectionLabel(this, kFrameRateValue, "", 70, y, 40, 10, Qt::AlignCenter);
  AddSectionLabel(this, kRange, "", 113, y, 60, 10, Qt::AlignRight);
  AddSectionSlider(this, kIdSlider, 7, y + 11, 166, 14, [this](int p) {
    ICam* cam = SectionSdkCamera(state);
    if (!cam || !Precise(state)) return;
    // Rates are held in tenths, so position 305 shows as "30.5". The text follows the slider at
    // once, without waiting for the camera's answer.
    SetSectionText(this, kFrameRateValue, Tenths(p));
    cam->put_Option(kOptionPrecise, p);
  });
  AddSectionLabel(this, kIdHelp, "", 7, y + 27, 166, 10);
  if (bandwidth_) AddAnchors(kPreciseAnchors, std::size(kPreciseAnchors));
  else AddAnchors(kRateAnchors, std::size(kRateAnchors));
  SizeSection(this, 180, y + 40);
  return true;
}

void CCameraFramerateDlg::InitControls() {
  if (bandwidth_) SetSliderRange(this, kBandwidth, 1, 100);
}

// Brings the section in line with the camera. Limits come before the value so that the slider does
// not clamp the value to an old range. Low 10 and high 600 show as "[1.0, 60.0]". The limits are
// applied only when both reads succeed, so the range never mixes a new end with an old one.
void CCameraFramerateDlg::Read() {
  ICam* cam = SectionSdkCamera(state);
  const bool on = cam && Precise(state);
  EnableSectionControl(this, kIdSlider, on);
  if (bandwidth_) EnableSectionControl(this, kBandwidth, on);
  if (!on) return;
  // Each read that fails leaves its controls as they are.
  int low = 0, high = 0, value = 0, bw = 0;
  if (SUCCEEDED(cam->get_Option(kOptionPreciseLow, &low)) && SUCCEEDED(cam->get_Option(kOptionPreciseHigh, &high))) {
    SetSliderRange(this, kIdSlider, low, high);
    SetSectionText(this, kRange, QString("[%1, %2]").arg(Tenths(low), Tenths(high)));
  }
  if (SUCCEEDED(cam->get_Option(kOptionPrecise, &value))) {
    SetSliderPosition(this, kIdSlider, value);
    SetSectionText(this, kFrameRateValue, Tenths(value));
  }
  if (bandwidth_ && SUCCEEDED(cam->get_Option(kOptionBandwidth, &bw))) {
    SetSliderPosition(this, kBandwidth, bw);
    SetSectionText(this, kBandwidthText, QString("%1%").arg(bw));
  }
}

// Reads again once the source has started, so the slider does not keep limits and values read
// before that.
void CCameraFramerateDlg::OnActivityChanged(int, uint32_t bits) {
  if ((bits & kEventSourceStarted) && SectionSdkCamera(state)) Read();
}

// ---- overclock --------------------------------------------------------------------------------

namespace {
const AnchorPair kOverclockAnchors[] = {{kIdSlider, AnchorStretch}, {kIdHigh, AnchorRight}};
}

bool CCameraOverclockDlg::BuildTemplate(int) {
  AddSectionSlider(this, kIdSlider, 7, 5, 140, 14, [this](int p) {
    ICam* cam = SectionSdkCamera(state);
    // Only S_OK counts: another success code such as S_FALSE also ends here. After S_OK the
    // frame-rate section in use reloads, because it would otherwise go on showing values read
    // before the overclock change.
    if (!cam || cam->put_Option(kOptionOverclock, p & 0xFF) != S_OK) return;
    if (CCameraPane* pane = SectionPane(this))
      if (CCameraBaseDlg* rate = pane->FrameRateSectionInUse()) rate->OnSettingsReloaded(false);
  });
  AddSectionLabel(this, kIdHigh, "High", 150, 7, 23, 10, Qt::AlignRight);
  AddAnchors(kOverclockAnchors, std::size(kOverclockAnchors));
  SizeSection(this, 180, 22);
  return true;
}

// Being able to read the maximum is the test for support; if that fails, the slider is disabled
// and keeps its range. The maximum is limited to 0 to 255, matching the 8 bits the slider callback
// sends, and the position is read only after the range is set.
void CCameraOverclockDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  int high = 0;
  const bool on = cam && SUCCEEDED(cam->get_Option(kOptionOverclockMax, &high));
  EnableSectionControl(this, kIdSlider, on);
  if (!on) return;
  SetSliderRange(this, kIdSlider, 0, std::clamp(high, 0, kEightBits));
  OnSettingsReloaded(false);
}

void CCameraOverclockDlg::OnSettingsReloaded(bool) {
  int v = 0;
  if (ICam* cam = SectionSdkCamera(state); cam && SUCCEEDED(cam->get_Option(kOptionOverclock, &v)))
    SetSliderPosition(this, kIdSlider, v);
}

// ---- bandwidth --------------------------------------------------------------------------------

namespace {
const AnchorPair kBpsAnchors[] = {{kIdSlider, AnchorStretch},
                                  {kFrameRateMaxText, AnchorRight},
                                  {kBpsValue, AnchorRight},
                                  {kBpsDefaults, AnchorCenter}};
}

bool CCameraBpsDlg::BuildTemplate(int) {
  AddSectionLabel(this, kMinText, "0", 7, 5, 40, 10);
  AddSectionLabel(this, kFrameRateMaxText, "0", 133, 5, 40, 10, Qt::AlignRight);
  auto* s = AddSectionSlider(this, kIdSlider, 7, 16, 120, 14, [this](int p) { Moved(p); });
  // Moves write to the camera as they happen. The release is connected separately because only
  // then is the value read back and the slider corrected.
  connect(s, &QSlider::sliderReleased, this, [this] { Released(); });
  AddSectionLabel(this, kBpsValue, "0", 133, 18, 40, 10, Qt::AlignRight);
  AddSectionButton(this, kBpsDefaults, "Defaults", 65, 33, 50, 14, [this] { Defaults(); });
  AddAnchors(kBpsAnchors, std::size(kBpsAnchors));
  SizeSection(this, 180, 50);
  return true;
}

// The state->camera test must precede later calls that pass that handle to harvex. Moved, Released
// and Defaults ask again each time, since the device can change between events.
bool CCameraBpsDlg::Harvex() const {
  return state->backendKind == kBackendHarvex && state->camera && !HarvexRecordField(state, kNoBandwidth);
}

// Callers test Harvex first, so this decides only for devices that are not handled by harvex. The
// pane is needed because it holds the capability.
bool CCameraBpsDlg::HisBandwidth() const {
  CCameraPane* p = SectionPane(this);
  return His() && (state->familyFlags & kFamilyHisGen10) && p && p->Capability(CapSupportBps);
}

// Generation 10 his devices show the number unchanged; for others it is divided by 1024, so 2560
// shows as "2.5". Zero is handled first so that it reads "0" and not "0.0".
void CCameraBpsDlg::SetBandwidthText(int control, int value) {
  QString text;
  if (value == 0) text = "0";
  else if (state->familyFlags & kFamilyHisGen10) text = QString::number(value);
  else text = QString::asprintf("%.1f", value / 1024.0);
  SetSectionText(this, control, text);
}

// Fills limits and value from whichever route applies. Harvex limits come from the device record
// and only the current value from the camera; the his route asks the engine for both. With neither
// route the controls are disabled and the three texts return to "0". If only the value cannot be
// read, the limits are still updated but the position and value text are not set.
void CCameraBpsDlg::RefreshFromCamera() {
  const bool harvex = Harvex(), his = !harvex && HisBandwidth();
  EnableSectionControl(this, kIdSlider, harvex || his);
  EnableSectionControl(this, kBpsDefaults, harvex || his);
  int32_t lo = 0, hi = 0, def = 0, value = 0;
  bool read = false;
  if (harvex) {
    lo = HarvexRecordField(state, kBandwidthMin);
    hi = HarvexRecordField(state, kBandwidthMax);
    const HarvexEntries* hx = SectionHarvex(this);
    read = hx && hx->getPara && hx->getPara(state->camera, kParaBandwidth, &value) >= 0;
  } else if (his) {
    trelvo_range_his(state->engineHandle, 50, &lo, &hi, &def);
    read = trelvo_get_his(state->engineHandle, 50, &value) >= 0;
  } else {
    for (int id : {kFrameRateMaxText, kMinText, kBpsValue}) SetSectionText(this, id, "0");
    return;
  }
  SetBandwidthText(kFrameRateMaxText, hi);
  SetBandwidthText(kMinText, lo);
  SetSliderRange(this, kIdSlider, lo, hi);
  if (read) {
    SetSliderPosition(this, kIdSlider, value);
    SetBandwidthText(kBpsValue, value);
  }
}

void CCameraBpsDlg::OnSettingsReloaded(bool) {
  // Harvex bandwidth is not refreshed by a settings reload; only engine devices of generation 10
  // are.
  if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilyHisGen10)) RefreshFromCamera();
}

void CCameraBpsDlg::Moved(int p) {
  if (Harvex()) {
    // Records whether the handle is held, which Dragging reports to other code. A change made by
    // key or wheel leaves it false.
    dragging_ = SectionSlider(this, kIdSlider)->isSliderDown();
    SetBandwidthText(kBpsValue, p);
    if (const HarvexEntries* hx = SectionHarvex(this); hx && hx->putPara) hx->putPara(state->camera, kParaBandwidth, p);
  } else if (HisBandwidth()) {
    SetBandwidthText(kBpsValue, p);
    trelvo_put_his(state->engineHandle, 50, p);
  }
}

// For harvex, shows what the camera actually took, which may differ from the position sent. The
// value starts as the record's default, so that is shown if getPara leaves it unwritten. The
// slider is moved only if it is not held again, so that a new drag is not disturbed. The his route
// just ends the drag.
void CCameraBpsDlg::Released() {
  dragging_ = false;
  if (!Harvex()) return;
  int32_t v = HarvexRecordField(state, kBandwidthDef);
  const HarvexEntries* hx = SectionHarvex(this);
  if (!hx || !hx->getPara) return;
  hx->getPara(state->camera, kParaBandwidth, &v);
  if (Harvex() && !SectionSlider(this, kIdSlider)->isSliderDown()) {
    SetSliderPosition(this, kIdSlider, v);
    SetBandwidthText(kBpsValue, v);
  }
}

// Harvex takes the default from the device record, his from the engine's range query. If that
// query fails, nothing is sent and the controls stay as they were. Setting the slider and text at
// the end is shared by both routes.
void CCameraBpsDlg::Defaults() {
  int32_t def = 0;
  if (Harvex()) {
    def = HarvexRecordField(state, kBandwidthDef);
    if (const HarvexEntries* hx = SectionHarvex(this); hx && hx->putPara) hx->putPara(state->camera, kParaBandwidth, def);
  } else if (HisBandwidth()) {
    int32_t lo = 0, hi = 0;
    if (trelvo_range_his(state->engineHandle, 50, &lo, &hi, &def) < 0) return;
    trelvo_put_his(state->engineHandle, 50, def);
  } else {
    return;
  }
  SetSliderPosition(this, kIdSlider, def);
  SetBandwidthText(kBpsValue, def);
}

// ---- codec ------------------------------------------------------------------------------------

std::vector<uint32_t> GetCodecList(TrelvoSource* engine) {
  // The position of a code in this list doubles as its combo box index: RefreshFromCamera fills
  // the box from it and SelectEngineCodec looks the index up in a new list. Order and removal of
  // duplicates must therefore stay the same for both.
  std::vector<uint32_t> codes;
  TrelvoCapability* records = nullptr;
  const int n = trelvo_get_capability(engine, &records);
  for (int i = 0; i < n; ++i) {
    uint32_t code = 0;
    // The code lies 16 bytes into each record. It is copied out, so the list stays valid after the
    // records are freed below. A count of zero or less gives an empty list.
    std::memcpy(&code, reinterpret_cast<const uint8_t*>(&records[i]) + 16, 4);
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  trelvo_free_capability(records);
  return codes;
}

// The code 0x47504A4D gives "MJPG": its lowest byte 0x4D is the M. All four bytes are kept, even
// zero ones, unlike in HarvexCodecText.
QString EngineCodecText(uint32_t code) {
  if (code == 0) return QStringLiteral("RGB");
  QString s;
  for (int i = 0; i < 4; ++i) s += QChar(char16_t(uint8_t(code >> (8 * i))));
  return s;
}

namespace {
const AnchorPair kCodecAnchors[] = {{kCodecBox, AnchorStretch}, {kCodecDefaults, AnchorCenter}};

// A harvex code: its bytes from the lowest up to the first zero byte.
QString HarvexCodecText(uint32_t code) {
  QString s;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = uint8_t(code >> (8 * i));
    // A shorter code ends at its first zero byte: 0x00343632 gives "264".
    if (!b) break;
    s += QChar(char16_t(b));
  }
  return s;
}
}  // namespace

bool CCameraCodecDlg::BuildTemplate(int) {
  AddSectionCombo(this, kCodecBox, 7, 5, 166, 12, [this] { Chosen(); });
  AddSectionButton(this, kCodecDefaults, "Defaults", 65, 21, 50, 14, [this] { Defaults(); });
  AddAnchors(kCodecAnchors, std::size(kCodecAnchors));
  SizeSection(this, 180, 38);
  return true;
}

// Requires getCodec, so RefreshFromCamera can call it without another test. The getPara entry is
// not covered and is tested where it is used.
bool CCameraCodecDlg::Harvex() const {
  const HarvexEntries* hx = SectionHarvex(this);
  return state->backendKind == kBackendHarvex && state->camera && !HarvexRecordField(state, kNoCodec) && hx &&
         hx->getCodec;
}

bool CCameraCodecDlg::Engine() const {
  return state->backendKind == kBackendEngine && state->engineHandle &&
         (state->familyFlags & (kFamilySam | kFamilyMakerUsb));
}

// The pane's own setActiveCodec takes precedence when it is set. The number means different things
// by route: harvex passes an index into its codec list, the engine passes the codec code itself.
void CCameraCodecDlg::SetCodec(unsigned codec) {
  CCameraPane* p = SectionPane(this);
  if (p && p->Env().setActiveCodec) p->Env().setActiveCodec(int(codec));
  else SetVideoCodec(codec);
}

void CCameraCodecDlg::RefreshFromCamera() {
  auto* box = qobject_cast<QComboBox*>(Control(kCodecBox));
  // Clearing and filling the box changes its current index. With signals blocked, that cannot
  // reach Chosen and set a codec the user did not pick.
  const QSignalBlocker quiet(box);
  box->clear();
  bool on = false;
  if (Harvex()) {
    const HarvexEntries* hx = SectionHarvex(this);
    int32_t codes[64] = {};
    // The array holds 64 codes, so a larger count is cut to 64 and a negative one becomes 0.
    const int n = std::clamp(hx->getCodec(&state->harvexDevice, codes), 0, 64);
    for (int i = 0; i < n; ++i) box->addItem(HarvexCodecText(uint32_t(codes[i])));
    // Starts from the record's default, which stands if the camera gives no current value. An
    // index outside the box is ignored.
    int32_t current = HarvexRecordField(state, kCodecDef);
    if (hx->getPara) hx->getPara(state->camera, kParaCodec, &current);
    if (current >= 0 && current < box->count()) box->setCurrentIndex(current);
    on = true;
  } else if (Engine()) {
    const auto codes = GetCodecList(state->engineHandle);
    for (uint32_t c : codes) box->addItem(EngineCodecText(c));
    // Selects the codec the engine is using now; if it is not in the list, no selection is made
    // here.
    const auto it = std::find(codes.begin(), codes.end(), trelvo_get_fourcc(state->engineHandle));
    if (it != codes.end()) box->setCurrentIndex(int(it - codes.begin()));
    on = true;
  }
  box->setEnabled(on);
  EnableSectionControl(this, kCodecDefaults, on);
}

// Fetches the list again instead of trusting an earlier one, so the index is checked against what
// the engine offers now. Without a pane or an active capture window nothing is set. Afterwards the
// box is set from the engine's own codec, so if the change did not take effect it returns to the
// one in use.
void CCameraCodecDlg::SelectEngineCodec(int index) {
  const auto codes = GetCodecList(state->engineHandle);
  CCameraPane* p = SectionPane(this);
  if (index < 0 || size_t(index) >= codes.size() || !p || !p->ActiveCaptureWindow()) return;
  SetCodec(codes[size_t(index)]);
  auto* box = qobject_cast<QComboBox*>(Control(kCodecBox));
  const auto it = std::find(codes.begin(), codes.end(), trelvo_get_fourcc(state->engineHandle));
  if (it != codes.end()) box->setCurrentIndex(int(it - codes.begin()));
}

void CCameraCodecDlg::Chosen() {
  const int index = qobject_cast<QComboBox*>(Control(kCodecBox))->currentIndex();
  // In harvex mode the box index is itself the codec number, so it needs no lookup.
  if (Harvex()) SetCodec(unsigned(index));
  else if (Engine()) SelectEngineCodec(index);
}

// Harvex sets its default only when it differs from the selection and lies within the box. The
// engine has no stored default here, so the first codec in its list serves.
void CCameraCodecDlg::Defaults() {
  auto* box = qobject_cast<QComboBox*>(Control(kCodecBox));
  if (Harvex()) {
    const int def = HarvexRecordField(state, kCodecDef);
    if (box->currentIndex() != def && def >= 0 && def < box->count()) {
      box->setCurrentIndex(def);
      SetCodec(unsigned(def));
    }
  } else if (Engine()) {
    SelectEngineCodec(0);
  }
}

// Each entry is a factory that creates its section on demand. The class name is the key because
// template names are not unique: the speed, frame-rate, precise and bandwidth sections all return
// "IDD_CAMERASPEED".
void RegisterFrameRateSections(CameraSectionTable& table) {
  table.Add("CCameraSampleDlg", [](CameraControlState* s, int, int) { return new CCameraSampleDlg(s); });
  table.Add("CCameraReadoutDlg", [](CameraControlState* s, int, int) { return new CCameraReadoutDlg(s); });
  table.Add("CCameraSpeedDlg", [](CameraControlState* s, int, int) { return new CCameraSpeedDlg(s); });
  table.Add("CCameraFramerateDlg", [](CameraControlState* s, int, int) { return new CCameraFramerateDlg(s); });
  table.Add("CCameraPreciseDlg", [](CameraControlState* s, int, int) { return new CCameraPreciseDlg(s); });
  table.Add("CCameraOverclockDlg", [](CameraControlState* s, int, int) { return new CCameraOverclockDlg(s); });
  table.Add("CCameraBpsDlg", [](CameraControlState* s, int, int) { return new CCameraBpsDlg(s); });
  table.Add("CCameraCodecDlg", [](CameraControlState* s, int, int) { return new CCameraCodecDlg(s); });
}
