// The stand-alone ST4 guide port: a guide-capable USB camera opened as a bare device, or a
// separate HID guide device. One connection per process, independent of open cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

namespace st4 {

// The HID guide device's vendor and product id.
constexpr uint16_t kHidGuideVendorId = 0x10C4;
constexpr uint16_t kHidGuideProductId = 0x82CD;

// One open HID guide device.
class HidGuide {
 public:
  virtual ~HidGuide() = default;
  // Output report (first byte the report id); true when the device took it.
  virtual bool SetOutputReport(const uint8_t* report, size_t length) = 0;
  // Input report with the id in report[0]; true when it was read.
  virtual bool GetInputReport(uint8_t* report, size_t length) = 0;
};

// Where HID devices come from: hidapi (hidraw) unless a test installs another.
class HidHost {
 public:
  virtual ~HidHost() = default;
  // Paths of the present devices with this vendor and product id, in listing order.
  virtual std::vector<std::string> Paths(uint16_t vendorId, uint16_t productId) = 0;
  // Null when the path does not open.
  virtual std::unique_ptr<HidGuide> Open(const std::string& path) = 0;
};

// Test hook: another HID host (null restores hidapi).
void SetHidHostForTest(HidHost* host);

}  // namespace st4

NEMBRA_EXPORT int DllST4Connect(int connect);
NEMBRA_EXPORT int DllST4PlusGuide(unsigned direction, unsigned duration);
NEMBRA_EXPORT int DllST4PlusGuideState();
