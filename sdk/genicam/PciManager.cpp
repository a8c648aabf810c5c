/*
 * Keeps the table of PCIe cards and a thread that makes or drops each card's camera as the card
 * starts or stops answering. Construction opens the register interfaces and fills the table, and
 * the thread starts only if a card was found. After that the set of cards is fixed until Shutdown,
 * so the thread walks it without a lock and takes mu_ just for the camera pointers that Enum and
 * Find read. A separate lock, g_mu, guards the pointer to the running manager, and callers work on
 * their own shared reference to it.
 */
#include "sdk/genicam/PciManager.h"

#include "sdk/base/Log.h"
#include "sdk/genicam/PciCam.h"
#include "sdk/genicam/PciImpl.h"

namespace pci {

namespace {

constexpr uint64_t kFirstWaitMs = 100;
constexpr uint64_t kPassWaitMs = 3000;
constexpr uint32_t kWaitStepMs = 16;
// The id "|" + name must fit the device entry's 64 characters with its terminator.
constexpr size_t kMaxNameChars = 62;

std::mutex g_mu;
std::shared_ptr<PciManager> g_manager;

}  // namespace

// The table is filled before the thread exists, so EnumPcie needs no lock. The clock is kept by
// reference and must outlive the manager.
PciManager::PciManager(HotplugCallable notify, win::Clock& clock) : notify_(std::move(notify)), clock_(clock) {
  EnumPcie();
  if (!table_.empty()) thread_ = std::thread(&PciManager::run, this);
}

PciManager::~PciManager() { Shutdown(); }

// The join must come before the table is emptied, because run walks the table without mu_. A
// repeated call, such as the destructor's after pcicam_destroy, finds no thread and an empty
// table. It must not be called from the hotplug callback, which runs on the thread being joined.
void PciManager::Shutdown() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
  std::map<std::string, Entry> table;
  {
    std::lock_guard<std::mutex> lk(mu_);
    table.swap(table_);
  }
  // The entries are destroyed with mu_ free, so closing cards does not hold up Enum or Find.
  table.clear();
  notify_ = nullptr;
}

void PciManager::EnumPcie() {
  pcie::PcieDriver& driver = pcie::DefaultPcieDriver();
  for (const std::string& path : driver.Interfaces()) {
    std::unique_ptr<pcie::RegisterFile> file;
    if (const DWORD e = driver.OpenRegister(path, &file)) {
      if (LogErrorOn()) LogPrint("%s: open, errno = %u", "EnumPcie", unsigned(e));
      continue;
    }
    const std::string name = CardName(path);
    // Of the skipped names only one of exactly 63 characters is logged; empty and longer ones are
    // passed over silently.
    if (name.empty() || name.size() > kMaxNameChars) {
      // A name that leaves its "|" id no room for the terminator is not listed either.
      if (name.size() == kMaxNameChars + 1 && LogErrorOn()) LogPrint("%s: name too long, %s", "EnumPcie", name.c_str());
      continue;
    }
    auto base = std::make_shared<PciBase>(name, std::move(file), path);
    // emplace keeps the first card when two paths give the same name.
    table_.emplace(name, Entry{std::move(base), nullptr});
  }
}

bool PciManager::wait(uint64_t ms) {
  const uint64_t start = clock_.NowMs();
  // The stop flag is looked at before each step, so a stop is noticed after about one step rather
  // than after the full wait. With exact 16 ms sleeps, a wait of 100 ms ends at the check at 112.
  while (running_.load()) {
    if (clock_.NowMs() - start >= ms) return true;
    clock_.SleepMs(kWaitStepMs);
  }
  return false;
}

