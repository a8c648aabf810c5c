// Mirroring, rotation, resizing and cropping. All return 1 on success and 0 on failure, leaving
// the image as it was.
#pragma once

#include <cstdint>

#include "app/core/PackedDib.h"

int DibFlipHorizontal(PackedDib* image);
int DibFlipVertical(PackedDib* image);
// Clockwise by right angles into a new block; 1, 4, 8 and 24 bits.
int DibRotate90(PackedDibSlot slot);
int DibRotate180(PackedDibSlot slot);
int DibRotate270(PackedDibSlot slot);
// Positive angles turn the picture clockwise; quality 0 bilinear, else bicubic. Angles within
// 0.01 of 0 do nothing (0); near 90, 180 and 270 take the exact paths. 1, 4, 8, 24 bits.
int DibRotate(PackedDibSlot slot, int quality, float angle);
// method 1 bilinear, any other bicubic in the own resampler; 24-bit and deep-colour images go to
// the image processing library first with the method as it is.
int DibResize(PackedDibSlot slot, int width, int height, int method);
// Keeps the inclusive rectangle (top-left origin); 1, 4, 8, 24 bits and deep colour.
int DibCrop(PackedDibSlot slot, const RECT& rect);

// Cubic convolution weight with a = -1, single precision.
float BicubicWeight(float t);
// One destination pixel of a 1-, 4-, 8- or 24-bit image interpolated at source position (x, y)
// (x0 = floor, limited to the image; fx, fy the fractions of the unlimited position). Palette
// images interpolate the table colours and take the nearest entry. bicubic false: bilinear.
void DibResamplePixel(const PackedDib* source, float x, float y, bool bicubic, uint8_t* dstRow, size_t dstX);
// One destination pixel (row i in memory order, column j) of a rotation; keeps the fill when the
// source position lies outside.
void DibRotatePixel(const PackedDib* source, int newWidth, int newHeight, float c, float s, size_t i, size_t j,
                    bool bicubic, uint8_t* dstRow);
