/*
 * Builds camera sections that each show and change a few sensor options, plus one section with two
 * buttons that send commands to the main frame. Each option section works the same way:
 * BuildTemplate creates the controls with handlers that write to the camera, RefreshFromCamera
 * enables them and reads the current values, and OnSettingsReloaded reads the values again. The
 * camera is looked up from the shared control state at every use, so a handler does nothing when
 * no SDK camera is open. Values read back are shown through silent setters, so displaying them
 * does not write them again.
 */
#include "app/camera/SensorOptionSections.h"

#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/view/SourceLifeCycle.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QPushButton>

namespace {
constexpr int kText1552 = 1552, kText1698 = 1698;
// The same numbers serve different controls: 1092 is Disable in the CDS section, Defaults in the
// HDR section and Properties in the format section. A control must therefore be looked up through
// its own section.
constexpr int kButton1092 = 1092, kButton1101 = 1101;
constexpr UINT kMechanicalShutterChanged = 1183;
constexpr UINT kCommand = 0x0111;


// On false the value should not be relied on; callers set it beforehand or ignore it.
bool ReadSensorOption(ICam* cam, unsigned option, int& value) {
  return cam && SUCCEEDED(cam->get_Option(option, &value));
}

// Option values are whole hundredths: 90 is shown as "0.90" and 25500 as "255.00".
QString Hundredths(int v) { return QString::number(v * 0.01, 'f', 2); }

// Option words that pack two values: bits 16-31 and bits 0-15.
int High(int word) { return int(uint32_t(word) >> 16); }
int Low(int word) { return int(uint32_t(word) & 0xFFFF); }
// Each half is masked to 16 bits, so neither can spill into the other: Pack(150, 5) gives
// 0x00960005. The shifts are done unsigned, so a high half above 0x7FFF causes no signed overflow
// here and no sign extension in High.
int Pack(int high, int low) { return int(uint32_t(high & 0xFFFF) << 16 | uint32_t(low & 0xFFFF)); }

}  // namespace

// Sets a 0 to 100 slider and the texts at its two ends; the low end also carries the localised
// "ids_dis" word in brackets.
void InitPercentScale(CCameraBaseDlg* s) {
  SetSliderRange(s, kIdSlider, 0, 100);
  SetSectionText(s, kText1698, QStringLiteral("100"));
  SetSectionText(s, kIdText1141, QStringLiteral("0 (") + LoText("ids_dis") + QLatin1Char(')'));
}

// ---- shutter ------------------------------------------------------------------------------

namespace {
constexpr int kAntiShutter = 1059, kShutterMode = 1152, kMechanical = 1156;
const AnchorPair kShutterAnchors[] = {
    {kIdOptionDefaults, AnchorCenter}, {kShutterMode, AnchorStretch}, {kMechanical, AnchorStretch}};
}  // namespace

CCameraShutterDlg::CCameraShutterDlg(CameraControlState* s) : CCameraBaseDlg(s) {
  // The dark-field section closed or opened the mechanical shutter.
  OnMessage(kMechanicalShutterChanged, [this](ui::MessageEvent&) -> LRESULT {
    // Only the mechanical shutter list is read again, and the new selection is not written back,
    // because the list reacts to user choices only.
    if (SectionSdkCamera(state)) ReadMechanical();
    return 0;
  });
}

bool CCameraShutterDlg::BuildTemplate(int) {
  AddSectionCheck(this, kAntiShutter, "Anti Shutter Effect", 7, 5, 160, 10, [this] {
    if (ICam* cam = SectionSdkCamera(state))
      cam->put_Option(kOptionAntiShutter, SectionChecked(this, kAntiShutter) ? 1 : 0);
  });
  AddSectionLabel(this, 0, "Shutter Mode:", 7, 19, 70, 12);
  AddSectionCombo(this, kShutterMode, 80, 19, 93, 12, [this] {
    ICam* cam = SectionSdkCamera(state);
    if (cam && TheOpenCameraFlags().shutterOption)
      cam->put_Option(kOptionGlobalReset, SectionCombo(this, kShutterMode)->currentIndex());
  });
  AddSectionLabel(this, 0, "Mechanical Shutter:", 7, 34, 70, 12);
  AddSectionCombo(this, kMechanical, 80, 34, 93, 12, [this] {
    ICam* cam = SectionSdkCamera(state);
    if (OptionSupported(cam, kOptionMechanicalShutter))
      cam->put_Option(kOptionMechanicalShutter, SectionCombo(this, kMechanical)->currentIndex());
  });
  AddSectionButton(this, kIdOptionDefaults, "Defaults", 65, 50, 50, 14, [this] { Defaults(); });
  AddAnchors(kShutterAnchors, std::size(kShutterAnchors));
  SizeSection(this, 180, 68);
  return true;
}

