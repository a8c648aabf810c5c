#include "app/shell/AutoCaptureNames.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

#include "app/browse/FileNameUtils.h"
#include "app/shell/ImageOpening.h"
#include "app/shell/Profile.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Fopsa.h"

namespace {

// The unique-name state shared by the save workers and the user-interface thread.
std::mutex g_uniqueMutex;
QString g_lastBase;
int g_uniqueCounter = 0;

QString DefaultOutputFolder(const char* section, bool create) {
  const QString def = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QString folder = Env().profile ? Env().profile->GetString(section, "Path", QString()).trimmed() : QString();
  if (folder.isEmpty()) folder = def;
  if (folder.isEmpty()) return {};
  // A typed trailing separator would double the one the names are joined with.
  folder = QDir::cleanPath(folder);
  if (create && !QDir().mkpath(folder)) return {};
  return folder;
}

QDateTime Now() {
  const AutoNameSeams& s = TheAutoNameSeams();
  return s.now ? s.now() : QDateTime::currentDateTime();
}

bool ExtensionCarriesBlock(const QString& dotted, uint64_t blockSize) {
  return dotted.size() > 1 && IsSavableImageFileName(dotted, blockSize);
}

QString Dotted(const QString& ext) { return ext.isEmpty() || ext.startsWith('.') ? ext : "." + ext; }

bool BmpAllowed() { return Env().profile && Env().profile->GetInt("Auto", "BMP", 0) != 0; }

}  // namespace

AutoNameSettings& TheAutoNameSettings() {
  static AutoNameSettings s;
  return s;
}

AutoNameSeams& TheAutoNameSeams() {
  static AutoNameSeams s;
  return s;
}

QString AutoOutputFolder(const char* section, bool create) {
  const AutoNameSeams& s = TheAutoNameSeams();
  return s.outputFolder ? s.outputFolder(section, create) : DefaultOutputFolder(section, create);
}

QString FormatTimeStampName(int pattern, const QDateTime* time) {
  const QDateTime t = time ? *time : Now();
  const QDate d = t.date();
  const QTime c = t.time();
  const unsigned Y = unsigned(d.year()), y = Y % 100, M = unsigned(d.month()), D = unsigned(d.day());
  const unsigned h = unsigned(c.hour()), m = unsigned(c.minute()), s = unsigned(c.second()), ms = unsigned(c.msec());
  switch (pattern) {
    case 0: return QString::asprintf("%02u%02u%02u%02u%02u%02u", y, M, D, h, m, s);
    case 1: return QString::asprintf("%04u%02u%02u%02u%02u%02u", Y, M, D, h, m, s);
    case 2: return QString::asprintf("%02u-%02u-%02u-%02u-%02u-%02u", y, M, D, h, m, s);
    case 3: return QString::asprintf("%04u-%02u-%02u-%02u-%02u-%02u", Y, M, D, h, m, s);
    case 4: return QString::asprintf("%04u%02u%02u%02u%02u%02u%03u", Y, M, D, h, m, s, ms);
    default: return QString::asprintf("%04u-%02u-%02u-%02u-%02u-%02u-%03u", Y, M, D, h, m, s, ms);
  }
}

QString MakeNumberedName(const QString& path, int n) {
  // The dot is looked for in the file name only: a dotted folder keeps its name.
  const qsizetype slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const qsizetype dot = path.lastIndexOf('.');
  if (dot > slash) return QString("%1(%2).%3").arg(path.left(dot)).arg(n).arg(path.mid(dot + 1));
  return QString("%1(%2)").arg(path).arg(n);
}

QString GetDefaultSaveExtension(uint64_t blockSize, bool useSaved) {
  const QString def = TheAutoNameSettings().ext;
  QString first = def;
  if (useSaved && Env().profile) first = Env().profile->GetString("titleext", "save", QString()).trimmed();
  if (const QString e = Dotted(first); ExtensionCarriesBlock(e, blockSize)) return e;
  if (const QString e = Dotted(def); ExtensionCarriesBlock(e, blockSize)) return e;
  return Env().astronomy ? ".png" : ".jpg";
}

QString GetAutoSaveExtension(uint64_t blockSize) {
  const QString ext = Dotted(TheAutoNameSettings().ext);
  if (blockSize == 0) return ext;
  const bool bmp = ext.compare(".bmp", Qt::CaseInsensitive) == 0;
  if (bmp && BmpAllowed()) return ext;
  return IsSavableImageFileName(ext, blockSize) ? ext : GetDefaultSaveExtension(blockSize, false);
}

void FixAutoSaveFormat() {
  AutoNameSettings& s = TheAutoNameSettings();
  if (!BmpAllowed() && s.ext.compare("bmp", Qt::CaseInsensitive) == 0) s.ext = "tif";
}

QString MakeAutoCaptureFileName(const AutoCaptureNameArgs& a, FlorixOptions* options) {
  const AutoNameSettings& set = TheAutoNameSettings();
  const AutoNameSeams& seams = TheAutoNameSeams();
  const bool astronomy = Env().astronomy;

  // 1-2: folder and sub-folder, made when missing.
  QString folder = a.folder;
  if (folder.isEmpty()) {
    const char* section = astronomy ? "Autoastro" : "Auto";
    folder = AutoOutputFolder(section, false);
    if (astronomy) {
      if (seams.subfolderPath) folder = seams.subfolderPath(folder, set.autoastroSubdir);
    } else if (seams.appendDateFolder) {
      folder = seams.appendDateFolder(folder, set.autoSubdir);
    }
  }
  while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) folder.chop(1);
  if (folder.isEmpty() || !QDir().mkpath(folder)) return {};

  // 3: base name. A title is a name, never a way into another folder.
  QString base = a.title.section('/', -1).section('\\', -1);
  if (base.isEmpty()) {
    if (set.filenameFormat > 5) base = QString::asprintf("%04u", a.number ? a.number : uint32_t(++g_untitledCounter));
    else base = FormatTimeStampName(set.filenameFormat, a.time);
  }

  // 4-5: extension and path.
  const QString ext = GetAutoSaveExtension(a.blockSize);
  QString name = folder + '/' + set.title + base;
  if (a.raw) {
    name += "." + (astronomy ? QString("fit") : set.raw);
  } else if (a.deepColour) {
    const bool keep = ext.compare(".png", Qt::CaseInsensitive) == 0 ||
                      (astronomy && (ext.compare(".fit", Qt::CaseInsensitive) == 0 || ext.compare(".fits", Qt::CaseInsensitive) == 0));
    name += keep ? ext : QString(".tif");
  } else {
    name += ext;
  }

  // 6: the format's save defaults.
  if (options) {
    options->format = GetImageFormatByExtension(QFileInfo(name).suffix());
    if (options->format != 0) fopsa_get_default(options->format, options);
  }

  // 7: a name no file has yet.
  QString path = name;
  if (a.unique) {
    std::lock_guard<std::mutex> lock(g_uniqueMutex);
    if (path != g_lastBase) {
      g_lastBase = path;
      g_uniqueCounter = 1;
      while (QFileInfo::exists(path)) path = MakeNumberedName(g_lastBase, g_uniqueCounter++);
    } else {
      do path = MakeNumberedName(g_lastBase, g_uniqueCounter++);
      while (QFileInfo::exists(path));
    }
  } else {
    for (int n = 1; QFileInfo::exists(path); ++n) path = MakeNumberedName(name, n);
  }
  return path;
}
