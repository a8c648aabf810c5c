#include "app/shell/ImageOpening.h"
#include "app/shell/NamingPages.h"
#include "app/shell/AutoCaptureNames.h"
#include "app/frame/OpenDialogs.h"

#include <QApplication>
#include <QPointer>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>

#include <algorithm>
#include <cstring>

#include "app/browse/FileNameUtils.h"
#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/Profile.h"
#include "app/view/DibFunctions.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

int g_savePromptAnswer = 0;

const char* const kDibMime = "application/x-qt-windows-mime;value=\"DeviceIndependentBitmap\"";

namespace {

std::vector<FileFormatRow> g_formats;
CRecentFileListEx* g_recent = nullptr;
SaveFilesDialog g_saveFiles;


QString BareExtension(QString ext) {
  if (ext.startsWith('.')) ext.remove(0, 1);
  return ext;
}

bool IsUrl(const QString& path) { return path.indexOf("://") > 1 && !path.startsWith('/'); }

}  // namespace

std::vector<CScopeView*>& OpenImageViews() {
  static std::vector<CScopeView*> views;
  return views;
}

void RegisterImageView(CScopeView* view) {
  auto& v = OpenImageViews();
  if (std::find(v.begin(), v.end(), view) == v.end()) v.push_back(view);
}

void UnregisterImageView(CScopeView* view) {
  auto& v = OpenImageViews();
  v.erase(std::remove(v.begin(), v.end(), view), v.end());
}

void FixColourCount(PackedDib* image) {
  if (image && image->biClrUsed == 0) image->biClrUsed = uint32_t(PackedDib::PaletteEntryCount(image));
}

CScopeFrame* OpenImageFile(const QString& given) {
  if (given.isEmpty()) return nullptr;
  QString path = given;
  if (!IsUrl(path)) {
    // A link opens what it points to; a link that cannot be resolved opens itself.
    const QFileInfo info(path);
    if (info.isSymLink()) {
      const QString target = info.symLinkTarget();
      if (!target.isEmpty() && QFileInfo::exists(target)) path = target;
    }
  }
  for (CScopeView* v : OpenImageViews())
    if (SameFilePath(v->Path(), path) && v->Frame()) {
      v->Frame()->ActivateFrame();
      return v->Frame();
    }
  if (!IsUrl(path) && !QFileInfo::exists(path)) {
    ui::MessageBox(QString("%1\n%2").arg(LoText("ids_filenofound"), path), ui::Icon::Information);
    return nullptr;
  }
  CScopeFrame* frame = CreateChildFrame(path.endsWith(".ser", Qt::CaseInsensitive) ? kSer : kStill, true, true);
  if (!frame) return nullptr;
  ui::Send(frame->View(), 1125, 0, 0, std::make_unique<ui::Boxed<QString>>(path));
  return frame;
}

bool SameFilePath(const QString& a, const QString& b) {
  if (a == b) return true;
  if (IsUrl(a) || IsUrl(b)) return false;
  // File names are case-sensitive here: A.bmp and a.bmp are two files.
  const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
  return !ca.isEmpty() && ca == cb;
}

CScopeView* OpenImageWindow(PackedDib* image, const uint8_t* measurements, const FlorixOptions* options,
                            bool calibrationInFile, double calibration, bool activate, int32_t zoomDen,
                            int32_t zoomNum, const QString& title) {
  FixColourCount(image);
  CScopeFrame* frame = CreateChildFrame(kStill, activate, true);
  if (!frame) return nullptr;
  frame->View()->SetImage(image, measurements, zoomDen, zoomNum, title, options, calibrationInFile, calibration);
  return frame->View();
}

int OpenDibInNewFrame(PackedDib* image, double calibration, const FlorixOptions* options, bool calibrationInFile) {
  if (!image) return 0;
  if (!OpenImageWindow(image, nullptr, options, calibrationInFile, calibration, true, 0, 0, QString())) {
    PackedDib::Free(image);
    return 0;
  }
  return 1;
}

CScopeView* OpenDibCopyInNewFrame(const void* data, size_t size, const QString& title) {
  if (!data) return nullptr;
  if (size == 0) size = PackedDib::BlockSize(static_cast<const PackedDib*>(data));
  if (!PackedDib::IsValidBlock(data, size)) return nullptr;
  PackedDib* copy = PackedDib::Allocate(size);
  if (!copy) return nullptr;
  std::memcpy(copy, data, size);
  CScopeView* view = OpenImageWindow(copy, nullptr, nullptr, false, 0, true, 0, 0, title);
  if (!view) PackedDib::Free(copy);
  return view;
}