// The item order is the option's encoding: index 0 is open and 1 is closed. Handler,
// ReadMechanical and Defaults all use the index as the value, so a new item may only be added in
// step with the camera's numbers.
void CCameraShutterDlg::InitControls() {
  QComboBox* m = SectionCombo(this, kMechanical);
  m->clear();
  m->addItem(LoText("ids_open"));
  m->addItem(LoText("ids_close"));
  m->setCurrentIndex(0);
}

void CCameraShutterDlg::ReadAntiShutter() {
  int v = 0;
  if (ReadSensorOption(SectionSdkCamera(state), kOptionAntiShutter, v)) {
    SetSectionCheck(this, kAntiShutter, v != 0);
  } else {
    SetSectionCheck(this, kAntiShutter, false);
    // This function disables the box on a failed read but does not enable it again on success.
    // RefreshFromCamera therefore sets the enabled state first and calls this afterwards.
    EnableSectionControl(this, kAntiShutter, false);
  }
}

void CCameraShutterDlg::ReadShutterMode() {
  QComboBox* c = SectionCombo(this, kShutterMode);
  c->clear();
  ICam* cam = SectionSdkCamera(state);
  if (!cam) {
    c->setEnabled(false);
    return;
  }
  if (TheOpenCameraFlags().shutterOption) {
    c->addItem(LoText("ids_rosh"));
    c->addItem(LoText("ids_globalrs"));
    int v = 0;
    // Anything but a successfully read 1 selects the first item, so a failed read shows the
    // rolling shutter text.
    c->setCurrentIndex(ReadSensorOption(cam, kOptionGlobalReset, v) && v == 1 ? 1 : 0);
  } else {
    // One item naming the sensor's own shutter.
    c->addItem(LoText((state->model.Flags() >> 36) & 1 ? "ids_glsh" : "ids_rosh"));
    c->setCurrentIndex(0);
  }
  c->setEnabled(true);
}

void CCameraShutterDlg::ReadMechanical() {
  int v = 0;
  // A value outside the list, or a failed read, leaves the selection as it was. The bound comes
  // from the list itself, so InitControls must have filled it first.
  if (ReadSensorOption(SectionSdkCamera(state), kOptionMechanicalShutter, v) && v >= 0 &&
      v < SectionCombo(this, kMechanical)->count())
    SectionCombo(this, kMechanical)->setCurrentIndex(v);
}

// The enabled states come first and the values after, because ReadShutterMode and ReadAntiShutter
// may still disable their controls. state itself must not be null here, while its camera may be.
void CCameraShutterDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  EnableSectionControl(this, kIdOptionDefaults,
                       state->camera && (state->backendKind == kBackendSdk || state->backendKind == kBackendHarvex));
  EnableSectionControl(this, kAntiShutter, OptionSupported(cam, kOptionAntiShutter));
  EnableSectionControl(this, kMechanical, OptionSupported(cam, kOptionMechanicalShutter));
  ReadShutterMode();
  ReadAntiShutter();
  ReadMechanical();
}

void CCameraShutterDlg::OnSettingsReloaded(bool) {
  ReadAntiShutter();
  // Without the shutter option the list holds one fixed item that depends on the model alone, so
  // reloaded settings cannot change it.
  if (TheOpenCameraFlags().shutterOption) ReadShutterMode();
  ReadMechanical();
}

