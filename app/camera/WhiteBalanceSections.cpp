/*
 * Builds and drives the white balance panels of SDK cameras and sam devices, plus a small dialog
 * for the continuous interval. BuildTemplate makes the controls under fixed ids, InitControls
 * gives them ranges, and RefreshFromCamera enables them and loads the device's values; the later
 * steps find controls by id, so they need the earlier ones. Slider and button callbacks write
 * straight to the device. Results of a one-shot balance on an SDK camera come back as messages
 * posted to the section, while sam gains are polled by a timer.
 */
#include "app/camera/WhiteBalanceSections.h"

#include "app/camera/ButtonRow.h"
#include "app/camera/CameraPane.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/Profile.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kHint = 1138;
constexpr int kContinuous = 1059;
// Private messages that the SDK callbacks post to the section itself.
constexpr UINT kTempTintDone = 1025, kGainsDone = 1026;
constexpr int kDefTemp = 6503, kDefTint = 1000;
// Milliseconds; the profile reader and the dialog share these bounds.
constexpr int kIntervalMin = 100, kIntervalMax = 600000;
// The gain properties stand in the order red, green, blue, the same as kIdGainSliders, so one
// index serves both. The mode property takes 0 for manual, 1 for global auto, 2 for ROI and 3 for
// a balance started in ROI mode.
constexpr int kSamGain[3] = {18, 19, 20}, kSamMode = 13;

}  // namespace

// Without a profile the result is 1000. A stored 50 gives 100 and a stored 700000 gives 600000, so
// callers can pass the result on unchecked.
int AwbContinuousInterval(const Profile* profile) {
  const int v = profile ? profile->GetInt("CameraWB", "AwbContinous", 1000) : 1000;
  return std::clamp(v, kIntervalMin, kIntervalMax);
}

// ---- options dialog ---------------------------------------------------------------------------

CWbOptionDlg::CWbOptionDlg(int value, QWidget* parent) : QDialog(parent), interval(value) {
  setObjectName("IDD_WBOPTION");
  setWindowTitle("White Balance");
  edit_ = new QLineEdit(QString::number(value), this);
  edit_->setObjectName("1039");
  // Six characters are just enough for 600000; the range itself is tested in accept.
  edit_->setMaxLength(6);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK goes through the override below, so the dialog closes as accepted only with a valid number.
  connect(box, &QDialogButtonBox::accepted, this, &CWbOptionDlg::accept);
  connect(box, &QDialogButtonBox::rejected, this, &CWbOptionDlg::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(LoText("ids_interval"), this));
  row->addWidget(edit_);
  auto* v = new QVBoxLayout(this);
  v->addLayout(row);
  v->addWidget(box);
}

// Text that is empty, not a whole number or too large for an int gets ids_inputv; a number such as
// 99 gets ids_outofrange. Either way the dialog stays open and interval keeps its old value, which
// callers may read only after Accepted.
void CWbOptionDlg::accept() {
  bool ok = false;
  const int v = edit_->text().trimmed().toInt(&ok);
  const char* key = !ok ? "ids_inputv" : (v < kIntervalMin || v > kIntervalMax) ? "ids_outofrange" : nullptr;
  if (key) {
    ui::MessageBox(LoText(key), ui::Icon::Information, ui::Buttons::Ok, this);
    edit_->setFocus();
    return;
  }
  interval = v;
  QDialog::accept();
}

// ---- SDK cameras ------------------------------------------------------------------------------

CCameraWBSdkDlg::CCameraWBSdkDlg(CameraControlState* s, bool gains) : CCameraBaseDlg(s), gains_(gains) {
  OnMessage(kTempTintDone, [this](ui::MessageEvent& m) -> LRESULT {
    // The camera may have changed between posting and delivery, so its kind is tested again here.
    if (SectionSdkCamera(state) && !gains_) ShowTempTint(int(m.wParam), int(m.lParam));
    return 0;
  });
  OnMessage(kGainsDone, [this](ui::MessageEvent&) -> LRESULT {
    ReadGains();
    return 0;
  });
}

