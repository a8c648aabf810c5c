/*
 * Qt draws the text white on black into a mask, then each lit mask pixel is written straight into
 * the image's rows. A render state begun with a null image stays invalid, and drawing with it does
 * nothing. Only 24-bit and deep colour images are changed.
 */
#include "app/core/DibText.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <algorithm>

#include "app/core/PackedDib.h"
#include "platform/florix/DibBlock.h"

DibTextRender BeginDibTextRender(PackedDib* image) {
  DibTextRender r;
  if (!image) return r;
  r.image = image;
  r.font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  r.font.setStyleStrategy(QFont::NoAntialias);
  r.valid = true;
  return r;
}

void DrawTextIntoDib(const QString& text, int x, int y, uint32_t colour, bool invert, PackedDib* image,
                     const DibTextRender& render) {
  if (!image || !render.valid || text.isEmpty()) return;
  const unsigned bits = image->biBitCount;
  if (bits != 24 && !florix::IsDeepColourBits(bits)) return;
  QFontMetrics fm(render.font);
  // At least 1 x 1, since a QImage without area has no pixels to paint on.
  const QSize size(std::max(1, fm.horizontalAdvance(text)), std::max(1, fm.height()));
  QImage mask(size, QImage::Format_RGB32);
  mask.fill(Qt::black);
  {
    // The inner block ends the painter before the mask's pixels are read.
    QPainter p(&mask);
    p.setFont(render.font);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  if (invert) colour = 0x00FFFFFF;
  const uint8_t r = uint8_t(colour), g = uint8_t(colour >> 8), b = uint8_t(colour >> 16);
  // Centred on y = 100, a 16-row mask gets top 92: mask row 0 goes to stored row 107, row 15 to
  // row 92.
  const int left = x - size.width() / 2, top = y - size.height() / 2;
  // Brings 8-bit colour values up to the sample depth: 48 bits give a scale of 256, so 255 becomes
  // 65280.
  const unsigned scale = florix::IsDeepColourBits(bits) ? 1u << (bits / 3 - 8) : 1;
  for (int my = 0; my < size.height(); ++my) {
    // The position is in stored row order, bottom row first: the glyph's top row is the
    // rectangle's last stored row.
    const int row = top + size.height() - 1 - my;
    if (row < 0 || row >= image->biHeight) continue;
    uint8_t* d = image->Bits() + size_t(row) * image->Stride();
    const QRgb* m = reinterpret_cast<const QRgb*>(mask.constScanLine(my));
    for (int mx = 0; mx < size.width(); ++mx) {
      const int col = left + mx;
      if (col < 0 || col >= image->biWidth) continue;
      // Pixels with no channel at full 255 are skipped, which keeps the edges hard.
      if (qRed(m[mx]) != 255 && qGreen(m[mx]) != 255 && qBlue(m[mx]) != 255) continue;
      if (bits == 24) {
        uint8_t* p = d + 3 * size_t(col);
        if (invert) p[0] ^= b, p[1] ^= g, p[2] ^= r;
        else p[0] = b, p[1] = g, p[2] = r;
      } else {
        uint16_t* p = reinterpret_cast<uint16_t*>(d) + 3 * size_t(col);
        const uint16_t v[3] = {uint16_t(b * scale), uint16_t(g * scale), uint16_t(r * scale)};
        for (int c = 0; c < 3; ++c) p[c] = invert ? uint16_t(p[c] ^ v[c]) : v[c];
      }
    }
  }
}
