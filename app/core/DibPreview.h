// Reading and drawing packed DIBs where no window is needed: the previews of bitmaps and
// embedded-JPEG containers, the copy of an image of the image file library, drawing a part of an
// image, and reducing deep samples to 8 bits. Every function that returns an image returns a new
// block owned by the caller, or null.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdio>

#include "app/core/PackedDib.h"

class QPainter;

// Draws the source rectangle of the image (DIB coordinates: y counted from the bottom row, as
// the stretch blit takes them) into the destination rectangle without smoothing. Returns the
// number of rows drawn; 0 for a null image or an empty rectangle. With a valid background, a
// 32-bit image with alpha is blended over that colour; without one its alpha is ignored.
int DrawDib(const PackedDib* image, QPainter& painter, const QRect& dst, const QRect& src,
            const QColor& background = QColor());

// A preview of a bitmap, an embedded-JPEG container or a bzip2-compressed bitmap; null when
// the file is none of these or is damaged.
PackedDib* LoadPreviewDib(const QString& path);
// Reads a bzip2-compressed bitmap from the start of the open file.
PackedDib* ReadBzip2Bmp(FILE* file);
// Reads `count` bytes at the file's position (a JPEG) and opens them from memory with the image
// file library (`quick` asks for the image only).
PackedDib* LoadEmbeddedJpeg(FILE* file, uint32_t count, bool quick);
// Takes over an image of the image file library: a copy in our heap; the library's image is
// freed in every case.
PackedDib* CopyLibraryImageToDib(BITMAPINFOHEADER* libraryImage);

bool IsHighBitColorDib(const BITMAPINFOHEADER* header);
// 24-bit copy of a deep colour image (each sample shifted right by bits/3 - 8).
PackedDib* ConvertHighBitDibTo24(const PackedDib* image);
// 8-bit copy with the identity grey table of a 9..16-bit grey image.
PackedDib* ConvertGrey16DibTo8(const PackedDib* image);
// Region of a deep colour (to 24 bits) or 9..16-bit grey image (to 8 bits, grey table) with
// each sample shifted down to its top 8 bits; `src` in stored (bottom-up) coordinates; null for
// other images.
PackedDib* ReduceDibRegion(const PackedDib* image, const QRect& src);
