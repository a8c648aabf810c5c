/*
 * Builds the full path of a capture file from the naming record, the caller's arguments and the
 * current edition. MakeAutoCaptureFileName settles the folder, then the base name, then the
 * extension, takes the format's save defaults from the finished extension, and last looks for a
 * name no file has yet. An empty result means no folder could be had. The last name asked for and
 * its counter are shared between threads and are touched only under g_uniqueMutex.
 */
#include "app/shell/AutoCaptureNames.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

#include "app/widgets/FileNameUtils.h"
#include "app/shell/ImageFiles.h"
#include "app/core/Profile.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Fopsa.h"

namespace {

// The unique-name state shared by the save workers and the user-interface thread.
std::mutex g_uniqueMutex;
// The unnumbered name of the latest unique request; g_uniqueCounter is the next number to try for
// it. Both change together under the mutex.
QString g_lastBase;
int g_uniqueCounter = 0;

// The size test turns away an empty type and a lone dot before the format is asked for.
bool ExtensionCarriesBlock(const QString& dotted, uint64_t blockSize) {
  return dotted.size() > 1 && IsSavableImageFileName(dotted, blockSize);
}

QString Dotted(const QString& ext) { return ext.isEmpty() || ext.startsWith('.') ? ext : "." + ext; }

// Without a profile, or without the entry, BMP counts as not allowed.
bool BmpAllowed() { return Env().profile && Env().profile->GetInt("Auto", "BMP", 0) != 0; }

}  // namespace

QString MakeNumberedName(const QString& path, int n) {
  // The dot is looked for in the file name only: a dotted folder keeps its name.
  const qsizetype slash = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  // "C:/a.b/shot" has its last dot at 4 and its last slash at 6, so the number goes to the end:
  // "C:/a.b/shot(1)". "C:/a/shot.tif" with 2 becomes "C:/a/shot(2).tif".
  const qsizetype dot = path.lastIndexOf('.');
  if (dot > slash) return QString("%1(%2).%3").arg(path.left(dot)).arg(n).arg(path.mid(dot + 1));
  return QString("%1(%2)").arg(path).arg(n);
}

QString GetDefaultSaveExtension(uint64_t blockSize, bool useSaved) {
  const QString def = TheCaptureFileSettings().fileType;
  QString first = def;
  // A missing entry reads as empty, fails the size test below and so gives way to the default
  // type.
  if (useSaved && Env().profile) first = Env().profile->GetString("titleext", "save", QString()).trimmed();
  if (const QString e = Dotted(first); ExtensionCarriesBlock(e, blockSize)) return e;
  if (const QString e = Dotted(def); ExtensionCarriesBlock(e, blockSize)) return e;
  return Env().astronomy ? ".png" : ".jpg";
}

namespace {

// GetAutoSaveExtension for a file type and Auto\BMP given.
QString AutoSaveExtensionOf(const QString& fileType, bool bmpAllowed, uint64_t blockSize) {
  const QString ext = Dotted(fileType);
  // With no block to carry there is nothing to check, so the type is kept as it is, even bmp.
  if (blockSize == 0) return ext;
  const bool bmp = ext.compare(".bmp", Qt::CaseInsensitive) == 0;
  if (bmp && bmpAllowed) return ext;
  // GetDefaultSaveExtension without the saved extension: the type itself, else the fallback.
  return IsSavableImageFileName(ext, blockSize) ? ext : Env().astronomy ? ".png" : ".jpg";
}

}  // namespace

QString GetAutoSaveExtension(uint64_t blockSize) {
  return AutoSaveExtensionOf(TheCaptureFileSettings().fileType, BmpAllowed(), blockSize);
}

void FixAutoSaveFormat() {
  CaptureFileSettings& s = TheCaptureFileSettings();
  if (!BmpAllowed() && s.fileType.compare("bmp", Qt::CaseInsensitive) == 0) s.fileType = "tif";
}

QString MakeAutoCaptureFileName(const AutoCaptureNameArgs& a, FlorixOptions* options) {
  return MakeAutoCaptureFileName(TheCaptureFileSettings(), BmpAllowed(), a, options);
}

QString MakeAutoCaptureFileName(const CaptureFileSettings& set, bool bmpAllowed, const AutoCaptureNameArgs& a,
                                FlorixOptions* options) {
  const bool astronomy = Env().astronomy;

  // 1-2: folder and sub-folder, made when missing.
  QString folder = a.folder;
  if (folder.isEmpty()) {
    if (!GetOutputFolder(nullptr, folder, astronomy ? "Autoastro" : "Auto", false)) return {};
    folder = astronomy ? MakeSubfolderPath(folder, set.astroSubdir, set.currentTarget)
                       : AppendDateFolder(folder, set.autoSubdir);
  }
  while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) folder.chop(1);
  // An empty folder would put the file at the root, because a '/' is added in front of the name
  // below. mkpath also succeeds when the folder already exists.
  if (folder.isEmpty() || !QDir().mkpath(folder)) return {};

  // 3: base name. A title is a name, never a way into another folder.
  QString base = a.title.section('/', -1).section('\\', -1);
  // A title ending in a separator has nothing left here and is named like an untitled capture.
  if (base.isEmpty()) {
    // Four digits are a minimum: 7 gives "0007", 12345 stays whole.
    if (set.nameFormat > 5) base = QString::asprintf("%04u", a.number ? a.number : uint32_t(++g_untitledCounter));
    else base = FormatTimeStampName(set.nameFormat, a.time);
  }

  // 4-5: extension and path.
  const QString ext = AutoSaveExtensionOf(set.fileType, bmpAllowed, a.blockSize);
  QString name = folder + '/' + set.prefix + base;
  if (a.raw) {
    name += "." + (astronomy ? QString("fit") : set.rawFileType);
  } else if (a.deepColour) {
    // The block check above knows nothing of colour depth, so a type such as jpg is replaced by
    // tif here.
    const bool keep = ext.compare(".png", Qt::CaseInsensitive) == 0 ||
                      (astronomy && (ext.compare(".fit", Qt::CaseInsensitive) == 0 || ext.compare(".fits", Qt::CaseInsensitive) == 0));
    name += keep ? ext : QString(".tif");
  } else {
    name += ext;
  }

  // 6: the format's save defaults.
  if (options) {
    // Taken before numbering, which is harmless because MakeNumberedName keeps the extension.
    options->format = GetImageFormatByExtension(QFileInfo(name).suffix());
    if (options->format != 0) fopsa_get_default(options->format, options);
  }

  // 7: a name no file has yet.
  QString path = name;
  if (a.unique) {
    std::lock_guard<std::mutex> lock(g_uniqueMutex);
    // A repeated name goes on from the counter even if the earlier file is not on disk yet. Three
    // requests for "a.tif" in a row give "a.tif", "a(1).tif" and "a(2).tif", so two workers cannot
    // be handed the same path between naming and writing.
    if (path != g_lastBase) {
      g_lastBase = path;
      g_uniqueCounter = 1;
      while (QFileInfo::exists(path)) path = MakeNumberedName(g_lastBase, g_uniqueCounter++);
    } else {
      do path = MakeNumberedName(g_lastBase, g_uniqueCounter++);
      while (QFileInfo::exists(path));
    }
  } else {
    // Numbers are put on name, not on path, so they never pile up as "a(1)(2).tif".
    for (int n = 1; QFileInfo::exists(path); ++n) path = MakeNumberedName(name, n);
  }
  return path;
}
