// USB video cameras (UVC) through their V4L2 capture nodes.
#pragma once

#include "app/engine/Producer.h"
#include "app/engine/V4l2Device.h"
#include "platform/win/WinTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace trelvo {

// The capture nodes there are now, one per device: id = the bus information, name = the card.
std::vector<LibraryCamera> ListUvcCameras();
// The device with that bus information; null when it is not there or cannot be set up
// (*error, when given, then holds the errno value: EBUSY while another program streams).
std::unique_ptr<Producer> OpenUvc(const std::u16string& busInfo, int* error = nullptr);
// The DirectShow amplifier or camera-control object over the device's controls, or null for
// any other identifier. The caller releases it.
void* UvcControlObject(std::shared_ptr<V4l2Device> device, const IID& iid);

// Exposure: the camera's 100 us units and the base-2 logarithm of seconds the callers use.
long UvcExposureLog(int32_t units);
int32_t UvcExposureUnits(long log2Seconds);

}  // namespace trelvo
