/*
 * Runs the preset list over two kinds of storage, chosen afresh by StorageMode at each action: the
 * SDK camera's own IPreset table, or a file mirrored in engineList_ for certain engine devices. In
 * both, box entry 0 is the factory settings and entry n is stored preset n - 1. ResetControls
 * refills the list and ends in OnSelChange, which decides the state of Load and Overwrite;
 * OnActivityChanged revises Load while the camera works. A successful load is announced through
 * the pane's BroadcastSettingsReloaded. The static engine functions translate between a device's
 * live settings and an EnginePreset.
 */
#include "app/camera/CameraPresetDlg.h"

#include "app/camera/ButtonRow.h"
#include "app/camera/CameraPane.h"
#include "app/camera/ExposureSectionParts.h"
#include "app/camera/FormatTables.h"
#include "app/core/PresetError.h"
#include "app/camera/SectionControls.h"
#include "app/camera/TriggerState.h"
#include "app/core/CaptureSizes.h"
#include "app/view/LiveRulerScale.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/ICam.h"

#include <QComboBox>
#include <QPushButton>

#include <cstring>

namespace {

constexpr int kBox = 1143, kSave = 1324, kLoad = 1326, kOverwrite = 1330, kManage = 1335;
// Activity that keeps the factory settings from loading: recording, a still, a time lapse,
// broadcasting (and, when the pane reports a change, the stacking and stitching modes).
constexpr uint32_t kFactoryBusy = 0x1D, kFactoryBusyOnChange = 0xE1D, kActivityWatched = 0xE9F;

// Save, Load and Overwrite are missing here because Relayout places them itself.
const AnchorPair kPresetAnchors[] = {{kBox, AnchorStretch}, {kManage, AnchorStretch}};

QComboBox* Box(const CCameraBaseDlg* s) { return qobject_cast<QComboBox*>(s->Control(kBox)); }

// A code outside the table's 20 rows gives 0 bits, so LoadCamera treats it as not deep.
int FormatSampleBits(int code) { return code >= 0 && code < 20 ? PixelFormatTable[code].sampleBits : 0; }

// The capture sizes of a camera back at its factory state: no region, no binning, no rotation,
// the preview size of its current resolution.
void ResetCaptureSizesToCamera(ICam* cam) {
  CaptureSizeRecord& c = g_captureSizes;
  c.regionWidth = c.regionHeight = c.regionX = c.regionY = 0;
  c.regionActive = 0;
  c.binning = 1;
  c.sensorBinningX = c.sensorBinningY = 1;
  c.rotation = 0;
  // These values stand when the camera cannot answer: size 0 x 0 and ratio 1:1. A zero part in the
  // reported ratio is likewise replaced by 1.
  unsigned index = 0;
  int w = 0, h = 0, num = 1, den = 1;
  if (SUCCEEDED(cam->get_eSize(&index))) {
    const DeviceModel* m = cam->query_Model();
    // The index comes from the camera, so it is checked against the model table before use.
    if (m && index < kMaxResolutions) w = int(m->res[index].width), h = int(m->res[index].height);
    int n = 0, d = 0;
    if (SUCCEEDED(cam->get_ResolutionRatio(index, &n, &d))) {
      if (n) num = n;
      if (d) den = d;
    }
  }
  UpdatePreviewSizes(w, h, num, den);
}

// Hue counts as adjustable only if its range can be read and is wider than one value. Capture and
// apply both leave it out otherwise.
bool HueAdjustable(TrelvoSource* s) {
  int32_t lo = 0, hi = 0, def = 0;
  return trelvo_range_his(s, EnginePresetHisProperty(kEpHue), &lo, &hi, &def) >= 0 && lo < hi;
}

}  // namespace

// ---- the camera's table ---------------------------------------------------------------------

PresetInterface::PresetInterface(ICam* cam) {
  void* p = nullptr;
  // QueryInterface hands over a reference, which the destructor gives back. A missing camera or
  // one without a preset table leaves the holder empty, so callers test it before using the arrow.
  if (cam && SUCCEEDED(cam->QueryInterface(&IID_IPreset, &p))) p_ = static_cast<IPreset*>(p);
}

PresetInterface::~PresetInterface() {
  if (p_) p_->Release();
}

