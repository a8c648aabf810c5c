/*
 * Provides the camera pane's sections for black level, sharpening, noise reduction, binning and
 * light source. A section takes the open camera from the shared state, reads the current setting
 * into its controls, and sends a moved slider or chosen item back. The first four work with an SDK
 * camera alone; the light source also reaches sam and his devices through the engine and Harvex
 * cameras through their bound library entries. Binning is the odd one: its number changes go
 * through the view or the capture window instead of straight to the camera.
 */
#include "app/camera/ImageOptionSections.h"

#include "app/camera/CameraPane.h"
#include "app/camera/CameraPreviewDlg.h"
#include "app/camera/FormatTables.h"
#include "app/camera/FrameRateSections.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/camera/TaskGroupPane.h"
#include "app/camera/TriggerState.h"
#include "app/core/CaptureSizes.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace {
constexpr int kValue = 1552, kMaxText = 1698;
constexpr int kMethod = 1143, kNumber = 1147, kImageOptionOff = 1337, kImageOptionHigh = 1341, kLevel = 1576;
constexpr UINT kHardwareBin = 1184;
// Packed like the sharpening option in CCameraUsmDlg::Read: strength 0, radius 2, threshold 0.
constexpr int kUsmDefaults = 0x20000;
constexpr int kParaLight = kHarvexParaLightSource, kSamLight = 39, kHisLight = 51;
// Byte offsets of the light-source limits in the device record, read with HarvexRecordField. A
// nonzero value at kNoLight keeps RefreshFromCamera from offering the slider.
constexpr size_t kNoLight = offsetof(HarvexDeviceRecord, params[kParaLight].readOnly),
                 kLightMin = offsetof(HarvexDeviceRecord, params[kParaLight].min),
                 kLightMax = offsetof(HarvexDeviceRecord, params[kParaLight].max),
                 kLightDef = offsetof(HarvexDeviceRecord, params[kParaLight].def);

QString Num(int v) { return QString::number(unsigned(v)); }
}  // namespace

// The flags are tested from the deepest down, so a model with several gets its largest depth:
// 0x5000 has both 0x4000 and 0x1000 and returns 14. Without any of them the answer is 8.
int ModelMaxBitDepth(uint64_t f) {
  auto has = [f](int bit) { return (f >> bit) & 1; };
  if (f & 0x8000) return 16;
  if (f & 0x4000) return 14;
  if ((f & 0x2000) || has(33) || has(53)) return 12;
  if (has(55)) return 11;
  if ((f & 0x1000) || has(57)) return 10;
  return 8;
}

// The 8-bit maximum of 31 grows with the extra bits: 12 bits give 31 << 4 = 496 and 16 bits give
// 31 << 8 = 7936. Depths not listed keep 31.
int BlackLevelMaximum(int bits) {
  switch (bits) {
    case 10: case 11: case 12: case 14: case 16: return 31 << (bits - 8);
    default: return 31;
  }
}

// ---- black level ------------------------------------------------------------------------------

namespace {
const AnchorPair kLevelAnchors[] = {{kIdSlider, AnchorStretch}, {kValue, AnchorRight}, {kMaxText, AnchorRight}};
}

CCameraBlackLevelDlg::CCameraBlackLevelDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  // The maximum depends on the pixel format, so a new format means reading range and level again.
  OnMessage(kMsgFormatChanged, [this](ui::MessageEvent&) -> LRESULT {
    Read();
    return 0;
  });
}

bool CCameraBlackLevelDlg::BuildTemplate(int) {
  AddSectionLabel(this, 0, "0", 7, 5, 20, 10);
  AddSectionLabel(this, kMaxText, "31", 143, 5, 30, 10, Qt::AlignRight);
  AddSectionSlider(this, kIdSlider, 7, 16, 130, 14, [this](int p) { Moved(p); });
  AddSectionLabel(this, kValue, "0", 143, 18, 30, 10, Qt::AlignRight);
  AddAnchors(kLevelAnchors, std::size(kLevelAnchors));
  SizeSection(this, 180, 34);
  return true;
}

