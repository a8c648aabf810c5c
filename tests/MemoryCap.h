// Runs a test body in a child process that may take only so much memory, so that a reader given
// a forged header shows it allocates by the bytes present, not by what the header claims.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace testutil {

// The exit code of a child that went past its memory cap.
constexpr int kOverMemoryCap = 120;

#if defined(__SANITIZE_ADDRESS__)
inline uint64_t g_memoryCap = 0;
inline void EndOverCap(const volatile void*, size_t size) {
  if (size > g_memoryCap) _exit(kOverMemoryCap);
}
inline void IgnoreFree(const volatile void*) {}
#endif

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

// Runs body in a child process and returns its exit code: kOverMemoryCap when it took more than
// `cap` bytes, 100 when it did not exit. The child's address space may grow by `cap` at most;
// under the address sanitizer, which reserves far more address space than it uses, any single
// allocation above `cap` ends the child instead. The child has only the calling thread: bodies
// must not wait on thread pools made before.
inline int InChildWithin(uint64_t cap, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
    g_memoryCap = cap;
    if (__sanitizer_install_malloc_and_free_hooks(EndOverCap, IgnoreFree) == 0) _exit(101);
#else
    if (!CapAddressSpaceGrowth(cap)) _exit(101);
#endif
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace testutil
