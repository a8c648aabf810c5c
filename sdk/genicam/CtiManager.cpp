/*
 * Loads GenTL producer libraries, opens their interfaces and answers device listings and lookups
 * from the modules built on them. cticam_init collects the producer paths and creates the one
 * manager, whose thread loads each path in turn, then marks the manager ready and rescans the
 * modules about every 3 s, notifying the host when something changed. The module list is written
 * by that thread alone and is fixed once ready, which is why readers check ready() first and then
 * walk it without a lock. cticam_destroy detaches the manager, stops the thread and only then
 * shuts the modules down.
 */
#include "sdk/genicam/CtiManager.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/win/Utf.h"
#include "sdk/base/Log.h"
#include "sdk/genicam/CtiCam.h"
#include "sdk/genicam/CtiImpl.h"
#include "sdk/genicam/ProducerFamilies.h"

namespace cti {

namespace fs = std::filesystem;
using namespace gentl;

namespace {

std::mutex g_mu;
// Never destroyed: a manager still running at exit is not shut down by the exit handlers,
// when the producers' own static data may be gone already (the library's unload and the
// host's disable shut it down in order).
std::shared_ptr<CtiManager>& g_manager = *new std::shared_ptr<CtiManager>();
// Stays set after cticam_destroy, so a process starts the backend once; only CtiResetForTest
// clears it.
std::atomic<bool> g_started{false};

constexpr uint64_t kFirstPassDelayMs = 100;
constexpr uint64_t kPassIntervalMs = 3000;
constexpr uint32_t kSleepStepMs = 16;

// "dir/", "dir/." and "dir/sub/.." all name "dir".
fs::path NormalDirectory(std::string_view piece) {
  fs::path p = fs::path(piece).lexically_normal();
  // A normalised path with a trailing slash has an empty file name: "/opt/a/../b/" becomes
  // "/opt/b/" and then "/opt/b". The root has no relative part and is left alone.
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

}  // namespace

std::vector<std::string> ProducerPaths(const char16_t* const* given) {
  std::vector<std::string> out;
  // A given list replaces the environment variable entirely: if none of its paths convert, the
  // result is empty and the variable is not consulted.
  if (given && given[0] && given[0][0]) {
    for (const char16_t* const* p = given; *p && **p; ++p) {
      const std::string path = win::Utf16ToUtf8(*p);
      // Text that does not convert cleanly names no file.
      if (path.find("\xEF\xBF\xBD") != std::string::npos) continue;
      out.push_back(path);
    }
    return out;
  }
  const char* env = std::getenv("GENICAM_GENTL64_PATH");
  if (!env) return out;
  std::set<fs::path> dirs;
  std::string_view rest(env);
  while (true) {
    const size_t colon = rest.find(':');
    // Without a further colon, substr takes all that remains, so the last piece is handled before
    // the loop ends. "/a::/b" yields "/a", an empty piece that is skipped, and "/b".
    const std::string_view piece = rest.substr(0, colon);
    if (!piece.empty()) dirs.insert(NormalDirectory(piece));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || ec) continue;
    for (const char* name : kProducerFileNames) {
      const fs::path file = dir / name;
      const bool exists = fs::exists(file, ec);
      // A file system error gives up this directory only; the next one is still searched.
      if (ec) break;
      if (exists) out.push_back(file.string());
    }
  }
  return out;
}

CtiManager::CtiManager(std::vector<std::string> paths, HotplugCallable notify, win::Clock& clock)
    : notify_(std::move(notify)), paths_(std::move(paths)), clock_(clock) {
  // Started in the body, when all members the thread uses are built. The clock is held by
  // reference and must outlive the manager.
  thread_ = std::thread([this] { run(); });
}

CtiManager::~CtiManager() { Shutdown(); }

void CtiManager::Shutdown() {
  // Makes the destructor's call harmless after an explicit shut-down.
  if (shutDown_.exchange(true)) return;
  running_.store(false);
  // The thread must be gone before the modules close, since it scans them without a lock. A
  // producer being loaded at this moment is finished first.
  if (thread_.joinable()) thread_.join();
  // The module list stays: a caller that holds the manager may still walk it.
  for (const auto& m : modules_) m->Shutdown();
}

// The flag is tested before each step, so a stop is noticed after about 16 ms and not after the
// whole interval. With ms = 100 and exact steps the loop ends after 7 sleeps, at 112 ms.
bool CtiManager::wait(uint64_t start, uint64_t ms) {
  while (running_.load() && clock_.NowMs() - start < ms) clock_.SleepMs(kSleepStepMs);
  return running_.load();
}

void CtiManager::run() {
  for (const std::string& path : paths_) {
    if (!running_.load()) break;
    init(path);
  }
  // The release store publishes modules_ to readers that see ready() true; nothing may be added to
  // the list after it. It is also set when no producer loaded, and the thread then ends.
  ready_.store(true, std::memory_order_release);
  if (LogDebugOn()) LogPrint("%s: vec = %u", "init", unsigned(modules_.size()));
  if (modules_.empty()) return;
  if (!wait(clock_.NowMs(), kFirstPassDelayMs)) return;
  while (running_.load()) {
    bool changed = false;
    // Every module is scanned even after one reports a change, and the changes of one pass lead to
    // a single notification. The callback runs on this thread, which Shutdown() joins, so it must
    // not destroy the manager.
    for (const auto& m : modules_)
      if (m->loopiface()) changed = true;
    if (changed && notify_) notify_();
    if (!wait(clock_.NowMs(), kPassIntervalMs)) return;
  }
}

void CtiManager::init(const std::string& path) {
  // RTLD_LOCAL keeps the producers apart, as they all export the same GenTL function names.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* err = dlerror();
    if (LogDebugOn()) LogPrint("%s: load failed, %s, %s", "init", path.c_str(), err ? err : "");
    return;
  }
  // A producer named twice (or under another spelling of its path) is loaded once: its module
  // is there already, and a second start would initialise, and on failure close, the library
  // that module uses.
  for (const auto& m : modules_) {
    if (m->library() != lib) continue;
    if (LogDebugOn()) LogPrint("%s: loaded already, %s", "init", path.c_str());
    // dlopen returned the same handle and counted one more reference; this drops it, and the
    // existing module keeps its own.
    dlclose(lib);
    return;
  }
  if (LogDebugOn()) LogPrint("%s: load ok, %s", "init", path.c_str());

