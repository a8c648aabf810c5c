// A file source: a thread that reads frame after frame at the file's pace (through the
// injectable clock), with pause, seek, step and speed.
#pragma once

#include "app/engine/Producer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace trelvo {

class FileProducer : public Producer {
 public:
  ~FileProducer() override;
  HRESULT Start(Sink sink) override;
  void Stop() override;
  HRESULT Pause(bool on) override;
  bool IsFile() const override { return true; }
  int64_t Duration() override { return frameCount_; }
  double FrameTime() override { return frameTime_; }
  int64_t Position() override { return pos_.load(); }
  bool Seek(int64_t frame) override;
  bool Step() override;
  void SetSpeed(int speed) override { speed_ = speed; }
  bool VideoSize(int* w, int* h) override;

 protected:
  // Reads frame index into f; false at a bad or missing frame.
  virtual bool ReadFrame(int64_t index, Frame& f) = 0;
  std::atomic<int64_t> frameCount_{0};
  int width_ = 0, height_ = 0;
  uint32_t frameMs_ = 40;
  double frameTime_ = 400000.0;  // 100-ns units a frame

 private:
  void Run();
  bool DeliverAt(int64_t index);
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool run_ = false, paused_ = false, delivering_ = false;
  int steps_ = 0;
  std::atomic<int64_t> pos_{0};
  std::atomic<int> speed_{0};
  std::mutex readMu_;
  Sink sink_;
  Frame frame_;
};

}  // namespace trelvo