void CCameraBlackLevelDlg::Read() {
  ICam* cam = SectionSdkCamera(state);
  int level = 0;
  const bool ok = cam && SUCCEEDED(cam->get_Option(kOptionBlackLevel, &level));
  EnableSectionControl(this, kIdSlider, ok);
  if (!ok) return;
  int maximum = 31;
  if (ModelMaxBitDepth(state->model.Flags()) > 8) {
    int format = 0;
    // The format is used as an index into PixelFormatTable, so a failed read or a value outside 0
    // to 19 leaves the maximum at 31.
    if (SUCCEEDED(cam->get_Option(kOptionPixelFormat, &format)) && format >= 0 && format < 20)
      maximum = BlackLevelMaximum(PixelFormatTable[format].sampleBits);
  }
  // The range goes first, because a Qt slider limits its position to the range it has at that
  // moment.
  SetSliderRange(this, kIdSlider, 0, maximum);
  SetSectionText(this, kMaxText, QString::number(maximum));
  SetSliderPosition(this, kIdSlider, level);
  SetSectionText(this, kValue, QString::number(level));
}

void CCameraBlackLevelDlg::Moved(int position) {
  ICam* cam = SectionSdkCamera(state);
  // A model with none of these flag bits gets no black level written, however the slider moves.
  if (!cam || !(state->model.Flags() & 0x15)) return;
  int limit = 31;
  const int depth = ModelMaxBitDepth(state->model.Flags());
  int wide = 0;
  // The larger limit needs both a deep model and a nonzero bit-depth option. For a 12-bit model
  // the limit is 496 with the option on and 31 with it off, so a position of 100 is sent as 100 or
  // as 31.
  if (depth > 8 && SUCCEEDED(cam->get_Option(kOptionBitDepth, &wide)) && wide) limit = BlackLevelMaximum(depth);
  const int v = std::min(position, limit);
  cam->put_Option(kOptionBlackLevel, v);
  SetSectionText(this, kValue, QString::number(v));
}

// ---- sharpening -------------------------------------------------------------------------------

namespace {
const AnchorPair kUsmAnchors[] = {{kIdSlider, AnchorStretch},  {kIdText1141, AnchorRight}, {kIdSlider2, AnchorStretch},
                                  {kIdText1177, AnchorRight}, {kIdSlider3, AnchorStretch}, {kIdText1182, AnchorRight},
                                  {kIdOptionDefaults, AnchorCenter}};
}

bool CCameraUsmDlg::BuildTemplate(int) {
  int y = 5;
  // Three rows 28 units apart start at 5, 33 and 61; y ends at 89 for the button, and the section
  // is 107 high.
  for (auto [label, slider, text] :
       {std::tuple{"Strength:", kIdSlider, kIdText1141}, std::tuple{"Radius:", kIdSlider2, kIdText1177},
        std::tuple{"Threshold:", kIdSlider3, kIdText1182}}) {
    AddSectionLabel(this, 0, label, 7, y, 60, 10);
    AddSectionLabel(this, text, "0", 143, y, 30, 10, Qt::AlignRight);
    // The three sliders share one handler because their values travel in one option and have to be
    // written together.
    AddSectionSlider(this, slider, 7, y + 10, 166, 14, [this](int) { Moved(); });
    y += 28;
  }
  AddSectionButton(this, kIdOptionDefaults, "Defaults", 65, y, 50, 14, [this] { Defaults(); });
  AddAnchors(kUsmAnchors, std::size(kUsmAnchors));
  SizeSection(this, 180, y + 18);
  return true;
}

void CCameraUsmDlg::OnCreated() {
  // These limits also keep each value inside its packed field: strength has 16 bits, radius and
  // threshold 8 bits each, so none can run into its neighbour.
  SetSliderRange(this, kIdSlider, 0, 500);
  SetSliderRange(this, kIdSlider2, 1, 10);
  SetSliderRange(this, kIdSlider3, 0, 255);
  for (int id : {kIdText1141, kIdText1177, kIdText1182}) SetSectionText(this, id, "0");
}

