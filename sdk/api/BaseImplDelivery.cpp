// The pipeline loop, the processing of one frame, and delivery of frames and events to
// the caller: push callbacks, pulls with their format conversion, event callbacks and the
// window message.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/Nap.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/include/PixelFormat.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/RawConvert.h"
#include "sdk/pipeline/SoftBin.h"
#include "sdk/usb/AfEngine.h"

// The symbol is looked up among the loaded modules on the first call and kept in a static, so
// later calls cost nothing. The result is null when no module exports it, which is why
// HWND_CALLBACK tests the stored pointer before posting.
PostMessageFn FindPostMessage() {
  static PostMessageFn fn = reinterpret_cast<PostMessageFn>(dlsym(RTLD_DEFAULT, "PostMessageW"));
  return fn;
}

// Matches the event callback signature so that window delivery can be one more callback, with the
// camera object as ctx. The route is loaded as one snapshot: window, message and post function
// then belong together even if another thread replaces the route meanwhile.
void BaseImpl::HWND_CALLBACK(unsigned code, void* ctx) {
  auto* self = static_cast<BaseImpl*>(ctx);
  if (LogDebugOn()) LogPrint("%s: 0x%x", "HWND_CALLBACK", code);
  auto route = std::atomic_load(&self->route_);
  if (route->post) route->post(route->window, route->message, uintptr_t(code), 0);
}

// Picks one way out for an event. The extended callback is called at once on the raising thread,
// otherwise the code is queued for the callback thread if there is one, otherwise the plain
// callback runs on the raising thread. The image and still counters advance before any of this, so
// they also count events that are then discarded.
void BaseImpl::EvtCallback(unsigned code, unsigned length, const void* data) {
  // Network cameras carry the lens status and the focus sharpness as events 3 and 4.
  if ((code == 3 || code == 4) && data && length && afEngine_ && HasFlag(FLAGS_NETWORK)) {
    if (LogDebugOn()) LogPrint("%s: af, evt = 0x%x, len = %u", "EvtCallback", code, length);
    // The lens message is the event code in byte 0 followed by the payload, hence the extra byte:
    // event 3 with 4 bytes of data becomes a message of 5 bytes.
    std::vector<uint8_t> message(size_t(length) + 1);
    message[0] = uint8_t(code);
    std::memcpy(message.data() + 1, data, length);
    afEngine_->OnLensMessage(message.data(), message.size());
  }
  if (code == kEvtImage) {
    uint32_t n = ++stats_.imageEvents;
    if (LogDebugOn()) LogPrint("%s: evt = 0x%x(image), cnt = %u", "EvtCallback", code, n);
  } else if (code == kEvtStill) {
    uint32_t n = ++stats_.stillEvents;
    if (LogDebugOn()) LogPrint("%s: evt = 0x%x(still), cnt = %u", "EvtCallback", code, n);
  } else if (LogDebugOn()) {
    LogPrint("%s: evt = 0x%x, len = %u", "EvtCallback", code, length);
  }
  // Events are raised on any thread, also while a start stores new delivery choices.
  auto route = std::atomic_load(&route_);
  // Only this path hands on the payload. The call is synchronous, so data has to stay valid no
  // longer than the call itself.
  if (route->eventEx) {
    route->eventEx(code, data, length, route->ctx);
    return;
  }
  if (callbackThreadOn_) {
    // Once a stop or close has begun, the callback thread takes no more events, and an event a
    // finishing step raises must not go around it to the host on the raising thread: the host
    // may have closed the camera from its callback already.
    if (!running_) return;
    {
      // The lock ends before the event is set, so the callback thread does not wake only to block
      // on the mutex. The queue holds codes alone; data and length are dropped here.
      std::lock_guard lock(eventMutex_);
      eventQueue_.push_back(code);
    }
    eventQueueEvent_->Set();
    return;
  }
  if (route->event) route->event(code, route->ctx);
}

// Delivers queued event codes one at a time and in order. running_ is tested before each code, so
// codes still queued when a stop begins are not delivered.
void BaseImpl::thread_callback() {
  if (LogDebugOn()) LogPrint("%s: <--", "thread_callback");
  while (running_) {
    unsigned code;
    {
      std::unique_lock lock(eventMutex_);
      if (eventQueue_.empty()) {
        // The mutex must be free during the wait, because EvtCallback needs it to queue the very
        // code that ends the wait.
        lock.unlock();
        eventQueueEvent_->Wait();
        continue;
      }
      code = eventQueue_.front();
      eventQueue_.pop_front();
    }
    // Called with no lock held, so the host may do things in its callback that raise further
    // events. An extended callback gets null data and length 0 here because the queue kept only
    // the code.
    if (event_) event_(code, eventCtx_);
    else if (eventEx_) eventEx_(code, nullptr, 0, eventCtx_);
  }
  if (LogDebugOn()) LogPrint("%s: -->", "thread_callback");
}

// ---- pipeline thread ----

