// A whole camera object over the simulated backend: BaseImpl joined with SimCam and real image
// settings, as a model factory builds it. Hosts reach it through the library's open calls once
// a simulated model (SimModelBuilder) makes it with MakeSimCameraObject.
#pragma once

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
  HRESULT ApplyResolution(uint8_t, HRESULT) override { return S_OK; }
  void StopDevice() override {}
  int GrabRaw(BackBuffer& frame, uint32_t, uint32_t, win::Event* stop) override {
    return SimCam::GrabRaw(frame.data, FrontBytes(PlBase::resolution, PlBase::pixelFormat), &frame.info, stop);
  }
  ICam* cam() { return static_cast<ICam*>(this); }
};

// A SimMaker body: the camera object for a simulated model, frames every periodMs.
inline ICam* MakeSimCameraObject(const DeviceModel* model, CameraConfig* config, uint32_t periodMs = 5) {
  auto* obj = new SimCameraObject(model, config);
  obj->SetFramePeriodMs(periodMs);
  return obj->cam();
}

}  // namespace sim
