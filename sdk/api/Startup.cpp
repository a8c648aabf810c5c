#include "sdk/api/Startup.h"

#include <dlfcn.h>
#include <unistd.h>


#include <exception>
#include <filesystem>
#include <system_error>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/registry/Registry.h"
#include "sdk/api/BackendStart.h"
#include "sdk/api/CamGate.h"
#include "sdk/api/ExportsChecked.h"
#include "sdk/api/ProcessServices.h"
#include "sdk/api/SystemReport.h"
#include "sdk/base/GlobalConfig.h"
#include "sdk/base/Log.h"
#include "sdk/usb/ModelTable.h"

std::string OwnLibraryPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&OwnLibraryPath), &info) || !info.dli_fname || !*info.dli_fname) return {};
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : p.string();
}

void ReadGlobalConfig(const std::string& libraryPath, const reg::Registry& registry) {
  const std::string ini = LibrarySiblingPath(libraryPath, "ini");
  std::error_code ec;
  if (!ini.empty() && std::filesystem::is_regular_file(ini, ec)) {
    try {
      boost::property_tree::ptree tree;
      boost::property_tree::read_ini(ini, tree);
      DllCfg(tree);
    } catch (const std::exception& e) {
      if (LogErrorOn()) LogPrint("%s: err = %s", "InitDll", e.what());
    }
  }
  DllCfgRegistry(&registry, "SYSTEM");
}

void CfgUsbBlockSize(uint32_t percent, ModelTable& table) {
  if (percent == 100 || percent < 10 || percent > 1000) return;
  if (LogDebugOn()) LogPrint("%s: %u", "CfgUsbBlockSize", percent);
  constexpr uint64_t kNotUsb =
      FLAG_GIGE_CLASS1 | FLAG_GIGE_CLASS2 | FLAG_GIGE_CLASS3 | FLAG_GIGE_CLASS4 | FLAG_GENICAM_CL | FLAG_GENICAM;
  for (size_t i = 0; i < ModelTable::kSlots; ++i) {
    ModelSlot* slot = table.MutableRegisteredSlot(i);
    if (!slot || !slot->model.cls || (slot->model.flag & kNotUsb)) continue;
    const uint32_t unit = (slot->model.flag & FLAG_USB30) ? 1024 : 512;
    uint32_t n = uint32_t(slot->model.usbblocksize) * percent / 100;
    n = (n + unit - 1) / unit * unit;
    if (n >= unit) slot->model.usbblocksize = int32_t(n);
  }
}

void CfgUsbBlockSize(uint32_t percent) { CfgUsbBlockSize(percent, ModelTable::Instance()); }

std::string HostExecutablePath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

void LibraryStartup() {
  ProbeProcessor();
  // The locale stays the host's: here it is process-wide, and switching it from inside a
  // library would change how the host itself reads and writes numbers.
  const std::string lib = OwnLibraryPath();
  if (!lib.empty()) LogStartupProbe(lib);
  PrivateFlagOr(UseIpp | UseSimd);
  SystemReport(!(PrivateFlags() & LogWallClock));
  if (IsRaw2Host(HostExecutablePath())) g_cfg.Raw2 = true;
  LogRawFormat("raw2: %s", g_cfg.Raw2 ? "true" : "false");
  ReadGlobalConfig(lib, reg::Registry::Sdk());
  // Once, with the value that won: scaling per source would compound the two percentages.
  CfgUsbBlockSize(g_cfg.UsbBlockSize);
  LogRawFormat("simd: %s", PrivateFlagSet(UseSimd) ? "true" : "false");
  if (const char* line = VectorFeatureLine(g_processor.vectorFeatures); *line) LogRawFormat("%s", line);
  const uint32_t f = PrivateFlags();
  LogRawFormat("%s", (f & LogVerbose)  ? "log: verbose"
                     : (f & LogDebug)  ? "log: debug"
                     : (f & LogError)  ? "log: error"
                                       : "log: none");
  CpuPolicyInit();
}

void LibraryShutdown() {
  // Cameras the host left open stop and close here: their threads end, and their devices
  // (GenTL streams and devices among them) close before the backends go.
  CamGate::SetProcessEnding();
  for (ICam* h : CamGate::OpenHandles()) CloseCamera(h);
  // A close that a callback asked for ends before the backends it releases into go.
  CamGate::WaitForPendingCloses();
  CpuPolicyShutdown();
  BackendsShutdown();
}
