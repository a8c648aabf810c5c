/*
 * Finds USB devices by interface path and moves data to and from them through libusb. Enumerate
 * writes a path for each device it can describe, and Open takes such a path apart and looks for
 * the same ids at the same bus and ports. Control and Write block, while SubmitRead queues a
 * transfer that OnDone finishes during libusb's event handling. The set of queued reads is shared
 * between these threads under mu_, and the destructor waits for it to empty.
 */
#include "platform/usb/LibusbDevice.h"

#include <libusb.h>

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "platform/usb/UsbPath.h"

namespace usb {
namespace {

// One libusb context for the process and the thread that completes asynchronous transfers.
class Context {
 public:
  // After a failed init ctx_ stays null and no thread starts; Enumerate then lists nothing and
  // Open reports NotFound.
  Context() {
    if (libusb_init(&ctx_) != 0) {
      ctx_ = nullptr;
      return;
    }
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        // The wait is 100000 microseconds, so the loop looks at stop_ about every 0.1 s even when
        // no event comes.
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      }
    });
  }
  ~Context() {
    if (!ctx_) return;
    // stop_ is set before the wake-up so that the woken loop sees it, and the thread is joined
    // before libusb_exit because it still uses ctx_.
    stop_ = true;
    libusb_interrupt_event_handler(ctx_);
    thread_.join();
    libusb_exit(ctx_);
  }
  libusb_context* get() const { return ctx_; }

 private:
  libusb_context* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Context& Ctx() {
  static Context c;
  return c;
}

// Bus 2 with ports 1 and 4 gives "2-1.4". Open compares this text with the location in a path, so
// it must keep the form LibusbPath writes.
std::string LocationOf(libusb_device* dev) {
  uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, 8);
  std::string s = std::to_string(libusb_get_bus_number(dev)) + "-";
  for (int i = 0; i < n; ++i) {
    if (i) s += '.';
    s += std::to_string(ports[i]);
  }
  return s;
}

class LibusbDevice final : public UsbDevice {
 public:
  LibusbDevice(libusb_device_handle* h, bool claimed) : h_(h), claimed_(claimed) {}
  ~LibusbDevice() override {
    // Every queued read ends before the handle closes.
    std::unique_lock lk(mu_);
    // Cancelling only requests the end of a read. The wait gives up mu_ so that OnDone can take it
    // and remove each entry, so the device must not be destroyed from inside a completion.
    for (Pending* p : pending_) libusb_cancel_transfer(p->xfer);
    cv_.wait(lk, [this] { return pending_.empty(); });
    lk.unlock();
    if (claimed_) libusb_release_interface(h_, 0);
    libusb_close(h_);
  }

  UsbStatus Control(const UsbSetup& s, uint8_t* data, uint32_t* transferred, uint32_t timeoutMs) override {
    int r = libusb_control_transfer(h_, s.requestType, s.request, s.value, s.index, data, s.length, timeoutMs);
    // libusb returns a byte count or a negative error. Any count becomes Ok, so a short transfer
    // shows only in transferred.
    if (transferred) *transferred = r >= 0 ? uint32_t(r) : 0;
    return Note(UsbStatusFromLibusbError(r));
  }

  UsbStatus SubmitRead(uint8_t endpoint, UsbAsyncRead& read) override {
    libusb_transfer* x = libusb_alloc_transfer(0);
    if (!x) return UsbStatus::NoMem;
    auto* p = new Pending{this, &read, x, endpoint};
    // Timeout 0 means no time limit: without data or an error, the read stays queued until it is
    // cancelled.
    libusb_fill_bulk_transfer(x, h_, endpoint, read.buffer, int(read.length), &LibusbDevice::OnDone, p, 0);
    read.actual = 0;
    read.inFlight = true;
    // Held over both submit and insert. A read may complete at once, and OnDone must find its
    // entry in pending_; otherwise the insert would come after the erase and leave a deleted
    // record in the set.
    std::lock_guard lk(mu_);
    int r = libusb_submit_transfer(x);
    if (r != 0) {
      read.inFlight = false;
      libusb_free_transfer(x);
      delete p;
      return Note(UsbStatusFromLibusbError(r));
    }
    pending_.insert(p);
    return UsbStatus::Pending;
  }

