// The live engines' shared parts: the image allocator, the table of engines by handle and the
// one-frame mailbox the feeds fill on the capture engine's thread.
#pragma once

#include <opencv2/core.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/WinTypes.h"

namespace tarsk {

// A zeroed image block from the allocator of tarsk_init; null when it fails or is too large.
BITMAPINFOHEADER* NewImageBlock(int width, int height, unsigned bits);

// The frames of one engine: the feed puts the newest frame in, the engine's thread takes it.
class LiveEngine {
 public:
  virtual ~LiveEngine();
  enum Kind { kEdf, kStitch };
  virtual Kind EngineKind() const = 0;

  // Feed side: copies the frame unless the engine is not running. 0 when taken.
  int Put(const void* pixels, int width, int height, int bitsPerSample);
  int Start();
  void Stop();

 protected:
  // On the engine's thread: one frame, bottom-up rows, 8 bits a sample (deep frames reduced);
  // valid only during the call.
  virtual void Process(const cv::Mat& frame) = 0;

 private:
  void Loop();

  std::mutex mailLock_;
  std::condition_variable mailWake_;
  bool running_ = false, quit_ = false, full_ = false;
  int width_ = 0, height_ = 0, bits_ = 8;
  std::vector<uint8_t> mail_, work_;
  std::thread thread_;
  std::mutex runLock_;  // start and stop
};

int32_t AddEngine(std::shared_ptr<LiveEngine> engine);
std::shared_ptr<LiveEngine> FindEngine(int32_t handle, LiveEngine::Kind kind);
std::shared_ptr<LiveEngine> RemoveEngine(int32_t handle, LiveEngine::Kind kind);

// A frame's bytes as a 3-channel matrix of 8-bit samples: 8-bit frames in place, deep frames
// shifted down into `reduced`.
cv::Mat FrameToColour8(const uint8_t* pixels, int width, int height, int bitsPerSample, cv::Mat& reduced);

}  // namespace tarsk
