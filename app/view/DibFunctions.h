// Plain functions on packed DIBs used by the view, the capture code, the open dialog and the
// clipboard commands (the message payload that carries a DIB to the main frame comes with them).
// Every function that returns an image returns a new block owned by the caller, or null. The
// previews, drawing, the reduction of deep samples and text burnt into images come with them
// from the core.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

#include <cstdint>
#include <cstdio>

#include "app/core/DibMessage.h"
#include "app/core/DibPreview.h"
#include "app/core/DibText.h"
#include "app/core/PackedDib.h"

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

// Writes the value's low 1, 2 or 4 bytes, the latter two big-endian when asked; other sizes
// write nothing and succeed.
bool WriteSizedValue(FILE* file, int size, bool bigEndian, uint32_t value);
// Exchanges row i with row height - 1 - i, in place.
void FlipDibRows(PackedDib* image);
