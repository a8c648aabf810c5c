// One PCIe card: its register file, the register protocol spoken over it (GenCP-framed memory
// reads and writes with acknowledgement words, FPGA and stream-mode commands), the card lock
// that makes each transaction whole, and the card hold that gives the card to one user.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pcie/PcieDriver.h"
#include "platform/win/Clock.h"
#include "platform/win/WinTypes.h"

namespace pci {

// Register file offsets.
inline constexpr uint64_t kResponseOffset = 0x0;
inline constexpr uint64_t kReadAckOffset = 0x6000;
inline constexpr uint64_t kCommandOffset = 0x10000;
inline constexpr uint64_t kWriteAckOffset = 0x16000;
// FPGA command numbers.
inline constexpr uint8_t kFpgaStartStream = 14;
inline constexpr uint8_t kFpgaStopStream = 12;
// Longest memory write: the whole command length is a 16-bit number.
inline constexpr uint32_t kMaxWriteBytes = 65511;
inline constexpr uint32_t kMaxReadBytes = 0xFFFF;
inline constexpr uint32_t kWriteAckTimeoutMs = 50;
inline constexpr HRESULT kHrShortTransfer = HRESULT_FROM_WIN32(234);  // 0x800700EA

// The card name of an interface path: the path without the first "\\?\pci#ven_", "dev_",
// "subsys_", "rev_" and "#{<interface class>}", each removed where it first occurs.
std::string CardName(std::string_view path);

// The 28-byte memory read command and the (24 + n)-byte memory write command.
std::vector<uint8_t> ReadCommand(uint16_t requestId, uint32_t address, uint16_t length);
std::vector<uint8_t> WriteCommand(uint16_t requestId, uint32_t address, const uint8_t* data, uint32_t length);
// The 28-byte FPGA command and the stream-mode command (an FPGA command numbered 0).
std::vector<uint8_t> FpgaCommand(uint8_t number);
std::vector<uint8_t> ModeCommand(uint32_t tap, uint8_t bits, uint8_t cl);

class PciBase {
 public:
  PciBase(std::string name, std::unique_ptr<pcie::RegisterFile> file, std::string path);
  virtual ~PciBase();
  PciBase(const PciBase&) = delete;
  PciBase& operator=(const PciBase&) = delete;

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

  // One memory read under the card lock. On success (not negative) *length holds the data
  // bytes the card delivered, which may be fewer than asked; a reply without data fails.
  HRESULT ReadPort(uint64_t address, void* buffer, uint32_t* length, uint32_t timeoutMs);
  // One memory write under the card lock, acknowledged within 50 ms: 0 or a failure.
  HRESULT WritePort(uint64_t address, const void* data, uint32_t length);
  // Unacknowledged commands: the bytes written (28) or a failure.
  HRESULT WriteFPGA(uint8_t number);
  HRESULT WriteMode(uint32_t tap, uint8_t bits, uint8_t cl);

  // The card hold: one user at a time. TryHold never waits; Hold waits up to ms on the clock.
  bool TryHold();
  bool Hold(uint32_t ms, win::Clock& clock);
  void Unhold();

 private:
  HRESULT writefile(const std::vector<uint8_t>& data);
  HRESULT readfile(void* buffer, uint32_t n, uint64_t offset, uint32_t* got);
  HRESULT WaitAck(uint64_t offset, uint16_t id, uint32_t timeoutMs);
  HRESULT Unacknowledged(const std::vector<uint8_t>& command);

  const std::string name_;
  const std::string path_;
  std::unique_ptr<pcie::RegisterFile> file_;
  std::mutex lock_;       // the card lock
  uint32_t requests_ = 0;  // under the card lock
  std::mutex holdMu_;
  unsigned hold_ = 1;
};

}  // namespace pci
