// Start and stop of the acquisition, the loop-state protocol of the grab and pipeline
// threads, and the grab loop.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/Nap.h"
#include "sdk/api/ProcessServices.h"
#include "sdk/api/UsbStream.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/usb/AfEngine.h"
#include "sdk/usb/Usb.h"

namespace {
// Runs the acquisition: Start records the callbacks and calls startStep, which prepares buffers
// and device and creates the threads; stopStep ends and joins them, and Stop also shuts down the
// device. RestartAround uses the same two steps to change a setting under a halted stream. The
// grab thread takes a free slot, fills it through PriPreviewFrame and queues it for the pipeline
// thread. Other threads park either loop through these states: the caller moves run to
// interrupting, the loop answers with interrupted, and the caller later sets run again. Stop ends
// both loops from whichever state they are in.
enum LoopState : int32_t { kStop = 0, kInterrupting = 1, kInterrupted = 2, kRun = 3 };
const char* StateName(int32_t s) {
  switch (s) {
    case kStop: return "stop";
    case kInterrupting: return "interrupting";
    case kInterrupted: return "interrupted";
    case kRun: return "run";
    default: return "na";
  }
}
// Changes the state only if it is still the expected one, so a late handshake step can't overwrite
// a stop set meanwhile by stopThread.
bool Exchange(std::atomic<int32_t>& s, int32_t from, int32_t to) { return s.compare_exchange_strong(from, to); }
}  // namespace

// ---- SyncCounter ----
bool SyncCounter::Enter() {
  // The flag is tested again after counting. Either this call sees the cancel and backs out, or
  // Cancel sees the count and waits for it; with a single test a pull could slip in between.
  if (cancelled_) return false;
  ++count_;
  if (cancelled_) {
    Release();
    return false;
  }
  return true;
}
void SyncCounter::Release() {
  if (--count_ == 0 && cancelled_) {
    // The lock keeps this notice from falling between the waiter's test of the count and its
    // sleep, where it would be lost.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }
}
// Refuses new entries first, then blocks until the pulls already inside have left. A thread that
// is itself inside must not call it, as it would wait for itself.
void SyncCounter::Cancel() {
  cancelled_ = true;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_.load() == 0; });
}
// Only the flag is cleared: the count always returns to zero by itself, and zeroing it under a
// pull that is between its increment and its re-check would leave it at -1 for good, so the
// next Cancel would wait forever.
void SyncCounter::Clear() { cancelled_ = false; }

namespace {
// The backend's region to the device: the region list when there is one, else the region.
HRESULT WriteRegion(Cam& cam) {
  // The list wins over the single region whenever it is not empty.
  if (!cam.regions_.empty()) {
    RealRoi real{};
    return cam.WriteRoiN(cam.regions_.data(), unsigned(cam.regions_.size()), &real);
  }
  return cam.WriteRoi(cam.realRoi_);
}
}  // namespace

// A value is stored only where the camera offers a choice: more than one preview size, still size,
// binning value or binning method.
void BaseImpl::SaveSizeSettings() {
  if (!config_) return;
  if (model_->preview > 1) {
    config_->WriteInt("PreviewSize", CurResolution());
    if (model_->still > 1) config_->WriteInt("StillSize", stillResolution_);
  }
  if (backend_) {
    TextList values = backend_->GetBinningValues();
    if (values.count > 1) {
      config_->WriteInt("BinValue", backend_->binValueIndex_);
      if (backend_->GetBinningMethods().count > 1) config_->WriteInt("BinMethod", backend_->binMethodIndex_);
    }
  }
}

bool BaseImpl::IsPullMode() const { return pullMode_; }

HRESULT BaseImpl::CheckWrongThread() {
  if (!started_) return S_OK;
  auto me = std::this_thread::get_id();
  // These threads are joined by stopStep or run the camera's callbacks; a stop or restart from one
  // of them would wait for itself. Without a stream every caller passes.
  if (me == grabId_.load() || me == pipelineId_.load() || me == eventId_.load() || me == callbackId_.load() ||
      me == stepOnEngineId_.load()) {
    if (LogErrorOn()) LogPrint("%s: wrong thread", "CheckWrongThread");
    return RPC_E_WRONG_THREAD;
  }
  return S_OK;
}