void CCameraShutterDlg::Defaults() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  if (OptionSupported(cam, kOptionAntiShutter)) {
    // The camera supplies its own default for this option, while the mechanical shutter goes back
    // to 0, open. Each is written only when supported, and the shutter mode is not touched. The
    // controls are set from the written values without reading the camera again.
    const int v = cam->query_Value("defAntiShutter");
    cam->put_Option(kOptionAntiShutter, v);
    SetSectionCheck(this, kAntiShutter, v != 0);
  }
  if (OptionSupported(cam, kOptionMechanicalShutter)) {
    cam->put_Option(kOptionMechanicalShutter, 0);
    SectionCombo(this, kMechanical)->setCurrentIndex(0);
  }
}

// ---- lanes --------------------------------------------------------------------------------

namespace {
constexpr int kLaneList = 1143;
const AnchorPair kLaneAnchors[] = {{kLaneList, AnchorStretch}};
}  // namespace

bool CCameraLaneDlg::BuildTemplate(int) {
  AddSectionCombo(this, kLaneList, 7, 5, 166, 12, [this] {
    // The index in the list is written as the option value, and OnSettingsReloaded reads it back
    // the same way, so the items must stay in the camera's order of choices.
    if (ICam* cam = SectionSdkCamera(state)) cam->put_Option(kOptionLane, SectionCombo(this, kLaneList)->currentIndex());
  });
  AddAnchors(kLaneAnchors, 1);
  SizeSection(this, 180, 22);
  return true;
}

// Rebuilds the list from the camera on every refresh. Without a camera it ends up empty and
// disabled. Filling it sends nothing to the camera, since the handler reacts to a user's choice
// only.
void CCameraLaneDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  QComboBox* c = SectionCombo(this, kLaneList);
  c->setEnabled(OptionSupported(cam, kOptionLane));
  c->clear();
  if (!cam) return;
  // The value passed in selects what is read: the count, or choice i.
  int n = int(0xff000000u);
  // The variable is input and output at once, so after a failed read it would still hold the
  // request code; it is set to 0 to give an empty list.
  if (FAILED(cam->get_Option(kOptionLane, &n))) n = 0;
  // The camera's count is capped at 64 items, and a negative count adds none.
  for (int i = 0; i < std::min(n, 64); ++i) {
    // The low bits carry the choice number: for i = 2 the request is 0xfe000002, and the answer
    // replaces it with the number shown in the list.
    int v = int(0xfe000000u | uint32_t(i));
    if (SUCCEEDED(cam->get_Option(kOptionLane, &v))) c->addItem(QString::number(v));
  }
  // Selecting the current entry has to wait until the list is filled, because the index is checked
  // against the item count.
  OnSettingsReloaded(false);
}

void CCameraLaneDlg::OnSettingsReloaded(bool) {
  int cur = 0;
  if (ReadSensorOption(SectionSdkCamera(state), kOptionLane, cur) && cur >= 0 &&
      cur < SectionCombo(this, kLaneList)->count())
    SectionCombo(this, kLaneList)->setCurrentIndex(cur);
}

// ---- device dialogs -----------------------------------------------------------------------

namespace {
constexpr int kProperties = 1092, kSensorFormat = 1101;
constexpr int kCommandProperties = 30801, kCommandFormat = 30802;
const AnchorPair kFormatAnchors[] = {{kProperties, AnchorLeftHalf}, {kSensorFormat, AnchorRightHalf}};
}  // namespace

bool CCameraFormatDlg::BuildTemplate(int) {
  AddSectionButton(this, kProperties, "Properties", 7, 7, 80, 16, [this] { Post(kCommandProperties); });
  AddSectionButton(this, kSensorFormat, "Format", 93, 7, 80, 16, [this] { Post(kCommandFormat); });
  AddAnchors(kFormatAnchors, std::size(kFormatAnchors));
  SizeSection(this, 180, 31);
  return true;
}

void CCameraFormatDlg::InitControls() {
  const std::pair<int, int> icons[] = {{kProperties, 542}, {kSensorFormat, 543}};
  for (const auto& [id, icon] : icons)
    if (auto* b = qobject_cast<QPushButton*>(Control(id))) b->setIcon(QIcon(QString(":/camera/icon%1.svg").arg(icon)));
  // Both buttons stay disabled until RefreshFromCamera finds a suitable device.
  EnableSectionControl(this, kProperties, false);
  EnableSectionControl(this, kSensorFormat, false);
}

