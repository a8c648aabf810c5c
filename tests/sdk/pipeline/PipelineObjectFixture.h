// Pipelines made through PL_New for object tests: a device model, bound callbacks that count
// their calls, and synthetic raw frames.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/pipeline/PipelineObject.h"
#include "sdk/usb/DeviceModel.h"
#include "tests/sim/BayerScene.h"

struct PlTestModel {
  DeviceModel model{};
  explicit PlTestModel(bool mono = false, uint64_t extra = 0) {
    model.flag = FLAG_CMOS | (mono ? FLAG_MONO : 0) | extra;
    model.maxwidth = 4096;
    model.maxheight = 3000;
    model.mingain = 100;
    model.maxgain = 500;
    model.defgain = 100;
    model.curve = 1;
    model.maxbitdepth = 12;
  }
};

struct PlCallCounts {
  std::atomic<int> ffc{0}, dfc{0}, fpnc{0}, bb{0};
};

inline PlNewParams MakePlParams(const DeviceModel* model, int w, int h, uint8_t format, uint32_t outputMode,
                                PlCallCounts* counts) {
  static const PlExposureRange range{10, 1000000, 10000};
  PlNewParams p;
  p.model = model;
  p.width = w;
  p.height = h;
  p.pixelFormat = format;
  p.outputMode = outputMode;
  p.bayerPattern = 1;
  p.bgr = 1;
  p.exposure = &range;
  p.callbacks.event = [](uint32_t) {};
  p.callbacks.applyExposure = [](uint16_t) {};
  p.callbacks.wbTempTintReport = [](int32_t, int32_t) {};
  p.callbacks.wbGainReport = [](const int32_t*) {};
  p.callbacks.bbReport = [counts](const uint16_t*) { ++counts->bb; };
  p.callbacks.ffcNotify = [counts] { ++counts->ffc; };
  p.callbacks.dfcNotify = [counts] { ++counts->dfc; };
  p.callbacks.fpncNotify = [counts] { ++counts->fpnc; };
  p.callbacks.ispColorMatrix = [](const double*) {};
  p.callbacks.ispWbGains = [](const int32_t*) {};
  p.callbacks.ispBlackLevels = [](const uint16_t*) {};
  p.callbacks.ispToneTable = [](void*) {};
  p.callbacks.realExpoTime = [](uint32_t t) { return t; };
  return p;
}

template <typename T>
struct PlDeleter {
  void operator()(Pipeline<T>* p) const { PL_Delete(p); }
};
template <typename T>
using PlPtr = std::unique_ptr<Pipeline<T>, PlDeleter<T>>;

// A scene with structure in every colour: diagonal ramps and a bright square.
template <typename T>
std::vector<T> PlTestScene(unsigned pattern, int w, int h, int bits) {
  const uint32_t max = (1u << bits) - 1;
  return sim::MakeMosaic<T>(pattern, w, h, [&](BayerColor c, int x, int y) -> uint32_t {
    uint32_t v = (uint32_t(x) * 7 + uint32_t(y) * 3 + uint32_t(c) * 50) % (max + 1);
    if (x > w / 3 && x < w / 2 && y > h / 3 && y < h / 2) v = max - uint32_t(c) * (max / 8);
    return v;
  });
}

template <typename T>
size_t PlOutSamples(int w, int h, int channels) {
  const size_t n = size_t(w) * channels;
  return (sizeof(T) == 1 ? (n + 3) & ~size_t(3) : (n + 1) & ~size_t(1)) * size_t(h);
}