// Refusals come before started_ is set and leave the previous callbacks in place. Once it is set,
// each failure goes through Stop, which undoes whatever part of the start was done.
HRESULT BaseImpl::Start(PDATA_CALLBACK_V1 data1, PDATA_CALLBACK_V2 data2, PDATA_CALLBACK_V3 data3,
                        PDATA_CALLBACK_V4 data4, PBUFFER_PROVIDER provider, void* dataCtx, PEVENT_CALLBACK event,
                        PEVENT_CALLBACK_EX eventEx, void* eventCtx, HWND window, unsigned message) {
  if (LogDebugOn()) LogPrint("%s", "start");
  if (IsAccessory()) return S_FALSE;
  CamGate::Hold hold(*gate_);
  if (!hold) return hold.answer();
  if (started_) {
    if (LogErrorOn()) LogPrint("%s: already start", "start");
    return E_UNEXPECTED;
  }
  if (HRESULT hr = CheckWrongThread(); hr < 0) return hr;
  // An earlier open failure ends the start here, but E_UNEXPECTED passes, and startStep then goes
  // through DeferredOpen.
  if (backend_ && backend_->openStatus_ < 0 && backend_->openStatus_ != E_UNEXPECTED) {
    if (LogErrorOn()) LogPrint("%s: hropen = 0x%08x", "start", unsigned(backend_->openStatus_));
    return backend_->openStatus_;
  }
  // Only a low byte of 1 lets this pair of pixel format and resolution start, unless the
  // configuration's god switch overrides the check.
  if (backend_ && (FindResolutionFormat(*backend_, CurPixelFormat(), CurResolution()) & 0xFF) != 1) {
    if (!(config_ && config_->god)) {
      if (LogErrorOn())
        LogPrint("%s: checkepf failed, pixelformat = %s, res = %hhu", "start", PixelFormatName(CurPixelFormat()),
                 CurResolution());
      return E_NOTIMPL;
    }
  }
  PostMessageFn post = nullptr;
  // The window counts only when no event callback was given. The posting function is looked up
  // now, while a refusal still has nothing to undo.
  if (!event && !eventEx && window) {
    post = FindPostMessage();
    if (!post) {
      if (LogErrorOn()) LogPrint("%s: no PostMessageW", "start");
      return E_NOTIMPL;
    }
  }
  CFrameRate::Reset();
  stats_.grabOk = stats_.grabRetry = stats_.grabError = stats_.sequenceGap = 0;
  // Marks that no sequence number has been seen, so the first frame can't be reported as a gap.
  stats_.lastSequence = 0xFFFFFFFF;
  // Must be set before anything can fail below: Stop returns at once while it is false and would
  // clean up nothing.
  started_ = true;
  if (usbBackend_) {
    usbBackend_->frameCount_ = 0;
    usbBackend_->ClearRequestFailures();
  }
  // Nothing thrown below leaves the camera marked started: it stops as a failed start does.
  HRESULT hr = S_OK;
  try {
    data1_ = data1;
    data2_ = data2;
    data3_ = data3;
    data4_ = data4;
    provider_ = provider;
    pushCtx_ = dataCtx;
    ttCallback_.Store(nullptr, nullptr);
    wbCallback_.Store(nullptr, nullptr);
    if (event || eventEx) {
      event_ = event;
      eventEx_ = eventEx;
      eventCtx_ = eventCtx;
      window_ = nullptr;
      message_ = 0;
    } else if (window) {
      // Window messages travel as an ordinary event callback with this object as context, so later
      // code only has to test for callbacks.
      postMessage_ = post;
      event_ = &BaseImpl::HWND_CALLBACK;
      eventEx_ = nullptr;
      eventCtx_ = this;
      window_ = window;
      message_ = message;
    } else {
      event_ = nullptr;
      eventEx_ = nullptr;
      eventCtx_ = nullptr;
    }
    // Pull mode needs an event callback or window to announce frames and no data callback to
    // receive them. With neither kind the stream runs, but not in pull mode.
    pullMode_ = !data1_ && !data2_ && !data3_ && !data4_ && (event_ || eventEx_);
    // The event target is published as one immutable object, so a thread that raises an event
    // reads a matching set of callback, context and window.
    std::atomic_store(&route_, std::shared_ptr<const EventRoute>(std::make_shared<const EventRoute>(
                                   EventRoute{event_, eventEx_, eventCtx_, window_, message_, postMessage_})));
    if (IsPullMode()) {
      expoCallback_.Store(nullptr, nullptr);
      chromeCallback_.Store(nullptr, nullptr);
      hr = FillPullPool();
    }
    if (hr >= 0) {
      put_AERectBlink(0);  // no marking of the exposure rectangle while streaming
      // The hooks are installed before startStep, since its threads may raise these events as soon
      // as they run.
      if (settings_) {
        settings_->expoChanged = [this] { OnExpoChanged(); };
        settings_->ffcDone = [this] { OnFfcDone(); };
        settings_->dfcDone = [this] { OnDfcDone(); };
        settings_->fpncDone = [this] { OnFpncDone(); };
        settings_->chromeChanged = [this] { OnChromeChanged(); };
        settings_->eventSink = [this](uint32_t code, uint32_t, uint32_t) { EvtCallback(code); };
      }
      if (backend_)
        backend_->SetEventCallback([this](unsigned code, const void* data, unsigned length) {
          EvtCallback(code, length, data);
        });
      hr = startStep(true);
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    if (LogErrorOn()) LogPrint("%s: %s", "start", e.what());
    hr = E_FAIL;
  }
  if (hr < 0) {
    // Stop takes the gate again while this call still holds it, so the gate must admit its own
    // holder a second time.
    Stop(0);
    if (LogErrorOn()) LogPrint("%s: failed, hr = 0x%08x", "start", unsigned(hr));
    return hr;
  }
  if (LogDebugOn()) LogPrint("%s: ok, hr = 0x%08x", "start", unsigned(hr));
  return S_OK;
}

// Builds buffers, device state and threads, in that order. With startCamera false the device is
// taken to be running and only buffers and threads are rebuilt. An error returns with the work
// half done, so the caller has to call Stop.
HRESULT BaseImpl::startStep(bool startCamera) {
  if (LogDebugOn()) LogPrint("%s: startcamera = %s", "startStep", startCamera ? "1" : "0");
  {
    std::lock_guard lock(snapMutex_);
    snapQueue_.clear();
  }
  snapping_ = false;
  triggerSyncWaiting_ = false;
  snapPending_ = false;
  triggerCount_ = 0;
  lastFrameMs_ = lastGoodFrameMs_ = 0;
  stats_.frontOverflow = stats_.backOverflow = stats_.pipelineFrames = stats_.callbacks = stats_.callbackUs =
      stats_.pulledImages = 0;
  HRESULT hr = init_frontbuffer(CurResolution(), CurPixelFormat(), 0);
  if (hr < 0) return hr;
  if (HasFlag(FLAG_GMCY12 | FLAG_GMCY8)) {
    // One byte per pixel for FLAG_GMCY8 and two for FLAG_GMCY12.
    uint64_t n = uint64_t(BinnedW()) * BinnedH() * (HasFlag(FLAG_GMCY12) ? 2 : 1);
    // aligned_alloc wants a size that is a multiple of the alignment: 1000 bytes become 1024. The
    // recorded size stays the unrounded one, or zero when the allocation fails.
    rawWork_ = static_cast<uint8_t*>(std::aligned_alloc(256, (n + 255) / 256 * 256));
    rawWorkBytes_ = rawWork_ ? n : 0;
  }
  // The events are put back because stopThread left them all set. Free starts signalled as the
  // slots are empty, ready starts clear as none is filled.
  freeEvent_.Set();
  readyEvent_.Reset();
  if (triggerEvent_) triggerEvent_->Reset();
  triggerSyncEvent_.Reset();
  if (eventQueueEvent_) eventQueueEvent_->Reset();
  grabAbortEvent_.Reset();
  wakeEvent_.Reset();
  const bool usb = !IsStreamKind();
  if (startCamera && backend_) {
    // Frame delivery stays smooth while any camera streams; the last stop withdraws it.
    if (!latencyHeld_) {
      // Taken once per Start and given back in Stop; the flag keeps restarts in between from
      // taking it twice.
      CpuPolicyHook(true, model_->flag, config_ ? config_->cpulatency : g_cfg.CpuLatency.load());
      latencyHeld_ = true;
    }
    HRESULT open = DeferredOpen();
    if (open < 0) {
      if (LogErrorOn()) LogPrint("%s: hropen = 0x%08x", "startStep", unsigned(open));
      return open;
    }
    hr = ApplyResolution(CurResolution(), open);
    if (hr < 0) {
      if (LogErrorOn()) LogPrint("%s: startcamera = 0x%08x", "startStep", unsigned(hr));
      return hr;
    }
    SetDdrRealtime();
    // Settings made before the device was open reach it here (exposure, gain, speed, ...).
    if (settings_) settings_->InitPipeLineStep2();
    // A region in force is written before the stream begins. The flag is cleared first so that the
    // check further down does not write it again.
    if (usb && !(backend_->realRoi_ == RealRoi{0, 0, 0, 0})) {
      backend_->roiChanged_ = 0;
      if (hr = WriteRegion(*backend_); hr < 0 && usbBackend_) {
        if (LogErrorOn()) LogPrint("%s: roi = 0x%08x", "startStep", unsigned(hr));
        return hr;
      }
    }
    if (backend_) {
      hr = backend_->PreStart();
      if (hr < 0) {
        if (LogErrorOn()) LogPrint("%s: firstpush = 0x%08x", "startStep", unsigned(hr));
        return hr;
      }
    }
    if (usbBackend_) {
      hr = UsbStreamStart(*usbBackend_);
      if (hr < 0) {
        if (LogErrorOn()) LogPrint("%s: hr = 0x%08x", "startStep", unsigned(hr));
        return hr;
      }
    }
  }
  bool reapply = HasFlag(FLAGS_FRAME_GRABBER);
  // Reads and clears the flag in one step. This catches a region changed during a restart without
  // a camera start, and also a removed region, which the all-zero test above skips.
  if (backend_ && backend_->roiChanged_.exchange(0)) {
    if (hr = WriteRegion(*backend_); hr < 0 && usbBackend_) {
      if (LogErrorOn()) LogPrint("%s: roi = 0x%08x", "startStep", unsigned(hr));
      return hr;
    }
    reapply = reapply || !startCamera;
  }
  // Set before the threads exist: GrabLoop leaves at once if it finds its state at stop.
  running_ = eventRunning_ = true;
  status_ = 1;
  // Pulls are taken again before any thread can announce a frame: a host that pulls on the
  // first events of a restart must find those frames, or they stay queued unannounced.
  pullCounter_.Clear();
  // Threads start behind a gate, released in the order grab, pipeline, callback.
  auto gate = std::make_shared<win::Event>(true, false);
  // Without a data or event callback nobody would receive the frames, so no pipeline thread is
  // made.
  bool pipeline = data1_ || data2_ || data3_ || data4_ || event_ || eventEx_;
  const int level = settings_ ? int(settings_->streamPriority) : 0;
  try {
    if (!IsStreamKind()) {
      grabState_ = kRun;
      // The gate is captured by value, so it lives until the last thread has passed it.
      grabThread_ = std::thread([this, gate, level] {
        gate_->MarkOwnThread();
        gate->Wait();
        SetThreadPriorityLevel(level);
        GrabLoop();
      });
      // Stored while the thread still waits at the gate, so CheckWrongThread knows the thread
      // before its loop can call back into the host.
      grabId_ = grabThread_.get_id();
    }
    pipelineState_ = kRun;
    if (pipeline) {
      pipelineThread_ = std::thread([this, gate, level] {
        gate_->MarkOwnThread();
        gate->Wait();
        SetThreadPriorityLevel(level);
        pop_backbuffer();
      });
      pipelineId_ = pipelineThread_.get_id();
      // Tells interrupt_pipeline that a thread exists to answer its request.
      pipelineOn_ = true;
    }
  } catch (const std::exception& e) {
    // The threads already made are let go, so that the stop sequence can end them.
    if (LogErrorOn()) LogPrint("%s: %s", "startStep", e.what());
    // A thread left waiting at the gate would make the join in stopStep block for ever.
    gate->Set();
    return E_FAIL;
  }
  if (callbackThreadOption_ && (event_ || eventEx_)) {
    // Without the callback thread, events are delivered on the thread that raises them.
    try {
      if (!eventQueueEvent_) eventQueueEvent_ = std::make_unique<win::Event>(false, false);
      callbackThread_ = std::thread([this, gate] {
        gate_->MarkOwnThread();
        gate->Wait();
        thread_callback();
      });
      callbackId_ = callbackThread_.get_id();
      callbackThreadOn_ = true;
    } catch (const std::exception& e) {
      if (LogErrorOn()) LogPrint("%s: %s", "startStep", e.what());
    }
  }
  if (usb && eventThreadOption_ && HasFlag(FLAG_EVENT_HARDWARE) && backend_) {
    // The starting focus position, two bytes at offset 8 of the block, is read before the event
    // thread exists, so that thread never runs without it.
    if (HasFlag(FLAG_FOCUSMOTOR) && settings_) {
      uint8_t block[28] = {};
      settings_->GetInfoBlock(block);
      std::memcpy(&lastFocusPos_, block + 8, 2);
    }
    try {
      eventThread_ = std::thread([this] {
        gate_->MarkOwnThread();
        thread_event();
      });
      eventId_ = eventThread_.get_id();
    } catch (const std::exception& e) {
      if (LogErrorOn()) LogPrint("%s: %s", "startStep", e.what());
      gate->Set();
      return E_FAIL;
    }
  }
  gate->Set();
  // A stream backend fills the slots itself, so it gets the whole ring instead of a grab thread. A
  // result of 1 means cyclic, other non-negative values mean not, and a failure does not end the
  // start.
  if (IsStreamKind() && backend_) {
    FrontBuffer* ring[kSlots];
    for (int i = 0; i < count_; ++i) ring[i] = &slots_[i];
    HRESULT s = backend_->cycle(ring, unsigned(count_));
    if (s >= 0) {
      cyclic_ = s == 1;
      if (LogDebugOn()) LogPrint("%s: cycl = %s", "startStep", cyclic_ ? "true" : "false");
    }
  }
  if (reapply && settings_) settings_->ApplyPrecise();
  if (LogDebugOn()) LogPrint("%s: hr = 0x%08x", "startStep", unsigned(hr));
  return S_OK;
}

// The stream starts again even when the change itself fails, and that failure is then returned. If
// the restart fails, the camera is stopped fully and the restart's error is returned instead.
HRESULT BaseImpl::RestartAround(const std::function<HRESULT()>& apply) {
  if (HRESULT hr = CheckWrongThread(); hr < 0) return hr;
  CamGate::Hold hold(*gate_);
  if (!hold) return hold.answer();
  const bool streaming = started_;
  // A stream backend's receiver starts only together with the camera's acquisition: both
  // stop and start again, or no frame comes after the change.
  const bool whole = streaming && IsStreamKind() && backend_;
  if (streaming) stopStep();
  if (whole) StopDevice();
  const HRESULT r = apply();
  if (streaming) {
    const HRESULT s = startStep(whole);
    if (s < 0) {
      if (LogErrorOn()) LogPrint("%s: failed, hr = 0x%08x", "restart", unsigned(s));
      Stop(0);
      return s;
    }
  }
  return r;
}

bool BaseImpl::HasThread(Thread t) const {
  switch (t) {
    case Thread::kGrab: return grabThread_.joinable();
    case Thread::kPipeline: return pipelineThread_.joinable();
    case Thread::kEvent: return eventThread_.joinable();
    case Thread::kCallback: return callbackThread_.joinable();
  }
  return false;
}

// Only signals and never joins, so the grab thread can call it on itself after an error. All
// states change before the first wake-up, because a thread woken earlier would find its loop still
// running and go back to waiting.
void BaseImpl::stopThread() {
  if (LogDebugOn()) LogPrint("%s", "stopThread");
  eventRunning_ = false;
  running_ = false;
  pipelineState_ = kStop;
  grabState_ = kStop;
  triggerCount_ = 0;
  freeEvent_.Set();
  readyEvent_.Set();
  if (triggerEvent_) triggerEvent_->Set();
  triggerSyncEvent_.Set();
  {
    // Nothing is changed under the lock. Taking it makes sure that a pipeline thread that tested
    // its state before the stop is already asleep when the notice comes.
    std::lock_guard lock(backMutex_);
  }
  backCond_.notify_one();
  pullSignal_.NotifyAll();
  if (eventQueueEvent_) eventQueueEvent_->Set();
  grabAbortEvent_.Set();
  wakeEvent_.Set();
}

// Ends and joins the threads, then releases the buffers they used. The device keeps running, which
// is what lets RestartAround start again without the camera. Must not run on one of the joined
// threads.
void BaseImpl::stopStep() {
  if (LogDebugOn()) LogPrint("%s: <--", "stopStep");
  // From here the camera's threads end: a call of theirs that waits for the camera's lock
  // gives up, also one made from a callback on the stream thread that is about to be joined.
  gate_->SetJoining(true);
  // The backend gives up the slots first, since they are released further down.
  if (IsStreamKind() && backend_) backend_->cycle(nullptr, 0);
  stopThread();
  unsigned n = grabThread_.joinable() + pipelineThread_.joinable() + callbackThread_.joinable() +
               eventThread_.joinable();
  // A blocked read of the event pipe returns when the pipe is fed.
  if (eventThread_.joinable() && !IsStreamKind() && backend_ && backend_->IsOpen()) backend_->FeedPipe(2);
  if (LogVerboseOn()) LogPrint("%s: begin to join thread: %u", "stopStep", n);
  for (std::thread* t : {&grabThread_, &pipelineThread_, &callbackThread_, &eventThread_})
    if (t->joinable()) t->join();
  gate_->SetJoining(false);
  if (LogVerboseOn()) LogPrint("%s: finish to join thread: %u", "stopStep", n);
  // The system may give an old id to a new thread, which CheckWrongThread would then refuse. An
  // empty id matches no running thread.
  grabId_ = pipelineId_ = eventId_ = callbackId_ = std::thread::id();
  callbackThreadOn_ = false;
  pipelineOn_ = false;
  // Pulls in progress are waited for before the buffers they read are released; startStep admits
  // pulls again.
  if (IsPullMode()) pullCounter_.Cancel();
  reset_backbuffer();
  fini_frontbuffer();
  if (LogDebugOn()) {
    LogPrint(
        "%s: evt image = %u, pull image ok = %u, pending = %u, evt still = %u, pull still ok = %u, pipeline = %u, "
        "callback = %u, front(grab) overflow = %u, back(pipeline) overflow = %u",
        "stopStep", stats_.imageEvents.load(), stats_.pulledImages.load(), stats_.pendingPulls.load(),
        stats_.stillEvents.load(), stats_.pulledStills.load(), stats_.pipelineFrames.load(), stats_.callbacks.load(),
        stats_.frontOverflow.load(), stats_.backOverflow.load());
    if (!IsStreamKind()) {
      LogPrint("%s: grab ok = %u, retry = %u, err = %u, sequencegap = %u, directretry = %u, badpacket = %u",
               "stopStep", stats_.grabOk.load(), stats_.grabRetry.load(), stats_.grabError.load(),
               stats_.sequenceGap.load(), usbBackend_ ? usbBackend_->Retries() : 0u,
               usbBackend_ ? usbBackend_->BadBlocks() : 0u);
    } else if (HasFlag(FLAGS_NETWORK) && backend_) {
      // The backend's statistics record: three 64-bit counts, then three 32-bit ones.
      uint8_t stat[36] = {};
      if (backend_->GetNamedValue("stat", stat, sizeof stat) >= 0) {
        uint64_t q[3];
        uint32_t d[3];
        std::memcpy(q, stat, sizeof q);
        // The three 64-bit counts take 24 bytes, so the 32-bit ones start there and end at 36.
        std::memcpy(d, stat + 24, sizeof d);
        LogPrint("%s: eth recv = %llu, backwardlost = %llu, forwardlost = %llu, total = %u, discard = %u, ack = %u",
                 "stopStep", (unsigned long long)q[0], (unsigned long long)q[1], (unsigned long long)q[2], d[0],
                 d[1], d[2]);
      }
    }
  }
  // The joins above come first, as the stream's threads may still have been using this memory.
  std::free(rawWork_);
  rawWork_ = nullptr;
  rawWorkBytes_ = 0;
  if (LogDebugOn()) LogPrint("%s: -->", "stopStep");
}

void BaseImpl::Stop(int closing) {
  if (LogDebugOn()) LogPrint("%s: <--", "stop");
  if (IsAccessory() || !started_) {
    if (LogDebugOn()) LogPrint("%s: -->", "stop");
    return;
  }
  // Joining the camera's threads from one of them can never finish: the stream halts now and
  // the stop completes on a thread of its own once the callback has returned.
  if (CheckWrongThread() < 0) {
    // With closing set, a call from a camera thread does nothing at all; otherwise the rest of the
    // stop is handed to the gate.
    if (!closing) {
      stopThread();
      gate_->StopLater([this] { Stop(0); });
    }
    return;
  }
  CamGate::Hold hold(*gate_);
  // started_ is tested again because another thread may have finished a stop while this one waited
  // for the gate.
  if (!hold || !started_) return;
  if (!closing && afEngine_) {
    // The lens is left idle before the stream goes. A worker stuck waiting for a lens that
    // no longer answers must not hold the stop for ever: the wait is bounded.
    // Two more frames from a USB camera also show that the lens has come to rest.
    const auto frames = [this] { return usbBackend_ ? usbBackend_->frameCount_.load() : 0u; };
    const uint32_t old = frames();
    if (LogDebugOn()) LogPrint("%s: begin to wait af, old = %u", "stop", old);
    afEngine_->AF_Set_Mode(kAfModeIdle, false, 0, 0);
    // At most 200 waits of 10 ms, about two seconds. The unsigned difference stays right when the
    // frame counter wraps. Without a USB backend it remains 0, so only the idle state or the limit
    // ends the wait.
    for (int i = 0; i < 200 && afEngine_->WorkerState() != kAfModeIdle && frames() - old < 2; ++i) Clk().SleepMs(10);
    if (LogDebugOn()) LogPrint("%s: end to wait af, new = %u", "stop", frames());
  }
  stopStep();
  if (latencyHeld_) {
    // Gives back what startStep took, and only if it was taken, so the calls stay paired.
    CpuPolicyHook(false, model_->flag, config_ ? config_->cpulatency : g_cfg.CpuLatency.load());
    latencyHeld_ = false;
  }
  SaveSizeSettings();
  if (settings_) {
    settings_->FlushCfg();
    settings_->PlbStop();
  }
  if (saveOnStop_ && config_ && config_->HasStore()) config_->dump(this);
  if (LogDebugOn()) LogPrint("%s: StopCamera", "stop");
  StopDevice();
  // A closed connection is opened again by the next start.
  if (usbBackend_ && UsbStreamStop(*usbBackend_)) openTried_ = false;
  // Released only here and not in stopStep, so these buffers survive a restart.
  std::free(scratchOutput_);
  scratchOutput_ = nullptr;
  FreeBackQueues();
  {
    std::lock_guard lock(snapMutex_);
    snapQueue_.clear();
  }
  snapPending_ = false;
  // Cleared last: until then the stream counts as started, and CheckWrongThread keeps refusing its
  // threads.
  started_ = false;
  if (LogDebugOn()) LogPrint("%s: -->", "stop");
}

// Parks the grab loop, or lets it go on. True on entry means the loop has acknowledged and touches
// no slot until it is released; false means it has stopped or the caller is the grab thread.
// Release only after a true, as Pause does.
bool BaseImpl::interrupt_grab(bool enter) {
  if (IsStreamKind()) return backend_ ? backend_->InterruptGrab(enter) : false;
  if (std::this_thread::get_id() == grabId_.load()) {
    if (LogDebugOn()) LogPrint("%s: ignore, wrong thread", "interrupt_grab");
    return false;
  }
  if (LogDebugOn()) LogPrint("%s: <--, enter = %d, eloop = %s", "interrupt_grab", int(enter), StateName(grabState_));
  if (!enter) {
    // The abort event is cleared only by the call that really resumes the loop; left set, it would
    // go on aborting grabs.
    if (Exchange(grabState_, kInterrupted, kRun)) grabAbortEvent_.Reset();
    if (LogDebugOn()) LogPrint("%s: <--, true, eloop = %s", "interrupt_grab", StateName(grabState_));
    return true;
  }
  if (Exchange(grabState_, kRun, kInterrupting)) {
    // The loop may be waiting for a frame, a free slot or a trigger, so each of these waits is
    // woken.
    grabAbortEvent_.Set();
    freeEvent_.Set();
    if (InTrigger() && triggerEvent_) triggerEvent_->Set();
  }
  while (grabState_ == kInterrupting) Nap();
  // The wait also ends when stopThread sets the state to stop; the loop is then not parked and the
  // answer is false.
  bool ok = grabState_ == kInterrupted;
  if (LogDebugOn()) LogPrint("%s: <--, %s, eloop = %s", "interrupt_grab", ok ? "true" : "false", StateName(grabState_));
  return ok;
}

// The same handshake for the pipeline loop, without a result. The pipeline thread and the step-on
// engine thread are ignored, as waiting for their own answer would never end.
void BaseImpl::interrupt_pipeline(bool enter) {
  const auto me = std::this_thread::get_id();
  if (me == pipelineId_.load() || me == stepOnEngineId_.load()) {
    if (LogDebugOn()) LogPrint("%s: ignore, wrong thread", "interrupt_pipeline");
    return;
  }
  if (LogDebugOn())
    LogPrint("%s: <--, enter = %d, eloop = %s", "interrupt_pipeline", int(enter), StateName(pipelineState_));
  if (enter) {
    if (Exchange(pipelineState_, kRun, kInterrupting)) {
      readyEvent_.Set();
      backCond_.notify_one();
      // Only a running pipeline thread acknowledges.
      while (pipelineState_ == kInterrupting && pipelineOn_) Nap();
      // With no pipeline thread to answer, the caller completes the step itself, so that the later
      // release finds the state it expects.
      if (!pipelineOn_) Exchange(pipelineState_, kInterrupting, kInterrupted);
    }
  } else {
    Exchange(pipelineState_, kInterrupted, kRun);
  }
  if (LogDebugOn()) LogPrint("%s: -->, eloop = %s", "interrupt_pipeline", StateName(pipelineState_));
}

// The threads stay alive during a pause: GrabLoop only naps while paused_ is set. Asking for the
// state already in force returns S_FALSE.
HRESULT BaseImpl::Pause(int pause) {
  if (LogDebugOn()) LogPrint("%s: %d", "pause", pause);
  if (!started_) return E_UNEXPECTED;
  bool want = pause != 0;
  if (want == paused_) return S_FALSE;
  if (backend_) backend_->Pause(want);
  bool halted = false;
  // The loop is parked while the flag and the times change, since the grab thread writes the same
  // times. From the grab thread itself no parking is possible or needed.
  if (std::this_thread::get_id() != grabId_.load()) halted = interrupt_grab(true);
  paused_ = want;
  // Zero makes the no-frame timer begin anew, so the length of the pause is not counted as missing
  // frames.
  lastFrameMs_ = lastGoodFrameMs_ = 0;
  if (halted) interrupt_grab(false);
  return S_OK;
}

// ---- grab thread ----

void BaseImpl::GrabLoop() {
  if (LogDebugOn()) LogPrint("%s: <--", "thread_grab");
  if (usbBackend_) usbBackend_->ResetPipe();
  // Only cameras with neither trigger flag have their triggered frames counted down in this loop.
  const bool counted = !HasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL);
  while (grabState_ != kStop) {
    // The first test answers an interrupt request. The thread then naps without holding a slot
    // until it is released, resumed or stopped.
    if (Exchange(grabState_, kInterrupting, kInterrupted) || grabState_ == kInterrupted || paused_) {
      Nap();
      continue;
    }
    bool took = false;
    if (counted && InTrigger()) {
      int32_t before = triggerCount_.load();
      // Takes one frame from the count atomically: 3 becomes 2. A failed exchange reloads the
      // value and tries again, so frames requested meanwhile are not lost. 0x7FFFFFFF is never
      // reduced and so runs without end.
      while (before >= 1 && before != 0x7FFFFFFF && !triggerCount_.compare_exchange_weak(before, before - 1)) {
      }
      if (before < 1) {
        if (triggerEvent_) triggerEvent_->Wait();
        continue;
      }
      // Remembers that a frame was taken from the count, so it can be put back if none is
      // delivered.
      took = before != 0x7FFFFFFF;
    }
    FrontBuffer* b = TakeFree(nullptr);
    if (!b) {
      if (took) ++triggerCount_;
      // The latch keeps a lasting shortage from being counted and logged on each pass.
      if (!frontOverflowLatch_) {
        frontOverflowLatch_ = true;
        uint32_t n = ++stats_.frontOverflow;
        if (LogDebugOn()) LogPrint("%s: front buffer overflow, %u", "thread_grab", n);
      }
      freeEvent_.Wait();
      continue;
    }
    int r = PriPreviewFrame(b, &grabAbortEvent_);
    // A real error ends the acquisition from inside: the slot goes back, the code is kept in
    // status_ and the other threads are told to end. Joining is left to Stop, as this thread can't
    // join itself.
    if (r < 0) {
      FrontBufferImpl::Release(b);
      if (LogErrorOn()) LogPrint("%s: %d", "GrabError", r);
      status_ = r;
      stopThread();
      break;
    }
    // No frame this time: the slot and the counted trigger are returned, and the loop tries again.
    if (r == 0) {
      FrontBufferImpl::Release(b);
      if (took) ++triggerCount_;
      continue;
    }
    PushReady(b, RealTimeMode() != 0 && !InTrigger());
  }
  if (LogDebugOn()) LogPrint("%s: -->", "thread_grab");
}

