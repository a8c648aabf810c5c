// Software triggers, snaps and still capture, and the still resolutions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sdk/api/BaseImpl.h"
#include "sdk/api/CameraConfig.h"
#include "sdk/api/GlobalConfig.h"
#include "sdk/api/Log.h"
#include "sdk/usb/DeviceModel.h"

namespace {
bool AcceptsSoftwareTrigger(const Cam* c) {
  return c && (c->triggerMode_ == 1 || (c->triggerMode_ == 2 && (c->triggerSource_ == 5 || c->triggerMix_)));
}
}  // namespace

HRESULT BaseImpl::Trigger(unsigned short number) {
  if (LogVerboseOn()) LogPrint("%s: %hu", "trigger", number);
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
  if (HasFlag(FLAG_TRIGGER_SOFTWARE | FLAG_TRIGGER_EXTERNAL)) {
    HRESULT hr = backend_->SoftwareTrigger(number);
    if (hr < 0 && LogDebugOn()) LogPrint("%s: failed, hr = 0x%08x", "trigger", unsigned(hr));
    return hr;
  }
  flush(3, true);
  triggerCount_ = number == 0xFFFF ? 0x7FFFFFFF : int32_t(number);
  if (triggerEvent_) triggerEvent_->Set();
  return S_OK;
}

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
  uint32_t v = g_cfg.FlushTriggerSync.load();
  if (v) flush(2, v > 1);
  triggerSyncWaiting_ = true;
  triggerSyncEvent_.Reset();
  if (Trigger(1) < 0) triggerSyncWaiting_ = false;
  if (triggerSyncWaiting_) {
    uint32_t wait = waitMs;
    if (waitMs == 0) {
      uint64_t expo = settings_ && settings_->HasPipeline() ? settings_->lastExpoTime : 0;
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
    if (hr == E_PENDING) hr = RPC_E_TIMEOUT;
  }
  return hr;
}

HRESULT BaseImpl::Snap(unsigned resolution, unsigned count, int raw, unsigned long long user) {
  if (count == 0) return E_INVALIDARG;
  if (!started_) return E_UNEXPECTED;
  if (backend_ && backend_->triggerMode_) {
    if (LogErrorOn()) LogPrint("%s: cannot snap in trigger mode", "snap");
    return E_UNEXPECTED;
  }
  if (resolution == 0xFFFFFFFFu) resolution = CurResolution();
  else if (resolution == 0xEEEEEEEEu) resolution = model_->still ? stillResolution_ : CurResolution();
  if (resolution != CurResolution()) {
    if (!model_->still) return E_NOTIMPL;
    if (resolution >= model_->still) return E_INVALIDARG;
  }
  std::lock_guard lock(snapMutex_);
  snapQueue_.push_back(SnapRequest{resolution, count, raw, user});
  snapPending_ = true;
  return S_OK;
}

void BaseImpl::BoundStillQueue() {
  // Stills nobody pulls must not pile up: the oldest gives way to the newest.
  size_t limit = stillQueueLimit_ ? stillQueueLimit_ : size_t(backEnd_ > 0 ? backEnd_ : 1);
  while (stillQueue_.size() >= limit) {
    BackBufferEntry old = stillQueue_.front();
    stillQueue_.pop_front();
    if (old.front) Recycle(old.front);
    if (old.kind == 'S' && old.data) stillRawBuffers_.push_back(old.data);
    else if (old.kind == 'B') freeBack_.push_back(old);
    ++stats_.backOverflow;
  }
}

void BaseImpl::still_grab(const SnapRequest& request) {
  if (!interrupt_grab(true)) {
    // The request cannot be served; the caller learns it from the error event.
    if (LogErrorOn()) LogPrint("%s: dropped, res = %u", "still_grab", request.resolution);
    EvtCallback(kEvtError);
    return;
  }
  uint8_t res = uint8_t(request.resolution);
  bool isp = !(request.raw && HasFlag(FLAG_ISP) && backend_ && HasIspOffset(*backend_));
  SetStillCapture(res, true, request.raw != 0);
  bool left = false;
  unsigned bits = OutputFormatBits(OutputMode());
  const auto& r0 = model_->res[0];
  uint64_t size = std::max({DibStride(bits, r0.width) * r0.height, DibStride(bits, r0.height) * r0.width,
                            uint64_t(r0.width) * r0.height * 8});
  for (unsigned i = 0; i < request.count && pipelineState_ != 0;) {
    void* out = nullptr;
    void* raw = nullptr;
    void* out48 = nullptr;
    bool ours = false;
    if (provider_) {
      provider_(1, &out, &raw, &out48, CurPixelFormat(), pushCtx_);
    } else {
      std::lock_guard lock(backMutex_);
      if (!stillRawBuffers_.empty()) {
        out = stillRawBuffers_.back();
        stillRawBuffers_.pop_back();
      }
    }
    if (!out && !provider_) {
      size_t n = size_t((size + 255) / 256 * 256);
      out = std::aligned_alloc(256, n);
      if (out) std::memset(out, 0, n);
    }
    if (!out) break;
    ours = !provider_;
    PlBase::StillResult sr = GrabStill(out, raw, isp, int(bits), &wakeEvent_, res);
    if (sr.status == 0) {
      if (ours) {
        std::lock_guard lock(backMutex_);
        stillRawBuffers_.push_back(static_cast<uint8_t*>(out));
      }
      if (LogDebugOn()) LogPrint("%s: ret = %d", "still_grab", sr.status);
      continue;
    }
    if (sr.status < 0) {
      if (ours) std::free(out);
      if (LogErrorOn()) LogPrint("%s: %d", "GrabError", sr.status);
      status_ = sr.status;
      stopThread();
      break;
    }
    ++i;
    sr.info.flag |= 0x8000;
    if (request.count == 1) {
      SetStillCapture(res, false, request.raw != 0);
      left = true;
    }
    if (IsPullMode()) {
      {
        std::lock_guard lock(backMutex_);
        BoundStillQueue();
        BackBufferEntry e;
        e.data = static_cast<uint8_t*>(out);
        e.info = sr.info;
        e.pixelFormat = sr.pixelFormat;
        e.kind = 'S';
        e.raw = request.raw != 0;
        stillQueue_.push_back(e);
      }
      EvtCallback(kEvtStill);
    } else {
      BITMAPINFOHEADER h{};
      h.biSize = 40;
      h.biPlanes = 1;
      h.biWidth = LONG(sr.info.width);
      h.biHeight = LONG(sr.info.height);
      h.biBitCount = uint16_t(bits);
      h.biSizeImage = uint32_t(DibStride(bits, sr.info.width) * sr.info.height);
      if (data4_) {
        data4_(out, &h, 1, raw, out48, &sr.info, sr.pixelFormat, RawFourCC(0, 0), request.user, pushCtx_);
      } else {
        BackBufferEntry e;
        e.info = sr.info;
        DoCallback(nullptr, e, out, h, true);
      }
      if (ours) {
        std::lock_guard lock(backMutex_);
        stillRawBuffers_.push_back(static_cast<uint8_t*>(out));
      }
    }
  }
  if (!left) SetStillCapture(res, false, request.raw != 0);
  interrupt_grab(false);
}

// ---- still resolutions ----

HRESULT BaseImpl::put_StillSize(unsigned width, unsigned height) {
  for (uint32_t i = 0; i < model_->still && i < kMaxResolutions; ++i)
    if (model_->res[i].width == width && model_->res[i].height == height) {
      stillResolution_ = uint8_t(i);
      return S_OK;
    }
  return E_INVALIDARG;
}

HRESULT BaseImpl::get_StillSize(int* width, int* height) {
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
