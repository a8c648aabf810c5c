// Process-wide start-up and shut-down of the library. Called by the load-time constructor of
// libnembra.so; tests call them (or their pieces) in child processes.
#pragma once

#include <cstdint>
#include <string>

namespace reg {
class Registry;
}
class ModelTable;

void LibraryStartup();
void LibraryShutdown();

// Full path of the host program's executable; empty when it cannot be had.
std::string HostExecutablePath();

// Full path of the library file that holds this code; empty when it cannot be had.
std::string OwnLibraryPath();

// Global configuration: the INI file beside the library (when it exists), then the machine
// scope's key "SYSTEM" of the given store, whose values win.
void ReadGlobalConfig(const std::string& libraryPath, const reg::Registry& registry);

// Scales the USB transfer block size of every USB row of the model table by percent (10 to
// 1000; other values and 100 change nothing). Start-up calls it once, with the final
// "UsbBlockSize" of both configuration sources.
void CfgUsbBlockSize(uint32_t percent, ModelTable& table);
void CfgUsbBlockSize(uint32_t percent);
