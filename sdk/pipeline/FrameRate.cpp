/*
 * Decides frame by frame whether a frame may pass the rate limit, and measures the recent rate
 * from the same history. OnFrame counts the arrival in Start, compares the passes so far with an
 * older snapshot in LimitTest, and counts the pass in Push. Snapshots enter the ring in time
 * order, which the binary search of FindSince relies on.
 */
#include "sdk/pipeline/FrameRate.h"

void CFrameRate::Reset() {
  // The counts are read under the mutex by reporters on other threads.
  std::lock_guard lock(mutex_);
  startMs = 0;
  arrived = 0;
  passed = 0;
  head_ = 0;
  count_ = 0;
}

void CFrameRate::SetMaxFrameRate(uint32_t rate) {
  std::lock_guard lock(mutex_);
  maxFrameRate = rate;
}

void CFrameRate::Append(uint32_t t) {
  Entry e{t, arrived, passed};
  if (count_ < kCapacity) {
    ring_[(head_ + count_) % kCapacity] = e;
    ++count_;
  } else {
    ring_[head_] = e;  // overwrite the oldest
    head_ = (head_ + 1) % kCapacity;
  }
}

void CFrameRate::Start(uint32_t t) {
  if (startMs == 0) startMs = t;
  ++arrived;
  // Frames within 10 ms of the newest snapshot are counted without an entry of their own.
  if (count_ != 0 && t - Newest().timeMs < 10) return;
  Append(t);
}

void CFrameRate::Push(uint32_t t) {
  ++passed;
  // Within OnFrame this returns every time, because Start has just left an entry less than 10 ms
  // old; the new pass shows up in the next snapshot.
  if (count_ != 0 && t - Newest().timeMs < 10) return;
  Append(t);
}

const CFrameRate::Entry* CFrameRate::FindSince(uint32_t t, uint32_t window) const {
  uint32_t v = t - window;
  // Oldest entry with timeMs > v; times never decrease in age order.
  uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (at(mid).timeMs > v)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo < count_ ? &at(lo) : &Newest();
}

bool CFrameRate::LimitTest(uint32_t t) const {
  // The rate divides here, so both callers rule out zero first. At rate 10 the window is 200 ms;
  // with 150 ms elapsed, one earlier pass gives 1000 <= 1500 and the frame passes, two give 2000
  // and it is held back.
  const Entry* e = FindSince(t, 2000 / maxFrameRate);
  return (passed - e->passed) * 1000u <= (t - e->timeMs) * maxFrameRate;
}

bool CFrameRate::Passes(bool exempt, uint32_t t) const {
  if (exempt || limitOff || maxFrameRate == 0 || count_ == 0) return true;
  return LimitTest(t);
}

bool CFrameRate::OnFrame() {
  win::Clock& clock = clock_ ? *clock_ : win::DefaultClock();
  uint32_t t = uint32_t(clock.NowMs());
  std::lock_guard lock(mutex_);
  Start(t);
  if (!limitOff && maxFrameRate != 0 && count_ != 0) {
    if (!LimitTest(t)) return false;
  }
  Push(t);
  return true;
}

CFrameRate::Report CFrameRate::GetReport(uint32_t now) {
  Report r{};
  std::lock_guard lock(mutex_);
  r.total = arrived;
  r.passedTotal = passed;
  if (count_ != 0) {
    const Entry* e = FindSince(now, 1000);
    // A base no older than 500 ms is too short for a steady rate, so the totals since startMs are
    // reported instead.
    if (now - e->timeMs > 500) {
      r.frames = arrived - e->arrived;
      r.passedFrames = passed - e->passed;
      r.timeMs = now - e->timeMs;
      return r;
    }
  }
  r.frames = arrived;
  r.passedFrames = passed;
  r.timeMs = startMs == 0 ? 1 : now - startMs;
  if (r.timeMs == 0) r.timeMs = 1;
  return r;
}
