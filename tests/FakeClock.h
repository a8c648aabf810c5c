// A clock for tests: time advances only when told to, or by the amount a sleep asks for.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Clock.h"

namespace win {

class FakeClock : public Clock {
 public:
  explicit FakeClock(uint64_t startUs = 1'000'000) : us_(startUs) {}
  uint64_t NowMs() override { return us_.load() / 1000; }
  uint64_t NowUs() override { return us_.load(); }
  void SleepMs(uint32_t ms) override { us_ += uint64_t(ms) * 1000; }
  void AdvanceMs(uint64_t ms) { us_ += ms * 1000; }
  void AdvanceUs(uint64_t us) { us_ += us; }

 private:
  std::atomic<uint64_t> us_;
};

}  // namespace win