// y is the top of the next row, and each row moves it down by its own height. That lets both
// variants share the check box and buttons at the bottom.
bool CCameraWBSdkDlg::BuildTemplate(int templateId) {
  int y = 5;
  if (gains_) {
    const char* labels[3] = {"Red:", "Green:", "Blue:"};
    for (int i = 0; i < 3; ++i) {
      AddSectionLabel(this, 0, labels[i], 7, y + 2, 30, 10);
      AddSectionSlider(this, kIdGainSliders[i], 38, y, 105, 14, [this](int) { Moved(); });
      AddSectionLabel(this, kIdGainTexts[i], "0", 145, y + 2, 28, 10, Qt::AlignRight);
      y += 16;
    }
  } else {
    // The hint's height differs by language: templates 1358 and 1359 have longer texts.
    const int hint = templateId == 1358 ? 34 : templateId == 1359 ? 18 : 26;
    AddSectionLabel(this, kHint, "", 7, y, 166, hint)->setWordWrap(true);
    SetSectionText(this, kHint, LoText("ids_wbhint"));
    y += hint + 2;
    AddSectionLabel(this, 0, "Temperature:", 7, y + 2, 50, 10);
    AddSectionSlider(this, kIdWbTemp, 58, y, 85, 14, [this](int) { Moved(); });
    AddSectionLabel(this, kIdWbTempText, "0", 145, y + 2, 28, 10, Qt::AlignRight);
    y += 16;
    AddSectionLabel(this, 0, "Tint:", 7, y + 2, 50, 10);
    AddSectionSlider(this, kIdWbTint, 58, y, 85, 14, [this](int) { Moved(); });
    AddSectionLabel(this, kIdWbTintText, "0", 145, y + 2, 28, 10, Qt::AlignRight);
    y += 16;
  }
  AddSectionCheck(this, kContinuous, "Continuous mode", 7, y, 120, 10, [this] { Continuous(); });
  y += 13;
  AddSectionButton(this, kIdWbOnce, "Once", 7, y, 52, 14, [this] { Once(); });
  AddSectionButton(this, kIdWbDefaults, "Defaults", 64, y, 52, 14, [this] { Defaults(); });
  AddSectionButton(this, kIdOptions, "Options...", 121, y, 52, 14, [this] { Options(); });
  // The table names the controls of both variants, although one section holds only one set.
  static const AnchorPair anchors[] = {
      {kIdWbTemp, AnchorStretch},     {kIdWbTint, AnchorStretch},    {kIdGainRed, AnchorStretch},
      {kIdGainGreen, AnchorStretch},  {kIdGainBlue, AnchorStretch},  {kIdWbTempText, AnchorRight},
      {kIdWbTintText, AnchorRight},   {kIdGainRedText, AnchorRight}, {kIdGainGreenText, AnchorRight},
      {kIdGainBlueText, AnchorRight}, {kHint, AnchorStretch}};
  AddAnchors(anchors, std::size(anchors));
  // With gains y ends at 5 + 3 * 16 + 13 = 66, a height of 84; with the 26 high hint it ends at 5
  // + 28 + 32 + 13 = 78, a height of 96.
  SizeSection(this, 180, y + 18);
  return true;
}

void CCameraWBSdkDlg::Relayout() {
  CCameraBaseDlg::Relayout();
  // Once, Defaults and Options... share the width in thirds.
  LayoutButtonRow(this, {kIdWbOnce, kIdWbDefaults, kIdOptions});
}

Profile* CCameraWBSdkDlg::Settings() const {
  CCameraPane* p = SectionPane(this);
  return p ? p->Env().profile : nullptr;
}

// Gates the enabled state and the loading of values. The write paths test only for an SDK camera,
// since RefreshFromCamera disables their controls when this is false.
bool CCameraWBSdkDlg::Usable() const { return SectionSdkCamera(state) && state->colorMode == 1; }

void CCameraWBSdkDlg::ShowTempTint(int temperature, int tint) {
  SetSliderPosition(this, kIdWbTemp, temperature);
  SetSectionText(this, kIdWbTempText, QString::number(temperature));
  SetSliderPosition(this, kIdWbTint, tint);
  SetSectionText(this, kIdWbTintText, QString::number(tint));
}