void OpenCapturedImage(PackedDib* image, const uint8_t* measurements, const FlorixOptions* options,
                       double calibration, int32_t zoomDen, int32_t zoomNum) {
  const bool focusNew = !Env().profile || Env().profile->GetInt("Settings", "FousNew", 1) != 0;
  QPointer<QMdiSubWindow> remembered;
  if (!focusNew && g_mainFrame && g_mainFrame->MdiArea()) remembered = g_mainFrame->MdiArea()->activeSubWindow();
  if (!OpenImageWindow(image, measurements, options, true, calibration, focusNew, zoomDen, zoomNum, QString()))
    PackedDib::Free(image);
  if (remembered && remembered->mdiArea()) remembered->mdiArea()->setActiveSubWindow(remembered);
}

// ---- Clipboard --------------------------------------------------------------------------------

PackedDib* DibFromClipboardBlock(const void* data, size_t size) {
  if (!data || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return nullptr;
  if (h.biSize < 40 || h.biSize > size || h.biPlanes != 1) return nullptr;
  const bool topDown = h.biHeight < 0;
  const int32_t height = topDown ? -h.biHeight : h.biHeight;
  const uint64_t stride = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  if (h.biCompression == BI_BITFIELDS) {
    if (h.biBitCount != 16 && h.biBitCount != 32) return nullptr;
    const uint64_t off = uint64_t(h.biSize) + (h.biSize == 40 ? 12 : 0);
    if (off > size || stride * uint64_t(height) > size - off) return nullptr;
    // Rendered on a copy with a positive height, so that the flip below applies to the result.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + off + stride * height);
    reinterpret_cast<BITMAPINFOHEADER*>(copy.data())->biHeight = height;
    PackedDib* out = ConvertClipboardDib(reinterpret_cast<const BITMAPINFOHEADER*>(copy.data()), copy.size());
    if (out && topDown) FlipDibRows(out);
    return out;
  }
  if (h.biCompression != BI_RGB) return nullptr;
  const unsigned bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
  const uint32_t entries = florix::ColourTableEntries(bits);
  if (h.biClrUsed > entries) return nullptr;
  const uint32_t tableCount = entries ? (h.biClrUsed ? h.biClrUsed : entries) : 0;
  const uint64_t rowsAt = uint64_t(h.biSize) + uint64_t(tableCount) * 4;
  if (rowsAt > size || stride * uint64_t(height) > size - rowsAt) return nullptr;
  const uint8_t* base = static_cast<const uint8_t*>(data);
  const unsigned outBits = bits == 32 ? 24 : bits;
  PackedDib* out = PackedDib::Create(h.biWidth, height, outBits);
  if (!out) return nullptr;
  out->biXPelsPerMeter = h.biXPelsPerMeter;
  out->biYPelsPerMeter = h.biYPelsPerMeter;
  if (entries) {
    std::memset(out->Table(), 0, entries * 4);
    std::memcpy(out->Table(), base + h.biSize, size_t(tableCount) * 4);
    out->biClrUsed = entries;
  }
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* s = base + rowsAt + size_t(i) * stride;
    uint8_t* d = out->Bits() + size_t(topDown ? height - 1 - i : i) * out->Stride();
    if (bits == 32)
      for (int32_t x = 0; x < h.biWidth; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
    else
      std::memcpy(d, s, out->Stride());
  }
  return out;
}

bool CanPasteAsNewFile() {
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  return m && m->hasFormat(kDibMime);
}

bool PasteAsNewFile() {
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  if (!m || !m->hasFormat(kDibMime)) return false;
  const QByteArray block = m->data(kDibMime);
  PackedDib* image = DibFromClipboardBlock(block.constData(), size_t(block.size()));
  if (!image) return false;
  return OpenDibInNewFrame(image, 0, nullptr, false) == 1;
}

// ---- File formats -----------------------------------------------------------------------------

void BuildFileFormatTable(Profile* profile, bool astronomy) {
  g_formats.clear();
  auto add = [&](const QString& ext, const QString& desc, const QString& name) {
    if (g_formats.size() >= 127) return;
    const uint32_t on = profile ? uint32_t(profile->GetInt("filefmt", ext.toUtf8().constData(), 1)) : 1;
    g_formats.push_back({ext, desc, name, on});
  };
  if (astronomy) {
    add("ser", "SER", "SER");
    add("fits", "FITS", "FITS");
    add("fit", "FITS", "FITS");
  } else {
    add("raw", "RAW", "RAW");
  }
  for (const FlorixExt* e = Florix_ExtFmt(); e->extension; ++e)
    if (const FlorixFmtInfo* f = Florix_GetFmtInfo(e->format)) add(e->extension, f->description, f->name);
}

const std::vector<FileFormatRow>& FileFormatTable() { return g_formats; }

void SetFileFormatEnabled(size_t row, uint32_t enabled) {
  if (row < g_formats.size()) g_formats[row].enabled = enabled;
}

uint32_t GetImageFormatByExtension(const QString& extension) {
  const QString ext = BareExtension(extension);
  if (ext.isEmpty()) return 0;
  if (Env().astronomy && (ext.compare("fit", Qt::CaseInsensitive) == 0 || ext.compare("fits", Qt::CaseInsensitive) == 0))
    return kFitsFormatId;
  if (!Env().astronomy && ext.compare("raw", Qt::CaseInsensitive) == 0) return 66;
  for (const FlorixExt* e = Florix_ExtFmt(); e->extension; ++e)
    if (ext.compare(e->extension, Qt::CaseInsensitive) == 0) return e->format;
  return 0;
}

bool IsFileFormatEnabled(const QString& extension) {
  const QString ext = BareExtension(extension);
  for (const FileFormatRow& r : g_formats)
    if (r.extension.compare(ext, Qt::CaseInsensitive) == 0) return r.enabled != 0;
  return false;
}

bool IsRawOrDngExtension(const QString& extension) {
  const QString ext = BareExtension(extension);
  return ext.compare("dng", Qt::CaseInsensitive) == 0 || ext.compare("raw", Qt::CaseInsensitive) == 0;
}

bool IsSavableExtension(const QString& extension) {
  const QString ext = BareExtension(extension);
  if (Env().astronomy && (ext.compare("fit", Qt::CaseInsensitive) == 0 || ext.compare("fits", Qt::CaseInsensitive) == 0))
    return true;
  return !ext.isEmpty() && IsSavableImageFormat(ext, 0);
}

QString OpenFilter::DialogFilter() const {
  QStringList parts;
  for (const auto& [name, patterns] : entries) parts << QString("%1 (%2)").arg(name, QString(patterns).replace(';', ' '));
  return parts.join(";;");
}

OpenFilter BuildOpenFilter() {
  OpenFilter f;
  QStringList all;
  for (uint32_t id = 0; id < 20; ++id) {
    if (Env().astronomy && id == 16) continue;
    const FlorixFmtInfo* info = Florix_GetFmtInfo(id);
    if (!info) continue;
    QStringList patterns;
    for (const FlorixExt* e = Florix_ExtFmt(); e->extension; ++e)
      if (e->format == id) patterns << QString("*.%1").arg(e->extension);
    const QString joined = patterns.join(';');
    f.entries.push_back({QString("%1 (%2)").arg(info->description, joined), joined});
    all << joined;
  }
  if (Env().astronomy) {
    f.entries.push_back({"SER (*.ser)", "*.ser"});
    f.entries.push_back({"FITS (*.fit;*.fits)", "*.fit;*.fits"});
    all << "*.ser" << "*.fit;*.fits";
  } else {
    f.entries.push_back({"TFT (*.tft)", "*.tft"});
    all << "*.tft";
  }
  f.allSupported = all.join(';');
  f.selected = int(f.entries.size());
  f.entries.push_back({LoText("ids_allsupported"), f.allSupported});
  f.entries.push_back({LoText("ids_allfiles"), "*.*"});
  return f;
}

void OnFileOpen() {
  const OpenFilter f = BuildOpenFilter();
  const QString filter = f.DialogFilter();
  COpenDlg dialog(filter, g_mainFrame);
  dialog.selectNameFilter(filter.split(";;").value(f.selected));
  if (dialog.exec() != QDialog::Accepted) return;
  for (const QString& p : dialog.selectedFiles())
    if (!p.isEmpty()) OpenImageFile(p);
}

// ---- Recent file list -------------------------------------------------------------------------

CRecentFileListEx::CRecentFileListEx(Profile* profile, int maxSize) : profile_(profile), max_(maxSize) {}

void CRecentFileListEx::Load() {
  entries_.clear();
  if (!profile_) return;
  for (int i = 1; i <= kRoom; ++i) {
    const QString p = profile_->GetString("Recent File List", QString("File%1").arg(i).toUtf8().constData(), QString());
    if (!p.isEmpty()) entries_ << p;
  }
  if (max_ < kRoom) SetMaxSize(max_);
}

void CRecentFileListEx::Save() const {
  if (!profile_) return;
  for (int i = 0; i < kRoom; ++i)
    profile_->WriteString("Recent File List", QString("File%1").arg(i + 1).toUtf8().constData(), entries_.value(i));
}

void CRecentFileListEx::SetMaxSize(int n) {
  if (n < kRoom) {
    if (profile_) profile_->DeleteSection("Recent File List");
    for (int i = std::max(n, 0); i < kRoom; ++i) {
      if (i < entries_.size()) entries_[i].clear();
      if (profile_) profile_->WriteString("Recent File List", QString("File%1").arg(i + 1).toUtf8().constData(), QString());
    }
    while (!entries_.isEmpty() && entries_.back().isEmpty()) entries_.removeLast();
  }
  max_ = n;
}

void CRecentFileListEx::Add(const QString& path) {
  if (max_ <= 0 || path.isEmpty()) return;
  for (qsizetype i = 0; i < entries_.size(); ++i)
    if (SameFilePath(entries_[i], path)) entries_.removeAt(i--);
  entries_.prepend(path);
  while (entries_.size() > kRoom) entries_.removeLast();
  if (max_ < kRoom) SetMaxSize(max_);
}

QStringList CRecentFileListEx::MenuTexts(const QString& currentDir) const {
  QStringList out;
  const QDir dir(currentDir);
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    QString shown = entries_[i];
    if (!currentDir.isEmpty() && shown.startsWith(dir.absolutePath() + '/')) shown = dir.relativeFilePath(shown);
    if (shown.size() > 30) shown = "..." + shown.right(27);
    shown.replace("&", "&&");
    const int n = int(i) + 1;
    const QString prefix = n < 10 ? QString("&%1 ").arg(n) : n == 10 ? QString("1&0 ") : QString("%1 ").arg(n);
    out << prefix + shown;
  }
  return out;
}

