/*
 * Answers questions about image files from their names and saves images through Florix. The
 * extension queries drop a leading dot, compare without regard to case and test the edition's own
 * formats before the shared table. BuildOpenFilter walks the same table to make the Open dialog's
 * choices, which DialogFilter turns into Qt's filter text. Results depend on Env().astronomy, so
 * the environment must be set up first.
 */
#include "app/shell/ImageFiles.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdlib>

#include "app/widgets/FileNameUtils.h"
#include "app/core/Profile.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"

namespace {

QString BareExtension(QString ext) {
  if (ext.startsWith('.')) ext.remove(0, 1);
  return ext;
}

bool IsWebAddress(const QString& path) { return path.indexOf("://") > 1 && !path.startsWith('/'); }

}  // namespace

bool SameFilePath(const QString& a, const QString& b) {
  if (a == b) return true;
  if (IsWebAddress(a) || IsWebAddress(b)) return false;
  // File names are case-sensitive here: A.bmp and a.bmp are two files.
  const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
  // canonicalFilePath is empty for a file that does not exist; without this test two different
  // missing files would count as one.
  return !ca.isEmpty() && ca == cb;
}

// ---- File formats -----------------------------------------------------------------------------

uint32_t GetImageFormatByExtension(const QString& extension) {
  const QString ext = BareExtension(extension);
  if (ext.isEmpty()) return 0;
  if (Env().astronomy && (ext.compare("fit", Qt::CaseInsensitive) == 0 || ext.compare("fits", Qt::CaseInsensitive) == 0))
    return kFitsFormatId;
  // Tested before the table, so this answer wins over an entry there for the same extension.
  if (!Env().astronomy && ext.compare("raw", Qt::CaseInsensitive) == 0) return 66;
  for (const FlorixExt* e = Florix_ExtFmt(); e->extension; ++e)
    if (ext.compare(e->extension, Qt::CaseInsensitive) == 0) return e->format;
  return 0;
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
  // Qt separates patterns by spaces, so "*.fit;*.fits" becomes "*.fit *.fits". The copy keeps the
  // stored entry unchanged.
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
  // Taken before the push, so the size is the index of the next entry: after 12 formats it is 12.
  f.selected = int(f.entries.size());
  f.entries.push_back({LoText("ids_allsupported"), f.allSupported});
  f.entries.push_back({LoText("ids_allfiles"), "*.*"});
  return f;
}

HRESULT SaveImageWithMetadata(const QString& path, const PackedDib* image, FlorixOptions* options, bool showWait) {
  // The limit is 5,242,880 pixels, so 2560 x 2048 just misses the wait cursor. The absolute values
  // matter because a top-down DIB has a negative height.
  const bool wait = showWait && image && uint64_t(std::abs(image->biWidth)) * uint64_t(std::abs(image->biHeight)) > 0x500000;
  if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
  // Changes the caller's options in place, and only ever clears the flag; options must not be null
  // when the setting is 0.
  if (Env().profile && Env().profile->GetInt("Settings", "CaptureMono", 1) == 0) options->monochrome = 0;
  const std::u16string wide = path.toStdU16String();
  const HRESULT hr = Florix_Save(wide.c_str(), image, options);
  if (wait) QApplication::restoreOverrideCursor();
  return hr;
}
