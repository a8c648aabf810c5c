// Text and fill helpers of the measurement and annotation drawing.
#pragma once

#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>

class QPainter;

// A single-line font of the family and weight (100..900). A negative size is pixels (its absolute
// value); otherwise points, converted at the screen's DPI (size x DPI / 72).
QFont CreateDWriteTextFormat(const QString& family, int weight, float size);
// Width and height of the text in that font, each rounded up to whole pixels.
QSize MeasureDWriteText(const QString& text, const QFont& format);
// A measured size rounded up in each axis.
QSize RoundUpSize(QSizeF size);
// Fills the rectangle with a 0x00BBGGRR colour, opaque.
void FillD2DRectangle(QPainter& painter, const QRectF& rect, uint32_t colorRef);
