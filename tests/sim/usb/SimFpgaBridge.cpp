/*
 * Plays a programmable device behind the camera's request hook and builds images to program it
 * with. A select request opens the device; while it is selected, command frames are logged and
 * prepare a response that a later read request fetches, and a status request can report injected
 * failures. Serve returns false for requests it does not take. The hook and the query methods
 * share one mutex; BuildFpgaImage uses none of this state.
 */
#include "tests/sim/usb/SimFpgaBridge.h"

#include <cstring>

#include "sdk/usb/FpgaProgrammer.h"

namespace sim {

SimFpgaBridge::SimFpgaBridge(SimUsbCamera& cam) : cam_(cam) {
  cam_.SetRequestHook([this](const usb::UsbSetup& s, std::vector<uint8_t>& b) { return Serve(s, b); });
}

// The hook captured this, so it must be gone before the object is.
SimFpgaBridge::~SimFpgaBridge() { cam_.SetRequestHook(nullptr); }

bool SimFpgaBridge::Serve(const usb::UsbSetup& s, std::vector<uint8_t>& bytes) {
  std::lock_guard lk(mu_);
  if (s.request == 0x35) {
    selected_ = s.index == 1;
    (selected_ ? selects_ : deselects_)++;
    return true;
  }
  if (!selected_) return false;
  switch (s.request) {
    case 0x31:
    case 0xA0: {
      if (bytes.empty()) return true;
      Frame f{bytes[0], std::vector<uint8_t>(bytes.begin() + 1, bytes.end())};
      frames_.push_back(f);
      // Each frame replaces the response, so an answer has to be read before the next frame is
      // sent.
      response_.assign(16, 0);
      switch (f.opcode) {
        case 0x0F:
          for (int i = 0; i < 4; ++i) response_[i] = uint8_t(idcode >> (8 * i));
          break;
        case 0xF2:
          std::memcpy(response_.data(), security, 16);
          break;
        case 0xA8:
        case 0xAA:
          response_[0] = keyAnswer;
          break;
        case 0xEE:
          lastDataRefused_ = refuseData;
          break;
        case 0xD8:
          response_[0] = lastDataRefused_ ? 0x04 : 0;
          break;
        default:
          break;
      }
      return true;
    }
    case 0x34:
      if (!bytes.empty()) {
        bytes[0] = 0;
        // Counts all logged frames: with 3, polls turn bad once three frames are in; a negative
        // value disables this. The refusal below overrides 0x99 while the refused data frame is
        // the latest one.
        if (badStatusAfterFrames >= 0 && int(frames_.size()) >= badStatusAfterFrames) bytes[0] = 0x99;
        if (lastDataRefused_ && !frames_.empty() && frames_.back().opcode == 0xEE) bytes[0] = 0x08;
      }
      return true;
    case 0x32:
      // Byte 0 stays as it came; the response starts at byte 1.
      for (size_t i = 1; i < bytes.size() && i - 1 < response_.size(); ++i) bytes[i] = response_[i - 1];
      return true;
    default:
      return false;
  }
}

bool SimFpgaBridge::Selected() const {
  std::lock_guard lk(mu_);
  return selected_;
}
int SimFpgaBridge::Selects() const {
  std::lock_guard lk(mu_);
  return selects_;
}
int SimFpgaBridge::Deselects() const {
  std::lock_guard lk(mu_);
  return deselects_;
}
std::vector<SimFpgaBridge::Frame> SimFpgaBridge::Frames() const {
  std::lock_guard lk(mu_);
  return frames_;
}
std::vector<std::vector<uint8_t>> SimFpgaBridge::DataFrames() const {
  std::lock_guard lk(mu_);
  std::vector<std::vector<uint8_t>> out;
  for (const Frame& f : frames_)
    if (f.opcode == 0xEE) out.push_back(f.payload);
  return out;
}
int SimFpgaBridge::Count(uint8_t opcode) const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const Frame& f : frames_) n += f.opcode == opcode;
  return n;
}

std::vector<uint8_t> BuildFpgaImage(const FpgaImageSpec& spec) {
  auto put = [](std::vector<uint8_t>& v, size_t at, uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v[at + i] = uint8_t(x >> (8 * i));
  };
  std::vector<uint8_t> img(64, 0);
  put(img, 0, spec.tag, 4);
  put(img, 37, spec.idcode, 4);
  put(img, 41, spec.mask, 4);
  const auto n = uint32_t(spec.components.size());
  put(img, 53, n, 2);
  put(img, 55, n, 2);
  put(img, 57, n, 2);
  // Directory at 64, entry count just before it.
  std::vector<uint8_t> ids = {5, 8, 9};
  if (spec.keys) {
    ids.push_back(6);
    ids.push_back(7);
  }
  img[24] = 64;
  img[63] = uint8_t(ids.size());
  // An entry takes 9 bytes: id, 4-byte offset, 4 zeros. The directory is sized before any block is
  // appended, so with three ids the first block lands at 91.
  img.resize(64 + 9 * ids.size(), 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t at = img.size();
    std::vector<uint8_t> block;
    if (ids[i] == 5) {
      // Components are packed at 22 bits each, low bit first: the second starts at bit 22, which
      // is byte 2, bit 6. The 8 extra bytes cover the rounded-down division.
      block.assign(n * 22 / 8 + 8, 0);
      for (uint32_t k = 0; k < n; ++k) {
        const uint64_t bit = uint64_t(k) * 22;
        for (int b = 0; b < 22; ++b)
          if ((spec.components[k] >> b) & 1) block[(bit + b) / 8] |= uint8_t(1u << ((bit + b) % 8));
      }
    } else if (ids[i] == 8 || ids[i] == 9) {
      uint32_t frames = 0;
      for (uint32_t c : spec.components) frames += c;
      block.resize(size_t(frames) * 16);
      for (size_t j = 0; j < block.size(); ++j) block[j] = uint8_t(ids[i] * 31 + j);
    } else {
      block.assign(32, uint8_t(ids[i]));
    }
    img[64 + 9 * i] = ids[i];
    put(img, 64 + 9 * i + 1, uint32_t(at), 4);
    img.insert(img.end(), block.begin(), block.end());
  }
  img.resize(img.size() + 2);
  // The total length goes in before the checksum, which covers everything but its own two bytes.
  put(img, 25, uint32_t(img.size()), 4);
  put(img, img.size() - 2, Crc16Kermit(img.data(), img.size() - 2), 2);
  return img;
}

}  // namespace sim
