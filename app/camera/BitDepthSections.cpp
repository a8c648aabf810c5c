/*
 * Lets the user choose the camera's sample depth or pixel format through one of three sections: a
 * low/high pair, a RAW8/high raw/HDR trio or a full list. Each section works only while a camera
 * is present and the camera state's format type equals its own. A refresh reads the camera's
 * option and the model's flags into the controls. A choice goes the other way: it is written with
 * put_Option, and then the linked sections, the frame rate display and the pane are told.
 */
#include "app/camera/BitDepthSections.h"

#include "app/camera/CameraPane.h"
#include "app/camera/ColourModeSections.h"
#include "app/camera/FormatTables.h"
#include "app/camera/SectionControls.h"
#include "app/camera/SectionIds.h"
#include "app/core/CameraOptions.h"
#include "platform/lokyra/Lokyra.h"
#include "sdk/include/ICam.h"

#include <QComboBox>

namespace {
// Both radio sections use these two ids, which lets InitBitsTexts label either of them.
constexpr int kLow = 1442, kBitDepthHigh = 1443;

bool Bit(uint64_t flags, int n) { return ((flags >> n) & 1) != 0; }

// 1 for a non-raw code, 3 for raw up to 8 bits, 7 for deeper raw; 0 for a code outside the table.
int FormatClass(int code) {
  // The same limit of 20 guards each lookup in PixelFormatTable in this code, and has to follow
  // the table's length.
  if (code < 0 || code >= 20) return 0;
  const PaneFormatInfo& f = PixelFormatTable[code];
  return !f.raw ? 1 : f.sampleBits <= 8 ? 3 : 7;
}

QString FormatName(int code) {
  return code >= 0 && code < 20 ? QString::fromLatin1(PixelFormatTable[code].name) : QString();
}

// The result of get_Option is not examined; if the call leaves v alone, the answer is 0, which the
// radio sections show as the low choice.
int ReadOption(ICam* cam, unsigned option) {
  int v = 0;
  cam->get_Option(option, &v);
  return v;
}

const AnchorPair kListAnchors[] = {{kIdListCombo, AnchorStretch}};
}  // namespace

// The first matching test wins, so the order matters: flags with bits 12 and 14 both set give the
// 10-bit label. Bit 33 counts only for the bit depth section; alone it gives 12 bits there and 16
// in the trio.
QString FormatBitsLabel(uint64_t f, bool bitDepthSection) {
  const QString packed = QStringLiteral("(") + LoText("ids_packed") + QStringLiteral(")");
  if (Bit(f, 12)) return BitsText(10);
  if (Bit(f, 55)) return BitsText(11);
  if (Bit(f, 13) || (bitDepthSection && Bit(f, 33))) return BitsText(12);
  if (Bit(f, 53)) return BitsText(12) + packed;
  if (Bit(f, 57)) return BitsText(10) + packed;
  if (Bit(f, 14)) return BitsText(14);
  return BitsText(16);
}

// ---- shared -------------------------------------------------------------------------------

bool CCameraFormatSectionBase::Usable() const {
  return SectionSdkCamera(state) && state->formatType == formatType_;
}

void CCameraFormatSectionBase::InitBitsTexts() {
  // Without a translated word for bits, the captions given in BuildTemplate stay.
  if (LoText("ids_bits").isEmpty()) return;
  SetSectionText(this, kLow, BitsText(8));
  SetSectionText(this, kBitDepthHigh, BitsText(16));
}

void CCameraFormatSectionBase::NotifyDependents() {
  // The first six links hear of both kinds of change. Those from index 6 on are told only by
  // NotifyPixelFormatChanged, so the order of links_ carries meaning.
  for (size_t i = 0; i < links_.size() && i < 6; ++i) NotifySection(links_[i], kMsgFormatChanged, 0);
  NotifySection(nullptr, kMsgFrameRate, 0);
}

void CCameraFormatSectionBase::NotifyBitDepthChanged() {
  NotifyDependents();
  if (pane) pane->RefreshCaptureFormats(true);
}

void CCameraFormatSectionBase::NotifyPixelFormatChanged(int oldCode, int newCode) {
  NotifyDependents();
  for (size_t i = 6; i < links_.size(); ++i) NotifySection(links_[i], kMsgFormatChanged, 0);
  // The pane gets true only when the class changes: from 8-bit raw to 12-bit raw is 3 to 7 and
  // counts, from 12-bit to 14-bit raw is 7 to 7 and does not.
  if (pane) pane->RefreshCaptureFormats(FormatClass(oldCode) != FormatClass(newCode));
}