CRecentFileListEx* RecentFiles() { return g_recent; }
void SetRecentFiles(CRecentFileListEx* list) { g_recent = list; }

void SetMaxRecentFiles(int n) {
  if (Env().profile) Env().profile->WriteInt("Settings", "MaxRecentFiles", n);
  if (g_recent && n != g_recent->GetMaxSize()) g_recent->SetMaxSize(n);
}

int GetMaxRecentFiles() { return g_recent ? g_recent->GetMaxSize() : 0; }

// ---- Save prompts -----------------------------------------------------------------------------

void SetSaveFilesDialog(SaveFilesDialog dialog) { g_saveFiles = std::move(dialog); }

bool PromptSaveModifiedViews(const std::vector<CScopeView*>& views) {
  int needing = 0;
  for (CScopeView* v : views) needing += v->NeedsSaving();
  if (needing < 2) {
    g_savePromptAnswer = 0;
    return true;
  }
  int state = -1;
  if (g_saveFiles) {
    state = g_saveFiles(views);
  } else {
    // Without the dialog: Yes to all, No to all or Cancel through the prompter.
    const int a = ui::MessageBox(LoText("ids_savefiles"), ui::Icon::Question, ui::Buttons::YesNoCancel);
    state = a == ui::IDYES ? 4 : a == ui::IDNO ? 5 : -1;
  }
  if (state < 0) {
    g_savePromptAnswer = 3;
    return false;
  }
  g_savePromptAnswer = state;
  if (state == 3) return false;
  if (state == 6) return BatchSaveViews(views);
  return true;
}