  void Cancel(UsbAsyncRead& read) override {
    std::lock_guard lk(mu_);
    for (Pending* p : pending_)
      if (p->read == &read) libusb_cancel_transfer(p->xfer);
  }

  UsbStatus Write(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t* written,
                  uint32_t timeoutMs) override {
    int done = 0;
    // The mask clears the direction bit, so 0x82 is written as endpoint 0x02. libusb uses one
    // function for both directions, hence the const_cast; an OUT transfer only reads the buffer.
    int r = libusb_bulk_transfer(h_, endpoint & 0x7F, const_cast<uint8_t*>(data), int(length), &done, timeoutMs);
    // Reported after an error too, since a timed-out write may have sent part of the data.
    if (written) *written = uint32_t(done);
    return Note(UsbStatusFromLibusbError(r));
  }

  UsbStatus AbortPipe(uint8_t endpoint) override {
    std::lock_guard lk(mu_);
    for (Pending* p : pending_)
      if (p->endpoint == endpoint) libusb_cancel_transfer(p->xfer);
    return UsbStatus::Ok;
  }

  UsbStatus ResetPipe(uint8_t endpoint) override { return Note(UsbStatusFromLibusbError(libusb_clear_halt(h_, endpoint))); }
  UsbStatus ResetPort() override { return Note(UsbStatusFromLibusbError(libusb_reset_device(h_))); }

  UsbStatus SetAltSetting(uint8_t iface, uint8_t alt) override {
    UsbStatus s = Note(UsbStatusFromLibusbError(libusb_set_interface_alt_setting(h_, iface, alt)));
    // Only an accepted change is remembered; AltSetting answers from this copy without asking the
    // device.
    if (s == UsbStatus::Ok) alt_ = alt;
    return s;
  }
  int AltSetting() override { return alt_; }

  // Turns true once some call or read has ended with NoDevice, so unplugging an idle device is not
  // noticed here until the next use.
  bool IsRemoved() override { return removed_.load(); }

  UsbStatus GetDeviceDescriptor(uint8_t out[18]) override {
    libusb_device_descriptor d;
    int r = libusb_get_device_descriptor(libusb_get_device(h_), &d);
    if (r != 0) return Note(UsbStatusFromLibusbError(r));
    // libusb keeps the 16-bit fields in host order; they are split back into the little-endian
    // bytes of the wire format, so 0x1234 becomes 0x34, 0x12.
    const uint8_t b[18] = {d.bLength, d.bDescriptorType, uint8_t(d.bcdUSB), uint8_t(d.bcdUSB >> 8),
                           d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0,
                           uint8_t(d.idVendor), uint8_t(d.idVendor >> 8), uint8_t(d.idProduct),
                           uint8_t(d.idProduct >> 8), uint8_t(d.bcdDevice), uint8_t(d.bcdDevice >> 8),
                           d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations};
    std::copy(b, b + 18, out);
    return UsbStatus::Ok;
  }

 private:
  struct Pending {
    LibusbDevice* dev;
    UsbAsyncRead* read;
    libusb_transfer* xfer;
    uint8_t endpoint;
  };

  // Runs on whichever thread is handling libusb events. That can also be a thread waiting inside
  // Control or Write, so mu_ must not be held across those synchronous transfers.
  static void LIBUSB_CALL OnDone(libusb_transfer* x) {
    auto* p = static_cast<Pending*>(x->user_data);
    LibusbDevice* dev = p->dev;
    UsbAsyncRead* read = p->read;
    read->status = dev->Note(UsbStatusFromLibusbTransfer(x->status));
    read->actual = uint32_t(x->actual_length);
    libusb_free_transfer(x);
    {
      // Under the lock: the closing device may go as soon as it sees no read pending.
      std::lock_guard lk(dev->mu_);
      dev->pending_.erase(p);
      read->inFlight = false;
      // The last use of the read record: once the event is set, its owner may release it.
      if (read->done) read->done->Set();
      dev->cv_.notify_all();
    }
    delete p;
  }

