// Prepared IPP look-up tables, cached per table and per thread in the pipeline, the
// appliers that use them, and the sample-by-sample mapping that serves when they cannot.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/pipeline/AlignedBuffer.h"

template <typename T>
struct Pipeline;

struct IppLutSpec {
  uint32_t version = 0;  // rebuild counter of the source table at creation
  int32_t roiWidth = 0, roiHeight = 0;
  int channels = 1;
  AlignedBuffer spec;    // the prepared IPP table block
};
using IppLutSpecRef = std::shared_ptr<IppLutSpec>;

// Creators: an empty reference when no prepared table can be made. L is the number of
// levels per channel (8-bit: 256; 16-bit: callers pass 2^bitDepth - 1).
IppLutSpecRef PlLutSpecRaw8(const uint8_t* table, uint32_t version, int width, int height);
IppLutSpecRef PlLutSpecRaw16(const uint16_t* table, int levels, uint32_t version, int width,
                             int height);
IppLutSpecRef PlLutSpec8(const uint8_t* table, int channels, uint32_t version, int width,
                         int height);
IppLutSpecRef PlLutSpec16(const uint16_t* table, int levels, int channels, uint32_t version,
                          int width, int height);
IppLutSpecRef PlLutSpecRgb8(const uint8_t* t0, const uint8_t* t1, const uint8_t* t2,
                            int channels, uint32_t version, int width, int height);
IppLutSpecRef PlLutSpecRgb16(const uint16_t* t0, const uint16_t* t1, const uint16_t* t2,
                             int levels, int channels, uint32_t version, int width, int height);

// Appliers: true when the mapping was done (or there was nothing to map), false when no
// prepared table could be made and the caller must map with its own loop.
bool PlRawLut8(Pipeline<uint8_t>& pl, int width, int height, uint8_t* buf);
bool PlRawLut16(Pipeline<uint16_t>& pl, int width, int height, uint16_t* buf);
bool PlLutApplyMono8(Pipeline<uint8_t>& pl, int width, int height, uint8_t* buf, int thread);
bool PlLutApplyMono16(Pipeline<uint16_t>& pl, int width, int height, uint16_t* buf, int thread);
bool PlLinearLutApply8(Pipeline<uint8_t>& pl, int width, int height, uint8_t* buf, int thread);
bool PlLinearLutApply16(Pipeline<uint16_t>& pl, int width, int height, uint16_t* buf,
                        int thread);
bool PlLutApply8(Pipeline<uint8_t>& pl, int width, int height, uint8_t* buf, int thread);
bool PlLutApply16(Pipeline<uint16_t>& pl, int width, int height, uint16_t* buf, int thread);
bool PlLutApplyRgb8(Pipeline<uint8_t>& pl, int width, int height, uint8_t* buf, int thread);
bool PlLutApplyRgb16(Pipeline<uint16_t>& pl, int width, int height, uint16_t* buf, int thread);
// Whether the image primitives have 16-bit tables at all (without them the 16-bit table steps
// always run the own loops).
bool PlLut16Primitive();

// The sample-by-sample mapping of an output band (rows at the 4-byte stride): with `grey`
// set, sample 0 maps through t0 and is copied to samples 1 and 2; otherwise each of samples
// 0..2 maps through its own table. A fourth sample is never touched.
template <typename T>
void PlLutCpu(T* buf, int width, int height, int channels, const T* t0, const T* t1,
              const T* t2, bool grey);
