// The process-wide PCIe manager: the cards found at start, a watch thread that probes every
// card not in use for a camera every 3 seconds, the list of attached cameras and the lookup
// of one by its id.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/api/BackendStart.h"
#include "sdk/api/DeviceList.h"
#include "sdk/genicam/PciBase.h"

namespace pci {

struct PciCam;

class PciManager {
 public:
  PciManager(HotplugCallable notify, win::Clock& clock);
  ~PciManager();
  // Shut-down: the watch leaves, then the table (and the files of cards no longer used) and
  // the callback go.
  void Shutdown();
  PciManager(const PciManager&) = delete;
  PciManager& operator=(const PciManager&) = delete;

  void Enum(std::vector<DeviceListEntry>& list);
  std::shared_ptr<PciCam> Find(const std::string& id);
  // Gives the hold of the card with this name back (an open camera's release).
  void ReleaseHold(const std::string& name);

 private:
  struct Entry {
    std::shared_ptr<PciBase> base;
    std::shared_ptr<PciCam> cam;
  };
  void EnumPcie();
  void run();
  // Sleeps in 16 ms steps until ms have passed; false when the manager stops.
  bool wait(uint64_t ms);

  HotplugCallable notify_;
  win::Clock& clock_;
  std::atomic<bool> running_{true};
  std::mutex mu_;  // the manager lock: every entry's camera
  std::map<std::string, Entry> table_;  // fixed after construction but for the cameras
  std::thread thread_;
};

// Appends the attached cameras with a model, in card-name order (nothing when not enabled).
void EnumPciDevices(std::vector<DeviceListEntry>& list);
// By "|<card name>", "sn:<DeviceID>" or "name:<DeviceUserID>"; null when none.
std::shared_ptr<PciCam> FindPciDevice(const std::string& id);
// The running manager, or null.
std::shared_ptr<PciManager> ThePciManager();
// Test hook: destroys the manager and lets the next enabling start it again.
void PciResetForTest();

}  // namespace pci
