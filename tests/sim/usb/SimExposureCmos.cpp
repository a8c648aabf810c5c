#include "tests/sim/usb/SimExposure.h"

namespace sim {

bool CmosExposureUs(uint16_t, const SimUsbSensor&, uint64_t&) { return false; }

}  // namespace sim
