/*
 * Decides where captures and recordings are stored and what they are called. One shared settings
 * record feeds the naming functions; GetOutputFolder finds a base folder, which is then cached in
 * the record, and the date and target subfolders are worked out afresh at each call.
 * MakeRecordFileName builds on these and steps past names already in use. Clock, documents folder,
 * write check and rename dialog are taken from TheCaptureFilesEnv, so they can be replaced. The
 * field checks turn typed text into a full path first and create the folder second.
 */
#include "app/shell/CaptureFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QStandardPaths>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/core/ErrorReport.h"
#include "app/widgets/NameDlg.h"
#include "app/shell/ImageFiles.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/shell/ShellDialogs.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace fs = std::filesystem;

CaptureFileSettings& TheCaptureFileSettings() {
  static CaptureFileSettings s;
  return s;
}

// Fills a new record and leaves the shared one alone. The two cached folders and the current
// target stay empty; GetRecordFolder and GetAutoastroSettings look the folders up on first use.
CaptureFileSettings LoadCaptureFileSettings(const Profile& p, bool astronomy) {
  CaptureFileSettings s;
  const FileNameSettings fn = ReadFileNameSettings(p, astronomy, IsSavableExtension);
  s.fileType = fn.ext;
  s.rawFileType = fn.raw;
  s.prefix = fn.title.trimmed();
  s.nameFormat = fn.filenameFormat;
  s.autoSubdir = fn.autoSubdir;
  const SequenceSettings seq = ReadSequenceSettings(p);
  s.triggerDestination = seq.seqMode;
  s.triggerNumbering = seq.seqEnable != 0;
  s.triggerStart = seq.seqStart;
  const RecordSettings rec = ReadRecordSettings(p, astronomy);
  s.recordRename = rec.recordShowRename != 0;
  s.quickSaveRename = ClampFlag(p.GetInt("QuickSave", "ShowRenameDlg", 0)) != 0;
  // Outside astronomy the record title, the limits and the record and time-lapse subfolder modes
  // keep their defaults, which means no limits and record name format 0.
  if (astronomy) {
    s.recordTitle = rec.title.trimmed();
    s.recordFileType = rec.ext;
    s.recordNameFormat = ClampRange(p.GetInt("Record", "Format", 4), 0, 6);
    s.timeLimitOn = rec.bLimitTime != 0;
    s.frameLimitOn = rec.bLimitFrame != 0;
    s.timeLimit = ClampRange(p.GetInt("Record", "LimitTime", 60), 1, 36000);
    s.frameLimit = ClampRange(p.GetInt("Record", "LimitFrame", 1000), 1, 1000000);
    s.recordSubdir = rec.recordSubdir;
    s.everyFrame = rec.autoastroAll != 0;
    s.countLimitOn = rec.bAutoastroTimes != 0;
    s.imageCount = rec.autoastroTimes;
    s.interval = rec.autoastroInterval;
    s.astroSubdir = rec.autoastroSubdir;
  } else {
    s.quickRecord = rec.quickRecord != 0;
  }
  return s;
}

void SaveCaptureFileSettings(Profile& p, const CaptureFileSettings& s) {
  FileNameSettings fn;
  fn.title = s.prefix;
  fn.ext = s.fileType;
  fn.raw = s.rawFileType;
  fn.filenameFormat = s.nameFormat;
  WriteFileNameSettings(p, fn);
}

CaptureFilesEnv& TheCaptureFilesEnv() {
  static CaptureFilesEnv env = [] {
    CaptureFilesEnv e;
    e.now = [] { return QDateTime::currentDateTime(); };
    e.documentsFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); };
    e.canWrite = [](const QString& folder) { return ::access(QFile::encodeName(folder).constData(), W_OK) == 0; };
    e.renameRecord = [](QString& name) {
      CRecordRenameDlg dlg(name);
      if (dlg.exec() != QDialog::Accepted) return false;
      name = dlg.name;
      return true;
    };
    return e;
  }();
  return env;
}

// Adds a slash only where one is missing: /a and b give /a/b, and so do /a/ and b. An empty folder
// gives b alone. MakeSubfolderPath relies on an empty part changing nothing.
QString JoinPath(const QString& folder, const QString& part) {
  if (part.isEmpty()) return folder;
  if (folder.isEmpty() || folder.endsWith('/')) return folder + part;
  return folder + '/' + part;
}

