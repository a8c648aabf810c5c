// Process-wide GigE settings, the option word bits the backend tests, and its log helper.
#pragma once

#include <atomic>
#include <cstdint>

namespace gige {

// Library settings the GigE backend reads. Filled once from the library configuration when the
// backend starts; tests change them directly.
struct Knobs {
  bool supportWifi = false;
  bool vardodrvRealtime = false;
  bool gvspCheckPacket = false;
  bool gigeBusy = false;
  bool drvTime = false;
  uint32_t emptyBasketTimeout = 1000;  // ms, 0 = off
  uint16_t gvcpRetry = 0;              // 2..8; below 2 reads as 4
  uint16_t gvcpTimeout = 0;            // 3..75 ms; 0 reads as 15
  uint16_t gvcpResendTrigger = 5;      // 0..10
  uint16_t gvspWaitPercent = 1;        // 0..100
  uint16_t gvcpLost = 0;               // per ten thousand
  uint16_t gvspLost = 0;               // per ten thousand
  uint16_t gvspForwardLost = 20;       // 0.1 ms units, 10..50
  int32_t gvspTick01ms = 0;
};
Knobs& GKnobs();
// Clamps each value into its documented range (EmptyBasketTimeout: 1..99 -> 100, >10000 -> 10000).
void NormalizeKnobs(Knobs& k);

// Option word bits the backend tests.
constexpr uint32_t kOptLogFrame = 0x8000;    // per-frame and per-broadcast lines
constexpr uint32_t kOptLogInfo = 0x8200;     // information lines
constexpr uint32_t kOptLogError = 0x8300;    // failure lines
constexpr uint32_t kOptGigeDebug = 0x800;    // frame debug words
constexpr uint32_t kOptLenient = 0x80000;    // service mode: lenient checks, doubled retries

uint32_t OptionWord();
void SetOptionWord(uint32_t value, uint32_t mask);
inline bool Lenient() { return (OptionWord() & kOptLenient) != 0; }

// Writes one log line when the option word selects its class. The format begins with "%s: "
// and the first argument is the operation's name.
void GLog(uint32_t cls, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace gige
