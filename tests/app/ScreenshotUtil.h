// What the screenshot tests check of a picture.
#pragma once

#include <QImage>

#include <unordered_set>

// Distinct colours of a picture (counted up to a limit): a blank screenshot has very few.
inline size_t DistinctColours(const QImage& picture) {
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  std::unordered_set<QRgb> seen;
  for (int y = 0; y < img.height() && seen.size() < 1024; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    seen.insert(line, line + img.width());
  }
  return seen.size();
}
