/*
 * Enumerates the devices of one started GenTL producer and keeps a table of them. A pass of
 * loopiface asks the interfaces it may update for device ids and hands each id to newcam, which
 * renews a known entry or has probe open the device, read its description and build a camera
 * record. Entries carry the number of the last pass that saw them, and a sweep at the end of the
 * pass removes those that fell behind. A token per interface keeps a pass off an interface with an
 * open camera, while mu_ guards the table.
 */
#include "sdk/genicam/CtiModule.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/win/AtomicFile.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiCam.h"
#include "sdk/genicam/ProducerFamilies.h"

namespace cti {

namespace fs = std::filesystem;
using namespace gentl;

// Non-negative codes pass through unchanged, so the result can be tested with hr < 0 just like the
// GenTL status. Several errors share one HRESULT, so the mapping can't be reversed, and an
// unlisted error becomes E_FAIL.
HRESULT GenTLToHResult(GC_ERROR status) {
  if (status >= 0) return status;
  switch (status) {
    case GC_ERR_BUSY:
    case GC_ERR_RESOURCE_IN_USE: return HRESULT_FROM_WIN32(170);  // ERROR_BUSY
    case GC_ERR_OUT_OF_MEMORY:
    case GC_ERR_RESOURCE_EXHAUSTED: return E_OUTOFMEMORY;
    case GC_ERR_INVALID_VALUE:
    case GC_ERR_INVALID_INDEX:
    case GC_ERR_BUFFER_TOO_SMALL:
    case GC_ERR_INVALID_ADDRESS:
    case GC_ERR_INVALID_BUFFER:
    case GC_ERR_INVALID_PARAMETER:
    case GC_ERR_INVALID_ID:
    case GC_ERR_INVALID_HANDLE: return E_INVALIDARG;
    case GC_ERR_NOT_AVAILABLE:
    case GC_ERR_NO_DATA: return E_PENDING;
    case GC_ERR_TIMEOUT: return RPC_E_TIMEOUT;
    case GC_ERR_IO: return HRESULT_FROM_WIN32(31);  // ERROR_GEN_FAILURE
    case GC_ERR_ACCESS_DENIED: return E_ACCESSDENIED;
    case GC_ERR_NOT_IMPLEMENTED: return E_NOTIMPL;
    case GC_ERR_NOT_INITIALIZED: return E_UNEXPECTED;
    default: return E_FAIL;
  }
}

// Counts down without going below 0: from the initial 1 the first caller gets the token, and a
// second sees 0 and fails at once instead of waiting. A failed exchange reloads t, so the loop
// tests the fresh value. Each success must be paired with one GiveToken.
bool CtiInterface::TakeToken() {
  int32_t t = token.load();
  while (t > 0)
    if (token.compare_exchange_weak(t, t - 1)) return true;
  return false;
}

namespace {

// Family 1 needs the CameraLink protocol map in GENICAM_CLPROTOCOL's folder; errors are ignored.
void WriteProtocolMap() {
  const char* dir = std::getenv("GENICAM_CLPROTOCOL");
  if (!dir || !*dir) return;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  const fs::path file = fs::path(dir) / "CLProtocolMap.txt";
  const bool exists = fs::exists(file, ec);
  if (ec) return;
  // Only a missing or empty map is written; a file that already has content stays as it is.
  if (exists) {
    const auto size = fs::file_size(file, ec);
    if (ec || size != 0) return;
  }
  win::WriteFileAtomic(file, Family1ProtocolMapLine());
}

}  // namespace

// The initialisers rely on the declaration order of the members: fileName_ is cut from path_, and
// family_ is found from fileName_. No pass can run from this constructor, because probe calls
// shared_from_this, which needs an owning shared_ptr.
CtiModule::CtiModule(uint32_t index, std::string path, void* library, const Functions& fn, void* tl,
                     std::vector<std::shared_ptr<CtiInterface>> ifaces)
    : index_(index),
      path_(std::move(path)),
      fileName_(fs::path(path_).filename().string()),
      family_(FamilyOf(fileName_)),
      library_(library),
      fn_(fn),
      tl_(tl),
      ifaces_(std::move(ifaces)) {
  if (LogDebugOn()) {
    std::string flags;
    for (int f = 1; f <= kFamilyCount; ++f) {
      const char* word = FamilyLogWord(f);
      if (!word) continue;
      if (!flags.empty()) flags += ", ";
      flags += std::string(word) + " = " + (family_ == f ? "1" : "0");
    }
    LogPrint("%s: %s", "CtiModule", flags.c_str());
  }
  if (family_ == 1) {
    WriteProtocolMap();
  } else if (family_ == 3) {
    for (const auto& i : ifaces_) TLWriteEnum(*i);
  }
}

// The order matters: the table is emptied first, then the interfaces close before their transport
// layer, and the library closes last. Only family 0 gets past the table; the other families keep
// their handles open.
void CtiModule::Shutdown() {
  if (LogDebugOn()) LogPrint("%s", "~CtiModule");
  {
    std::lock_guard<std::mutex> lk(mu_);
    table_.clear();
  }
  if (family_ != 0) return;
  for (const auto& i : ifaces_)
    if (fn_.IFClose) fn_.IFClose(i->handle);
  if (fn_.TLClose) fn_.TLClose(tl_);
  if (fn_.GCCloseLib) fn_.GCCloseLib();
}

// Stamps the entries of an interface the pass skips. Without it the sweep would remove devices
// that were simply not asked for.
void CtiModule::refresh(const CtiInterface& iface, uint32_t gen) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& [id, e] : table_)
    if (e->iface->handle == iface.handle) e->generation.store(gen);
}