namespace {

QDateTime Now() {
  const auto& now = TheCaptureFilesEnv().now;
  return now ? now() : QDateTime::currentDateTime();
}
QString Join(const QString& folder, const QString& part) { return JoinPath(folder, part); }

// The system error code of a creation: 0 done, 183 already there, 5 access denied, else errno.
uint32_t CreateFolderTree(const QString& path) {
  std::error_code ec;
  const fs::path p(QFile::encodeName(path).toStdString());
  if (fs::create_directories(p, ec)) return 0;
  // create_directories returns false without an error when the folder was there before.
  if (!ec) return 183;
  if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system) return 5;
  if (ec == std::errc::file_exists) return 80;
  return uint32_t(ec.value());
}

bool FolderExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

// For 5 March 2024, 07:08:09.012, format 0 gives 240305070809 and format 5 gives
// 2024-03-05-07-08-09-012. Formats 0 to 3 stop at the second, so two names within one second are
// equal and the caller has to tell them apart.
QString FormatTimeStampName(int f, const QDateTime* when) {
  const QDateTime t = when ? *when : Now();
  const QDate d = t.date();
  const QTime c = t.time();
  const unsigned Y = unsigned(d.year()), y = Y % 100, M = unsigned(d.month()), D = unsigned(d.day());
  const unsigned h = unsigned(c.hour()), m = unsigned(c.minute()), s = unsigned(c.second()), ms = unsigned(c.msec());
  switch (f) {
    case 0: return QString::asprintf("%02u%02u%02u%02u%02u%02u", y, M, D, h, m, s);
    case 1: return QString::asprintf("%04u%02u%02u%02u%02u%02u", Y, M, D, h, m, s);
    case 2: return QString::asprintf("%02u-%02u-%02u-%02u-%02u-%02u", y, M, D, h, m, s);
    case 3: return QString::asprintf("%04u-%02u-%02u-%02u-%02u-%02u", Y, M, D, h, m, s);
    case 4: return QString::asprintf("%04u%02u%02u%02u%02u%02u%03u", Y, M, D, h, m, s, ms);
    default: return QString::asprintf("%04u-%02u-%02u-%02u-%02u-%02u-%03u", Y, M, D, h, m, s, ms);
  }
}

// The stored path of the section wins; without one the folder is named after the application below
// the documents folder. create governs only that final path: a missing documents folder is made in
// either case.
bool GetOutputFolder(QWidget* /*owner*/, QString& path, const char* section, bool create) {
  const QString stored = Env().profile ? Env().profile->GetString(section, "Path", QString()).trimmed() : QString();
  if (!stored.isEmpty()) {
    path = stored;
  } else {
    const auto& docs = TheCaptureFilesEnv().documentsFolder;
    const QString documents = docs ? docs() : QString();
    bool found = !documents.isEmpty();
    if (found && !FolderExists(documents)) {
      const uint32_t rc = CreateFolderTree(documents);
      found = rc == 0 || rc == 80 || rc == 183;
    }
    if (!found) {
      path = QDir::currentPath();
      return !path.isEmpty();
    }
    path = Join(documents, QCoreApplication::applicationName());
  }
  if (!create || FolderExists(path)) return true;
  const uint32_t rc = CreateFolderTree(path);
  return rc == 0 || rc == 80 || rc == 183;
}

// The base folder is looked up once and then kept in the shared record, while the subfolder is
// worked out at each call, so a recording after midnight gets the new date.
QString GetRecordFolder() {
  CaptureFileSettings& s = TheCaptureFileSettings();
  if (s.recordFolder.isEmpty()) GetOutputFolder(nullptr, s.recordFolder, "Record", true);
  const QString path = MakeSubfolderPath(s.recordFolder, s.recordSubdir);
  if (!QFileInfo::exists(path)) CreateFolderTree(path);  // a failure shows when the recording starts
  return path;
}

namespace {
// A renamed recording whose typed name ends in .ser, .avi or .mp4 takes that container instead
// of the File Type's; the extension leaves the name, which gets it back with the numbering.
void TakeTypedExtension(QString& name, QString& ext) {
  for (const char* e : {"ser", "avi", "mp4"})
    if (name.size() > 4 && name.endsWith(QString('.') + e, Qt::CaseInsensitive)) {
      // moon.AVI becomes the name moon with the extension AVI, in the case typed. The length test
      // keeps a bare .avi as a name, since cutting it would leave nothing.
      ext = name.right(3);
      name.chop(4);
      return;
    }
}
}  // namespace

