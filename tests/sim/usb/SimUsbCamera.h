// Simulated USB camera: the device side of the vendor requests (scrambled register words,
// both command forms, readiness handshake, EEPROM, defect area and flash), a scripted bulk
// source per IN endpoint (data blocks of any length, zero-length packets, stalls, reads that
// never finish, device removal), event messages on pipe 2 and the re-enumeration into and
// out of the boot loader. SimUsbHost puts such cameras on a simulated bus.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/UsbDevice.h"

namespace sim {

struct SimBulkItem {
  enum Kind {
    Data,     // completes with these bytes (an empty vector is a zero-length packet)
    Fail,     // completes at once with a failure status
    Silence,  // never completes by itself; ends on cancel or pipe abort
    Deaf,     // ignores pipe aborts; a cancel ends it a moment later from another thread
    Gone,     // the device disappears: this and every queued read end with NoDevice
  };
  Kind kind = Data;
  std::vector<uint8_t> data;
  usb::UsbStatus status = usb::UsbStatus::Ok;
};

class SimUsbHost;

class SimUsbCamera {
 public:
  struct Request {
    usb::UsbSetup setup;
    std::vector<uint8_t> data;  // bytes sent (OUT) or answered (IN)
    uint64_t atMs = 0;          // on the default clock
  };
  struct RegWrite {
    uint16_t reg;
    uint16_t value;
    uint64_t atMs;
  };

  SimUsbCamera(uint16_t vendorId, uint16_t productId, uint16_t revision);
  ~SimUsbCamera();
  SimUsbCamera(const SimUsbCamera&) = delete;
  SimUsbCamera& operator=(const SimUsbCamera&) = delete;

  uint16_t VendorId() const;
  uint16_t ProductId() const;
  uint16_t Revision() const { return revision_; }
  bool InBootloader() const;

  // Readiness handshake: the number of polls answered "not ready" before "ready" (-1: never).
  void SetHandshakeReadyAfter(int polls);
  uint16_t OpenWord() const;
  int HandshakePolls() const;

  // Register file (decoded register numbers) and the decoded writes in order.
  uint16_t Reg(uint16_t reg) const;
  void SetReg(uint16_t reg, uint16_t value);
  std::vector<RegWrite> RegWrites() const;
  // 16-bit sensor registers written in two halves, and 8-bit ones at 16-bit addresses.
  std::map<uint16_t, uint16_t> SensorRegs() const;
  std::map<uint16_t, uint8_t> SensorRegs8() const;
  // (register, value) words of the bulk register writes, in order.
  std::vector<std::pair<uint16_t, uint16_t>> BulkRegWrites() const;

  std::vector<Request> Requests() const;
  std::vector<Request> RequestsOf(uint8_t request) const;
  void ClearRequests();
  // The next `count` requests with this code fail with the status (count < 0: all).
  void FailRequest(uint8_t request, usb::UsbStatus status, int count = 1);

  // Plain device values.
  void SetDeviceLevel(uint8_t level);
  void SetStatusBit(uint8_t value);
  // Third byte of the FPGA register answer (8: ready).
  void SetFpgaStatus(uint8_t value);
  void SetSensorTemperatureRaw(uint16_t raw);
  // Polls of request 0x37 answered "running" after each stop request (-1: never stops).
  void SetBulkStopAfter(int polls);

  // Answers of the firmware (0x1E) and hardware (0x1F) version requests; longer answers are
  // cut to the requested length.
  void SetVersionText(uint8_t request, std::vector<uint8_t> bytes);
  // Chunks of request 0xD9 sent to an ISP table (index word, bytes), in order.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Uploads() const;

  // Memories.
  std::vector<uint8_t>& Eeprom() { return eeprom_; }
  std::vector<uint8_t>& Defect() { return defect_; }
  std::vector<uint8_t>& Flash() { return flash_; }

