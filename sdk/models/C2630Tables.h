// Register tables of the cameras on the C2630 transport chip, defined once for every model
// that uses them: the chip's interface set-up (form A, and form B of the 8-bit-register
// sensor), and the sensor tables of the two sensors behind it (the 16-bit-register sensor's
// PLL and initialisation; the 8-bit-register sensor's PLL, initialisation, output format and
// readout modes). Pairs of (register, value) words; none holds a pause.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::size_t kC2630InterfacePairs = 70;
using C2630Interface = std::array<uint16_t, kC2630InterfacePairs * 2>;

// Form A of the chip's interface set-up.
extern const C2630Interface kC2630InterfaceA;
// Form B: A with pair 32 0x27D0 = 0xA3, pair 58 0x27F5 = 0 and pair 61 0x275A = 9 on a USB 2
// link (3 on a faster one).
extern const C2630Interface kC2630InterfaceB;
extern const C2630Interface kC2630InterfaceBFast;

// The 16-bit-register sensor (2592 x 1944): PLL, 6 pairs; initialisation, 292 pairs.
extern const std::array<uint16_t, 6 * 2> kWideSensorPll;
extern const std::array<uint16_t, 292 * 2> kWideSensorInit;

// The 8-bit-register sensor (3664 x 2748 and its crops): PLL, 17 pairs; initialisation, 204
// pairs; output format, 24 pairs; readout modes of the whole, 2 x 2 and 4 x 4 frame, 10 each.
extern const std::array<uint16_t, 17 * 2> kByteSensorPll;
extern const std::array<uint16_t, 204 * 2> kByteSensorInit;
extern const std::array<uint16_t, 24 * 2> kByteSensorFormat;
extern const std::array<std::array<uint16_t, 10 * 2>, 3> kByteSensorModes;
