// The image processing library: the calls the application makes, over OpenCV.
#pragma once

#include <cstdint>

extern "C" {

// Demosaics a raw Bayer frame. input: width x height samples, top-down, one byte each for a
// bit depth up to 8, else two (little-endian, the low `bitDepth` bits used). output: a bottom-up
// picture of B, G, R samples, rows padded to 4 bytes; 8-bit samples for a bit depth up to 8,
// else 16-bit samples scaled to the full 16-bit range. grid names the 2x2 cell at the mosaic's
// origin, row by row, as the image primitives' grid code (0 BGGR, 1 RGGB, 2 GBRG, 3 GRBG): the
// caller maps its own layout names. method: 0 bilinear, 1 variable number of gradients (8-bit
// only; deeper frames are done bilinear), 2 edge-aware. flags: 0.
// 0 on success, negative for arguments it cannot take.
int graventa_demosaic(const void* input, void* output, int width, int height, int bitDepth, int grid, int flags,
                      int method);

// Resizes a packed device-independent bitmap (40-byte header, bottom-up rows padded to 4 bytes)
// into a destination block whose header (width, height) the caller has filled and whose pixels
// are allocated. 24-bit blue, green, red bytes, or deep colour (30, 33, 36, 42, 48 bits: three
// 16-bit samples), the destination with the source's kind of pixel. Only the destination's pixels
// are written. method: -1 automatic (this library's choice: area averaging when neither side
// grows, bicubic otherwise), 1 bilinear, 2 bicubic, 3 area, 4 Lanczos.
// 0 on success, negative for what it cannot take.
int graventa_resizeV1(const void* source, void* destination, int method);

// The image library's own accelerated code paths: 1 when in use, 0 when off.
int tarsk_get_ipp();
void tarsk_set_ipp(int on);
}
