/*
 * Implements libusb entry points on top of a process-wide bus that owns a simulated host, the
 * device records and the state of each transfer. A submitted transfer becomes an asynchronous read
 * on the simulated device, which signals the read's event when it ends. The event handler waits on
 * those events, copies the results into the libusb transfers and runs their callbacks on its own
 * thread. Hot-plug events take a similar path: they are queued under the bus lock and delivered by
 * the event handler of the context that registered for them.
 */
#include "tests/sim/usb/SimLibusb.h"

#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/win/Event.h"

using usb::UsbStatus;

// A context wakes its own event handler for the hot-plug events meant for it.
struct libusb_context {
  win::Event wake{false, false};
};

// Callers hold plain pointers to these records, so a record is moved to the retired list on unplug
// instead of being freed.
struct libusb_device {
  std::shared_ptr<sim::SimUsbCamera> cam;
  std::string path;  // on the private bus that opens it
  uint8_t bus;
  std::vector<uint8_t> ports;
};

struct libusb_device_handle {
  libusb_device* dev;
  std::unique_ptr<usb::UsbDevice> sim;
};

namespace {

// A transfer as the simulated device sees it: one asynchronous read.
struct Xfer {
  usb::UsbAsyncRead read;
  // Has to stay set after the wait, because the event handler tests it again to find out which
  // reads have finished. Submitting resets it.
  win::Event done{true, false};
  // True from a successful submit until the event handler collects the result, so a read that has
  // ended but was not yet handed back still counts.
  bool inFlight = false;
};

// A hot-plug callback of a context, and an event waiting for its context's event handler.
struct Hotplug {
  libusb_context* ctx;
  int handle;
  int events;
  libusb_hotplug_callback_fn fn;
  void* user;
};
// Names its callback by context and handle rather than by pointer, so that delivery can check that
// the registration still exists.
struct PendingHotplug {
  libusb_context* ctx;
  int handle;
  libusb_device* dev;
  libusb_hotplug_event event;
};

struct Bus {
  std::mutex mu;
  sim::SimUsbHost host;  // not installed: it only opens the plugged cameras
  std::vector<std::unique_ptr<libusb_device>> devices, retired;
  // The simulation's state sits beside the public libusb struct, keyed by the transfer's address.
  std::map<libusb_transfer*, std::unique_ptr<Xfer>> transfers;
  win::Event wake{false, false};
  std::vector<Hotplug> hotplugs;
  std::vector<PendingHotplug> pending;
  int nextHotplug = 1;
};

Bus& TheBus() {
  static Bus* b = new Bus;  // lives until the end, like the library's event thread
  return *b;
}

int ErrorOf(UsbStatus s) {
  switch (s) {
    case UsbStatus::Ok:
    // A submitted read normally answers Pending, which for libusb means that the submission
    // succeeded.
    case UsbStatus::Pending: return LIBUSB_SUCCESS;
    case UsbStatus::Timeout: return LIBUSB_ERROR_TIMEOUT;
    case UsbStatus::Stall: return LIBUSB_ERROR_PIPE;
    case UsbStatus::NoDevice: return LIBUSB_ERROR_NO_DEVICE;
    case UsbStatus::Busy: return LIBUSB_ERROR_BUSY;
    case UsbStatus::Access: return LIBUSB_ERROR_ACCESS;
    case UsbStatus::Cancelled: return LIBUSB_ERROR_INTERRUPTED;
    case UsbStatus::Overflow: return LIBUSB_ERROR_OVERFLOW;
    case UsbStatus::NotFound: return LIBUSB_ERROR_NOT_FOUND;
    case UsbStatus::InvalidParam: return LIBUSB_ERROR_INVALID_PARAM;
    case UsbStatus::NotSupported: return LIBUSB_ERROR_NOT_SUPPORTED;
    case UsbStatus::NoMem: return LIBUSB_ERROR_NO_MEM;
    default: return LIBUSB_ERROR_IO;
  }
}

libusb_transfer_status TransferStatusOf(UsbStatus s) {
  switch (s) {
    case UsbStatus::Ok: return LIBUSB_TRANSFER_COMPLETED;
    case UsbStatus::Cancelled: return LIBUSB_TRANSFER_CANCELLED;
    case UsbStatus::Timeout: return LIBUSB_TRANSFER_TIMED_OUT;
    case UsbStatus::Stall: return LIBUSB_TRANSFER_STALL;
    case UsbStatus::NoDevice: return LIBUSB_TRANSFER_NO_DEVICE;
    case UsbStatus::Overflow: return LIBUSB_TRANSFER_OVERFLOW;
    default: return LIBUSB_TRANSFER_ERROR;
  }
}

// Under the bus lock: every callback that asked for the event hears it on its context's thread.
void QueueHotplug(Bus& b, libusb_device* d, libusb_hotplug_event event) {
  for (const Hotplug& h : b.hotplugs)
    if (h.events & event) {
      b.pending.push_back({h.ctx, h.handle, d, event});
      h.ctx->wake.Set();
    }
}

// The bus lock must be held, also for as long as the returned pointer is used, since freeing the
// transfer destroys the entry.
Xfer* Find(libusb_transfer* t) {
  auto it = TheBus().transfers.find(t);
  return it == TheBus().transfers.end() ? nullptr : it->second.get();
}

}  // namespace

