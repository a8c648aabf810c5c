// The report of the library, the host program, the computer and the operating system that
// opens every log at start-up. Its lines are written whatever the level.
#pragma once

#include <cstdint>
#include <string>

// What the report says, gathered from the machine (or given by a test).
struct SystemFacts {
  std::string libraryPath;  // empty when unknown: no "sdk" line
  std::string exePath;
  std::string sysVendor, productName, productFamily;  // DMI; empty when missing
  std::string cpuName;
  uint32_t cores = 0;
  uint32_t threads = 0;
  uint64_t memKb = 0;
  std::string osRelease;  // kernel release, "6.1.0-18-amd64"
};

// Reads the facts below a file-system root ("" for the real machine): /proc/self/exe,
// /sys/class/dmi/id, /proc/cpuinfo, /sys/devices/system/cpu, /proc/meminfo; the library path,
// the thread count and the kernel release come from the running process.
SystemFacts GatherSystemFacts(const std::string& root = "");

// Distinct physical cores (package and core id pairs) of the CPU topology; 0 when unknown.
uint32_t CountProcessorCores(const std::string& root = "");

// Writes the report lines; the time line only when withTime is set.
void WriteSystemReport(const SystemFacts& facts, bool withTime);
void SystemReport(bool withTime);
