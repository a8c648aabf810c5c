// Save, Save As and Quick Save of the views, the writer they end in, and the save question on
// close.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>
#include <cstring>

#include "app/widgets/FileNameUtils.h"
#include "app/browse/FitsFile.h"
#include "app/frame/FoldersPane.h"
#include "app/shell/AutoCaptureNames.h"
#include "app/shell/CaptureDialogs.h"
#include "app/shell/ImageFiles.h"
#include "app/shell/RecentFiles.h"
#include "app/shell/SavePrompts.h"
#include "app/shell/Magnification.h"
#include "app/core/LayerSet.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/Profile.h"
#include "app/engine/Trelvo.h"
#include "app/shell/SaveDlg.h"
#include "app/shell/ShellDialogs.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/DibFunctions.h"
#include "app/view/ExportRendering.h"
#include "app/view/FileCommands.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/StillCapture.h"
#include "app/view/ViewDocumentFiles.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewSaving.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"

namespace {

// Takes an image from a view or a live grab to a file and keeps the modified flags in step with
// what was written. Save and Save As run inside the document, which calls back through
// ViewDocumentFiles; quick saves and live frames are driven by the view itself. Most routes meet
// in WriteImageFile, whose result bits tell ApplySaveResult which flags to clear; a raw live quick
// save calls the raw writers directly. The options record only borrows the measurement block, so
// the block must outlive the write. Hooks in TheSaveDialogs, when set, replace the built-in
// dialogs and block builder.
constexpr double kSavingNoCalibration = 2.2e-16;

// The quick-save folder, made when missing; empty when it cannot be had.
QString QuickSaveFolder() {
  QString folder;
  return GetOutputFolder(nullptr, folder, "QuickSave", true) ? folder : QString();
}

// "fits" counts in both editions, "fit" only in astronomy. Elsewhere a ".fit" name goes on to the
// ordinary image writer.
bool IsFitsPath(const QString& path) {
  const QString ext = QFileInfo(path).suffix();
  return ext.compare("fits", Qt::CaseInsensitive) == 0 || (Env().astronomy && ext.compare("fit", Qt::CaseInsensitive) == 0);
}

void ShowSaveFailure(const QString& path, bool automatic, const FlorixOptions* record) {
  // The automatic text names no file, which is why callers without a path may pass an empty string
  // with automatic set.
  QString text = automatic ? LoText("ids_savefilefail3") : LoText("ids_savefilefail2").replace("%s", path);
  // The writer leaves its own explanation in the record; it is added on a second line when there
  // is one.
  if (record && record->error[0]) text += "\r\n" + QString::fromUtf16(record->error);
  ui::MessageBox(text, ui::Icon::Warning);
}

// The record carries the block for one write; the block stays the caller's.
void AttachBlock(FlorixOptions& record, const QByteArray& block) { core::ImageDocument::AttachBlock(record, block); }

int DefaultFormatReminder(uint64_t blockSize, bool& dontRemind) {
  CSftDlg dlg(blockSize, QApplication::activeWindow());
  // Closing the dialog in any way other than the two known answers counts as cancel, so nothing is
  // written by accident.
  const int r = dlg.exec();
  dontRemind = !dlg.remind;
  return r == CSftDlg::kContinue ? kReminderContinue : r == CSftDlg::kReselect ? kReminderReselect : kReminderCancel;
}

// Bits per channel that the format dialogs are told: raw images their sample depth (a third of
// their bit count, as every raw image counts it), deep colour a third of the bit count,
// everything else 8.
int SaveBitDepth(const PackedDib* image, bool raw) {
  if (!image) return 8;
  if (raw) return TrelvoRawDepth(image->biBitCount);
  // A 48 bit image gives 16 bits per channel; 24 and 32 bit images both give 8, since the fourth
  // byte adds no depth.
  return image->biBitCount > 32 ? image->biBitCount / 3 : 8;
}

// path carries the proposal in and the choice out, and both it and record stay untouched when the
// dialog is cancelled.
bool DefaultSaveAsDialog(CScopeView* view, QString& path, const QStringList& filters, const QString& defaultExt,
                         FlorixOptions& record, int bitDepth) {
  const QFileInfo proposed(path);
  CSaveDlg dlg(bitDepth, proposed.fileName(), view);
  // With the browse window open the dialog starts in the folder the folders pane shows.
  QString folder;
  // The proposal's own folder is used only when the folders pane offers none and the path really
  // has a folder part. A bare title leaves the dialog in its own starting folder.
  if (!(TheBrowseFrame() && TheFoldersPane() && TheFoldersPane()->GetSelectedFolder(folder)) && path.contains('/'))
    folder = proposed.path();
  if (!folder.isEmpty()) dlg.setDirectory(folder);
  // "description (patterns)" entries back into caption|patterns pairs.
  QString filter;
  // "TIFF (*.tif *.tiff)" becomes "TIFF|*.tif;*.tiff|". Searching for the last bracket keeps
  // brackets inside the caption intact.
  for (const QString& f : filters) {
    const qsizetype open = f.lastIndexOf(" (");
    const QString caption = open < 0 ? f : f.left(open);
    QString patterns = open < 0 ? QString() : f.mid(open + 2);
    if (patterns.endsWith(')')) patterns.chop(1);
    filter += caption + '|' + patterns.replace(' ', ';') + '|';
  }
  dlg.ParseFilterPatterns(filter, int(filters.size()));
  dlg.SelectInitialType(defaultExt);
  // Selecting the type gives the name that type's first extension; a name whose own extension
  // is one of the type's keeps it (a ".fits" file is proposed as ".fits").
  if (QLineEdit* edit = dlg.FileNameEdit(); edit && !proposed.fileName().isEmpty()) {
    // The name has to be in the edit before GetAdjustedFileName is called, because the dialog
    // takes no name as an argument there.
    edit->setText(proposed.fileName());
    edit->setText(dlg.GetAdjustedFileName());
  }
  if (dlg.DoModal() != 1 || dlg.selectedFiles().isEmpty()) return false;
  path = dlg.selectedFiles().front();
  // The format and the library's options of it; what the record carries besides stays (a grey
  // capture's one channel is the image's, not the format's).
  const FlorixOptions& o = dlg.options;
  // Fields are copied one by one because assigning the whole record would wipe the capture data
  // and the attached block it already holds.
  record.format = dlg.formatId;
  record.quality = o.quality;
  record.compression = o.compression;
  record.appendPage = o.appendPage;
  // The program's own formats: the five save settings and the raw options travel to the writer.
  std::copy(std::begin(dlg.saveSettings), std::end(dlg.saveSettings), record.saveSettings);
  // The options are copied as plain bytes, so a change to only one of the two layouts has to stop
  // the build here.
  static_assert(sizeof dlg.rawOptions == sizeof record.rawOptions);
  std::memcpy(record.rawOptions, &dlg.rawOptions, sizeof record.rawOptions);
  // Tells WriteImageFile that saveSettings holds the user's choices; without it the raw FITS
  // writer is given -1 for the last setting.
  record.hasDialogOptions = 1;
  return true;
}

}  // namespace