namespace sim {

void LibusbPlug(std::shared_ptr<SimUsbCamera> cam, uint8_t bus, std::vector<uint8_t> ports) {
  Bus& b = TheBus();
  std::lock_guard lk(b.mu);
  auto d = std::make_unique<libusb_device>();
  d->path = b.host.Add(cam);
  d->cam = std::move(cam);
  d->bus = bus;
  d->ports = std::move(ports);
  // The pointer queued here stays valid after the move below, which hands over ownership without
  // moving the record.
  QueueHotplug(b, d.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  b.devices.push_back(std::move(d));
}

void LibusbUnplugAll() {
  Bus& b = TheBus();
  std::lock_guard lk(b.mu);
  for (auto& d : b.devices) {
    // The bus lets its cameras go (their threads end with them); a device record stays for
    // handles still open.
    b.host.Remove(d->cam);
    d->cam.reset();
    QueueHotplug(b, d.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    b.retired.push_back(std::move(d));
  }
  b.devices.clear();
}

int LibusbTransfersInFlight() {
  Bus& b = TheBus();
  std::lock_guard lk(b.mu);
  return int(std::count_if(b.transfers.begin(), b.transfers.end(), [](const auto& t) { return t.second->inFlight; }));
}

}  // namespace sim

extern "C" {

// A null ctx creates nothing: there is no default context behind it here.
int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  if (ctx) *ctx = new libusb_context;
  return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
  {
    Bus& b = TheBus();
    std::lock_guard lk(b.mu);
    // Registrations and waiting events go before the context is deleted, because QueueHotplug sets
    // the wake event of each registered context it finds.
    std::erase_if(b.hotplugs, [ctx](const Hotplug& h) { return h.ctx == ctx; });
    std::erase_if(b.pending, [ctx](const PendingHotplug& p) { return p.ctx == ctx; });
  }
  delete ctx;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
  // Wakes a handler through the shared event as well, so a call with a null context still has an
  // effect.
  TheBus().wake.Set();
  if (ctx) ctx->wake.Set();
}

int LIBUSB_CALL libusb_has_capability(uint32_t capability) { return capability == LIBUSB_CAP_HAS_HOTPLUG; }

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor, int product,
                                                 int deviceClass, libusb_hotplug_callback_fn fn, void* user,
                                                 libusb_hotplug_callback_handle* handle) {
  // Every device of the simulated bus matches: the cameras are the only devices on it.
  if (!ctx || !fn || flags != 0 || vendor != LIBUSB_HOTPLUG_MATCH_ANY || product != LIBUSB_HOTPLUG_MATCH_ANY ||
      deviceClass != LIBUSB_HOTPLUG_MATCH_ANY)
    return LIBUSB_ERROR_NOT_SUPPORTED;
  Bus& b = TheBus();
  std::lock_guard lk(b.mu);
  // Handles count up from 1 and are not reused. As flags must be 0, LIBUSB_HOTPLUG_ENUMERATE is
  // refused, and cameras already plugged in cause no arrival event.
  const int h = b.nextHotplug++;
  b.hotplugs.push_back({ctx, h, events, fn, user});
  if (handle) *handle = h;
  return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
  Bus& b = TheBus();
  std::lock_guard lk(b.mu);
  std::erase_if(b.hotplugs, [&](const Hotplug& h) { return h.ctx == ctx && h.handle == handle; });
  // Events already queued for this callback are dropped too, so the next event handling does not
  // deliver them.
  std::erase_if(b.pending, [&](const PendingHotplug& p) { return p.ctx == ctx && p.handle == handle; });
}

// Waits for the first finished read (or a wake) within the time-out and hands every finished
// read back through its callback, on the calling thread as libusb does.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int*) {
  Bus& b = TheBus();
  std::vector<win::Event*> waits{&b.wake};
  if (ctx) waits.push_back(&ctx->wake);
  {
    std::lock_guard lk(b.mu);
    // The wait below uses these event pointers without the lock, so a transfer in flight must stay
    // allocated until its callback has run.
    for (auto& [t, x] : b.transfers)
      if (x->inFlight) waits.push_back(&x->done);
  }
  // A null time-out waits without limit. Parts of a millisecond are cut off: 1 s and 500,000 us
  // give 1500 ms, while 900 us gives 0 and only polls.
  const uint32_t ms = tv ? uint32_t(tv->tv_sec * 1000 + tv->tv_usec / 1000) : win::kInfinite;
  win::Event::WaitAny(waits, ms);
  std::vector<libusb_transfer*> finished;
  {
    std::lock_guard lk(b.mu);
    for (auto& [t, x] : b.transfers) {
      if (!x->inFlight || !x->done.IsSet()) continue;
      // Cleared before the callback runs, so that the callback can submit the same transfer again;
      // submitting refuses one still in flight.
      x->inFlight = false;
      t->status = TransferStatusOf(x->read.status);
      t->actual_length = int(x->read.actual);
      finished.push_back(t);
    }
  }
  std::vector<std::pair<Hotplug, PendingHotplug>> heard;
  {
    std::lock_guard lk(b.mu);
    // Takes every event of this context off the queue, but keeps only those whose callback is
    // still registered. The registration is copied, so the call below does not depend on the list
    // staying unchanged.
    std::erase_if(b.pending, [&](const PendingHotplug& p) {
      if (p.ctx != ctx) return false;
      for (const Hotplug& h : b.hotplugs)
        if (h.ctx == p.ctx && h.handle == p.handle) heard.emplace_back(h, p);
      return true;
    });
  }
  // Callbacks run with the bus unlocked, since submitting, cancelling or freeing a transfer takes
  // the same non-recursive mutex.
  for (libusb_transfer* t : finished) t->callback(t);  // may free the transfer
  for (const auto& [h, p] : heard) h.fn(h.ctx, p.dev, p.event, h.user);
  return LIBUSB_SUCCESS;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
  Bus& b = TheBus();
  std::lock_guard lk(b.mu);
  // One extra slot holds the terminating null, which the returned count leaves out. The entries
  // carry no references; freeing the list deletes just the array.
  auto** out = new libusb_device*[b.devices.size() + 1];
  for (size_t i = 0; i < b.devices.size(); ++i) out[i] = b.devices[i].get();
  out[b.devices.size()] = nullptr;
  *list = out;
  return ssize_t(b.devices.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int) { delete[] list; }

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
  *desc = libusb_device_descriptor{};
  desc->bLength = 18;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->bcdUSB = 0x0200;
  desc->bMaxPacketSize0 = 64;
  // The ids are asked for on each call, so they change when the camera enters or leaves its boot
  // loader.
  desc->idVendor = dev->cam->VendorId();
  desc->idProduct = dev->cam->ProductId();
  desc->bcdDevice = dev->cam->Revision();
  desc->bNumConfigurations = 1;
  return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) { return dev->bus; }

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int len) {
  // A buffer that is too short gets nothing: three ports with len 2 give the overflow error, not
  // the first two ports.
  if (int(dev->ports.size()) > len) return LIBUSB_ERROR_OVERFLOW;
  std::copy(dev->ports.begin(), dev->ports.end(), ports);
  return int(dev->ports.size());
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** out) {
  std::unique_ptr<usb::UsbDevice> simHandle;
  // The host admits one open handle per camera, so a second open returns LIBUSB_ERROR_BUSY until
  // the first is closed.
  const UsbStatus st = TheBus().host.Open(dev->path, &simHandle);
  if (st != UsbStatus::Ok) return ErrorOf(st);
  *out = new libusb_device_handle{dev, std::move(simHandle)};
  return LIBUSB_SUCCESS;
}

