// One started GenTL producer: its bound functions, transport layer, interfaces and device
// table, and the enumeration pass that keeps the table current.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"
#include "sdk/genicam/GenTL.h"
#include "sdk/genicam/TLXml.h"

namespace cti {

using genicam::PortAccess;

HRESULT GenTLToHResult(gentl::GC_ERROR status);

struct CtiInterface {
  void* handle = nullptr;
  std::string id;
  std::string tltype;  // as the producer reports it, e.g. "CL" or "CXP"
  // Taken by an enumeration pass while it updates the device list, and by an open camera.
  std::atomic<int32_t> token{1};

  bool TakeToken();
  void GiveToken() { token.fetch_add(1); }
};

// A device-table entry. A bare one is the placeholder of a failed probe: kept while the
// device stays listed when its description was refused, else only until the pass ends.
struct CtiCamBase {
  CtiCamBase(std::string deviceId, std::shared_ptr<CtiInterface> iface)
      : id(std::move(deviceId)), iface(std::move(iface)) {}
  virtual ~CtiCamBase() = default;

  std::string id;  // "^<module index>^<producer device id>"
  std::shared_ptr<CtiInterface> iface;
  std::atomic<uint32_t> generation{0};
};

struct CtiCam;

class CtiModule : public std::enable_shared_from_this<CtiModule> {
 public:
  CtiModule(uint32_t index, std::string path, void* library, const gentl::Functions& fn, void* tl,
            std::vector<std::shared_ptr<CtiInterface>> ifaces);
  // Empties the device table; closes the producer unless its family is left open.
  void Shutdown();

  // One enumeration pass; true when an entry was added or removed.
  bool loopiface();
  // Registers a device id seen in a pass with generation gen; true when a device was added.
  bool newcam(const std::shared_ptr<CtiInterface>& iface, const char* producerId, uint32_t gen);
  // The camera of this id was closed: gives its interface's token back, drops a stale entry.
  void release(const std::string& id);
  // The description behind a port's location URL; empty when there is none.
  std::string getxml(void* port) const;
  // Family 3: the CameraLink link setting of one interface.
  void TLWriteEnum(const CtiInterface& iface);

  // Port callables over a handle of this producer.
  PortAccess ReadPort(void* handle) const;
  PortAccess WritePort(void* handle) const;

  uint32_t index() const { return index_; }
  int family() const { return family_; }
  const std::string& path() const { return path_; }
  void* library() const { return library_; }
  const gentl::Functions& fn() const { return fn_; }
  const std::vector<std::shared_ptr<CtiInterface>>& interfaces() const { return ifaces_; }
  uint32_t generation() const { return generation_.load(); }

  // Copies of the listed devices' entries, and lookups, under the module lock.
  template <typename F>
  void ForEachEntry(F&& f) {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& [id, e] : table_) f(id, e);
  }
  std::shared_ptr<CtiCamBase> Entry(const std::string& id);

 private:
  // The camera of a device, or null; refused is set when the device's description was read
  // but is unusable (it is not read again while the device stays).
  std::shared_ptr<CtiCam> probe(const std::shared_ptr<CtiInterface>& iface, const std::string& id,
                                const char* producerId, bool& refused);
  void refresh(const CtiInterface& iface, uint32_t gen);

  uint32_t index_;
  std::string path_;
  std::string fileName_;
  int family_;
  void* library_;
  gentl::Functions fn_;
  void* tl_;
  std::vector<std::shared_ptr<CtiInterface>> ifaces_;
  std::atomic<uint32_t> generation_{0};
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<CtiCamBase>> table_;
};

}  // namespace cti
