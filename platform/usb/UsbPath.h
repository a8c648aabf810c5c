// The interface path of a USB device, "\\?\usb#vid_XXXX&pid_XXXX#<location>#<class>", in
// either letter case. One reader for every place that takes such a path apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace usb {

struct UsbPathParts {
  uint16_t vendor = 0, product = 0;
  bool hasLocation = false;  // a '#' followed the product id
  std::string location;      // up to the next '#'
};

// One to four hex digits per id. False when the path does not start in that form.
bool ParseUsbInterfacePath(std::string_view path, UsbPathParts& out);
// The same for a wide path; characters outside ASCII end the parse.
bool ParseUsbInterfacePath(std::u16string_view path, UsbPathParts& out);

}  // namespace usb
