// Collects the callbacks of a focus-stacking job (from any thread).
#pragma once

#include "app/multi/edf/EdfTypes.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace edftest {

struct Call {
  intptr_t first;
  int width, height, code;
};

class Recorder {
 public:
  static intptr_t Callback(void* first, int width, int height, uintptr_t user, int code) {
    auto* r = reinterpret_cast<Recorder*>(user);
    intptr_t answer = 0;
    if (code == edf::kAllocate && r->allocate) answer = r->allocate(r, width, height);
    {
      std::lock_guard lock(r->m_);
      r->calls_.push_back({reinterpret_cast<intptr_t>(first), width, height, code});
      if (r->onCode && r->onCode(r, code)) {}
    }
    r->cv_.notify_all();
    return answer;
  }
  uintptr_t user() { return reinterpret_cast<uintptr_t>(this); }
  std::vector<Call> calls() {
    std::lock_guard lock(m_);
    return calls_;
  }
  std::vector<int> codes(bool progress = true) {
    std::vector<int> out;
    for (const Call& c : calls())
      if (progress || c.code < 0 || c.code >= 1000 || c.first) out.push_back(c.code);
    return out;
  }
  // The job's final call: 0 with a result, or negative.
  bool Final(const Call& c) const { return c.code < 0 || (c.code == 0 && c.first); }
  // Waits until a final call has been made (the service's jobs end with one).
  Call WaitFinal() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] {
      for (const Call& c : calls_)
        if (Final(c)) return true;
      return false;
    });
    for (const Call& c : calls_)
      if (Final(c)) return c;
    return {};
  }
  int finals() {
    int n = 0;
    for (const Call& c : calls())
      if (Final(c)) ++n;
    return n;
  }
  void clear() {
    std::lock_guard lock(m_);
    calls_.clear();
  }
  intptr_t (*allocate)(Recorder*, int w, int h) = nullptr;
  // Called under the recorder's lock for every code (e.g. to cancel at a point).
  bool (*onCode)(Recorder*, int code) = nullptr;
  void* context = nullptr;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace edftest
