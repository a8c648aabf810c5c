// A camera window's exposure settings as a module reads and sets them (the live colour
// composite keeps them with each channel it captures). Provided by the windows: the camera
// window over a capture source, and the camera pane that sets the camera. Without it no
// settings can be read and none are set.
#pragma once

#include <cstdint>

struct TrelvoSource;

namespace core {

class CameraExposure {
 public:
  virtual ~CameraExposure() = default;
  // The exposure time (microseconds), gain and automatic exposure of the camera window over the
  // source; false when no camera window shows it or its settings cannot be read.
  virtual bool Read(TrelvoSource* source, int& exposureTime, int& gain, bool& automatic) const = 0;
  // Sets the camera's exposure through the camera pane, as the pane's own controls would.
  virtual void Apply(uint32_t exposureTime, int gain, bool automatic) = 0;
};

}  // namespace core