void PciManager::run() {
  if (!wait(kFirstWaitMs)) return;
  for (;;) {
    bool changed = false;
    for (auto& [name, e] : table_) {
      // Leaving here, before TryHold, means that no card stays held when the thread ends.
      if (!running_.load()) return;
      // A card held by an open camera is left alone.
      if (!e.base->TryHold()) continue;
      uint8_t probe[8];
      uint32_t n = sizeof probe;
      // Only the success of the read counts; the bytes themselves are not looked at.
      const bool answers = e.base->ReadPort(kManifestRegister, probe, &n, kProbeTimeoutMs) >= 0;
      bool has;
      {
        std::lock_guard<std::mutex> lk(mu_);
        has = e.cam != nullptr;
      }
      if (!answers && has) {
        // The camera is swapped into a local so that its destruction, if this was the last
        // reference, happens outside mu_. A caller that still has a reference keeps its camera.
        std::shared_ptr<PciCam> gone;
        {
          std::lock_guard<std::mutex> lk(mu_);
          gone.swap(e.cam);
        }
        changed = true;
      } else if (answers && !has) {
        // The camera is built before the lock is taken, so listing and lookup do not wait for it.
        // One without a model is stored too, which spares rebuilding it on the next pass; Enum and
        // Find skip it.
        auto cam = std::make_shared<PciCam>(e.base);
        std::lock_guard<std::mutex> lk(mu_);
        e.cam = std::move(cam);
        changed = true;
      }
      e.base->Unhold();
    }
    // Called at most once a pass, with neither mu_ nor a card hold taken by this thread, so the
    // callback may list or look up cameras.
    if (changed && notify_) notify_();
    if (!wait(kPassWaitMs)) return;
  }
}

void PciManager::Enum(std::vector<DeviceListEntry>& list) {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& [name, e] : table_)
    if (e.cam && e.cam->model) list.push_back(e.cam->entry);
}

std::shared_ptr<PciCam> PciManager::Find(const std::string& id) {
  if (id.empty()) return nullptr;
  const bool bySerial = id.rfind("sn:", 0) == 0;
  const bool byName = id.rfind("name:", 0) == 0;
  std::lock_guard<std::mutex> lk(mu_);
  if (id[0] == '|') {
    auto it = table_.find(id.substr(1));
    return it != table_.end() && it->second.cam && it->second.cam->model ? it->second.cam : nullptr;
  }
  if (!bySerial && !byName) return nullptr;
  // Cuts the prefix off: "sn:A1" leaves "A1" after 3 characters, "name:Left" leaves "Left" after
  // 5.
  const std::string_view wanted = std::string_view(id).substr(bySerial ? 3 : 5);
  for (const auto& [name, e] : table_) {
    if (!e.cam || !e.cam->model) continue;
    const std::string& v = bySerial ? e.cam->description->deviceId : e.cam->description->userId;
    // The stored text is compared up to its first zero byte, so zero padding does not spoil a
    // match. If several cameras match, the first in card-name order wins.
    if ((bySerial || !v.empty()) && std::string_view(v.c_str()) == wanted) return e.cam;
  }
  return nullptr;
}

void PciManager::ReleaseHold(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = table_.find(name);
  if (it != table_.end()) it->second.base->Unhold();
}

std::shared_ptr<PciManager> ThePciManager() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_manager;
}

void EnumPciDevices(std::vector<DeviceListEntry>& list) {
  if (auto m = ThePciManager()) m->Enum(list);
}

std::shared_ptr<PciCam> FindPciDevice(const std::string& id) {
  auto m = ThePciManager();
  return m ? m->Find(id) : nullptr;
}

void PciResetForTest() {
  pcicam_destroy();
  BackendStartResetForTest();
}

}  // namespace pci

// ---- the library's entry points of the backend (they replace the stand-ins) ----

void pcicam_create(HotplugCallable hotplug) {
  // The manager opens its cards before g_mu is taken, so ThePciManager is not blocked meanwhile.
  auto m = std::make_shared<pci::PciManager>(std::move(hotplug), win::DefaultClock());
  std::lock_guard<std::mutex> lk(pci::g_mu);
  pci::g_manager = std::move(m);
}

bool pcicam_destroy() {
  std::shared_ptr<pci::PciManager> m;
  {
    std::lock_guard<std::mutex> lk(pci::g_mu);
    m.swap(pci::g_manager);
  }
  if (!m) return false;
  // The join runs with g_mu free, since a hotplug callback still under way may call ThePciManager
  // and would otherwise deadlock with it.
  m->Shutdown();
  return true;
}

// Beside the listing, which every program that lists cameras links: a static link without
// the whole archive takes this one, not the stand-in.
ICam* new_pcicam(const char16_t* id, const char16_t* options) { return pci::OpenPciCamera(id, options); }