QString CameraPresetName(const CameraPresetRecord& record) {
  // The name fills the first 256 bytes of the record as 128 UTF-16 units. It is copied out because
  // the byte array need not be aligned for char16_t, and the scan stops at 128 units in case no
  // terminator is stored.
  char16_t name[128];
  std::memcpy(name, record.bytes, sizeof name);
  size_t n = 0;
  while (n < 128 && name[n]) ++n;
  return QString::fromUtf16(name, qsizetype(n));
}

void SetCameraPresetName(CameraPresetRecord& record, const QString& name) {
  // The name is cut to 127 units so that a terminator always remains. The whole zero-filled field
  // is written, so nothing of a longer earlier name is left behind, and the settings after it are
  // not touched.
  char16_t field[128] = {};
  const qsizetype n = std::min<qsizetype>(name.size(), 127);
  std::memcpy(field, name.utf16(), size_t(n) * sizeof(char16_t));
  std::memcpy(record.bytes, field, sizeof field);
}

// ---- name dialogs ----------------------------------------------------------------------------

CCameraPresetNameDlg::CCameraPresetNameDlg(QStringList taken, QWidget* parent)
    : CNameDlg(QString(), 128, true, parent), taken_(std::move(taken)) {
  setObjectName("IDD_CAMERAPRESETNAME");
}

void CCameraPresetNameDlg::accept() {
  ReadName();
  if (name.isEmpty()) return;  // OK is off meanwhile
  // The factory text is refused because the list shows it as entry 0. The comparison respects
  // case, so "Night" and "night" are two names.
  if (name == LoText("ids_fset") || taken_.contains(name)) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Warning, ui::Buttons::Ok, this);
    return;
  }
  CNameDlg::accept();
}

CCameraPresetRenameDlg::CCameraPresetRenameDlg(const QString& current, QStringList others, QWidget* parent)
    : CNameDlg(current, 128, true, parent), current_(current), others_(std::move(others)) {
  setObjectName("IDD_CAMERAPRESETRENAME");
}

