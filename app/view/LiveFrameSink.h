// What the capture engine's threads reach of a live window. The window opens its source with
// its sink as the source's context; the engine hands that context back with every frame and
// demosaic callback of the source. The sink owns what those threads read (the source as the
// window opened it, the time lapse's run) and reaches the window only by posting to it: no
// engine thread calls a method of the window. The window frees its source before its sink goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "app/view/CaptureMetadata.h"
#include "app/view/FrameUseLatch.h"
#include "app/view/TimeLapseRun.h"
#include "platform/ui/Message.h"

struct CaptureSnapshot;
struct PackedDib;
struct TrelvoSource;

class LiveFrameSink {
 public:
  // The window's source as engine threads read it.
  struct Source {
    TrelvoSource* engine = nullptr;
    CaptureSource capture;
  };
  // What a time lapse takes, fixed when it begins.
  struct TimeLapseFrames {
    bool avi = false;
    bool numbering = false;
    bool everyFrame = false;
  };

  // window: where the sink posts; timeLapseRunning: the process-wide flag other commands ask.
  // Takes its first copy of the capture settings.
  LiveFrameSink(HWND window, std::atomic<bool>& timeLapseRunning);
  LiveFrameSink(const LiveFrameSink&) = delete;
  LiveFrameSink& operator=(const LiveFrameSink&) = delete;

  // ---- user-interface thread ----
  // Takes the window's source over once no engine call is inside.
  void Bind(const Source& source);
  // No engine call enters from now on; returns once the last one has left.
  void Close();
  // Returns once no engine call is inside; the sink stays open.
  void WaitForCallbacks();
  // A new copy of the capture settings for the engine threads: a run starts or a setting changed.
  void TakeSettings();
  // While a still is pending, time-lapse ticks take nothing.
  void SetStillPending(bool on) { stillPending_ = on; }
  // A time lapse from now on, with a limit (INT_MAX: until stopped) and its first number.
  void BeginTimeLapse(const TimeLapseFrames& frames, int32_t limit, uint32_t firstNumber);
  // Ticks from now on take nothing; callers wait for the callbacks still inside.
  void EndTimeLapse();
  const TimeLapseFrames& TimeLapseSettings() const { return timeLapse_; }
  int32_t TimeLapseRemaining() const { return remaining_.load(); }
  int32_t TimeLapseSkipped() const { return skipped_.load(); }
  int32_t TimeLapseTaken() const { return taken_.load(); }
  uint32_t NextNumber() const { return nextNumber_.load(); }

  // ---- either thread ----
  // The copy of the capture settings taken last; never null.
  std::shared_ptr<const CaptureSnapshot> Settings() const;
  // One tick of the time lapse. On the user-interface thread a finished or failed run is handed
  // back for the window to stop; on an engine thread the run ends itself and posts its end.
  TimeLapseRun::Outcome TickTimeLapse(bool onInterfaceThread);

  // ---- engine threads, inside the latch ----
  // Engine calls enter the sink through this latch (FrameUseGuard) before they read it.
  FrameUseLatch& Latch() { return latch_; }
  const Source& Bound() const { return source_; }
  // The frame shown now, whole, in a capture format (0 RGB24, 1 raw, 2 RGB48) with the metadata
  // of its source; null when it cannot be grabbed. The settings are a copy from Settings().
  PackedDib* GrabFrame(int format, const CaptureSnapshot& settings, CaptureMetadata* metadata);
  // Names a grabbed image from the snapshot's settings and queues it for the save threads;
  // takes the image.
  void QueueImage(PackedDib* dib, const CaptureMetadata& metadata, int format, uint32_t number,
                  std::shared_ptr<const CaptureSnapshot> settings);
  // A tick of a time lapse that runs on every frame; false when none does.
  bool EveryFrameTick();

 private:
  TimeLapseRun Run();

  const HWND window_;
  std::atomic<bool>& timeLapseRunning_;
  FrameUseLatch latch_;
  Source source_;
  std::atomic<bool> stillPending_{false};
  mutable std::mutex settingsMu_;
  std::shared_ptr<const CaptureSnapshot> settings_;
  TimeLapseFrames timeLapse_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<int32_t> remaining_{0}, skipped_{0}, taken_{0};
  std::atomic<uint32_t> nextNumber_{1};
};
