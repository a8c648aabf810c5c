// Software triggers, snaps and still capture, and the still resolutions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"

namespace {
// A null camera answers false, so callers need no check of their own before using backend_. Mode 1
// qualifies as it is; mode 2 needs source 5 or triggerMix_.
bool AcceptsSoftwareTrigger(const Cam* c) {
  return c && (c->triggerMode_ == 1 || (c->triggerMode_ == 2 && (c->triggerSource_ == 5 || c->triggerMix_)));
}
}  // namespace

HRESULT BaseImpl::Trigger(unsigned short number) {
  if (LogVerboseOn()) LogPrint("%s: %hu", "trigger", number);
  // The limit also refuses 0xFFFF on such models, since that is greater than 1; 0 and 1 pass.
  if (HasFlag(FLAG_TRIGGER_SINGLE) && number > 1) {
    if (LogDebugOn()) LogPrint("%s: single trigger, num = %hu", "trigger", number);
    return E_INVALIDARG;
  }
  if (!started_) {
    if (LogErrorOn()) LogPrint("%s: unexpected", "trigger");
    return E_UNEXPECTED;
  }
  if (!AcceptsSoftwareTrigger(backend_)) {
    if (LogErrorOn()) LogPrint("%s: must software trigger", "trigger");
    return E_UNEXPECTED;
  }
  // On this path the backend is told directly, under its call mutex. The path below only stores a
  // count and sets an event.
  if (HasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL)) {
    std::lock_guard lock(backend_->CallMutex());
    HRESULT hr = backend_->SoftwareTrigger(number);
    if (hr < 0 && LogDebugOn()) LogPrint("%s: failed, hr = 0x%08x", "trigger", unsigned(hr));
    return hr;
  }
  flush(3, true);
  // The count is replaced, not added to: Trigger(5) followed by Trigger(2) leaves 2, however many
  // of the five were still due. 0xFFFF becomes 0x7FFFFFFF, the largest int32_t. The count is
  // stored before the event is set, so a thread woken by it finds the new value.
  triggerCount_ = number == 0xFFFF ? 0x7FFFFFFF : int32_t(number);
  if (triggerEvent_) triggerEvent_->Set();
  return S_OK;
}

// Fires one trigger, sleeps on triggerSyncEvent_ and then pulls into the caller's buffer. The
// outcome of the wait is not looked at: the pull alone decides the result, also when the trigger
// failed and the wait was skipped.
HRESULT BaseImpl::TriggerSync(unsigned waitMs, void* buffer, int bits, int rowPitch, FrameInfo* info) {
  if (LogVerboseOn()) LogPrint("%s: waitms = %u, bits = %d, rowpitch = %d", "triggersync", waitMs, bits, rowPitch);
  if (!buffer) return E_POINTER;
  if (!started_ || !running_ || !eventRunning_) {
    if (LogErrorOn()) LogPrint("%s: unexpected", "triggersync");
    return E_UNEXPECTED;
  }
  if (!IsPullMode()) {
    if (LogErrorOn()) LogPrint("%s: must pull mode", "triggersync");
    return E_UNEXPECTED;
  }
  if (!AcceptsSoftwareTrigger(backend_)) {
    if (LogErrorOn()) LogPrint("%s: must software trigger", "triggersync");
    return E_UNEXPECTED;
  }
  // 0 leaves queued frames alone, 1 calls flush(2, false), and anything above calls flush(2,
  // true).
  uint32_t v = g_cfg.FlushTriggerSync.load();
  if (v) flush(2, v > 1);
  // The flag and the reset come before the trigger. A reset after it could erase the signal of a
  // frame that arrived quickly, and the wait would then run its full length.
  triggerSyncWaiting_ = true;
  triggerSyncEvent_.Reset();
  if (Trigger(1) < 0) triggerSyncWaiting_ = false;
  if (triggerSyncWaiting_) {
    uint32_t wait = waitMs;
    // Without a caller's limit the wait is a percentage of the last exposure time, rounded, plus a
    // fixed part. With an exposure value of 250, triggertimeout[0] = 110 and triggertimeout[1] =
    // 1000 it is (27500 + 50) / 100 = 275, plus 1000, so 1275 ms. A scaled part that does not fit
    // 32 bits counts as 0, which leaves the fixed part.
    if (waitMs == 0) {
      uint64_t expo = settings_ && settings_->HasPipeline() ? settings_->lastExpoTime.load() : 0;
      uint64_t t = (expo * model_->triggertimeout[0] + 50) / 100;
      if (t > 0xFFFFFFFFu) t = 0;
      wait = uint32_t(t) + model_->triggertimeout[1];
    }
    triggerSyncEvent_.Wait(waitMs == 0xFFFFFFFFu ? win::kInfinite : wait);
    triggerSyncWaiting_ = false;
  }
  HRESULT hr = pullimage(buffer, bits, rowPitch, info);
  if (hr < 0) {
    if (LogErrorOn()) LogPrint("%s: failed, hr = 0x%08x", "triggersync", unsigned(hr));
    // To the caller of a blocking call a frame that has not come is a timeout; the log line above
    // keeps the original code.
    if (hr == E_PENDING) hr = RPC_E_TIMEOUT;
  }
  return hr;
}

