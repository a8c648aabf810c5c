// The two receive buffers of the level histogram: the camera's thread fills a free one and
// tells the user-interface thread its index; that thread hands the buffer to the graph and
// frees it. A buffer is claimed with one atomic step, and a delivery that finds both busy is
// dropped (the user-interface thread may still be reading either).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

class HistogramBuffers {
 public:
  static constexpr size_t kBins = 256;

  // Camera thread: copies the four arrays (luminance, red, green, blue) into a free buffer and
  // returns its index, or -1 when both are busy.
  int Fill(const float* y, const float* r, const float* g, const float* b) {
    uint32_t mask = busy_.load(std::memory_order_relaxed);
    uint32_t index;
    do {
      if (!(mask & 1)) index = 0;
      else if (!(mask & 2)) index = 1;
      else return -1;
    } while (!busy_.compare_exchange_weak(mask, mask | (1u << index), std::memory_order_acquire,
                                          std::memory_order_relaxed));
    float* dst = data_[index];
    std::memcpy(dst, y, kBins * sizeof(float));
    std::memcpy(dst + kBins, r, kBins * sizeof(float));
    std::memcpy(dst + 2 * kBins, g, kBins * sizeof(float));
    std::memcpy(dst + 3 * kBins, b, kBins * sizeof(float));
    return int(index);
  }
  // User-interface thread, between the message with the index and Release.
  const float* Data(int index) const { return data_[index & 1]; }
  void Release(int index) { busy_.fetch_and(~(1u << (index & 1)), std::memory_order_release); }
  uint32_t BusyMask() const { return busy_.load(std::memory_order_relaxed); }

 private:
  float data_[2][4 * kBins] = {};
  std::atomic<uint32_t> busy_{0};
};