// Diagnostic: the first sample of each row at or above the format's bit depth.
void BaseImpl::AssertRawSamples(const FrontBuffer& b) {
  const BackBuffer& f = b.frame;
  uint16_t limit;
  switch (f.pixelFormat) {
    case 1: limit = 1024; break;
    case 2: limit = 4096; break;
    case 3: limit = 16384; break;
    case 13: limit = 2048; break;
    default: return;
  }
  uint64_t w = BinnedW(), h = BinnedH();
  // With a region, the rows are as wide as the data really in the buffer, so dataRect is preferred
  // over roi when it is flagged.
  if (f.roiFlag) {
    const RECT& r = f.dataRoiFlag ? f.dataRect : f.roi;
    w = uint64_t(std::max<LONG>(0, r.right - r.left));
    h = uint64_t(std::max<LONG>(0, r.bottom - r.top));
  }
  // Samples take two bytes each: 100 by 50 needs 10000 bytes, and a smaller buffer is skipped
  // instead of read past its end.
  if (!f.data || w * h * 2 > b.size) return;
  const auto* p = reinterpret_cast<const uint16_t*>(f.data);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      uint16_t v;
      std::memcpy(&v, p + y * w + x, 2);
      if (v >= limit) {
        LogPrint("%s: %hu >= %hu", "AssertRaw", v, limit);
        break;
      }
    }
}

