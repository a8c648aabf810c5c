#include "app/view/LiveFrameSink.h"

#include "app/engine/Trelvo.h"
#include "app/core/PackedDib.h"
#include "app/core/Profile.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureQueues.h"
#include "app/view/CaptureSnapshot.h"
#include "app/view/ViewEnv.h"
#include "sdk/include/ICam.h"

namespace {

// Image files of a time lapse: the frame's resolution and metadata, then a name and the save queue.
class TimeLapseImages : public TimeLapseRun::Sink {
 public:
  explicit TimeLapseImages(LiveFrameSink& sink) : sink_(sink) {}
  void TakeImage(PackedDib* dib, const void* info, int format, uint32_t number) override {
    const std::shared_ptr<const CaptureSnapshot> settings = sink_.Settings();
    dib->biXPelsPerMeter = dib->biYPelsPerMeter = settings->dpi;
    CaptureMetadata md{};
    FillCaptureMetadata(sink_.Bound().capture, &md, info, false, *settings->metadata);
    sink_.QueueImage(dib, md, format, number, settings);
  }

 private:
  LiveFrameSink& sink_;
};

// The live image's calibration scale pair: without a known resolution ratio it shows the
// sensor's full width.
std::pair<int64_t, int64_t> LiveScale(TrelvoSource* s) {
  int w = 0, h = 0;
  if (!s || !trelvo_video_size(s, &w, &h) || w <= 0) return {1, 1};
  return {w, w};
}

}  // namespace

LiveFrameSink::LiveFrameSink(HWND window, std::atomic<bool>& timeLapseRunning)
    : window_(window), timeLapseRunning_(timeLapseRunning), settings_(TakeCaptureSnapshot()) {}

void LiveFrameSink::TakeSettings() {
  std::shared_ptr<const CaptureSnapshot> now = TakeCaptureSnapshot();
  std::lock_guard lock(settingsMu_);
  settings_.swap(now);
  // The old copy is freed once the lock is let go.
}

std::shared_ptr<const CaptureSnapshot> LiveFrameSink::Settings() const {
  std::lock_guard lock(settingsMu_);
  return settings_;
}

void LiveFrameSink::Bind(const Source& source) {
  FrameUseClosed closed(latch_);
  source_ = source;
}

void LiveFrameSink::Close() { latch_.CloseAndWait(); }

void LiveFrameSink::WaitForCallbacks() { FrameUseClosed wait(latch_); }

TimeLapseRun LiveFrameSink::Run() {
  return TimeLapseRun({timeLapseRunning_, stopRequested_, remaining_, skipped_, taken_, nextNumber_});
}

void LiveFrameSink::BeginTimeLapse(const TimeLapseFrames& frames, int32_t limit, uint32_t firstNumber) {
  // Engine threads read the settings only once the run is published, which Begin does last.
  timeLapse_ = frames;
  Run().Begin(limit, firstNumber);
}

void LiveFrameSink::EndTimeLapse() { Run().End(); }

TimeLapseRun::Outcome LiveFrameSink::TickTimeLapse(bool onInterfaceThread) {
  TimeLapseRun::Frames frames;
  frames.avi = timeLapse_.avi;
  frames.numbering = timeLapse_.numbering;
  // The pane is a window: asked here on the user-interface thread only, the copy elsewhere.
  frames.format = frames.avi ? kCaptureRgb24 : onInterfaceThread ? PaneCaptureFormat() : Settings()->format;
  TimeLapseImages images(*this);
  return Run().Tick(source_.engine, frames, images, onInterfaceThread, window_, stillPending_.load());
}

bool LiveFrameSink::EveryFrameTick() {
  if (!timeLapseRunning_.load() || !timeLapse_.everyFrame) return false;
  TickTimeLapse(false);
  return true;
}

PackedDib* LiveFrameSink::GrabFrame(int format, const CaptureSnapshot& settings, CaptureMetadata* metadata) {
  FrameInfo info{};
  PackedDib* dib = GrabEngineFrame(source_.engine, format, false, &info);
  if (!dib) return nullptr;
  dib->biXPelsPerMeter = dib->biYPelsPerMeter = settings.dpi;
  if (metadata) FillCaptureMetadata(source_.capture, metadata, &info, false, *settings.metadata);
  return dib;
}

void LiveFrameSink::QueueImage(PackedDib* dib, const CaptureMetadata& metadata, int format, uint32_t number,
                               std::shared_ptr<const CaptureSnapshot> settings) {
  QueueLiveImage(dib, metadata, format, number, LiveScale(source_.engine), std::move(settings));
}