bool BatchSaveViews(const std::vector<CScopeView*>& views) {
  if (views.empty()) return true;
  bool lacksFile = false;
  for (CScopeView* v : views) lacksFile |= v->NeedsSaving() && !v->HasFile();
  if (lacksFile) {
    CBatchSaveDlg dlg(QApplication::activeWindow());
    if (dlg.exec() == QDialog::Accepted && !dlg.folder.isEmpty()) {
      uint32_t number = dlg.startNumber;
      for (CScopeView* v : views) {
        if (!v->NeedsSaving()) continue;
        if (v->HasFile()) {
          v->Save();
          continue;
        }
        AutoCaptureNameArgs args;
        args.folder = dlg.folder;
        // A title-only view names its file; an untitled one takes the dialog's running number
        // or its own number.
        if (!v->Path().isEmpty() && v->UntitledNumber() == 0) args.title = v->Path();
        args.time = &v->CreationTime();
        args.deepColour = v->IsHighBitColorImage(v->Image());
        args.number = dlg.numberingOn ? number++ : v->UntitledNumber();
        FlorixOptions o = v->FileOptions();
        const QString path = MakeAutoCaptureFileName(args, &o);
        if (!path.isEmpty()) v->SaveImageToFile(&path, &o);
      }
    }
  } else {
    for (CScopeView* v : views)
      if (v->NeedsSaving()) v->Save();
  }
  for (CScopeView* v : views)
    if (v->NeedsSaving()) return false;
  return true;
}

HRESULT SaveImageWithMetadata(const QString& path, const PackedDib* image, FlorixOptions* options, bool showWait) {
  const bool wait = showWait && image && uint64_t(std::abs(image->biWidth)) * uint64_t(std::abs(image->biHeight)) > 0x500000;
  if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
  if (Env().profile && Env().profile->GetInt("Settings", "CaptureMono", 1) == 0) options->monochrome = 0;
  const std::u16string wide = path.toStdU16String();
  const HRESULT hr = Florix_Save(wide.c_str(), image, options);
  if (wait) QApplication::restoreOverrideCursor();
  return hr;
}
