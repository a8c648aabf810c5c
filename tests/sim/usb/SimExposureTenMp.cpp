#include "tests/sim/usb/SimExposure.h"

namespace sim {

bool TenMpExposureUs(uint16_t, const SimUsbSensor&, uint64_t&) { return false; }

}  // namespace sim
