// A GenTL producer for tests: interfaces and devices held in memory, scripted through
// FakeGenTLControl. Built twice: as a complete producer and without DSQueueBuffer.
#include "tests/sim/gentl/FakeProducer.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using fakegentl::PortKind;

constexpr int32_t kInvalidHandle = -1006;
constexpr int32_t kInvalidId = -1007;
constexpr int32_t kInvalidIndex = -1017;
constexpr int32_t kInvalidAddress = -1015;
constexpr int32_t kBufferTooSmall = -1016;
constexpr int32_t kAccessDenied = -1005;
constexpr int32_t kNotImplemented = -1003;
constexpr int32_t kInvalidParameter = -1009;

struct Port {
  std::string name;
  std::string url;
  std::map<uint64_t, std::string> regions;
  bool shortReads = false;
};

struct Device {
  std::string id, iface;
  Port remote, module;
  bool openFails = false;
  int open = 0;
};

struct Interface {
  std::string id, tltype;
  Port port;
  bool updateFails = false;
  std::vector<std::string> listed;  // as of the last device-list update
};

int g_tl = 0;

class State final : public fakegentl::Control {
 public:
  std::mutex mu;
  std::deque<Interface> ifaces;
  std::deque<Device> devices;
  std::map<std::string, int32_t> failures;
  std::vector<std::string> calls;

  void Reset() override {
    std::lock_guard<std::mutex> lk(mu);
    ifaces.clear();
    devices.clear();
    failures.clear();
    calls.clear();
  }
  void SetFailure(const std::string& call, int32_t status) override {
    std::lock_guard<std::mutex> lk(mu);
    failures[call] = status;
  }
  void AddInterface(const std::string& id, const std::string& tltype) override {
    std::lock_guard<std::mutex> lk(mu);
    Interface& i = ifaces.emplace_back();
    i.id = id;
    i.tltype = tltype;
    i.port.name = id;
  }
  void AddDevice(const std::string& iface, const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    Device& d = devices.emplace_back();
    d.id = dev;
    d.iface = iface;
    d.remote.name = d.module.name = dev;
  }
  void RemoveDevice(const std::string& dev) override {
    std::lock_guard<std::mutex> lk(mu);
    // Kept in memory (handles stay valid) but no longer on its interface.
    if (Device* d = FindDevice(dev)) d->iface.clear();
  }
  void SetOpenFails(const std::string& dev, bool fails) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Device* d = FindDevice(dev)) d->openFails = fails;
  }
  void SetUpdateFails(const std::string& iface, bool fails) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Interface* i = FindInterface(iface)) i->updateFails = fails;
  }
  void SetUrl(PortKind kind, const std::string& name, const std::string& url) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Port* p = PortOf(kind, name)) p->url = url;
  }
  void SetMemory(PortKind kind, const std::string& name, uint64_t address, const std::string& bytes) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Port* p = PortOf(kind, name)) Write(*p, address, bytes.data(), bytes.size());
  }
  std::string Memory(PortKind kind, const std::string& name, uint64_t address, size_t length) override {
    std::lock_guard<std::mutex> lk(mu);
    std::string out(length, '\0');
    Port* p = PortOf(kind, name);
    if (!p || !Read(*p, address, out.data(), length)) return {};
    return out;
  }
  void SetShortReads(PortKind kind, const std::string& name, bool shortReads) override {
    std::lock_guard<std::mutex> lk(mu);
    if (Port* p = PortOf(kind, name)) p->shortReads = shortReads;
  }
  std::vector<std::string> Calls() override {
    std::lock_guard<std::mutex> lk(mu);
    return calls;
  }
  void ClearCalls() override {
    std::lock_guard<std::mutex> lk(mu);
    calls.clear();
  }
  int OpenDevices() override {
    std::lock_guard<std::mutex> lk(mu);
    int n = 0;
    for (const Device& d : devices) n += d.open;
    return n;
  }

  // ---- used by the exported functions, under mu ----
  Device* FindDevice(const std::string& id) {
    for (Device& d : devices)
      if (d.id == id) return &d;
    return nullptr;
  }
  Interface* FindInterface(const std::string& id) {
    for (Interface& i : ifaces)
      if (i.id == id) return &i;
    return nullptr;
  }
  Port* PortOf(PortKind kind, const std::string& name) {
    if (kind == PortKind::Interface) {
      Interface* i = FindInterface(name);
      return i ? &i->port : nullptr;
    }
    Device* d = FindDevice(name);
    return d ? (kind == PortKind::Remote ? &d->remote : &d->module) : nullptr;
  }
  Interface* AsInterface(void* h) {
    for (Interface& i : ifaces)
      if (&i == h) return &i;
    return nullptr;
  }
  Device* AsOpenDevice(void* h) {
    for (Device& d : devices)
      if (&d == h && d.open > 0) return &d;
    return nullptr;
  }
  // A port handle: an interface, an open device (its module), or an open device's remote port.
  Port* AsPort(void* h) {
    if (Interface* i = AsInterface(h)) return &i->port;
    if (Device* d = AsOpenDevice(h)) return &d->module;
    for (Device& d : devices)
      if (&d.remote == h && d.open > 0) return &d.remote;
    return nullptr;
  }
  int32_t Failure(const char* call) {
    auto it = failures.find(call);
    return it == failures.end() ? 0 : it->second;
  }
  void Log(const std::string& line) { calls.push_back(line); }

  static bool Read(const Port& p, uint64_t address, char* out, size_t n) {
    for (const auto& [start, bytes] : p.regions) {
      if (address < start || address - start > bytes.size() || n > bytes.size() - (address - start)) continue;
      std::memcpy(out, bytes.data() + (address - start), n);
      return true;
    }
    return false;
  }
  static void Write(Port& p, uint64_t address, const char* in, size_t n) {
    for (auto& [start, bytes] : p.regions) {
      if (address < start || address - start > bytes.size() || n > bytes.size() - (address - start)) continue;
      std::memcpy(bytes.data() + (address - start), in, n);
      return;
    }
    p.regions[address] = std::string(in, n);
  }
};

