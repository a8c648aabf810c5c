// A live source of the capture engine: its producer, image modes, hooks and latest frame.
#pragma once

#include "app/engine/Overlay.h"
#include "app/engine/Producer.h"
#include "app/engine/SerWriter.h"
#include "app/engine/VideoWriter.h"
#include "app/engine/Trelvo.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trelvo {
class Broadcaster;
class RecordSink;
// Buffers for published frames: a buffer goes back to the pool when its last reference goes, so
// a steady stream reuses a few buffers while a paint or the recorder still holds older ones.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  // Publishes the reader's frame without copying its pixels: a pool buffer takes over f's
  // storage and description, and f gets that buffer's storage in exchange, sized as before, so
  // the reader writes its next frame straight into a pool buffer (the pixels there are stale).
  std::shared_ptr<const Frame> Adopt(Frame& f);
  // Spare buffers kept for reuse. A recording holds a queue of buffers: it raises the limit, so
  // that the buffers its writer hands back are kept rather than returned to the system and
  // allocated (and faulted in) again by the frame thread when the queue fills.
  static constexpr size_t kSpares = 4;
  // Keeps up to `spares` spare buffers (never fewer than kSpares; those above are freed here).
  // With `like`, first makes `ready` spares of its sizes, so the frame thread finds them.
  void Keep(size_t spares, const Frame* like = nullptr, size_t ready = 0);

 private:
  void Give(Frame* f);
  std::mutex mu_;
  std::vector<std::unique_ptr<Frame>> free_;
  size_t keep_ = kSpares;
};
}  // namespace trelvo

struct TrelvoSource {
  HWND frame = nullptr;
  HWND view = nullptr;
  void* context = nullptr;  // handed back with the frame and demosaic callbacks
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

  // The frame latch: held while a frame is demosaiced into, or a frame pointer is read or
  // swapped. Readers take a reference to the published frame under it and work outside it, so
  // the frame thread never waits for a paint.
  std::mutex frameMu;
  std::shared_ptr<const trelvo::Frame> published;
  trelvo::Frame still;
  std::shared_ptr<trelvo::FramePool> pool = std::make_shared<trelvo::FramePool>();

  // Start options kept for a restart, drawing interpolation, trigger and frame pacing.
  trelvo::StartOptions startOptions;
  std::atomic<int> interp{0};
  std::atomic<int> captureFormat{0};
  std::atomic<int> triggerMode{0}, runState{0};
  std::atomic<bool> paceFrames{false};
  uint64_t lastPacedMs = 0;  // frame thread
  bool paced = false;        // frame thread

  trelvo::Overlay overlay;

  // Recording: the frame thread queues published frames, a writer thread encodes them. A frame
  // that finds the queue full is dropped and counted; the frame thread never waits for a write.
  struct Queued {
    std::shared_ptr<const trelvo::Frame> frame;
    uint64_t ms;
  };
  static constexpr size_t kRecordQueue = 8;
  std::mutex recMu;
  std::condition_variable recCv;
  std::deque<Queued> recQueue;
  std::thread recThread;
  bool recClosing = false, recByEngine = false;
  bool recWriting = false;  // the writer holds a frame it took from the queue
  std::atomic<bool> recording{false};
  std::u16string recordPath;
  uint64_t recordStartMs = 0;
  unsigned timeLimitS = 0, frameLimit = 0;
  std::atomic<unsigned> recordFrames{0};
  std::atomic<unsigned> recordDropped{0};
  int64_t recordBytes = 0;

  // Starts a recording of the frames to come; false when the file cannot be made.
  bool StartRecording(const std::u16string& path, unsigned timeLimitSeconds, unsigned frameLimitCount);
  // Ends a recording and waits until its file is complete.
  void StopRecording();
  // Queues one published frame on the frame thread; a limit reached ends the recording.
  void Record(const std::shared_ptr<const trelvo::Frame>& f, uint64_t nowMs);
  // The writer thread's loop: encodes queued frames until the recording closes.
  void WriteQueued(std::unique_ptr<trelvo::RecordSink> writer);

  // Broadcasting: the frame thread hands each shown frame to the broadcaster while one is set.
  std::mutex bcMu;
  std::shared_ptr<trelvo::Broadcaster> broadcaster;
  // Ends a broadcast (a running one or one that failed) and waits for its sender.
  void StopBroadcast();

  void Deliver(trelvo::Frame& f, bool isStill);
  bool AttachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx, uint32_t* counters);
  bool DetachHook(std::vector<Hook>& list, TrelvoFrameHook fn, void* ctx);
  // Detaches every hook of the context; also from a hook of this source on its frame thread.
  void DetachContext(std::vector<Hook>& list, void* ctx);
};

namespace reg {
class Registry;
}

namespace trelvo {
// Image modes applied to a frame in place.
void ApplyModes(Frame& f, int flip, bool mono, bool negative);
// The initialisation record as the engine keeps it (messages, callbacks): a snapshot that stays
// valid while held, safe to take on any thread. After trelvo_fini it is all zero.
std::shared_ptr<const TrelvoInit> Settings();
// Folder of the engine's own recordings (record_micro). Empty: the user's video folder.
void SetRecordFolder(const std::u16string& folder);
// SER recording options of the engine's own profile key (byte order and zero padding).
SerWriter::Options SerOptions();
// The store of the engine's own key and the key's name (null: no store, defaults hold).
reg::Registry* EngineStore(std::string& key);
std::u16string RecordFolder();
// Grey statistics over rect (left, top, right, bottom; top-down, right and bottom exclusive) of
// bottom-up rows padded to 4 bytes: 8 bits (through palette when given), 24, 32 or 48 bits.
bool GreyStats(TrelvoGreyStats* stats, const void* pixels, int bitsPerPixel, int width, int height,
               const RECT* rect, const void* palette);
}  // namespace trelvo
