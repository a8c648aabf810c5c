// Texts burnt into a picture's pixels, compared with the same text drawn by Qt into a plain
// image: the burnt ink inside a box must match the drawing and not the drawing turned upside
// down or mirrored.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"

namespace burnt_text {

// A picture with texture in every channel, so that no drawn colour can pass for it by chance.
inline PackedDib* Textured(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = florix::DibRow(d, y) + 3 * x;
      p[0] = uint8_t(60 + (x * 7 + y * 3) % 50), p[1] = uint8_t(90 + (x * 5 + y * 11) % 40), p[2] = uint8_t(40 + (x + y * 7) % 60);
    }
  return d;
}

// Pixels of a box that are ink, cropped to the ink's own box.
struct Ink {
  int w = 0, h = 0;
  std::vector<uint8_t> on;
  int count = 0;
  bool At(int x, int y) const { return on[size_t(y) * size_t(w) + size_t(x)] != 0; }
};

inline Ink Cropped(int w, int h, const std::function<bool(int, int)>& ink) {
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (ink(x, y)) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  Ink out;
  if (x1 < 0) return out;
  out.w = x1 - x0 + 1, out.h = y1 - y0 + 1;
  out.on.assign(size_t(out.w) * size_t(out.h), 0);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (ink(x, y)) out.on[size_t(y - y0) * size_t(out.w) + size_t(x - x0)] = 1, ++out.count;
  return out;
}

// The burnt pixels inside `area` (picture pixels from the top-left): those `burnt` says are ink.
inline Ink BurntInk(const PackedDib* after, QRect area, const std::function<bool(const uint8_t*, int, int)>& burnt) {
  area &= QRect(0, 0, after->biWidth, after->biHeight);
  return Cropped(area.width(), area.height(), [&](int x, int y) {
    const int px = area.x() + x, py = area.y() + y;
    return burnt(florix::DibRow(after, py) + 3 * px, px, py);
  });
}

// The text as Qt draws it with the font into a plain image.
inline Ink QtInk(const QString& text, const QFont& font) {
  const QFontMetrics fm(font);
  const QSize size(fm.horizontalAdvance(text) + 8, fm.height() + 8);
  QImage plain(size, QImage::Format_RGB32);
  plain.fill(Qt::black);
  {
    QPainter p(&plain);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(4, 4), size - QSize(8, 8)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  return Cropped(size.width(), size.height(), [&](int x, int y) { return (plain.pixel(x, y) & 0xFFFFFF) != 0; });
}

// The share of ink pixels the two disagree on once `drawn` is laid over `burnt`'s box, as it is
// or turned: 0 for the same pixels, near 1 for unrelated ones.
inline double Disagreement(const Ink& burnt, const Ink& drawn, bool upsideDown, bool mirrored) {
  int differ = 0, either = 0;
  for (int y = 0; y < burnt.h; ++y)
    for (int x = 0; x < burnt.w; ++x) {
      int dx = x * drawn.w / burnt.w, dy = y * drawn.h / burnt.h;
      if (mirrored) dx = drawn.w - 1 - dx;
      if (upsideDown) dy = drawn.h - 1 - dy;
      const bool a = burnt.At(x, y), b = drawn.At(dx, dy);
      differ += a != b;
      either += a || b;
    }
  return either ? double(differ) / either : 1.0;
}

// The burnt text reads as Qt draws it, and not upside down or mirrored. `exact`: the same font
// at the same size, so the boxes agree to a pixel.
inline void ExpectReadsUpright(const Ink& burnt, const QString& text, const QFont& font, bool exact) {
  SCOPED_TRACE(text.toStdString());
  const Ink drawn = QtInk(text, font);
  ASSERT_GT(burnt.count, 10) << "no text burnt in";
  ASSERT_GT(drawn.count, 10);
  if (exact) {
    EXPECT_LE(std::abs(burnt.w - drawn.w), 1);
    EXPECT_LE(std::abs(burnt.h - drawn.h), 1);
  }
  const double upright = Disagreement(burnt, drawn, false, false);
  const double upsideDown = Disagreement(burnt, drawn, true, false);
  const double mirrored = Disagreement(burnt, drawn, false, true);
  const double turned = Disagreement(burnt, drawn, true, true);
  EXPECT_LT(upright, exact ? 0.12 : 0.3);
  EXPECT_GT(upsideDown, upright + 0.2);
  EXPECT_GT(mirrored, upright + 0.2);
  EXPECT_GT(turned, upright + 0.2);
}

inline bool Differs(const uint8_t* a, const uint8_t* b) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

}  // namespace burnt_text
