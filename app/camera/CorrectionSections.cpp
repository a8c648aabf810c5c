/*
 * Runs three image corrections (dark field, flat field and Fpnc) through one section class, with a
 * table row supplying what differs between them. Capture sends a frame count and then starts the
 * capture; progress comes back in a packed status word that UpdateState turns into check box,
 * button and progress text. Activity and format notifications lead to RefreshFromCamera, which
 * decides whether the open device supports the correction at all. SDK cameras are driven through
 * numbered options, other devices through engine calls. For a dark-field capture the section also
 * closes a mechanical shutter and opens it again once no progress is reported.
 */
#include "app/camera/CorrectionSections.h"

#include "app/camera/CameraPane.h"
#include "app/camera/FileDialogFilter.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/Profile.h"
#include "app/core/CameraOptions.h"
#include "app/widgets/FileDialogs.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"

#include <QLabel>
#include <QIntValidator>
#include <QLineEdit>
#include <QScrollBar>

namespace {
constexpr int kCorrectionCount = 1039, kUpDown = 1149, kProgress = 1141, kQuantity = 1177, kCorrectionImport = 1101,
              kCorrectionExport = 1131;
// The first number is both read as the status word and written as count or on/off command; writing
// 1 to the second starts the capture.
constexpr int kSamFfcState = 23, kSamFfcStart = 24;
constexpr UINT kShutterChanged = 1183;
constexpr int kDefaultCount = 5;

const AnchorPair kDfcAnchors[] = {{1450, 32}, {1092, 32}, {1141, 64}, {1177, 128}, {1149, 2},
                                  {1039, 2},  {1104, 1},  {1101, 32}, {1131, 64}};
const AnchorPair kFfcAnchors[] = {{1149, 2}, {1039, 2}, {1141, 64}, {1177, 128}, {1494, 32},
                                  {1104, 1}, {1570, 32}, {1101, 32}, {1131, 64}};
const AnchorPair kFpncAnchors[] = {{1745, 32}, {1092, 32}, {1141, 64}, {1177, 128}, {1149, 2},
                                   {1039, 2},  {1101, 32}, {1131, 64}};

// Marks a number as a frame count by setting the top byte, which keeps it apart from the plain 0
// and 1 that Enable writes to the same option. A count of 5 becomes 0xff000005, a negative number
// once converted to int.
uint32_t CountCommand(int n) { return 0xff000000u | uint32_t(n); }
}  // namespace

// What distinguishes one correction from another. The member-function pointers let Import and
// Export run the same code for each kind.
struct CCameraCorrectionBase::Member {
  const char* templateName;
  int enable, capture;
  const char* profileSection;
  unsigned option;
  HRESULT (ICam::*once)();
  HRESULT (ICam::*import)(const char16_t*);
  HRESULT (ICam::*exportTo)(const char16_t*);
  const char* filter;
  const char* extension;
  uint32_t refreshBits;
  int height;
  const char* help;
  const AnchorPair* anchors;
  size_t anchorCount;
};

namespace {
using Base = CCameraCorrectionBase;
// Indexed directly by the section's kind, so the rows must stay in the order of the Kind values.
// The option number, profile section and file type of a row belong together.
const Base::Member* Members() {
  static const Base::Member m[] = {
      {"IDD_CAMERADFC", 1450, 1092, "CameraDfc", 29, &ICam::DfcOnce, &ICam::DfcImport, &ICam::DfcExport,
       filetypes::kDfc, ".dfc", 0x2 | 0x100, 108,
       "Cover the lens, and then push the \"Capture\" button to capture the dark field. Check the \"Enable\" "
       "button to enable \"Dark Field Correction\".",
       kDfcAnchors, std::size(kDfcAnchors)},
      {"IDD_CAMERAFFC", 1494, 1570, "CameraFfc", 27, &ICam::FfcOnce, &ICam::FfcImport, &ICam::FfcExport,
       filetypes::kFfc, ".ffc", 0x2, 118,
       "Remove the samples from the field of view. Click the \"Capture\" button to obtain the background for flat "
       "field correction. Check \"Enable\" button to perform the flat field correction function.",
       kFfcAnchors, std::size(kFfcAnchors)},
      {"IDD_CAMERAFPNC", 1745, 1092, "CameraFpnc", 103, &ICam::FpncOnce, &ICam::FpncImport, &ICam::FpncExport,
       filetypes::kFpnc, ".fpnc", 0x2, 62, nullptr, kFpncAnchors, std::size(kFpncAnchors)}};
  return m;
}
}  // namespace

