// The live frame's in-use latch under engine threads: what they read inside it is replaced and
// freed only while the latch is closed (ThreadSanitizer reports any access it does not order).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/view/FrameUseLatch.h"

TEST(FrameUseLatchStress, ReplacedStateIsNeverReadFreedOrUnordered) {
  FrameUseLatch latch;
  int* state = new int(0);  // plain pointer: only the latch orders it
  std::atomic<bool> stop{false};
  std::atomic<long> entered{0}, refused{0};
  std::vector<std::thread> engine;
  for (int t = 0; t < 3; ++t)
    engine.emplace_back([&] {
      while (!stop) {
        FrameUseGuard use(latch);
        if (!use) {
          ++refused;
          continue;
        }
        if (*state < 0) ADD_FAILURE() << "torn state";
        ++entered;
      }
    });
  for (int round = 1; round <= 3000 || entered < 3000; ++round) {
    {
      FrameUseClosed closed(latch);
      delete state;
      state = new int(round);
    }
    std::this_thread::yield();
  }
  // The last close keeps it closed, as a frame that goes.
  latch.CloseAndWait();
  delete state;
  state = nullptr;
  stop = true;
  for (auto& t : engine) t.join();
  EXPECT_GT(entered.load(), 0);
  EXPECT_EQ(latch.count.load(), 0);
}
