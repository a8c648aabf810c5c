/*
 * Runs the frame stream of one card. The constructor opens the stream file, sends the mode, then
 * the start command, and launches a thread; the destructor undoes this in reverse. The thread
 * borrows a buffer, lets the driver read a frame directly into it, and passes it to the owner or
 * gives it back. Thread and engine share a reference-counted Loop, so the loop data survives an
 * engine that is destroyed first.
 */
#include "sdk/genicam/PciEng.h"

#include <chrono>
#include <thread>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/PciCam.h"
#include "sdk/genicam/PciImpl.h"

namespace pci {

namespace {
// A wait for a free buffer looks at the stop this often even without a wake.
constexpr uint32_t kFreeWaitMs = 100;
}  // namespace

// Code 1 gives 10, code 5 gives 12, and code 20, the first past the table, gives 0.
uint8_t StreamBits(uint8_t code) {
  static constexpr uint8_t kBits[20] = {8, 10, 12, 14, 16, 12, 16, 24, 24, 8, 12, 12, 12, 11, 16, 16, 16, 16, 16, 10};
  return code < std::size(kBits) ? kBits[code] : 0;
}

// Everything the thread uses is put into the Loop before StartThread, since the thread copies the
// file and callables as it begins.
PciEng::PciEng(std::shared_ptr<PciCam> cam, PciImpl* owner, FrontGetCallable get, FrontReleaseCallable done)
    : cam_(std::move(cam)), owner_(owner) {
  const std::string& id = cam_->card->name();
  if (LogDebugOn()) LogPrint("%s: id = %s", "PciEng", id.c_str());
  loop_ = std::make_shared<Loop>();
  loop_->get = std::move(get);
  loop_->done = std::move(done);
  loop_->owner = owner;
  loop_->freed = owner->FreeBufferEvent();
  loop_->id = id;
  std::unique_ptr<pcie::StreamFile> file;
  const DWORD e = pcie::DefaultPcieDriver().OpenStream(cam_->card->path(), &file);
  if (e) {
    if (LogErrorOn()) LogPrint("%s: errno = %u, %s", "PciEng", unsigned(e), id.c_str());
    status_ = HRESULT_FROM_WIN32(e);
  } else {
    loop_->file = std::move(file);
  }
  if (cam_->description) {
    const uint32_t tap = ModeValue("DeviceTapGeometry"), cl = ModeValue("ClConfiguration");
    const uint8_t bits = StreamBits(owner_->pixelFormat);
    const HRESULT hr = cam_->card->WriteMode(tap, bits, uint8_t(cl));
    if (LogDebugOn())
      LogPrint("%s: tap = 0x%08x, bits = %hhu, cl = %hhu, hr = 0x%08x", "WriteMode", tap, bits, uint8_t(cl),
               unsigned(hr));
  }
  const HRESULT start = cam_->card->WriteFPGA(kFpgaStartStream);
  // Without a file the open error stays in status_ and is not replaced by the start result. Either
  // failure means no thread is started.
  if (loop_->file) status_ = start;
  if (status_ < 0) return;
  StartThread(loop_, &PciEng::PciThreadLoop);
}

PciEng::~PciEng() {
  if (LogDebugOn()) LogPrint("%s: id = %s", "~PciEng", loop_->id.c_str());
  // A read waiting for a frame that never comes ends here, and so does a wait for a buffer.
  StopThread([this] {
    if (loop_->file) loop_->file->Cancel();
    if (loop_->freed) loop_->freed->Set();
  });
  // Sent after the thread was told to stop and before the file closes.
  cam_->card->WriteFPGA(kFpgaStopStream);
  loop_->file.reset();
  loop_->get = nullptr;
  loop_->done = nullptr;
  cam_.reset();
}

uint32_t PciEng::ModeValue(const char* feature) const {
  const genicam::FeatureNode* n = cam_->description->Find(feature);
  if (!n) return 0;
  // A single entry leaves nothing to choose, so the device is not asked.
  if (n->EntryCount() == 1) return n->entryValues[0];
  uint32_t v = 0;
  if (owner_->ReadIntegralFeature(feature, &v) < 0) return 0;
  return v;
}

HRESULT PciEng::FlushRequest() {
  // The local reference keeps the file open for the duration of the request.
  const std::shared_ptr<pcie::StreamFile> f = loop_->file;
  if (!f) return E_UNEXPECTED;
  return HRESULT_FROM_WIN32(f->Control(pcie::kControlFlush));
}

// Each buffer obtained here leaves by exactly one way: FrameDone for a frame with data, or done
// with false after an error, an empty read or a stop. Missing one would take that buffer out of
// circulation.
void PciEng::PciThreadLoop(std::shared_ptr<Loop> loop) {
  if (LogDebugOn()) LogPrint("%s: <--", "loop");
  // The file and callables are this thread's own copies: a let-go engine clears its own.
  const std::shared_ptr<pcie::StreamFile> file = loop->file;
  const FrontGetCallable get = loop->get;
  const FrontReleaseCallable done = loop->done;
  int applied = -1;
  while (loop->running.load()) {
    loop->TakePriority(applied);
    // Null means no buffer is free at present; it does not end the stream.
    FrontBuffer* b = get(nullptr);
    if (!b) {
      // Every buffer is with the camera object: wait until it frees one (or the stop wakes us).
      if (!loop->running.load()) break;
      if (loop->freed)
        loop->freed->Wait(kFreeWaitMs);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(kFreeWaitMs));
      continue;
    }
    uint32_t got = 0;
    const DWORD e = file->Read(b->frame.data, b->frame.capacity, &got);
    if (e) {
      // A failed read during a stop is expected, because the destructor cancels it, so it is not
      // logged.
      if (loop->running.load() && LogErrorOn()) LogPrint("%s: errno = %u", "loop", unsigned(e));
      done(b, false);
      // A read error costs one frame, not the stream; the loop ends only when running is cleared.
      continue;
    }
    if (got > 0 && loop->running.load())
      loop->owner->FrameDone(b);
    else
      done(b, false);
  }
  if (LogDebugOn()) LogPrint("%s: -->", "loop");
}

}  // namespace pci
