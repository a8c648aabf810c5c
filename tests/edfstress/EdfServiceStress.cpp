// Submits and cancels of focus-stacking jobs from one thread against the service's worker: every
// job ends with exactly one final call, whatever moment the cancel lands.
#include "app/multi/edf/EdfService.h"
#include "app/multi/edf/FastFusion.h"
#include "platform/graventa/FftPlanner.h"
#include "platform/graventa/LiveStack.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct EdfStressCount {
  std::atomic<int> finals{0};
  std::atomic<int> calls{0};
};

intptr_t EdfStressCallback(void* first, int, int, uintptr_t user, int code) {
  auto* c = reinterpret_cast<EdfStressCount*>(user);
  c->calls.fetch_add(1);
  if (code < 0 || (code == 0 && first)) c->finals.fetch_add(1);
  return 0;
}

int EdfStressMatch(void*, const void*, int, int) { return 0; }

TEST(EdfServiceStress, SubmitsAndCancelsEndEveryJobOnce) {
  const int w = 64, h = 48;
  const int stride = (w * 24 + 31) / 32 * 4;
  std::vector<std::vector<uint8_t>> images;
  for (int i = 0; i < 4; ++i) {
    images.emplace_back(size_t(stride) * h);
    for (size_t k = 0; k < images.back().size(); ++k) images.back()[k] = uint8_t((k * 7 + size_t(i) * 31) ^ (k >> 5));
  }
  std::vector<const uint8_t*> table;
  for (auto& im : images) table.push_back(im.data());
  std::vector<uint8_t> out(size_t(stride) * h);
  edf::EdfService service(edf::EdfService::Hooks{EdfStressMatch, nullptr, 2});
  service.Start();
  const int jobs = 40;
  std::vector<EdfStressCount> counts(jobs);
  for (int j = 0; j < jobs; ++j) {
    const int mode = j % 3 == 2 ? 2 : (j % 3) | ((j % 2) << 8);
    service.SubmitImages(table.data(), 4, w, h, mode, edf::Params{}, out.data(), EdfStressCallback,
                         reinterpret_cast<uintptr_t>(&counts[size_t(j)]));
    if (j % 2) service.RequestStop();
    service.Cancel();
    EXPECT_EQ(counts[size_t(j)].finals.load(), 1) << j;
  }
  service.Stop();
}

// FFTW's planner is shared by the fast method, the live stacker and the reference matcher: all of
// them plan, destroy plans and set the planner's threads at once, each under the one lock, and
// FFTW's threads are released only once no plan of any of them is left.
TEST(EdfServiceStress, FastMethodAndLiveStackerPlanAtOnce) {
  constexpr int kRounds = 12;
  auto frame = [](int w, int h) {
    std::vector<uint8_t> f(size_t((w * 24 + 31) / 32 * 4) * size_t(h));
    for (size_t k = 0; k < f.size(); ++k) f[k] = uint8_t((k * 2654435761u) >> 13);
    return f;
  };
  // OpenCV's loops stay on their callers: its thread pool is not built for the sanitizer.
  cv::setNumThreads(0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int r = 0; r < kRounds; ++r) {
      edf::FastFusionFilter f;
      f.Init(nullptr);
      if (f.Create(64 + 4 * r, 48) != 0 || f.BuildFilter() != 0 || f.Gain(0) != 1.0f) failures.fetch_add(1);
      f.Free();
    }
  });
  threads.emplace_back([&] {
    for (int r = 0; r < kRounds; ++r) {
      const int w = 64 + 8 * (r % 3), h = 48;
      std::vector<uint8_t> a = frame(w, h), b = a;
      void* stacker = graventa_livestack_new(GRAVENTA_STACK_AVERAGE, GRAVENTA_STACK_PLANET, nullptr, nullptr);
      graventa_livestack_start(stacker);
      graventa_livestack_add(stacker, a.data(), w, h, 8);  // the reference: plans
      if (graventa_livestack_add(stacker, b.data(), w, h, 8) != 0) failures.fetch_add(1);
      graventa_livestack_delete(stacker);
    }
  });
  threads.emplace_back([&] {
    for (int r = 0; r < kRounds; ++r) {
      const std::vector<uint8_t> reference = frame(80, 60);
      std::vector<uint8_t> moving = reference;
      if (tarsk_matcher(moving.data(), reference.data(), 80, 60) != 0 || moving != reference) failures.fetch_add(1);
    }
  });
  threads.emplace_back([] {
    for (int r = 0; r < kRounds; ++r) {
      edf::EdfService service;  // sets the planner's threads up
      service.Start();
      service.Stop();
    }
  });
  for (std::thread& t : threads) t.join();
  cv::setNumThreads(-1);
  EXPECT_EQ(failures.load(), 0);
  std::lock_guard lock(graventa::FftPlannerLock());
  EXPECT_TRUE(graventa::FftThreadsCleanup()) << "a plan is still counted";
}

}  // namespace
