// A live source of the capture engine: its producer, image modes, hooks and latest frame.
#pragma once

#include "platform/trelvo/Producer.h"
#include "platform/trelvo/Trelvo.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TrelvoSource {
  HWND frame = nullptr;
  HWND view = nullptr;
  std::u16string id, name;
  TrelvoSourceRecord record{};
  std::unique_ptr<trelvo::Producer> producer;
  std::atomic<int> state{0};  // 0 none, 1 running, 2 paused, 3 stopped
  std::atomic<int> flip{0}, mono{0}, negative{0};
  std::atomic<int> stillPurpose{-1};
  std::atomic<uint32_t> frames{0};

  struct Hook {
    TrelvoFrameHook fn;
    void* ctx;
    uint32_t* counters;
  };
  // Held while hooks run: a detach waits for a running hook, so no call starts after it returns.
  std::mutex hookMu;
  std::vector<Hook> preHooks, postHooks;

  std::mutex frameMu;
  trelvo::Frame latest, still;

  void Deliver(trelvo::Frame& f, bool isStill);
  bool AttachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx, uint32_t* counters);
  bool DetachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx);
};

namespace trelvo {
// Image modes applied to a frame in place.
void ApplyModes(Frame& f, int flip, bool mono, bool negative);
// The initialisation record as the engine keeps it (messages, callbacks).
const TrelvoInit& Settings();
}  // namespace trelvo