void BaseImpl::pop_backbuffer() {
  // Body of the pipeline thread, driven by pipelineState_: 0 ends it, 1 asks for a pause, 2 is the
  // acknowledged pause and 3 is running. A negative status_ ends it as well, whatever the state.
  if (LogDebugOn()) LogPrint("%s: <--", "thread_pipeline");
  win::Event* waits[2] = {&readyEvent_, &wakeEvent_};
  while (true) {
    if (pipelineState_ == 0 || status_ < 0) break;
    if (pipelineState_ == 1) {
      // Acknowledged between steps, also those run on the delivering thread.
      std::lock_guard step(stepMutex_);
      int32_t one = 1;
      // The exchange succeeds only while the state is still 1. A plain store of 2 could overwrite
      // a stop or a resume that another thread set after the test above.
      pipelineState_.compare_exchange_strong(one, 2);
    }
    if (pipelineState_ == 2) {
      Nap();
      continue;
    }
    bool took;
    {
      std::lock_guard step(stepMutex_);
      took = PipelineStep(false);
    }
    // Waits only when a step took nothing, so a backlog is worked off without pauses. The wait is
    // bounded, which means state and status are looked at again even if neither event is
    // signalled.
    if (!took) win::Event::WaitAny(waits, 1000);
  }
  // Reached with a negative status only when the stream failed, not on an ordinary stop. The data
  // callback gets its end mark first and the event follows: -2 is reported as a disconnect, other
  // negative values as an error.
  if (status_ < 0) {
    EndNotification();
    EvtCallback(status_ == -2 ? kEvtDisconnected : kEvtError);
  }
  if (LogDebugOn()) LogPrint("%s: -->", "thread_pipeline");
}

bool BaseImpl::StepOnEngine() {
  // Only tries the lock: if the pipeline thread is inside a step, the delivering thread returns
  // false at once instead of waiting. True means that steps could run here, not that a frame was
  // taken.
  std::unique_lock step(stepMutex_, std::try_to_lock);
  if (!step.owns_lock() || pipelineState_ != 3 || status_ < 0) return false;
  // The host's callbacks now run on this thread: a close or stop asked from one finishes on a
  // thread of its own, as from the pipeline thread.
  gate_->MarkOwnThread();
  stepOnEngineId_ = std::this_thread::get_id();
  // A stop or change that asks the pipeline to pause is acknowledged once this returns.
  while (pipelineState_ == 3 && PipelineStep(true)) {
  }
  // Cleared while stepMutex_ is still held, so the id never names this thread once another thread
  // can start a step.
  stepOnEngineId_ = std::thread::id();
  return true;
}

