// Colour references (0x00BBGGRR, red in the low byte) as the profile and the records keep them.
#pragma once

#include <QColor>

#include <cstdint>

using COLORREF = uint32_t;

inline COLORREF ToColorRef(const QColor& c) {
  return static_cast<COLORREF>(c.red() | (c.green() << 8) | (c.blue() << 16));
}
inline QColor FromColorRef(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
