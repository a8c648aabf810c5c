#include "platform/trelvo/Source.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/Message.h"

namespace {
// The source whose hooks this thread is running (a hook may detach itself).
thread_local TrelvoSource* t_inHooks = nullptr;

template <class T>
void ModesOf(trelvo::Frame& f, int flip, bool mono, bool negative) {
  const size_t stride = f.Stride();
  const int w = f.width, h = f.height;
  const T maxv = T(f.bitsPerSample > 8 ? 0xFFFF : 0xFF);
  for (int y = 0; y < h; ++y) {
    T* row = reinterpret_cast<T*>(f.bits.data() + stride * size_t(y));
    if (mono || negative) {
      for (int x = 0; x < w; ++x) {
        T* p = row + 3 * x;
        if (mono) {
          // Rows are BGR.
          T g = T((uint32_t(p[0]) * 29 + uint32_t(p[1]) * 150 + uint32_t(p[2]) * 77) >> 8);
          p[0] = p[1] = p[2] = g;
        }
        if (negative) p[0] = T(maxv - p[0]), p[1] = T(maxv - p[1]), p[2] = T(maxv - p[2]);
      }
    }
    if (flip & 1) {
      for (int a = 0, b = w - 1; a < b; ++a, --b)
        for (int c = 0; c < 3; ++c) std::swap(row[3 * a + c], row[3 * b + c]);
    }
  }
  if (flip & 2) {
    std::vector<uint8_t> tmp(stride);
    for (int a = 0, b = h - 1; a < b; ++a, --b) {
      uint8_t* ra = f.bits.data() + stride * size_t(a);
      uint8_t* rb = f.bits.data() + stride * size_t(b);
      std::memcpy(tmp.data(), ra, stride);
      std::memcpy(ra, rb, stride);
      std::memcpy(rb, tmp.data(), stride);
    }
  }
}
}  // namespace

namespace trelvo {
void ApplyModes(Frame& f, int flip, bool mono, bool negative) {
  if (!flip && !mono && !negative) return;
  if (f.bitsPerSample > 8) ModesOf<uint16_t>(f, flip, mono, negative);
  else ModesOf<uint8_t>(f, flip, mono, negative);
}
}  // namespace trelvo

bool TrelvoSource::AttachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx, uint32_t* counters) {
  if (!fn) return false;
  std::unique_lock lock(hookMu, std::defer_lock);
  if (t_inHooks != this) lock.lock();
  for (auto& h : list)
    if (h.fn == fn && h.ctx == ctx) return true;
  list.push_back({fn, ctx, counters});
  return true;
}

bool TrelvoSource::DetachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx) {
  std::unique_lock lock(hookMu, std::defer_lock);
  if (t_inHooks != this) lock.lock();
  bool found = false;
  for (auto& h : list) {
    // A null context detaches the hook whatever context it was given.
    if (h.fn == fn && (ctx == nullptr || h.ctx == ctx)) {
      h.fn = nullptr;  // removed after the running pass (this thread may be iterating)
      found = true;
    }
  }
  if (t_inHooks != this) std::erase_if(list, [](const Hook& h) { return h.fn == nullptr; });
  return found;
}

void TrelvoSource::Deliver(trelvo::Frame& f, bool isStill) {
  trelvo::ApplyModes(f, flip.load(), mono.load() != 0, negative.load() != 0);
  const TrelvoInit& init = trelvo::Settings();
  if (isStill) {
    {
      std::lock_guard lock(frameMu);
      still = f;
    }
    int purpose = stillPurpose.exchange(-1);
    if (purpose >= 0 && view && init.msgCaptureDone) PostMessageW(view, init.msgCaptureDone, 0, purpose);
    return;
  }
  {
    std::lock_guard lock(hookMu);
    t_inHooks = this;
    // Index loop: a hook may attach (push_back) or detach (mark) meanwhile.
    for (size_t i = 0; i < preHooks.size(); ++i) {
      Hook h = preHooks[i];
      if (h.fn) h.fn(h.ctx, f.bits.data(), f.width, f.height, f.bitsPerSample);
    }
    t_inHooks = nullptr;
    std::erase_if(preHooks, [](const Hook& h) { return h.fn == nullptr; });
  }
  {
    std::lock_guard lock(frameMu);
    latest = f;
  }
  const uint32_t n = ++frames;
  {
    std::lock_guard lock(hookMu);
    t_inHooks = this;
    for (size_t i = 0; i < postHooks.size(); ++i) {
      Hook h = postHooks[i];
      if (!h.fn) continue;
      if (h.counters) *h.counters = n;
      h.fn(h.ctx, f.bits.data(), f.width, f.height, f.bitsPerSample);
    }
    t_inHooks = nullptr;
    std::erase_if(postHooks, [](const Hook& h) { return h.fn == nullptr; });
  }
  if (init.onFrame) init.onFrame();
  // Every frame: the view counts them (triggered frames), so they are not merged.
  if (view && init.msgFrameReady) PostMessageW(view, init.msgFrameReady, 1, 1);
}
