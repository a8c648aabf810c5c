/*
 * Lets the user pick a picture and a transparency and hands them to the running engine as a
 * watermark. A bitmap is decoded here into a 32-bit block with its alpha already worked out, while
 * a drawing file is passed on by path. Pressing OK checks the number and then the bitmap before
 * the engine is called, so bad input leaves the dialog open and the current watermark alone. The
 * accepted transparency goes to the profile and becomes the starting value of the next dialog.
 */
#include "app/camera/WatermarkDlg.h"

#include "app/core/ModuleRegistry.h"
#include "app/core/Dpi.h"
#include "app/widgets/EditBrowse.h"
#include "app/shell/Magnification.h"
#include "app/core/Profile.h"
#include "app/core/CaptureSizes.h"
#include "app/core/LittleEndian.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/widgets/UpDownField.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "platform/win/WinTypes.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include <cstring>

namespace {

// Limits the file to 512 MB. A quarter of it, 134217728, is also the most pixels accepted, which
// holds the four-byte output pixels to the same size.
constexpr qint64 kMaxBitmapBytes = qint64(512) << 20;

}  // namespace

// Takes a transparency of 0 to 99 percent and writes picture only when it returns kOk. The result
// is a 40-byte header followed by four bytes per pixel, with the rows in the order the file stores
// them.
WatermarkBitmap ReadWatermarkBitmap(const QString& path, int transparency, QByteArray* picture) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() < 15 || file.size() > kMaxBitmapBytes)
    return WatermarkBitmap::kUnreadable;
  const QByteArray bytes = file.readAll();
  // Catches a short read and makes sure both headers, 54 bytes together, are present before they
  // are parsed.
  if (bytes.size() != file.size() || bytes.size() < 14 + 40) return WatermarkBitmap::kUnreadable;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
  // File header: "BM", size, two reserved words that must be 0, offset of the pixels.
  if (b[0] != 'B' || b[1] != 'M' || ReadLe16(b + 6) != 0 || ReadLe16(b + 8) != 0) return WatermarkBitmap::kUnreadable;
  BITMAPINFOHEADER h;
  std::memcpy(&h, b + 14, sizeof h);
  // A negative height marks rows stored from the top down and is accepted, except INT32_MIN, whose
  // magnitude does not fit in 32 signed bits.
  if (h.biSize != 40 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN)
    return WatermarkBitmap::kUnreadable;
  // Tested apart from the other checks so that the user is told about the colour depth rather than
  // about an unreadable file.
  if (h.biBitCount != 24 && h.biBitCount != 32) return WatermarkBitmap::kNot24Or32;
  const uint64_t width = uint64_t(h.biWidth);
  const uint64_t height = uint64_t(h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight));
  const unsigned pixelBytes = h.biBitCount / 8;
  // Rows in the file are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and
  // are stored in 16.
  const uint64_t stride = (width * pixelBytes + 3) & ~uint64_t(3);
  uint64_t offset = ReadLe32(b + 10);
  // A zero offset is read as pixels directly after the two headers.
  if (offset == 0) offset = 14 + 40;
  // Every row, padding included, must be in the file.
  if (offset < 14 + 40 || offset > uint64_t(bytes.size()) || (uint64_t(bytes.size()) - offset) / stride < height ||
      width * height > uint64_t(kMaxBitmapBytes) / 4)
    return WatermarkBitmap::kUnreadable;
  QByteArray out(qsizetype(40 + width * height * 4), Qt::Uninitialized);
  // Width and signed height are kept, so the row order still matches the copied rows. The image
  // size may be 0 for uncompressed pixels.
  BITMAPINFOHEADER oh = h;
  oh.biBitCount = 32;
  oh.biSizeImage = 0;
  std::memcpy(out.data(), &oh, 40);
  auto* dst = reinterpret_cast<uint8_t*>(out.data()) + 40;
  const uint8_t* pixels = b + offset;
  // The top-left pixel of the picture: the last stored row of a bottom-up file, else the first.
  const uint8_t* key = pixels + (h.biHeight > 0 ? (height - 1) * stride : 0);
  // Integer division rounds the subtracted part down: 50 percent gives 255 - 127 = 128, and 99
  // percent gives 255 - 252 = 3.
  const uint32_t alpha = uint32_t(255 - 255 * transparency / 100);
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t* src = pixels + y * stride;
    for (uint64_t x = 0; x < width; ++x, dst += 4) {
      const uint8_t* s = src + x * pixelBytes;
      // A 32-bit picture brings its own alpha, so its pixels are copied as they are and the
      // transparency has no effect.
      if (pixelBytes == 4) {
        std::memcpy(dst, s, 4);
      } else if (transparency == 0) {
        // At 0 percent a 24-bit picture is opaque except where a pixel equals the top-left one
        // exactly; those become fully transparent.
        const bool keyed = s[0] == key[0] && s[1] == key[1] && s[2] == key[2];
        for (int c = 0; c < 3; ++c) dst[c] = keyed ? 0 : s[c];
        dst[3] = keyed ? 0 : 255;
      } else {
        // The colours are scaled by the alpha as well: at alpha 128 a value of 200 becomes 25600 /
        // 255 = 100.
        for (int c = 0; c < 3; ++c) dst[c] = uint8_t(s[c] * alpha / 255);
        dst[3] = uint8_t(alpha);
      }
    }
  }
  *picture = std::move(out);
  return WatermarkBitmap::kOk;
}

