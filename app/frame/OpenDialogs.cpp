/*
 * Shows a picture of the file selected in the open dialog, and takes a typed address in a second
 * dialog. A new selection goes through OnFileNameChange to CBitmapPreview::Load, which picks a
 * reader by extension and program mode and keeps the block it gets; paintEvent then scales that
 * block into the frame. A folder change, an unreadable file or the switch turned off empties the
 * picture and the texts together.
 */
#include "app/frame/OpenDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <initializer_list>

#include "app/browse/FitsFile.h"
#include "app/browse/SerReader.h"
#include "app/core/PackedDib.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/view/DibFunctions.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// suffix() is the part after the last dot, without the dot, so entries are written bare.
// "M31.FITS" matches "fits"; "a.fits.gz" does not.
bool HasExtension(const QString& path, std::initializer_list<const char*> exts) {
  const QString suffix = QFileInfo(path).suffix();
  for (const char* e : exts)
    if (suffix.compare(e, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// The image file library's block as a program block, deep colour reduced to 24 bits.
PackedDib* FromLibrary(BITMAPINFOHEADER* block) {
  PackedDib* own = CopyLibraryImageToDib(block);
  // The deep block is freed once converted, so the caller owns just the block returned, which is
  // null if the copy or the conversion yields none.
  if (own && IsHighBitColorDib(own)) {
    PackedDib* reduced = ConvertHighBitDibTo24(own);
    PackedDib::Free(own);
    own = reduced;
  }
  return own;
}

}  // namespace

// ---- Preview --------------------------------------------------------------------------------

CBitmapPreview::CBitmapPreview(QWidget* parent) : QFrame(parent) {
  setObjectName("1000");
  setMinimumSize(114, 130);
}

CBitmapPreview::~CBitmapPreview() { PackedDib::Free(image_); }

void CBitmapPreview::Clear() {
  PackedDib::Free(image_);
  image_ = nullptr;
  width_ = height_ = 0;
  update();
}

int CBitmapPreview::Load(const QString& path) {
  // The old image goes before the new file is tried, so a failed load leaves none behind.
  // Returning 0 schedules no repaint; OnFileNameChange follows it with Clear, which does.
  PackedDib::Free(image_);
  image_ = nullptr;
  width_ = height_ = 0;
  PackedDib* dib = nullptr;
  // An extension tied to the other mode falls through to the image library, so a .ser file outside
  // astronomy mode goes to Florix.
  if (Env().astronomy && HasExtension(path, {"ser"})) {
    dib = LoadSerFirstFrame(QFile::encodeName(path).toStdString());
  } else if (Env().astronomy && HasExtension(path, {"fits", "fit"})) {
    dib = ReadFitsImage(path);
  } else if (!Env().astronomy && HasExtension(path, {"tft"})) {
    dib = LoadPreviewDib(path);
  } else {
    FlorixOptions o{};
    o.quick = 1;
    dib = FromLibrary(Florix_Open(path.toStdU16String().c_str(), &o));
  }
  if (!dib) return 0;
  if (dib->biWidth == 0 || dib->biHeight == 0) {
    PackedDib::Free(dib);
    return 0;
  }
  image_ = dib;
  width_ = dib->biWidth;
  // A DIB stored top-down has a negative height; the label and Placement need its magnitude.
  height_ = std::abs(dib->biHeight);
  update();
  return 1;
}

QRect CBitmapPreview::Placement(int w, int h, int W, int H) {
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return QRect();
  // The side that is larger relative to the frame fills it, less a pixel at both ends for the
  // border, and the other follows in proportion. For 4000 x 2000 in 114 x 130, 35.1 > 15.4, so dh
  // = 2000 * 114 / 4000 = 57 and the result is (1, 36, 112, 57). The 64-bit product avoids
  // overflow with large images.
  if (double(w) / W > double(h) / H) {
    const int dh = int(int64_t(h) * W / w);
    return QRect(1, (H - dh) / 2, W - 2, dh);
  }
  const int dw = int(int64_t(w) * H / h);
  return QRect((W - dw) / 2, 1, dw, H - 2);
}

void CBitmapPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, Qt::white);
  p.setPen(Qt::black);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (!image_) {
    p.setPen(QPen(QColor(0, 0, 255), 2));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
    return;
  }
  const QRect dst = Placement(width_, height_, r.width(), r.height());
  // A very flat image can round to no height: 1000 x 1 in a width of 114 gives dh = 0.
  if (!dst.isEmpty()) DrawDib(image_, p, dst, QRect(0, 0, width_, height_));
}

