// The process-wide GenTL manager: finds and starts the producers, and keeps every module's
// device table current on its scan thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Clock.h"
#include "sdk/api/BackendStart.h"
#include "sdk/api/DeviceList.h"
#include "sdk/genicam/CtiModule.h"

namespace cti {

struct CtiCam;

// The producer files: the given paths (up to the first null or empty one), else the known
// producer names in each directory of GENICAM_GENTL64_PATH (':'-separated; directories
// normalised, duplicates dropped, visited in path order).
std::vector<std::string> ProducerPaths(const char16_t* const* given);

class CtiManager {
 public:
  CtiManager(std::vector<std::string> paths, HotplugCallable notify, win::Clock& clock);
  ~CtiManager();
  // Shut-down (once): the scan thread leaves, then every module empties its device table and
  // closes its producer. A caller that still holds the manager finds no devices.
  void Shutdown();
  CtiManager(const CtiManager&) = delete;
  CtiManager& operator=(const CtiManager&) = delete;

  bool ready() const { return ready_.load(std::memory_order_acquire); }
  void Enum(std::vector<DeviceListEntry>& list);
  std::shared_ptr<CtiCam> Find(const std::string& id);
  // Modules in index order (empty until ready).
  std::vector<std::shared_ptr<CtiModule>> Modules();

 private:
  void run();
  void init(const std::string& path);
  // Sleeps in 16 ms steps until ms have passed since start; false when stopped.
  bool wait(uint64_t start, uint64_t ms);

  HotplugCallable notify_;
  std::vector<std::string> paths_;
  win::Clock& clock_;
  std::vector<std::shared_ptr<CtiModule>> modules_;
  std::atomic<bool> running_{true};
  std::atomic<bool> ready_{false};
  std::atomic<bool> shutDown_{false};
  std::mutex mu_;
  std::thread thread_;
};

// Appends the listed GenTL devices (nothing before the manager is ready).
void EnumCtiDevices(std::vector<DeviceListEntry>& list);
// By "^<module>^<device>", "sn:<serial>" or "name:<user id>"; null when none.
std::shared_ptr<CtiCam> FindCtiCam(const std::string& id);
// The running manager, or null. The caller's reference keeps it alive across a shut-down.
std::shared_ptr<CtiManager> TheCtiManager();
// Test hook: destroys the manager and lets the next cticam_init start again.
void CtiResetForTest();

}  // namespace cti
