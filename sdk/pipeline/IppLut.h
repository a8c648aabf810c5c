// Prepared IPP look-up specifications, cached per table and per thread in the pipeline.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/pipeline/AlignedBuffer.h"

struct IppLutSpec {
  uint32_t version = 0;          // rebuild counter of the source table at creation
  int32_t roiWidth = 0, roiHeight = 0;
  AlignedBuffer spec;            // the IPP specification block
};
