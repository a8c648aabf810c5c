// Pipeline state of the AHD demosaic, calibration, defect, sharpening and 16-bit pseudo-colour
// stages, kept as one member of the pipeline (Pipeline<T>::stage).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
  // Red, green, blue white-balance tables with the black offsets folded in (tables of the build's
  // size, made on the first frame that needs them).
  std::array<std::vector<T>, 3> blackWb;
  std::unique_ptr<PlDefectState> defects;              // made with the pipeline

  PlStageState();
  ~PlStageState();
};