// A cancelled rename returns false with the three outputs untouched. Names are only checked for
// being free and no file is created, so the result holds until something else takes the name.
bool MakeRecordFileName(bool allowRename, QString& path, int& timeLimit, int& frameLimit) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  const QString folder = GetRecordFolder();
  QString ext = s.recordFileType == 1 ? "avi" : (s.recordFileType == 2 ? "mp4" : "ser");
  const bool rename = s.recordRename && allowRename && TheCaptureFilesEnv().renameRecord;
  QString result;
  if (s.recordNameFormat > 5) {
    QString name;
    do {
      // The counter rises before the first test, so with the title moon the first name is
      // moon-0001, and names on disk are skipped. A number is used up even when the rename is then
      // cancelled.
      ++s.recordCounter;
      name = s.recordTitle.isEmpty() ? QString::asprintf("%04u", s.recordCounter)
                                     : s.recordTitle + QString::asprintf("-%04u", s.recordCounter);
      result = Join(folder, name + '.' + ext);
    } while (QFileInfo::exists(result));
    if (rename) {
      if (!TheCaptureFilesEnv().renameRecord(name)) return false;
      TakeTypedExtension(name, ext);
      result = Join(folder, name + '.' + ext);
      for (unsigned n = 1; QFileInfo::exists(result); ++n) result = Join(folder, QString("%1(%2).%3").arg(name, QString::number(n), ext));
    }
  } else {
    // The stamp is taken once, so the loop below changes only the bracketed number and ends at the
    // first free name.
    const QString stamp = FormatTimeStampName(s.recordNameFormat);
    QString base = s.recordTitle + stamp;
    bool renamed = false;
    if (rename) {
      if (!TheCaptureFilesEnv().renameRecord(base)) return false;
      TakeTypedExtension(base, ext);
      renamed = true;
    }
    result = Join(folder, base + '.' + ext);
    for (unsigned n = 1; QFileInfo::exists(result); ++n) {
      const QString stem = renamed ? base : s.recordTitle + stamp;
      result = Join(folder, QString("%1(%2).%3").arg(stem, QString::number(n), ext));
    }
  }
  path = result;
  timeLimit = s.timeLimitOn ? s.timeLimit : 0;
  frameLimit = s.frameLimitOn ? s.frameLimit : 0;
  return true;
}

// Returns a copy, so later changes to the shared record do not reach it. The folder is the base
// only, with the subfolder for subfolderMode still to be added.
AutoastroSettings GetAutoastroSettings() {
  CaptureFileSettings& s = TheCaptureFileSettings();
  if (s.astroFolder.isEmpty()) GetOutputFolder(nullptr, s.astroFolder, "Autoastro", true);
  AutoastroSettings a;
  a.folder = s.astroFolder;
  a.prefix = s.prefix;
  a.nameFormat = s.nameFormat;
  a.fileType = s.fileType;
  a.everyFrame = s.everyFrame;
  a.countLimitOn = s.countLimitOn;
  a.imageCount = s.imageCount;
  a.interval = s.interval;
  a.subfolderMode = s.astroSubdir;
  return a;
}

void SetAutoastroFolder(const QString& folder, int subfolderMode) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  if (!folder.isEmpty()) s.astroFolder = folder;
  s.astroSubdir = subfolderMode;
}

QString AppendDateFolder(const QString& base, int mode) {
  if (mode == 0) return base;
  const QDate d = Now().date();
  return Join(base, d.toString(mode == 1 ? "yyyyMMdd" : "yyyy/MM/dd"));
}

// The two dot names would lead to the folder itself or its parent instead of a new level.
bool IsUsableTargetName(const QString& name) {
  return !name.isEmpty() && IsValidFileName(name) && name != "." && name != "..";
}

QString MakeSubfolderPath(const QString& base, int mode) {
  return MakeSubfolderPath(base, mode, TheCaptureFileSettings().currentTarget);
}

QString MakeSubfolderPath(const QString& base, int mode, const QString& currentTarget) {
  QString target = currentTarget;
  // "NA" is the box's "no target"; a name from an older list that cannot be one folder level
  // must not lead the capture out of its folder.
  if (target == "NA" || !IsUsableTargetName(target)) target.clear();
  if (mode == 1) return Join(base, target);
  if (mode < 2 || mode > 7) return base;
  const QDate d = Now().date();
  // Even modes write the date as one level, odd ones as three. With target M42 on 5 March 2024,
  // mode 4 gives M42/20240305 and mode 7 gives 2024/03/05/M42. With no target the empty part drops
  // out, so mode 4 then gives the same path as mode 2.
  const QString date = d.toString(mode % 2 == 0 ? "yyyyMMdd" : "yyyy/MM/dd");
  if (mode <= 3) return Join(base, date);
  if (mode <= 5) return Join(Join(base, target), date);
  return Join(Join(base, date), target);
}

