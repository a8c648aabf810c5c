// The exposure a simulated model camera's sensor integrates for, decoded from the registers the
// model wrote, the way each sensor turns its shutter, line-length and clock registers into time.
// A frame takes at least its exposure, so the paced cameras slow down when it is longer than the
// frame time of their readout.
//
// Each family of sensors is decoded in a file of its own; a decoder answers only for the products
// it knows (false for the others).
#pragma once

#include <cstdint>

#include "tests/sim/usb/SimUsbSensor.h"

namespace sim {

// A value spread over byte registers of the sensor, low byte first; the top register keeps only
// its topBits.
inline uint32_t SensorBytes(const SimUsbSensor& s, uint32_t reg, int count, int topBits = 8) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t mask = i == count - 1 ? (1u << topBits) - 1 : 0xFF;
    v |= (uint32_t(s.Sensor(reg + uint32_t(i))) & mask) << (8 * i);
  }
  return v;
}

// The exposure in microseconds the written registers program (0 while they program none yet).
// False for a product no decoder knows.
bool ExposureUs(uint16_t productId, const SimUsbSensor& sensor, uint64_t& us);

// The families' decoders, each for its own products.
bool SonyReadoutExposureUs(uint16_t productId, const SimUsbSensor& sensor, uint64_t& us);  // S01..S07, the 2448, 3072 and 4000-wide sensors
bool SonyBulkExposureUs(uint16_t productId, const SimUsbSensor& sensor, uint64_t& us);     // S14..S30, S04
bool CmosExposureUs(uint16_t productId, const SimUsbSensor& sensor, uint64_t& us);         // K01..K07, K14..K18, Q02..Q07, Q14, Q18
bool TenMpExposureUs(uint16_t productId, const SimUsbSensor& sensor, uint64_t& us);        // K09..K13, K20, K22..K26, Q01, Q09, Q11, Q13, Q17, Q19
bool C2630ExposureUs(uint16_t productId, const SimUsbSensor& sensor, uint64_t& us);        // K08, K10, K12, K19, K21, K25, K27, Q05, Q08, Q10, Q12, Q15, Q16, Q20

}  // namespace sim