// One pass of the pipeline: the snap queue, then at most one ready frame. True when a frame
// was taken (the next pass may find another). Passes run one at a time under stepMutex_, on
// the pipeline thread or (onEngine) on the stream thread that delivered the frame, which
// leaves to the pipeline thread whatever would make it wait.
bool BaseImpl::PipelineStep(bool onEngine) {
  bool servedSnap = false;
  bool stillNeeded = false;
  // A new request is started only when the current one has no frames left to serve. The pending
  // flag spares the mutex on passes without a request.
  if ((!snapping_ || currentSnap_.count == 0) && snapPending_) {
    std::lock_guard lock(snapMutex_);
    snapping_ = false;
    if (!snapQueue_.empty()) {
      currentSnap_ = snapQueue_.front();
      snapQueue_.pop_front();
      snapping_ = true;
    }
    // The flag mirrors whether requests remain in the queue and is updated under snapMutex_
    // together with it, so that the unlocked test above finds the next request.
    snapPending_ = !snapQueue_.empty();
  }
  if (snapping_ && currentSnap_.count) {
    // The stream serves a snap when it already produces what was asked for.
    bool sameRes = currentSnap_.resolution == CurResolution();
    // If either the resolution or the ISP use differs from the running stream, its frames cannot
    // serve the request and a separate still has to be grabbed.
    stillNeeded = !(sameRes && RequestIspUse(currentSnap_) == StreamIspUse());
  }
  if (paused_ || stillNeeded) {
    if (onEngine) {
      readyEvent_.Set();  // the pipeline thread drains the frames or takes the still
      return false;
    }
    while (FrontBuffer* b = PopOldest()) Recycle(b);
    // All ready frames have been recycled by now, so the grab starts without front buffers held in
    // the ready list. One still_grab call settles the whole request, whatever its count was.
    if (stillNeeded) {
      still_grab(currentSnap_);
      currentSnap_.count = 0;
      snapping_ = false;
    }
  } else {
    // In a real-time mode the latest frame matters more than completeness. Triggered frames are
    // exempt and taken oldest first, so they come out in the order they were triggered.
    bool newest = RealTimeMode() != 0 && !InTrigger();
    FrontBuffer* b = newest ? PopNewest() : PopOldest();
    if (b) {
      bool snap = snapping_ && currentSnap_.count > 0;
      if (snap) {
        b->frame.info.flag |= 0x8000;
        --currentSnap_.count;
        servedSnap = true;
        // A raw snap skips the rate limit, the back buffers and image processing. DeliverRawSnap
        // takes over the front buffer, so it must not be recycled here.
        if (currentSnap_.raw) {
          DeliverRawSnap(b);
          return true;
        }
      }
      // Frames that were asked for one by one, by a snap or a trigger, are marked exempt from the
      // frame rate limit.
      bool exempt = snap || InTrigger();
      bool passes;
      {
        std::lock_guard lock(CFrameRate::mutex());
        passes = CFrameRate::Passes(exempt, NowMs());
      }
      // A frame dropped by the limit is still shown to the frame hook before its buffer goes back.
      // Returning true makes the caller look for another frame at once.
      if (!passes) {
        HookDroppedFrame(b);
        Recycle(b);
        return true;
      }
      if (IsPullMode()) {
        BackBufferEntry entry;
        bool have = false;
        uint32_t overflows = 0;
        {
          std::unique_lock lock(backMutex_);
          // Waits for the host to pull a frame and so free a back buffer. The state is tested
          // again after each wake, so a pause or stop ends the wait, provided that backCond_ is
          // notified.
          while (pipelineState_ == 3) {
            if (!freeBack_.empty()) {
              entry = freeBack_.back();
              freeBack_.pop_back();
              have = true;
              break;
            }
            // A still needs no back buffer: it must not wait for the host to pull a frame.
            if (!snap && snapPending_) break;
            // The delivering thread never waits for the host: the pipeline thread does.
            if (onEngine) break;
            // The latch makes one long shortage count as one overflow, however often the wait
            // wakes. It is released once a buffer has been obtained.
            if (!backOverflowLatch_) {
              backOverflowLatch_ = true;
              ++stats_.backOverflow;
              ++overflows;
            }
            backCond_.wait(lock);
          }
        }
        if (overflows && LogDebugOn()) LogPrint("%s: back buffer overflow, %u", "pop_backbuffer", overflows);
        // The frame goes back to the front of the ready list to keep its place. The pipeline
        // thread returns true to try again at once, for instance to serve a waiting still first.
        // The delivering thread returns false, which ends its loop and leaves the frame to the
        // pipeline thread.
        if (!have) {
          PushReadyFront(b);
          return !onEngine;
        }
        {
          // Recorded only when the frame is really going to be processed, so a frame put back for
          // want of a buffer does not use up the rate.
          std::lock_guard lock(CFrameRate::mutex());
          CFrameRate::Push(NowMs());
        }
        backOverflowLatch_ = false;
        ProcessFrame(b, entry, entry.data, nullptr, nullptr, snap);
        // With raw output the queued entry refers to the front buffer itself, which is recycled
        // after the pull instead. Otherwise the pixels were processed into the back buffer and the
        // front buffer is free.
        if (!RawOutputOn()) Recycle(b);
      } else if (data1_ || data2_ || data3_ || data4_) {
        {
          std::lock_guard lock(CFrameRate::mutex());
          CFrameRate::Push(NowMs());
        }
        void* out = nullptr;
        void* raw = nullptr;
        void* out48 = nullptr;
        // The host can supply its own targets for the image, the raw copy and the 48-bit output.
        // Any that it leaves null is not written.
        if (provider_) {
          provider_(0, &out, &raw, &out48, CurPixelFormat(), pushCtx_);
        } else if (!RawOutputOn()) {
          if (!scratchOutput_) {
            // aligned_alloc requires a size that is a multiple of the alignment, so the size is
            // rounded up to 256: 1000 bytes become (1000 + 255) / 256 * 256 = 1024. The buffer is
            // allocated on first need and then reused for later frames.
            uint64_t n = DibStride(OutputFormatBits(OutputMode()), BinnedW()) * BinnedH();
            scratchOutput_ = static_cast<uint8_t*>(std::aligned_alloc(256, (n + 255) / 256 * 256));
            if (scratchOutput_) std::memset(scratchOutput_, 0, (n + 255) / 256 * 256);
            else {
              if (LogErrorOn()) LogPrint("%s: %d", "GrabError", -1);
              // The negative status ends the loop in pop_backbuffer, which then reports the error
              // to the host. out stays null, so the current frame is recycled just below.
              status_ = -1;
              stopThread();
            }
          }
          out = scratchOutput_;
        }
        // Without a target there is nothing to process into, so the frame is dropped. Raw output
        // needs no target because the callback is given the front buffer's own data.
        if (!out && !RawOutputOn()) {
          Recycle(b);
        } else {
          BackBufferEntry entry;
          ProcessFrame(b, entry, static_cast<uint8_t*>(out), static_cast<uint8_t*>(out48),
                       static_cast<uint8_t*>(raw), snap);
          if (!RawOutputOn()) Recycle(b);
        }
      } else {
        Recycle(b);
      }
      return true;
    }
  }
  // A request that got no frame in this pass returns to the head of the queue with its remaining
  // count, ahead of later requests. Setting the pending flag makes the next pass pick it up again.
  if (snapping_ && currentSnap_.count && !servedSnap) {
    std::lock_guard lock(snapMutex_);
    snapQueue_.push_front(currentSnap_);
    snapping_ = false;
    snapPending_ = true;
  }
  return false;
}

// Tells a push mode host that the stream has ended, by a call with null data. Only one callback is
// called, in the same order of preference as for frames.
void BaseImpl::EndNotification() {
  if (data4_) data4_(nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, pushCtx_);
  else if (data3_) data3_(nullptr, nullptr, 0, pushCtx_);
  else if (data2_) data2_(nullptr, nullptr, 0, pushCtx_);
  else if (data1_) data1_(nullptr, nullptr, 0, pushCtx_);
}