void CCameraUsmDlg::Read() {
  ICam* cam = SectionSdkCamera(state);
  int v = 0;
  const bool ok = cam && SUCCEEDED(cam->get_Option(kOptionSharpen, &v));
  for (int id : {kIdSlider, kIdSlider2, kIdSlider3}) EnableSectionControl(this, id, ok);
  // Defaults only writes, so its button needs a camera but not a readable option.
  EnableSectionControl(this, kIdOptionDefaults, cam != nullptr);
  if (!ok) return;
  // Strength is in the low 16 bits, radius in the next 8 and threshold in the top 8: 0x05020064
  // gives 100, 2 and 5. The unsigned casts keep a threshold of 128 or more from coming out
  // negative.
  const int fields[3] = {int(uint32_t(v) & 0xFFFF), int((uint32_t(v) >> 16) & 0xFF), int(uint32_t(v) >> 24)};
  const int sliders[3] = {kIdSlider, kIdSlider2, kIdSlider3}, texts[3] = {kIdText1141, kIdText1177, kIdText1182};
  for (int i = 0; i < 3; ++i) {
    SetSliderPosition(this, sliders[i], fields[i]);
    SetSectionText(this, texts[i], Num(fields[i]));
  }
}

void CCameraUsmDlg::Moved() {
  const int strength = SliderPosition(this, kIdSlider), radius = SliderPosition(this, kIdSlider2),
            threshold = SliderPosition(this, kIdSlider3);
  // Packed as unsigned because a threshold of 200 shifted by 24 no longer fits a signed int.
  if (ICam* cam = SectionSdkCamera(state))
    cam->put_Option(kOptionSharpen, int(uint32_t(threshold) << 24 | uint32_t(radius) << 16 | uint32_t(strength)));
  SetSectionText(this, kIdText1141, Num(strength));
  SetSectionText(this, kIdText1177, Num(radius));
  SetSectionText(this, kIdText1182, Num(threshold));
}

void CCameraUsmDlg::Defaults() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  // The controls below are set to the three parts of this constant by hand, so a change to it has
  // to be repeated there.
  cam->put_Option(kOptionSharpen, kUsmDefaults);
  SetSliderPosition(this, kIdSlider, 0);
  SetSliderPosition(this, kIdSlider2, 2);
  SetSliderPosition(this, kIdSlider3, 0);
  SetSectionText(this, kIdText1141, "0");
  SetSectionText(this, kIdText1177, "2");
  SetSectionText(this, kIdText1182, "0");
}

// ---- noise reduction --------------------------------------------------------------------------

namespace {
const AnchorPair kNrAnchors[] = {{kIdSlider, AnchorStretch}, {kValue, AnchorRight}, {kMaxText, AnchorRight}};
}

bool CCameraNrDlg::BuildTemplate(int) {
  AddSectionLabel(this, kIdText1141, "0", 7, 5, 40, 10);
  AddSectionLabel(this, kMaxText, "100", 133, 5, 40, 10, Qt::AlignRight);
  AddSectionSlider(this, kIdSlider, 7, 16, 130, 14, [this](int p) {
    if (ICam* cam = SectionSdkCamera(state)) cam->put_Option(kOptionNoise, p);
    SetSectionText(this, kValue, Num(p));
  });
  AddSectionLabel(this, kValue, "0", 143, 18, 30, 10, Qt::AlignRight);
  AddAnchors(kNrAnchors, std::size(kNrAnchors));
  SizeSection(this, 180, 34);
  return true;
}

void CCameraNrDlg::Read() {
  ICam* cam = SectionSdkCamera(state);
  int v = 0;
  if (cam && SUCCEEDED(cam->get_Option(kOptionNoise, &v))) {
    EnableSectionControl(this, kIdSlider, true);
    SetSliderPosition(this, kIdSlider, v);
    SetSectionText(this, kValue, Num(v));
    return;
  }
  // The option could not be read. With an engine device open the display goes back to 0, without
  // one it keeps its last value; the slider is disabled either way.
  if (state->engineHandle) {
    SetSliderPosition(this, kIdSlider, 0);
    SetSectionText(this, kValue, "0");
  }
  EnableSectionControl(this, kIdSlider, false);
}

// ---- binning ----------------------------------------------------------------------------------