const CCameraCorrectionBase::Member& CCameraCorrectionBase::M() const { return Members()[kind_]; }

CCameraCorrectionBase::CCameraCorrectionBase(CameraControlState* s, Kind kind) : CCameraBaseDlg(s), kind_(kind) {
  // The pixel format or bit depth changed: the correction may no longer apply.
  OnMessage(kMsgFormatChanged, [this](ui::MessageEvent&) -> LRESULT {
    RefreshFromCamera();
    return 0;
  });
}

const char* CCameraCorrectionBase::GetTemplateName() const { return M().templateName; }

// Builds the controls from the kind's row. The height drives the layout: the file buttons sit 22
// units above the bottom and the help text fills the space between, so a height of 108 gives 46
// units of help and buttons at y = 86.
bool CCameraCorrectionBase::BuildTemplate(int) {
  const Member& m = M();
  AddSectionCheck(this, m.enable, "Enable", 7, 5, 80, 10, [this] { Enable(); });
  AddSectionButton(this, m.capture, "Capture", 7, 19, 80, 14, [this] { Capture(); });
  AddSectionLabel(this, kQuantity, "Quantity:", 93, 5, 40, 10, Qt::AlignRight);
  auto* count = new QLineEdit(this);
  count->setObjectName(QString::number(kCorrectionCount));
  count->setGeometry(DialogUnits(136, 4, 28, 12));
  count->setMaxLength(2);
  // Zero can still be typed; ReadCount raises it to 1 when the number is used.
  count->setValidator(new QIntValidator(0, 99, count));
  auto* upDown = new QScrollBar(Qt::Vertical, this);
  upDown->setObjectName(QString::number(kUpDown));
  upDown->setGeometry(DialogUnits(164, 4, 9, 12));
  upDown->setRange(1, 99);
  upDown->setInvertedControls(true);
  // Puts the larger numbers at the top, so the upper arrow raises the count.
  upDown->setInvertedAppearance(true);
  QObject::connect(upDown, &QScrollBar::valueChanged, count, [count](int v) { count->setText(QString::number(v)); });
  QObject::connect(count, &QLineEdit::textChanged, upDown, [upDown](const QString& t) {
    // Without the blocker the scroll bar would write back into the field while the user types.
    // Clearing the text gives 0, which the bar clamps to 1, and a "1" would appear in the emptied
    // field.
    const QSignalBlocker quiet(upDown);
    upDown->setValue(t.toInt());
  });
  AddSectionLabel(this, kProgress, "", 93, 21, 80, 10, Qt::AlignRight);
  if (m.help) {
    auto* help = AddSectionLabel(this, kIdHelp, m.help, 7, 37, 166, m.height - 62);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  AddSectionButton(this, kCorrectionImport, "Import...", 7, m.height - 22, 80, 14, [this] { Import(); });
  AddSectionButton(this, kCorrectionExport, "Export...", 93, m.height - 22, 80, 14, [this] { Export(); });
  AddAnchors(m.anchors, m.anchorCount);
  SizeSection(this, 180, m.height);
  return true;
}

// Restores the count stored for this correction, or 5 without a pane or profile. Stored values are
// forced into 1 to 99, so 0 becomes 1 and 250 becomes 99.
void CCameraCorrectionBase::InitControls() {
  int n = pane && pane->Env().profile ? pane->Env().profile->GetInt(M().profileSection, "Num", kDefaultCount)
                                       : kDefaultCount;
  n = n <= 0 ? 1 : std::min(n, 99);
  SetSectionText(this, kCorrectionCount, QString::number(n));
  SetSectionText(this, kProgress, QString());
}

bool CCameraCorrectionBase::SamDevice() const {
  return state->backendKind == kBackendEngine && (state->familyFlags & kFamilySam);
}
bool CCameraCorrectionBase::His10Device() const {
  return state->backendKind == kBackendEngine && (state->familyFlags & kFamilyHisGen10);
}
// Flat field works on SDK cameras and on two engine families. Capture, Import and Export repeat
// this test before they act.
bool CCameraCorrectionBase::FfcUsable() const { return SectionSdkCamera(state) || SamDevice() || His10Device(); }

// Enables the controls that suit the open device and then shows its correction state. Capture
// controls and the Enable and Export pair are handled apart, because the latter need an existing
// correction, not just a capable device.
void CCameraCorrectionBase::RefreshFromCamera() {
  const Member& m = M();
  const bool engine = state->engineHandle != nullptr;
  auto enableCaptureControls = [&](bool on) {
    for (int id : {kCorrectionCount, kUpDown, m.capture, kCorrectionImport}) EnableSectionControl(this, id, on);
  };
  auto disableState = [&] {
    SetSectionText(this, kProgress, QString());
    EnableSectionControl(this, m.enable, false);
    EnableSectionControl(this, kCorrectionExport, false);
  };
  switch (kind_) {
    case Dfc:
      // The engine paths of Capture and Import pass the handle on without testing it, so these
      // controls must stay disabled while it is null.
      enableCaptureControls(engine);
      if (SectionSdkCamera(state)) {
        UpdateState();
        return;
      }
      if (engine) {
        // Without an SDK camera the dark-field state comes from two direct queries, so there is no
        // progress to show and the text is cleared below.
        SetSectionCheck(this, m.enable, trelvo_is_dfc(state->engineHandle) != 0);
        const bool has = trelvo_has_dfc(state->engineHandle) != 0;
        EnableSectionControl(this, m.enable, has);
        EnableSectionControl(this, kCorrectionExport, has);
      } else {
        EnableSectionControl(this, m.enable, false);
        EnableSectionControl(this, kCorrectionExport, false);
      }
      SetSectionText(this, kProgress, QString());
      break;
    case Ffc:
      enableCaptureControls(FfcUsable());
      if (FfcUsable()) UpdateState();
      else disableState();
      break;
    case Fpnc:
      // Fpnc exists only for SDK cameras; with any other device the whole section is disabled.
      if (SectionSdkCamera(state)) {
        enableCaptureControls(engine);
        UpdateState();
      } else {
        enableCaptureControls(false);
        disableState();
      }
      break;
  }
}

// Flat-field state for devices that give no status word: one query tells whether it is on, another
// whether there is a correction to enable or export.
void CCameraCorrectionBase::ShowEngineState() {
  SetSectionCheck(this, M().enable, trelvo_is_ffc(state->engineHandle) != 0);
  const bool has = trelvo_has_ffc(state->engineHandle) != 0;
  EnableSectionControl(this, M().enable, has);
  EnableSectionControl(this, kCorrectionExport, has);
}

// Decodes the status word: the low byte is the state, the next the frames done and the third the
// frames wanted. For 0x00050302 the state is 2, so Enable is available but unchecked, and the text
// reads "3 / 5".
void CCameraCorrectionBase::UpdateState() {
  const Member& m = M();
  int word = 0;
  bool read = false;
  if (ICam* cam = SectionSdkCamera(state)) {
    read = SUCCEEDED(cam->get_Option(m.option, &word));
  } else if (kind_ == Ffc && SamDevice()) {
    int32_t v = 0;
    read = trelvo_get_sam(state->engineHandle, kSamFfcState, &v) >= 0;
    word = v;
  }
  if (!read) {
    // With no status word, his devices are asked directly. In the remaining cases the controls
    // keep what they showed before.
    if (kind_ == Ffc && (His10Device() || (SamDevice() && (state->familyFlags & kFamilyHisGen10))))
      ShowEngineState();
    return;
  }
  const uint32_t w = uint32_t(word);
  switch (w & 0xFF) {
    // No correction is held, so there is nothing to enable or export.
    case 0:
      SetSectionCheck(this, m.enable, false);
      EnableSectionControl(this, m.enable, false);
      EnableSectionControl(this, kCorrectionExport, false);
      break;
    case 1:
    case 2:
      // Both states mean a correction exists; 1 is switched on and 2 is switched off.
      SetSectionCheck(this, m.enable, (w & 0xFF) == 1);
      EnableSectionControl(this, m.enable, true);
      EnableSectionControl(this, kCorrectionExport, true);
      break;
    // An unknown state leaves the check box and buttons alone, but the progress bytes are still
    // evaluated.
    default: break;
  }
  const unsigned done = (w >> 8) & 0xFF, total = (w >> 16) & 0xFF;
  // A nonzero total means a capture is still running, so the return also keeps the shutter closed.
  if (total) {
    SetSectionText(this, kProgress, QStringLiteral("%1 / %2").arg(done).arg(total));
    return;
  }
  SetSectionText(this, kProgress, QString());
  // The dark-field capture ended: open the shutter it closed.
  if (kind_ == Dfc && shutterClosedForCapture_) {
    shutterClosedForCapture_ = false;
    SetShutter(0);
  }
}

// Writes 1 to close and 0 to open, then tells the shutter section so that its display can follow.
// Cameras without the option are left untouched.
void CCameraCorrectionBase::SetShutter(int value) {
  ICam* cam = SectionSdkCamera(state);
  if (!OptionSupported(cam, kOptionMechanicalShutter)) return;
  cam->put_Option(kOptionMechanicalShutter, value);
  NotifySection(ShutterSection(), kShutterChanged, 0);
}

void CCameraCorrectionBase::OnActivityChanged(int, uint32_t bits) {
  if (bits & M().refreshBits) RefreshFromCamera();
}

void CCameraCorrectionBase::OnSettingsReloaded(bool defaultsRestored) {
  RefreshFromCamera();
  // Only the field is reset here; the profile keeps its old count until the next capture stores
  // the new one.
  if (defaultsRestored) SetSectionText(this, kCorrectionCount, QString::number(kDefaultCount));
}

// Returns a count from 1 to 99 and saves it for the next session. Empty or unreadable text and 0
// all become 1. The count is stored even if the device then refuses the capture.
int CCameraCorrectionBase::ReadCount() {
  bool ok = false;
  const QWidget* edit = Control(kCorrectionCount);
  unsigned n = edit ? edit->property("text").toString().trimmed().toUInt(&ok) : 0;
  if (!ok || n == 0) n = 1;
  if (n > 99) n = 99;
  if (Profile* p = pane ? pane->Env().profile : nullptr) p->WriteInt(M().profileSection, "Num", int(n));
  return int(n);
}

// Starts a capture for the section's kind. On SDK cameras the count goes first and must be
// accepted, otherwise the capture would run with whatever count was set earlier.
void CCameraCorrectionBase::Capture() {
  ICam* cam = SectionSdkCamera(state);
  switch (kind_) {
    case Dfc: {
      const int n = ReadCount();
      if (cam) {
        if (FAILED(cam->put_Option(M().option, int(CountCommand(n))))) return;
        cam->DfcOnce();
        // Without a mechanical shutter the flag stays clear, and the user has to cover the lens.
        if (OptionSupported(cam, kOptionMechanicalShutter)) {
          SetShutter(1);
          shutterClosedForCapture_ = true;
        }
      } else {
        trelvo_dfc_once(state->engineHandle, n);
      }
      break;
    }
    case Ffc: {
      if (!FfcUsable()) return;
      const int n = ReadCount();
      if (cam) {
        if (SUCCEEDED(cam->put_Option(M().option, int(CountCommand(n))))) cam->FfcOnce();
      } else if (SamDevice() && trelvo_put_sam(state->engineHandle, kSamFfcState, int32_t(CountCommand(n))) >= 0) {
        trelvo_put_sam(state->engineHandle, kSamFfcStart, 1);
        UpdateState();
      } else if (state->familyFlags & kFamilyHisGen10) {
        trelvo_ffc_once(state->engineHandle, n);
      }
      break;
    }
    case Fpnc: {
      const int n = ReadCount();
      if (cam && SUCCEEDED(cam->put_Option(M().option, int(CountCommand(n))))) cam->FpncOnce();
      break;
    }
  }
}

// Sends the check box as 0 or 1 through the same option or control that takes the frame count; the
// clear top byte makes it a switch.
void CCameraCorrectionBase::Enable() {
  const int value = SectionChecked(this, M().enable) ? 1 : 0;
  ICam* cam = SectionSdkCamera(state);
  if (cam) {
    cam->put_Option(M().option, value);
  } else if (kind_ == Dfc && state->engineHandle) {
    trelvo_dfc_enable(state->engineHandle, value);
  } else if (kind_ == Ffc && SamDevice()) {
    trelvo_put_sam(state->engineHandle, kSamFfcState, value);
  } else if (kind_ == Ffc && His10Device()) {
    trelvo_ffc_enable(state->engineHandle, value);
  }
}

void CCameraCorrectionBase::Import() {
  ICam* cam = SectionSdkCamera(state);
  if ((kind_ == Fpnc && !cam) || (kind_ == Ffc && !FfcUsable())) return;
  // Without an SDK camera the dark field is exchanged as a bitmap, so both the dialog filter and
  // the extension change. Export makes the same choice, which keeps its files importable.
  const bool bitmap = kind_ == Dfc && !cam;
  const QString path = AskFilePath(this, false, BuildFileDialogFilter(bitmap ? filetypes::kBitmap : M().filter),
                                   bitmap ? ".bmp" : M().extension);
  if (path.isEmpty()) return;
  const std::u16string p = path.toStdU16String();
  HRESULT hr;
  if (cam) hr = (cam->*M().import)(p.c_str());
  else if (kind_ == Dfc) hr = trelvo_dfc_import(state->engineHandle, p.c_str());
  else hr = trelvo_ffc_import(state->engineHandle, p.c_str());
  // Queried before the result is examined, so the buttons reflect what the engine holds even after
  // a failed import.
  if (bitmap) {
    const bool has = trelvo_has_dfc(state->engineHandle) != 0;
    EnableSectionControl(this, M().enable, has);
    EnableSectionControl(this, kCorrectionExport, has);
  }
  if (FAILED(hr)) {
    // An invalid-argument result gets its own message, apart from the one for other failures.
    ui::MessageBox(LoText(hr == E_INVALIDARG ? "ids_dfcimportmis" : "ids_dfcimportfail"), ui::Icon::Error);
    return;
  }
  // An engine flat field is read back at once so that Enable and Export match the imported data.
  if (kind_ == Ffc && !cam) UpdateState();
}

// Mirrors Import with the same device test and file type, but reports all failures with a single
// message.
void CCameraCorrectionBase::Export() {
  ICam* cam = SectionSdkCamera(state);
  if ((kind_ == Fpnc && !cam) || (kind_ == Ffc && !FfcUsable())) return;
  const bool bitmap = kind_ == Dfc && !cam;
  const QString path = AskFilePath(this, true, BuildFileDialogFilter(bitmap ? filetypes::kBitmap : M().filter),
                                   bitmap ? ".bmp" : M().extension);
  if (path.isEmpty()) return;
  const std::u16string p = path.toStdU16String();
  HRESULT hr;
  if (cam) hr = (cam->*M().exportTo)(p.c_str());
  else if (kind_ == Dfc) hr = trelvo_dfc_export(state->engineHandle, p.c_str());
  else hr = trelvo_ffc_export(state->engineHandle, p.c_str());
  if (FAILED(hr)) {
    ui::MessageBox(LoText("ids_dfcexportfail"), ui::Icon::Error);
    return;
  }
  if (kind_ == Ffc && !cam) UpdateState();
}

void RegisterCorrectionSections(CameraSectionTable& table) {
  table.Add("CCameraDfcDlg", [](CameraControlState* s, int, int) { return new CCameraDfcDlg(s); });
  table.Add("CCameraFfcDlg", [](CameraControlState* s, int, int) { return new CCameraFfcDlg(s); });
  table.Add("CCameraFpncDlg", [](CameraControlState* s, int, int) { return new CCameraFpncDlg(s); });
}