void BaseImpl::HookDroppedFrame(FrontBuffer* b) {
  auto hook = frameHook_.Load();
  if (!hook->fn) return;
  BITMAPINFOHEADER header;
  PlRect region;
  // The hook gets dropped frames in the same form as delivered ones: unpacked, cropped and binned,
  // with the final size in the frame info. The header and region are by-products that are not
  // needed here.
  PrepareRawFrame(b, header, region);
  hook->fn(b->frame.data, &b->frame.info, b->frame.pixelFormat, hook->ctx);
}

bool BaseImpl::PrepareRawFrame(FrontBuffer* b, BITMAPINFOHEADER& header, PlRect& region) {
  header = BITMAPINFOHEADER{};
  header.biSize = 40;
  header.biPlanes = 1;
  uint32_t w, h;
  // Must come before the size fields are filled in, since cropping and binning decide the final
  // width and height.
  bool roi = PrepareFrame(b, w, h, region);
  header.biWidth = LONG(w);
  header.biHeight = LONG(h);
  header.biBitCount = uint16_t(OutputFormatBits(OutputMode()));
  header.biSizeImage = uint32_t(DibStride(header.biBitCount, w) * h);
  b->frame.info.width = w;
  b->frame.info.height = h;
  return roi;
}

// Hands an unprocessed snap to the host. Every push path, including one skipped because of the
// state, falls through to the Recycle at the end; the event path returns early because the still
// queue then owns the buffer.
void BaseImpl::DeliverRawSnap(FrontBuffer* b) {
  BITMAPINFOHEADER header;
  PlRect region;
  bool roi = PrepareRawFrame(b, header, region);
  BackBuffer& f = b->frame;
  const int32_t state = pipelineState_;
  if (data4_) {
    if (state == 3)
      data4_(nullptr, &header, 1, f.data, nullptr, &f.info, f.pixelFormat,
             RawFourCC(roi ? uint32_t(f.roi.left) : 0, roi ? uint32_t(f.roi.top) : 0), 0, pushCtx_);
  } else if (data3_) {
    if (state == 3) data3_(f.data, &f.info, 1, pushCtx_);
  } else if (data2_) {
    if (state == 3) {
      FrameInfoV2 v2;
      // Copies the leading part of the frame info, which relies on FrameInfoV2 having the same
      // layout as the start of FrameInfo. DoCallback depends on the same match.
      std::memcpy(&v2, &f.info, sizeof v2);
      data2_(f.data, &v2, 1, pushCtx_);
    }
  } else if (data1_) {
    if (state != 0) data1_(f.data, &header, 1, pushCtx_);
  } else if (event_ || eventEx_) {
    // The front buffer waits in the still queue until pulled.
    QueueStill(nullptr, b, f.info, f.pixelFormat, 'N', true);
    if (state != 0) EvtCallback(kEvtStill);
    return;
  }
  Recycle(b);
}

// Turns the received data into its final raw form in place. The order matters: pixels are unpacked
// before they can be addressed, cropped to the region, offset and finally binned. w and h return
// the size after all steps, and the result tells whether the frame has a region of interest.
bool BaseImpl::PrepareFrame(FrontBuffer* b, uint32_t& w, uint32_t& h, PlRect& region) {
  BackBuffer& f = b->frame;
  uint32_t bw = BinnedW(), bh = BinnedH();
  bool roi = f.roiFlag != 0;
  // An all-zero data rectangle is taken as the whole binned frame, so the crop arithmetic below
  // has a real origin and size.
  if (roi && !f.dataRect.left && !f.dataRect.top && !f.dataRect.right && !f.dataRect.bottom)
    f.dataRect = RECT{0, 0, LONG(bw), LONG(bh)};
  w = roi ? uint32_t(f.roi.right - f.roi.left) : bw;
  h = roi ? uint32_t(f.roi.bottom - f.roi.top) : bh;
  if (f.pixelFormat == kFmtRaw12Pack || f.pixelFormat == kFmtRaw10Pack) {
    UnpackPacked(f, b->size);
  } else {
    uint32_t gw = f.dataRoiFlag ? uint32_t(f.dataRect.right - f.dataRect.left) : bw;
    uint32_t gh = f.dataRoiFlag ? uint32_t(f.dataRect.bottom - f.dataRect.top) : bh;
    ConvertGmcy(f.data, gw, gh, f.pixelFormat);
  }
  // Read only after the conversion above, which can change the pixel format and with it the bytes
  // per pixel.
  unsigned bps = PixelFormatBytes(f.pixelFormat);
  // The data may cover more than the region asked for. The crop offset is relative to the data,
  // not to the sensor: a region starting at column 100 in data that starts at column 96 skips 4
  // columns.
  if (roi && (f.roi.left != f.dataRect.left || f.roi.top != f.dataRect.top || f.roi.right != f.dataRect.right ||
              f.roi.bottom != f.dataRect.bottom))
    PlCropFrame(f.data, int(f.dataRect.right - f.dataRect.left), int(f.dataRect.bottom - f.dataRect.top), int(w),
                int(h), int(f.roi.left - f.dataRect.left), int(f.roi.top - f.dataRect.top), uint8_t(bps), f.trailer);
  region = PlRect{};
  if (roi) {
    region = PlRect{int32_t(f.roi.left), int32_t(f.roi.top), int32_t(f.roi.right), int32_t(f.roi.bottom)};
    // For an upside-down image the rows are counted from the other end. With a height of 1000,
    // rows 100 to 300 become 700 to 900.
    if (settings_->upsideDown) {
      region.top = int32_t(bh) - int32_t(f.roi.bottom);
      region.bottom = int32_t(bh) - int32_t(f.roi.top);
    }
  }
  settings_->ApplyRawOffset(f, w, h);
  unsigned factor = f.softBin;
  if (factor > 1) {
    BinFrame(f.data, w, h, uint8_t(factor), f.binMethod, f.pixelFormat, !HasFlag(FLAG_MONO));
    // Each side is divided and then rounded down to an even number: 1350 / 4 gives 337, which
    // becomes 336. The region keeps its coordinates from before the binning, so users of both need
    // the factor as well.
    w = (w / factor) & ~1u;
    h = (h / factor) & ~1u;
  }
  return roi;
}