namespace {
const AnchorPair kBinAnchors[] = {{kMethod, AnchorStretch}, {kNumber, AnchorStretch}};

// "2x2" with the localised separator in place of the "x".
QString BinningText(const char* value) {
  int x = 0, y = 0;
  if (value && std::sscanf(value, "%dx%d", &x, &y) == 2) return QString("%1%2%3").arg(x).arg(LoText("ids_mul")).arg(y);
  // Text that is not two numbers around an "x" is shown as it stands, and null as an empty string.
  return QString::fromLatin1(value ? value : "");
}
}  // namespace

bool CCameraBinDlg::BuildTemplate(int) {
  AddSectionLabel(this, 0, "Method:", 7, 6, 40, 10);
  AddSectionCombo(this, kMethod, 50, 5, 123, 12, [this] { MethodChosen(); });
  AddSectionLabel(this, 0, "Number:", 7, 22, 40, 10);
  AddSectionCombo(this, kNumber, 50, 21, 123, 12, [this] { NumberChosen(); });
  AddAnchors(kBinAnchors, std::size(kBinAnchors));
  SizeSection(this, 180, 38);
  return true;
}

void CCameraBinDlg::OnCreated() {
  // Digital binning has fixed lists, filled once here. The lists of hardware binning come from the
  // camera in RefreshFromCamera.
  if (!digital_) return;
  QComboBox* n = SectionCombo(this, kNumber);
  n->clear();
  // Item i - 1 stands for factor i; SelectDigital and NumberChosen count on that.
  for (int i = 1; i <= 8; ++i) n->addItem(QString("%1%2%3").arg(i).arg(LoText("ids_mul")).arg(i));
  QComboBox* m = SectionCombo(this, kMethod);
  m->clear();
  m->addItem(LoText("ids_sk"));
  m->addItem(LoText("ids_avg"));
  n->setCurrentIndex(0);
  m->setCurrentIndex(0);
}

// The low four bits are the factor and 0x80 means averaging: 0x83 selects method item 1 and the 3
// by 3 item at index 2. A factor outside 1 to 8 selects the first number.
void CCameraBinDlg::SelectDigital(int value) {
  const int factor = value & 0x0F;
  SectionCombo(this, kMethod)->setCurrentIndex((value & 0x80) ? 1 : 0);
  SectionCombo(this, kNumber)->setCurrentIndex(factor >= 1 && factor <= 8 ? factor - 1 : 0);
}

void CCameraBinDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  if (digital_) {
    if (!cam) {
      EnableSectionControl(this, kMethod, false);
      EnableSectionControl(this, kNumber, false);
      return;
    }
    int v = 1;
    if (FAILED(cam->get_Option(kOptionBinning, &v))) return;
    SelectDigital(v);
    EnableSectionControl(this, kMethod, true);
    EnableSectionControl(this, kNumber, true);
    return;
  }
  QComboBox* number = SectionCombo(this, kNumber);
  QComboBox* method = SectionCombo(this, kMethod);
  number->clear();
  method->clear();
  const int count = cam ? cam->get_BinningNumber() : 0;
  // With fewer than two binnings there is nothing to choose, so both lists stay empty and
  // disabled.
  const bool on = count >= 2;
  EnableSectionControl(this, kMethod, on);
  EnableSectionControl(this, kNumber, on);
  if (!on) return;
  const char* current = nullptr;
  const char* currentMethod = nullptr;
  cam->get_Binning(&current, &currentMethod);
  for (int i = 0; i < count; ++i) {
    const char* v = nullptr;
    if (FAILED(cam->get_BinningValue(unsigned(i), &v)) || !v) continue;
    // The camera's own index is kept as item data, since a skipped entry makes list positions and
    // camera indices differ.
    number->addItem(BinningText(v), i);
    if (current && std::strcmp(v, current) == 0) number->setCurrentIndex(number->count() - 1);
  }
  for (int i = 0; i < count; ++i) {
    const char* m = nullptr;
    if (FAILED(cam->get_BinningMethod(unsigned(i), &m)) || !m) continue;
    // The method names of the camera are fixed English words used for comparing; the user sees the
    // localised text. Names other than these two are shown as skipping.
    const char* key = std::strcmp(m, "Average") == 0 ? "ids_avg" : std::strcmp(m, "Add") == 0 ? "ids_sk" : "ids_skip";
    method->addItem(LoText(key), i);
    if (currentMethod && std::strcmp(m, currentMethod) == 0) method->setCurrentIndex(method->count() - 1);
  }
}