// One shared set for the whole program, created at the first call. An empty hook means that the
// built-in behaviour is used.
SaveDialogs& TheSaveDialogs() {
  static SaveDialogs d;
  return d;
}

QByteArray SerializeCalibrationOnly(double calibration) {
  // Written as a negated comparison so that NaN is turned away together with zero, negative and
  // negligibly small values.
  if (!(calibration > kSavingNoCalibration)) return {};
  // The layer set serialises a calibration-only block; without it the calibration travels in
  // the record's own field.
  const SaveDialogs& d = TheSaveDialogs();
  // A null view with measurements off asks the hook for a block with the calibration alone.
  if (d.measurementBlock) return d.measurementBlock(nullptr, false);
  const core::MeasurementLayers* module = EnvService<core::MeasurementLayers>();
  return module ? module->CalibrationOnlyBlock(calibration) : QByteArray();
}

// Builds the type list from the library's writable formats and then adds the entries the library
// doesn't supply. The result is in Qt's "caption (patterns)" form, which DefaultSaveAsDialog takes
// apart again.
QStringList SaveAsFilterList(const PackedDib* image, bool raw) {
  QStringList filters, all;
  const bool astronomy = Env().astronomy;
  for (const FlorixFmtInfo* f = Florix_FmtInfo(); f->id != 0; ++f) {
    if (f->capability < kFlorixCanWrite) continue;
    FlorixOptions o{};
    o.format = f->id;
    // Formats that cannot hold this image's layout are left out. With no image, as when only a raw
    // path is asked for, this test is skipped and writable formats stay listed.
    if (image && !Florix_CanSave(image, &o)) continue;
    QStringList patterns;
    for (const FlorixExt* e = Florix_ExtFmt(); e->extension; ++e)
      if (e->format == f->id) patterns << QString("*.%1").arg(QString::fromUtf8(e->extension));
    // A format without a known extension could not be picked by file name, so it gets no entry.
    if (patterns.isEmpty()) continue;
    const QString joined = patterns.join(';');
    filters << QString("%1 (%2)").arg(QString::fromUtf8(f->description), joined);
    all << joined;
  }
  if (astronomy) {
    filters << "FITS (*.fit *.fits)";
    all << "*.fit;*.fits";
  } else if (raw) {
    filters << "RAW (*.raw)";
    all << "*.raw";
  }
  // A raw image outside astronomy gets no combined entry, so the user picks one definite type or
  // all files.
  if (astronomy || !raw) filters << QString("%1 (%2)").arg(LoText("ids_allsupported"), all.join(';'));
  filters << QString("%1 (*)").arg(LoText("ids_allfiles"));
  // Qt separates patterns with spaces.
  for (QString& f : filters) f.replace(';', ' ');
  return filters;
}