void BaseImpl::ProcessFrame(FrontBuffer* b, BackBufferEntry& entry, uint8_t* output, uint8_t* output48,
                            uint8_t* rawCopy, bool snap) {
  BackBuffer& f = b->frame;
  uint32_t w, h;
  PlRect region;
  const bool roi = PrepareFrame(b, w, h, region);
  const PlRect* pregion = roi ? &region : nullptr;
  const unsigned bps = PixelFormatBytes(f.pixelFormat);
  const unsigned factor = f.softBin;
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biPlanes = 1;
  // Raw output describes the front buffer as it is, with rows packed without padding. In the other
  // case the header describes the processed image, and the hook and the raw copy both come before
  // DoPipeLine.
  if (RawOutputOn()) {
    header.biBitCount = kPixelFormats[f.pixelFormat % 20].bitsPerPixel;
    header.biCompression = RawFourCC(roi ? uint32_t(f.roi.left) : 0, roi ? uint32_t(f.roi.top) : 0);
    header.biSizeImage = bps * w * h;
  } else {
    header.biBitCount = uint16_t(OutputFormatBits(OutputMode()));
    header.biSizeImage = uint32_t(DibStride(header.biBitCount, w) * h);
    auto hook = frameHook_.Load();
    if (hook->fn) hook->fn(f.data, &f.info, f.pixelFormat, hook->ctx);
    if (rawCopy) std::memcpy(rawCopy, f.data, size_t(bps) * w * h);
    if (output) DoPipeLine(f, output, output48, pregion, uint8_t(factor));
  }
  // Without an image pipeline nothing wrote the output: a pull of this frame must not succeed.
  entry.unwritten = !RawOutputOn() && output && !OutputReady();
  int angle = settings_->RotateAngle();
  // The raw copy and the pipeline used the unrotated size, so the swap comes after them. The host
  // is told the rotated one: 640 x 480 turned by 90 degrees is reported as 480 x 640.
  if (angle == 90 || angle == 270) std::swap(w, h);
  header.biWidth = LONG(w);
  header.biHeight = LONG(h);
  entry.info = f.info;
  entry.info.width = w;
  entry.info.height = h;
  DeliverLive(b, entry, header, output, output48, rawCopy, snap);
}

void BaseImpl::DoCallback(FrontBuffer* b, BackBufferEntry& entry, const void* data, const BITMAPINFOHEADER& header,
                          bool snap) {
  auto t0 = Clk().NowUs();
  if (data3_) {
    data3_(data, &entry.info, snap, pushCtx_);
  } else if (data2_) {
    FrameInfoV2 v2;
    std::memcpy(&v2, &entry.info, sizeof v2);
    data2_(data, &v2, snap, pushCtx_);
  } else if (data1_) {
    data1_(data, &header, snap, pushCtx_);
  }
  uint32_t n = ++stats_.callbacks;
  if (LogVerboseOn()) {
    uint32_t us = uint32_t(Clk().NowUs() - t0);
    stats_.callbackUs += us;
    if (n <= 100) LogPrint("%s: cnt = %u, us = %u", "DoCallback", n, us);
    else if (n % 100 == 0) {
      LogPrint("%s: cnt = %u, us = %u", "DoCallback", n, stats_.callbackUs.load() / 100);
      stats_.callbackUs = 0;
    }
  }
  (void)b;
}