// ---- Open dialog ----------------------------------------------------------------------------

COpenDlg::COpenDlg(const QString& filter, QWidget* parent) : QFileDialog(parent, QString(), QString(), filter) {
  setObjectName("IDD_OPENDLG");
  // A native dialog would have no grid layout to take the panel added below.
  setOption(QFileDialog::DontUseNativeDialog, true);
  setFileMode(QFileDialog::ExistingFiles);
  auto* panel = new QGroupBox("Image Information/Preview", this);
  auto* grid = new QGridLayout(panel);
  previewOn_ = new QCheckBox("Preview", panel);
  previewOn_->setObjectName("1001");
  preview_ = new CBitmapPreview(panel);
  file_ = new QLabel(panel);
  file_->setObjectName("1002");
  file_->setWordWrap(true);
  width_ = new QLabel(panel);
  width_->setObjectName("1004");
  height_ = new QLabel(panel);
  height_->setObjectName("1007");
  grid->addWidget(previewOn_, 0, 0, 1, 2);
  grid->addWidget(preview_, 1, 0, 1, 2);
  grid->addWidget(new QLabel("Current File:", panel), 2, 0, 1, 2);
  grid->addWidget(file_, 3, 0, 1, 2);
  grid->addWidget(new QLabel("Width:", panel), 4, 0);
  grid->addWidget(width_, 4, 1);
  grid->addWidget(new QLabel("Height:", panel), 5, 0);
  grid->addWidget(height_, 5, 1);
  if (auto* l = qobject_cast<QGridLayout*>(layout())) l->addWidget(panel, 0, l->columnCount(), l->rowCount(), 1);
  lokyra_dialog(this, "IDD_OPENDLG");

  // Restored before toggled is connected, so opening the dialog does not write the setting back.
  // Without a profile the preview starts on.
  previewOn_->setChecked(!Env().profile || Env().profile->GetInt("Settings", "Preview", 1) != 0);
  connect(this, &QFileDialog::currentChanged, this, [this](const QString& p) { OnFileNameChange(p); });
  connect(this, &QFileDialog::directoryEntered, this, [this] { OnFolderChange(); });
  connect(previewOn_, &QCheckBox::toggled, this, [this](bool on) {
    if (Env().profile) Env().profile->WriteInt("Settings", "Preview", on ? 1 : 0);
    if (on) OnFileNameChange(current_);
    else OnFolderChange();
  });
}

void COpenDlg::ClearTexts() {
  file_->clear();
  width_->clear();
  height_->clear();
}

void COpenDlg::OnFileNameChange(const QString& path) {
  // Kept even when nothing can be shown, so that switching the preview on later loads this file.
  current_ = path;
  const QFileInfo info(path);
  if (!path.isEmpty() && info.isFile() && previewOn_->isChecked() && preview_->Load(path)) {
    width_->setText(QString::asprintf("%d", preview_->ImageWidth()));
    height_->setText(QString::asprintf("%d", preview_->ImageHeight()));
    file_->setText(path);
    preview_->repaint();
    return;
  }
  preview_->Clear();
  ClearTexts();
}

void COpenDlg::OnFolderChange() {
  preview_->Clear();
  ClearTexts();
}

// ---- Open URL -------------------------------------------------------------------------------

COpenurlDlg::COpenurlDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_OPENURL");
  setWindowTitle("Open Url");
  auto* box = new QVBoxLayout(this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("1039");
  box->addWidget(edit_);
  auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  b->button(QDialogButtonBox::Ok)->setObjectName("1");
  b->button(QDialogButtonBox::Cancel)->setObjectName("2");
  connect(b, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(b, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(b);
  lokyra_dialog(this, "IDD_OPENURL");
}

void COpenurlDlg::accept() {
  // Stored before the base class closes the dialog, so the caller finds it ready; Cancel leaves
  // address as it was.
  address = edit_->text().trimmed();
  QDialog::accept();
}