namespace {

// Proposes a name that suits the data, runs the dialog and remembers the extension chosen. The
// caller must attach the measurement block beforehand, because its size decides which extensions
// are acceptable.
bool RunSaveDialog(CScopeView* view, const PackedDib* image, bool raw, QString& path, FlorixOptions& record) {
  const uint64_t block = record.measurementSize;
  // Titles and paths may use either slash, so both are cut to reach the bare name.
  QString name = path.section('/', -1).section('\\', -1);
  QString defaultExt;
  if (block == 0) {
    // Without a block a ".dng" ending is dropped, so "cells.dng" is proposed as "cells" and the
    // chosen type supplies the extension.
    if (name.endsWith(".dng", Qt::CaseInsensitive)) name.chop(4);
  } else if (!name.isEmpty() && !IsSavableImageFileName(name, block)) {
    const QString ext = GetDefaultSaveExtension(block, true);
    // Only the last extension is swapped: "cells.v2.jpg" keeps "cells.v2". A dot in first place
    // belongs to the name and is not cut.
    const qsizetype dot = name.lastIndexOf('.');
    name = (dot > 0 ? name.left(dot) : name) + ext;
    defaultExt = ext.mid(1);
  }
  // For raw images the last raw extension used overrides whatever was worked out above, with dng
  // as the first-time default.
  if (raw) defaultExt = Env().profile ? Env().profile->GetString("titleext", "rawsave", "dng") : QString("dng");
  QString chosen = path.contains('/') ? QDir(QFileInfo(path).path()).filePath(name) : name;
  const QStringList filters = SaveAsFilterList(image, raw);
  const SaveDialogs& d = TheSaveDialogs();
  const bool ok = d.saveAs ? d.saveAs(view, chosen, filters, defaultExt, record)
                           : DefaultSaveAsDialog(view, chosen, filters, defaultExt, record, SaveBitDepth(image, raw));
  if (!ok || chosen.isEmpty()) return false;
  // The caller's path changes only after the dialog was accepted.
  path = chosen;
  const QString file = QFileInfo(chosen).fileName();
  const qsizetype dot = file.lastIndexOf('.');
  // A name such as ".dng" or "cells." has no usable extension, so nothing is remembered for it.
  if (dot >= 1 && dot + 1 < file.size() && Env().profile) {
    const QString ext = file.mid(dot + 1);
    // Raw and ordinary saves remember their extensions under separate keys, so a raw save does not
    // change the default for ordinary images. The extension tft is remembered under neither.
    if (ext.compare("dng", Qt::CaseInsensitive) == 0 || ext.compare("raw", Qt::CaseInsensitive) == 0)
      Env().profile->WriteString("titleext", "rawsave", ext);
    else if (ext.compare("tft", Qt::CaseInsensitive) != 0)
      Env().profile->WriteString("titleext", "save", ext);
  }
  return true;
}

}  // namespace

bool RunSaveAsDialog(CScopeView* view, const PackedDib* image, QString& path, FlorixOptions& record) {
  // A nonzero compression field in the image header is what marks the image as raw here.
  return RunSaveDialog(view, image, image && image->biCompression != 0, path, record);
}

// Hands the capture code entry points into this saving code. The path-returning hooks answer with
// an empty string when nothing was saved or chosen.
void InstallSaveHooks() {
  CaptureEnv& env = Capture();
  env.saveLiveFrameAs = [](CScopeView* view, bool still) {
    QString path;
    if (view) view->SaveLiveFrameAs(still ? 1 : 0, &path);
    return path;
  };
  env.saveLiveFrame = [](CScopeView* view, bool still) {
    QString path;
    // A path may have been filled in before a failure, so it is cleared to keep empty meaning not
    // saved.
    if (view && !view->SaveLiveFrame(&path, still ? 1 : 0)) path.clear();
    return path;
  };
  env.openWithProgram = [](const QString& path) { StartExternalApplication(path); };
  env.askRawSavePath = [](CScopeView* view, FlorixOptions* given) {
    QString path;
    // A caller that passes no record gets a throwaway one, and the format choices made in the
    // dialog are then lost; otherwise they come back through given.
    FlorixOptions local{};
    FlorixOptions& record = given ? *given : local;
    return RunSaveDialog(view, nullptr, true, path, record) ? path : QString();
  };
}

// False means that the user cancelled and the save must stop. With the prompt switched off the
// path passes unchanged and the answer is true.
bool QuickSaveRename(QString& path) {
  if (!CQuicksaveRenameDlg::ShowRenamePrompt()) return true;
  const QFileInfo info(path);
  const QString ext = info.suffix();
  // The user edits only the base name: "a.b.tif" is shown as "a.b", and "tif" is put back
  // afterwards so that the format still matches the name.
  CQuicksaveRenameDlg dlg(info.completeBaseName());
  if (dlg.exec() != QDialog::Accepted) return false;
  QString name = dlg.name;
  if (!ext.isEmpty()) EnsureExtension(name, ext);
  path = QDir(info.path()).filePath(name);
  return true;
}

