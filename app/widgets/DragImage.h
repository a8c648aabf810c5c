// Dragging an image out of a window (the undo history and the thumbnail strip): a copy of the
// packed DIB travels as an image and as BMP file bytes, and the drag only ever copies.
#pragma once

#include <Qt>

struct PackedDib;
class QMimeData;
class QWidget;

// New mime data holding a copy of the image ("image/bmp" bytes and an image); null for no image.
QMimeData* MakeImageMimeData(const PackedDib* image);
// Runs a copy-only drag of the image from the widget; the action the drop took.
Qt::DropAction StartImageDrag(QWidget* source, const PackedDib* image);
