// One opened USB device, as the camera transport uses it: control transfers on the default
// pipe, asynchronous bulk reads with cancel, synchronous bulk writes, pipe abort and reset,
// port reset, removal query and the device descriptor. Implemented over libusb-1.0
// (LibusbDevice) and by the simulated cameras of the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/UsbStatus.h"
#include "platform/win/Event.h"

namespace usb {

// Setup packet of a control transfer (bmRequestType, bRequest, wValue, wIndex, wLength).
struct UsbSetup {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};
constexpr uint8_t kVendorIn = 0xC0;
constexpr uint8_t kVendorOut = 0x40;

// One asynchronous bulk read. The caller owns the record, its buffer and its event and keeps
// them alive until the read has completed (done is set); a read completes exactly once,
// also when cancelled or when the device goes away.
struct UsbAsyncRead {
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  win::Event* done = nullptr;  // set after status and actual are written
  UsbStatus status = UsbStatus::Ok;
  uint32_t actual = 0;
  std::atomic<bool> inFlight{false};
};

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  virtual UsbStatus Control(const UsbSetup& setup, uint8_t* data, uint32_t* transferred, uint32_t timeoutMs) = 0;
  // Queues a read on an IN endpoint (number with bit 7 set). Ok or Pending: the read is in
  // flight and will complete; any other status: nothing was queued.
  virtual UsbStatus SubmitRead(uint8_t endpoint, UsbAsyncRead& read) = 0;
  // Asks one queued read to end; it still completes through its event.
  virtual void Cancel(UsbAsyncRead& read) = 0;
  virtual UsbStatus Write(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* written,
                          uint32_t timeoutMs) = 0;
  // Cancels every read queued on the endpoint.
  virtual UsbStatus AbortPipe(uint8_t endpoint) = 0;
  // Clears a halt of the endpoint.
  virtual UsbStatus ResetPipe(uint8_t endpoint) = 0;
  virtual UsbStatus ResetPort() = 0;
  virtual UsbStatus SetAltSetting(uint8_t interfaceNumber, uint8_t altSetting) = 0;
  // Current alternate setting of interface 0, or a negative value when unknown.
  virtual int AltSetting() = 0;
  virtual bool IsRemoved() = 0;
  virtual UsbStatus GetDeviceDescriptor(uint8_t out[18]) = 0;
};

// A device as enumeration lists it. path: "\\?\usb#vid_XXXX&pid_XXXX#<location>#{class}",
// the form the SDK keeps as a device interface path.
struct UsbDeviceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string path;
};

// Where devices come from: libusb by default; tests install a simulated bus.
class UsbHost {
 public:
  virtual ~UsbHost() = default;
  // Devices that expose the device interface class given by its text ("{...}").
  virtual std::vector<UsbDeviceInfo> Enumerate(const std::string& classText) = 0;
  // Opens a device interface path, or a driver device file "\\.\<name>".
  virtual UsbStatus Open(const std::string& path, std::unique_ptr<UsbDevice>* out) = 0;
  // Whether a driver device "\\.\<name>" exists.
  virtual bool DriverDeviceExists(const std::string& name) = 0;
};

// The generic USB device interface class.
inline constexpr const char* kUsbDeviceClassText = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

UsbHost& DefaultUsbHost();  // the libusb host unless a test installed another
void SetUsbHost(UsbHost* host);  // nullptr restores the libusb host

}  // namespace usb