  // Zeroed, so that giveUp can tell at any stage which functions were found.
  Functions fn{};
  TL_HANDLE tl = nullptr;
  std::vector<std::shared_ptr<CtiInterface>> ifaces;
  // A producer that fails to start is closed and unloaded, unless its family stays loaded.
  auto giveUp = [&] {
    if (FamilyOf(fs::path(path).filename().string()) != 0) return;
    // Closing runs from the inside out: interfaces, system, library, and the unload last, after
    // which the pointers in fn are dead.
    for (const auto& i : ifaces)
      if (fn.IFClose) fn.IFClose(i->handle);
    if (tl && fn.TLClose) fn.TLClose(tl);
    if (fn.GCCloseLib) fn.GCCloseLib();
    dlclose(lib);
  };

  for (size_t i = 0; i < std::size(kFunctionNames); ++i) {
    void* sym = dlsym(lib, kFunctionNames[i].name);
    if (!sym && !kFunctionNames[i].optional) {
      if (LogErrorOn()) LogPrint("%s: load fun failed", "init");
      giveUp();
      return;
    }
    // Functions must consist of pointers in the order of kFunctionNames: with 8-byte pointers,
    // entry 3 lands at byte 24. A missing optional function is stored as null.
    std::memcpy(reinterpret_cast<char*>(&fn) + i * sizeof(void*), &sym, sizeof(void*));
  }
  auto failed = [&](const char* what, GC_ERROR st) {
    if (LogErrorOn()) LogPrint("%s: %s, err = %d", "init", what, st);
    giveUp();
  };
  GC_ERROR st = fn.GCInitLib();
  if (st < 0) return failed("GCInitLib", st);
  if (LogDebugOn()) {
    const std::pair<TL_INFO_CMD, const char*> infos[] = {{TL_INFO_MODEL, "%s: model = %s"},
                                                         {TL_INFO_VERSION, "%s: version = %s"}};
    for (const auto& [cmd, format] : infos) {
      char buf[1024] = {};
      size_t size = sizeof(buf) - 1;
      INFO_DATATYPE type = INFO_DATATYPE_STRING;
      if (fn.GCGetInfo(cmd, &type, buf, &size) >= 0) LogPrint(format, "init", buf);
    }
  }
  if ((st = fn.TLOpen(&tl)) < 0) {
    // Keeps giveUp from closing a handle that was never opened.
    tl = nullptr;
    return failed("TLOpen", st);
  }
  if ((st = fn.TLUpdateInterfaceList(tl, nullptr, GENTL_INFINITE)) < 0) return failed("TLUpdateInterfaceList", st);
  uint32_t count = 0;
  if ((st = fn.TLGetNumInterfaces(tl, &count)) < 0) return failed("TLGetNumInterfaces", st);
  if (LogDebugOn()) LogPrint("%s: iface num = %u", "init", count);
  for (uint32_t i = 0; i < count; ++i) {
    char id[1024] = {};
    // One byte of the zeroed buffer is held back, so the text stays terminated even if the
    // producer fills all it was offered.
    size_t size = sizeof(id) - 1;
    if ((st = fn.TLGetInterfaceID(tl, i, id, &size)) < 0) return failed("TLGetInterfaceID", st);
    if (LogDebugOn()) LogPrint("%s: ifaceid = %s", "init", id);
    char type[1024] = {};
    size = sizeof(type) - 1;
    INFO_DATATYPE dt = INFO_DATATYPE_STRING;
    if ((st = fn.TLGetInterfaceInfo(tl, id, INTERFACE_INFO_TLTYPE, &dt, type, &size)) < 0)
      return failed("TLGetInterfaceInfo", st);
    if (LogDebugOn()) LogPrint("%s: tltype = %s", "init", type);
    IF_HANDLE h = nullptr;
    if ((st = fn.TLOpenInterface(tl, id, &h)) < 0) return failed("TLOpenInterface", st);
    if (LogDebugOn()) LogPrint("%s: hIface = %p", "init", h);
    auto ifc = std::make_shared<CtiInterface>();
    ifc->handle = h;
    ifc->id = id;
    ifc->tltype = type;
    // Recorded as soon as it is open, so that a failure at a later interface, which gives up the
    // whole producer, closes this one too.
    ifaces.push_back(std::move(ifc));
  }
  if (ifaces.empty()) {
    giveUp();
    return;
  }
  if (LogDebugOn()) LogPrint("%s: ok, %s, %u", "init", path.c_str(), unsigned(ifaces.size()));
  // The index is the list size before the push, so it equals the position in modules_; producers
  // that failed take up no number.
  modules_.push_back(std::make_shared<CtiModule>(uint32_t(modules_.size()), path, lib, fn, tl, std::move(ifaces)));
}