// True for a device opened through the engine backend that has a handle and none of the three
// family flags. It decides both whether the buttons are enabled and whether a command is sent.
bool CCameraFormatDlg::PlainDevice() const {
  return state->backendKind == kBackendEngine && state->engineHandle &&
         !(state->familyFlags & (kFamilyFbs | kFamilyHis | kFamilySam));
}

void CCameraFormatDlg::RefreshFromCamera() {
  EnableSectionControl(this, kProperties, PlainDevice());
  EnableSectionControl(this, kSensorFormat, PlainDevice());
}

void CCameraFormatDlg::Post(int command) {
  // The device is checked again at the click, since the state may have changed since the last
  // refresh. The command number travels as the message's first parameter, and without a pane or
  // main frame nothing is sent.
  if (PlainDevice() && pane && pane->Env().mainFrame) ui::Post(pane->Env().mainFrame, kCommand, WPARAM(command), 0);
}

// ---- CDS ----------------------------------------------------------------------------------

namespace {
const AnchorPair kCdsAnchors[] = {{kText1552, AnchorRight}, {kText1698, AnchorRight}, {kIdSlider, AnchorStretch}};
}  // namespace

bool CCameraCdsDlg::BuildTemplate(int) {
  AddSectionSlider(this, kIdSlider, 7, 5, 140, 15, [this](int v) {
    if (ICam* cam = SectionSdkCamera(state)) {
      cam->put_Option(kOptionCds, v);
      SetSectionText(this, kText1552, QString::number(v));
    }
  });
  AddSectionLabel(this, kText1552, "0", 150, 7, 23, 10, Qt::AlignRight);
  AddSectionLabel(this, kIdText1141, "0", 7, 22, 80, 10);
  AddSectionLabel(this, kText1698, "100", 120, 22, 27, 10, Qt::AlignRight);
  AddSectionButton(this, kButton1092, "Disable", 7, 40, 70, 14, [this] {
    if (SectionSdkCamera(state)) Set(0);
  });
  AddSectionButton(this, kButton1101, "Defaults", 103, 40, 70, 14, [this] {
    if (ICam* cam = SectionSdkCamera(state)) Set(cam->query_Value("defCDS"));
  });
  AddAnchors(kCdsAnchors, std::size(kCdsAnchors));
  SizeSection(this, 180, 67);
  return true;
}

// The caller must have checked that an SDK camera is open, as the pointer is used here without a
// test. The slider is moved silently, so its handler does not run and the option is written just
// once, by the line below it.
void CCameraCdsDlg::Set(int value) {
  SetSliderPosition(this, kIdSlider, value);
  SectionSdkCamera(state)->put_Option(kOptionCds, value);
  SetSectionText(this, kText1552, QString::number(value));
}

void CCameraCdsDlg::RefreshFromCamera() {
  int v = 0;
  if (ReadSensorOption(SectionSdkCamera(state), kOptionCds, v)) {
    EnableSectionControl(this, kIdSlider, true);
    SetSliderPosition(this, kIdSlider, v);
    SetSectionText(this, kText1552, QString::number(v));
  } else {
    // When the option cannot be read, the display goes back to 0 only while an engine handle is
    // set; otherwise the last value stays visible. The slider is disabled in both cases.
    if (state->engineHandle) {
      SetSliderPosition(this, kIdSlider, 0);
      SetSectionText(this, kText1552, QStringLiteral("0"));
    }
    EnableSectionControl(this, kIdSlider, false);
  }
}

// ---- HDR ----------------------------------------------------------------------------------

namespace {
const AnchorPair kHdrAnchors[] = {{kButton1092, AnchorCenter}, {kIdSlider, AnchorStretch}, {kIdSlider2, AnchorStretch},
                                  {kIdSlider3, AnchorStretch}, {kIdText1141, AnchorRight}, {kIdText1177, AnchorRight},
                                  {kIdText1182, AnchorRight}};
}  // namespace