State& S() {
  static State s;  // lives as long as the loaded producer
  return s;
}

std::string Hex(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof(b), "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

int32_t CopyText(const std::string& text, void* buffer, size_t* size) {
  if (!size) return kInvalidParameter;
  if (!buffer) {
    *size = text.size() + 1;
    return 0;
  }
  if (*size < text.size() + 1) return kBufferTooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *size = text.size() + 1;
  return 0;
}

}  // namespace

FAKE_EXPORT fakegentl::Control* FakeGenTLControl() { return &S(); }

FAKE_EXPORT int32_t GCInitLib() {
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log("GCInitLib");
  return S().Failure("GCInitLib");
}

FAKE_EXPORT int32_t GCCloseLib() {
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log("GCCloseLib");
  return 0;
}

FAKE_EXPORT int32_t GCGetInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size) {
  if (type) *type = 1;
  return CopyText(cmd == 2 ? "FakeTL" : cmd == 3 ? "1.0" : "", buffer, size);
}

FAKE_EXPORT int32_t GCReadPort(void* port, uint64_t address, void* buffer, size_t* size) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Port* p = s.AsPort(port);
  if (!p) return kInvalidHandle;
  if (!size || !buffer) return kInvalidParameter;
  s.Log("GCReadPort " + p->name + " " + Hex(address) + " " + std::to_string(*size));
  if (!State::Read(*p, address, static_cast<char*>(buffer), *size)) return kInvalidAddress;
  if (p->shortReads && *size > 0) --*size;
  return 0;
}

FAKE_EXPORT int32_t GCWritePort(void* port, uint64_t address, const void* buffer, size_t* size) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Port* p = s.AsPort(port);
  if (!p) return kInvalidHandle;
  if (!size || !buffer) return kInvalidParameter;
  s.Log("GCWritePort " + p->name + " " + Hex(address) + " " + std::to_string(*size));
  if (int32_t f = s.Failure("GCWritePort")) return f;
  State::Write(*p, address, static_cast<const char*>(buffer), *size);
  return 0;
}

FAKE_EXPORT int32_t GCGetPortURLInfo(void* port, uint32_t index, int32_t cmd, int32_t* type, void* buffer,
                                     size_t* size) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Port* p = s.AsPort(port);
  if (!p) return kInvalidHandle;
  if (index != 0 || cmd != 0) return kInvalidIndex;
  if (type) *type = 1;
  if (p->url.empty()) return kNotImplemented;
  return CopyText(p->url, buffer, size);
}

FAKE_EXPORT int32_t GCRegisterEvent(void*, int32_t, void**) { return kNotImplemented; }
FAKE_EXPORT int32_t GCUnregisterEvent(void*, int32_t) { return kNotImplemented; }
FAKE_EXPORT int32_t EventGetData(void*, void*, size_t*, uint64_t) { return kNotImplemented; }

FAKE_EXPORT int32_t TLOpen(void** tl) {
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log("TLOpen");
  if (int32_t f = S().Failure("TLOpen")) return f;
  *tl = &g_tl;
  return 0;
}

FAKE_EXPORT int32_t TLClose(void* tl) {
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log("TLClose");
  return tl == &g_tl ? 0 : kInvalidHandle;
}

FAKE_EXPORT int32_t TLUpdateInterfaceList(void* tl, uint8_t* changed, uint64_t) {
  if (tl != &g_tl) return kInvalidHandle;
  if (changed) *changed = 0;
  return 0;
}