void BaseImpl::DeliverLive(FrontBuffer* b, BackBufferEntry& entry, const BITMAPINFOHEADER& header, uint8_t* output,
                           uint8_t* output48, uint8_t* rawCopy, bool snap) {
  if (!IsPullMode()) {
    // A pause or stop may have begun while the frame was processed, in which case the host gets no
    // callback. With raw output the caller leaves the front buffer to this method, so each push
    // path has to recycle it.
    if (pipelineState_ != 3) {
      if (RawOutputOn()) Recycle(b);
      return;
    }
    if (data4_) {
      data4_(output, &header, snap, rawCopy, output48, &entry.info, b->frame.pixelFormat,
             RawFourCC(uint32_t(b->frame.roi.left), uint32_t(b->frame.roi.top)), 0, pushCtx_);
      if (RawOutputOn()) Recycle(b);
    } else if (data1_ || data2_ || data3_) {
      DoCallback(b, entry, RawOutputOn() ? b->frame.data : output, header, snap);
      if (RawOutputOn()) Recycle(b);
    }
    return;
  }
  entry.pixelFormat = b->frame.pixelFormat;
  // From here the queue entry owns the front buffer. PullOnce recycles it after the pixels have
  // been copied out.
  if (RawOutputOn()) entry.front = b;
  if (snap) {
    // A snapped live frame waits in the still queue, bounded like the pull pool.
    std::unique_lock lock(backMutex_);
    BoundStillQueue();
    stillQueue_.push_back(entry);
    // Released before the host is told: its callback may pull the still straight away, and that
    // pull needs backMutex_.
    lock.unlock();
    pullSignal_.NotifyAll();
    EvtCallback(kEvtStill);
    return;
  }
  bool moved = false;
  {
    std::lock_guard lock(backMutex_);
    // In a negative real-time mode, frames that nobody has pulled go back to the pool before the
    // new one is queued, so the host finds the latest frame. Triggered frames are kept.
    if (RealTimeMode() < 0 && !InTrigger()) moved = ReturnUsedLocked() != 0;
    usedBack_.push_back(entry);
  }
  pullSignal_.NotifyAll();
  // Buffers that went back to the pool can end a wait in PipelineStep for a free one.
  if (moved) backCond_.notify_one();
  // A synchronous trigger that is waiting gets the frame through its own event, and the host then
  // receives no image event for it.
  if (triggerSyncWaiting_) triggerSyncEvent_.Set();
  else if (pipelineState_ != 0) EvtCallback(kEvtImage);
}

// ---- pulls ----

HRESULT CheckBits(int& bits, uint32_t e) {
  // Bits per pixel of each output mode, indexed by e. A request for 0 bits means this native depth
  // and is written back through bits, so the caller goes on with the real value.
  static const int native[6] = {24, 48, 32, 8, 16, 64};
  if (bits == 0) {
    if (e > 5) {
      if (LogDebugOn()) LogPrint("%s: invalidarg, e = %u", "CheckBits", e);
      return E_INVALIDARG;
    }
    bits = native[e];
    return S_OK;
  }
  // A pull may change the number of channels but not the sample width. Mode 0, which is 24 bits,
  // can be pulled as 8 or 32, while asking for 48 is refused.
  bool eight = e == 0 || e == 2 || e == 3, sixteen = e == 1 || e == 4 || e == 5;
  if (bits == 8 || bits == 24 || bits == 32) {
    if (eight) return S_OK;
  } else if (bits == 16 || bits == 48 || bits == 64) {
    if (sixteen) return S_OK;
  } else {
    if (LogDebugOn()) LogPrint("%s: invalidarg, bits = %d", "CheckBits", bits);
    return E_INVALIDARG;
  }
  if (LogDebugOn()) LogPrint("%s: invalidarg, e = %u, bits = %d", "CheckBits", e, bits);
  return E_INVALIDARG;
}

// Copies an image row by row and converts its depth where the request differs from the output
// mode. The source rows have DIB stride; the target pitch is the caller's choice, with 0 for the
// default and -1 for rows without padding.
HRESULT ConvertPull(const uint8_t* src, uint32_t e, uint32_t width, uint32_t height, uint8_t* dst, int bits,
                    int rowPitch) {
  HRESULT hr = CheckBits(bits, e);
  if (hr < 0) return hr;
  unsigned dstBpp = unsigned(bits) / 8, srcBits = OutputFormatBits(e), srcBpp = srcBits / 8;
  uint64_t packed = uint64_t(dstBpp) * width;
  uint64_t pitch;
  if (rowPitch == 0) pitch = (bits == 32 || bits == 64) ? packed : DibStride(unsigned(bits), width);
  else if (rowPitch == -1) pitch = packed;
  else pitch = uint64_t(uint32_t(rowPitch));
  // The negative test is needed on its own: -2 cast to unsigned is 4294967294, which would pass as
  // a very large pitch.
  if (rowPitch < -1 || pitch < packed) {
    if (LogErrorOn()) LogPrint("%s: E_OUTOFMEMORY, rowpitch = %d", "pullbuffer", rowPitch);
    return E_OUTOFMEMORY;
  }
  uint64_t srcPitch = DibStride(srcBits, width);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + srcPitch * y;
    uint8_t* d = dst + pitch * y;
    // At equal depth whole rows are copied. Only the pixel bytes are written, so padding at the
    // end of the caller's rows keeps its content.
    if (srcBits == unsigned(bits)) {
      std::memcpy(d, s, size_t(packed));
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* sp = s + uint64_t(srcBpp) * x;
      uint8_t* dp = d + uint64_t(dstBpp) * x;
      switch (bits) {
        case 8: dp[0] = sp[0]; break;                  // first byte of RGB24/RGB32
        case 16: std::memcpy(dp, sp, 2); break;        // first sample of RGB48/RGB64
        case 24:
          if (e == 3) dp[0] = dp[1] = dp[2] = sp[0];
          else std::memcpy(dp, sp, 3);
          break;
        case 32:
          if (e == 3) dp[0] = dp[1] = dp[2] = sp[0];
          else {
            std::memcpy(dp, sp, 3);
            dp[3] = 0;
          }
          break;
        case 48:
        case 64:  // three samples; a fourth sample of the caller's pixel stays as it was
          if (e == 4) {
            std::memcpy(dp, sp, 2);
            std::memcpy(dp + 2, sp, 2);
            std::memcpy(dp + 4, sp, 2);
          } else {
            std::memcpy(dp, sp, 6);
          }
          break;
      }
    }
  }
  return S_OK;
}