// Only queues the request: S_OK means accepted, not captured. The picture, or an error event,
// comes later from still_grab.
HRESULT BaseImpl::Snap(unsigned resolution, unsigned count, int raw, unsigned long long user) {
  if (count == 0) return E_INVALIDARG;
  if (!started_) return E_UNEXPECTED;
  if (backend_ && backend_->triggerMode_) {
    if (LogErrorOn()) LogPrint("%s: cannot snap in trigger mode", "snap");
    return E_UNEXPECTED;
  }
  // Two values stand for a size: 0xFFFFFFFF is the live one, 0xEEEEEEEE the one chosen with
  // put_StillSize or put_eStillSize, or the live one on a model without stills.
  if (resolution == 0xFFFFFFFFu) resolution = CurResolution();
  else if (resolution == 0xEEEEEEEEu) resolution = model_->still ? stillResolution_ : CurResolution();
  // A still of the live size skips these checks and so works with model_->still at 0. With still =
  // 3 and live size 0, index 2 passes and 3 is refused.
  if (resolution != CurResolution()) {
    if (!model_->still) return E_NOTIMPL;
    if (resolution >= model_->still) return E_INVALIDARG;
    // A streaming backend sends frames of the live size only: a still of another size would
    // wait for a frame that never comes.
    if (IsStreamKind()) {
      if (LogErrorOn()) LogPrint("%s: no still at res %u while streaming res %u", "snap", resolution, CurResolution());
      return E_NOTIMPL;
    }
  }
  {
    // Queue and flag change under one lock, so whoever holds snapMutex_ never sees the flag raised
    // without its request.
    std::lock_guard lock(snapMutex_);
    snapQueue_.push_back(SnapRequest{resolution, count, raw, user});
    snapPending_ = true;
  }
  // The pipeline thread may be waiting for the host to pull a frame, or for the next frame.
  { std::lock_guard lock(backMutex_); }
  // Passing through backMutex_ first means a thread that tested its condition under that mutex is
  // already waiting by now, so this wake-up cannot fall between its test and its sleep.
  backCond_.notify_all();
  readyEvent_.Set();
  return S_OK;
}

// Makes room for one more entry, hence >=: with a limit of 3 and 3 queued, one goes and 2 remain.
// An unset limit falls back to backEnd_, but to no less than 1. No lock is taken here, though
// stillRawBuffers_ is shared under backMutex_, so the caller must hold it.
void BaseImpl::BoundStillQueue() {
  // Stills nobody pulls must not pile up: the oldest gives way to the newest.
  size_t limit = stillQueueLimit_ ? stillQueueLimit_ : size_t(backEnd_ > 0 ? backEnd_ : 1);
  while (stillQueue_.size() >= limit) {
    BackBufferEntry old = stillQueue_.front();
    stillQueue_.pop_front();
    if (old.front) Recycle(old.front);
    // The buffer goes back to the pool still_grab draws from. With a provider_ the memory is the
    // host's and must not enter the pool.
    if (old.kind == 'S' && old.data && !provider_) stillRawBuffers_.push_back(old.data);
    else if (old.kind == 'B') freeBack_.push_back(old);
    ++stats_.backOverflow;
  }
}

// ispenable 1 or -1 forces the answer. Otherwise only a raw setting without raw2 turns the ISP
// off, and a missing config counts as on.
bool BaseImpl::StreamIspUse() const {
  if (!config_) return true;
  if (config_->ispenable == 1) return true;
  if (config_->ispenable == -1) return false;
  return !(config_->raw && !config_->raw2);
}

bool BaseImpl::RequestIspUse(const SnapRequest& request) {
  return !(request.raw && HasFlag(FLAG_ISP) && backend_ && HasIspOffset(*backend_));
}

void BaseImpl::ReturnStillBuffer(uint8_t* buffer) {
  if (!buffer || provider_) return;
  std::lock_guard lock(backMutex_);
  stillRawBuffers_.push_back(buffer);
}

