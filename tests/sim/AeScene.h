// A simulated scene for automatic exposure: the brightness of a frame is proportional to
// exposure time times gain, clipped at full scale, optionally under mains light whose
// intensity flickers at twice the mains frequency. Frame start times come from the
// injectable clock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tests/FakeClock.h"

namespace sim {

struct AeScene {
  win::FakeClock& clock;
  double level;               // brightness per microsecond at gain 100
  double mainsHz = 0;         // 0: steady light
  double flickerDepth = 0.5;  // relative swing of the light
  uint32_t frameIntervalUs = 33333;

  // Brightness (0..255) of a frame that starts now, exposed t microseconds at gain g.
  int Brightness(uint32_t t, uint16_t g) const {
    double mean = 1;
    if (mainsHz > 0 && t > 0) {
      const double w = 2 * M_PI * 2 * mainsHz / 1e6;  // per microsecond
      const double s = double(clock.NowUs());
      mean = 1 + flickerDepth * (std::cos(w * s) - std::cos(w * (s + t))) / (w * t);
    }
    double v = level * t * g / 100.0 * mean;
    return int(std::clamp(v, 0.0, 255.0));
  }
  void NextFrame() { clock.AdvanceUs(frameIntervalUs); }
};

}  // namespace sim