void CCameraBinDlg::MethodChosen() {
  // In digital binning factor and method form one value, so a new method is sent together with the
  // number.
  if (digital_) return NumberChosen();
  ICam* cam = SectionSdkCamera(state);
  const char* m = nullptr;
  if (cam && SUCCEEDED(cam->get_BinningMethod(unsigned(SectionCombo(this, kMethod)->currentData().toInt()), &m)) && m)
    cam->put_Binning(nullptr, m);
}

void CCameraBinDlg::NumberChosen() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  if (digital_) {
    int value = SectionCombo(this, kNumber)->currentIndex() + 1;
    // Averaging is added only above factor 1: factor 3 becomes 0x83, while factor 1 stays 1
    // whatever the method.
    if (value > 1 && SectionCombo(this, kMethod)->currentIndex() == 1) value |= 0x80;
    OnActiveCameraBinChanged(value, false);
    return;
  }
  const char* v = nullptr;
  int x = 0, y = 0;
  // The capture window needs the two factors as numbers, so a value that does not split into both
  // is not sent.
  if (FAILED(cam->get_BinningValue(unsigned(SectionCombo(this, kNumber)->currentData().toInt()), &v)) || !v ||
      std::sscanf(v, "%dx%d", &x, &y) != 2)
    return;
  const char* current = nullptr;
  const char* method = nullptr;
  // Choosing the binning already in use stops here, so the capture window is not bothered for
  // nothing.
  if (SUCCEEDED(cam->get_Binning(&current, &method)) && current && std::strcmp(current, v) == 0) return;
  CCameraPane* p = SectionPane(this);
  // The change is left to the active capture window, with the horizontal factor in WPARAM and the
  // vertical one in LPARAM. Without such a window nothing happens.
  if (QObject* w = p ? p->ActiveCaptureWindow() : nullptr) ui::Send(w, kHardwareBin, WPARAM(x), LPARAM(y));
}

void CCameraBinDlg::OnSettingsReloaded(bool) {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  if (digital_) {
    int v = 1;
    cam->get_Option(kOptionBinning, &v);
    int factor = v & 0x0F;
    if (factor < 1 || factor > 8) factor = 1;
    // Brings the value into the form NumberChosen produces: 0x84 stays, 0x81 becomes 1, and 0x89
    // also becomes 1 because factor 9 is out of range.
    const int value = factor | ((v & 0x80) && factor > 1 ? 0x80 : 0);
    SelectDigital(value);
    // Forces the view and the camera to the reloaded binning.
    OnActiveCameraBinChanged(value, true);
    return;
  }
  if (cam->get_BinningNumber() < 2) return;
  const char* current = nullptr;
  const char* method = nullptr;
  if (FAILED(cam->get_Binning(&current, &method))) return;
  // The lists themselves are kept; only the selected items are moved to what the camera now
  // reports.
  QComboBox* number = SectionCombo(this, kNumber);
  const QString prefix = BinningText(current);
  for (int i = 0; i < number->count(); ++i)
    if (number->itemText(i).startsWith(prefix)) {
      number->setCurrentIndex(i);
      break;
    }
  QComboBox* m = SectionCombo(this, kMethod);
  if (m->count()) m->setCurrentIndex(method && std::strcmp(method, "Average") == 0 && m->count() > 1 ? 1 : 0);
}

void CCameraBinDlg::OnActivityChanged(int, uint32_t bits) {
  if (!SectionSdkCamera(state) || !(bits & 0xe97)) return;
  // Hardware binning with a single choice was disabled in RefreshFromCamera and must not be
  // enabled again below.
  if (!digital_ && SectionSdkCamera(state)->get_BinningNumber() < 2) return;
  // The number can be changed only while the trigger is idle (run state 0) and none of the masked
  // activities is running. The method list is left as it is.
  EnableSectionControl(this, kNumber, TheTriggerState().runState == 0 && !(state->activityFlags & 0xe15));
}