CWatermarkDlg::CWatermarkDlg(QWidget* parent, TrelvoSource* engine, int transparency)
    : QDialog(parent), engine_(engine), transparency_(transparency) {
  setObjectName("IDD_WATERMARK");
  setWindowTitle("Video Watermark");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Image File:", this), 0, 0);
  file_ = new CMFCEditBrowseCtrlEx(this);
  file_->setObjectName("1039");
  file_->mode = CMFCEditBrowseCtrlEx::Mode::File;
  file_->defaultExtension = "bmp";
  file_->filter = QString("%1 (*.bmp *.dxf *.dwg);;Bitmap Files (*.bmp);;Drawing Exchange Format (*.dxf);;"
                          "Drawing Files (*.dwg);;%2 (*)")
                      .arg(LoText("ids_allsupported"), LoText("ids_allfiles"));
  grid->addWidget(file_, 0, 1, 1, 2);
  grid->addWidget(new QLabel("Transparent (%):", this), 1, 0);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1041");
  edit_->setMaxLength(2);
  edit_->setText(QString::number(unsigned(transparency)));
  grid->addWidget(edit_, 1, 1);
  upDown_ = new CUpDownCtrl(edit_, true, this);
  upDown_->setObjectName("1149");
  upDown_->SetRange(0, 99);
  upDown_->SetPos(transparency);
  grid->addWidget(upDown_, 1, 2);
  auto* tips = new QLabel(
      "Use Shift + Up/Down/Left/Right arrow key to move the watermark.\nUse Shift + Ctrl + Left/Right arrow key to "
      "rotate the watermark.\n\nFor 32 bits bmp, use the alpha channel.\nFor 24 bits bmp, when transparency is set "
      "to 0%, the first pixel will be used as the color key, otherwise, the transparency will work if set to other "
      "value between 1% and 99%.",
      this);
  tips->setWordWrap(true);
  grid->addWidget(tips, 2, 0, 1, 3);
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  box->button(QDialogButtonBox::Ok)->setObjectName("1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid->addWidget(box, 3, 0, 1, 3);
  connect(box, &QDialogButtonBox::accepted, this, &CWatermarkDlg::accept);
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  lokyra_dialog(this, "IDD_WATERMARK");
  if (ScreenDpi() >= 144) LoadScaledBrowseButtonImage(file_);
}

void CWatermarkDlg::ShowOpenError(const QString& name) {
  file_->setFocus();
  ui::MessageBox(QString("%1: %2").arg(LoText("ids_erropenfile"), name), ui::Icon::Information, ui::Buttons::Ok, this);
}

void CWatermarkDlg::accept() {
  const QString name = file_->text().trimmed();
  bool number = false;
  const unsigned t = edit_->text().trimmed().toUInt(&number);
  // Empty or negative text already fails the conversion, so the upper limit is the only range test
  // needed.
  if (!number || t > 99) {
    edit_->setFocus();
    ui::MessageBox(LoText("ids_outofrange"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  // The extension alone decides, in either case of letters, whether the file is read here or left
  // to the engine.
  const bool drawing = name.endsWith(".dxf", Qt::CaseInsensitive) || name.endsWith(".dwg", Qt::CaseInsensitive);
  QByteArray picture;
  // An empty name skips the reading, and the engine then gets null for both the path and the
  // picture.
  if (!name.isEmpty() && !drawing) {
    switch (ReadWatermarkBitmap(name, int(t), &picture)) {
      case WatermarkBitmap::kOk: break;
      case WatermarkBitmap::kNot24Or32:
        ui::MessageBox(LoText("ids_watermarkdlg24bit"), ui::Icon::Information, ui::Buttons::Ok, this);
        return;
      case WatermarkBitmap::kUnreadable: ShowOpenError(name); return;
    }
  }
  if (engine_) {
    double calibration = 0;
    GetCurrentCalibrationValue(calibration);
    // Kept in a local so that the pointer passed below stays valid during the call.
    const std::u16string path = drawing ? name.toStdU16String() : std::u16string();
    // Transparency is not an argument, because it is already worked into the picture's pixels.
    const int r = trelvo_set_water(engine_, drawing ? path.c_str() : nullptr, picture.isEmpty() ? nullptr : picture.constData(),
                                   GetLiveImageWidth(), GetLiveImageHeight(), calibration);
    // The engine's refusal is reported; the dialog closes all the same.
    if (r == E_INVALIDARG) ShowOpenError(name);
  }
  transparency_ = int(t);
  QDialog::accept();
  // RunWatermarkDialog reads this same key, so both spellings must stay identical or the saved
  // value is lost.
  if (Env().profile) Env().profile->WriteInt("Water", "Transparnet", transparency_);
}

void RunWatermarkDialog(QWidget* parent, TrelvoSource* engine) {
  if (!engine) return;
  int t = Env().profile ? Env().profile->GetInt("Water", "Transparnet", 50) : 50;
  // Brings a stored value into the field's range: 120 becomes 99 and -5 becomes 0. Without a
  // profile the dialog starts at 50.
  t = std::min(t, 99);
  CWatermarkDlg dlg(parent, engine, t < 0 ? 0 : t);
  dlg.exec();
}

// A watermark needs live video, so a null engine or one that is neither previewing, recording nor
// broadcasting disables the command.
bool WatermarkCommandEnabled(TrelvoSource* engine) {
  return engine && (trelvo_fpreviewing(engine) || trelvo_frecording(engine) || trelvo_fbroadcasting(engine));
}

namespace {

// The image view answers the command's state for its window's engine source; the main frame
// runs it.
bool UpdateViewWatermarkRow(CScopeView& view, uint32_t, core::CommandState& state) {
  // A view without a frame is disabled before its engine source is looked at.
  state.enabled = view.Frame() && WatermarkCommandEnabled(view.Frame()->engineSource);
  return true;
}

constexpr core::CommandRow<CScopeView> kViewWatermarkRows[] = {
    {cmd::kVideoWatermark, nullptr, UpdateViewWatermarkRow, nullptr},
};

}  // namespace

void RegisterWatermarkViewCommands(core::ModuleRegistry& registry) { registry.AddCommands(kViewWatermarkRows); }
