// Pipeline state of the AHD demosaic, calibration, defect, sharpening and 16-bit pseudo-colour
// stages, kept as one member of the pipeline (Pipeline<T>::stage).
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <vector>

#include "sdk/pipeline/Calibration.h"
#include "sdk/pipeline/OwnDemosaic.h"
#include "sdk/pipeline/UnsharpMask.h"

struct PlDefectState;

template <typename T>
struct PlStageState {
  AhdWork<T> ahd;
  PlCalibration<T> cal;
  PlUsmState usm;
  std::array<std::vector<uint16_t>, 3> pseudoLut16;  // red, green, blue; 2^bitDepth entries
  std::unique_ptr<PlDefectState> defects;              // made with the pipeline

  PlStageState();
  ~PlStageState();
};
