// Opening the backend on first need, the heartbeat policy of network cameras, thread
// priorities and the thread that turns device event packets into events.
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "sdk/api/BaseImpl.h"
#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/usb/AfEngine.h"

void SetThreadPriorityLevel(int level) {
  if (level < 0 || level > 3) return;
  // Normal to highest are nice levels of this thread; time critical is a real-time policy.
  // Raising either needs privileges the process may not have: a refusal leaves the thread as it is.
  static const int nice[3] = {0, -5, -10};
  pthread_t self = pthread_self();
  if (level == 3) {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(self, SCHED_RR, &p) == 0) return;
    level = 2;
  } else {
    sched_param p{};
    pthread_setschedparam(self, SCHED_OTHER, &p);
  }
  setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), nice[level]);
}


HRESULT BaseImpl::DeferredOpen() {
  if (!backend_) return E_UNEXPECTED;
  // Opened once: a failure is kept, not retried.
  if (openTried_ || backend_->openStatus_ != E_UNEXPECTED) return backend_->openStatus_;
  openTried_ = true;
  HRESULT hr;
  if (IsStreamKind()) {
    backend_->getFront_ = [this](FrontBuffer* b) { return get_front(b); };
    backend_->releaseFront_ = [this](FrontBuffer* b, bool filled) { release_front(b, filled); };
    hr = backend_->OpenCam([this](unsigned code, const void* data, unsigned length) { EvtCallback(code, length, data); },
                           [this](FrontBuffer* b) { release_front(b, true); });
    backend_->openStatus_ = hr;
    if (hr >= 0 && HasFlag(FLAGS_NETWORK)) SetHeartbeatTimeout();
  } else {
    backend_->openStatus_ = settings_ ? settings_->NewOpen() : E_UNEXPECTED;
  }
  if (backend_->openStatus_ >= 0 && !(config_ && config_->disableaf) && HasFlag(FLAG_AUTOFOCUS) && !afEngine_) {
    if (HasFlag(FLAG_EVENT_HARDWARE)) {
      // Lens packets arrive on the event pipe: the start sequence needs the event thread.
      if (!IsAccessory()) eventThreadOption_ = true;
      backend_->SetHwEvent(0xF001, 1);
      backend_->SetHwEvent(0xF002, 1);
    }
    try {
      afEngine_ = std::make_shared<AfEngine>(HasFlag(FLAGS_NETWORK), &afFace_);
    } catch (const std::exception&) {
      afEngine_.reset();  // no worker thread: the camera works without auto-focus
    }
  }
  return backend_->openStatus_;
}

HRESULT BaseImpl::SetHeartbeatTimeout() {
  uint32_t on = heartbeatOption_ == 1 ? 0 : heartbeatOption_ == 2 ? 1 : (TracerAttached() ? 1 : 0);
  return backend_ ? backend_->SetNamedValue("heartbeattimeout", nullptr, on) : E_UNEXPECTED;
}

void BaseImpl::thread_event() {
  if (LogDebugOn()) LogPrint("%s: <--", "thread_event");
  uint8_t packet[256];
  while (eventRunning_) {
    DeferredOpen();
    std::memset(packet, 0, sizeof packet);
    HRESULT hr = backend_->ReadPipe(2, packet, sizeof packet, &wakeEvent_);
    if (hr < 0) {
      if (LogDebugOn()) LogPrint("%s: hr = 0x%08x", "thread_event", unsigned(hr));
      if (hr == E_INVALIDARG) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (hr == 0 || packet[0] == 0xFF) continue;
    // With an auto-focus engine, packets 3 and 4 are lens status and focus sharpness.
    if (afEngine_ && (packet[0] == 3 || packet[0] == 4)) {
      afEngine_->OnLensMessage(packet, std::min<size_t>(size_t(hr), sizeof packet));
      continue;
    }
    if (HasFlag(FLAG_FOCUSMOTOR)) {
      uint32_t pos = 0;
      backend_->GetFocusPos(&pos);
      if (LogDebugOn()) LogPrint("%s: CheckFocusPos, %hu", "thread_event", uint16_t(pos));
      if (uint16_t(pos) != lastFocusPos_) {
        lastFocusPos_ = uint16_t(pos);
        EvtCallback(kEvtFocusPos);
      }
      continue;
    }
    uint32_t value;
    std::memcpy(&value, packet + 1, 4);
    switch (packet[0]) {
      case 1:
        if (LogDebugOn()) LogPrint("%s: expo start, %u", "thread_event", value);
        EvtCallback(0x4000);
        break;
      case 2:
        if (LogDebugOn()) LogPrint("%s: expo stop, %u", "thread_event", value);
        EvtCallback(0x4001);
        break;
      case 3:
        if (LogDebugOn()) LogPrint("%s: trigger allow", "thread_event");
        EvtCallback(0x4002);
        break;
      case 4:
        if (LogDebugOn()) LogPrint("%s: trigger in", "thread_event");
        EvtCallback(0x4004);
        break;
      case 238: EvtCallback(0x4003); break;
      default:
        if (LogDebugOn()) LogPrint("%s: 0x%hhx", "thread_event", packet[0]);
        break;
    }
  }
  if (LogDebugOn()) LogPrint("%s: -->", "thread_event");
}