// Undoes what still_grab set up; resolution is the live one to go back to, not that of the still.
// still_grab must reach it exactly once after a successful interrupt_grab(true).
void BaseImpl::end_to_still_grab(uint8_t resolution, bool flushDdr) {
  if (LogDebugOn()) {
    LogPrint("%s", "end_to_still_grab");
    LogPrint("%s: StillCapture: %hhu, leave", "end_to_still_grab", resolution);
  }
  SetStillCapture(resolution, false, false);
  lastFrameMs_ = lastGoodFrameMs_ = 0;
  interrupt_grab(false);
  if (flushDdr && HasFlag(FLAG_DDR) && backend_) {
    if (LogDebugOn()) LogPrint("%s: ddrflush", "end_to_still_grab");
    backend_->Flush();
  }
}

// Hands the still to the first callback set, trying data4_ down to data1_, and queues it for a
// pull only when none is. Only the queue keeps the data pointer after the return; still_grab
// repeats this condition to know who owns the buffer, so the two must change together.
void BaseImpl::DeliverStill(const BITMAPINFOHEADER& header, void* data, void* raw, void* data48, uint8_t pixelFormat,
                            const FrameInfo& info, bool rawFlag, unsigned long long user) {
  BITMAPINFOHEADER h = header;
  int angle = settings_ ? settings_->RotateAngle() : 0;
  // A quarter turn exchanges the sides: a 4000 x 3000 still is announced as 3000 x 4000.
  if (angle == 90 || angle == 270) std::swap(h.biWidth, h.biHeight);
  FrameInfo sized = info;
  sized.width = uint32_t(h.biWidth);
  sized.height = uint32_t(h.biHeight);
  if (data4_) {
    data4_(data, &h, 1, raw, data48, &info, pixelFormat, RawFourCC(0, 0), user, pushCtx_);
  } else if (data3_) {
    data3_(data, &sized, 1, pushCtx_);
  } else if (data2_) {
    FrameInfoV2 v2;
    // Copies the leading bytes of the larger record, so FrameInfoV2 must keep the layout of the
    // start of FrameInfo.
    std::memcpy(&v2, &sized, sizeof v2);
    data2_(data, &v2, 1, pushCtx_);
  } else if (data1_) {
    data1_(data, &h, 1, pushCtx_);
  } else if (event_ || eventEx_) {
    // The queued record carries the delivered size: a pull hands out nothing without it.
    QueueStill(static_cast<uint8_t*>(data), nullptr, sized, pixelFormat, 'S', rawFlag);
    EvtCallback(kEvtStill);
  }
}

