/*
 * Simulates the lens motor, the aperture, an EEPROM and a clock in one object whose mutable state,
 * the clock aside, is guarded by mu_. Register writes move the motor or the aperture, and moves
 * answer with status messages through the sink. Time passes only in SleepMs, which steps the clock
 * and sends a sharpness sample for the motor's current position when a frame falls due. The
 * callbacks are copied under the lock and called after its release, so they may call back into the
 * lens.
 */
#include "tests/sim/usb/SimLens.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace sim {

SimLens::SimLens(const Config& config) : c_(config), raw_(config.start), aperture_(config.widest + 8) {
  // us_ is declared last but is set by the time the body runs: from 1,000,000 us and a 10 ms
  // period the first sample falls due at 1,010,000 us.
  nextFrameUs_ = us_.load() + c_.framePeriodMs * 1000ull;
}

void SimLens::Connect(std::function<void(const uint8_t*, size_t)> sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void SimLens::OnSample(std::function<void(uint32_t)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

// Needs mu_ held and only collects messages; the caller sends them after unlocking. The position
// goes out as a signed 16-bit count, high byte first: -1200 becomes 0xFB, 0x50.
void SimLens::Status(bool endReached, std::vector<std::vector<uint8_t>>& out) {
  uint16_t counter = static_cast<uint16_t>(static_cast<int16_t>(raw_ - zero_));
  if (c_.network) out.push_back({3, uint8_t(counter >> 8), uint8_t(counter), 1, 0x04, 0});
  out.push_back({3, uint8_t(counter >> 8), uint8_t(counter), 0, uint8_t(endReached ? 0x10 : 0), 0});
}

HRESULT SimLens::WriteReg(unsigned address, unsigned short value) {
  std::vector<std::vector<uint8_t>> messages;
  std::function<void(const uint8_t*, size_t)> sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    int16_t v = static_cast<int16_t>(value);
    writes_.emplace_back(address, v);
    int lower = c_.rawLower, upper = c_.rawLower + c_.travel;
    switch (address) {
      case 0x3015: {
        // The end flag comes from the requested target, not from where the motor stops. With the
        // default range of -1200 to 3800, a step of 4000 from 800 asks for 4800, stops at 3800 and
        // reports the end.
        int target = raw_ + v;
        if (!c_.stalled) raw_ = std::clamp(target, lower, upper);
        Status(target <= lower || target >= upper, messages);
        break;
      }
      case 0x3014:
      case 0x3013:
        if (!c_.stalled) raw_ = address == 0x3014 ? upper : lower;
        Status(!c_.stalled, messages);
        break;
      case 0x3003:
        // The motor stays where it is; only the reported count restarts from 0 here. The travel
        // limits remain in raw_ terms.
        zero_ = raw_;
        break;
      case 0x3010:
        aperture_ = c_.widest;
        break;
      case 0x3011:
        aperture_ = c_.narrowest;
        break;
      case 0x3012:
        // The step is signed and widest is the smaller number: from 28, a step of -20 stops at 20.
        aperture_ = static_cast<uint8_t>(std::clamp(int(aperture_) + v, int(c_.widest), int(c_.narrowest)));
        break;
      default:
        break;
    }
    sink = sink_;
  }
  for (auto& m : messages)
    if (sink) sink(m.data(), m.size());
  return S_OK;
}

HRESULT SimLens::ReadReg(unsigned address, unsigned short* value) {
  std::lock_guard<std::mutex> lock(mu_);
  reads_.push_back(address);
  uint16_t v = 0;
  switch (address) {
    case 0x3100: v = c_.answersDone ? 0x91 : 0x01; break;
    case 0x311A: v = c_.reliable ? 0x6666 : 0; break;
    case 0x3108: v = c_.id; break;
    case 0x3109: v = c_.focalMin; break;
    case 0x310A: v = c_.focalMax; break;
    case 0x3110: v = c_.focal; break;
    case 0x3113: v = c_.widest; break;
    case 0x3114: v = c_.narrowest; break;
    case 0x3116: v = static_cast<uint16_t>(static_cast<int16_t>(raw_ - zero_)); break;
    case 0x310E: v = c_.handFocus ? 0x80 : 0; break;
    case 0x3118: v = 0x1234; break;
    case 0x3119: v = 0x5678; break;
    default: break;
  }
  *value = v;
  return S_OK;
}

HRESULT SimLens::WriteEEPROM(unsigned address, const void* data, unsigned length) {
  std::lock_guard<std::mutex> lock(mu_);
  // Subtracting from the size avoids the wrap that address + length could have. Address 250 with
  // length 10 fails, because only 6 bytes are left.
  if (address > sizeof(eeprom_) || length > sizeof(eeprom_) - address) return E_INVALIDARG;
  std::memcpy(eeprom_ + address, data, length);
  return S_OK;
}

HRESULT SimLens::ReadEEPROM(unsigned address, void* buffer, unsigned length) {
  std::lock_guard<std::mutex> lock(mu_);
  if (address > sizeof(eeprom_) || length > sizeof(eeprom_) - address) return E_INVALIDARG;
  std::memcpy(buffer, eeprom_ + address, length);
  return S_OK;
}

// Advances rng_, so it needs mu_ held, and equal runs give equal noise within plus or minus
// c_.noise. Without noise the defaults give 21500 at the peak and about 8858 one width away.
double SimLens::SharpnessAt(int fromLower) {
  rng_ = rng_ * 1103515245u + 12345u;
  double noise = (double((rng_ >> 8) & 0xFFFF) / 65535.0 - 0.5) * 2 * c_.noise;
  double d = (fromLower - c_.peak) / c_.width;
  return c_.base + c_.height * std::exp(-d * d) + noise;
}

void SimLens::SleepMs(uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) {
    uint64_t now = us_ += 1000;
    uint8_t m[17];
    std::function<void(const uint8_t*, size_t)> sink;
    std::function<void(uint32_t)> hook;
    uint32_t seq;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Each simulated millisecond sends at most one sample, and the due time moves by whole
      // periods, so the frame rate does not drift with the length of the sleeps.
      if (now < nextFrameUs_) continue;
      nextFrameUs_ += c_.framePeriodMs * 1000ull;
      seq = ++seq_;
      double s = std::max(1.0, SharpnessAt(raw_ - c_.rawLower));
      // Dividing this sum by the brightness sent beside it gives the sharpness back; both are sent
      // low byte first.
      uint64_t sum = static_cast<uint64_t>(s * c_.brightness);
      m[0] = 4;
      for (int b = 0; b < 8; ++b) m[1 + b] = uint8_t(sum >> (8 * b));
      for (int b = 0; b < 4; ++b) m[9 + b] = uint8_t(c_.brightness >> (8 * b));
      for (int b = 0; b < 4; ++b) m[13 + b] = uint8_t(seq >> (8 * b));
      sink = sink_;
      hook = hook_;
    }
    if (sink) sink(m, sizeof m);
    if (hook) hook(seq);
  }
  // Let other threads run without spending real time.
  std::this_thread::sleep_for(std::chrono::microseconds(20));
}

void SimLens::SetPeak(double peak) {
  std::lock_guard<std::mutex> lock(mu_);
  c_.peak = peak;
}

void SimLens::SetFocal(uint16_t focal) {
  std::lock_guard<std::mutex> lock(mu_);
  c_.focal = focal;
}

void SimLens::SetWidest(uint8_t widest) {
  std::lock_guard<std::mutex> lock(mu_);
  // The current aperture is left alone; the new limit counts from the next aperture write.
  c_.widest = widest;
}

void SimLens::SetHeight(double height) {
  std::lock_guard<std::mutex> lock(mu_);
  c_.height = height;
}

int SimLens::Counter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return raw_ - zero_;
}

uint8_t SimLens::Aperture() const {
  std::lock_guard<std::mutex> lock(mu_);
  return aperture_;
}

std::vector<std::pair<unsigned, int16_t>> SimLens::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

unsigned SimLens::Reads(unsigned address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return unsigned(std::count(reads_.begin(), reads_.end(), address));
}

unsigned SimLens::WritesTo(unsigned address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return unsigned(std::count_if(writes_.begin(), writes_.end(), [&](const auto& w) { return w.first == address; }));
}

void SimLens::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  writes_.clear();
  reads_.clear();
}

}  // namespace sim
