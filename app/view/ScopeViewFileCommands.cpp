// File, folder, external application and database commands of the view, the record builders
// through which other windows take an open image, and temporary file names.
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>

#include "app/widgets/FileNameUtils.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/shell/AppCommands.h"
#include "app/shell/AutoCaptureNames.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/widgets/NameDlg.h"
#include "app/view/CaptureEnv.h"
#include "app/view/DibFunctions.h"
#include "app/view/ExportRendering.h"
#include "app/view/FileCommands.h"
#include "app/widgets/FileManagerLauncher.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSaving.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"

namespace {

constexpr int kMaxPath = 260;
constexpr int kVideoFileSource = 4;

// A missing profile reads like an unset entry: both give an empty string, which the callers take
// as "not configured".
QString ProfileString(const char* section, const char* entry) {
  return Env().profile ? Env().profile->GetString(section, entry, QString()) : QString();
}

// The video file a live frame plays; empty for cameras and streams.
QString VideoFileOf(const CScopeView* view) {
  const CScopeFrame* f = view->Frame();
  // The source id is read as a path for this source kind only; for the others the empty result
  // disables the file commands.
  if (!f || f->SourceKind() != kVideoFileSource) return QString();
  return QString::fromStdU16String(f->SourceId());
}

// The folder part of a path; empty when the path names no folder.
QString FolderOf(const QString& path) {
  // Only '/' separates folders. "/a/b.tif" gives "/a", "/b.tif" gives "/" rather than an empty
  // string, and "b.tif" gives an empty string.
  const qsizetype cut = path.lastIndexOf('/');
  return cut < 0 ? QString() : cut == 0 ? QString("/") : path.left(cut);
}

// The file a view stands for: still kinds their path, live kinds the video file they play.
QString FileOfView(const CScopeView* view) {
  return IsStillViewKind(view->Kind()) ? view->Path() : VideoFileOf(view);
}

// A still needs HasFile as well as a path, because the path of an image without a file may be no
// more than a title set by RenameTitle.
bool FilePropertiesEnabled(const CScopeView* view) {
  return IsStillViewKind(view->Kind()) ? view->HasFile() && !view->Path().isEmpty() : !VideoFileOf(view).isEmpty();
}

// For stills the folder part of the path is enough here; HasFile is not asked.
bool OpenFolderEnabled(const CScopeView* view) {
  return IsStillViewKind(view->Kind()) ? !FolderOf(view->Path()).isEmpty() : !VideoFileOf(view).isEmpty();
}

// Without a configured program the command is off for every view. A live view must also be able to
// quick save, since the program is given a file and not the picture in memory.
bool ExternalEnabled(const CScopeView* view) {
  if (ProfileString("Settings", "External").isEmpty()) return false;
  if (IsStillSaveKind(view->Kind())) return true;
  return IsLiveKind(view->Kind()) && view->CanQuickSave();
}

// The service is looked up at each call, so a database that appears or disconnects later is
// noticed.
bool DatabaseConnected() {
  core::ImageDatabase* database = EnvService<core::ImageDatabase>();
  return database && database->Connected();
}

void BrowseContainingFolder(const CScopeView* view) {
  const QString folder = FolderOf(view->Path());
  if (folder.isEmpty()) return;
  if (CFoldersPane* pane = TheFoldersPane()) {
    pane->SelectPath(folder);
    // The pane's dock is shown only if it was hidden; a pane with another kind of parent is left
    // as it is.
    if (auto* dock = qobject_cast<QDockWidget*>(pane->parentWidget()); dock && dock->isHidden()) dock->show();
  }
  ActivateBrowseFrame();
  // The setting counts as on when it is absent. The request is posted to the main window, not
  // carried out in this call.
  if (g_mainFrame && Env().profile && Env().profile->GetInt("Settings", "AutoFoldersPane", 1) != 0)
    ui::Post(g_mainFrame, msg::kShowPane, cmd::kFoldersPane);
}

void Rename(CScopeView* view) {
  CFileNameDlg dlg(view->Path(), view);
  // The result code is tested first, because accept() fills name even when it goes on to refuse
  // it. An unchanged name ends here too, so the image is not marked as renamed for nothing.
  if (dlg.exec() != QDialog::Accepted || dlg.name == view->Path()) return;
  view->RenameTitle(dlg.name);
}

}  // namespace

// True means that the process was started; its end is not awaited. An unset program or an empty
// path gives false without an attempt.
bool StartExternalApplication(const QString& path) {
  const QString program = ProfileString("Settings", "External");
  if (program.isEmpty() || path.isEmpty()) return false;
  // The path is one argument, whatever blanks or leading dashes it holds.
  return QProcess::startDetached(program, {path});
}

CFileNameDlg::CFileNameDlg(const QString& initial, QWidget* parent) : CNameDlg(initial, kMaxPath, true, parent) {}

