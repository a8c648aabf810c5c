// Text burnt into the pixels of a packed DIB (the labels of counted objects): the menus' font
// without antialiasing, drawn in a colour or by exclusive or with white.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>

struct PackedDib;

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