void FillSaveFormatList(QStringList& list) {
  const bool astronomy = Env().astronomy;
  // Appends without clearing the list. The table ends at id 0. Outside astronomy a format must
  // also support Exif.
  for (const FlorixFmtInfo* f = Florix_FmtInfo(); f && f->id != 0; ++f) {
    if (f->capability < kFlorixCanWrite || !(f->flags & kFlorixFlagSaveList)) continue;
    if (!astronomy && !Florix_SupportExif(f->id)) continue;
    list << QString("%1 (%2)").arg(QString::fromUtf8(f->extension), QString::fromUtf8(f->description));
  }
  if (astronomy)
    list << "fit (FITS)";
  else if (Env().profile && Env().profile->GetInt("Auto", "BMP", 0) != 0)
    list << "bmp (BMP)";
}

void StripFormatDescription(QString& text) {
  const qsizetype space = text.indexOf(' ');
  // tif (TIFF) becomes tif. A space at the start is not a cut point, as the text would end up
  // empty.
  if (space > 0) text.truncate(space);
}

bool ValidateFolderField(QLineEdit* field, QString& path, QWidget* dialog, const QString& message) {
  auto fail = [&] {
    if (field) field->setFocus();
    ui::MessageBox(message, ui::Icon::Warning, ui::Buttons::Ok, dialog);
    return false;
  };
  const QString text = field ? field->text().left(260).trimmed() : QString();
  if (text.isEmpty()) return fail();
  fs::path p = fs::path(QFile::encodeName(text).toStdString()).lexically_normal();
  if (p.is_relative()) {
    QString base;
    if (GetOutputFolder(dialog, base, Env().astronomy ? "Autoastro" : "Auto", true))
      p = (fs::path(QFile::encodeName(base).toStdString()) / p).lexically_normal();
  }
  if (p.is_relative()) return fail();
  std::error_code ec;
  const fs::path full = fs::absolute(p, ec);
  if (ec) return fail();
  QString out = QFile::decodeName(full.string().c_str());
  // Drops the slash that a typed night1/ would leave, but keeps the root / as it is.
  if (out.size() > 1 && out.endsWith('/')) out.chop(1);
  if (out.size() >= 260) return fail();
  path = out;
  return true;
}

// Denied creation and a folder without write access both end in refuse, which puts the focus back
// on the field; other creation errors go to ShowErrorMessage and leave the focus alone.
bool EnsureWritableFolder(const QString& path, QWidget* dialog, QWidget* field) {
  auto refuse = [&] {
    if (field) field->setFocus();
    ui::MessageBox(LoText("ids_writabledir"), ui::Icon::Warning, ui::Buttons::Ok, dialog);
    return false;
  };
  if (!FolderExists(path)) {
    const uint32_t rc = CreateFolderTree(path);
    if (rc == 5) return refuse();
    if (rc != 0 && rc != 80 && rc != 183) {
      ShowErrorMessage(rc);
      return false;
    }
  }
  const auto& canWrite = TheCaptureFilesEnv().canWrite;
  if (canWrite && !canWrite(path)) return refuse();
  return true;
}

bool ValidateAndCreateFolder(QLineEdit* field, QString& path, QWidget* dialog) {
  // The order matters: the first call fills path, which the second uses, and its failure skips the
  // second, so the user is not shown two messages.
  return ValidateFolderField(field, path, dialog, LoText("ids_invaliddir")) && EnsureWritableFolder(path, dialog, field);
}

void ApplyCaptureFileSettings(uint32_t formatId, int nameFormat, const QString& fileType, const QString* prefix) {
  CaptureFileSettings& s = TheCaptureFileSettings();
  if (prefix) s.prefix = *prefix;
  s.nameFormat = nameFormat;
  // Prefix and name format are stored before this return, so they take effect even without a
  // usable format.
  if (fileType.isEmpty() || formatId == 0) return;
  // Formats 17 and 66 change only the raw type, so the type for ordinary saves survives a raw
  // choice. An extension that fails its test leaves both types as they were.
  if (formatId == 17 || formatId == 66) {
    if (IsRawOrDngExtension(fileType)) s.rawFileType = fileType.toLower();
  } else if (IsSavableExtension(fileType)) {
    s.fileType = fileType;
  }
}

