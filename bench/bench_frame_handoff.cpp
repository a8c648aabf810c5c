// Hand-off of one frame from the grab to the caller's pull, without the image pipeline: a
// front buffer is taken, filled by the grab, queued as ready, taken by the pipeline thread and
// recycled, and the finished RGB24 frame is copied out by the pull (row pitch 0). At 640 x 480
// and 20 MP (5472 x 3648).
//
// And the latency the waiting pull adds: it polls once per millisecond, beside a waiter that
// a condition variable wakes. The producer publishes at a random moment; the time from the
// publication to the waiter seeing it is reported (manual time).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/DeviceModel.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_GrabToPull(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  DeviceModel m{};
  m.flag = FLAG_CMOS | FLAG_RAW8;
  m.preview = 1;
  m.res[0] = {w, h};
  m.framesize = w * h + 8192;
  FrontBufferImpl ring(&m, nullptr, nullptr);
  if (ring.init_frontbuffer(0, 0, 0) < 0) {
    state.SkipWithError("no front ring");
    return;
  }
  const uint64_t stride = DibStride(24, w);
  std::vector<uint8_t> back(stride * h, 0x40), caller(stride * h);
  for (auto _ : state) {
    FrontBuffer* b = ring.TakeFree(nullptr);  // grab thread
    b->frame.data[0] = 1;
    ring.PushReady(b, false);
    FrontBuffer* p = ring.PopOldest();  // pipeline thread (processing left out)
    ring.Recycle(p);
    ConvertPull(back.data(), 0, w, h, caller.data(), 24, 0);  // caller's pull
    benchmark::DoNotOptimize(caller.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stride * h));
}
BENCHMARK(BM_GrabToPull)->Args({640, 480})->Args({5472, 3648})->Unit(benchmark::kMicrosecond);

// One waiter thread and a publisher; mode 0 polls every millisecond as the waiting pull does,
// mode 1 waits on a condition variable.
void BM_WaitLatency(benchmark::State& state) {
  const bool polling = state.range(0) == 0;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int64_t> published{0}, seen{0};
  std::atomic<bool> stop{false};
  std::atomic<int64_t> seenAt{0};
  std::thread waiter([&] {
    int64_t last = 0;
    while (!stop) {
      if (polling) {
        if (published.load() == last) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
      } else {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return stop || published.load() != last; });
        if (stop) break;
      }
      seenAt = Clock::now().time_since_epoch().count();
      last = published.load();
      seen = last;
    }
  });
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> phase(0, 1000);
  int64_t n = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(phase(rng)));
    int64_t t0 = Clock::now().time_since_epoch().count();
    {
      std::lock_guard l(mu);
      published = ++n;
    }
    cv.notify_one();
    while (seen.load() != n) std::this_thread::yield();
    state.SetIterationTime(double(seenAt.load() - t0) * 1e-9);
  }
  {
    std::lock_guard l(mu);
    stop = true;
  }
  cv.notify_one();
  waiter.join();
}
BENCHMARK(BM_WaitLatency)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
