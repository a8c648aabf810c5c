// A UVC camera of the real capture engine over the simulated V4L2 device, for the camera pane:
// the engine is started with UVC devices offered and the camera opened as a kind-3 source.
#pragma once

#include "app/engine/Trelvo.h"
#include "tests/sim/v4l2/SimV4l2.h"

#include <algorithm>
#include <memory>
#include <string>

namespace panetest {

using trelvo::sim::SimV4l2Camera;
using trelvo::sim::V4l2Control;

// The default control table with one control replaced (or added), or taken away.
inline SimV4l2Camera::Config WithControl(SimV4l2Camera::Config c, const V4l2Control& control) {
  auto at = std::find_if(c.controls.begin(), c.controls.end(), [&](const V4l2Control& x) { return x.id == control.id; });
  if (at != c.controls.end()) *at = control;
  else c.controls.push_back(control);
  return c;
}
inline SimV4l2Camera::Config WithoutControl(SimV4l2Camera::Config c, uint32_t id) {
  c.controls.erase(std::remove_if(c.controls.begin(), c.controls.end(), [&](const V4l2Control& x) { return x.id == id; }),
                   c.controls.end());
  return c;
}

struct SimUvcDevice {
  explicit SimUvcDevice(SimV4l2Camera::Config config = SimV4l2Camera::DefaultConfig())
      : cam(std::make_shared<SimV4l2Camera>(std::move(config))) {
    trelvo::sim::InstallV4l2({cam});
    TrelvoInit init{};
    init.uvcEnabled = 1;
    ok = trelvo_init(&init) == 0;
    const std::string& bus = cam->Settings().bus;
    const std::string& card = cam->Settings().card;
    id.assign(bus.begin(), bus.end());
    name.assign(card.begin(), card.end());
    const TrelvoSourceRecord rec{id.c_str(), name.c_str(), 3, 0, nullptr};
    source = ok ? trelvo_device(nullptr, nullptr, 0, &rec) : nullptr;
  }
  ~SimUvcDevice() {
    if (source) trelvo_free(source);
    if (ok) trelvo_fini();
    trelvo::sim::UseKernelV4l2();
  }
  SimUvcDevice(const SimUvcDevice&) = delete;
  SimUvcDevice& operator=(const SimUvcDevice&) = delete;

  std::shared_ptr<SimV4l2Camera> cam;
  std::u16string id, name;
  TrelvoSource* source = nullptr;
  bool ok = false;
};

}  // namespace panetest