void CCameraWBSdkDlg::InitControls() {
  if (gains_) {
    for (int i = 0; i < 3; ++i) {
      SetSliderRange(this, kIdGainSliders[i], -127, 127);
      SetSectionText(this, kIdGainTexts[i], "0");
    }
    return;
  }
  SetSliderRange(this, kIdWbTemp, 2000, 15000);
  SetSliderRange(this, kIdWbTint, 200, 2500);
  // Also writes to an SDK camera that is already there: continuous mode goes off and temperature
  // and tint become 6503 and 1000. The ranges are set first because a slider clamps its position
  // to them.
  Defaults();
  ShowTempTint(kDefTemp, kDefTint);
}

void CCameraWBSdkDlg::RefreshFromCamera() {
  const bool on = Usable();
  for (int id :
       {kIdWbTemp, kIdWbTint, kIdGainRed, kIdGainGreen, kIdGainBlue, kIdWbOnce, kIdWbDefaults, kIdOptions, kContinuous})
    EnableSectionControl(this, id, on);
  // Does nothing on an unusable camera, so the disabled controls keep their last values.
  OnSettingsReloaded(false);
}

void CCameraWBSdkDlg::OnSettingsReloaded(bool) {
  ICam* cam = Usable() ? SectionSdkCamera(state) : nullptr;
  if (!cam) return;
  int continuous = 0;
  // Read first but shown last: if temperature and tint can't be read, the check box stays as it
  // was too. The option holds an interval, so anything but 0 means on.
  const bool continuousKnown = SUCCEEDED(cam->get_Option(kOptionWbContinuous, &continuous));
  if (gains_) {
    ReadGains();
  } else {
    int t = kDefTemp, n = kDefTint;
    if (FAILED(cam->get_TempTint(&t, &n))) return;
    ShowTempTint(t, n);
  }
  if (continuousKnown) SetSectionCheck(this, kContinuous, continuous != 0);
}

// Shows the three gains together or, when the read fails, changes none of them. Harmless to call
// on the temperature variant, where it returns at once.
void CCameraWBSdkDlg::ReadGains() {
  ICam* cam = Usable() ? SectionSdkCamera(state) : nullptr;
  int g[3] = {0, 0, 0};
  if (!gains_ || !cam || FAILED(cam->get_WhiteBalanceGain(g))) return;
  for (int i = 0; i < 3; ++i) {
    SetSliderPosition(this, kIdGainSliders[i], g[i]);
    SetSectionText(this, kIdGainTexts[i], QString::number(g[i]));
  }
}

// The SDK setters take the whole set, so moving one slider sends the positions of all of them.
void CCameraWBSdkDlg::Moved() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  if (gains_) {
    int g[3];
    for (int i = 0; i < 3; ++i) {
      g[i] = SliderPosition(this, kIdGainSliders[i]);
      SetSectionText(this, kIdGainTexts[i], QString::number(g[i]));
    }
    cam->put_WhiteBalanceGain(g);
    return;
  }
  const int t = SliderPosition(this, kIdWbTemp), n = SliderPosition(this, kIdWbTint);
  SetSectionText(this, kIdWbTempText, QString::number(t));
  SetSectionText(this, kIdWbTintText, QString::number(n));
  cam->put_TempTint(t, n);
}

void CCameraWBSdkDlg::TempTintDone(int temperature, int tint, void* context) {
  // An SDK thread: only the handle crosses over; a section that has gone gets nothing.
  ui::PostToHandle(static_cast<HWND>(context), kTempTintDone, WPARAM(temperature), LPARAM(tint), nullptr);
}

// The gains passed in are ignored; the message only prompts ReadGains, which asks the camera
// again.
void CCameraWBSdkDlg::GainsDone(const int*, void* context) {
  ui::PostToHandle(static_cast<HWND>(context), kGainsDone, 0, 0, nullptr);
}

// Returns before the result is there. The section's handle travels as the callback context and
// brings the values back through the handlers set in the constructor.
void CCameraWBSdkDlg::Once() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  if (gains_) cam->AwbInit(&GainsDone, ui::HandleOf(this));
  else cam->AwbOnce(&TempTintDone, ui::HandleOf(this));
}