// ---- light source -----------------------------------------------------------------------------

namespace {
const AnchorPair kLightAnchors[] = {{kIdSlider, AnchorStretch}, {kImageOptionHigh, AnchorRight}, {kLevel, AnchorRight}};
}

bool CCameraLightSourceDlg::BuildTemplate(int) {
  AddSectionLabel(this, kImageOptionOff, "Off", 7, 5, 30, 10);
  AddSectionLabel(this, kImageOptionHigh, "High", 143, 5, 30, 10, Qt::AlignRight);
  auto* s = AddSectionSlider(this, kIdSlider, 7, 16, 130, 14, [this](int p) { Moved(p); });
  connect(s, &QSlider::sliderReleased, this, [this] { Released(); });
  AddSectionLabel(this, kLevel, "0", 143, 18, 30, 10, Qt::AlignRight);
  AddAnchors(kLightAnchors, std::size(kLightAnchors));
  SizeSection(this, 180, 34);
  return true;
}

void CCameraLightSourceDlg::InitControls() {
  // A second call keeps the running timer, so there is one poll a second. The section is the
  // timer's parent and deletes it.
  if (timer_) return;
  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
  timer_->start();
}

bool CCameraLightSourceDlg::Enabled() const {
  CCameraPane* p = SectionPane(this);
  return p && p->Capability(CapSupportLightSource);
}

void CCameraLightSourceDlg::Show(int level) {
  // Remembered so that OnTimer can tell a level changed on the device from the one already on
  // display.
  level_ = level;
  SetSliderPosition(this, kIdSlider, level);
  SetSectionText(this, kLevel, QString::number(level));
}

void CCameraLightSourceDlg::RefreshFromCamera() {
  // No level is known yet; after this, OnTimer shows the first level of 0 or more that it reads.
  level_ = -1;
  int32_t lo = 0, hi = 0, def = 0, level = 0;
  bool ok = false;
  if (!Enabled()) {
  } else if (ICam* cam = SectionSdkCamera(state)) {
    int maximum = 0, v = 0;
    if (SUCCEEDED(cam->get_Option(kOptionLightMax, &maximum))) {
      hi = maximum;
      ok = SUCCEEDED(cam->get_Option(kOptionLight, &v));
      level = v;
      SetSliderRange(this, kIdSlider, 0, hi);
      EnableSectionControl(this, kIdSlider, true);
      // The range is known but the level is not: the slider stays usable and the old level text
      // remains. The other branches below do the same.
      if (!ok) return;
    }
  } else if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilySam)) {
    if (trelvo_range_sam(state->engineHandle, kSamLight, &lo, &hi, &def) >= 0) {
      SetSliderRange(this, kIdSlider, lo, hi);
      EnableSectionControl(this, kIdSlider, true);
      ok = trelvo_get_sam(state->engineHandle, kSamLight, &level) >= 0;
      if (!ok) return;
    }
  } else if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilyHis)) {
    // Unlike the sam branch, an empty range (lo equal to hi) counts as no light source and ends
    // with the slider disabled.
    if (trelvo_range_his(state->engineHandle, kHisLight, &lo, &hi, &def) >= 0 && lo < hi) {
      SetSliderRange(this, kIdSlider, lo, hi);
      EnableSectionControl(this, kIdSlider, true);
      ok = trelvo_get_his(state->engineHandle, kHisLight, &level) >= 0;
      if (!ok) return;
    }
  } else if (state->backendKind == kBackendHarvex && state->camera && !HarvexRecordField(state, kNoLight)) {
    // Limits come from the device record, but the current level has to be asked of the library,
    // whose entry may be missing.
    SetSliderRange(this, kIdSlider, HarvexRecordField(state, kLightMin), HarvexRecordField(state, kLightMax));
    EnableSectionControl(this, kIdSlider, true);
    const HarvexEntries* hx = SectionHarvex(this);
    ok = hx && hx->getPara && hx->getPara(state->camera, kParaLight, &level) >= 0;
    if (!ok) return;
  }
  if (!ok) {
    EnableSectionControl(this, kIdSlider, false);
    return;
  }
  Show(level);
}

