// White-balance gains: conversion between colour temperature/tint and channel gains, the
// per-channel tables that apply them, and adoption of a measured balance by a pipeline.
#pragma once

#include <cstdint>

#include "sdk/pipeline/Pipeline.h"

struct WbGain {
  int32_t r = 256, g = 256, b = 256;
  // Tables of max + 1 entries (max = 2^bits - 1) scaling each channel by gain / smallest.
  void BuildLut8(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t bits) const;
  void BuildLut16(uint16_t* red, uint16_t* green, uint16_t* blue, uint8_t bits) const;
};

void CctToRgb(double temp, double* r, double* g, double* b);
void RgbToCctTint(double* r, double* g, double* b, double* temp, double* tint);
// Returns the green gain written.
int TempTint2Gain(int temp, int tint, WbGain* gain);
// True when temperature and tint lie in range; false (with the neutral 6503 K, 1000 written)
// for a gain of zero or less.
bool Gain2TempTint(const WbGain& gain, int* temp, int* tint);

// Rebuilds the pipeline's white-balance tables from wbGain and modelWbGain.
template <typename T>
void PlApplyWhiteBalance(Pipeline<T>& pl, bool onCameraProcessing);

// Adopts a measured balance (gains changed in place) and stores the keys.
template <typename T>
void PlWbKeysStore(Pipeline<T>& pl, WbGain& gain);
void PlWbKeysStore8(Pipeline8& pl, WbGain& gain);
void PlWbKeysStore16(Pipeline16& pl, WbGain& gain);

// Reports the balance to the owner after a measurement.
void PlFireWbCallback(PipelineCore& pl, const PlCallbacks& callbacks);