// ---- the view ---------------------------------------------------------------------------------


QByteArray CScopeView::SaveBlock(bool withMeasurements, double calibration, bool* failed) {
  if (Env().astronomy) return {};
  const SaveDialogs& d = TheSaveDialogs();
  bool broken = false;
  QByteArray block = d.measurementBlock ? d.measurementBlock(this, withMeasurements)
                                        : FillSaveMeasurementData(this, withMeasurements, &broken);
  // A failed build must not fall through to the calibration-only block, or the save would succeed
  // while silently losing the measurements.
  if (broken) {
    if (failed) *failed = true;
    return {};
  }
  if (block.isEmpty()) block = SerializeCalibrationOnly(calibration);
  return block;
}

// The two bits are handled separately. When an image is written without its layers, the
// measurements stay marked as modified and closing the view can still ask about them.
void CScopeView::ApplySaveResult(int bits) {
  if ((bits & kWroteImage) && IsStillSaveKind(kind_)) SetModified(false);
  if (bits & kWroteMeasurements) SetMeasurementsModified(false);
}

// Tries the routes in order: raw, FITS, a format that can hold the block, then a plain image. It
// returns the bits of what was written, 0 after a failure it has already reported, or
// kWriteReselect or kWriteCancelled from the reminder. path is a copy, so an extension added here
// does not reach the caller.
int CScopeView::WriteImageFile(PackedDib* image, QString path, FlorixOptions& record, bool calibration,
                               bool hasExtension, bool raw, bool automatic) {
  if (!image) return 0;
  FixColourCount(image);
  // FITS files carry the record's capture time and exposure in their standard keys.
  FitsCaptureInfo fitsKeys = FitsCaptureInfoOf(record);
  // What the FITS file the image came from said goes back beside the keys written here.
  fitsKeys.keptCards = fitsCards_;
  // Raw comes before the FITS test because raw frames have their own FITS writer. The measurement
  // block isn't part of this route, so only the image bit is returned.
  if (raw) {
    // The engine's raw frames go through the capture's raw writers (FITS or the raw layout).
    const bool ok = IsFitsPath(path) ? SaveRawCaptureAsFits(image, nullptr, false, path, record.saveSettings[3],
                                                            record.hasDialogOptions ? record.saveSettings[4] : -1,
                                                            nullptr, &fitsKeys)
                                     : SaveRawCapture(image, nullptr, &record, path);
    if (ok) return kWroteImage;
    ShowSaveFailure(path, automatic, nullptr);
    return 0;
  }
  // This writer answers 0 for success, unlike the raw writers, which return true.
  if (IsFitsPath(path)) {
    if (WriteFitsImage(image, path, calibration, &fitsKeys, record.saveSettings[3], record.saveSettings[4] != 0,
                       record.monochrome != 0) == 0)
      return kWroteImage;
    ShowSaveFailure(path, automatic, nullptr);
    return 0;
  }
  if (automatic && !hasExtension) path += GetAutoSaveExtension(record.measurementSize);
  if (record.measurement && record.measurementSize) {
    // Both bits are reported only when the file type can hold the block, which is judged by
    // extension and block size.
    if (IsSavableImageFileName(path, record.measurementSize)) {
      if (SUCCEEDED(SaveImageWithMetadata(path, image, &record, true))) return kWroteImage | kWroteMeasurements;
      ShowSaveFailure(path, automatic, &record);
      return 0;
    }
    // The chosen type would lose the measurements, so the user is asked first unless the reminder
    // was switched off.
    if (EnvProfileInt("Settings", "RemindSaveNotSft", 1) != 0) {
      bool dontRemind = false;
      const SaveDialogs& d = TheSaveDialogs();
      const int answer = d.formatReminder ? d.formatReminder(record.measurementSize, dontRemind)
                                          : DefaultFormatReminder(record.measurementSize, dontRemind);
      // The wish not to be reminded is stored before the answer is looked at, so it holds even
      // when the user goes back or cancels.
      if (dontRemind && Env().profile) Env().profile->WriteInt("Settings", "RemindSaveNotSft", 0);
      if (answer == kReminderReselect) return kWriteReselect;
      if (answer == kReminderCancel) return kWriteCancelled;
    }
    // Going on means saving without the layers. The pointer and size are cleared together so the
    // writer sees no block, and the result then carries the image bit alone.
    record.measurement = nullptr;
    record.measurementSize = 0;
  }
  if (SUCCEEDED(SaveImageWithMetadata(path, image, &record, true))) return kWroteImage;
  ShowSaveFailure(path, automatic, &record);
  return 0;
}

// ---- the document's saving ----