FAKE_EXPORT int32_t TLGetNumInterfaces(void* tl, uint32_t* n) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  *n = uint32_t(S().ifaces.size());
  return 0;
}

FAKE_EXPORT int32_t TLGetInterfaceID(void* tl, uint32_t index, char* id, size_t* size) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  if (index >= S().ifaces.size()) return kInvalidIndex;
  return CopyText(S().ifaces[index].id, id, size);
}

FAKE_EXPORT int32_t TLGetInterfaceInfo(void* tl, const char* id, int32_t cmd, int32_t* type, void* buffer,
                                       size_t* size) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().FindInterface(id ? id : "");
  if (!i) return kInvalidId;
  if (cmd != 2) return kInvalidParameter;
  if (type) *type = 1;
  return CopyText(i->tltype, buffer, size);
}

FAKE_EXPORT int32_t TLOpenInterface(void* tl, const char* id, void** iface) {
  if (tl != &g_tl) return kInvalidHandle;
  std::lock_guard<std::mutex> lk(S().mu);
  S().Log(std::string("TLOpenInterface ") + (id ? id : ""));
  if (int32_t f = S().Failure("TLOpenInterface")) return f;
  Interface* i = S().FindInterface(id ? id : "");
  if (!i) return kInvalidId;
  *iface = i;
  return 0;
}

FAKE_EXPORT int32_t IFClose(void* iface) {
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().AsInterface(iface);
  S().Log("IFClose " + (i ? i->id : std::string("?")));
  return i ? 0 : kInvalidHandle;
}

FAKE_EXPORT int32_t IFUpdateDeviceList(void* iface, uint8_t* changed, uint64_t) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Interface* i = s.AsInterface(iface);
  if (!i) return kInvalidHandle;
  s.Log("IFUpdateDeviceList " + i->id);
  if (i->updateFails) return -1010;
  std::vector<std::string> now;
  for (const Device& d : s.devices)
    if (d.iface == i->id) now.push_back(d.id);
  if (changed) *changed = now != i->listed;
  i->listed = std::move(now);
  return 0;
}

FAKE_EXPORT int32_t IFGetNumDevices(void* iface, uint32_t* n) {
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().AsInterface(iface);
  if (!i) return kInvalidHandle;
  *n = uint32_t(i->listed.size());
  return 0;
}

FAKE_EXPORT int32_t IFGetDeviceID(void* iface, uint32_t index, char* id, size_t* size) {
  std::lock_guard<std::mutex> lk(S().mu);
  Interface* i = S().AsInterface(iface);
  if (!i) return kInvalidHandle;
  if (index >= i->listed.size()) return kInvalidIndex;
  return CopyText(i->listed[index], id, size);
}

FAKE_EXPORT int32_t IFOpenDevice(void* iface, const char* id, int32_t flags, void** dev) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Interface* i = s.AsInterface(iface);
  if (!i) return kInvalidHandle;
  s.Log("IFOpenDevice " + std::string(id ? id : "") + " " + std::to_string(flags));
  Device* d = s.FindDevice(id ? id : "");
  if (!d || d->iface != i->id) return kInvalidId;
  if (d->openFails) return kAccessDenied;
  ++d->open;
  *dev = d;
  return 0;
}

FAKE_EXPORT int32_t DevGetPort(void* dev, void** port) {
  std::lock_guard<std::mutex> lk(S().mu);
  Device* d = S().AsOpenDevice(dev);
  if (!d) return kInvalidHandle;
  *port = &d->remote;
  return 0;
}

FAKE_EXPORT int32_t DevClose(void* dev) {
  State& s = S();
  std::lock_guard<std::mutex> lk(s.mu);
  Device* d = s.AsOpenDevice(dev);
  if (!d) return kInvalidHandle;
  s.Log("DevClose " + d->id);
  --d->open;
  return 0;
}

FAKE_EXPORT int32_t DevGetDataStreamID(void*, uint32_t, char*, size_t*) { return kNotImplemented; }
FAKE_EXPORT int32_t DevOpenDataStream(void*, const char*, void**) { return kNotImplemented; }
FAKE_EXPORT int32_t DSAnnounceBuffer(void*, void*, size_t, void*, void**) { return kNotImplemented; }
FAKE_EXPORT int32_t DSStartAcquisition(void*, int32_t, uint64_t) { return kNotImplemented; }
FAKE_EXPORT int32_t DSStopAcquisition(void*, int32_t) { return kNotImplemented; }
FAKE_EXPORT int32_t DSClose(void*) { return kNotImplemented; }
#ifndef FAKE_GENTL_NO_QUEUE
FAKE_EXPORT int32_t DSQueueBuffer(void*, void*) { return kNotImplemented; }
#endif
