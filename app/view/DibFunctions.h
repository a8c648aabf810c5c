// Plain functions on packed DIBs used by the view, the capture code, the open dialog and the
// clipboard commands (the message payload that carries a DIB to the main frame comes with them).
// Every function that returns an image returns a new block owned by the caller, or null.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdio>

#include "app/core/DibMessage.h"
#include "app/core/PackedDib.h"

class QColor;
class QPainter;

// A preview of a bitmap, an embedded-JPEG container or a bzip2-compressed bitmap; null when
// the file is none of these or is damaged.
PackedDib* LoadPreviewDib(const QString& path);
// Reads a bzip2-compressed bitmap from the start of the open file.
PackedDib* ReadBzip2Bmp(FILE* file);
// Reads `count` bytes at the file's position (a JPEG) and opens them from memory with the image
// file library (`quick` asks for the image only).
PackedDib* LoadEmbeddedJpeg(FILE* file, uint32_t count, bool quick);

// Puts the text on the clipboard; false for a null text or without a clipboard.
bool CopyTextToClipboard(const char16_t* text);
// The Windows clipboard format of a packed DIB, as Qt names it.
extern const char* const kDibMime;
// The standard packed DIB of a clipboard DIB block (header, colour table, masks and rows
// checked against the block; top-down rows flipped; bit fields rendered; 32 bits to 24), or null.
PackedDib* DibFromClipboardBlock(const void* data, size_t size);
// A 24-bit rendering of a clipboard DIB whose pixels use bit fields (16 or 32 bits); null when
// the image is not such a DIB.
PackedDib* ConvertClipboardDib(const BITMAPINFOHEADER* image, size_t bytes);
// A 1-, 4- or 8-bit image with colours-used 0 gets 2, 16 or 256.
void FixColourCount(PackedDib* image);
// Takes over an image of the image file library: a copy in our heap; the library's image is
// freed in every case.
PackedDib* CopyLibraryImageToDib(BITMAPINFOHEADER* libraryImage);

// State of text rendering into images: the font of the menus, without antialiasing.
struct DibTextRender {
  PackedDib* image = nullptr;
  QFont font;
  bool valid = false;
};
DibTextRender BeginDibTextRender(PackedDib* image);
// Draws the text centred on (x, y) (stored row order), in `colour` (0x00BBGGRR), or inverting
// (exclusive or with white); parts outside the image are skipped.
void DrawTextIntoDib(const QString& text, int x, int y, uint32_t colour, bool invert, PackedDib* image,
                     const DibTextRender& render);

// Writes the value's low 1, 2 or 4 bytes, the latter two big-endian when asked; other sizes
// write nothing and succeed.
bool WriteSizedValue(FILE* file, int size, bool bigEndian, uint32_t value);
// Exchanges row i with row height - 1 - i, in place.
void FlipDibRows(PackedDib* image);
// 8-bit copy with the identity grey table of a 9..16-bit grey image.
PackedDib* ConvertGrey16DibTo8(const PackedDib* image);
