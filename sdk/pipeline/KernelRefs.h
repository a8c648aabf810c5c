// Measurement, exposure and statistics kernels that the pipeline object calls but that live
// with the stage library. They are referenced weakly: until a kernel is linked in, its call
// site is skipped and the step has no effect.
#pragma once

#include <cstdint>

#include "sdk/pipeline/Pipeline.h"

#define PL_WEAK __attribute__((weak))

// Black- and white-balance measurement on raw, monochrome and colour frames.
PL_WEAK void BBInitRaw8a(Pipeline8& pl, const uint8_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void BBInitRaw8b(Pipeline8& pl, const uint8_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void BBInitRaw16a(Pipeline16& pl, const uint16_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void BBInitRaw16b(Pipeline16& pl, const uint16_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void WBInitRaw8a(Pipeline8& pl, const uint8_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void WBInitRaw8b(Pipeline8& pl, const uint8_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void WBInitRaw16a(Pipeline16& pl, const uint16_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void WBInitRaw16b(Pipeline16& pl, const uint16_t* raw, const PlRect* roi, int bin, unsigned pattern);
PL_WEAK void BBInitMono8(Pipeline8& pl, const uint8_t* raw, const PlRect* roi, int bin);
PL_WEAK void BBInitMono16(Pipeline16& pl, const uint16_t* raw, const PlRect* roi, int bin);
PL_WEAK void BBInitBmp8a(Pipeline8& pl, const uint8_t* image, const PlRect* roi, int bin, const uint8_t* cameraFrame);
PL_WEAK void BBInitBmp8b(Pipeline8& pl, const uint8_t* image, const PlRect* roi, int bin, const uint8_t* cameraFrame);
PL_WEAK void WBInitBmp8a(Pipeline8& pl, const uint8_t* image, const PlRect* roi, int bin, const uint8_t* cameraFrame);
PL_WEAK void WBInitBmp8b(Pipeline8& pl, const uint8_t* image, const PlRect* roi, int bin, const uint8_t* cameraFrame);

// Reports the white balance in force through callback 2 or 3.
PL_WEAK void PlFireWbCallback(PipelineCore& pl);
// Colour temperature and tint to three gains (256 = 1.0).
PL_WEAK void TempTint2Gain(int32_t temp, int32_t tint, int32_t gains[3]);
// Relative rectangle (1/10,000,000 units) to pixels of the pipeline's frame.
PL_WEAK void PlClipRect(const PipelineCore& pl, const uint32_t rel[4], PlRect& px);
// One automatic-exposure step; returns the event code (0 none).
PL_WEAK uint32_t AeControllerRun(PipelineCore& pl, const void* raw, const PlRect* roi, const void* frameInfo);
// Full-depth histogram of an output image handed to the V2 callback.
PL_WEAK void PlRawHistogram8a(Pipeline8& pl, const uint8_t* image, int w, int h, bool mono, PlHistogramV2Callback cb, void* ctx);
PL_WEAK void PlRawHistogram8b(Pipeline8& pl, const uint8_t* image, int w, int h, bool mono, PlHistogramV2Callback cb, void* ctx);
PL_WEAK void PlRawHistogram16a(Pipeline16& pl, const uint16_t* image, int w, int h, bool mono, PlHistogramV2Callback cb, void* ctx);
PL_WEAK void PlRawHistogram16b(Pipeline16& pl, const uint16_t* image, int w, int h, bool mono, PlHistogramV2Callback cb, void* ctx);
// Marks the automatic-exposure rectangle in an output image.
PL_WEAK void PlBlinkAeRect8(Pipeline8& pl, uint8_t* image);
PL_WEAK void PlBlinkAeRect16(Pipeline16& pl, uint16_t* image);

#undef PL_WEAK
