// The process's resident memory from /proc: now, and the high-water mark since the last reset.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when absent.
inline double StatusBytes(const char* field) {
  const std::string key = std::string(field) + ":";
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) * 1024.0;
  return 0;
}
inline double ResidentBytes() { return StatusBytes("VmRSS"); }
// The high-water mark starts again from the present resident size; false where the kernel
// does not offer it.
inline bool ResetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  return bool(out << "5" << std::flush);
}
inline double PeakResidentBytes() { return StatusBytes("VmHWM"); }

}  // namespace bench
