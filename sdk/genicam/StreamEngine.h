// What the GenTL and PCIe stream engines share: one thread that hands frames on, the state
// it shares with the engine, the thread priority it takes before its next wait, and the stop
// that joins it (or lets it go when the engine is dropped on that thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/win/WinTypes.h"

namespace cti {

// The state a stream thread shares with its engine. The thread holds its own reference, so it
// outlives an engine let go from the thread itself.
struct EngineLoop {
  std::atomic<bool> running{true};
  std::atomic<int> priority{-1};
  std::string id;

  // Applies a priority asked for since the last call to the calling thread.
  void TakePriority(int& applied);
};

class StreamEngine {
 public:
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  HRESULT status() const { return status_; }
  // Thread priority level of the stream thread, 0 to 3 (others change nothing); the thread
  // takes it before its next wait.
  void SetPriority(uint32_t level);

 protected:
  StreamEngine() = default;
  ~StreamEngine() = default;

  // Runs body(loop) on the engine's thread; status E_OUTOFMEMORY when no thread can be made.
  template <typename Loop>
  void StartThread(std::shared_ptr<Loop> loop, void (*body)(std::shared_ptr<Loop>)) {
    loop_ = loop;
    try {
      thread_ = std::thread(body, std::move(loop));
    } catch (const std::exception&) {
      status_ = E_OUTOFMEMORY;
    }
  }
  // Ends the thread before the engine closes what the thread uses: clears running, wakes a
  // wait of the thread, and joins it; on the thread itself, lets it go (it leaves at its next
  // check). Nothing when no thread runs.
  void StopThread(const std::function<void()>& wake);

  HRESULT status_ = S_OK;

 private:
  std::shared_ptr<EngineLoop> loop_;
  std::thread thread_;
};

}  // namespace cti
