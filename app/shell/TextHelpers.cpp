/*
 * Builds fonts sized in pixels, measures text with them in whole pixels and fills rectangles from
 * packed colours.
 */
#include "app/shell/TextHelpers.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "app/core/Dpi.h"
#include "app/widgets/Styles.h"

QFont CreateDWriteTextFormat(const QString& family, int weight, float size) {
  QFont font(family);
  font.setWeight(QFont::Weight(weight));
  font.setStyle(QFont::StyleNormal);
  font.setStretch(QFont::Unstretched);
  // At 96 DPI, 9 points give 9 x 96 / 72 = 12 pixels; -15 gives 15 pixels at any DPI.
  const double px = size < 0 ? -double(size) : double(size) * ScreenDpi() / 72.0;
  // At least 1, because Qt refuses a pixel size of zero or less.
  font.setPixelSize(std::max(1, int(std::lround(px))));
  return font;
}

QSize RoundUpSize(QSizeF size) { return QSize(int(std::ceil(size.width())), int(std::ceil(size.height()))); }

QSize MeasureDWriteText(const QString& text, const QFont& format) {
  // No wrapping: only the text's own line breaks start new lines.
  return RoundUpSize(QFontMetricsF(format).size(0, text));
}

void FillD2DRectangle(QPainter& painter, const QRectF& rect, uint32_t colorRef) {
  painter.fillRect(rect, FromColorRef(colorRef));
}
