// The level histogram's two receive buffers under a camera thread that delivers as fast as it
// can while the user-interface side hands each filled buffer over and frees it (ThreadSanitizer
// reports any access the claim and release do not order).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/camera/HistogramBuffers.h"

TEST(HistogramBuffersStress, DeliveriesNeverTearAndBusyBuffersAreSkipped) {
  HistogramBuffers buffers;
  // The posted messages: indices of filled buffers, in order.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<int> posted;
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0}, dropped{0};
  std::thread camera([&] {
    float arrays[4][HistogramBuffers::kBins];
    for (float n = 1; !stop; ++n) {
      for (auto& a : arrays)
        for (float& v : a) v = n;
      const int index = buffers.Fill(arrays[0], arrays[1], arrays[2], arrays[3]);
      if (index < 0) {
        ++dropped;
        std::this_thread::yield();
        continue;
      }
      ++delivered;
      {
        std::lock_guard<std::mutex> lock(mu);
        posted.push_back(index);
      }
      cv.notify_one();
    }
  });
  long shown = 0;
  while (shown < 20000) {
    int index;
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return !posted.empty(); });
      index = posted.front();
      posted.pop_front();
    }
    // The buffer holds one delivery from end to end.
    const float* d = buffers.Data(index);
    for (size_t i = 1; i < 4 * HistogramBuffers::kBins; ++i)
      if (d[i] != d[0]) {
        ADD_FAILURE() << "torn delivery in buffer " << index;
        break;
      }
    EXPECT_NE(buffers.BusyMask() & (1u << index), 0u);
    buffers.Release(index);
    ++shown;
  }
  stop = true;
  camera.join();
  EXPECT_GE(delivered.load(), shown);
}

TEST(HistogramBuffersStress, TwoBusyBuffersDropTheThirdDelivery) {
  HistogramBuffers buffers;
  float a[HistogramBuffers::kBins] = {1.0f};
  EXPECT_EQ(buffers.Fill(a, a, a, a), 0);
  EXPECT_EQ(buffers.Fill(a, a, a, a), 1);
  EXPECT_EQ(buffers.Fill(a, a, a, a), -1);
  buffers.Release(0);
  EXPECT_EQ(buffers.Fill(a, a, a, a), 0);
}