// ---- bit depth ----------------------------------------------------------------------------

bool CCameraBitDepthDlg::BuildTemplate(int) {
  // The radios hand over the option's own values, 0 for low and 1 for high, so Choose can write
  // them unchanged.
  AddSectionRadio(this, kLow, "8 Bits", 7, 6, 160, 10, [this] { Choose(0); });
  AddSectionRadio(this, kBitDepthHigh, "16 Bits", 7, 20, 160, 10, [this] { Choose(1); });
  SizeSection(this, 180, 37);
  return true;
}

void CCameraBitDepthDlg::RefreshFromCamera() {
  const bool usable = Usable();
  EnableSectionControl(this, kLow, usable);
  EnableSectionControl(this, kBitDepthHigh, usable);
  // Without a usable camera the controls are only greyed, and keep their last caption and check
  // mark.
  if (!usable) return;
  SetSectionText(this, kBitDepthHigh, FormatBitsLabel(state->model.Flags(), true));
  const int v = ReadOption(SectionSdkCamera(state), kOptionBitDepth);
  SetSectionCheck(this, kLow, v == 0);
  SetSectionCheck(this, kBitDepthHigh, v != 0);
}

void CCameraBitDepthDlg::Choose(int value) {
  if (!Usable()) return;
  SectionSdkCamera(state)->put_Option(kOptionBitDepth, value);
  NotifyBitDepthChanged();
}

// ---- RAW8 / high raw / HDR ----------------------------------------------------------------

bool CCameraPixelFormat3Dlg::BuildTemplate(int) {
  AddSectionRadio(this, kLow, "RAW8", 7, 6, 160, 10, [this] { Choose(kLow); });
  AddSectionRadio(this, kBitDepthHigh, "RAW16", 7, 20, 160, 10, [this] { Choose(kBitDepthHigh); });
  AddSectionRadio(this, kIdHdr, "HDR", 7, 34, 160, 10, [this] { Choose(kIdHdr); });
  SizeSection(this, 180, 55);
  return true;
}

void CCameraPixelFormat3Dlg::RefreshFromCamera() {
  const bool usable = Usable();
  for (int id : {kLow, kBitDepthHigh, kIdHdr}) EnableSectionControl(this, id, usable);
  if (!usable) return;
  ICam* cam = SectionSdkCamera(state);
  SetSectionText(this, kBitDepthHigh, FormatBitsLabel(state->model.Flags(), false));
  // The trio treats the device's format 0 as its HDR format, both for this caption and in Choose.
  unsigned f0 = 0;
  cam->get_DevicePixelFormat(0, &f0);
  SetSectionText(this, kIdHdr, QStringLiteral("%1 (%2)").arg(BitsText(16), FormatName(int(f0))));
  const int cur = ReadOption(cam, kOptionPixelFormat);
  SetSectionCheck(this, kLow, cur == 0);
  // The three tests exclude each other: 0 is RAW8, an HDR code is HDR, and any other code checks
  // the middle button.
  SetSectionCheck(this, kBitDepthHigh, cur != 0 && !IsHdrPixelFormat(cur));
  SetSectionCheck(this, kIdHdr, IsHdrPixelFormat(cur));
}

void CCameraPixelFormat3Dlg::Choose(int button) {
  if (!Usable()) return;
  ICam* cam = SectionSdkCamera(state);
  // Read before the write below, since afterwards the camera no longer tells which format it came
  // from.
  const int old = ReadOption(cam, kOptionPixelFormat);
  int next = 0;
  if (button == kBitDepthHigh) {
    // The choice walks the bits in its own order, which is not the label's.
    static const std::pair<int, int> kChoice[] = {{12, 1}, {57, 19}, {55, 13}, {13, 2}, {53, 12}, {14, 3}, {15, 4}};
    // 0 is a real format code, so -1 stands for no match. If none of the bits is set, nothing is
    // sent to the camera.
    next = -1;
    for (const auto& [bit, code] : kChoice)
      if (Bit(state->model.Flags(), bit)) {
        next = code;
        break;
      }
    if (next < 0) return;
  } else if (button == kIdHdr) {
    unsigned f0 = 0;
    cam->get_DevicePixelFormat(0, &f0);
    next = int(f0);
  }
  cam->put_Option(kOptionPixelFormat, next);
  NotifyPixelFormatChanged(old, next);
}

// ---- pixel format list --------------------------------------------------------------------