// With generation_ at 4, this pass stamps what it sees with 5, and the sweep then drops entries
// still at 4 or lower. An interface whose list calls fail stamps nothing, so its entries go as
// well.
bool CtiModule::loopiface() {
  const uint32_t g = generation_.load();
  bool changed = false;
  for (const auto& iface : ifaces_) {
    // CameraLink interfaces are enumerated in the first pass only; an interface with an open
    // camera is not updated. Their entries stay current.
    if ((g != 0 && iface->tltype == "CL") || !iface->TakeToken()) {
      // No token is held on this path: either the CL test cut the condition short or TakeToken
      // failed. It must therefore not reach GiveToken.
      refresh(*iface, g + 1);
      continue;
    }
    GC_ERROR st = fn_.IFUpdateDeviceList(iface->handle, nullptr, GENTL_INFINITE);
    uint32_t count = 0;
    if (st < 0) {
      if (LogErrorOn()) LogPrint("%s: IFUpdateDeviceList, err = %d", "loopiface", st);
    } else if ((st = fn_.IFGetNumDevices(iface->handle, &count)) < 0) {
      if (LogErrorOn()) LogPrint("%s: IFGetNumDevices, err = %d", "loopiface", st);
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        char id[256] = {};
        // IFGetDeviceID uses size as input and output, so it is set anew for each device.
        size_t size = sizeof(id);
        st = fn_.IFGetDeviceID(iface->handle, i, id, &size);
        if (st < 0) {
          if (LogErrorOn()) LogPrint("%s: IFGetDeviceID, err = %d", "loopiface", st);
          continue;
        }
        // Guards against an id that fills the whole buffer, since newcam reads it as a C string.
        id[sizeof(id) - 1] = 0;
        if (newcam(iface, id, g + 1)) changed = true;
      }
    }
    iface->GiveToken();
  }
  // Published before the sweep, so a release that gets the lock first already compares with the
  // new number and may erase a stale entry itself.
  generation_.store(g + 1);
  std::lock_guard<std::mutex> lk(mu_);
  for (auto it = table_.begin(); it != table_.end();) {
    if (it->second->generation.load() < g + 1) {
      it = table_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

bool CtiModule::newcam(const std::shared_ptr<CtiInterface>& iface, const char* producerId, uint32_t gen) {
  // Builds the table key: index 2 and producer id "cam0" give "^2^cam0". Only the low byte of the
  // index goes in.
  std::string id(1, '^');
  id.append(std::to_string(unsigned(uint8_t(index_))));
  id.push_back('^');
  id.append(producerId);
  {
    // The lock is dropped before probe, which talks to the device, so that Entry and release are
    // not held up meanwhile. A refused placeholder is found here too, which is why its description
    // is not read again.
    std::lock_guard<std::mutex> lk(mu_);
    auto it = table_.find(id);
    if (it != table_.end()) {
      it->second->generation.store(gen);
      return false;
    }
  }
  bool refused = false;
  std::shared_ptr<CtiCam> cam = probe(iface, id, producerId, refused);
  std::lock_guard<std::mutex> lk(mu_);
  if (cam) {
    // Stamped before insertion, because a new record starts at generation 0 and would fall to the
    // sweep of this same pass.
    cam->generation.store(gen);
    table_[id] = std::move(cam);
    return true;
  }
  // A refused description stays refused: its placeholder lives on with the device. Any
  // other failure is tried again in the next pass.
  auto placeholder = std::make_shared<CtiCamBase>(id, iface);
  // Left at 0, the placeholder is behind the current pass number, so the sweep removes it and the
  // next pass finds no entry and probes again.
  if (refused) placeholder->generation.store(gen);
  table_[id] = std::move(placeholder);
  return false;
}

// Null with refused still false means a failure to retry: the open, the port, the description text
// or the model table let it down.
std::shared_ptr<CtiCam> CtiModule::probe(const std::shared_ptr<CtiInterface>& iface, const std::string& id,
                                         const char* producerId, bool& refused) {
  DEV_HANDLE dev = nullptr;
  GC_ERROR st = fn_.IFOpenDevice(iface->handle, producerId, DEVICE_ACCESS_READONLY, &dev);
  if (st < 0) {
    if (LogErrorOn()) LogPrint("%s: IFOpenDevice, err = %d", "newcam", st);
    return nullptr;
  }
  std::shared_ptr<CtiCam> cam;
  PORT_HANDLE port = nullptr;
  st = fn_.DevGetPort(dev, &port);
  if (st < 0 || !port) {
    if (LogErrorOn()) LogPrint("%s: DevGetPort, err = %d", "newcam", st);
  } else if (const std::string text = getxml(port); !text.empty()) {
    auto remote = std::make_shared<genicam::TLCamXml>(text, ReadPort(port));
    std::shared_ptr<genicam::TLXml> devModule;
    // For these families the device handle is itself read as a port and may yield a second
    // description; devModule stays null if it does not.
    if (family_ >= 1 && family_ <= 3) {
      const std::string dm = getxml(dev);
      if (!dm.empty())
        devModule = std::make_shared<genicam::TLXml>(
            dm, family_ == 3 ? genicam::GrabberStreamFeatureTable() : genicam::ImageFormatFeatureTable());
    }
    if (remote->status() != S_OK) {
      if (LogErrorOn()) LogPrint("%s: description refused, id = %s", "newcam", id.c_str());
      refused = true;
    } else {
      cam = std::make_shared<CtiCam>(shared_from_this(), iface, id, remote, devModule);
      if (!cam->model) {
        if (LogErrorOn()) LogPrint("%s: model table full, id = %s", "newcam", id.c_str());
        cam.reset();
      } else if (family_ != 3) {
        // Uses the open device handle, so it has to come before DevClose.
        cam->ConnectionConfig(dev);
      }
    }
  }
  fn_.DevClose(dev);
  return cam;
}

void CtiModule::release(const std::string& id) {
  if (LogDebugOn()) LogPrint("%s: id = %s", "release", id.c_str());
  std::lock_guard<std::mutex> lk(mu_);
  auto it = table_.find(id);
  if (it == table_.end()) return;
  it->second->iface->GiveToken();
  // An entry behind the last pass belongs to a device that pass did not see; a current one stays
  // in the table.
  if (it->second->generation.load() < generation_.load()) {
    if (LogDebugOn()) LogPrint("%s: erase, id = %s", "release", id.c_str());
    table_.erase(it);
  }
}

// The caller shares ownership, so the entry stays valid even if a later pass erases it from the
// table. It can be a bare placeholder.
std::shared_ptr<CtiCamBase> CtiModule::Entry(const std::string& id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

void CtiModule::TLWriteEnum(const CtiInterface& iface) {
  const std::string text = getxml(iface.handle);
  if (text.empty()) return;
  const genicam::TLXml xml(text, genicam::LinkConfigFeatureTable());
  if (iface.tltype != "CL") return;
  const genicam::FeatureNode* n = xml.Find("CLLinkConfiguration");
  if (!n) {
    if (LogErrorOn()) LogPrint("%s: notimpl, %s", "TLWriteEnum", "CLLinkConfiguration");
    return;
  }
  if (n->kind != genicam::FeatureKind::Enumeration) {
    if (LogErrorOn()) LogPrint("%s: invalidarg, %s", "TLWriteEnum", "CLLinkConfiguration");
    return;
  }
  // entryNames and entryValues run in parallel, so the index of the name picks the number to
  // write.
  for (size_t i = 0; i < n->entryNames.size(); ++i) {
    if (n->entryNames[i] == "GenCP") {
      genicam::WriteIntegral(WritePort(iface.handle), *n, n->entryValues[i]);
      return;
    }
  }
  if (LogErrorOn()) LogPrint("%s: invalidarg, %s, %s", "TLWriteEnum", "CLLinkConfiguration", "GenCP");
}

// The callable copies the function pointer and the handle instead of this, so it does not depend
// on the module object, but the handle must still be open when it is called.
PortAccess CtiModule::ReadPort(void* handle) const {
  const PGCReadPort fn = fn_.GCReadPort;
  return [fn, handle](uint64_t address, uint8_t* buffer, size_t* count) {
    const GC_ERROR st = fn(handle, address, buffer, count);
    if (st < 0 && LogDebugOn()) LogPrint("%s: err = %d", "CtiReadPort", st);
    return GenTLToHResult(st);
  };
}

PortAccess CtiModule::WritePort(void* handle) const {
  const PGCWritePort fn = fn_.GCWritePort;
  return [fn, handle](uint64_t address, uint8_t* buffer, size_t* count) {
    const GC_ERROR st = fn(handle, address, buffer, count);
    if (st < 0 && LogDebugOn()) LogPrint("%s: err = %d", "CtiWritePort", st);
    return GenTLToHResult(st);
  };
}

}  // namespace cti