void CCameraPresetRenameDlg::accept() {
  ReadName();
  if (name.isEmpty()) return;
  // Keeping the present name is accepted before the others are searched, so OK without an edit
  // does not raise the warning.
  if (name != current_ && others_.contains(name)) {
    ui::MessageBox(LoText("ids_errsamename"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  CNameDlg::accept();
}

// ---- the section -----------------------------------------------------------------------------

bool CCameraPresetDlg::BuildTemplate(int) {
  auto* box = AddSectionCombo(this, kBox, 7, 5, 166, 12, [this] { OnSelChange(); });
  // Keeps a long preset name from widening the box and with it the section.
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  AddSectionButton(this, kSave, "Save...", 7, 22, 52, 14, [this] { OnSave(); });
  AddSectionButton(this, kLoad, "Load", 64, 22, 52, 14, [this] { OnLoad(); });
  AddSectionButton(this, kOverwrite, "Overwrite", 121, 22, 52, 14, [this] { OnOverwrite(); });
  AddSectionButton(this, kManage, "Management...", 7, 40, 166, 14, [this] { OnManagement(); });
  AddAnchors(kPresetAnchors, std::size(kPresetAnchors));
  SizeSection(this, 180, 60);
  return true;
}

void CCameraPresetDlg::Relayout() {
  CCameraBaseDlg::Relayout();
  // Save, Load and Overwrite share the row in equal columns.
  LayoutButtonRow(this, {kSave, kLoad, kOverwrite});
}

// An SDK camera comes first. An engine device needs an open handle as well as the family flag;
// anything else has no storage, which turns Save off and empties the list.
CCameraPresetDlg::Mode CCameraPresetDlg::StorageMode() const {
  if (SectionSdkCamera(state)) return Mode::Camera;
  if (state->backendKind == kBackendEngine && state->engineHandle && (state->familyFlags & kFamilyHisGen10))
    return Mode::Store;
  return Mode::None;
}

int CCameraPresetDlg::Selection() const {
  QComboBox* box = Box(this);
  return box ? box->currentIndex() : -1;
}

// The file name is derived from the device's name, so devices of the same name share one store.
// Without a device record or a preset folder there is no path, and callers then skip reading and
// writing.
std::optional<std::filesystem::path> CCameraPresetDlg::EngineStorePath() const {
  const TrelvoSourceRecord* info = trelvo_info(state->engineHandle);
  if (!info) return std::nullopt;
  std::filesystem::path folder;
  if (!GetPresetFolder(folder)) return std::nullopt;
  const QString name = info->name ? QString::fromUtf16(info->name) : QString();
  return folder / EnginePresetFileName(name).toStdString();
}

void CCameraPresetDlg::ResetControls(int selection) {
  EnableSectionControl(this, kSave, StorageMode() != Mode::None);
  // Everything but Save is switched off first, so nothing stays enabled from the previous camera;
  // FillPresetList turns back on what the storage mode allows.
  for (int id : {kLoad, kManage, kOverwrite, kBox}) EnableSectionControl(this, id, false);
  FillPresetList(selection);
}

void CCameraPresetDlg::FillPresetList(int selection) {
  QComboBox* box = Box(this);
  if (!box) return;
  box->clear();
  switch (StorageMode()) {
    case Mode::Camera: {
      box->setEnabled(true);
      box->addItem(LoText("ids_fset"));
      PresetInterface preset(SectionSdkCamera(state));
      // A camera without a preset table keeps the factory entry alone, and Management stays off.
      if (!preset) break;
      EnableSectionControl(this, kManage, true);
      const int count = preset->get_PresetCount();
      for (int i = 0; i < count; ++i) {
        // A fresh zeroed record for each row: if the camera fails to fill it, an empty name is
        // added rather than the row skipped, which keeps box entry i + 1 matched to table index i.
        CameraPresetRecord r{};
        preset->get_Preset(unsigned(i), reinterpret_cast<PresetRecord*>(&r));
        box->addItem(CameraPresetName(r));
      }
      break;
    }
    case Mode::Store: {
      // A missing or damaged store leaves the list as it was, without a word.
      if (const auto path = EngineStorePath()) ReadEnginePresetFile(engineList_, *path);
      box->setEnabled(true);
      box->addItem(LoText("ids_fset"));
      EnableSectionControl(this, kManage, true);
      for (const EnginePreset& p : engineList_) box->addItem(QString::fromStdU16String(p.name));
      break;
    }
    case Mode::None: engineList_.clear(); break;
  }
  // A selection that no longer fits falls back to the factory entry: 5 in a box of three entries
  // becomes 0. An empty box gets -1.
  if (selection < 0 || selection >= box->count()) selection = 0;
  box->setCurrentIndex(box->count() ? selection : -1);
  // Called directly, because setting the index that the box already has raises no signal and the
  // buttons would keep their old state.
  OnSelChange();
}

void CCameraPresetDlg::OnSelChange() {
  const int sel = Selection();
  EnableSectionControl(this, kOverwrite, sel > 0);
  bool load = false;
  switch (StorageMode()) {
    case Mode::Camera:
      // A stored preset may be loaded at any time, but the factory settings need an idle trigger
      // and none of the kFactoryBusy activities.
      load = sel > 0 || (sel == 0 && TheTriggerState().runState == 0 && !(state->activityFlags & kFactoryBusy));
      break;
    case Mode::Store: load = sel >= 0; break;
    case Mode::None: break;
  }
  EnableSectionControl(this, kLoad, load);
}

void CCameraPresetDlg::OnActivityChanged(int, uint32_t bits) {
  if (state->backendKind != kBackendSdk || !(bits & kActivityWatched)) return;
  // Activity blocks only the factory entry, so with a stored preset selected the Load button is
  // left alone.
  if (Selection() == 0)
    EnableSectionControl(this, kLoad,
                         TheTriggerState().runState == 0 && !(state->activityFlags & kFactoryBusyOnChange));
}

void CCameraPresetDlg::OnSave() {
  const int sel = Selection();
  const Mode mode = StorageMode();
  if (mode == Mode::Camera) {
    PresetInterface preset(SectionSdkCamera(state));
    if (!preset) return;
    // The names are read from the camera again, so the duplicate check does not rely on the texts
    // in the box.
    QStringList taken;
    const int count = preset->get_PresetCount();
    for (int i = 0; i < count; ++i) {
      CameraPresetRecord r{};
      preset->get_Preset(unsigned(i), reinterpret_cast<PresetRecord*>(&r));
      taken << CameraPresetName(r);
    }
    CCameraPresetNameDlg dlg(taken, this);
    if (dlg.exec() != QDialog::Accepted) return;
    const int r = preset->AddPreset(dlg.name.toStdU16String().c_str());
    if (r < 0) return ShowPresetError(r);
    // The refill keeps the former selection; the new preset is listed but not selected.
    ResetControls(sel);
  } else if (mode == Mode::Store) {
    QStringList taken;
    for (const EnginePreset& p : engineList_) taken << QString::fromStdU16String(p.name);
    CCameraPresetNameDlg dlg(taken, this);
    if (dlg.exec() != QDialog::Accepted) return;
    // Captured after the dialog has closed, so the preset holds the settings in force at OK.
    EnginePreset p = CaptureEnginePreset(state->engineHandle);
    p.name = dlg.name.toStdU16String();
    engineList_.push_back(std::move(p));
    // Must come before ResetControls, which reads engineList_ back from the file.
    SaveEnginePresets();
    ResetControls(sel);
  }
}

void CCameraPresetDlg::LoadCamera(int sel) {
  ICam* cam = SectionSdkCamera(state);
  PresetInterface preset(cam);
  if (!preset) return;
  int before = 0, after = 0;
  // The pixel format is noted on both sides of the load, because a preset may change it and the
  // format list depends on it.
  cam->get_Option(kOptionPixelFormat, &before);
  // The factory entry passes -1 here; entry 3 passes table index 2.
  const HRESULT r = preset->LoadPreset(sel - 1);
  if (r < 0) return ShowPresetError(int(r));
  cam->get_Option(kOptionPixelFormat, &after);
  CScopeFrame* frame = SectionActiveFrame(this);
  // `live` is set only for a factory load with an active frame, so a stored preset leaves the
  // view's regions and sizes alone.
  ICam* live = sel == 0 && frame ? frame->LiveCamera() : nullptr;
  // Done ahead of the broadcast, so that a section answering it does not find the old region in
  // g_captureSizes.
  if (live) ResetCaptureSizesToCamera(live);
  CCameraPane* p = pane ? pane : TheCameraPaneObject();
  // The argument tells whether the load crossed the 8-bit line: 8 to 12 bits gives true, 10 to 12
  // gives false.
  if (p && before != after) p->RefreshCaptureFormats((FormatSampleBits(before) > 8) != (FormatSampleBits(after) > 8));
  if (p) p->BroadcastSettingsReloaded(sel == 0 ? 1 : 0);
  if (!live) return;
  // The factory settings drop every region and size of the live view.
  if (CScopeView* view = frame->View()) {
    view->ResetLiveOverlays();
    ResetCaptureSizesToCamera(live);
    view->SyncLiveRegions();
    view->UpdateLiveLayout();
  }
  UpdateEngineRulerScale(*frame);
}

void CCameraPresetDlg::OnLoad() {
  const int sel = Selection();
  if (sel < 0) return;
  switch (StorageMode()) {
    case Mode::Camera: LoadCamera(sel); break;
    case Mode::Store: {
      CCameraPane* p = pane ? pane : TheCameraPaneObject();
      if (sel > 0) {
        // The box and the list are separate, so the row is checked before it is used. Returning
        // here also skips the broadcast, as nothing was loaded.
        if (size_t(sel - 1) >= engineList_.size()) return;
        ApplyEnginePreset(state->engineHandle, engineList_[size_t(sel - 1)]);
      } else {
        ApplyEngineDefaults(state->engineHandle);
      }
      if (p) p->BroadcastSettingsReloaded(sel == 0 ? 1 : 0);
      break;
    }
    case Mode::None: break;
  }
}

void CCameraPresetDlg::OnOverwrite() {
  const int sel = Selection();
  // The factory entry cannot be overwritten.
  if (sel <= 0) return;
  const Mode mode = StorageMode();
  if (mode == Mode::Camera) {
    PresetInterface preset(SectionSdkCamera(state));
    if (!preset) return;
    if (const int r = preset->UpdatePreset(unsigned(sel - 1)); r < 0) ShowPresetError(r);
  } else if (mode == Mode::Store && size_t(sel - 1) < engineList_.size()) {
    EnginePreset p = CaptureEnginePreset(state->engineHandle);
    // The fresh capture carries no name, so the old one is moved over before the entry is
    // replaced.
    p.name = engineList_[size_t(sel - 1)].name;
    engineList_[size_t(sel - 1)] = std::move(p);
    SaveEnginePresets();
  }
}

void CCameraPresetDlg::OnManagement() {
  const Mode mode = StorageMode();
  if (mode == Mode::Camera) {
    PresetInterface preset(SectionSdkCamera(state));
    if (!preset) return;
    CPresetManDlg dlg(preset.get(), {}, this);
    if (dlg.exec() != QDialog::Accepted) return;
    // Selection returns to the factory entry, since the manager may have moved or removed the
    // preset that was selected.
    ResetControls(0);
  } else if (mode == Mode::Store) {
    CPresetManDlg dlg(nullptr, engineList_, this);
    if (dlg.exec() != QDialog::Accepted) return;
    // The dialog worked on its own copy, so its list is taken over only after OK and then written
    // to the store.
    engineList_ = dlg.EngineList();
    SaveEnginePresets();
    ResetControls(0);
  }
}

void CCameraPresetDlg::SaveEnginePresets() {
  const auto path = EngineStorePath();
  if (!path) return;
  // A preset that did not reach the disk must not look saved.
  if (const int r = WriteEnginePresetFile(*path, engineList_); r < 0) ShowPresetError(r);
}

// ---- the engine device -------------------------------------------------------------------------

EnginePreset CCameraPresetDlg::CaptureEnginePreset(TrelvoSource* source) {
  // A property that cannot be read keeps the value a new EnginePreset starts with, so one failing
  // property does not spoil the rest of the capture.
  EnginePreset p;
  const bool hue = HueAdjustable(source);
  for (int i = 0; i < kEpHisCount; ++i) {
    int32_t v = 0;
    if ((i != kEpHue || hue) && trelvo_get_his(source, EnginePresetHisProperty(i), &v) >= 0) p.values[i] = v;
  }
  p.values[kEpNegative] = trelvo_get_negative(source);
  int32_t gain = 0;
  if (expo::ReadUvcGain(source, gain)) p.values[kEpGain] = gain;
  return p;
}

void CCameraPresetDlg::ApplyEnginePreset(TrelvoSource* source, const EnginePreset& preset) {
  // Asked of the receiving device, as its hue may be fixed even though the preset holds a value.
  const bool hue = HueAdjustable(source);
  for (int i = 0; i < kEpHisCount; ++i)
    if (preset.values[i] != kPresetNotAvailable && (i != kEpHue || hue))
      trelvo_put_his(source, EnginePresetHisProperty(i), preset.values[i]);
  if (preset.values[kEpNegative] != kPresetNotAvailable) trelvo_put_negative(source, preset.values[kEpNegative]);
  // Gain goes last and takes its mode from the stored auto-exposure value: 0 writes it as manual,
  // another value as auto.
  if (preset.values[kEpGain] != kPresetNotAvailable)
    expo::WriteUvcGain(source, preset.values[kEpGain], preset.values[kEpAutoExpo] == 0 ? kUvcManual : kUvcAuto);
}

void CCameraPresetDlg::ApplyEngineDefaults(TrelvoSource* source) {
  for (int i = 0; i < kEpHisCount; ++i) {
    int32_t lo = 0, hi = 0, def = 0;
    const int property = EnginePresetHisProperty(i);
    // A property without a readable range is left as it is, since its default is unknown.
    if (trelvo_range_his(source, property, &lo, &hi, &def) >= 0) trelvo_put_his(source, property, def);
  }
  trelvo_put_negative(source, 0);
  // Read back after the defaults have been sent, because the auto-exposure now in force decides
  // how the default gain is written. A failed read counts as manual.
  int32_t autoExpo = 0;
  if (trelvo_get_his(source, EnginePresetHisProperty(kEpAutoExpo), &autoExpo) < 0) autoExpo = 0;
  int32_t lo = 0, hi = 0, def = 0;
  if (expo::UvcGainRange(source, lo, hi, def)) expo::WriteUvcGain(source, def, autoExpo ? kUvcAuto : kUvcManual);
}

void RegisterPresetSection(CameraSectionTable& table) {
  table.Add("CCameraPresetDlg", [](CameraControlState* s, int, int) { return new CCameraPresetDlg(s); });
}
