// The process-wide GigE device manager: discovery on every adapter, the camera map, expiry,
// host notification, and the loop thread that drives every control channel.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/api/DeviceList.h"
#include "sdk/gige/GCam.h"
#include "sdk/gige/GIpc.h"
#include "sdk/gige/GNet.h"

namespace gige {

// What a manager is built against. The defaults are the real machine; tests inject loopback
// adapters and targets, a fake clock and their own interprocess names.
struct MngrEnv {
  NetEnv net;
  win::Clock* clock = nullptr;  // null: the default clock
  std::string ipcTag;           // suffix of the shared object names
};

class GMngr : public GQueue {
 public:
  explicit GMngr(std::function<void()> hotplug, MngrEnv env = {});
  ~GMngr() override;
  // Ends the loop and notification threads and lets the cameras go; the object stays valid
  // for whoever still holds it. Not from the manager's own threads.
  void Shutdown();

  std::shared_ptr<GCam> FindCamera(const std::string& id);
  std::shared_ptr<GCam> FindBySn(const std::string& sn);
  std::shared_ptr<GCam> FindByIp(const std::string& ip);
  std::shared_ptr<GCam> FindByName(const std::string& name);
  std::vector<std::shared_ptr<GCam>> Cameras();
  std::vector<std::shared_ptr<GAdapter>> Adapters();

  // Manager request to a camera without connection, through its adapter. timeoutMs 0: the
  // manager's own time-out.
  HRESULT put(std::shared_ptr<GCmd> c, GCam& cam, uint16_t timeoutMs = 0);
  void wake();
  uint8_t NextConnectionId();
  bool SetHotplugIfNone(std::function<void()> hotplug);
  bool hasHotplug() const { return hasCallback_.load(); }
  // What the notification thread does on an address change: count it and wake the loop.
  void NotifyNetworkChange();
  SharedCounter& counter() { return counter_; }
  GlobalStop& globalStop() { return gstop_; }
  const NetEnv& net() const { return env_.net; }
  uint64_t passes() const { return passes_.load(); }
  // What the cameras keep of the manager (emptied by Shutdown).
  std::shared_ptr<GMngrLink> link() const { return link_; }

 private:
  void loop();
  void initloop();
  void notifyloop();
  void notifyproc();
  void CheckGlobalStop();
  void cleanadapter(bool retry);
  void broadcast();
  void discovery(const uint8_t* d, size_t n, const std::shared_ptr<GAdapter>& a, const sockaddr_in& from);
  void next();
  void send(const GCmd& c);
  void NotifyHost();
  void AddAdapter(const std::shared_ptr<GAdapter>& a, const char* who);

  MngrEnv env_;
  std::shared_ptr<GMngrLink> link_ = std::make_shared<GMngrLink>();
  std::function<void()> hotplug_;
  std::mutex hotplugMu_;
  std::atomic<bool> hasCallback_{false};
  std::atomic<bool> running_{true};
  int wake_ = -1;
  std::mutex adaptersMu_;
  std::list<std::shared_ptr<GAdapter>> adapters_;
  std::map<std::string, std::shared_ptr<GCam>> cams_;
  std::thread loopThread_, notifyThread_;
  int notifyStop_ = -1;  // eventfd that ends the notification thread
  std::mutex shutdownMu_;
  std::atomic<uint32_t> notifyCount_{0};
  SharedCounter counter_;
  GlobalStop gstop_;
  std::atomic<bool> stop_{false};
  uint32_t lastBroadcast_ = 0;
  std::atomic<uint64_t> passes_{0};
};

// Backend start (first call, or the first after a gige_fini) or late hot-plug registration;
// 1 when nothing was done.
HRESULT gige_init(const char* options, std::function<void()> hotplug);
void gige_fini();
// The running manager; a user keeps it alive, a gige_fini meanwhile only lets it go.
std::shared_ptr<GMngr> TheManager();
// Environment the next first gige_init uses (tests in child processes).
void SetInitEnv(const MngrEnv& env);
// "127.x.y.z:port" (loopback only): discovery through one loopback adapter to that address.
bool SimTargetFromText(const char* text, MngrEnv& env);

void EnumGigeDevices(std::vector<DeviceListEntry>& list);
HRESULT FindGigeDevice(const char16_t* id, std::string& ipOut);

}  // namespace gige
