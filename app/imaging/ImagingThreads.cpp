/*
 * Splits a range of rows into bands and runs a callback on each band, on the calling thread alone
 * or together with a lazily grown pool of detached workers. ForEachRowBand picks the thread count
 * and asks BandPool for one helper fewer, since the caller works through bands too. A job is
 * published under mutex_ by raising generation_, and the call returns only after the helpers
 * counted for it have finished.
 */
#include "app/imaging/ImagingThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace imaging {
namespace {

std::atomic<unsigned> g_requested{0};

// One job at a time: helpers take bands from a shared counter until none are left.
class BandPool {
 public:
  static BandPool& Instance() {
    // Never destroyed: worker threads may still wait on it at process exit.
    static BandPool* pool = new BandPool;
    return *pool;
  }

  void Run(size_t bands, unsigned helpers, const std::function<void(size_t)>& body) {
    // Held for the whole job, so a second caller waits here; a body must not start another pooled
    // loop, because the mutex is not recursive.
    std::lock_guard<std::mutex> serial(runMutex_);
    EnsureWorkers(helpers);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      body_ = &body;
      bands_ = bands;
      next_.store(0);
      active_ = helpers;
      wanted_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    Work();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return active_ == 0; });
    body_ = nullptr;
  }

 private:
  void EnsureWorkers(unsigned helpers) {
    while (workers_.size() < helpers) {
      unsigned index = unsigned(workers_.size());
      workers_.emplace_back([this, index] { Loop(index); });
      workers_.back().detach();
    }
  }

  void Work() {
    for (;;) {
      size_t b = next_.fetch_add(1);
      if (b >= bands_) break;
      (*body_)(b);
    }
  }

  void Loop(unsigned index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      // A worker beyond the wanted count was not counted in active_, so it goes back to sleep
      // without decrementing it.
      if (index >= wanted_) continue;
      lock.unlock();
      Work();
      lock.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex runMutex_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  const std::function<void(size_t)>* body_ = nullptr;
  size_t bands_ = 0;
  std::atomic<size_t> next_{0};
  unsigned active_ = 0, wanted_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace

void SetImagingThreads(unsigned count) { g_requested.store(count); }

unsigned ImagingThreads() {
  unsigned n = g_requested.load();
  if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

void ForEachRowBand(size_t rows, size_t band, const std::function<void(size_t, size_t)>& body) {
  if (rows == 0) return;
  band = std::max<size_t>(band, 1);
  // Rounds up: 100 rows in bands of 16 give 7 bands, the last covering rows 96 to 100, end
  // excluded.
  const size_t bands = (rows + band - 1) / band;
  auto one = [&](size_t b) { body(b * band, std::min(rows, (b + 1) * band)); };
  unsigned threads = unsigned(std::min<size_t>(ImagingThreads(), bands));
  if (threads <= 1) {
    for (size_t b = 0; b < bands; ++b) one(b);
    return;
  }
  std::function<void(size_t)> f = one;
  BandPool::Instance().Run(bands, threads - 1, f);
}

}  // namespace imaging
