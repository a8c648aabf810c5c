/*
 * Asks the families' decoders in turn and stops at the first that knows the product.
 */
#include "tests/sim/usb/SimExposure.h"

namespace sim {

bool ExposureUs(uint16_t pid, const SimUsbSensor& sensor, uint64_t& us) {
  us = 0;
  return SonyReadoutExposureUs(pid, sensor, us) || SonyBulkExposureUs(pid, sensor, us) ||
         CmosExposureUs(pid, sensor, us) || TenMpExposureUs(pid, sensor, us) || C2630ExposureUs(pid, sensor, us);
}

}  // namespace sim
