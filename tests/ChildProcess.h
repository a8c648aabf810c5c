// Tests whose subject starts once per process run their body in a forked child: the body
// returns 0 or the number of the first check that failed, after printing what failed.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Runs each body in a child process of its own, all forked from one process that ran setUp
// first: what every child would repeat (loading a large library) is done once, and each body
// still starts from the state setUp left. beforeEach runs in that process before each fork;
// tearDown after the last child. Returns each body's exit code (100 when it did not exit);
// when setUp fails, its code for every body.
inline std::vector<int> InChildrenOfOne(const std::function<int()>& setUp, const std::function<void()>& beforeEach,
                                        const std::vector<std::function<int()>>& bodies,
                                        const std::function<void()>& tearDown) {
  std::vector<int> codes(bodies.size(), 100);
  int fds[2];
  if (pipe(fds) != 0) return codes;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int failed = setUp();
    for (const auto& body : bodies) {
      int code = failed;
      if (!failed) {
        beforeEach();
        code = InChild(body);
      }
      if (write(fds[1], &code, sizeof code) != sizeof code) _exit(1);
    }
    tearDown();
    _exit(0);
  }
  close(fds[1]);
  for (int& code : codes)
    if (read(fds[0], &code, sizeof code) != sizeof code) break;  // the rest stay 100
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return codes;
}

// Runs this test program again as a process of its own (a fresh image, nothing of this one's
// threads or state) with only the named test, disabled ones included, and the given variables
// set: a host program whose main returns when that test has. Returns its exit code; 128 + the
// signal when a signal ended it; 101 when it had not ended after timeoutSeconds (it is killed).
inline int RunThisProgram(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env,
                          int timeoutSeconds = 120) {
  std::fflush(nullptr);
  const std::string filter = "--gtest_filter=" + test;
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // Its own test lines would only repeat what the caller reports; its errors stay.
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;
    execl("/proc/self/exe", "test", filter.c_str(), "--gtest_also_run_disabled_tests", "--gtest_brief=1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  for (long waited = 0; waitpid(pid, &st, WNOHANG) == 0; waited += 5) {
    if (waited >= timeoutSeconds * 1000L) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return 101;
    }
    usleep(5000);
  }
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}