bool CCameraPixelFormatDlg::BuildTemplate(int) {
  formatList = AddSectionCombo(this, kIdListCombo, 7, 5, 166, 12);
  // activated fires only when the user picks an entry, so refilling the list from code sends no
  // format to the camera.
  QObject::connect(formatList, &QComboBox::activated, this, [this](int) { OnSelChange(); });
  AddAnchors(kListAnchors, 1);
  SizeSection(this, 180, 24);
  return true;
}

void CCameraPixelFormatDlg::RefreshFromCamera() {
  const bool usable = Usable();
  if (usable) FillFormatList();
  EnableSectionControl(this, kIdListCombo, usable);
}

// Starting the source can change what the camera allows, so the list is rebuilt then if the camera
// answers 1 to the query.
void CCameraPixelFormatDlg::OnActivityChanged(int, uint32_t bits) {
  if (Usable() && (bits & kEventSourceStarted) && SectionSdkCamera(state)->query_Value("isepf") == 1)
    FillFormatList();
}

void CCameraPixelFormatDlg::FillFormatList() {
  if (!formatList || !Usable()) return;
  ICam* cam = SectionSdkCamera(state);
  formatList->clear();
  // A negative answer (no such query) counts as allowed.
  auto allowed = [cam](unsigned code) { return cam->ReadPtr("checkepf", nullptr, code) != 0; };
  // The format code travels as the item's data, because refused formats leave gaps and the row
  // number says nothing about the code.
  auto add = [&](const QString& text, int code) {
    if (allowed(unsigned(code))) formatList->addItem(text, code);
  };
  const uint64_t f = state->model.Flags();
  const QString packed = LoText("ids_packed");
  if (Bit(f, 31) || Bit(f, 32)) add(BitsText(8), 0);
  if (Bit(f, 12)) add(BitsText(10), 1);
  if (Bit(f, 57)) add(QStringLiteral("%1 (%2)").arg(BitsText(10), packed), 19);
  if (Bit(f, 55)) add(BitsText(11), 13);
  if (Bit(f, 13) || Bit(f, 33)) add(BitsText(12), 2);
  if (Bit(f, 53)) add(QStringLiteral("%1 (%2)").arg(BitsText(12), packed), 12);
  if (Bit(f, 14)) add(BitsText(14), 3);
  if (Bit(f, 15)) add(BitsText(16), 4);
  static const std::pair<int, int> kPlain[] = {{30, 8}, {27, 5}, {28, 6}, {34, 11}, {29, 7}};
  for (const auto& [bit, code] : kPlain)
    if (Bit(f, bit)) add(FormatName(code), code);
  unsigned n = 0;
  // Index -1 asks for the number of device formats, which are then read one by one.
  if (SUCCEEDED(cam->get_DevicePixelFormat(-1, &n)) && int(n) > 0) {
    for (int i = 0; i < int(n); ++i) {
      unsigned c = 0;
      // A code outside the table is skipped, because the HDR branch below indexes the table with
      // it directly.
      if (FAILED(cam->get_DevicePixelFormat(i, &c)) || c >= 20) continue;
      const int code = int(c);
      if (IsHdrPixelFormat(code))
        add(QStringLiteral("%1 (%2)").arg(BitsText(PixelFormatTable[code].labelBits), FormatName(code)), code);
      else
        add(FormatName(code), code);
    }
  }
  const int cur = ReadOption(cam, kOptionPixelFormat);
  // If the current format is not listed, findData gives -1 and the box shows no selection, the
  // case OnSelChange turns away.
  formatList->setCurrentIndex(formatList->findData(cur));
}

void CCameraPixelFormatDlg::OnSelChange() {
  // Without a selection there is no format to send.
  if (!Usable() || !formatList || formatList->currentIndex() < 0) return;
  ICam* cam = SectionSdkCamera(state);
  const int old = ReadOption(cam, kOptionPixelFormat);
  const int next = formatList->currentData().toInt();
  cam->put_Option(kOptionPixelFormat, next);
  NotifyPixelFormatChanged(old, next);
}

void RegisterBitDepthSections(CameraSectionTable& table) {
  table.Add("CCameraBitDepthDlg", [](CameraControlState* s, int, int) { return new CCameraBitDepthDlg(s); });
  table.Add("CCameraPixelFormat3Dlg", [](CameraControlState* s, int, int) { return new CCameraPixelFormat3Dlg(s); });
  table.Add("CCameraPixelFormatDlg", [](CameraControlState* s, int, int) { return new CCameraPixelFormatDlg(s); });
}
