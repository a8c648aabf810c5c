// The process-wide table of shared USB device handles: several objects may hold the same
// device interface at once (accessories open shared), one may hold it alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb/UsbDevice.h"

struct UsbHandleEntry {
  std::shared_ptr<usb::UsbDevice> device;  // null in a failed result
  uint32_t error = 0;                      // Windows error of a failed open (170: busy)
  bool shareable = false;                  // no holder has claimed the device alone
  uint16_t references = 0;
  // Held around multi-request sequences by every holder of the device.
  std::shared_ptr<std::recursive_mutex> lock;
};

class UsbHandleMap {
 public:
  static UsbHandleMap& Instance();

  // Opens or shares the device interface at path.
  UsbHandleEntry acquire(const std::u16string& path, bool shareable);
  // Drops one reference of the entry that holds device; the last one closes it. An exclusive
  // holder that leaves makes the entry shareable again.
  void release(const usb::UsbDevice* device, bool heldExclusively);

  size_t size() const;
  uint16_t references(const std::u16string& path) const;

 private:
  mutable std::mutex mu_;
  // Ordered by unsigned 16-bit code units, the shorter string first on a common prefix.
  std::map<std::u16string, UsbHandleEntry> map_;
};