// Deleting the handle destroys the simulated one, whose destructor cancels reads still waiting on
// the camera.
void LIBUSB_CALL libusb_close(libusb_device_handle* h) { delete h; }
libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) { return h->dev; }
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return LIBUSB_SUCCESS; }
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) { return LIBUSB_SUCCESS; }
int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) { return LIBUSB_SUCCESS; }

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* h, int iface, int alt) {
  return ErrorOf(h->sim->SetAltSetting(uint8_t(iface), uint8_t(alt)));
}
int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* h, unsigned char endpoint) {
  return ErrorOf(h->sim->ResetPipe(endpoint));
}
int LIBUSB_CALL libusb_reset_device(libusb_device_handle* h) { return ErrorOf(h->sim->ResetPort()); }

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t requestType, uint8_t request, uint16_t value,
                                        uint16_t index, unsigned char* data, uint16_t length, unsigned int timeout) {
  uint32_t n = 0;
  const UsbStatus st = h->sim->Control({requestType, request, value, index, length}, data, &n, timeout);
  // Follows libusb's convention: a count of zero or more on success, a negative error code
  // otherwise.
  return st == UsbStatus::Ok ? int(n) : ErrorOf(st);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                                     int* transferred, unsigned int timeout) {
  uint32_t n = 0;
  const UsbStatus st = h->sim->Write(endpoint, data, uint32_t(length), &n, timeout);
  if (transferred) *transferred = int(n);
  return ErrorOf(st);
}

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
  // The public struct ends in a variable-length array of packet descriptors, so their room is
  // added to the block. A negative count is taken as none.
  const size_t n = sizeof(libusb_transfer) + size_t(std::max(isoPackets, 0)) * sizeof(libusb_iso_packet_descriptor);
  auto* t = static_cast<libusb_transfer*>(std::calloc(1, n));
  if (!t) return nullptr;
  std::lock_guard lk(TheBus().mu);
  TheBus().transfers.emplace(t, std::make_unique<Xfer>());
  return t;
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) {
  if (!t) return;
  {
    std::lock_guard lk(TheBus().mu);
    // The entry goes before the memory does: calloc may return the same address again, and emplace
    // would then keep the old entry instead of making a new one.
    TheBus().transfers.erase(t);
  }
  std::free(t);
}

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
  Bus& b = TheBus();
  Xfer* x;
  {
    // The simulated device only sets the read's event: it never calls back into the bus.
    std::lock_guard lk(b.mu);
    x = Find(t);
    if (!x || x->inFlight) return LIBUSB_ERROR_BUSY;
    // Clears the signal of the previous use; otherwise the handler would take the resubmitted read
    // for a finished one.
    x->done.Reset();
    x->read.buffer = t->buffer;
    x->read.length = uint32_t(t->length);
    x->read.done = &x->done;
    const UsbStatus st = t->dev_handle->sim->SubmitRead(t->endpoint, x->read);
    if (st != UsbStatus::Ok && st != UsbStatus::Pending) return ErrorOf(st);
    // Set while the lock is still held, so a read that finished inside SubmitRead is seen by the
    // handler with both its event and this flag set.
    x->inFlight = true;
  }
  // A handler already waiting built its list without this read; waking it makes the next call
  // include the read's event.
  b.wake.Set();
  return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
  std::lock_guard lk(TheBus().mu);
  Xfer* x = Find(t);
  // A read that has already ended keeps its own result. A successful cancel only starts the
  // ending: the cancelled status still arrives through the callback.
  if (!x || !x->inFlight || x->done.IsSet()) return LIBUSB_ERROR_NOT_FOUND;
  t->dev_handle->sim->Cancel(x->read);
  return LIBUSB_SUCCESS;
}

}  // extern "C"