// Fills one slot and sorts the outcome for GrabLoop: a positive value is a frame, 0 asks for
// another try, and a negative value ends the loop. The result -3 raises an event but counts as a
// retry.
int BaseImpl::PriPreviewFrame(FrontBuffer* b, win::Event* abort) {
  if (LogDebugOn()) LogPrint("%s: <--", "PriPreviewFrame");
  // Taken before the grab, which may block, so the frame times below mark the start of the
  // attempt.
  uint32_t now = NowMs();
  settings_->GetFrameRoi(b->frame);
  b->frame.pixelFormat = CurPixelFormat();
  b->frame.info = FrameInfo{};
  grabbing_ = b;
  int r = settings_->GrabFrame(b->frame, BinnedW(), BinnedH(), abort);
  grabbing_ = nullptr;
  // Other positive results still deliver the frame, but only 1 feeds auto exposure and renews the
  // frame times.
  if (r == 1) {
    settings_->AutoExposureFrame(b->frame);
    lastFrameMs_ = lastGoodFrameMs_ = now;
  }
  if (r > 0) {
    if (g_cfg.AssertRaw) AssertRawSamples(*b);
    const FrameInfo& i = b->frame.info;
    if (i.flag & 1) {
      uint32_t last = stats_.lastSequence;
      // After number 10, number 11 is no gap, while 14 means that 3 frames are missing.
      if (i.seq - 1 > last && last != 0xFFFFFFFF) stats_.sequenceGap = i.seq - last - 1;
      stats_.lastSequence = i.seq;
    }
    uint32_t ok = ++stats_.grabOk;
    if (LogVerboseOn()) LogPrint("%s: -->, %d, grab ok = %u", "PriPreviewFrame", r, ok);
    return r;
  }
  if (r == 0 || r == -3) {
    if (r == -3) EvtCallback(kEvtGrabSpecial);
    lastFrameMs_ = now;
    // The first miss after a start or pause only starts the timer; measured from zero, it would
    // time out at once.
    if (lastGoodFrameMs_ == 0) {
      lastGoodFrameMs_ = now;
    } else if (!paused_ && !InTrigger()) {
      uint32_t timeout = noFrameTimeout_;
      // A setting of 1 derives the limit from the longest exposure: an expoMax of 1000000 gives
      // 2000 + 2000 = 4000 ms. The product is formed in 64 bits so it can't overflow. A setting of
      // 0 turns the check off.
      if (timeout == 1) timeout = uint32_t(2ull * settings_->expoMax / 1000 + 2000);
      if (timeout && now - lastGoodFrameMs_ > timeout) {
        if (LogErrorOn()) LogPrint("%s: no frame timeout, timeout = %u", "PriPreviewFrame", timeout);
        EvtCallback(kEvtNoFrameTimeout);
      }
    }
    uint32_t n = ++stats_.grabRetry;
    if (LogVerboseOn()) LogPrint("%s: -->, %d, grab retry = %u", "PriPreviewFrame", r, n);
    return 0;
  }
  uint32_t n = ++stats_.grabError;
  if (LogErrorOn()) LogPrint("%s: -->, %d, grab err = %u", "PriPreviewFrame", r, n);
  return r;
}
