// What the library needs of the PCIe card driver: the list of cards (their interface paths),
// a card's register file opened for this process alone, positioned reads and writes on it,
// its control requests, and the card's stream file with one blocking frame read that a stop
// can end. Results are Windows error numbers (0 = success), the vocabulary the backend
// reports in; errno values are turned into them by the one table in PcieDriver.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace pcie {

// Driver control requests.
inline constexpr uint32_t kControlInfo = 0x220004;   // 20-byte information text
inline constexpr uint32_t kControlFlush = 0x220024;  // drop what the stream holds
inline constexpr uint32_t kInfoBytes = 20;

// Windows error numbers the layer reports besides the converted errno values.
inline constexpr DWORD kErrSharingViolation = 32;
inline constexpr DWORD kErrOperationAborted = 995;
inline constexpr DWORD kErrDeviceNotConnected = 1167;

// The driver's interface class; every present interface of it is one card.
inline constexpr const char* kInterfaceClass = "{53a3f72b-a9e7-47db-8c22-79049b0174e4}";

class RegisterFile {
 public:
  virtual ~RegisterFile() = default;
  // One positioned transfer: up to length bytes at offset; *done receives the bytes moved.
  virtual DWORD ReadAt(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) = 0;
  virtual DWORD WriteAt(uint64_t offset, const void* data, uint32_t length, uint32_t* done) = 0;
  // A control request without input; out may be null when outLength is 0.
  virtual DWORD Control(uint32_t code, void* out, uint32_t outLength, uint32_t* returned) = 0;
};

class StreamFile {
 public:
  virtual ~StreamFile() = default;
  // One frame per read: blocks until a frame is there; after Cancel every read (the one
  // waiting and any later one) ends with kErrOperationAborted.
  virtual DWORD Read(void* buffer, uint32_t length, uint32_t* done) = 0;
  virtual DWORD Control(uint32_t code) = 0;
  virtual void Cancel() = 0;
};

class PcieDriver {
 public:
  virtual ~PcieDriver() = default;
  // Interface paths of the present cards ("\\?\pci#ven_...#<instance>#{class}").
  virtual std::vector<std::string> Interfaces() = 0;
  // path + "\user", for reading and writing, not shared with any other opener.
  virtual DWORD OpenRegister(const std::string& path, std::unique_ptr<RegisterFile>* out) = 0;
  // path + "\c2h_0", for blocking frame reads.
  virtual DWORD OpenStream(const std::string& path, std::unique_ptr<StreamFile>* out) = 0;
};

// The device-node driver unless a test installed another; nullptr restores it.
PcieDriver& DefaultPcieDriver();
void SetPcieDriver(PcieDriver* driver);

// The Windows error number for an errno value.
DWORD Win32FromErrno(int error);

// The Linux layer: cards are PCI functions under sysRoot ("/sys/bus/pci/devices/<address>")
// whose driver published devRoot/<address>/user and devRoot/<address>/c2h_0. The interface
// path is made from the function's ids in sysfs and its bus address.
std::unique_ptr<PcieDriver> MakeNodeDriver(const std::string& sysRoot = "/sys/bus/pci/devices",
                                           const std::string& devRoot = "/dev/nembra-pcie");

}  // namespace pcie
