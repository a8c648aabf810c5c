#include "app/view/TimeLapseRun.h"

#include "app/core/PackedDib.h"
#include "app/view/CaptureQueues.h"
#include "app/engine/Trelvo.h"

PackedDib* GrabEngineFrame(TrelvoSource* s, int format, bool still, void* info) {
  // A frame of another size can replace the one measured before the grab copies it: then the
  // copy fails or is a part of the new frame, and the new frame is taken. A size changes once
  // per setting, so a few rounds are plenty.
  for (int round = 0; round < 4; ++round) {
    int width = 0, height = 0;
    if (!s || !trelvo_frame_size(s, still ? 1 : 0, &width, &height)) return nullptr;
    // Raw: one sample a pixel, two bytes above 8 bits; the engine says which, so the block is
    // sized for the larger.
    const uint64_t bits = format == 2 ? 48 : format == 1 ? 16 : 24;
    const uint64_t row = (bits * uint64_t(width) + 31) / 32 * 4;
    const uint64_t bytes = sizeof(BITMAPINFOHEADER) + row * uint64_t(height);
    PackedDib* dib = PackedDib::Allocate(bytes);
    if (!dib) return nullptr;
    int nowW = 0, nowH = 0;
    if (trelvo_grab(s, dib, info, bytes, format, still ? 1 : 0, 0, 0, width, height) >= 0 &&
        dib->biWidth == width && dib->biHeight == height && trelvo_frame_size(s, still ? 1 : 0, &nowW, &nowH) &&
        nowW == width && nowH == height)
      return dib;
    PackedDib::Free(dib);
  }
  return nullptr;
}

void TimeLapseRun::Begin(int32_t limit, uint32_t firstNumber) {
  c_.nextNumber = firstNumber;
  c_.remaining = limit;
  c_.skipped = 0;
  c_.taken = 0;
  c_.stopRequested = false;
  c_.running = true;
}

void TimeLapseRun::End() {
  c_.running = false;
  c_.stopRequested = true;
}

TimeLapseRun::Outcome TimeLapseRun::Tick(TrelvoSource* s, const Frames& frames, Sink& sink, bool onInterfaceThread,
                                         HWND window, bool stillPending) {
  if (!c_.running.load() || stillPending || c_.stopRequested.load()) return kNone;
  auto finish = [&](Outcome how) {
    if (onInterfaceThread) return how;
    // An AVI file is complete only once closed: its end marker follows the frames queued.
    if (frames.avi) QueueAviFrame(nullptr);
    c_.stopRequested = true;
    ui::PostToHandle(window, kMsgEnd, 0, 0, nullptr);
    if (how == kFailed) ui::PostToHandle(window, kMsgEnd, 1, 0, nullptr);
    return how;
  };
  // The tick after the last frame stops.
  if (c_.remaining.fetch_sub(1) <= 0) return finish(kFinished);
  if (!HasMemoryForCapture(!frames.avi)) {
    ++c_.skipped;
    return kSkipped;
  }
  const int format = frames.avi ? 0 : frames.format;
  alignas(8) unsigned char info[112] = {};  // the engine's frame information
  PackedDib* dib = s && trelvo_can_grab(s, format) ? GrabEngineFrame(s, format, false, info) : nullptr;
  // A frame that cannot be taken ends the run.
  if (!dib) return finish(kFailed);
  if (frames.avi) {
    QueueAviFrame(dib);
  } else {
    const uint32_t number = frames.numbering ? c_.nextNumber.fetch_add(1) : 0;
    sink.TakeImage(dib, info, format, number);
  }
  ++c_.taken;
  return kTaken;
}
