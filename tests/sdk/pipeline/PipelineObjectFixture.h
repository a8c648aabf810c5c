// Pipelines made through PL_New for object tests: a device model, bound callbacks that count
// their calls, and synthetic raw frames.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/base/DeviceModel.h"
#include "sdk/pipeline/PipelineObject.h"
#include "tests/sim/BayerScene.h"
#include "tests/sim/SimCam.h"

// Supplies what a test needs to build and feed a pipeline. The model and the call counters go into
// MakePlParams, whose result a PL_New call turns into an object held by PlPtr. The parameters keep
// only the addresses of both, so declare them before the pipeline and let them outlive it.
struct PlTestModel {
  DeviceModel model{};
  explicit PlTestModel(bool mono = false, uint64_t extra = 0, uint32_t maxWidth = 4096, uint32_t maxHeight = 3000) {
    // Extra bits are only ORed in, so they cannot clear a flag set here.
    model.flag = FLAG_CMOS | (mono ? FLAG_MONO : 0) | extra;
    model.maxwidth = maxWidth;
    model.maxheight = maxHeight;
    model.mingain = 100;
    model.maxgain = 500;
    model.defgain = 100;
    model.curve = 1;
    model.maxbitdepth = 12;
  }
};

// Atomic, so a callback may count on one thread while the test reads on another.
struct PlCallCounts {
  std::atomic<int> ffc{0}, dfc{0}, fpnc{0}, bb{0};
};

inline PlNewParams MakePlParams(const DeviceModel* model, int w, int h, uint8_t format, uint32_t outputMode,
                                PlCallCounts* counts) {
  // Static because the parameters store its address, which must stay valid after this function
  // returns.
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
  // unique_ptr skips this for null, so a refused PL_New simply leaves an empty PlPtr.
  void operator()(Pipeline<T>* p) const { PL_Delete(p); }
};
template <typename T>
using PlPtr = std::unique_ptr<Pipeline<T>, PlDeleter<T>>;

// A frame of the simulated camera's pattern generator (sequence seq), as samples.
template <typename T>
std::vector<T> PlTestScene(unsigned /*pattern*/, int w, int h, int bits, bool mono = false, uint32_t seq = 1) {
  sim::SimFrameFormat f;
  f.width = uint32_t(w);
  f.height = uint32_t(h);
  // Any depth other than 8, 10, 12 or 14 selects the 16-bit format.
  f.pixelFormat = bits == 8 ? sim::kSimRaw8 : bits == 10 ? sim::kSimRaw10 : bits == 12 ? sim::kSimRaw12
                : bits == 14 ? sim::kSimRaw14 : sim::kSimRaw16;
  f.mono = mono;
  std::vector<uint8_t> bytes(sim::SimFrameBytes(f));
  sim::SimRender(f, seq, bytes.data());
  std::vector<T> out(size_t(w) * h);
  // The length comes from T, not from the format: use uint8_t for 8 bits and uint16_t above that.
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

template <typename T>
size_t PlOutSamples(int w, int h, int channels) {
  const size_t n = size_t(w) * channels;
  // Rows are padded to four bytes: 5 one-byte samples take 8, and 201 two-byte samples take 202.
  return (sizeof(T) == 1 ? (n + 3) & ~size_t(3) : (n + 1) & ~size_t(1)) * size_t(h);
}