  // Bulk script of an IN endpoint (number with bit 7 set).
  void Queue(uint8_t endpoint, SimBulkItem item);
  void QueueData(uint8_t endpoint, std::vector<uint8_t> bytes);
  void QueueZlp(uint8_t endpoint);
  void QueueFail(uint8_t endpoint, usb::UsbStatus status);
  void QueueSilence(uint8_t endpoint);
  void QueueDeaf(uint8_t endpoint);
  void QueueGone(uint8_t endpoint);
  // Answers every read of the endpoint that finds the script empty: returns the bytes placed
  // into the buffer (at most its length).
  void SetGenerator(uint8_t endpoint, std::function<uint32_t(uint8_t*, uint32_t)> gen);
  // A device function added by another simulator: sees every control request first (the
  // bytes sent, or the answer to fill) and returns true when it served it. Called under the
  // camera's lock.
  using RequestHook = std::function<bool(const usb::UsbSetup&, std::vector<uint8_t>&)>;
  void SetRequestHook(RequestHook hook);
  // Called on the requesting thread once a control request was served, outside the camera's
  // lock: a test may hold that thread there, between two requests of one operation.
  using AfterRequest = std::function<void(const usb::UsbSetup&)>;
  void SetAfterRequest(AfterRequest after);
  // The word that scrambles register requests of the current opening (for request hooks).
  uint16_t KeyWord() const;
  // With the gate on, the frame pipe (0x81) delivers only while the stream runs: from a start
  // command (0x8A, or 0x01 with mode 3) to a stop (0x8B, 0x88, 0x17, or 0x01 with mode 0 or 4).
  void SetStreamGate(bool on);
  bool Streaming() const;
  // A further gate of the frame pipe (0x81, or the endpoint given), asked under the camera's lock before each read
  // is served and again after every control request: frames flow while it answers true.
  void SetFrameGate(std::function<bool()> open, uint8_t endpoint = kFramePipe);
  // The pace of a frame pipe, asked like the gates: reads wait while it answers false, and Kick
  // serves the reads held once it opens (the pace has no control request to wake it).
  void SetPaceGate(std::function<bool()> ready, uint8_t endpoint = kFramePipe);
  void Kick();
  // An event message on pipe 2.
  void PushEvent(std::vector<uint8_t> message);
  std::vector<uint8_t> Written(uint8_t endpoint) const;
  size_t PendingReads() const;

  // What the driver's removal query answers while the device still answers transfers.
  void SetRemovalAnswer(bool gone);
  // The device vanishes from the bus (open handles see it gone).
  void Unplug();
  bool Gone() const;
  int Opens() const;
  int Closes() const;
  int PortResets() const;
  int PipeResets() const;
  int PipeAborts() const;

 private:
  friend class SimUsbHandle;
  friend class SimUsbHost;
  struct PendingRead {
    uint8_t endpoint;
    usb::UsbAsyncRead* read;
    bool deaf;
    bool scripted;  // took a script item (silence or deaf); false: waits for data
  };

  usb::UsbStatus Control(uint64_t gen, const usb::UsbSetup& s, uint8_t* data, uint32_t* transferred);
  usb::UsbStatus ServeControl(uint64_t gen, const usb::UsbSetup& s, uint8_t* data, uint32_t* transferred);
  usb::UsbStatus Submit(uint64_t gen, uint8_t endpoint, usb::UsbAsyncRead& read);
  void Cancel(usb::UsbAsyncRead& read);
  void Abort(uint8_t endpoint);
  void Complete(usb::UsbAsyncRead& read, usb::UsbStatus st, uint32_t actual);
  // Serves one read from the script or the generator; false when nothing is there.
  bool ServeLocked(uint8_t endpoint, usb::UsbAsyncRead& read, std::vector<PendingRead>* pendingOut,
                   std::vector<std::pair<usb::UsbAsyncRead*, std::pair<usb::UsbStatus, uint32_t>>>* done);
  void GoneLocked(std::vector<std::pair<usb::UsbAsyncRead*, std::pair<usb::UsbStatus, uint32_t>>>* done);
  void Reenumerate(bool toBootloader);
  uint16_t Key() const;
  static constexpr uint8_t kFramePipe = 0x81;
  bool GatedLocked(uint8_t endpoint) const;
  // Sets a gate and its pipe, then serves the reads it now lets through.
  void InstallGate(std::function<bool()>& gate, uint8_t& pipe, std::function<bool()> open, uint8_t endpoint);
  void ServePendingLocked(uint8_t endpoint,
                          std::vector<std::pair<usb::UsbAsyncRead*, std::pair<usb::UsbStatus, uint32_t>>>* done);

