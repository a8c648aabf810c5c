// Image files by name: the file-format table and its queries, the Open dialog's filter, path
// comparison, and saving an image with the capture settings.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/core/PackedDib.h"
#include "platform/florix/Florix.h"

class Profile;

// One file: equal texts, or the same canonical path (case counts). Addresses compare as text.
bool SameFilePath(const QString& a, const QString& b);

// File formats.
struct FileFormatRow {
  QString extension, description, name;
  uint32_t enabled;
};
// Edition rows first, then one per library extension; enable flags from section filefmt.
void BuildFileFormatTable(Profile* profile, bool astronomy);
const std::vector<FileFormatRow>& FileFormatTable();
// Format id of the FITS row (astronomy edition).
constexpr uint32_t kFitsFormatId = 65;
// Sets the browse flag of a row (the profile follows at exit); a row past the end is ignored.
void SetFileFormatEnabled(size_t row, uint32_t enabled);
uint32_t GetImageFormatByExtension(const QString& extension);
bool IsFileFormatEnabled(const QString& extension);
bool IsRawOrDngExtension(const QString& extension);
bool IsSavableExtension(const QString& extension);

// File > Open filter: pairs of name and patterns, the all-supported list and its position.
struct OpenFilter {
  std::vector<std::pair<QString, QString>> entries;
  QString allSupported;
  int selected = 0;
  // "name (patterns);;..." for a file dialog.
  QString DialogFilter() const;
};
OpenFilter BuildOpenFilter();

HRESULT SaveImageWithMetadata(const QString& path, const PackedDib* image, FlorixOptions* options, bool showWait);
