// Demosaic conventions, the library's own bilinear interpolation, the border routine that
// every own demosaic runs first, and the IPP-backed conversions.
#pragma once

#include <cstdint>

#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/Pipeline.h"

// Border routine: the two outermost rows and columns of every own demosaic.
template <typename T>
void PlDemosaicBorder(unsigned pattern, const uint8_t* bayerTable, const T* raw, T* out,
                      int width, int height, unsigned bitDepth, unsigned channels,
                      bool upsideDown);

// Rows y0 to y1 - 1 of the border routine.
template <typename T>
void PlDemosaicBorderRows(unsigned pattern, const uint8_t* bayerTable, const T* raw, T* out, int width, int height,
                          unsigned bitDepth, unsigned channels, bool upsideDown, int y0, int y1);

// The own default interpolation; Bgr selects the output order.
template <typename T, bool Bgr>
void PlDemosaicLinear(unsigned pattern, const uint8_t* bayerTable, int width, int height,
                      const T* raw, T* out, unsigned bitDepth, unsigned channels,
                      bool upsideDown);

// The rows y0 to y1 - 1 (sensor rows) of PlDemosaicLinear, exactly as the whole-frame call
// makes them: bands of rows can be made apart, in any order, on any thread.
template <typename T, bool Bgr>
void PlDemosaicLinearRows(unsigned pattern, const uint8_t* bayerTable, int width, int height, const T* raw, T* out,
                          unsigned bitDepth, unsigned channels, bool upsideDown, int y0, int y1);

void PlDemosaicBorder8(unsigned pattern, const uint8_t* bayerTable, const uint8_t* raw,
                       uint8_t* out, int width, int height, unsigned bitDepth,
                       unsigned channels, bool upsideDown);
void PlDemosaicBorder16(unsigned pattern, const uint8_t* bayerTable, const uint16_t* raw,
                        uint16_t* out, int width, int height, unsigned bitDepth,
                        unsigned channels, bool upsideDown);
void PlDemosaicLinearBgr8(unsigned pattern, const uint8_t* bayerTable, int width, int height,
                          const uint8_t* raw, uint8_t* out, unsigned bitDepth,
                          unsigned channels, bool upsideDown);
void PlDemosaicLinearRgb8(unsigned pattern, const uint8_t* bayerTable, int width, int height,
                          const uint8_t* raw, uint8_t* out, unsigned bitDepth,
                          unsigned channels, bool upsideDown);
void PlDemosaicLinearBgr16(unsigned pattern, const uint8_t* bayerTable, int width, int height,
                           const uint16_t* raw, uint16_t* out, unsigned bitDepth,
                           unsigned channels, bool upsideDown);
void PlDemosaicLinearRgb16(unsigned pattern, const uint8_t* bayerTable, int width, int height,
                           const uint16_t* raw, uint16_t* out, unsigned bitDepth,
                           unsigned channels, bool upsideDown);

// Grid code rows of the IPP conversions: kIppGridRowA and kIppGridRowB (BayerLayout.h).

// IPP-backed conversions. They answer false when the image-primitive layer does not offer
// the conversion (or its scratch blocks are missing); the dispatcher then runs the library's
// own routine of the same mode.
bool PlDemosaicVngIpp8(Pipeline8& pl, unsigned pattern, int width, int height,
                       const uint8_t* raw, uint8_t* out);
bool PlDemosaicVngIpp16(Pipeline16& pl, unsigned pattern, int width, int height,
                        const uint16_t* raw, uint16_t* out);
bool PlDemosaicAhdIpp8(Pipeline8& pl, unsigned pattern, int width, int height,
                       const uint8_t* raw, uint8_t* out);
bool PlDemosaicAhdIpp16(Pipeline16& pl, unsigned pattern, int width, int height,
                        const uint16_t* raw, uint16_t* out);
// The bilinear path of mode 4 with IPP enabled.
bool PlDemosaicBilinearIpp8(Pipeline8& pl, unsigned pattern, int width, int height,
                            const uint8_t* raw, uint8_t* out);
bool PlDemosaicBilinearIpp16(Pipeline16& pl, unsigned pattern, int width, int height,
                             const uint16_t* raw, uint16_t* out);

// Sizes of the IPP scratch blocks for the model's largest frame.
size_t PlDemosaicTempBytes(uint32_t maxWidth, uint32_t maxHeight, unsigned sampleBytes);
size_t PlDemosaicWorkBytes(uint32_t maxWidth, uint32_t maxHeight, unsigned sampleBytes);
