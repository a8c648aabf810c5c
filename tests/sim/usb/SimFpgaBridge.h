// The controller's bridge to an FPGA's serial programming interface, on a SimUsbCamera:
// port selection (0x35), programming frames (0x31, or 0xA0 on the boot-loader device),
// status bytes (0x34) and responses (0x32). Builds programming images for tests too.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/sim/usb/SimUsbCamera.h"

namespace sim {

class SimFpgaBridge {
 public:
  struct Frame {
    uint8_t opcode;
    std::vector<uint8_t> payload;
  };

  explicit SimFpgaBridge(SimUsbCamera& cam);
  ~SimFpgaBridge();

  uint32_t idcode = 0x0F8101CF;
  uint8_t security[16] = {};
  bool refuseData = false;        // data frames report an error and the frame status bit 2
  int badStatusAfterFrames = -1;  // status bytes read 0x99 once this many frames were sent
  uint8_t keyAnswer = 0x01;       // response byte 0 of the key checks

  bool Selected() const;
  int Selects() const;    // port selections (0x35 index 1)
  int Deselects() const;  // port releases (0x35 index 0)
  std::vector<Frame> Frames() const;
  std::vector<std::vector<uint8_t>> DataFrames() const;  // payloads of 0xEE frames
  int Count(uint8_t opcode) const;

 private:
  bool Serve(const usb::UsbSetup& s, std::vector<uint8_t>& bytes);
  SimUsbCamera& cam_;
  mutable std::mutex mu_;
  bool selected_ = false;
  int selects_ = 0, deselects_ = 0;
  bool lastDataRefused_ = false;
  std::vector<Frame> frames_;
  std::vector<uint8_t> response_;
};

// A programming image: tag, block directory (ids 5, 8, 9 and optionally 6 and 7), the frame
// counts of the components, their frames and the CRC-16/KERMIT check word.
struct FpgaImageSpec {
  uint32_t tag = 0x2D4D3447;
  uint32_t idcode = 0x0F8101CF;
  uint32_t mask = 0xFFFFFFFF;
  std::vector<uint32_t> components;  // frame counts
  bool keys = false;                 // add key blocks 6 and 7
};
std::vector<uint8_t> BuildFpgaImage(const FpgaImageSpec& spec);

}  // namespace sim
