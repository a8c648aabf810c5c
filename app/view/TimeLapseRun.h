// The part of a time lapse that runs where its frames are taken: on the user-interface thread
// for timed ticks, on the engine's frame thread in every-frame mode. It grabs the shown frame,
// queues it, and ends a run from an engine thread only by posting to the window. It reaches no
// window itself: it needs neither the frame nor the view, only the engine and the queues.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/ui/Message.h"

struct PackedDib;
struct TrelvoSource;

// The current frame of a running source, whole (width x height as the engine reports it for
// the preview or the still), in a capture format (0 RGB24, 1 raw, 2 RGB48), with the engine's
// 112-byte frame information when `info` is given; null when it cannot be grabbed.
PackedDib* GrabEngineFrame(TrelvoSource* s, int format, bool still, int width, int height, void* info);

class TimeLapseRun {
 public:
  // Posted to the window from an engine thread: wParam 0 stops the run, 1 shows the failure.
  static constexpr UINT kMsgEnd = 1326;

  struct Plan {
    bool avi = false;           // frames go to the AVI writer, not to image files
    bool everyFrame = false;    // ticked by the engine's frames, not by a timer
    bool numbering = false;     // image files take running numbers from firstNumber
    uint32_t firstNumber = 1;
    int32_t limit = INT_MAX;    // frames to take; INT_MAX without a limit
    int format = 0;             // capture format of image files
  };
  // Where the frames of an image series go; an AVI time lapse queues for the AVI writer itself.
  class Sink {
   public:
    // Owns dib from here; info is the grab's frame information, number 0 without numbering.
    virtual void TakeImage(PackedDib* dib, const void* info, int format, uint32_t number) = 0;

   protected:
    ~Sink() = default;
  };
  enum Outcome { kNone, kTaken, kSkipped, kFinished, kFailed };

  // `running` is the process-wide flag other commands ask (one time lapse at a time).
  explicit TimeLapseRun(std::atomic<bool>& running) : running_(running) {}

  // User-interface thread, no tick running: counters reset, then the run is published.
  void Begin(const Plan& plan);
  // User-interface thread: ticks from now on take nothing. Callers wait for engine callbacks
  // still inside a tick before they queue an AVI file's end marker.
  void End();
  // The pane's capture format, taken over on the user-interface thread while the run goes.
  void SetFormat(int format) { format_.store(format); }

  // One tick. On the user-interface thread a finished or failed run is handed back for the
  // caller to stop. Elsewhere the run itself queues an AVI file's end marker (engine callbacks
  // come one at a time: none queues after it), takes no more frames and posts kMsgEnd to
  // `window` (and the failure notice after it).
  Outcome Tick(TrelvoSource* s, Sink& sink, bool onInterfaceThread, HWND window, bool stillPending = false);

  bool Running() const { return running_.load(); }
  bool Avi() const { return avi_.load(); }
  bool EveryFrame() const { return everyFrame_.load(); }
  int32_t Limit() const { return limit_.load(); }
  int32_t Remaining() const { return remaining_.load(); }
  int32_t Skipped() const { return skipped_.load(); }
  int32_t Taken() const { return taken_.load(); }
  uint32_t NextNumber() const { return nextNumber_.load(); }

 private:
  std::atomic<bool>& running_;
  std::atomic<bool> stopRequested_{false}, avi_{false}, everyFrame_{false}, numbering_{false};
  std::atomic<int> format_{0};
  std::atomic<int32_t> limit_{0}, remaining_{0}, skipped_{0}, taken_{0};
  std::atomic<uint32_t> nextNumber_{1};
};
