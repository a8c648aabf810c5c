// A motorised lens behind a camera's lens registers, and the camera's per-frame sharpness
// reports. It is also the clock the auto-focus engine sleeps on: simulated time advances by
// the sleeps, and every frame period a sharpness sample for the lens position is sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"

namespace sim {

class SimLens : public IAF, public win::Clock {
 public:
  struct Config {
    uint16_t id = 0;
    uint16_t focalMin = 18, focalMax = 55, focal = 35;
    int rawLower = -1200;  // motor count at the lower end before the counter is zeroed
    int travel = 5000;
    int start = 800;  // motor count at power-up
    uint8_t widest = 20, narrowest = 75;
    bool handFocus = false;
    bool answersDone = true;  // 0x91 on the status register
    bool reliable = false;    // 0x6666 on the completion-report register
    bool stalled = false;     // the motor never moves
    bool network = false;     // moves report progress (code 1) before their final status
    // Sharpness: base + height * exp(-((x - peak) / width)^2) + noise, x from the lower end.
    double peak = 3000, height = 20000, width = 500, base = 1500, noise = 15;
    uint32_t brightness = 30000;
    unsigned framePeriodMs = 10;
  };

  explicit SimLens(const Config& config);

  // Receives the lens messages (status after moves, sharpness samples).
  void Connect(std::function<void(const uint8_t*, size_t)> sink);
  // Called on the engine's thread after each sharpness sample, with its sequence number.
  void OnSample(std::function<void(uint32_t)> hook);

  // IAF
  HRESULT WriteReg(unsigned address, unsigned short value) override;
  HRESULT ReadReg(unsigned address, unsigned short* value) override;
  HRESULT WriteEEPROM(unsigned address, const void* data, unsigned length) override;
  HRESULT ReadEEPROM(unsigned address, void* buffer, unsigned length) override;

  // Clock
  uint64_t NowMs() override { return us_.load() / 1000; }
  uint64_t NowUs() override { return us_.load(); }
  void SleepMs(uint32_t ms) override;

  // Test controls and observations.
  void SetPeak(double peak);
  void SetFocal(uint16_t focal);
  void SetWidest(uint8_t widest);
  void SetHeight(double height);
  int Counter() const;  // the position the lens reports
  uint8_t Aperture() const;
  std::vector<std::pair<unsigned, int16_t>> Writes() const;
  unsigned Reads(unsigned address) const;
  unsigned WritesTo(unsigned address) const;
  void ClearLog();

 private:
  void Status(bool endReached, std::vector<std::vector<uint8_t>>& out);
  double SharpnessAt(int fromLower);

  mutable std::mutex mu_;
  Config c_;
  int raw_;
  int zero_ = 0;
  uint8_t aperture_;
  uint32_t seq_ = 0;
  uint64_t nextFrameUs_ = 0;
  uint32_t rng_ = 12345;
  std::vector<std::pair<unsigned, int16_t>> writes_;
  std::vector<unsigned> reads_;
  uint8_t eeprom_[256] = {};
  std::function<void(const uint8_t*, size_t)> sink_;
  std::function<void(uint32_t)> hook_;
  std::atomic<uint64_t> us_{1'000'000};
};

}  // namespace sim
