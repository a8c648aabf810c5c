// Frame-rate counter: counts arriving and passing frames against a millisecond clock, keeps a
// short history of snapshots, reports the recent rate and limits how many frames pass.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/win/Clock.h"

class CFrameRate {
 public:
  struct Entry {
    uint32_t timeMs, arrived, passed;
  };
  static constexpr uint32_t kCapacity = 101;

  // clock: the time source of OnFrame (the process-wide default clock when null).
  explicit CFrameRate(win::Clock* clock = nullptr) : clock_(clock) {}

  void Reset();
  void SetMaxFrameRate(uint32_t rate);

  // The caller holds mutex() for these four.
  void Start(uint32_t t);
  void Push(uint32_t t);
  const Entry* FindSince(uint32_t t, uint32_t window) const;  // ring not empty
  bool Passes(bool exempt, uint32_t t) const;

  // Counts a frame at the clock's time and answers whether it passes the limit.
  bool OnFrame();

  // Recent rate at time now: frames over timeMs, plus the total arrived; the extended form
  // also gives the passed counts.
  struct Report {
    uint32_t frames, timeMs, total;
    uint32_t passedTotal, passedFrames;
  };
  Report GetReport(uint32_t now);

  std::mutex& mutex() { return mutex_; }
  uint32_t startMs = 0;
  uint32_t arrived = 0;
  uint32_t passed = 0;
  uint8_t limitOff = 0;
  uint32_t maxFrameRate = 0;

  uint32_t size() const { return count_; }
  const Entry& at(uint32_t i) const { return ring_[(head_ + i) % kCapacity]; }  // 0 = oldest

 private:
  void Append(uint32_t t);
  const Entry& Newest() const { return at(count_ - 1); }
  bool LimitTest(uint32_t t) const;

  win::Clock* clock_;
  std::mutex mutex_;
  Entry ring_[kCapacity] = {};
  uint32_t head_ = 0;
  uint32_t count_ = 0;
};