bool CCameraHdrDlg::BuildTemplate(int) {
  AddSectionLabel(this, 0, "K:", 7, 5, 60, 10);
  AddSectionSlider(this, kIdSlider, 7, 16, 130, 15, [this](int v) { MoveHalf(true, v); });
  AddSectionLabel(this, kIdText1141, "", 140, 18, 33, 10, Qt::AlignRight);
  AddSectionLabel(this, 0, "B:", 7, 34, 60, 10);
  AddSectionSlider(this, kIdSlider2, 7, 45, 130, 15, [this](int v) { MoveHalf(false, v); });
  AddSectionLabel(this, kIdText1177, "", 140, 47, 33, 10, Qt::AlignRight);
  AddSectionLabel(this, 0, "Threshold:", 7, 63, 60, 10);
  AddSectionSlider(this, kIdSlider3, 7, 74, 130, 15, [this](int v) {
    if (ICam* cam = SectionSdkCamera(state)) {
      SetSectionText(this, kIdText1182, QString::number(v));
      cam->put_Option(kOptionHdrThreshold, v);
    }
  });
  AddSectionLabel(this, kIdText1182, "", 140, 76, 33, 10, Qt::AlignRight);
  AddSectionButton(this, kButton1092, "Defaults", 65, 94, 50, 14, [this] {
    if (ICam* cam = SectionSdkCamera(state)) {
      // With every bit set, the word is a request and not a pair of values. Both options are reset
      // before OnSettingsReloaded fetches what the camera chose, so the sliders show the real
      // defaults.
      cam->put_Option(kOptionHdrKB, int(0xffffffffu));  // the camera restores its own values
      cam->put_Option(kOptionHdrThreshold, int(0xffffffffu));
      OnSettingsReloaded(false);
    }
  });
  AddAnchors(kHdrAnchors, std::size(kHdrAnchors));
  SizeSection(this, 180, 114);
  return true;
}

void CCameraHdrDlg::InitControls() {
  // The first slider counts hundredths, so 1 to 25500 is shown as 0.01 to 255.00. The second
  // covers the whole lower half of the packed word. Both ranges fit into 16 bits, which Pack needs
  // to keep the values intact.
  SetSliderRange(this, kIdSlider, 1, 25500);
  SetSliderRange(this, kIdSlider2, 0, 65535);
  SetSliderRange(this, kIdSlider3, 0, 4094);
}

void CCameraHdrDlg::RefreshFromCamera() {
  const bool on = SectionSdkCamera(state) && state->engineHandle;
  // The values are read before the controls are enabled. When off, the last values stay visible
  // but cannot be changed.
  if (on) OnSettingsReloaded(false);
  for (int id : {kIdSlider, kIdSlider2, kIdSlider3, kButton1092}) EnableSectionControl(this, id, on);
}

void CCameraHdrDlg::OnSettingsReloaded(bool) {
  ICam* cam = SectionSdkCamera(state);
  int v = 0;
  // One option word carries both values: K in the upper 16 bits and B in the lower 16. The two
  // options are read separately, so a failure of one does not keep the other from being shown.
  if (ReadSensorOption(cam, kOptionHdrKB, v)) {
    SetSliderPosition(this, kIdSlider, High(v));
    SetSectionText(this, kIdText1141, Hundredths(High(v)));
    SetSliderPosition(this, kIdSlider2, Low(v));
    SetSectionText(this, kIdText1177, QString::number(Low(v)));
  }
  if (ReadSensorOption(cam, kOptionHdrThreshold, v)) {
    SetSliderPosition(this, kIdSlider3, v);
    SetSectionText(this, kIdText1182, QString::number(unsigned(v)));
  }
}

// Reads the packed word, replaces one half and writes the whole word back, because the camera
// takes K and B only together. With K 100 and B 5 the word is 0x00640005, and moving K to 150
// writes 0x00960005.
void CCameraHdrDlg::MoveHalf(bool k, int position) {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  // The other half of the word stays as the camera has it.
  int word = 0;
  ReadSensorOption(cam, kOptionHdrKB, word);
  if (k) {
    word = Pack(position, Low(word));
    SetSectionText(this, kIdText1141, Hundredths(position));
  } else {
    word = Pack(High(word), position);
    SetSectionText(this, kIdText1177, QString::number(position));
  }
  cam->put_Option(kOptionHdrKB, word);
}

