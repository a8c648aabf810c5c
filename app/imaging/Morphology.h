// Morphology of 8-bit (grey levels) and 24-bit (per channel) images, in place. Element taps are
// (dx, dy) offsets with dy upwards in the picture; taps outside the image are skipped.
#pragma once

#include <cstdint>

#include "app/imaging/ConvolutionKernel.h"
#include "app/core/PackedDib.h"

// Minimum (erosion) or maximum (dilation) over the taps, passes times. Erosion writes a channel
// only where its minimum is not 255, dilation only where its maximum is not 0; the element is not
// mirrored.
bool DibErode8(PackedDib* image, const int32_t* offsets, int count, int passes);
bool DibDilate8(PackedDib* image, const int32_t* offsets, int count, int passes);
bool DibErode24(PackedDib* image, const int32_t* offsets, int count, int passes);
bool DibDilate24(PackedDib* image, const int32_t* offsets, int count, int passes);
bool DibErode8ByKernel(PackedDib* image, const ConvolutionKernel* kernel, int passes);
bool DibDilate8ByKernel(PackedDib* image, const ConvolutionKernel* kernel, int passes);
bool DibErode24ByKernel(PackedDib* image, const ConvolutionKernel* kernel, int passes);
bool DibDilate24ByKernel(PackedDib* image, const ConvolutionKernel* kernel, int passes);
bool DibOpening8(PackedDib* image, const ConvolutionKernel* kernel, int passes);
bool DibOpening24(PackedDib* image, const ConvolutionKernel* kernel, int passes);
bool DibClosing8(PackedDib* image, const ConvolutionKernel* kernel, int passes);
bool DibClosing24(PackedDib* image, const ConvolutionKernel* kernel, int passes);

// Weighted grey dilation (element mirrored) and erosion; sums taken modulo 256.
bool DibGreyDilateWeighted(PackedDib* image, const int32_t* offsets, const int32_t* weights, int count);
bool DibGreyErodeWeighted(PackedDib* image, const int32_t* offsets, const int32_t* weights, int count);
// Dilation minus erosion (8 bits).
bool DibMorphGradient(PackedDib* image, const ConvolutionKernel* kernel);
// a = max(a - b, 0) per pixel; both 8 bits of the same size.
bool DibSubtract(PackedDib* a, const PackedDib* b);
// Pixels above trunc(level × 255 / 100) become 255, others 0.
bool DibThreshold8(PackedDib* image, int level);
// Euclidean distance map of a binary 8-bit image, ten times the distance, up to 255.
bool DibDistanceTransform(PackedDib* image);
// Thinning of the bright parts at a level; the skeleton is 255 on 0.
bool DibSkeleton(PackedDib* image, int level);

// operation: 0 Erode, 1 Dilate, 2 Open, 3 Close, 4 Top hat, 5 Well, 6 Gradient, 7 Distance,
// 8 Thinning, 9 Watershed. kind (operations 0-3): 0 "Square 2x2", 1 "Row 3x1", 2 "Colomn 1x3",
// 3 "Cross 3x3", 4 "Circle 5x5", 5 "Circle 7x7", 6 "Circle 11x11".
bool DibMorphologyFilter(PackedDib* image, int bitCount, int passes, int strength, int kind, int sizeIndex,
                         int operation, int level);