std::vector<std::shared_ptr<CtiModule>> CtiManager::Modules() {
  if (!ready()) return {};
  return modules_;
}

void CtiManager::Enum(std::vector<DeviceListEntry>& list) {
  if (!ready()) return;
  for (const auto& m : modules_) {
    // Read before the walk, so a scan that raises it meanwhile does not hide entries; those with a
    // lower generation are left out.
    const uint32_t gen = m->generation();
    m->ForEachEntry([&](const std::string&, const std::shared_ptr<CtiCamBase>& e) {
      if (e->generation.load() < gen) return;
      if (const auto* c = dynamic_cast<const CtiCam*>(e.get())) list.push_back(c->entry);
    });
  }
}

std::shared_ptr<CtiCam> CtiManager::Find(const std::string& id) {
  if (!ready()) return nullptr;
  if (id.size() > 1 && id[0] == '^') {
    const size_t second = id.find('^', 1);
    if (second == std::string::npos) return nullptr;
    // The number is compared as text: "^1^cam7" selects module 1, while "^01^cam7" matches none.
    // Entry then gets the whole id, not just the device part.
    const std::string_view index = std::string_view(id).substr(1, second - 1);
    for (const auto& m : modules_)
      if (index == std::to_string(unsigned(uint8_t(m->index()))))
        return std::dynamic_pointer_cast<CtiCam>(m->Entry(id));
    return nullptr;
  }
  const bool bySerial = id.rfind("sn:", 0) == 0;
  const bool byName = id.rfind("name:", 0) == 0;
  if (!bySerial && !byName) return nullptr;
  const std::string_view wanted = std::string_view(id).substr(bySerial ? 3 : 5);
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& m : modules_) {
    std::shared_ptr<CtiCam> found;
    m->ForEachEntry([&](const std::string&, const std::shared_ptr<CtiCamBase>& e) {
      if (found) return;
      auto c = std::dynamic_pointer_cast<CtiCam>(e);
      if (!c) return;
      const std::string_view v(bySerial ? c->remote->deviceId.c_str() : c->remote->userId.c_str());
      // An empty user id never matches, so a bare "name:" does not pick the first unnamed camera.
      if ((bySerial || !v.empty()) && v == wanted) found = std::move(c);
    });
    if (found) return found;
  }
  return nullptr;
}

std::shared_ptr<CtiManager> TheCtiManager() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_manager;
}

void EnumCtiDevices(std::vector<DeviceListEntry>& list) {
  if (auto m = TheCtiManager()) m->Enum(list);
}

std::shared_ptr<CtiCam> FindCtiCam(const std::string& id) {
  auto m = TheCtiManager();
  return m ? m->Find(id) : nullptr;
}

void CtiResetForTest() {
  // The old manager is gone before the flag is cleared, so a new start cannot overlap it.
  cticam_destroy();
  g_started.store(false);
}

}  // namespace cti

// ---- the library's entry points of the backend (they replace the stand-ins) ----

HRESULT cticam_init(const char16_t* const* producers, HotplugCallable hotplug) {
  using namespace cti;
  bool expected = false;
  if (!g_started.compare_exchange_strong(expected, true)) return 1;
  if (LogDebugOn()) LogPrint("%s", "cticam_init");
  std::vector<std::string> paths = ProducerPaths(producers);
  // Taken before the paths are moved away. It counts files found, not producers that work, since
  // loading happens later on the manager's thread.
  const HRESULT count = HRESULT(paths.size());
  if (paths.empty()) return 0;
  auto m = std::make_shared<CtiManager>(std::move(paths), std::move(hotplug), win::DefaultClock());
  std::lock_guard<std::mutex> lk(cti::g_mu);
  g_manager = std::move(m);
  return count;
}

bool cticam_destroy() {
  std::shared_ptr<cti::CtiManager> m;
  {
    std::lock_guard<std::mutex> lk(cti::g_mu);
    m.swap(cti::g_manager);
  }
  if (!m) return false;
  // Shut down here, whoever else still holds the manager; the last holder frees it.
  m->Shutdown();
  return true;
}

// Beside the manager, so that every program that links the manager opens its cameras too.
ICam* new_cticam(const char16_t* id, const char16_t* options) { return cti::OpenCtiCamera(id, options); }