// ---- dynamic defect -----------------------------------------------------------------------

namespace {
const AnchorPair kDefectAnchors[] = {{kButton1092, AnchorLeftHalf}, {kButton1101, AnchorRightHalf},
                                     {kIdSlider, AnchorStretch},    {kIdSlider2, AnchorStretch},
                                     {kIdText1141, AnchorRight},    {kIdText1177, AnchorRight}};
// In hundredths, shown as "0.90"; Defaults uses it for both halves, which gives the word
// 0x005A005A.
constexpr int kDefectDefault = 90;
}  // namespace

bool CCameraDynamicDefectDlg::BuildTemplate(int) {
  AddSectionLabel(this, 0, "Dead:", 7, 5, 60, 10);
  AddSectionSlider(this, kIdSlider, 7, 16, 130, 15, [this](int v) { MoveHalf(true, v); });
  AddSectionLabel(this, kIdText1141, "0.00", 140, 18, 33, 10, Qt::AlignRight);
  AddSectionLabel(this, 0, "Hot:", 7, 34, 60, 10);
  AddSectionSlider(this, kIdSlider2, 7, 45, 130, 15, [this](int v) { MoveHalf(false, v); });
  AddSectionLabel(this, kIdText1177, "0.00", 140, 47, 33, 10, Qt::AlignRight);
  AddSectionButton(this, kButton1092, "Disable", 7, 64, 70, 14, [this] { Write(0, 0); });
  AddSectionButton(this, kButton1101, "Defaults", 103, 64, 70, 14, [this] { Write(kDefectDefault, kDefectDefault); });
  AddAnchors(kDefectAnchors, std::size(kDefectAnchors));
  SizeSection(this, 180, 84);
  return true;
}

void CCameraDynamicDefectDlg::InitControls() {
  // Both sliders count hundredths, so 0 to 100 stands for 0.00 to 1.00.
  SetSliderRange(this, kIdSlider, 0, 100);
  SetSliderRange(this, kIdSlider2, 0, 100);
  Show(0, 0);
}

// Puts both values on the sliders and in the texts without calling the slider handlers, so it is
// suitable for values that came from the camera or were just written to it.
void CCameraDynamicDefectDlg::Show(int dead, int hot) {
  SetSliderPosition(this, kIdSlider, dead);
  SetSectionText(this, kIdText1141, Hundredths(dead));
  SetSliderPosition(this, kIdSlider2, hot);
  SetSectionText(this, kIdText1177, Hundredths(hot));
}

void CCameraDynamicDefectDlg::RefreshFromCamera() {
  const bool on = SectionSdkCamera(state) && state->engineHandle;
  if (on) OnSettingsReloaded(false);
  for (int id : {kIdSlider, kIdSlider2, kButton1092, kButton1101}) EnableSectionControl(this, id, on);
}

void CCameraDynamicDefectDlg::OnSettingsReloaded(bool) {
  int v = 0;
  // The dead value is in the upper half of the word and the hot value in the lower half, the order
  // Write and MoveHalf use too. After a failed read the display stays as it was.
  if (ReadSensorOption(SectionSdkCamera(state), kOptionDefect, v)) Show(High(v), Low(v));
}

void CCameraDynamicDefectDlg::MoveHalf(bool dead, int position) {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  int word = 0;
  ReadSensorOption(cam, kOptionDefect, word);
  // The half that was not moved is taken from the camera's word rather than from the other slider,
  // so a change made elsewhere is kept. Dead 90 and hot 90 with hot moved to 20 gives Pack(90,
  // 20).
  word = dead ? Pack(position, Low(word)) : Pack(High(word), position);
  SetSectionText(this, dead ? kIdText1141 : kIdText1177, Hundredths(position));
  cam->put_Option(kOptionDefect, word);
}

void CCameraDynamicDefectDlg::Write(int dead, int hot) {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  // Both halves are known here, so the word is written in one go without reading it first. Disable
  // passes 0 and 0.
  cam->put_Option(kOptionDefect, Pack(dead, hot));
  Show(dead, hot);
}

// ---- voltage bias -------------------------------------------------------------------------

