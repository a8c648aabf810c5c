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
  // Forgets every interface, device, failure and logged call, and that GCInitLib ran (it
  // answers "resource in use" when called again before GCCloseLib).
  virtual void Reset() = 0;
  // Makes a named call ("GCInitLib", "TLOpen", ...) return status; 0 lets it succeed again.
  virtual void SetFailure(const std::string& call, int32_t status) = 0;
  virtual void AddInterface(const std::string& id, const std::string& tltype) = 0;
  // Devices are seen by the next device-list update of their interface. A removed device
  // added again comes back with its memory.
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
  // Writes through this port fail with status (0: they succeed again); nothing is written.
  virtual void SetWriteFailure(PortKind kind, const std::string& name, int32_t status) = 0;
  // Every GenTL call so far, one line each ("IFOpenDevice DEV_1 2", "GCWritePort DEV_1 0x10 4").
  virtual std::vector<std::string> Calls() = 0;
  virtual void ClearCalls() = 0;
  // Number of devices currently open.
  virtual int OpenDevices() = 0;

  // ---- data streams (one per device, id "Stream0") ----
  // The n-th announcement of a device's stream is refused (0: none).
  virtual void SetRefusedAnnouncement(const std::string& dev, int n) = 0;
  // An exclusive open of the device answers "resource in use".
  virtual void SetBusy(const std::string& dev, bool busy) = 0;
  // Event waits on the device's stream fail from now on, as after the device was unplugged.
  virtual void Unplug(const std::string& dev) = 0;
  // Fills up to n queued buffers of a started stream with the next frames of the pattern, in
  // queue order, and signals each; the number filled.
  virtual unsigned Deliver(const std::string& dev, unsigned n) = 0;
  // Bytes of each frame (0: the whole buffer).
  virtual void SetFrameBytes(const std::string& dev, size_t bytes) = 0;
  // Delivers frames on a thread of the producer at this rate (0 stops it).
  virtual void SetFrameRate(const std::string& dev, unsigned perSecond) = 0;
  // A buffer queued while the stream runs is filled with the next frame at once (not the
  // queue's oldest), and the queueing call returns only after the event reader has taken that
  // frame and come back for the next event: a device that completes a frame on a buffer
  // while the host is still handing it back.
  virtual void SetFillOnQueue(const std::string& dev, bool on) = 0;
  // Frames delivered so far, buffers queued now, whether the stream runs.
  virtual uint64_t Delivered(const std::string& dev) = 0;
  virtual unsigned Queued(const std::string& dev) = 0;
  virtual bool Streaming(const std::string& dev) = 0;

  // ---- register behaviour ----
  // A write of a 4-byte register at this address stores the value plus delta (a device that
  // rounds what it is given).
  virtual void SetReadBack(PortKind kind, const std::string& name, uint64_t address, int32_t delta) = 0;
  // Every port write since the last ClearCalls, in order.
  struct Write {
    PortKind kind;
    std::string name;
    uint64_t address;
    std::string bytes;
  };
  virtual std::vector<Write> Writes() = 0;

 protected:
  ~Control() = default;
};

// Byte i of frame k (counted from 0 per device) of the fake producer's pattern.
inline uint8_t FrameByte(uint64_t k, size_t i) { return uint8_t(k * 37 + i * 7 + (i >> 9)); }

using ControlFn = Control* (*)();
inline constexpr const char* kControlSymbol = "FakeGenTLControl";

}  // namespace fakegentl
