// The image processing library: the calls the application makes, over OpenCV.
#pragma once

#include <cstdint>

extern "C" {

// Demosaics a raw Bayer frame. input: width x height samples, top-down, one byte each for a
// bit depth up to 8, else two (little-endian, the low `bitDepth` bits used). output: a bottom-up
// picture of B, G, R samples, rows padded to 4 bytes; 8-bit samples for a bit depth up to 8,
// else 16-bit samples scaled to the full 16-bit range. fourcc names the 2x2 cell column by
// column ("RGGB", "GBRG", "BGGR", "GRBG"). method: 0 bilinear, 1 variable number of gradients
// (8-bit only; deeper frames are done bilinear), 2 edge-aware. flags: 0.
// 0 on success, negative for arguments it cannot take.
int graventa_demosaic(const void* input, void* output, int width, int height, int bitDepth, unsigned fourcc,
                      int flags, int method);
}
