// The part of a time lapse that runs where its frames are taken: on the user-interface thread
// for timed ticks, on the engine's frame thread in every-frame mode. It grabs the shown frame,
// queues it, and ends a run from an engine thread only by posting to the window. It reaches no
// window itself: it needs neither the frame nor the view, only the engine, the queues and the
// run's counters, which the window owns.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "platform/ui/Message.h"

struct PackedDib;
struct TrelvoSource;

// The current frame of a running source (the live frame on hand or the still), whole and at
// its own size, which can differ from the size the source reports while a new size or a turn
// takes effect; in a capture format (0 RGB24, 1 raw, 2 RGB48), with the engine's 112-byte
// frame information when `info` is given; null when it cannot be grabbed.
PackedDib* GrabEngineFrame(TrelvoSource* s, int format, bool still, void* info);

class TimeLapseRun {
 public:
  // Posted to the window from an engine thread: wParam 0 stops the run, 1 shows the failure.
  static constexpr UINT kMsgEnd = 1326;

  // The run's state, shared by the user-interface thread and the engine's callbacks.
  struct Counters {
    std::atomic<bool>& running;  // the process-wide flag other commands ask
    std::atomic<bool>& stopRequested;
    std::atomic<int32_t>& remaining;
    std::atomic<int32_t>& skipped;
    std::atomic<int32_t>& taken;
    std::atomic<uint32_t>& nextNumber;
  };
  // What one tick takes: frames for the AVI writer or image files, numbered or not, and the
  // capture format of image files.
  struct Frames {
    bool avi = false;
    bool numbering = false;
    int format = 0;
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

  explicit TimeLapseRun(const Counters& c) : c_(c) {}

  // User-interface thread, no tick running: counters reset, then the run is published. A
  // limit of INT_MAX takes frames until stopped.
  void Begin(int32_t limit, uint32_t firstNumber);
  // User-interface thread: ticks from now on take nothing. Callers wait for engine callbacks
  // still inside a tick before they queue an AVI file's end marker.
  void End();

  // One tick. On the user-interface thread a finished or failed run is handed back for the
  // caller to stop. Elsewhere the run itself queues an AVI file's end marker (engine callbacks
  // come one at a time: none queues after it), takes no more frames and posts kMsgEnd to
  // `window` (and the failure notice after it).
  Outcome Tick(TrelvoSource* s, const Frames& frames, Sink& sink, bool onInterfaceThread, HWND window,
               bool stillPending = false);

 private:
  Counters c_;
};
