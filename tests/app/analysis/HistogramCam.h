// A stand-in camera for the histogram pane's tests: the test fires its histogram hook, and the
// hook is swapped under the lock that a delivery holds, as the camera library does (removing
// the callback waits for a delivery that is running).
#pragma once

#include <mutex>
#include <vector>

#include "tests/sim/ProbeCam.h"

namespace histogram_test {

struct HistogramCam : sim::ProbeCam {
  HRESULT GetHistogramV2(PHISTOGRAM_CALLBACKV2 cb, void* ctx) override {
    std::lock_guard<std::mutex> lock(m);
    callback = cb;
    context = ctx;
    ++registrations;
    return S_OK;
  }
  HRESULT get_Chrome(int* mono) override {
    *mono = chrome;
    return S_OK;
  }
  HRESULT get_MonoMode() override { return monoMode ? S_OK : S_FALSE; }
  int get_MaxBitDepth() override { return maxBits; }
  HRESULT get_Option(unsigned option, int* value) override {
    if (option != 6 || FAILED(optionResult)) return optionResult == S_OK ? E_INVALIDARG : optionResult;
    *value = optionValue;
    return S_OK;
  }
  bool Registered() {
    std::lock_guard<std::mutex> lock(m);
    return callback != nullptr;
  }
  void Deliver(const std::vector<uint32_t>& counts, unsigned format) {
    std::lock_guard<std::mutex> lock(m);
    if (callback) callback(counts.data(), format, context);
  }
  std::mutex m;
  PHISTOGRAM_CALLBACKV2 callback = nullptr;
  void* context = nullptr;
  int registrations = 0;
  int chrome = 0;
  bool monoMode = false;
  int maxBits = 12;
  HRESULT optionResult = S_OK;
};

}  // namespace histogram_test