ViewDocumentFiles::DatabaseAnswer ViewDocumentFiles::UpdateInDatabase(core::ImageDocument&) {
  if (view_.dbRecordId_.isEmpty()) return kNotStored;
  core::ImageDatabase* database = EnvService<core::ImageDatabase>();
  if (!database || !database->Connected()) return kNotStored;
  DbBlob blob;
  if (!view_.InsertImageIntoDatabase(blob)) return kDatabaseFailed;
  // The blob is filled from the view first and then given the existing identifier, so the old
  // record is updated.
  blob.identifier = view_.dbRecordId_;
  if (!database->UpdateImage(blob)) return kDatabaseFailed;
  // The record takes the place of the file here, so both flags are cleared without going through
  // ApplySaveResult.
  view_.SetModified(false);
  view_.SetMeasurementsModified(false);
  return kDatabaseUpdated;
}

QByteArray ViewDocumentFiles::SaveBlock(core::ImageDocument&, bool withMeasurements, double calibration, bool* failed) {
  return view_.SaveBlock(withMeasurements, calibration, failed);
}

bool ViewDocumentFiles::HoldsBlock(const QString& path, uint64_t blockSize) const {
  return IsSavableImageFileName(path, blockSize);
}

int ViewDocumentFiles::WriteImage(core::ImageDocument& document, const QString& path, FlorixOptions& record,
                                  bool calibration, bool hasExtension) {
  // The last two arguments are raw and automatic. With both false the call takes the FITS or
  // ordinary route, and a failure message names the file.
  return view_.WriteImageFile(document.Image(), path, record, calibration, hasExtension, false, false);
}

bool ViewDocumentFiles::AskSavePath(core::ImageDocument& document, QString& path, FlorixOptions& record) {
  return RunSaveAsDialog(&view_, document.Image(), path, record);
}

// The leading :: reaches the free function above; without it the name would resolve to this
// one-argument member.
void ViewDocumentFiles::ShowSaveFailure(const QString& path) { ::ShowSaveFailure(path, false, nullptr); }

void ViewDocumentFiles::Saved(core::ImageDocument&, int bits) { view_.ApplySaveResult(bits); }

void ViewDocumentFiles::PathChanged(core::ImageDocument&) { view_.UpdateFrameTitle(); }

void ViewDocumentFiles::AddRecentFile(const QString& path) {
  if (RecentFiles()) RecentFiles()->Add(path);
}

// The adapter lives only for this call, while the document decides where to write and calls back
// into the view for the work.
bool CScopeView::Save() {
  ViewDocumentFiles files(*this);
  return document_.Save(files);
}

// Writes the document's image to a given path or, with none, back to its own file. It works
// directly on the view and shows no file dialog, but may ask before replacing a file.
bool CScopeView::SaveImageToFile(const QString* path, const FlorixOptions* options) {
  if (!document_.Image()) return false;
  FlorixOptions record = document_.FileOptions();
  // The options remembered from the file may still refer to an earlier block, which must not be
  // written in place of the current one.
  record.measurement = nullptr;
  record.measurementSize = 0;
  if (options) {
    // The chosen format and its options replace the file's.
    record.format = options->format;
    record.monochrome = options->monochrome;
    record.appendPage = options->appendPage;
    record.quality = options->quality;
    record.compression = options->compression;
  }
  if (document_.Calibration() > kSavingNoCalibration) record.calibration = document_.Calibration();
  bool failed = false;
  QByteArray block = FillSaveMeasurementData(this, true, &failed);
  if (failed) {
    ShowSaveFailure(path ? *path : document_.Path(), false, nullptr);
    return false;
  }
  if (block.isEmpty() && !Env().astronomy && record.calibration > 0) block = SerializeCalibrationOnly(record.calibration);
  QString target;
  if (path) {
    target = *path;
  } else {
    // A title is no place to write to.
    if (!document_.HasFile() || document_.IsUrl() || document_.Path().isEmpty()) return false;
    target = document_.Path();
    if (!block.isEmpty()) {
      // "scan.jpg" with a block becomes "scan" plus the default extension for that block size. A
      // name like ".scan" has an empty base, so the whole file name is kept and extended.
      if (!IsSavableImageFileName(target, uint64_t(block.size()))) {
        const QFileInfo info(target);
        const QString base = info.completeBaseName();
        target = QDir(info.path()).filePath((base.isEmpty() ? info.fileName() : base) +
                                            GetDefaultSaveExtension(uint64_t(block.size()), true));
      }
      // With a block the question comes whenever the target exists, even if it is the document's
      // own file.
      if (QFileInfo::exists(target)) {
        const QString text = LoText("ids_savedlgreplace").replace("%s", target);
        if (ui::MessageBox(text, ui::Icon::Warning, ui::Buttons::YesNo) != ui::IDYES) return false;
      }
    }
  }
  AttachBlock(record, block);
  const int bits = WriteImageFile(document_.Image(), target, record, document_.CalibrationInFile(), true, false, false);
  if (!(bits & (kWroteImage | kWroteMeasurements))) return false;
  ApplySaveResult(bits);
  // Only a path given by the caller becomes the document's file and changes the title.
  if (path) {
    document_.SetPath(*path);
    document_.SetHasFile(true);
    UpdateFrameTitle();
  }
  return true;
}