void CCameraWBSdkDlg::Defaults() {
  if (ICam* cam = SectionSdkCamera(state)) {
    // Continuous mode stops before the values are written, as it could otherwise move them again.
    cam->put_Option(kOptionWbContinuous, 0);
    if (gains_) {
      const int zero[3] = {0, 0, 0};
      cam->put_WhiteBalanceGain(zero);
    } else {
      cam->put_TempTint(kDefTemp, kDefTint);
    }
  }
  // The controls show the defaults even when there is no camera to write to.
  if (gains_) {
    for (int i = 0; i < 3; ++i) {
      SetSliderPosition(this, kIdGainSliders[i], 0);
      SetSectionText(this, kIdGainTexts[i], "0");
    }
  } else {
    ShowTempTint(kDefTemp, kDefTint);
  }
  SetSectionCheck(this, kContinuous, false);
}

void CCameraWBSdkDlg::Continuous() {
  ICam* cam = SectionSdkCamera(state);
  if (!cam) return;
  // The one option is both switch and interval: 0 stops the mode, a positive number of
  // milliseconds starts it.
  cam->put_Option(kOptionWbContinuous, SectionChecked(this, kContinuous) ? AwbContinuousInterval(Settings()) : 0);
}

void CCameraWBSdkDlg::Options() {
  ICam* cam = SectionSdkCamera(state);
  int current = 0;
  // Prefers the interval the camera is running with. When the mode is off the camera reports 0,
  // and then the stored interval is offered instead.
  if (!cam || FAILED(cam->get_Option(kOptionWbContinuous, &current)) || current < 1) current = AwbContinuousInterval(Settings());
  CWbOptionDlg dlg(current, this);
  if (dlg.exec() != QDialog::Accepted) return;
  // Stored even while the mode is off, so that the next tick of the check box uses it. The camera
  // is written only if the mode is on and the number differs: 1000 confirmed as 1000 sends
  // nothing.
  if (Profile* p = Settings()) p->WriteInt("CameraWB", "AwbContinous", dlg.interval);
  if (cam && SectionChecked(this, kContinuous) && dlg.interval != current) cam->put_Option(kOptionWbContinuous, dlg.interval);
}

// ---- sam devices ------------------------------------------------------------------------------

bool CCameraWBSamDlg::BuildTemplate(int) {
  int y = 5;
  AddSectionRadio(this, kIdWbGlobal, "Global Auto", 7, y, 60, 10, [this] { SetMode(1); });
  AddSectionRadio(this, kIdWbManual, "Manual", 70, y, 50, 10, [this] { SetMode(0); });
  AddSectionRadio(this, kIdWbRoi, "ROI", 125, y, 45, 10, [this] { SetMode(2); });
  y += 14;
  const char* labels[3] = {"Red:", "Green:", "Blue:"};
  for (int i = 0; i < 3; ++i) {
    AddSectionLabel(this, 0, labels[i], 7, y + 2, 30, 10);
    // Unlike the SDK section, each slider writes its own gain alone.
    AddSectionSlider(this, kIdGainSliders[i], 38, y, 105, 14, [this, i](int p) {
      SetSectionText(this, kIdGainTexts[i], QString::number(p));
      if (Sam()) trelvo_put_sam(state->engineHandle, kSamGain[i], p);
    });
    AddSectionLabel(this, kIdGainTexts[i], "0", 145, y + 2, 28, 10, Qt::AlignRight);
    y += 16;
  }
  AddSectionButton(this, kIdWbOnce, "White Balance", 7, y, 80, 14, [this] {
    // Mode 3 is sent only from ROI mode; the radios don't change, since 3 is shown as ROI as well.
    if (Sam() && SectionChecked(this, kIdWbRoi)) trelvo_put_sam(state->engineHandle, kSamMode, 3);
  });
  AddSectionButton(this, kIdWbDefaults, "Defaults", 93, y, 80, 14, [this] { Defaults(); });
  static const AnchorPair anchors[] = {{kIdGainRed, AnchorStretch},     {kIdGainGreen, AnchorStretch},
                                       {kIdGainBlue, AnchorStretch},    {kIdGainRedText, AnchorRight},
                                       {kIdGainGreenText, AnchorRight}, {kIdGainBlueText, AnchorRight},
                                       {kIdWbOnce, AnchorLeftHalf},     {kIdWbDefaults, AnchorRightHalf}};
  AddAnchors(anchors, std::size(anchors));
  SizeSection(this, 180, y + 18);
  return true;
}