  // Status results pass through here so that a lost device is remembered; removed_ is never
  // cleared again.
  UsbStatus Note(UsbStatus s) {
    if (s == UsbStatus::NoDevice) removed_ = true;
    return s;
  }

  libusb_device_handle* h_;
  bool claimed_;
  int alt_ = 0;
  std::atomic<bool> removed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<Pending*> pending_;
};

// The location "<bus>-<ports>" follows the ids: a path without it names no device.
bool ParsePath(const std::string& path, uint16_t* vid, uint16_t* pid, std::string* location) {
  UsbPathParts parts;
  if (!ParseUsbInterfacePath(std::string_view(path), parts) || !parts.hasLocation) return false;
  *vid = parts.vendor;
  *pid = parts.product;
  *location = std::move(parts.location);
  return true;
}

class Host final : public UsbHost {
 public:
  std::vector<UsbDeviceInfo> Enumerate(const std::string& classText) override {
    std::vector<UsbDeviceInfo> out;
    // Every device on Linux is reached as a generic USB device.
    if (strcasecmp(classText.c_str(), kUsbDeviceClassText) != 0 || !Ctx().get()) return out;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(Ctx().get(), &list);
    // A failed listing gives a negative n, which skips the loop and leaves the result empty.
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
      uint8_t ports[8];
      int pc = libusb_get_port_numbers(list[i], ports, 8);
      out.push_back({d.idVendor, d.idProduct,
                     LibusbPath(d.idVendor, d.idProduct, libusb_get_bus_number(list[i]), ports, pc < 0 ? 0 : pc,
                                classText)});
    }
    if (list) libusb_free_device_list(list, 1);
    return out;
  }

  UsbStatus Open(const std::string& path, std::unique_ptr<UsbDevice>* out) override {
    uint16_t vid, pid;
    std::string location;
    // The maker's camera driver has no counterpart here: its device files never exist.
    if (!ParsePath(path, &vid, &pid, &location) || !Ctx().get()) return UsbStatus::NotFound;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(Ctx().get(), &list);
    UsbStatus st = UsbStatus::NotFound;
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d;
      // Ids alone cannot tell two cameras of the same model apart, so the location must match as
      // well.
      if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != vid || d.idProduct != pid ||
          LocationOf(list[i]) != location)
        continue;
      libusb_device_handle* h = nullptr;
      int r = libusb_open(list[i], &h);
      if (r != 0) {
        // The search ends at the matching device, and its error replaces NotFound, so the caller
        // can tell a busy or forbidden device from an absent one.
        st = UsbStatusFromLibusbError(r);
        break;
      }
      // Must come before the claim: libusb then detaches a kernel driver when claiming the
      // interface and reattaches it on release, where the platform supports this.
      libusb_set_auto_detach_kernel_driver(h, 1);
      r = libusb_claim_interface(h, 0);
      if (r != 0) {
        // No LibusbDevice owns the handle yet, so it is closed here.
        libusb_close(h);
        st = UsbStatusFromLibusbError(r);
        break;
      }
      *out = std::make_unique<LibusbDevice>(h, true);
      st = UsbStatus::Ok;
      break;
    }
    // Drops the list's reference to each device; an open handle holds its own, so the new device
    // stays valid.
    if (list) libusb_free_device_list(list, 1);
    return st;
  }

  bool DriverDeviceExists(const std::string&) override { return false; }
};

// Not owned: an installed host must outlive its use.
std::atomic<UsbHost*> g_host{nullptr};

}  // namespace

std::string LibusbPath(uint16_t vid, uint16_t pid, uint8_t bus, const uint8_t* ports, int portCount,
                       const std::string& classText) {
  char head[64];
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#%u-", vid, pid, unsigned(bus));
  std::string s = head;
  for (int i = 0; i < portCount; ++i) {
    if (i) s += '.';
    s += std::to_string(ports[i]);
  }
  return s + "#" + classText;
}

UsbHost& LibusbHost() {
  static Host h;
  return h;
}

UsbHost& DefaultUsbHost() {
  UsbHost* h = g_host.load();
  return h ? *h : LibusbHost();
}

void SetUsbHost(UsbHost* host) { g_host = host; }

}  // namespace usb