bool CScopeView::SaveAs() {
  ViewDocumentFiles files(*this);
  return document_.SaveAs(files);
}

bool CScopeView::CanQuickSave() const {
  // A live view has nothing to compare against, so it depends only on whether a frame can be
  // grabbed.
  if (IsLiveKind(kind_)) return frame_ && frame_->CanGrab();
  if (!IsStillSaveKind(kind_) || !document_.Image()) return false;
  const bool modified = document_.Flags() & kImageModified;
  if (Env().astronomy) return modified;
  if (document_.HasFile() && MeasurementObjectCount() > 0) {
    const SaveDialogs& d = TheSaveDialogs();
    // Builds the real block because the answer depends on its size. If the file's type cannot hold
    // it, quick save is off.
    const QByteArray block = d.measurementBlock ? d.measurementBlock(const_cast<CScopeView*>(this), true) : QByteArray();
    if (!block.isEmpty() && !IsSavableImageFileName(document_.Path(), uint64_t(block.size()))) return false;
  }
  return modified || (document_.Flags() & kMeasurementsModified);
}

bool CScopeView::QuickSave() {
  if (!CanQuickSave()) return false;
  if (IsLiveKind(kind_)) {
    const bool stillNeeded = Capture().isStillCaptureNeeded && Capture().isStillCaptureNeeded();
    // When a separate still has to be taken, the camera is only triggered here and a result of 0
    // or more counts as started. Otherwise the current live frame is saved at once.
    if (stillNeeded || frame_->usesLibraryStill) return frame_->SnapStill(2) >= 0;
    QString path;
    if (!SaveLiveFrame(&path, 0)) return false;
    frame_->ShowQuickSaveStatus(path);
    return true;
  }
  if (document_.HasFile() && !Env().astronomy) {
    // A file that can take the current block is overwritten through Save. If it cannot, the code
    // goes on to write a new file in the quick-save folder.
    const QByteArray block = SaveBlock(true, document_.CalibrationInFile() ? document_.Calibration() : 0);
    if (block.isEmpty() || IsSavableImageFileName(document_.Path(), uint64_t(block.size()))) return Save();
  }
  return QuickSaveStill(document_.Image(), nullptr, document_.CalibrationInFile(), nullptr, 0,
                        &document_.CreationTime(), 0);
}

// Saves an image under a generated name, either the document's own or a frame just grabbed. given
// supplies the options for a grabbed frame; without it the document's file options are used. The
// image stays the caller's.
bool CScopeView::QuickSaveStill(PackedDib* image, const FlorixOptions* given, bool calibration, QString* outPath,
                                int grabKind, const QDateTime* time, double calibrationValue) {
  if (!image) return false;
  FixColourCount(image);
  FlorixOptions record = given ? *given : document_.FileOptions();
  if (given) record.calibration = calibrationValue;
  else if (document_.Calibration() > kSavingNoCalibration) record.calibration = document_.Calibration();
  record.measurement = nullptr;
  record.measurementSize = 0;
  QByteArray block;
  bool failed = false;
  // A nonzero grabKind, a still, is saved without a measurement block, as is everything in
  // astronomy.
  if (!Env().astronomy && grabKind == 0) block = SaveBlock(true, calibrationValue, &failed);
  if (failed) {
    ShowSaveFailure(QString(), true, nullptr);
    return false;
  }
  const QString folder = QuickSaveFolder();
  if (folder.isEmpty()) {
    ui::MessageBox(LoText("ids_savefilefail3"), ui::Icon::Warning);
    return false;
  }
  // Comparing pointers tells the document's image from a grabbed one. Only the document's own may
  // use its title and number, or change its flags and path further down.
  const bool own = image == document_.Image();
  AutoCaptureNameArgs args;
  args.folder = folder;
  if (own && document_.HasFile()) args.title = QFileInfo(document_.Path()).completeBaseName();
  args.time = time;
  // Block size and depth go into the naming so that the generated extension suits what will be
  // written.
  args.blockSize = uint64_t(block.size());
  args.deepColour = IsHighBitColorDib(image);
  args.number = own ? document_.UntitledNumber() : 0;
  QString path = MakeAutoCaptureFileName(args, &record);
  if (path.isEmpty()) {
    ui::MessageBox(LoText("ids_savefilefail3"), ui::Icon::Warning);
    return false;
  }
  // Cancelling the rename ends the save without an error message.
  if (!QuickSaveRename(path)) return false;
  AttachBlock(record, block);
  const int bits = WriteImageFile(image, path, record, calibration, true, false, grabKind != 0);
  if (!(bits & (kWroteImage | kWroteMeasurements))) return false;
  if (own && IsStillSaveKind(kind_)) {
    ApplySaveResult(bits);
    // An untitled document adopts the new file. One that already has a file keeps its path, and
    // the quick save is a copy beside it.
    if (!document_.HasFile()) {
      document_.SetPath(path);
      document_.SetHasFile(true);
      UpdateFrameTitle();
    }
  }
  if (RecentFiles()) RecentFiles()->Add(path);
  if (outPath) *outPath = path;
  return true;
}