// Reports the info of the oldest entry and leaves it queued, so a host can learn the size before
// it provides a buffer.
HRESULT BaseImpl::peekbuffer(std::deque<BackBufferEntry>& queue, FrameInfo* info) {
  std::lock_guard lock(backMutex_);
  if (!queue.empty()) {
    if (info) *info = queue.front().info;
    return S_OK;
  }
  if (LogDebugOn()) LogPrint("%s: pending", "peekbuffer");
  return E_PENDING;
}

HRESULT BaseImpl::pullbuffer(std::deque<BackBufferEntry>& queue, BackBufferEntry& entry, bool& taken, void* data,
                             int bits, int rowPitch, FrameInfo* info) {
  taken = false;
  const uint32_t e = OutputMode();
  const bool rawOut = RawOutputOn();
  {
    // Everything the caller's arguments decide is checked before a frame is taken, so a
    // refused pull leaves the frame queued.
    std::lock_guard lock(backMutex_);
    if (queue.empty()) return E_PENDING;
    const BackBufferEntry& head = queue.front();
    if ((!head.data && !head.front) || !head.info.width || !head.info.height) return E_PENDING;
    bool raw = rawOut || head.raw;
    if (!raw) {
      // Also replaces a request for 0 bits by the native depth, so the pitch test below and the
      // later conversion work with the real pixel size.
      HRESULT hr = CheckBits(bits, e);
      if (hr < 0) return hr;
      uint64_t packed = uint64_t(bits / 8) * head.info.width;
      // 0 and -1 choose a pitch automatically and pass. A given pitch must hold one row: 640
      // pixels at 24 bits need 1920 bytes, so 1900 is refused.
      if (rowPitch < -1 || (rowPitch > 0 && uint64_t(rowPitch) < packed)) {
        if (LogErrorOn()) LogPrint("%s: E_OUTOFMEMORY, rowpitch = %d", "pullbuffer", rowPitch);
        return E_OUTOFMEMORY;
      }
    } else {
      uint64_t row = uint64_t(PixelFormatBytes(head.pixelFormat)) * head.info.width;
      if (rowPitch < -1 || (rowPitch > 0 && uint64_t(rowPitch) < row)) {
        if (LogErrorOn()) LogPrint("%s: E_OUTOFMEMORY, rowpitch = %d", "pullbuffer", rowPitch);
        return E_OUTOFMEMORY;
      }
    }
    // Once copied and removed, the entry belongs to this call alone. The pixels can then be copied
    // without the lock, and the pipeline can go on queueing frames meanwhile.
    entry = head;
    queue.pop_front();
    taken = true;
  }
  if (entry.unwritten) {
    // Taken all the same: the frame will never be written, and the next one may be.
    if (LogErrorOn()) LogPrint("%s: no pipeline, frame not written", "pullbuffer");
    return E_UNEXPECTED;
  }
  if (info) *info = entry.info;
  if (rawOut || entry.raw) {
    // A raw frame lives either in a front buffer still held by the entry or in the entry's own
    // memory. Both pitch defaults mean packed rows here, unlike in ConvertPull.
    const uint8_t* src = entry.front ? entry.front->frame.data : entry.data;
    uint64_t row = uint64_t(PixelFormatBytes(entry.pixelFormat)) * entry.info.width;
    uint64_t pitch = (rowPitch == 0 || rowPitch == -1) ? row : uint64_t(rowPitch);
    auto* d = static_cast<uint8_t*>(data);
    if (pitch == row) std::memcpy(d, src, size_t(row * entry.info.height));
    else
      for (uint32_t y = 0; y < entry.info.height; ++y) std::memcpy(d + pitch * y, src + row * y, size_t(row));
    return S_OK;
  }
  return ConvertPull(entry.data, e, entry.info.width, entry.info.height, static_cast<uint8_t*>(data), bits,
                     rowPitch);
}

// One pull attempt on a queue: checks, takes, converts, then done(entry) settles the entry.
template <typename Done>
HRESULT BaseImpl::PullOnce(std::deque<BackBufferEntry>& queue, const char* name, void* data, int bits, int rowPitch,
                           FrameInfo* info, Done done) {
  if (!running_ || !eventRunning_) {
    if (LogErrorOn()) LogPrint("%s: unexpected", name);
    return E_UNEXPECTED;
  }
  // A call without a buffer only peeks: the info is filled in and the frame stays queued.
  if (!data) return peekbuffer(queue, info);
  SyncCounter::Guard guard(pullCounter_);
  if (!guard.entered()) return E_UNEXPECTED;
  BackBufferEntry entry;
  bool taken = false;
  HRESULT hr = pullbuffer(queue, entry, taken, data, bits, rowPitch, info);
  // Depends on taken, not on the result: a frame can be taken and still fail, as an unwritten one
  // does, and its buffers have to go back in that case too.
  if (taken) {
    if (entry.front) Recycle(entry.front);
    entry.front = nullptr;
    done(entry);
  }
  return hr;
}

