// Objects the GigE backend shares with the other processes of the same user: the connection
// counter (shared memory) and the global stop signal (named semaphore). Both carry the user id
// in their names and are created with mode 0600, so other users can neither read nor set them.
#pragma once

#include <cstdint>
#include <string>

namespace gige {

// Name stems; tests add a tag so parallel test processes do not share them.
std::string IpcName(const char* stem, const std::string& tag);

class SharedCounter {
 public:
  explicit SharedCounter(const std::string& tag = {});
  ~SharedCounter();
  SharedCounter(const SharedCounter&) = delete;
  SharedCounter& operator=(const SharedCounter&) = delete;

  bool shared() const { return mapped_ != nullptr; }
  const std::string& error() const { return error_; }
  uint32_t Load() const;
  // Atomic increment; returns the new value.
  uint32_t Increment();
  // Removes the name (tests).
  static void Unlink(const std::string& tag);

 private:
  uint32_t* mapped_ = nullptr;
  uint32_t private_ = 0;
  std::string error_;
};

class GlobalStop {
 public:
  explicit GlobalStop(const std::string& tag = {});
  ~GlobalStop();
  GlobalStop(const GlobalStop&) = delete;
  GlobalStop& operator=(const GlobalStop&) = delete;

  bool valid() const { return sem_ != nullptr; }
  // Sets the signal (auto-reset: one waiter consumes it).
  bool Set();  // no-op while already set
  // Consumes the signal if set.
  bool TryWait();
  static void Unlink(const std::string& tag);

 private:
  void* sem_ = nullptr;
};

}  // namespace gige