// Grabs the current frame and saves it under a generated name. The grabbed image belongs to this
// function, so the paths after a successful grab all run to the single Free at the end.
bool CScopeView::SaveLiveFrame(QString* outPath, int grabKind) {
  if (!frame_) return false;
  const int format = Capture().captureFormat ? Capture().captureFormat() : kCaptureRgb24;
  CaptureMetadata md{};
  PackedDib* dib = frame_->GrabCurrentFrame(grabKind != 0, format, &md, true);
  if (!dib) return false;
  bool ok = false;
  // Raw frames skip QuickSaveStill because they need the raw writers and the capture metadata
  // itself; the edition decides between FITS and the raw layout.
  if (format == kCaptureRaw) {
    const QString folder = QuickSaveFolder();
    AutoCaptureNameArgs args;
    args.folder = folder;
    args.raw = true;
    QString path = folder.isEmpty() ? QString() : MakeAutoCaptureFileName(args, nullptr);
    if (path.isEmpty()) {
      ui::MessageBox(LoText("ids_savefilefail3"), ui::Icon::Warning);
    } else if (QuickSaveRename(path)) {
      FlorixOptions options{};
      ok = Env().astronomy ? SaveRawCaptureAsFits(dib, &md, false, path) : SaveRawCapture(dib, &md, &options, path);
      if (!ok) ShowSaveFailure(path, true, nullptr);
      else if (outPath) *outPath = path;
      if (ok && RecentFiles()) RecentFiles()->Add(path);
    }
  } else {
    FlorixOptions record{};
    CopyMetadataToOptions(md, record);
    // Stills and live frames can differ in size, so the calibration is worked out from the pair of
    // sizes that belongs to the frame grabbed.
    const auto pair = grabKind != 0 ? frame_->GetStillCalibrationScaleSizes() : frame_->GetCalibrationScaleSizes();
    const double calibration = GetCurrentCalibration({pair.first, pair.second});
    ok = QuickSaveStill(dib, &record, true, outPath, grabKind, nullptr, calibration);
  }
  PackedDib::Free(dib);
  return ok;
}

// Same grab and ownership as SaveLiveFrame, but the user chooses the name. Raw frames go through
// the loop as well, which passes the raw flag on to the dialog and the writer.
bool CScopeView::SaveLiveFrameAs(int grabKind, QString* outPath) {
  if (!frame_) return false;
  const int format = Capture().captureFormat ? Capture().captureFormat() : kCaptureRgb24;
  CaptureMetadata md{};
  PackedDib* dib = frame_->GrabCurrentFrame(grabKind != 0, format, &md, true);
  if (!dib) return false;
  FlorixOptions record{};
  CopyMetadataToOptions(md, record);
  const auto pair = grabKind != 0 ? frame_->GetStillCalibrationScaleSizes() : frame_->GetCalibrationScaleSizes();
  const double calibration = GetCurrentCalibration({pair.first, pair.second});
  const bool ok = SaveAsLoop(dib, format == kCaptureRaw, grabKind, record, calibration, outPath);
  PackedDib::Free(dib);
  return ok;
}

// Repeats the dialog for as long as the format reminder sends the user back to choose again. Other
// outcomes leave the loop.
bool CScopeView::SaveAsLoop(PackedDib* image, bool raw, int grabKind, FlorixOptions& given, double calibration,
                            QString* outPath) {
  if (!image) return false;
  const bool withMeasurements = EnvProfileInt("Settings", "CaptureWithMeasurement", 1) == 1;
  for (;;) {
    // Each round starts from a fresh copy, so a format chosen or a block dropped in the previous
    // round does not leak into the next.
    FlorixOptions record = given;
    record.calibration = calibration;
    bool failed = false;
    const QByteArray block = SaveBlock(withMeasurements, calibration, &failed);
    if (failed) {
      ShowSaveFailure(QString(), true, nullptr);
      return false;
    }
    // Attached before the dialog because the proposed name and extension depend on the block's
    // size.
    AttachBlock(record, block);
    QString path;
    if (!RunSaveDialog(this, image, raw, path, record)) return false;
    // Attached again because the dialog had the record by reference; the write must get this
    // round's block whatever happened to it there.
    AttachBlock(record, block);
    // The dialog's name carries its extension.
    const int bits = WriteImageFile(image, path, record, true, true, raw, grabKind != 0);
    // Cancel and reselect are special results, not written bits, so they are compared whole before
    // the bit test below.
    if (bits == kWriteCancelled) return false;
    if (bits == kWriteReselect) continue;
    if (!(bits & (kWroteImage | kWroteMeasurements))) return false;
    // A grabbed frame is not the document, so saving it must leave the document's flags alone.
    if (image == document_.Image() && IsStillSaveKind(kind_)) ApplySaveResult(bits);
    if (RecentFiles()) RecentFiles()->Add(path);
    if (outPath) *outPath = path;
    return true;
  }
}