void CFileNameDlg::accept() {
  // The name must be read from the edit field before it can be checked. A refused name returns
  // without QDialog::accept(), which keeps the dialog open for correction.
  ReadName();
  if (!IsValidFileName(name)) {
    Edit()->setFocus();
    ui::MessageBox(LoText("ids_filenr"), ui::Icon::Information, ui::Buttons::Ok, this);
    return;
  }
  QDialog::accept();
}

// ---- the view ---------------------------------------------------------------------------------

void CScopeView::RenameTitle(const QString& name) {
  // Changes only what the document calls itself; no file on disk is touched. The frame title is
  // refreshed last, once the new path is in place.
  document_.SetRenamed(true);
  document_.SetPath(name);
  UpdateFrameTitle();
}

bool CScopeView::OpenInExternalApplication() {
  if (ProfileString("Settings", "External").isEmpty()) return false;
  if (IsStillSaveKind(kind_)) {
    // The outcome is judged by HasFile afterwards: an image that still has no file, for instance
    // after a cancelled save, starts nothing.
    QuickSave();
    return document_.HasFile() && StartExternalApplication(document_.Path());
  }
  if (!IsLiveKind(kind_) || !frame_ || !CanQuickSave()) return false;
  // Two ways for a live view: when a still is needed or already pending, the start is left to its
  // arrival; otherwise the current frame is saved and opened at once.
  const bool stillNeeded = Capture().isStillCaptureNeeded && Capture().isStillCaptureNeeded();
  if (stillNeeded || frame_->StillPending()) {
    // The still's arrival starts the program (capture purpose 3).
    frame_->SnapStill(3);
    // False here means only that this call started nothing; the program may still follow with the
    // still.
    return false;
  }
  QString path;
  // SaveLiveFrame fills path, which then serves both the status display and the program's
  // argument.
  if (!SaveLiveFrame(&path, 0)) return false;
  frame_->ShowQuickSaveStatus(path);
  return StartExternalApplication(path);
}

// The image takes a detour through a temporary file: it is written in its target format with its
// measurements, and the file's bytes are then loaded into the blob. The result is true only if
// that load succeeded.
bool CScopeView::InsertImageIntoDatabase(DbBlob& blob) {
  if (!IsStillViewKind(kind_) || !HasImage()) return false;
  QString temp;
  if (!MakeTempFilePath(temp)) return false;
  // Must stay alive until WriteImageFile returns, since info.measurement points into its bytes and
  // does not own them.
  const QByteArray block = FillSaveMeasurementData(this, true);
  // The file's own format. A stored image keeps its item's format (its name is the item's file
  // name); any other image without a file takes the automatic captures' format.
  QString ext = document_.HasFile() ? QFileInfo(document_.Path()).suffix() : QString();
  if (ext.isEmpty() && !dbRecordId_.isEmpty() && IsSavableImageFileName(document_.Path(), uint64_t(block.size())))
    ext = QFileInfo(document_.Path()).suffix();
  // An image with the file "/a/b.png" gets ".png" here. The suffix also selects the format,
  // because info.format is set to 0 below.
  temp += ext.isEmpty() ? GetAutoSaveExtension(uint64_t(block.size())) : "." + ext;
  FlorixOptions info = document_.FileOptions();
  // The options are a copy of the document's; its measurement pointer and size are cleared so that
  // only the block built above can be written.
  info.measurement = nullptr;
  info.measurementSize = 0;
  info.format = 0;  // by the extension
  // A calibration of zero or below keeps whatever value the document's file options carry.
  if (document_.Calibration() > 2.2e-16) info.calibration = document_.Calibration();
  if (!block.isEmpty()) {
    info.measurement = reinterpret_cast<uint8_t*>(const_cast<char*>(block.constData()));
    info.measurementSize = uint32_t(block.size());
  }
  const int bits = WriteImageFile(document_.Image(), temp, info, document_.CalibrationInFile(), true, false, true);
  bool loaded = false;
  if (bits & (kWroteImage | kWroteMeasurements)) {
    loaded = LoadFileToBuffer(blob, temp);
    // Removed whether or not the load succeeded; the blob needs the file no longer.
    QFile::remove(temp);
    if (document_.HasFile()) blob.fileName = QFileInfo(document_.Path()).fileName();
  }
  return loaded;
}

bool CScopeView::OnInsertIntoDatabase() {
  // The same conditions as the menu state, tested again because the command can be called
  // directly.
  if (!DatabaseConnected() || !IsStillViewKind(kind_) || !HasImage()) return false;
  std::vector<DbBlob> blobs(1);
  if (!InsertImageIntoDatabase(blobs.front())) return false;
  core::ImageDatabase* database = EnvService<core::ImageDatabase>();
  if (!database || !database->InsertImages(blobs)) return false;
  // The identifier is read from the blob after the insertion. The modified marks are cleared only
  // past this point, so a failed insertion leaves the image marked as unsaved.
  dbRecordId_ = blobs.front().identifier;
  SetModified(false);
  SetMeasurementsModified(false);
  return true;
}

