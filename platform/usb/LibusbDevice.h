// UsbDevice and UsbHost over libusb-1.0: synchronous control transfers, asynchronous bulk
// reads completed by one event thread per process.
#pragma once

#include "platform/usb/UsbDevice.h"

namespace usb {

UsbHost& LibusbHost();

// "\\?\usb#vid_XXXX&pid_XXXX#<bus>-<port>[.<port>...]#<class>" for a device on the bus.
std::string LibusbPath(uint16_t vid, uint16_t pid, uint8_t bus, const uint8_t* ports, int portCount,
                       const std::string& classText);

}  // namespace usb
