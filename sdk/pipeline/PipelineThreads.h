// Worker threads of a pipeline: each processes one horizontal band of the output frame while
// the frame thread processes the last band (with the remainder rows) itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/win/Event.h"
#include "sdk/pipeline/Pipeline.h"

// The band steps of one build: band index (workers 0..count-1, the frame thread count).
using PlBandFn = void (*)(PipelineCore& pl, int band, uint8_t* start, uint32_t rows);

struct PlWorkerBlock {
  std::atomic<bool> running{false};
  PlBandFn bandFn = nullptr;
  uint8_t* bandStart[3] = {};
  uint32_t bandRows[3] = {};
  std::atomic<int> bandsDone{0};
  win::Event workerEvent[3];
  win::Event doneEvent;
  std::thread thread[3];
  unsigned count = 0;
};

// Runs the band steps over rows of `stride` bytes: through the workers when they run, else
// as one band on the calling thread.
void PlRunBands(PipelineCore& pl, PlBandFn fn, uint8_t* out, uint32_t rows, size_t stride);