void CCameraLightSourceDlg::OnSettingsReloaded(bool) {
  int v = 0;
  // Only an SDK camera is read again here; for the other backends the shown level is left alone.
  if (ICam* cam = SectionSdkCamera(state); cam && Enabled() && SUCCEEDED(cam->get_Option(kOptionLight, &v))) Show(v);
}

void CCameraLightSourceDlg::Moved(int p) {
  if (!Enabled()) return;
  if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilySam)) {
    // Shown before it is sent, so level_ already holds the new value and the next OnTimer does not
    // take it for a change made by the device.
    Show(p);
    trelvo_put_sam(state->engineHandle, kSamLight, p);
  } else if (state->backendKind == kBackendEngine && (state->familyFlags & kFamilyHis)) {
    Show(p);
    trelvo_put_his(state->engineHandle, kHisLight, p);
  } else if (state->backendKind == kBackendHarvex && state->camera) {
    dragging_ = SectionSlider(this, kIdSlider)->isSliderDown();
    Show(p);
    if (const HarvexEntries* hx = SectionHarvex(this); hx && hx->putPara) hx->putPara(state->camera, kParaLight, p);
  } else if (ICam* cam = SectionSdkCamera(state)) {
    Show(p);
    cam->put_Option(kOptionLight, p);
  }
}

void CCameraLightSourceDlg::Released() {
  dragging_ = false;
  if (state->backendKind != kBackendHarvex || !state->camera || HarvexRecordField(state, kNoLight)) return;
  const HarvexEntries* hx = SectionHarvex(this);
  // Starts from the record's default, which is what gets shown if the call below leaves the value
  // untouched.
  int32_t v = HarvexRecordField(state, kLightDef);
  if (!hx || !hx->getPara) return;
  // Once the drag ends, the level is read back, so the slider shows what the camera holds instead
  // of what was asked for.
  hx->getPara(state->camera, kParaLight, &v);
  // The slider may have been grabbed again by now, and moving it then would pull it from under the
  // user.
  if (state->backendKind == kBackendHarvex && !SectionSlider(this, kIdSlider)->isSliderDown()) Show(v);
}

void CCameraLightSourceDlg::OnTimer() {
  // Only engine devices are polled, to follow a level changed outside this slider.
  if (state->backendKind != kBackendEngine || !state->engineHandle || !Enabled()) return;
  const bool sam = state->familyFlags & kFamilySam, his = state->familyFlags & kFamilyHis;
  if (!sam && !his) return;
  CCameraPane* p = SectionPane(this);
  const int group = p ? p->RememberedGroups().lightSource : -1;
  // A collapsed group is not polled. When the group is not known (-1), polling goes on.
  if (group >= 0 && p->Tasks()->IsCollapsed(group)) return;
  int32_t v = 0;
  const int r = sam ? trelvo_get_sam(state->engineHandle, kSamLight, &v) : trelvo_get_his(state->engineHandle, kHisLight, &v);
  // An unchanged level is not shown again, and a failed read leaves the display alone.
  if (r >= 0 && v != level_) Show(v);
}

// The two numbers passed to a maker are ignored here; these sections need nothing but the shared
// camera state.
void RegisterImageOptionSections(CameraSectionTable& table) {
  table.Add("CCameraBlackLevelDlg", [](CameraControlState* s, int, int) { return new CCameraBlackLevelDlg(s); });
  table.Add("CCameraUsmDlg", [](CameraControlState* s, int, int) { return new CCameraUsmDlg(s); });
  table.Add("CCameraNrDlg", [](CameraControlState* s, int, int) { return new CCameraNrDlg(s); });
  table.Add("CCameraDigitalBinDlg", [](CameraControlState* s, int, int) { return new CCameraDigitalBinDlg(s); });
  table.Add("CCameraHardwareBinDlg", [](CameraControlState* s, int, int) { return new CCameraHardwareBinDlg(s); });
  table.Add("CCameraLightSourceDlg", [](CameraControlState* s, int, int) { return new CCameraLightSourceDlg(s); });
}
