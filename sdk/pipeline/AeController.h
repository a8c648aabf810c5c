// Automatic exposure: the exposure-time quantiser for mains light, the per-frame step that
// measures a raw frame, and the controller that proposes the next exposure time and gain.
// The state lives in the pipeline (AeController fields and the settings block); the same
// operations serve the 8-bit and the 16-bit pipeline.
#pragma once

#include <cstdint>
#include <mutex>

#include "sdk/pipeline/Pipeline.h"


// Result codes of the step.
constexpr uint32_t kAeEventStable = 13;
constexpr uint32_t kAeEventOnceFailed = 14;

// Snaps a time to the mains-light grid (quantum 10000 us at 50 Hz, 25000/3 us at 60 Hz) and
// to what the sensor can do. pl may be null.
uint32_t AeQuantizeExpoTime(const PipelineCore* pl, const PlCallbacks& cb, uint32_t t);

// The controller state machine: -2 frame not taken with the working settings, -1 a once run
// ended without convergence, 0 a step (or nothing to do), 1 stable.
int AutoExposure(PipelineCore& pl, const PlCallbacks& cb, int brightness, const AeFrameInfo& info);

// The per-frame entry is PL_AutoExposure (PipelineObject.h).