void CScopeView::SetDatabaseIdAndClearModified(const QString& id) {
  // A view with a file keeps its marks and gets no record id.
  if (document_.HasFile()) return;
  dbRecordId_ = id;
  // The image mark is cleared for the still save kinds only, the measurement mark for the others
  // too.
  if (IsStillSaveKind(kind_)) SetModified(false);
  SetMeasurementsModified(false);
}

bool CScopeView::GetImageSource(ImageSource& out) {
  if (IsLiveKind(kind_)) {
    // A live source has no image slot, so the slot is null and the last field is true; a taker
    // must check one of them before reading an image.
    out = {this, frame_, nullptr, true};
    return true;
  }
  if (!HasImage()) return false;
  out = {this, frame_, document_.ImageSlot(), false};
  return true;
}

// bitCount goes in and out across a series of calls. At 0 the first accepted image sets it; later
// ones must match, so after a 24-bit image an 8-bit one is refused. A refused image leaves
// bitCount and out unchanged.
bool CScopeView::GetImageForMultiImageJob(MultiImageEntry& out, int& bitCount) {
  if (!HasImage()) return false;
  const int bits = document_.Image()->biBitCount;
  if (bitCount != 0) {
    if (bits != bitCount) return false;
  } else {
    if (!IsHighBitColorDib(document_.Image()) && bits != 24 && bits != 8) return false;
    bitCount = bits;
  }
  out = {this, document_.Path(), document_.ImageSlot(), document_.Calibration()};
  return true;
}

// ---- commands -----------------------------------------------------------------------------------

bool UpdateFileCommand(const CScopeView* view, uint32_t id, bool& enabled) {
  // The result tells whether the id is one of these commands, not whether it can run. Without a
  // view the known ids are still answered, as disabled.
  switch (id) {
    case cmd::kCopyFullPath: enabled = view && !FileOfView(view).isEmpty(); return true;
    // Looks at the view's own path in live views too, whereas Open Containing Folder uses the
    // played video file there.
    case cmd::kBrowseContainingFolder: enabled = view && !FolderOf(view->Path()).isEmpty(); return true;
    case cmd::kOpenContainingFolder: enabled = view && OpenFolderEnabled(view); return true;
    case cmd::kFileProperties: enabled = view && FilePropertiesEnabled(view); return true;
    case cmd::kOpenInExternalApp: enabled = view && ExternalEnabled(view); return true;
    // Offered only without a file, since renaming changes the title and would part a saved image
    // from its path.
    case cmd::kRenameImage: enabled = view && IsStillViewKind(view->Kind()) && !view->HasFile(); return true;
    case cmd::kInsertIntoDatabase:
      enabled = view && DatabaseConnected() && IsStillViewKind(view->Kind()) && view->HasImage();
      return true;
    default: return false;
  }
}

bool OnFileCommand(CScopeView* view, uint32_t id) {
  bool enabled = false;
  if (!UpdateFileCommand(view, id, enabled)) return false;
  // A disabled command counts as handled. This also keeps a null view out of the cases below,
  // because it disables every id.
  if (!enabled) return true;
  switch (id) {
    // The temporary UTF-16 string lives until the end of the full expression, so the pointer is
    // valid during the call only.
    case cmd::kCopyFullPath: CopyTextToClipboard(FileOfView(view).toStdU16String().c_str()); break;
    case cmd::kBrowseContainingFolder: BrowseContainingFolder(view); break;
    case cmd::kOpenContainingFolder: ShowFolderInFileManager(FolderOf(FileOfView(view))); break;
    case cmd::kFileProperties: ShowFileProperties(FileOfView(view)); break;
    case cmd::kOpenInExternalApp: view->OpenInExternalApplication(); break;
    case cmd::kRenameImage: Rename(view); break;
    case cmd::kInsertIntoDatabase: view->OnInsertIntoDatabase(); break;
    default: break;
  }
  return true;
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

// The registry passes a reference, so the null view that UpdateFileCommand allows for does not
// occur on this way in.
bool UpdateFileRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return UpdateFileCommand(&view, id, state.enabled);
}

bool RunFileRow(CScopeView& view, uint32_t id) { return OnFileCommand(&view, id); }

// All rows share one pair of functions, which tell the commands apart by id. A new command needs a
// row here and a case in both UpdateFileCommand and OnFileCommand.
constexpr core::CommandRow<CScopeView> kFileCommands[] = {
    {cmd::kCopyFullPath, nullptr, UpdateFileRow, RunFileRow},
    {cmd::kBrowseContainingFolder, nullptr, UpdateFileRow, RunFileRow},
    {cmd::kOpenContainingFolder, nullptr, UpdateFileRow, RunFileRow},
    {cmd::kFileProperties, nullptr, UpdateFileRow, RunFileRow},
    {cmd::kOpenInExternalApp, nullptr, UpdateFileRow, RunFileRow},
    {cmd::kRenameImage, nullptr, UpdateFileRow, RunFileRow},
    {cmd::kInsertIntoDatabase, nullptr, UpdateFileRow, RunFileRow},
};

}  // namespace

void RegisterFileCommands(core::ModuleRegistry& registry) { registry.AddCommands(kFileCommands); }