  mutable std::recursive_mutex mu_;
  uint16_t vid_, pid_, revision_;
  bool bootloader_ = false;
  uint64_t generation_ = 1;
  bool gone_ = false;
  bool removalAnswer_ = false;

  int readyAfter_ = 0;
  int handshakePolls_ = 0;
  uint16_t openWord_ = 0;

  std::map<uint16_t, uint16_t> regs_;
  std::vector<RegWrite> regWrites_;
  std::map<uint16_t, uint16_t> sensorRegs_;
  std::map<uint16_t, uint8_t> sensorRegs8_;
  std::map<uint8_t, uint8_t> sensorLow_;  // pending low halves of 16-bit sensor writes
  bool haveSensorLow_ = false;
  uint8_t sensorLowReg_ = 0;
  std::vector<std::pair<uint16_t, uint16_t>> bulkRegs_;
  std::vector<Request> requests_;
  std::map<uint8_t, std::pair<usb::UsbStatus, int>> failures_;

  uint8_t deviceLevel_ = 0;
  uint8_t statusBit_ = 1;
  uint8_t gatedPipe_ = kFramePipe;  // the frame pipe the gates hold
  uint8_t fpgaStatus_ = 8;
  uint16_t tempRaw_ = 0;
  int bulkStopAfter_ = 0;
  int bulkStopPolls_ = 0;
  uint16_t heartbeat_ = 0;
  std::map<uint16_t, uint8_t> hwEvents_;
  std::vector<uint8_t> uartTx_;
  std::vector<uint8_t> eeprom_, defect_, flash_;
  std::vector<uint8_t> fwVersion_, hwVersion_;
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> uploads_;
  uint16_t flashAddrLow_ = 0, flashAddrHigh_ = 0;

  std::map<uint8_t, std::deque<SimBulkItem>> script_;
  std::map<uint8_t, std::function<uint32_t(uint8_t*, uint32_t)>> generators_;
  std::vector<PendingRead> pending_;
  std::map<uint8_t, std::vector<uint8_t>> written_;
  std::vector<std::thread> completers_;
  RequestHook hook_;
  AfterRequest after_;

  std::function<bool()> frameGate_;
  std::function<bool()> paceGate_;
  uint8_t pacedPipe_ = kFramePipe;
  bool streamGate_ = false;
  bool streaming_ = false;
  int opens_ = 0, closes_ = 0, portResets_ = 0, pipeResets_ = 0, pipeAborts_ = 0;
};

// A simulated bus. Install() makes it the host the SDK opens devices through.
class SimUsbHost : public usb::UsbHost {
 public:
  SimUsbHost();
  ~SimUsbHost() override;
  void Install();
  void Uninstall();

  // Puts a camera on the bus as a generic USB device; returns its device interface path.
  std::string Add(std::shared_ptr<SimUsbCamera> cam, const std::string& classText = usb::kUsbDeviceClassText);
  // Puts a camera behind the maker's driver as "\\.\<name>" (name e.g. "kestrix-12-1a2b").
  void AddDriver(std::shared_ptr<SimUsbCamera> cam, const std::string& name);
  void Remove(const std::shared_ptr<SimUsbCamera>& cam);
  // The current path of a camera (it changes when it enters or leaves its boot loader).
  std::string PathOf(const SimUsbCamera& cam) const;
  // The id that enumeration gives for a camera: the path without its last "#..." part.
  std::string IdOf(const SimUsbCamera& cam) const;

  std::vector<usb::UsbDeviceInfo> Enumerate(const std::string& classText) override;
  usb::UsbStatus Open(const std::string& path, std::unique_ptr<usb::UsbDevice>* out) override;
  bool DriverDeviceExists(const std::string& name) override;

 private:
  struct Slot {
    std::shared_ptr<SimUsbCamera> cam;
    std::string location;
    std::string classText;
    std::string driverName;  // non-empty: reached through the driver
  };
  std::string PathOfLocked(const Slot& s) const;
  mutable std::mutex mu_;
  std::vector<Slot> slots_;
  unsigned next_ = 1;
  bool installed_ = false;
};

}  // namespace sim
