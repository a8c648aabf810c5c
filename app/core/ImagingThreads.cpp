#include "app/core/ImagingThreads.h"

#include "platform/win/CpuFeatures.h"

#include <immintrin.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace imaging {
namespace {

std::atomic<unsigned> g_requested{0};

// One job at a time: helpers take bands from the job's counter until none are left. The caller
// waits for its bands, not for every helper: a helper the scheduler has not run yet would
// otherwise hold up a job the others have already finished. A helper that wakes late finds no
// band left and never touches the finished job's body.
class BandPool {
 public:
  static BandPool& Instance() {
    // Never destroyed: worker threads may still wait on it at process exit.
    static BandPool* pool = new BandPool;
    return *pool;
  }

  void Run(size_t bands, unsigned helpers, const std::function<void(size_t)>& body) {
    std::lock_guard<std::mutex> serial(runMutex_);
    EnsureWorkers(helpers);
    auto job = std::make_shared<Job>(body, bands);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = job;
      wanted_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    Work(*job);
    // Helpers finish their last bands soon after: wait for them awake before sleeping, since
    // being woken costs more than most bands.
    const auto until = std::chrono::steady_clock::now() + kCallerAwake;
    while (job->done.load() != bands && std::chrono::steady_clock::now() < until)
      for (int k = 0; k < 32; ++k) _mm_pause();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return job->done.load() == bands; });
    job_.reset();
  }

 private:
  struct Job {
    Job(const std::function<void(size_t)>& b, size_t n) : body(b), bands(n) {}
    const std::function<void(size_t)>& body;
    const size_t bands;
    std::atomic<size_t> next{0}, done{0};
  };

  void EnsureWorkers(unsigned helpers) {
    while (workers_.size() < helpers) {
      unsigned index = unsigned(workers_.size());
      workers_.emplace_back([this, index] { Loop(index); });
      workers_.back().detach();
    }
  }

  void Work(Job& job) {
    for (;;) {
      const size_t b = job.next.fetch_add(1);
      if (b >= job.bands) return;
      job.body(b);
      if (job.done.fetch_add(1) + 1 == job.bands) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_all();
      }
    }
  }

  void Loop(unsigned index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (generation_.load() == seen) {
        // Wait for the next job awake for a while before sleeping: waking a sleeping thread costs
        // both sides far more than a band, and workers often run several passes in a row.
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + kAwake;
        while (generation_.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        lock.lock();
      }
      wake_.wait(lock, [&] { return generation_.load() != seen; });
      seen = generation_.load();
      if (index >= wanted_ || !job_) continue;
      std::shared_ptr<Job> job = job_;
      lock.unlock();
      Work(*job);
      job.reset();
      lock.lock();
    }
  }

  // How long helpers stay awake for the next job (yielding to anything else that wants the core)
  // and how long the caller waits awake for the helpers' last bands.
  static constexpr std::chrono::microseconds kAwake{3000}, kCallerAwake{100};

  std::mutex runMutex_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Job> job_;
  unsigned wanted_ = 0;
  std::atomic<uint64_t> generation_{0};
};

}  // namespace

// The cores this process may run on: a process pinned to a few cores would otherwise start a
// helper for every core of the machine and have them take turns.
unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void SetImagingThreads(unsigned count) { g_requested.store(count); }

unsigned ImagingThreads() {
  unsigned n = g_requested.load();
  if (n == 0) n = UsableCores();
  return n;
}

void ForEachRowBand(size_t rows, size_t band, const std::function<void(size_t, size_t)>& body) {
  if (rows == 0) return;
  band = std::max<size_t>(band, 1);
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

bool UseAvx2() { return win::Cpu().avx2; }

bool UseAvx512() { return win::Cpu().avx512vbmi && win::Cpu().avx2; }

}  // namespace imaging
