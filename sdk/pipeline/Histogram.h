// Histograms of the processed frame (256 bins, and one bin per sample value) and the
// blinking exposure-rectangle marker.
#pragma once

#include <cstdint>

#include "sdk/pipeline/Pipeline.h"

// 256-bin luminance, red, green and blue histograms of a band; publish stores them in the
// pipeline's histogramStore under the histogram mutex. Bgr: samples are B,G,R.
template <typename T, bool Bgr>
void PlHistogram(Pipeline<T>& pl, bool mono, const T* frame, int width, int height, bool publish,
                 uint32_t* lum, uint32_t* red, uint32_t* green, uint32_t* blue);

// Full-depth histogram handed to the callback: 2^bitDepth bins (monochrome) or three such
// arrays (red, green, blue); flags = bitDepth | 0x8000 for monochrome. Samples above the bit
// depth count in the top bin.
template <typename T, bool Bgr>
void PlRawHistogram(Pipeline<T>& pl, const T* frame, int width, int height, bool mono,
                    PlHistogramV2Callback callback, void* context);

// Inverts the exposure rectangle on three of every four frames.
template <typename T>
void PlBlinkAeRect(Pipeline<T>& pl, T* frame);
