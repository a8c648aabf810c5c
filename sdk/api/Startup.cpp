#include "sdk/api/Startup.h"

#include <dlfcn.h>
#include <time.h>

#include <exception>
#include <filesystem>
#include <system_error>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "platform/registry/Registry.h"
#include "sdk/api/GlobalConfig.h"
#include "sdk/api/Log.h"
#include "sdk/api/SystemReport.h"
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

void SetPreciseTimer() {
  timespec res{};
  clock_getres(CLOCK_MONOTONIC, &res);
  // In 100-ns units, as the resolution is reported elsewhere; never below 1.
  const long units = (res.tv_sec * 1000000000L + res.tv_nsec) / 100;
  if (LogDebugOn()) LogPrint("%s: actual = %u", "SetPreciseTimer", unsigned(units < 1 ? 1 : units));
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

void LibraryStartup() {
  const std::string lib = OwnLibraryPath();
  if (!lib.empty()) LogStartupProbe(lib);
  PrivateFlagOr(UseIpp | UseSimd);
  SystemReport(!(PrivateFlags() & LogWallClock));
  ReadGlobalConfig(lib, reg::Registry::Sdk());
  // Once, with the value that won: scaling per source would compound the two percentages.
  CfgUsbBlockSize(g_cfg.UsbBlockSize);
}

void LibraryShutdown() {}
