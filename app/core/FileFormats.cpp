/*
 * Keeps one process-wide table of image extensions, which BuildFileFormatTable refills from the
 * profile and the image library and the other functions read or change in place. Until it is first
 * built it is empty, and no extension counts as enabled.
 */
#include "app/core/FileFormats.h"

#include "app/core/Profile.h"
#include "platform/florix/Florix.h"

namespace {

std::vector<FileFormatRow>& Formats() {
  static std::vector<FileFormatRow> formats;
  return formats;
}

}  // namespace

void BuildFileFormatTable(Profile* profile, bool astronomy) {
  std::vector<FileFormatRow>& formats = Formats();
  formats.clear();
  auto add = [&](const QString& ext, const QString& desc, const QString& name) {
    // Rows past the 127th are dropped; the edition's rows are added first and so always fit.
    if (formats.size() >= 127) return;
    const uint32_t on = profile ? uint32_t(profile->GetInt("filefmt", ext.toUtf8().constData(), 1)) : 1;
    formats.push_back({ext, desc, name, on});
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

const std::vector<FileFormatRow>& FileFormatTable() { return Formats(); }

void SetFileFormatEnabled(size_t row, uint32_t enabled) {
  if (row < Formats().size()) Formats()[row].enabled = enabled;
}

bool IsFileFormatEnabled(const QString& extension) {
  const QString ext = extension.startsWith('.') ? extension.mid(1) : extension;
  // The first match decides: should the library also list "fits", the astronomy row added earlier
  // wins.
  for (const FileFormatRow& r : Formats())
    if (r.extension.compare(ext, Qt::CaseInsensitive) == 0) return r.enabled != 0;
  return false;
}