// Halts the live grab, switches the camera to the still's resolution, grabs and delivers up to
// request.count pictures, and switches back. A pass that gets no buffer or no picture is skipped,
// not repeated, so fewer stills than asked for may arrive.
void BaseImpl::still_grab(const SnapRequest& request) {
  const uint8_t res = uint8_t(request.resolution);
  if (LogDebugOn()) LogPrint("%s: size = %hhu, num = %u", "still_grab", res, request.count);
  const bool raw = (config_ && config_->raw) || request.raw;
  const uint8_t fmt = CurPixelFormat();
  const unsigned e = OutputFormatBits(OutputMode());
  BITMAPINFOHEADER header{};
  header.biSize = 40;
  header.biPlanes = 1;
  header.biWidth = LONG(model_->res[res % kMaxResolutions].width);
  header.biHeight = LONG(model_->res[res % kMaxResolutions].height);
  if (raw) {
    header.biBitCount = kPixelFormats[fmt % 20].bitsPerPixel;
    header.biCompression = RawFourCC(0, 0);
    header.biSizeImage = uint32_t(uint64_t(PixelFormatBytes(fmt)) * uint32_t(header.biWidth) * uint32_t(header.biHeight));
  } else {
    header.biBitCount = uint16_t(e);
    header.biSizeImage = uint32_t(DibStride(e, uint32_t(header.biWidth)) * uint32_t(header.biHeight));
  }
  if (!interrupt_grab(true)) {
    // The request cannot be served; the caller learns it from the error event.
    if (LogErrorOn()) LogPrint("%s: dropped, res = %u", "still_grab", request.resolution);
    EvtCallback(kEvtError);
    return;
  }
  const uint8_t back = CurResolution();
  const bool isp = RequestIspUse(request), streamIsp = StreamIspUse();
  // The flush is for a still that keeps the live size but differs from the stream in ISP use. A
  // raw still without ISP at live size 0 flushes when the stream uses it; the same still at size 1
  // does not.
  const bool flushDdr = isp != streamIsp && res == back;
  if (LogDebugOn()) LogPrint("%s: StillCapture: res = %hhu, isp = %s, enter", "still_grab", res, isp ? "true" : "false");
  SetStillCapture(res, true, request.raw != 0);
  const auto& r0 = model_->res[0];
  // Sized from res[0] rather than from the request, so that any pooled buffer fits any still,
  // provided res[0] is the largest. It covers both orientations and 8 bytes per pixel: at 4000 x
  // 3000 the latter gives 96,000,000 bytes against 36,000,000 for 24-bit rows.
  const uint64_t size = std::max({DibStride(e, r0.width) * r0.height, DibStride(e, r0.height) * r0.width,
                                  uint64_t(r0.width) * r0.height * 8});
  bool left = false;
  for (unsigned pass = 0; pass < request.count && grabState_ != 0; ++pass) {
    void* out = nullptr;
    void* rawOut = nullptr;
    void* out48 = nullptr;
    if (provider_) {
      provider_(1, &out, &rawOut, &out48, fmt, pushCtx_);
    } else {
      {
        std::lock_guard lock(backMutex_);
        if (!stillRawBuffers_.empty()) {
          out = stillRawBuffers_.back();
          stillRawBuffers_.pop_back();
        }
      }
      if (!out && size <= (uint64_t(1) << 40)) {
        // aligned_alloc wants a multiple of the alignment: 1000 bytes become 1255 / 256 = 4
        // blocks, so 1024.
        size_t n = size_t((size + 255) / 256 * 256);
        out = std::aligned_alloc(256, n);
        if (out) std::memset(out, 0, n);
      }
    }
    if (!out) continue;  // nothing to grab into this pass
    void* gOut;
    void* gRaw;
    int bits;
    if (provider_) {
      gOut = request.raw ? nullptr : (out48 ? out48 : out);
      gRaw = rawOut;
      bits = out48 ? 48 : 24;
    } else if (raw) {
      gOut = nullptr;
      gRaw = out;
      bits = 0;
    } else {
      gOut = out;
      gRaw = nullptr;
      bits = int(e);
    }
    PlBase::StillResult sr = GrabStill(gOut, gRaw, isp, bits, &wakeEvent_, res);
    // A single still returns the camera to live before delivery, so a slow host callback does not
    // hold the stream up. A series stays in still mode until the loop ends.
    if (request.count == 1) {
      end_to_still_grab(back, flushDdr);
      left = true;
    }
    bool queued = false;
    if (sr.status < 1) {
      if (LogErrorOn()) LogPrint("%s: ret = %d", "still_grab", sr.status);
      if (sr.status < 0) {
        if (LogDebugOn()) LogPrint("%s: %d", "GrabError", sr.status);
        status_ = sr.status;
        stopThread();
      }
    } else {
      if (LogDebugOn()) LogPrint("%s: ret = %d", "still_grab", sr.status);
      sr.info.flag |= 0x8000;
      // A queued buffer belongs to the queue until it is pulled or dropped. Putting it back in the
      // pool now would let the next pass overwrite it.
      queued = !data1_ && !data2_ && !data3_ && !data4_ && (event_ || eventEx_);
      DeliverStill(header, out, rawOut, out48, sr.pixelFormat, sr.info, request.raw != 0, request.user);
    }
    if (!queued) ReturnStillBuffer(static_cast<uint8_t*>(out));
  }
  // Also reached for a single still whose pass found no buffer or never ran, as left is still
  // false then.
  if (!left) end_to_still_grab(back, flushDdr);
}

// ---- still resolutions ----

HRESULT BaseImpl::put_StillSize(unsigned width, unsigned height) {
  int i = FindResolution(width, height);
  if (i < 0) {
    if (LogErrorOn()) LogPrint("%s: bad, %d x %d", "put_StillSize", int(width), int(height));
    return E_INVALIDARG;
  }
  if (unsigned(i) >= model_->still) return E_INVALIDARG;
  stillResolution_ = uint8_t(i);
  return S_OK;
}

HRESULT BaseImpl::get_StillSize(int* width, int* height) {
  // The index must lie below both counts, still and preview, before it is used on res.
  if (!model_->still || stillResolution_ >= model_->still || stillResolution_ >= model_->preview) return E_INVALIDARG;
  if (width) *width = int(model_->res[stillResolution_].width);
  if (height) *height = int(model_->res[stillResolution_].height);
  return S_OK;
}

HRESULT BaseImpl::put_eStillSize(unsigned index) {
  if (index >= model_->still) return E_INVALIDARG;
  stillResolution_ = uint8_t(index);
  return S_OK;
}

HRESULT BaseImpl::get_eStillSize(unsigned* index) {
  if (!model_->still) return E_INVALIDARG;
  if (!index) return E_POINTER;
  *index = stillResolution_;
  return S_OK;
}

int BaseImpl::get_StillResolutionNumber() { return int(model_->still); }

HRESULT BaseImpl::get_StillResolution(unsigned index, int* width, int* height) {
  if (index >= model_->still || index >= model_->preview) return E_INVALIDARG;
  if (width) *width = int(model_->res[index].width);
  if (height) *height = int(model_->res[index].height);
  return S_OK;
}
