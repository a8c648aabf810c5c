// Tests whose subject starts once per process run their body in a forked child: the body
// returns 0 or the number of the first check that failed, after printing what failed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#define CHILD_CHECK(cond, code)                                                   \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);   \
      return code;                                                                \
    }                                                                             \
  } while (0)

// Runs body in a child process and returns its exit code (100 when it did not exit).
inline int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}
