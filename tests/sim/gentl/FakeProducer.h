// The scripting side of the fake GenTL producer (FakeProducer.cpp, built as a .cti). Tests
// open the same .cti file the library loads and reach its state through FakeGenTLControl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakegentl {

// The three kinds of port a producer offers: a device's remote port, the device module
// (device handle) and the interface module (interface handle).
enum class PortKind { Remote, Device, Interface };

class Control {
 public:
  // Forgets every interface, device, failure and logged call.
  virtual void Reset() = 0;
  // Makes a named call ("GCInitLib", "TLOpen", ...) return status; 0 lets it succeed again.
  virtual void SetFailure(const std::string& call, int32_t status) = 0;
  virtual void AddInterface(const std::string& id, const std::string& tltype) = 0;
  // Devices are seen by the next device-list update of their interface.
  virtual void AddDevice(const std::string& iface, const std::string& dev) = 0;
  virtual void RemoveDevice(const std::string& dev) = 0;
  virtual void SetOpenFails(const std::string& dev, bool fails) = 0;
  virtual void SetUpdateFails(const std::string& iface, bool fails) = 0;
  // Port contents: the location URL and memory regions (name: device or interface id).
  virtual void SetUrl(PortKind kind, const std::string& name, const std::string& url) = 0;
  virtual void SetMemory(PortKind kind, const std::string& name, uint64_t address, const std::string& bytes) = 0;
  virtual std::string Memory(PortKind kind, const std::string& name, uint64_t address, size_t length) = 0;
  // Reads through this port transfer one byte less than asked.
  virtual void SetShortReads(PortKind kind, const std::string& name, bool shortReads) = 0;
  // Every GenTL call so far, one line each ("IFOpenDevice DEV_1 2", "GCWritePort DEV_1 0x10 4").
  virtual std::vector<std::string> Calls() = 0;
  virtual void ClearCalls() = 0;
  // Number of devices currently open.
  virtual int OpenDevices() = 0;

 protected:
  ~Control() = default;
};

using ControlFn = Control* (*)();
inline constexpr const char* kControlSymbol = "FakeGenTLControl";

}  // namespace fakegentl
