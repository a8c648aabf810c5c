// Image files by name: the queries of the file-format table, the Open dialog's filter, path
// comparison, and saving an image with the capture settings.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/core/FileFormats.h"
#include "app/core/PackedDib.h"
#include "platform/florix/Florix.h"

class Profile;

// One file: equal texts, or the same canonical path (case counts). Addresses compare as text.
bool SameFilePath(const QString& a, const QString& b);

// File formats (the table itself is the core's).
uint32_t GetImageFormatByExtension(const QString& extension);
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
