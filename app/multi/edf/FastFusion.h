// The fast focus-stacking method: every image registered onto the first, a per-pixel focus
// weight from the difference to a sharpened copy, the weighted mean, sharpened once more.
// Transforms are single-precision 2-D complex FFTs of the whole image.
#pragma once

#include "app/multi/edf/EdfTypes.h"

#include <cstdint>

typedef float fftwf_complex[2];
typedef struct fftwf_plan_s* fftwf_plan;

namespace edf {

// Registers `image` onto `reference` (both w x h, 24-bit) in place; negative when it failed.
using Matcher = int (*)(void* image, const void* reference, int w, int h);

// Tone of a sample in the weighted mean: highlights are compressed.
int FastTone(int v);

class FastFusionFilter {
 public:
  FastFusionFilter() = default;
  ~FastFusionFilter() { Free(); }
  FastFusionFilter(const FastFusionFilter&) = delete;
  FastFusionFilter& operator=(const FastFusionFilter&) = delete;

  // Each returns 0, -1 (an array or plan is missing) or kCancelled.
  int Init(RunFlag* run);
  int Create(int w, int h);
  int BuildFilter();
  int LoadImage(const uint8_t* image, int64_t stride);
  int Forward();
  int ApplyFilter();
  int Backward();
  int StoreImage(uint8_t* image, int64_t stride);
  int LoadChannels(const float* r, const float* g, const float* b);
  void Free();

  const float* Filter() const { return filter_; }
  // The gain ApplyFilter gives the spectral value at index i.
  float Gain(int64_t i) const;

 private:
  bool Stopped() const { return run_ && run_->load(std::memory_order_relaxed) == 0; }
  float cutoff_ = 0.65f, width_ = 1.0f;
  RunFlag* run_ = nullptr;
  int w_ = 0, h_ = 0;
  float* filter_ = nullptr;
  fftwf_plan forward_ = nullptr, backward_ = nullptr;
  fftwf_complex* spatial_[3] = {};
  fftwf_complex* spectral_[3] = {};
};

// Fuses `count` images (w x h, 24-bit rows of the same stride) into `output`; `share` is the part
// of the progress scale it covers. False after it has reported its failure; on success it has
// reported 100 and the caller sends the result.
bool FastEdfFuse(const uint8_t* const* table, int count, int w, int h, uint8_t* output, Callback callback,
                 uintptr_t user, int share, RunFlag* run, Matcher matcher);

}  // namespace edf
