// Work that runs on a thread of its own while a progress dialog shows: the job the command, its
// worker and the dialog share, and the message the worker reports with.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// A background job shared by the command, its worker and its progress dialog: counted
// references (the last release deletes it), a cancel flag and the dialog to report to.
class JobContext {
 public:
  JobContext() = default;
  virtual ~JobContext();
  JobContext(const JobContext&) = delete;
  JobContext& operator=(const JobContext&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release();
  // Starts the worker with a reference of its own; false when it cannot start.
  bool Start();
  // Waits for the worker (the owner's thread).
  void Join();
  bool HasWorker() const { return worker_.joinable(); }
  // The worker's Run has returned.
  bool Finished() const { return finished_.load(); }

  // Set by the dialog's Cancel, read by the worker and by the library it calls (the type the
  // library's cancel flag has).
  std::atomic<int32_t> cancel{0};
  std::atomic<void*> dialog{nullptr};  // window handle the worker posts to

 protected:
  virtual void Run() = 0;

 private:
  std::atomic<int> refs_{1};
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

// The progress message of the progress dialogs.
constexpr uint32_t kProgressMessage = 1929;
