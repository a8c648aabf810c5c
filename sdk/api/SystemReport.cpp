/*
 * Collects facts about the host machine and process and writes them as lines of the log.
 * File-based facts are read below a root prefix, while the library path, thread count and kernel
 * release come from the running system whatever the root. A fact that cannot be read stays empty
 * or 0. The writer then leaves out the text lines that have no value, but writes the core, memory,
 * system and architecture lines regardless.
 */
#include "sdk/api/SystemReport.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <utility>

#include "platform/win/Clock.h"
#include "sdk/api/Startup.h"
#include "sdk/base/Log.h"

extern "C" const char* DllVersion();

namespace {

// Values longer than this count as missing.
constexpr size_t kValueRoom = 256;

std::string Trim(std::string s) {
  const char* ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// One short text value from a file; empty when missing, unreadable or too long.
std::string ReadValue(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // One byte beyond the limit is requested so that an overlong value still measures too long after
  // trimming. A short read sets the stream's fail state, yet gcount gives the bytes that did
  // arrive.
  std::string s(kValueRoom + 1, '\0');
  in.read(s.data(), std::streamsize(s.size()));
  s.resize(size_t(in.gcount()));
  s = Trim(s);
  return s.size() < kValueRoom ? s : std::string();
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllAscii(const std::string& s) {
  // The unsigned type matters: as signed char, bytes from 128 up would be negative and pass the
  // test.
  for (unsigned char c : s)
    if (c >= 128) return false;
  return true;
}

std::string CpuName(const std::string& root) {
  std::ifstream in(root + "/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    // The key is padded before its colon, hence the trim. Splitting at the first colon keeps later
    // ones in the value, and the first match decides even when its value is too long.
    if (colon == std::string::npos || Trim(line.substr(0, colon)) != "model name") continue;
    std::string v = Trim(line.substr(colon + 1));
    return v.size() < kValueRoom ? v : std::string();
  }
  return {};
}

uint64_t MemTotalKb(const std::string& root) {
  std::ifstream in(root + "/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long kb = 0;
    // A blank in the format matches any run of white space, so the column padding of the file does
    // not matter.
    if (sscanf(line.c_str(), "MemTotal: %llu kB", &kb) == 1) return kb;
  }
  return 0;
}

}  // namespace

// Counts distinct pairs of package and core id. Two hardware threads of core 0 in package 0 give
// the same pair and count once, while core 0 of package 1 adds another. A directory error ends the
// walk with the cores found so far.
uint32_t CountProcessorCores(const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::set<std::pair<std::string, std::string>> cores;
  for (fs::directory_iterator it(root + "/sys/devices/system/cpu", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Accepts "cpu" followed by digits alone: "cpu7" passes, "cpufreq" and plain "cpu" do not.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || name.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    const std::string core = ReadValue(it->path().string() + "/topology/core_id");
    if (core.empty()) continue;
    cores.emplace(ReadValue(it->path().string() + "/topology/physical_package_id"), core);
  }
  return uint32_t(cores.size());
}

SystemFacts GatherSystemFacts(const std::string& root) {
  SystemFacts f;
  f.libraryPath = OwnLibraryPath();
  std::error_code ec;
  // With the error code passed in, an unreadable link gives an empty path instead of an exception.
  f.exePath = std::filesystem::read_symlink(root + "/proc/self/exe", ec).string();
  const std::string dmi = root + "/sys/class/dmi/id/";
  f.sysVendor = ReadValue(dmi + "sys_vendor");
  f.productName = ReadValue(dmi + "product_name");
  f.productFamily = ReadValue(dmi + "product_family");
  f.cpuName = CpuName(root);
  f.cores = CountProcessorCores(root);
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  f.threads = n > 0 ? uint32_t(n) : 0;
  f.memKb = MemTotalKb(root);
  utsname u{};
  if (uname(&u) == 0) f.osRelease = u.release;
  return f;
}

void WriteSystemReport(const SystemFacts& f, bool withTime) {
  if (!f.libraryPath.empty()) LogRawFormat("sdk: %s, %s", FileName(f.libraryPath).c_str(), DllVersion());
  const std::string exe = FileName(f.exePath);
  if (!exe.empty() && AllAscii(exe)) LogRawFormat("exe: %s", exe.c_str());
  if (!f.productName.empty()) {
    std::string text = f.sysVendor.empty() ? f.productName : f.sysVendor + " " + f.productName;
    // The family is added only when the text does not already contain it, which avoids naming it
    // twice.
    if (!f.productFamily.empty() && text.find(f.productFamily) == std::string::npos) text += ", " + f.productFamily;
    LogRawFormat("computer: %s", text.c_str());
  }
  if (!f.cpuName.empty()) LogRawFormat("cpu: %s", f.cpuName.c_str());
  LogRawFormat("cpu: cores = %u, threads = %u", f.cores, f.threads);
  constexpr uint64_t kGb = 1048576;  // in KB
  // Only an exact multiple is shown in G: 16777216 KB prints 16G, but 16300000 KB prints 15917M,
  // rounded down.
  if (f.memKb >= kGb && f.memKb % kGb == 0)
    LogRawFormat("mem: %" PRIu64 "G", f.memKb / kGb);
  else
    LogRawFormat("mem: %" PRIu64 "M", f.memKb / 1024);
  unsigned v[3] = {0, 0, 0};
  // Scanning stops at the first mismatch, so "6.8.0-45-generic" gives 6.8.0, and parts not found
  // keep their 0.
  sscanf(f.osRelease.c_str(), "%u.%u.%u", &v[0], &v[1], &v[2]);
  LogRawFormat("os: linux, %u.%u.%u", v[0], v[1], v[2]);
  LogRawFormat("arch: x64");
  if (withTime) {
    const win::WallTime w = win::LocalWallTime();
    LogRawFormat("time: %04d%02d%02d %02d:%02d:%02d", w.year, w.month, w.day, w.hour, w.minute, w.second);
  }
}

// Start-up passes withTime as true only when the LogWallClock flag is off.
void SystemReport(bool withTime) { WriteSystemReport(GatherSystemFacts(), withTime); }
