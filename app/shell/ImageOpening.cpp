/*
 * Turns paths, memory blocks and clipboard data into image windows. Files go through
 * OpenImageFile, which reuses a window already showing the path or creates a frame and sends its
 * view the path to load. In-memory images meet in OpenImageWindow, which hands the block to a new
 * view. If that returns null the block still belongs to the caller, and the wrappers here free it.
 */
#include "app/shell/ImageOpening.h"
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

#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/Profile.h"
#include "app/shell/ImageFiles.h"
#include "app/view/DibFunctions.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

bool IsUrl(const QString& path) { return path.indexOf("://") > 1 && !path.startsWith('/'); }

}  // namespace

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
  // Runs before the existence test, so an image still open is brought forward even if its file has
  // since been deleted.
  for (CScopeView* v : OpenImageViews())
    if (SameFilePath(v->Path(), path) && v->Frame()) {
      v->Frame()->ActivateFrame();
      return v->Frame();
    }
  if (!IsUrl(path) && !QFileInfo::exists(path)) {
    ui::MessageBox(QString("%1\n%2").arg(LoText("ids_filenofound"), path), ui::Icon::Information);
    return nullptr;
  }
  // The name alone picks the frame kind, in either case: "a.SER" gets kSer, and other names,
  // addresses included, get kStill.
  CScopeFrame* frame = CreateChildFrame(path.endsWith(".ser", Qt::CaseInsensitive) ? kSer : kStill, true, true);
  if (!frame) return nullptr;
  ui::Send(frame->View(), 1125, 0, 0, std::make_unique<ui::Boxed<QString>>(path));
  return frame;
}

CScopeView* OpenImageWindow(PackedDib* image, const QByteArray* measurements, const FlorixOptions* options,
                            bool calibrationInFile, double calibration, bool activate, int32_t zoomDen,
                            int32_t zoomNum, const QString& title) {
  // Done before the view receives the image, so it starts with a filled-in colour count.
  FixColourCount(image);
  CScopeFrame* frame = CreateChildFrame(kStill, activate, true);
  if (!frame) return nullptr;
  frame->View()->SetImage(image, measurements, zoomDen, zoomNum, title, options, calibrationInFile, calibration);
  return frame->View();
}

// Takes over the image: after a failure it is already freed, so the caller must not use or free it
// again.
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
  // Size 0 means unknown, and the length is then worked out from the block's own header, which
  // must be readable.
  if (size == 0) size = PackedDib::BlockSize(static_cast<const PackedDib*>(data));
  if (!PackedDib::IsValidBlock(data, size)) return nullptr;
  PackedDib* copy = PackedDib::Allocate(size);
  if (!copy) return nullptr;
  std::memcpy(copy, data, size);
  // The window gets the copy, so the caller keeps its own data and may release it at once.
  CScopeView* view = OpenImageWindow(copy, nullptr, nullptr, false, 0, true, 0, 0, title);
  if (!view) PackedDib::Free(copy);
  return view;
}

void OpenCapturedImage(PackedDib* image, const QByteArray* measurements, const FlorixOptions* options,
                       double calibration, int32_t zoomDen, int32_t zoomNum) {
  const bool focusNew = !Env().profile || Env().profile->GetInt("Settings", "FousNew", 1) != 0;
  // A QPointer becomes null if the window is destroyed while the new one opens, so the restore
  // below is skipped.
  QPointer<QMdiSubWindow> remembered;
  if (!focusNew && g_mainFrame && g_mainFrame->MdiArea()) remembered = g_mainFrame->MdiArea()->activeSubWindow();
  if (!OpenImageWindow(image, measurements, options, true, calibration, focusNew, zoomDen, zoomNum, QString()))
    PackedDib::Free(image);
  // Opening a frame can move the focus even without activation, so the earlier window is made
  // active again. One no longer in an MDI area is left alone.
  if (remembered && remembered->mdiArea()) remembered->mdiArea()->setActiveSubWindow(remembered);
}

// Looks only at the offered format, not the data, so PasteAsNewFile can still return false for a
// block that does not convert.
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
  // OpenDibInNewFrame frees the converted image if no window can be made, so nothing is released
  // here.
  return OpenDibInNewFrame(image, 0, nullptr, false) == 1;
}

void OnFileOpen() {
  const OpenFilter f = BuildOpenFilter();
  const QString filter = f.DialogFilter();
  COpenDlg dialog(filter, g_mainFrame);
  // DialogFilter writes one part per entry in order, so f.selected also indexes the split text.
  // value() gives an empty string for an index out of range.
  dialog.selectNameFilter(filter.split(";;").value(f.selected));
  if (dialog.exec() != QDialog::Accepted) return;
  // Each path is opened on its own, so one that fails does not stop the rest.
  for (const QString& p : dialog.selectedFiles())
    if (!p.isEmpty()) OpenImageFile(p);
}
