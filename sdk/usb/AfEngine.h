// The auto-focus engine's state as the camera object reads and sets it: the lens record, the
// mode and status, the focus window, the aperture and the focus target. The lens search that
// moves the motor is the engine's worker; what lives here is the shared state it works from.
//
// The camera object writes window, aperture, target and whole-frame flag from the caller's
// thread without a lock; each of them is one atomic store, so the worker never reads a torn
// value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win/WinTypes.h"

struct IAF;

// The engine's 48-byte lens record; the motor positions are signed 16-bit.
struct AfLensRecord {
  uint16_t id;
  uint8_t engine2[2];
  uint16_t focalLongest;
  uint16_t focalCurrent;
  uint16_t focalShortest;
  int16_t farLimit;
  int16_t position;
  int16_t nearLimit;
  uint8_t engine16[7];
  uint8_t aperture;  // setting the caller asked for
  int32_t focusTarget;
  uint8_t engine28[12];
  const char* lensName;  // the lens table's name, null for a lens it does not list
};
static_assert(sizeof(AfLensRecord) == 48);
static_assert(offsetof(AfLensRecord, farLimit) == 10 && offsetof(AfLensRecord, aperture) == 23 &&
              offsetof(AfLensRecord, focusTarget) == 24 && offsetof(AfLensRecord, lensName) == 40);

// What get_LensInfo hands out: the lens record with the motor words made relative to the near
// limit (range, position, 0).
struct LensInfo {
  uint16_t id;
  uint8_t engine2[2];
  uint16_t focalLongest;
  uint16_t focalCurrent;
  uint16_t focalShortest;
  uint16_t motorRange;     // far limit - near limit
  uint16_t motorPosition;  // current position - near limit
  uint16_t zero;
  uint8_t engine16[32];  // aperture values, focus target, lens name as the engine holds them
};
static_assert(sizeof(LensInfo) == 48);

struct AfState {
  uint32_t mode;
  uint32_t status;
  uint8_t statusByte;
};

class AfEngine {
 public:
  AfEngine(bool gige, IAF* iaf) : gige_(gige), iaf_(iaf) {}
  AfEngine(const AfEngine&) = delete;
  AfEngine& operator=(const AfEngine&) = delete;

  bool Gige() const { return gige_; }
  IAF* Iaf() const { return iaf_; }

  AfLensRecord lens{};
  std::atomic<uint32_t> mode{0};
  std::atomic<uint32_t> nextMode{0};
  std::atomic<uint32_t> status{0};
  std::atomic<uint8_t> statusByte{0};
  std::atomic<uint8_t> fixedWorkingDistance{0};
  std::atomic<uint32_t> nearDistance{0};
  std::atomic<uint32_t> farDistance{0};
  // Focus window: width, height, x, y counted from the bottom.
  std::atomic<uint16_t> window[4] = {};
  std::atomic<int32_t> wholeFrame{2};  // 1 whole frame, 0 the window; 2 until first set

 private:
  bool gige_;
  IAF* iaf_;
};

// Sets the engine's current and next mode with its working-distance parameters.
void AF_Set_Mode(AfEngine& engine, unsigned mode, bool fixedWorkingDistance, unsigned nearDistance,
                 unsigned farDistance);
