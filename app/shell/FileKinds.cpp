/*
 * Sorts files into kinds by the suffix of their name alone, ignoring case and without opening
 * them.
 */
#include "app/shell/FileKinds.h"

#include <QFileInfo>

namespace {

// The suffix is what follows the last dot: "a.b.TIF" gives "TIF" and matches "tif". A name without
// one matches no list.
bool HasSuffix(const QString& path, std::initializer_list<const char*> list) {
  const QString suffix = QFileInfo(path).suffix();
  if (suffix.isEmpty()) return false;
  for (const char* s : list)
    if (suffix.compare(QLatin1String(s), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

bool KnownImageExtension(const QString& path) {
  return HasSuffix(path, {"bmp", "dib", "png", "jpg", "jpeg", "jpe", "tif", "tiff"});
}

bool MatchesEditionPattern(const QString& path, bool astronomy) {
  return astronomy ? HasSuffix(path, {"ser", "fits", "fit"}) : HasSuffix(path, {"tft"});
}

bool IsDroppableFileName(const QString& path) {
  return HasSuffix(path, {"wmv", "asf", "avi", "mp4", "m4v", "3gp", "3g2", "3gp2", "3gpp", "mov", "mkv", "flv", "rm",
                          "rmvb", "264", "h264", "265", "h265"});
}

// Video files are not included; they have their own test above.
bool IsOpenableFile(const QString& path, bool astronomy) {
  return KnownImageExtension(path) || MatchesEditionPattern(path, astronomy);
}
