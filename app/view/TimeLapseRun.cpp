#include "app/view/TimeLapseRun.h"

#include "app/imaging/PackedDib.h"
#include "app/view/CaptureQueues.h"
#include "platform/trelvo/Trelvo.h"
#include "platform/ui/Message.h"

PackedDib* GrabEngineFrame(TrelvoSource* s, int format, bool still, int width, int height, void* info) {
  if (!s || width <= 0 || height <= 0) return nullptr;
  // Raw: one sample a pixel, two bytes above 8 bits; the engine says which, so the block is
  // sized for the larger.
  const uint64_t bits = format == 2 ? 48 : format == 1 ? 16 : 24;
  const uint64_t row = (bits * uint64_t(width) + 31) / 32 * 4;
  const uint64_t bytes = sizeof(BITMAPINFOHEADER) + row * uint64_t(height);
  PackedDib* dib = PackedDib::Allocate(bytes);
  if (!dib) return nullptr;
  if (trelvo_grab(s, dib, info, bytes, format, still ? 1 : 0, 0, 0, width, height) < 0 || dib->biWidth != width ||
      dib->biHeight != height) {
    PackedDib::Free(dib);
    return nullptr;
  }
  return dib;
}

void TimeLapseRun::Begin(const Plan& plan) {
  avi_ = plan.avi;
  everyFrame_ = plan.everyFrame;
  numbering_ = plan.numbering;
  nextNumber_ = plan.firstNumber;
  format_ = plan.format;
  limit_ = plan.limit;
  remaining_ = plan.limit;
  skipped_ = taken_ = 0;
  stopRequested_ = false;
  running_ = true;
}

void TimeLapseRun::End() {
  running_ = false;
  stopRequested_ = true;
}

TimeLapseRun::Outcome TimeLapseRun::Tick(TrelvoSource* s, Sink& sink, bool onInterfaceThread, HWND window,
                                         bool stillPending) {
  if (!running_.load() || stillPending || stopRequested_.load()) return kNone;
  const bool avi = avi_.load();
  auto finish = [&](Outcome how) {
    if (onInterfaceThread) return how;
    // An AVI file is complete only once closed: its end marker follows the frames queued.
    if (avi) QueueAviFrame(nullptr);
    stopRequested_ = true;
    ui::PostToHandle(window, kMsgEnd, 0, 0, nullptr);
    if (how == kFailed) ui::PostToHandle(window, kMsgEnd, 1, 0, nullptr);
    return how;
  };
  // The tick after the last frame stops.
  if (remaining_.fetch_sub(1) <= 0) return finish(kFinished);
  if (!HasMemoryForCapture(!avi)) {
    ++skipped_;
    return kSkipped;
  }
  const int format = avi ? 0 : format_.load();
  int width = 0, height = 0;
  if (s) trelvo_video_size(s, &width, &height);
  alignas(8) unsigned char info[112] = {};  // the engine's frame information
  PackedDib* dib = s && trelvo_can_grab(s, format) ? GrabEngineFrame(s, format, false, width, height, info) : nullptr;
  // A frame that cannot be taken ends the run.
  if (!dib) return finish(kFailed);
  if (avi) {
    QueueAviFrame(dib);
  } else {
    const uint32_t number = numbering_.load() ? nextNumber_.fetch_add(1) : 0;
    sink.TakeImage(dib, info, format, number);
  }
  ++taken_;
  return kTaken;
}
