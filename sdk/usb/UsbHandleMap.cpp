/*
 * Shares one open USB device among the users of the same path. acquire opens the device on first
 * use and hands out copies of a counted entry; release finds the entry by its device pointer and
 * closes the device with the last reference. One mutex guards the table.
 */
#include "sdk/usb/UsbHandleMap.h"

#include "platform/win/Utf.h"
#include "sdk/usb/UsbLog.h"

UsbHandleMap& UsbHandleMap::Instance() {
  static UsbHandleMap map;
  return map;
}

UsbHandleEntry UsbHandleMap::acquire(const std::u16string& path, bool shareable) {
  const std::string narrow = win::Utf16ToUtf8(path);
  USB_LOG(LogClassVerbose, "%s: %s, trivial = %d", "acquire", narrow.c_str(), int(shareable));
  std::lock_guard lk(mu_);
  auto it = map_.find(path);
  if (it != map_.end()) {
    UsbHandleEntry& e = it->second;
    // Only a second exclusive user is refused; shareable users may join an exclusive one, and the
    // reverse.
    if (!shareable && !e.shareable) {
      USB_LOG(LogClassVerbose, "%s: busy", "acquire");
      UsbHandleEntry busy;
      busy.error = usb::kErrBusy;
      return busy;
    }
    ++e.references;
    if (!shareable) e.shareable = false;
    USB_LOG(LogClassVerbose, "%s: handle = %p, ref = %hu", "acquire", static_cast<void*>(e.device.get()),
            e.references);
    return e;
  }
  UsbHandleEntry result;
  std::unique_ptr<usb::UsbDevice> dev;
  // Opened with the table locked, so two callers cannot open the same path twice. A failed open is
  // not stored.
  usb::UsbStatus st = usb::DefaultUsbHost().Open(narrow, &dev);
  if (st != usb::UsbStatus::Ok) {
    result.error = usb::UsbStatusToWin32(st);
    USB_LOG(LogClassVerbose, "%s: errno = %u, createfile", "acquire", result.error);
    return result;
  }
  result.device = std::move(dev);
  result.shareable = shareable;
  result.references = 1;
  // The entry's copies share this mutex, so users of one device lock against each other.
  result.lock = std::make_shared<std::recursive_mutex>();
  USB_LOG(LogClassVerbose, "%s: ok, handle = %p", "acquire", static_cast<void*>(result.device.get()));
  map_.emplace(path, result);
  return result;
}

void UsbHandleMap::release(const usb::UsbDevice* device, bool heldExclusively) {
  std::shared_ptr<usb::UsbDevice> last;  // closed after the table is unlocked
  {
    std::lock_guard lk(mu_);
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (it->second.device.get() != device) continue;
      if (it->second.references <= 1) {
        last = std::move(it->second.device);
        map_.erase(it);
      } else {
        --it->second.references;
        // The exclusive holder has left, so another may come.
        if (heldExclusively) it->second.shareable = true;
      }
      break;
    }
  }
}

size_t UsbHandleMap::size() const {
  std::lock_guard lk(mu_);
  return map_.size();
}

uint16_t UsbHandleMap::references(const std::u16string& path) const {
  std::lock_guard lk(mu_);
  auto it = map_.find(path);
  return it == map_.end() ? 0 : it->second.references;
}
