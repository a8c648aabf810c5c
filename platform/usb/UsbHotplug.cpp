/*
 * Reports USB arrivals and departures by running libusb's event loop on a private thread. Start
 * creates the context, registers OnHotplug and launches the thread; Stop undoes this in reverse
 * order. A non-null ctx_ marks the watch as running, so a second Start is refused and a second
 * Stop does nothing.
 */
#include "platform/usb/UsbHotplug.h"

#include <libusb.h>

#include <sys/time.h>

namespace usb {

namespace {

int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device*, libusb_hotplug_event event, void* user) {
  auto* callback = static_cast<UsbHotplugWatch::Callback*>(user);
  if (*callback) (*callback)(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return 0;  // stay registered
}

}  // namespace

UsbHotplugWatch::~UsbHotplugWatch() { Stop(); }

bool UsbHotplugWatch::Start(Callback callback) {
  if (ctx_) return false;
  if (libusb_init(&ctx_) != 0) {
    ctx_ = nullptr;
    return false;
  }
  callback_ = std::move(callback);
  const auto events = libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  // No enumerate flag is passed, so devices already plugged in are not reported. libusb keeps the
  // address of callback_, which must therefore be filled first.
  if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) ||
      libusb_hotplug_register_callback(ctx_, events, libusb_hotplug_flag(0), LIBUSB_HOTPLUG_MATCH_ANY,
                                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, &callback_,
                                       &handle_) != LIBUSB_SUCCESS) {
    libusb_exit(ctx_);
    ctx_ = nullptr;
    callback_ = nullptr;
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      timeval tv{1, 0};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
  });
  return true;
}

void UsbHotplugWatch::Stop() {
  if (!ctx_) return;
  stop_ = true;
  libusb_interrupt_event_handler(ctx_);
  // Joined before callback_ is cleared, as the thread may still be calling it. For the same reason
  // Stop must not be called from the callback.
  if (thread_.joinable()) thread_.join();
  libusb_hotplug_deregister_callback(ctx_, handle_);
  libusb_exit(ctx_);
  ctx_ = nullptr;
  callback_ = nullptr;
}

}  // namespace usb
