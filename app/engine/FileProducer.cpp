#include "app/engine/FileProducer.h"

#include "platform/win/Clock.h"

namespace trelvo {

FileProducer::~FileProducer() { Stop(); }

HRESULT FileProducer::Start(Sink sink) {
  Stop();
  sink_ = std::move(sink);
  {
    std::lock_guard lock(mu_);
    run_ = true;
    paused_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return S_OK;
}

void FileProducer::Stop() {
  {
    std::lock_guard lock(mu_);
    run_ = false;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

HRESULT FileProducer::Pause(bool on) {
  std::unique_lock lock(mu_);
  paused_ = on;
  cv_.notify_all();
  // Pausing returns once no frame is on its way.
  if (on && std::this_thread::get_id() != thread_.get_id()) cv_.wait(lock, [this] { return !delivering_; });
  return S_OK;
}

bool FileProducer::Seek(int64_t frame) {
  if (frame < 0 || frame >= frameCount_) return false;
  pos_ = frame;
  return true;
}

bool FileProducer::Step() {
  {
    std::lock_guard lock(mu_);
    if (!run_) return false;
    paused_ = true;
    ++steps_;
  }
  cv_.notify_all();
  return true;
}

bool FileProducer::VideoSize(int* w, int* h) {
  if (width_ <= 0 || height_ <= 0) return false;
  *w = width_;
  *h = height_;
  return true;
}

bool FileProducer::DeliverAt(int64_t index) {
  std::lock_guard lock(readMu_);
  if (!ReadFrame(index, frame_)) return false;
  frame_.number = uint32_t(index + 1);
  sink_(frame_, false);
  return true;
}

void FileProducer::Run() {
  win::Clock& clock = win::DefaultClock();
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !run_ || !paused_ || steps_ > 0; });
      if (!run_) return;
      if (paused_) --steps_;
      delivering_ = true;
    }
    // Past the last frame the read fails and playback starts over.
    int64_t i = pos_.load();
    const bool ok = DeliverAt(i);
    if (ok) pos_.compare_exchange_strong(i, i + 1);
    {
      std::lock_guard lock(mu_);
      delivering_ = false;
    }
    cv_.notify_all();
    if (!ok) {
      // An unreadable frame ends the pass: start over (a bad first frame just waits).
      pos_ = 0;
      if (i == 0) clock.SleepMs(frameMs_);
      continue;
    }
    // Speed -n slows by (n + 1), +n speeds up by (n + 1).
    const int sp = speed_.load();
    uint32_t ms = sp < 0 ? frameMs_ * uint32_t(1 - sp) : frameMs_ / uint32_t(1 + sp);
    clock.SleepMs(ms ? ms : 1);
  }
}

}  // namespace trelvo