QString CScopeView::SaveQuestion() const {
  const bool image = document_.Flags() & kImageModified;
  // Measurement changes are not asked about in astronomy, where SaveBlock stores none.
  const bool layers = !Env().astronomy && (document_.Flags() & kMeasurementsModified);
  const char* key = image && layers ? "ids_saveboth" : image ? "ids_saveimage" : "ids_savelayer";
  // The question names the file, without the title's modified marker.
  QString name = TitleText();
  if (name.endsWith('*')) name.chop(1);
  return LoText(key).replace("%s", name);
}

// Returns whether closing may go on. Live views and unchanged documents pass without a question.
bool CScopeView::PromptSaveChanges() {
  if (IsLiveKind(kind_) || !NeedsSaving()) return true;
  // 0 asks the user, 1 and 4 save without asking, and other values let the view close unsaved.
  switch (g_savePromptAnswer) {
    case 0: {
      // Brings the view to the front so the user can see which image the question is about.
      if (frame_ && frame_->SubWindow() && frame_->SubWindow()->mdiArea())
        frame_->SubWindow()->mdiArea()->setActiveSubWindow(frame_->SubWindow());
      const int answer = ui::MessageBox(SaveQuestion(), ui::Icon::Question, ui::Buttons::YesNoCancel);
      if (answer == ui::IDCANCEL) return false;
      if (answer == ui::IDNO) return true;
      // A save that fails or is cancelled returns false and so keeps the view open.
      return Save();
    }
    case 1:
    case 4: return Save();
    default: return true;
  }
}

// The return value says whether the id belongs here, while enabled carries the state; a known but
// disabled command still returns true.
bool CScopeView::UpdateSaveCommand(uint32_t id, bool& enabled) const {
  switch (id) {
    case cmd::kFileSave:
      if (IsLiveKind(kind_)) enabled = frame_ && frame_->CanGrab();
      else if (!IsStillSaveKind(kind_) || !document_.Image()) enabled = false;
      else if (Env().astronomy) enabled = (document_.Flags() & kImageModified) && !IsFitsPath(document_.Path());
      else enabled = (document_.Flags() & kImageModified) || (document_.Flags() & kMeasurementsModified);
      return true;
    case cmd::kFileSaveAs:
      if (IsLiveKind(kind_)) enabled = frame_ && frame_->CanGrab();
      else enabled = IsStillSaveKind(kind_) && document_.Image() != nullptr;
      return true;
    case cmd::kQuickSave: enabled = CanQuickSave(); return true;
    default: return false;
  }
}

bool CScopeView::OnSaveCommand(uint32_t id) {
  bool enabled = false;
  // The state is worked out anew, so a command that arrives while disabled does nothing. It is
  // still reported as handled, so it is not passed on.
  if (!UpdateSaveCommand(id, enabled)) return false;
  if (!enabled) return true;
  if (id == cmd::kQuickSave) {
    QuickSave();
  } else if (!IsLiveKind(kind_)) {
    if (id == cmd::kFileSave) Save();
    else SaveAs();
  } else {
    const bool stillNeeded = Capture().isStillCaptureNeeded && Capture().isStillCaptureNeeded();
    // For a live view enabled already implies a frame, so frame_ can be used here even when only
    // stillNeeded was true. The argument 1 stands for Save As, where QuickSave passes 2.
    if (stillNeeded || (frame_ && frame_->usesLibraryStill)) frame_->SnapStill(1);
    else SaveLiveFrameAs(0);
  }
  return true;
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool UpdateSaveRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return view.UpdateSaveCommand(id, state.enabled);
}

bool RunSaveRow(CScopeView& view, uint32_t id) { return view.OnSaveCommand(id); }

// The same table serves registration and IsViewSaveCommand, so the two cannot drift apart. An id
// added here also needs a case in UpdateSaveCommand, or its row will report itself as not handled.
constexpr core::CommandRow<CScopeView> kSaveCommands[] = {
    {cmd::kFileSave, nullptr, UpdateSaveRow, RunSaveRow},
    {cmd::kFileSaveAs, nullptr, UpdateSaveRow, RunSaveRow},
    {cmd::kQuickSave, nullptr, UpdateSaveRow, RunSaveRow},
};

}  // namespace

void RegisterViewSaveCommands(core::ModuleRegistry& registry) { registry.AddCommands(kSaveCommands); }

bool IsViewSaveCommand(uint32_t id) {
  for (const core::CommandRow<CScopeView>& row : kSaveCommands)
    if (row.id == id) return true;
  return false;
}