void CCameraWBSamDlg::InitControls() {
  for (int i = 0; i < 3; ++i) {
    // An empty range until RefreshFromCamera finds a sam device and sets 1 to 255.
    SetSliderRange(this, kIdGainSliders[i], 0, 0);
    SetSectionText(this, kIdGainTexts[i], "0");
  }
  // In global auto the device changes the gains by itself, so they are fetched every second. The
  // timer is a child of the section and ends with it.
  auto* timer = new QTimer(this);
  timer->setInterval(1000);
  connect(timer, &QTimer::timeout, this, [this] {
    if (SectionChecked(this, kIdWbGlobal)) ReadGains();
  });
  timer->start();
}

// Manual (0) frees the sliders and Defaults, global auto (1) only Defaults, and ROI (2 or 3) only
// the White Balance button. The pane is told last, when the radios already show the new mode.
void CCameraWBSamDlg::ApplyModeToControls(int mode) {
  SetSectionCheck(this, kIdWbGlobal, mode == 1);
  SetSectionCheck(this, kIdWbManual, mode == 0);
  SetSectionCheck(this, kIdWbRoi, mode == 2 || mode == 3);
  for (int id : kIdGainSliders) EnableSectionControl(this, id, mode == 0);
  EnableSectionControl(this, kIdWbOnce, mode > 1);
  EnableSectionControl(this, kIdWbDefaults, mode < 2);
  if (CCameraPane* p = SectionPane(this)) p->NotifyRoiOverlay();
}

void CCameraWBSamDlg::RefreshFromCamera() {
  const bool on = Sam();
  for (int id : {kIdWbGlobal, kIdWbManual, kIdWbRoi}) EnableSectionControl(this, id, on);
  if (!on) {
    for (int id : {kIdGainRed, kIdGainGreen, kIdGainBlue, kIdWbOnce, kIdWbDefaults})
      EnableSectionControl(this, id, false);
    return;
  }
  // Must precede ReadGains, because the initial range of 0 to 0 would clamp every gain to 0.
  for (int id : kIdGainSliders) SetSliderRange(this, id, 1, 255);
  ReadGains();
  // Starts as global auto, which is shown if the read fails and leaves the variable alone.
  int32_t mode = 1;
  trelvo_get_sam(state->engineHandle, kSamMode, &mode);
  ApplyModeToControls(mode);
}

void CCameraWBSamDlg::ReadGains() {
  if (!Sam()) return;
  for (int i = 0; i < 3; ++i) {
    int32_t v = 0;
    // A negative result means failure. Each gain is judged alone, so one that fails or hasn't
    // changed doesn't hold up the others, and a poll leaves unchanged sliders untouched.
    if (trelvo_get_sam(state->engineHandle, kSamGain[i], &v) < 0 || v == SliderPosition(this, kIdGainSliders[i]))
      continue;
    SetSliderPosition(this, kIdGainSliders[i], v);
    SetSectionText(this, kIdGainTexts[i], QString::number(v));
  }
}

void CCameraWBSamDlg::SetMode(int mode) {
  if (!Sam()) return;
  trelvo_put_sam(state->engineHandle, kSamMode, mode);
  ApplyModeToControls(mode);
}

// Writes the gains but leaves the mode as it is.
void CCameraWBSamDlg::Defaults() {
  if (!Sam()) return;
  const int values[3] = {128, 64, 128};
  for (int i = 0; i < 3; ++i) {
    SetSliderPosition(this, kIdGainSliders[i], values[i]);
    SetSectionText(this, kIdGainTexts[i], QString::number(values[i]));
    trelvo_put_sam(state->engineHandle, kSamGain[i], values[i]);
  }
}

// The names are the keys by which sections are created; these factories don't use their two
// integers.
void RegisterWhiteBalanceSections(CameraSectionTable& table) {
  table.Add("CCameraWBTemptintDlg", [](CameraControlState* s, int, int) { return new CCameraWBTemptintDlg(s); });
  table.Add("CCameraWBRgbgainDlg", [](CameraControlState* s, int, int) { return new CCameraWBRgbgainDlg(s); });
  table.Add("CCameraWBSamDlg", [](CameraControlState* s, int, int) { return new CCameraWBSamDlg(s); });
}
