// A 12-bit colour camera and the parameters of a pipeline for its raw frames, as the
// pipeline benchmarks set them up.
#pragma once

#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/PipelineObject.h"

namespace bench {

inline DeviceModel CmosModel12(int w, int h) {
  DeviceModel d{};
  d.flag = FLAG_CMOS;
  d.maxwidth = w;
  d.maxheight = h;
  d.mingain = d.maxgain = d.defgain = 100;
  d.maxbitdepth = 12;
  return d;
}

// RAW12 in, 24-bit out; the camera-side callbacks do nothing. Also sets the switches the
// library sets at start-up (own vector kernels, image primitives), which a pipeline copies
// when it is made.
inline PlNewParams Raw12Params(const DeviceModel& model, int w, int h, unsigned pattern) {
  static const PlExposureRange range{10, 1000000, 10000};
  PlNewParams p;
  p.model = &model;
  p.width = w;
  p.height = h;
  p.pixelFormat = 2;  // RAW12
  p.outputMode = 0;   // 24-bit RGB
  p.bayerPattern = pattern;
  p.exposure = &range;
  p.callbacks.ispColorMatrix = [](const double*) {};
  p.callbacks.ispWbGains = [](const int32_t*) {};
  p.callbacks.ispToneTable = [](void*) {};
  PrivateFlagOr(UseIpp | UseSimd);
  return p;
}

}  // namespace bench
