// Straightforward versions of the own VNG, edge-directed and AHD demosaics, written pixel by
// pixel as the algorithms read. The fast library routines must give the same output bit for
// bit; the demosaic benchmark also times them as the baseline.
#pragma once

#include <cstdint>

namespace ref {

template <typename T>
void Vng(uint8_t pattern, const uint8_t* bayerChannel, int width, int height, const T* raw, T* out,
         uint8_t bitDepth, uint8_t channels, uint8_t upsideDown);
template <typename T>
void Edge(uint8_t pattern, const uint8_t* bayerChannel, int width, int height, const T* raw, T* out,
          uint8_t bitDepth, uint8_t channels, uint8_t upsideDown);
// rIndex: the output sample that holds red (2 for B,G,R). Allocates its working images per call.
// Without refine the median pass on the colour differences is left out (for quality figures).
template <typename T>
void Ahd(uint8_t bitDepth, int rIndex, uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
         const T* raw, T* out, uint8_t channels, uint8_t upsideDown, bool refine = true);

}  // namespace ref
