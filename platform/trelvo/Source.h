// A live source of the capture engine: its producer, image modes, hooks and latest frame.
#pragma once

#include "platform/trelvo/Overlay.h"
#include "platform/trelvo/Producer.h"
#include "platform/trelvo/VideoWriter.h"
#include "platform/trelvo/Trelvo.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TrelvoSource {
  HWND frame = nullptr;
  HWND view = nullptr;
  std::u16string id, name;
  TrelvoSourceRecord record{};
  std::unique_ptr<trelvo::Producer> producer;
  std::atomic<int> state{0};  // 0 none, 1 running, 2 paused, 3 stopped
  std::atomic<int> flip{0}, mono{0}, negative{0};
  std::atomic<int> stillPurpose{-1};
  std::atomic<int> speed{0};
  std::atomic<uint32_t> frames{0};
  // Frames a second over the last window of at least a second, in hundredths (-1 until one
  // window is full); the window's start and count belong to the frame thread.
  std::atomic<int64_t> rateCenti{-1};
  uint64_t rateWindowStart = 0;
  uint32_t rateWindowFrames = 0;

  struct Hook {
    TrelvoFrameHook fn;
    void* ctx;
    uint32_t* counters;
  };
  // Held while hooks run: a detach waits for a running hook, so no call starts after it returns.
  std::mutex hookMu;
  std::vector<Hook> preHooks, postHooks;

  // The frame latch: held while a frame is demosaiced into, copied out or swapped, so the
  // application's demosaic callback never sees its buffers change or go away.
  std::mutex frameMu;
  trelvo::Frame latest, still;
  std::vector<uint8_t> shown;  // a deep frame brought to 8 bits for drawing

  trelvo::Overlay overlay;

  // Recording: the writer lives on the frame thread's side of recMu.
  std::mutex recMu;
  std::unique_ptr<trelvo::VideoWriter> recorder;
  std::atomic<bool> recording{false};
  std::u16string recordPath;
  uint64_t recordStartMs = 0;
  unsigned timeLimitS = 0, frameLimit = 0;
  std::atomic<unsigned> recordFrames{0};
  int64_t recordBytes = 0;

  // Starts a recording of the frames to come; false when the file cannot be made.
  bool StartRecording(const std::u16string& path, unsigned timeLimitSeconds, unsigned frameLimitCount);
  // Ends a recording; the record-state message goes to the view only when the engine ends it.
  void StopRecording(bool byEngine);
  // Writes one frame on the frame thread; a limit reached or a failed write ends the recording.
  void Record(const trelvo::Frame& f);

  void Deliver(trelvo::Frame& f, bool isStill);
  bool AttachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx, uint32_t* counters);
  bool DetachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx);
};

namespace trelvo {
// Image modes applied to a frame in place.
void ApplyModes(Frame& f, int flip, bool mono, bool negative);
// The initialisation record as the engine keeps it (messages, callbacks).
const TrelvoInit& Settings();
// Folder of the engine's own recordings (record_micro). Empty: the user's video folder.
void SetRecordFolder(const std::u16string& folder);
std::u16string RecordFolder();
// Grey statistics over rect (left, top, right, bottom; top-down, right and bottom exclusive) of
// bottom-up rows padded to 4 bytes: 8 bits (through palette when given), 24, 32 or 48 bits.
bool GreyStats(TrelvoGreyStats* stats, const void* pixels, int bitsPerPixel, int width, int height,
               const RECT* rect, const void* palette);
}  // namespace trelvo
