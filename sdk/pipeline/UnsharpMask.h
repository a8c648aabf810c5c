// Unsharp masking of output images: Gaussian blur (through the image primitives or the own
// separable form) and the combine.
#pragma once

#include <cstdint>

#include "sdk/pipeline/AlignedBuffer.h"

template <typename T>
struct Pipeline;

// Sharpening buffers of one pipeline, sized once for the largest frame.
struct PlUsmState {
  AlignedBuffer source, blurred, work;  // work: the own blur's intermediate image
  // The image-primitive Gaussian: its filter description and work block for one radius and frame
  // size, and the three-sample copies of four-sample frames.
  AlignedBuffer spec, specWork, c3In, c3Out;
  int32_t cacheRadius = 0, cacheWidth = 0, cacheHeight = 0;
};

// k weights (k odd) that sum to 1.
void PlGaussWeights(double* w, int k);

// Own blur with the kernel cut at the borders and renormalised. colour: samples 0..2 of each
// pixel (the fourth is not written), else the one sample of a grey image.
template <typename T>
void PlUsmBlur(const T* src, T* blurred, T* intermediate, int channels, int width, int height, int k, bool colour);

// Blur (own form, when work is given) then combine: dst = src pushed away from its blur by
// amount/128 where |src - blur| is above threshold (0: everywhere); one sample per pixel for
// grey images, samples 0..2 otherwise. useSimd allows the vector combine (same results).
template <typename T>
void PlUsmApply(const T* src, T* dst, T* blurred, T* work, int channels, int bits, int width, int height,
                int amount, int radius, int threshold, bool useSimd);

// (Re)builds the image-primitive Gaussian for the pipeline's radius and this frame size; on a
// failure the pipeline has none and the own blur serves.
template <typename T>
void PlUsmSetup(Pipeline<T>& pl, int width, int height, int maxWidth, int maxHeight);
inline void PlUsmSetup8(Pipeline<uint8_t>& pl, int w, int h, int mw, int mh) { PlUsmSetup<uint8_t>(pl, w, h, mw, mh); }
inline void PlUsmSetup16(Pipeline<uint16_t>& pl, int w, int h, int mw, int mh) { PlUsmSetup<uint16_t>(pl, w, h, mw, mh); }

// The image-primitive blur of the colour samples (or the one grey sample) into blurred, with
// edge samples repeated outside the image; false when there is no filter for this frame.
template <typename T>
bool PlUsmBlurIpp(const T* src, T* blurred, const PlUsmState& state, int channels, int width, int height);

// The pipeline's sharpening step on one finished frame (rows padded to 4 bytes).
template <typename T>
void PlUsmStep(Pipeline<T>& pl, T* frame, int width, int height);

// Named members: the pipeline's sharpening step of each sample width.
inline void PlUsmStep8(Pipeline<uint8_t>& pl, uint8_t* f, int w, int h) { PlUsmStep<uint8_t>(pl, f, w, h); }
inline void PlUsmStep16(Pipeline<uint16_t>& pl, uint16_t* f, int w, int h) { PlUsmStep<uint16_t>(pl, f, w, h); }