namespace {
const AnchorPair kBiasAnchors[] = {{kButton1092, AnchorCenter}, {kIdSlider, AnchorStretch}, {kIdText1141, AnchorRight},
                                   {kIdText1182, AnchorCenter}};
}  // namespace

bool CCameraVoltageBiasDlg::BuildTemplate(int) {
  AddSectionSlider(this, kIdSlider, 7, 5, 166, 15, [this](int v) {
    if (ICam* cam = SectionSdkCamera(state)) {
      SetSectionText(this, kIdText1182, QString::number(v));
      cam->put_Option(kOptionBias, v);
    }
  });
  AddSectionLabel(this, kIdText1177, "", 7, 22, 40, 10);
  AddSectionLabel(this, kIdText1182, "", 70, 22, 40, 10, Qt::AlignHCenter);
  AddSectionLabel(this, kIdText1141, "", 133, 22, 40, 10, Qt::AlignRight);
  AddSectionButton(this, kButton1092, "Defaults", 65, 35, 50, 14, [this] {
    if (ICam* cam = SectionSdkCamera(state)) Set(cam->query_Value("voltagebiasdef"));
  });
  AddAnchors(kBiasAnchors, std::size(kBiasAnchors));
  SizeSection(this, 180, 53);
  return true;
}

void CCameraVoltageBiasDlg::RefreshFromCamera() {
  ICam* cam = SectionSdkCamera(state);
  int range = 0;
  // The tests run from left to right, so the range is read only with a camera and an engine
  // handle, and it is used below only after a successful read.
  const bool on = cam && state->engineHandle && ReadSensorOption(cam, kOptionBiasRange, range);
  if (on) {
    // The halves are signed 16-bit numbers, but High and Low return 0 to 65535, hence the casts.
    // 0x0064FF9C gives a maximum of 100 and a minimum of -100; without the cast the minimum would
    // be 65436.
    const int maximum = int16_t(High(range)), minimum = int16_t(Low(range));
    SetSectionText(this, kIdText1141, QString::number(maximum));
    SetSectionText(this, kIdText1177, QString::number(minimum));
    // The range must be set before OnSettingsReloaded places the slider, otherwise the position
    // would be cut to the old limits.
    SetSliderRange(this, kIdSlider, minimum, maximum);
    OnSettingsReloaded(false);
  }
  EnableSectionControl(this, kIdSlider, on);
  EnableSectionControl(this, kButton1092, on);
}

void CCameraVoltageBiasDlg::OnSettingsReloaded(bool) {
  int v = 0;
  if (ReadSensorOption(SectionSdkCamera(state), kOptionBias, v)) {
    SetSliderPosition(this, kIdSlider, v);
    SetSectionText(this, kIdText1182, QString::number(unsigned(v)));
  }
}

// Needs an open SDK camera, which the Defaults handler checks before calling. The slider is set
// silently, so the option is not written a second time.
void CCameraVoltageBiasDlg::Set(int value) {
  SectionSdkCamera(state)->put_Option(kOptionBias, value);
  SetSectionText(this, kIdText1182, QString::number(value));
  SetSliderPosition(this, kIdSlider, value);
}

// Makes the sections available under their class names. Each factory passes on just the control
// state and ignores the two numbers, as each section here builds one fixed template whatever the
// template id.
void RegisterSensorOptionSections(CameraSectionTable& table) {
  table.Add("CCameraShutterDlg", [](CameraControlState* s, int, int) { return new CCameraShutterDlg(s); });
  table.Add("CCameraLaneDlg", [](CameraControlState* s, int, int) { return new CCameraLaneDlg(s); });
  table.Add("CCameraFormatDlg", [](CameraControlState* s, int, int) { return new CCameraFormatDlg(s); });
  table.Add("CCameraCdsDlg", [](CameraControlState* s, int, int) { return new CCameraCdsDlg(s); });
  table.Add("CCameraHdrDlg", [](CameraControlState* s, int, int) { return new CCameraHdrDlg(s); });
  table.Add("CCameraDynamicDefectDlg", [](CameraControlState* s, int, int) { return new CCameraDynamicDefectDlg(s); });
  table.Add("CCameraVoltageBiasDlg", [](CameraControlState* s, int, int) { return new CCameraVoltageBiasDlg(s); });
}
