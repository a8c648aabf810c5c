/*
 * Runs image acquisition over a GenTL data stream. The constructor opens the stream, registers the
 * new-buffer event, queues the frame buffers, starts acquisition and last starts a thread that
 * passes filled buffers to CtiImpl. The first failure is stored in status_ and stops the set-up;
 * handles opened by then are released by the destructor. The thread works on a shared Loop, not on
 * the engine, so that state lives as long as the thread needs it.
 */
#include "sdk/genicam/CtiEng.h"

#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiCam.h"
#include "sdk/genicam/CtiImpl.h"

namespace cti {

using namespace gentl;

namespace {
constexpr EVENT_TYPE kEventNewBuffer = 1;
constexpr ACQ_STOP_FLAGS kStopKill = 1;
// Longest single wait for an event, and so about how long an idle thread takes to notice a stop.
constexpr uint64_t kEventWaitMs = 100;
constexpr unsigned kStreamIdBytes = 256;
}  // namespace

// Members are initialised in declaration order: fn_ copies from cam before cam_ takes it over, and
// id_ then reads cam_. Reordering the fields would break this.
CtiEng::CtiEng(std::shared_ptr<CtiCam> cam, void* device, CtiImpl* impl, FrontBuffer** buffers, unsigned count)
    : fn_(cam->module->fn()), cam_(std::move(cam)), id_(cam_->id) {
  if (LogDebugOn()) LogPrint("%s: id = %s", "CtiEng", id_.c_str());
  auto fail = [&](const char* call, GC_ERROR st) {
    if (LogErrorOn()) LogPrint("%s: %s, err = %d, id = %s", "CtiEng", call, st, id_.c_str());
    status_ = GenTLToHResult(st);
  };
  char streamId[kStreamIdBytes] = {};
  size_t size = sizeof streamId;
  GC_ERROR st = fn_.DevGetDataStreamID(device, 0, streamId, &size);
  if (st < 0) {
    fail("DevGetDataStreamID", st);
    return;
  }
  streamId[sizeof streamId - 1] = 0;
  DS_HANDLE ds = nullptr;
  if ((st = fn_.DevOpenDataStream(device, streamId, &ds)) < 0) {
    fail("DevOpenDataStream", st);
    return;
  }
  // Stored at once, so the destructor closes the stream even if a later step fails.
  stream_ = ds;
  EVENT_HANDLE ev = nullptr;
  if ((st = fn_.GCRegisterEvent(stream_, kEventNewBuffer, &ev)) < 0) {
    fail("GCRegisterEvent", st);
    return;
  }
  event_ = ev;
  for (unsigned i = 0; i < count; ++i) {
    FrontBuffer* b = buffers[i];
    BUFFER_HANDLE h = nullptr;
    // The FrontBuffer's own address goes along as the user pointer; the event loop gets it back
    // with each filled buffer.
    st = fn_.DSAnnounceBuffer(stream_, b->frame.data, b->size, b, &h);
    if (st < 0) {
      fail("DSAnnounceBuffer", st);
      break;
    }
    fn_.DSQueueBuffer(stream_, h);
    b->streamWord = reinterpret_cast<uint64_t>(h);
  }
  // Reached after a failed announce as well: acquisition does not start on a partial set of
  // buffers.
  if (status_ < 0) return;
  if ((st = fn_.DSStartAcquisition(stream_, 0, GENTL_INFINITE)) < 0) {
    fail("DSStartAcquisition", st);
    return;
  }
  auto loop = std::make_shared<Loop>();
  loop->eventGetData = fn_.EventGetData;
  loop->event = event_;
  loop->impl = impl;
  loop->id = id_;
  StartThread(std::move(loop), &CtiEng::CtiEventLoop);
}

CtiEng::~CtiEng() {
  if (LogDebugOn()) LogPrint("%s: id = %s", "~CtiEng", id_.c_str());
  // The event wait returns within its time-out.
  StopThread({});
  if (event_) fn_.GCUnregisterEvent(stream_, kEventNewBuffer);
  if (stream_) {
    fn_.DSStopAcquisition(stream_, kStopKill);
    fn_.DSClose(stream_);
  }
  // Released last: the camera holds the module whose functions were called above.
  cam_.reset();
}

void CtiEng::CtiEventLoop(std::shared_ptr<Loop> loop) {
  if (LogDebugOn()) LogPrint("%s: <--", "loop");
  int applied = -1;
  while (loop->running.load()) {
    loop->TakePriority(applied);
    uint8_t data[16] = {};
    size_t size = sizeof data;
    const GC_ERROR st = loop->eventGetData(loop->event, data, &size, kEventWaitMs);
    // A quiet period is no error; the loop just checks again whether it should go on.
    if (st == GC_ERR_TIMEOUT) continue;
    if (st != GC_ERR_SUCCESS) {
      if (LogErrorOn()) LogPrint("%s: EventGetData, err = %d, id = %s", "loop", st, loop->id.c_str());
      loop->impl->bEvtCallback(kEvtDisconnected);
      break;
    }
    // A stop that came while this thread waited: the buffer is no longer the camera's.
    if (!loop->running.load()) break;
    FrontBuffer* b = nullptr;
    // The event data holds two pointers, the buffer handle and then the user pointer, which starts
    // at byte 8 with 64-bit pointers.
    std::memcpy(&b, data + 8, sizeof b);
    if (b) loop->impl->onframe(b);
  }
  if (LogDebugOn()) LogPrint("%s: -->", "loop");
}

}  // namespace cti
