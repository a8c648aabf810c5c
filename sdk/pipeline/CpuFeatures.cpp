/*
 * Answers the SIMD query by testing UseSimd through PrivateFlagSet.
 */
#include "sdk/pipeline/CpuFeatures.h"

#include "sdk/base/Log.h"

bool GlobalSimdOn() { return PrivateFlagSet(UseSimd); }
