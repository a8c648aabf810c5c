// USB devices arriving and leaving, from libusb's hot-plug events: a watch with its own libusb
// context and one event thread that reports every change through a callback.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct libusb_context;

namespace usb {

class UsbHotplugWatch {
 public:
  // Called on the watch's own thread: true for a device that arrived, false for one that left.
  using Callback = std::function<void(bool arrived)>;

  UsbHotplugWatch() = default;
  ~UsbHotplugWatch();
  UsbHotplugWatch(const UsbHotplugWatch&) = delete;
  UsbHotplugWatch& operator=(const UsbHotplugWatch&) = delete;

  // False when this system's libusb has no hot-plug events or the watch cannot start.
  bool Start(Callback callback);
  // Ends the thread; no callback runs after Stop returns.
  void Stop();
  bool Running() const { return ctx_ != nullptr; }

 private:
  libusb_context* ctx_ = nullptr;
  int handle_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  Callback callback_;
};

}  // namespace usb
