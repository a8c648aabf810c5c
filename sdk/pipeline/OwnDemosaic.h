// The library's own VNG, edge-directed and AHD demosaics. Each is one template over the
// sample type; the named members are what the demosaic dispatcher calls. The B,G,R and R,G,B
// members compute the same function: every sample index comes from bayerChannel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "sdk/pipeline/SampleOps.h"

// Output row stride in samples (rows padded to 4 bytes) and the largest sample value.
template <typename T>
inline size_t PlOutStride(int width, int channels) {
  return RowStride<T>(static_cast<size_t>(width) * static_cast<size_t>(channels));
}
template <typename T>
inline int PlSampleMax(int bitDepth) {
  return static_cast<int>(MaxOfBits<T>(static_cast<unsigned>(bitDepth < 8 ? 8 : (bitDepth > 16 ? 16 : bitDepth))));
}

// A sum clamped to 0 .. max.
inline int PlClamp(int v, int max) { return v < 0 ? 0 : (v > max ? max : v); }

template <typename T>
void PlDemosaicVng(uint8_t pattern, const uint8_t* bayerChannel, int width, int height, const T* raw,
                   T* out, uint8_t bitDepth, uint8_t channels, uint8_t upsideDown);
// Rows y0 to y1 - 1 of PlDemosaicVng, exactly as the whole-frame call makes them (each row reads
// the raw rows two above and below it and writes only itself).
template <typename T>
void PlDemosaicVngRows(uint8_t pattern, const uint8_t* bayerChannel, int width, int height, const T* raw, T* out,
                       uint8_t bitDepth, uint8_t channels, uint8_t upsideDown, int y0, int y1);
template <typename T>
void PlDemosaicEdge(uint8_t pattern, const uint8_t* bayerChannel, int width, int height, const T* raw,
                    T* out, uint8_t bitDepth, uint8_t channels, uint8_t upsideDown);

void PlDemosaicVngBgr8(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                       const uint8_t* raw, uint8_t* out, uint8_t bitDepth, uint8_t channels,
                       uint8_t upsideDown);
void PlDemosaicVngRgb8(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                       const uint8_t* raw, uint8_t* out, uint8_t bitDepth, uint8_t channels,
                       uint8_t upsideDown);
void PlDemosaicVngBgr16(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                        const uint16_t* raw, uint16_t* out, uint8_t bitDepth, uint8_t channels,
                        uint8_t upsideDown);
void PlDemosaicVngRgb16(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                        const uint16_t* raw, uint16_t* out, uint8_t bitDepth, uint8_t channels,
                        uint8_t upsideDown);

void PlDemosaicEdgeBgr8(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                        const uint8_t* raw, uint8_t* out, uint8_t bitDepth, uint8_t channels,
                        uint8_t upsideDown);
void PlDemosaicEdgeRgb8(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                        const uint8_t* raw, uint8_t* out, uint8_t bitDepth, uint8_t channels,
                        uint8_t upsideDown);
void PlDemosaicEdgeBgr16(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                         const uint16_t* raw, uint16_t* out, uint8_t bitDepth, uint8_t channels,
                         uint8_t upsideDown);
void PlDemosaicEdgeRgb16(uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                         const uint16_t* raw, uint16_t* out, uint8_t bitDepth, uint8_t channels,
                         uint8_t upsideDown);

// The AHD working images. They are sized once for the model's largest frame and reused; the
// chroma thresholds are 32-bit because a threshold can exceed the largest sample value.
template <typename T>
struct AhdWork {
  std::unique_ptr<T[]> horz, vert, horzYcc, vertYcc;  // candidates and their Y, Cb, Cr
  std::unique_ptr<T[]> lumaEps;                        // one per pixel
  std::unique_ptr<uint32_t[]> chromaEps;               // one per pixel
  std::unique_ptr<uint8_t[]> homHorz, homVert;         // homogeneity counts 0..5
  int maxWidth = 0, maxHeight = 0, channels = 0;

  // Makes sure the blocks exist for frames up to maxW x maxH; false when a frame larger than
  // that is asked for (the blocks are never shrunk or silently overrun).
  bool Ensure(int maxW, int maxH, int ch);
};

// The AHD demosaic over its working images. Frames larger than the blocks were made for are
// refused (nothing written). rIndex is the output sample that holds red (2 for B,G,R).
template <typename T>
void PlDemosaicAhd(AhdWork<T>& work, int modelMaxWidth, int modelMaxHeight, uint8_t bitDepth,
                   int rIndex, uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                   const T* raw, T* out, uint8_t channels, uint8_t upsideDown);

template <typename T>
struct Pipeline;

// The pipeline's AHD members: working images in pl.stage.ahd, sized for the model's largest
// frame; bitDepth from the pipeline.
void PlDemosaicAhdBgr8(Pipeline<uint8_t>& pl, uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                       const uint8_t* raw, uint8_t* out, uint8_t channels, uint8_t upsideDown);
void PlDemosaicAhdRgb8(Pipeline<uint8_t>& pl, uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                       const uint8_t* raw, uint8_t* out, uint8_t channels, uint8_t upsideDown);
void PlDemosaicAhdBgr16(Pipeline<uint16_t>& pl, uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                        const uint16_t* raw, uint16_t* out, uint8_t channels, uint8_t upsideDown);
void PlDemosaicAhdRgb16(Pipeline<uint16_t>& pl, uint8_t pattern, const uint8_t* bayerChannel, int width, int height,
                        const uint16_t* raw, uint16_t* out, uint8_t channels, uint8_t upsideDown);

// BT.601 studio-range conversion used by AHD (values clamped to 0..max of the bit depth).
void PlRgbToYCbCr8(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr,
                   uint8_t bitDepth);
void PlRgbToYCbCr16(uint16_t r, uint16_t g, uint16_t b, uint16_t* y, uint16_t* cb, uint16_t* cr,
                    uint8_t bitDepth);
