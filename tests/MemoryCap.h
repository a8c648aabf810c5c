// Runs a test body in a child process and measures the memory it made the child take, so that
// a reader given a forged header shows it allocates by the bytes present, not by what the header
// claims. What counts is the child's peak resident memory, which also sees blocks mapped outside
// the heap; an allocation the body was refused therefore cannot pass as a refusal of the reader.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace testutil {

// The exit code of a child that went past its memory cap.
constexpr int kOverMemoryCap = 120;
// The exit code of a child that could not measure its memory.
constexpr int kCannotMeasure = 101;

#if defined(__SANITIZE_ADDRESS__)
inline uint64_t g_memoryCap = 0;
inline void EndOverCap(const volatile void*, size_t size) {
  if (size > g_memoryCap) _exit(kOverMemoryCap);
}
inline void IgnoreFree(const volatile void*) {}
#endif

// A "Name:  value kB" field of /proc/self/status in bytes; 0 when it cannot be read.
inline uint64_t StatusBytes(const char* name) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  const size_t n = std::strlen(name);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      unsigned long long v = 0;
      if (std::sscanf(line + n + 1, "%llu", &v) == 1) kb = v;
      break;
    }
  std::fclose(f);
  return kb * 1024;
}

// Starts the peak resident memory again from what is resident now.
inline bool ResetPeakResident() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool put = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && put;
}

// Writes every page of a block a body got back: pages a reader only reserved then count, as
// they do once the image is shown.
inline void TouchPages(void* block, size_t bytes) {
  auto* p = static_cast<volatile uint8_t*>(block);
  for (size_t i = 0; i < bytes; i += 4096) p[i] = uint8_t(p[i] + 1);
  if (bytes) p[bytes - 1] = uint8_t(p[bytes - 1] + 1);
}

// Lets this process's address space grow by `cap` bytes at most; false when that cannot be set.
inline bool CapAddressSpaceGrowth(uint64_t cap) {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + cap;
  const rlimit lim{limit, limit};
  return pages != 0 && setrlimit(RLIMIT_AS, &lim) == 0;
}

// Runs body in a child process and returns its exit code: kOverMemoryCap when the child's peak
// resident memory grew by more than `cap` bytes while it ran (or, under the address sanitizer,
// any single heap allocation was above `cap`), kCannotMeasure when the peak cannot be read, 100
// when it did not exit. The address space is bounded far above the cap only to keep the machine
// safe: a reader that allocates what a forged header claims gets its memory and is caught by
// what it maps, not refused by the limit. The child has only the calling thread: bodies must
// not wait on thread pools made before.
inline int InChildWithin(uint64_t cap, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
    g_memoryCap = cap;
    if (__sanitizer_install_malloc_and_free_hooks(EndOverCap, IgnoreFree) == 0) _exit(kCannotMeasure);
#else
    if (!CapAddressSpaceGrowth(uint64_t(6) << 30)) _exit(kCannotMeasure);
#endif
    if (!ResetPeakResident()) _exit(kCannotMeasure);
    const uint64_t before = StatusBytes("VmRSS");
    const int code = body();
    const uint64_t peak = StatusBytes("VmHWM");
    if (before == 0 || peak == 0) _exit(kCannotMeasure);
    if (peak > before && peak - before > cap) _exit(kOverMemoryCap);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace testutil
