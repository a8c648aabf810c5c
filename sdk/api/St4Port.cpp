/*
 * Keeps one guide connection for the whole process, either a bare USB backend or an HID device,
 * with every exported call serialised by one mutex. Connecting tries the listed ST4-capable models
 * first and turns to HID only when none of them opens. The guide and state calls then go to
 * whichever slot is filled and answer 0 when both are empty.
 */
#include "sdk/api/St4Port.h"

#include <hidapi.h>

#include <atomic>
#include <mutex>

#include "sdk/api/Enumerate.h"
#include "sdk/usb/Usb.h"

namespace st4 {
namespace {

class HidapiGuide : public HidGuide {
 public:
  explicit HidapiGuide(hid_device* d) : d_(d) {}
  ~HidapiGuide() override { hid_close(d_); }
  // hidapi returns the number of bytes written or -1, so any count from zero up means the device
  // took the report.
  bool SetOutputReport(const uint8_t* report, size_t length) override { return hid_write(d_, report, length) >= 0; }
  bool GetInputReport(uint8_t* report, size_t length) override {
    return hid_get_input_report(d_, report, length) >= 0;
  }

 private:
  hid_device* d_;
};

class HidapiHost : public HidHost {
 public:
  std::vector<std::string> Paths(uint16_t vendorId, uint16_t productId) override {
    std::vector<std::string> out;
    if (!Init()) return out;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* i = list; i; i = i->next)
      if (i->path) out.emplace_back(i->path);
    // The paths were copied into strings above, because this call frees the ones in the list.
    hid_free_enumeration(list);
    return out;
  }
  std::unique_ptr<HidGuide> Open(const std::string& path) override {
    if (!Init()) return nullptr;
    hid_device* d = hid_open_path(path.c_str());
    if (!d) return nullptr;
    return std::make_unique<HidapiGuide>(d);
  }

 private:
  static bool Init() {
    // Runs hid_init once per process and keeps its result: after a failure Paths stays empty and
    // Open gives null.
    static const bool ok = hid_init() == 0;
    return ok;
  }
};

std::atomic<HidHost*> g_host{nullptr};

HidHost& Host() {
  static HidapiHost hidapi;
  HidHost* h = g_host.load();
  return h ? *h : hidapi;
}

// At most one of the two is held. Callers are expected one at a time; the lock keeps a
// second caller from seeing a half-released slot all the same.
std::mutex g_mu;
std::unique_ptr<CUsb> g_usb;
std::unique_ptr<HidGuide> g_hid;

constexpr unsigned kMaxDirection = 3;
constexpr uint8_t kGuideReport = 3;
constexpr uint8_t kStateReport = 5;

// Only the first matching device listed is tried.
bool ConnectHid() {
  const std::vector<std::string> paths = Host().Paths(kHidGuideVendorId, kHidGuideProductId);
  if (paths.empty()) return false;
  g_hid = Host().Open(paths.front());
  return g_hid != nullptr;
}

}  // namespace

void SetHidHostForTest(HidHost* host) { g_host.store(host); }

}  // namespace st4

using namespace st4;

NEMBRA_EXPORT int DllST4Connect(int connect) {
  std::lock_guard lk(g_mu);
  if (!connect) {
    if (g_usb)
      g_usb.reset();  // releases the handle and its reference
    else
      g_hid.reset();
    return 1;
  }
  // A second connect keeps the existing connection and reports success without looking at the
  // devices again.
  if (g_usb || g_hid) return 1;
  for (const DeviceListEntry& e : BuildDeviceList(ListVariant::All)) {
    if (!e.model || !(e.model->flag & FLAG_ST4)) continue;
    auto usb = std::make_unique<CUsb>(nullptr, e.id);
    // On failure the unique_ptr destroys this backend and the loop tries the next listed device.
    if (FAILED(usb->NewHandle())) continue;
    g_usb = std::move(usb);
    return 1;
  }
  return ConnectHid() ? 1 : 0;
}

// Directions beyond the four of the port would become unrelated request codes.
NEMBRA_EXPORT int DllST4PlusGuide(unsigned direction, unsigned duration) {
  std::lock_guard lk(g_mu);
  if (g_usb) {
    if (direction > kMaxDirection) return E_INVALIDARG;
    return g_usb->ST4PlusGuide(direction, duration);
  }
  if (g_hid) {
    if (direction > kMaxDirection) return 0;
    // The duration goes out low byte first. Direction 2 with duration 500 (0x01F4) gives the bytes
    // 3, 0x84, 0xF4, 0x01.
    const uint8_t report[4] = {kGuideReport, uint8_t(0x82 + direction), uint8_t(duration & 0xFF),
                               uint8_t((duration >> 8) & 0xFF)};
    return g_hid->SetOutputReport(report, sizeof report) ? 1 : 0;
  }
  return 0;
}

NEMBRA_EXPORT int DllST4PlusGuideState() {
  std::lock_guard lk(g_mu);
  if (g_usb) return g_usb->ST4PlusGuideState() == 1 ? 1 : 0;
  if (g_hid) {
    // The request id must be in byte 0 before the read; the answer is taken from byte 1.
    uint8_t report[2] = {kStateReport, 0};
    return g_hid->GetInputReport(report, sizeof report) && report[1] != 0 ? 1 : 0;
  }
  return 0;
}