void BaseImpl::ReturnToPool(const BackBufferEntry& entry) {
  {
    std::lock_guard lock(backMutex_);
    freeBack_.push_back(entry);
  }
  // Wakes the pipeline thread if it waits in PipelineStep for a free back buffer. The lock is
  // already released, so the woken thread can take it at once.
  backCond_.notify_one();
}

bool BaseImpl::OutputReady() const { return RawOutputOn() || (settings_ && settings_->HasPipeline()); }

HRESULT BaseImpl::pullimage(void* data, int bits, int rowPitch, FrameInfo* info) {
  HRESULT hr = PullOnce(usedBack_, "pullimage", data, bits, rowPitch, info, [&](BackBufferEntry& e) {
    ReturnToPool(e);
    ++stats_.pulledImages;
  });
  if (hr >= 0) {
    if (!LogVerboseOn()) {
    } else if (info && (info->flag & 1)) {
      LogPrint("%s: hr = 0x%08x, ok = %u, seq = %u, ts = %llu", "pullimage", unsigned(hr), stats_.pulledImages.load(),
               info->seq, (unsigned long long)info->timestamp);
    } else {
      LogPrint("%s: hr = 0x%08x, ok = %u", "pullimage", unsigned(hr), stats_.pulledImages.load());
    }
  } else if (LogDebugOn()) {
    LogPrint("%s: failed, 0x%08x", "pullimage", unsigned(hr));
  }
  return hr;
}

HRESULT BaseImpl::pullstillimage(void* data, int bits, int rowPitch, FrameInfo* info) {
  HRESULT hr = PullOnce(stillQueue_, "pullstillimage", data, bits, rowPitch, info, [&](BackBufferEntry& e) {
    // The kind tells where the pixel memory goes after the pull: 'S' buffers are kept for later
    // stills unless a provider is set, and 'B' buffers return to the pull pool. Other kinds have
    // only their front buffer, which PullOnce has already recycled.
    if (e.kind == 'S') {
      if (e.data && !provider_) {
        std::lock_guard lock(backMutex_);
        stillRawBuffers_.push_back(e.data);
      }
    } else if (e.kind == 'B') {
      ReturnToPool(e);
    }
    ++stats_.pulledStills;
  });
  if (hr == E_PENDING) {
    uint32_t n = ++stats_.pendingPulls;
    // A host that polls would flood the log, so after the first 100 pending pulls only every
    // hundredth is written.
    if ((n <= 100 || n % 100 == 0) && LogDebugOn()) LogPrint("%s: epending, %u", "pullstillimage", n);
  } else if (hr >= 0 && LogVerboseOn()) {
    LogPrint("%s: hr = 0x%08x, ok = %u", "pullstillimage", unsigned(hr), stats_.pulledStills.load());
  }
  return hr;
}

// Repeats a pull attempt until it gives something other than E_PENDING or the time is up. With a
// wait of 0 there is a single attempt, and E_PENDING itself reaches the caller.
template <typename F>
HRESULT BaseImpl::WaitPull(unsigned waitMs, const char* name, F attempt) {
  if (waitMs == 0) return attempt();
  win::Clock& clock = Clk();
  const uint64_t t0 = clock.NowMs();
  for (;;) {
    // Taken before the attempt so that no frame is missed: one queued between the failed attempt
    // and the wait has already changed the count, and the wait ends at once.
    const uint32_t seen = pullSignal_.Snapshot();
    const HRESULT hr = attempt();
    // Errors end the wait as well as success. After a stop the next attempt gets E_UNEXPECTED from
    // PullOnce, so the loop does not run on until the timeout.
    if (hr != E_PENDING) return hr;
    const uint64_t spent = clock.NowMs() - t0;
    if (spent >= waitMs) break;
    if (&clock != &win::SystemClock()) {
      clock.SleepMs(1);  // a test's clock: time moves by its sleeps
      continue;
    }
    // Until the next entry is queued or the stream stops, not a poll: the pull follows the
    // frame at once.
    if (running_) pullSignal_.WaitFor(seen, waitMs - spent);
  }
  if (LogDebugOn()) LogPrint("%s: timeout, %u", name, waitMs);
  return RPC_E_TIMEOUT;
}

// A null buffer is allowed: the call then waits for a frame, fills in its info and leaves it
// queued for a later pull.
HRESULT BaseImpl::WaitImage(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) {
  return WaitPull(waitMs, "WaitImage", [&] { return pullimage(buffer, bits, rowPitch, info); });
}

HRESULT BaseImpl::WaitStillImage(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) {
  return WaitPull(waitMs, "WaitStillImage", [&] { return pullstillimage(buffer, bits, rowPitch, info); });
}
