// A whole camera object over the simulated backend: BaseImpl joined with SimCam and real image
// settings, as a model factory builds it. Hosts reach it through the library's open calls once
// a simulated model (SimModelBuilder) makes it with MakeSimCameraObject; camera-object tests
// build it directly.
//
// Besides the frames of SimCam it scripts the device-open result, the start result, a still
// capture of 64 x 48 and the event pipe (pipe 2), and records what the camera object asked.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/api/BaseImpl.h"
#include "sdk/pipeline/PlBase.h"
#include "tests/sim/SimCam.h"

namespace sim {

class SimCameraObject : public BaseImpl, public SimCam, public PlBase {
 public:
  SimCameraObject(const DeviceModel* m, CameraConfig* cfg, win::Clock* clock = nullptr)
      : BaseImpl(m, cfg, clock), SimCam(m), PlBase(m, cfg) {
    PlBase::backend = static_cast<Cam*>(this);
    SetClock(clock);
    Bind(static_cast<Cam*>(this), static_cast<PlBase*>(this));
  }
  // The device side starts closed, as a factory leaves it: the first use opens it.
  void StartClosed() { openStatus_ = E_UNEXPECTED; }

  // With buildsPipeline the device start builds the image pipeline, as a concrete camera does.
  HRESULT ApplyResolution(uint8_t resolution, HRESULT) override {
    if (buildsPipeline && !HasPipeline()) InitPipeLineStep1(resolution);
    // A camera whose frames follow the pixel format builds the pipeline for it at every start.
    else if (followsPixelFormat) InitPipeLineStep1(resolution);
    return applyResult;
  }
  void StopDevice() override { ++stops; }
  int GrabRaw(BackBuffer& frame, uint32_t, uint32_t, win::Event* stop) override {
    if (followsPixelFormat && SimBits(PlBase::pixelFormat)) {
      SimFrameFormat f = Format();
      if (f.pixelFormat != PlBase::pixelFormat) {
        f.pixelFormat = PlBase::pixelFormat;
        SetFormat(f);
      }
    }
    return SimCam::GrabRaw(frame.data, FrontBytes(PlBase::resolution, PlBase::pixelFormat), &frame.info, stop);
  }
  // Frames take the camera's current pixel format (a host that sets a bit depth gets deep ones).
  bool followsPixelFormat = false;
  // Still capture renders the next simulated frame at 64 x 48.
  void SetStillCapture(uint8_t resolution, bool on, bool) override {
    std::lock_guard l(stillMu);
    stillCalls.push_back(on ? int(resolution) : -1);
  }
  PlBase::StillResult GrabStill(void* out, void* raw, bool, int, win::Event*, uint8_t) override {
    PlBase::StillResult r;
    r.status = 1;
    r.pixelFormat = 0;
    r.info.width = 64;
    r.info.height = 48;
    r.info.flag = 1;
    r.info.seq = 1000 + stillSeq++;
    // A picture of three samples a pixel, or raw captures' 8-bit samples.
    if (out) std::memset(out, 0x5A, 64 * 48 * 3);
    else if (raw) std::memset(raw, 0x5A, 64 * 48);
    return r;
  }
  ICam* cam() { return static_cast<ICam*>(this); }
  // Deferred open: the USB path opens through the image settings, stream backends through OpenCam.
  HRESULT NewOpen() override {
    ++opens;
    return openResult;
  }
  HRESULT OpenCam(CamEventCallback, CamFrameCallback) override {
    ++opens;
    return openResult;
  }
  HRESULT SetNamedValue(const char* name, const void*, unsigned length) override {
    {
      std::lock_guard l(stillMu);
      named.emplace_back(name, length);
    }
    SimCam::SetNamedValue(name, nullptr, length);  // also in the call record
    return S_OK;
  }
  // Event pipe: hands out queued packets, else blocks until the wait handle is set or the
  // pipe is fed.
  HRESULT ReadPipe(unsigned pipe, void* buffer, unsigned size, void* wait) override {
    if (!pipeData.empty() || pipe != 2) return SimCam::ReadPipe(pipe, buffer, size, wait);
    auto* ev = static_cast<win::Event*>(wait);
    for (;;) {
      {
        std::lock_guard l(stillMu);
        if (!packets.empty()) {
          auto p = packets.front();
          packets.pop_front();
          size_t n = std::min<size_t>(size, p.size());
          std::memcpy(buffer, p.data(), n);
          return HRESULT(n);
        }
        if (fed) {
          fed = false;
          return E_UNEXPECTED;
        }
      }
      if (ev && ev->Wait(1)) return E_UNEXPECTED;
      if (!ev) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  HRESULT FeedPipe(unsigned pipe) override {
    {
      std::lock_guard l(stillMu);
      fed = true;
    }
    return SimCam::FeedPipe(pipe);
  }
  void PushPacket(std::vector<uint8_t> packet) {
    std::lock_guard l(stillMu);
    packets.push_back(std::move(packet));
  }
  HRESULT GetFocusPos(uint32_t* pos) override {
    *pos = focusPos.load();
    return S_OK;
  }

  std::atomic<int> opens{0};
  HRESULT openResult = S_OK;
  std::vector<std::pair<std::string, unsigned>> named;
  std::deque<std::vector<uint8_t>> packets;
  bool fed = false;
  std::atomic<uint32_t> focusPos{0};
  std::mutex stillMu;
  std::vector<int> stillCalls;  // resolution when entering, -1 when leaving
  int stillSeq = 0;
  HRESULT applyResult = S_OK;
  bool buildsPipeline = false;
  std::atomic<int> stops{0};
};

// A SimMaker body: the camera object for a simulated model, frames every periodMs.
inline ICam* MakeSimCameraObject(const DeviceModel* model, CameraConfig* config, uint32_t periodMs = 5) {
  auto* obj = new SimCameraObject(model, config);
  obj->SetFramePeriodMs(periodMs);
  obj->FirstOpen();  // as the library's factories do: settings restored, pipeline built
  return obj->cam();
}

}  // namespace sim
