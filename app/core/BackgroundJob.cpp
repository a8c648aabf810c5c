#include "app/core/BackgroundJob.h"

#include <system_error>

JobContext::~JobContext() {
  // Nobody joined: the worker gave its reference back and only leaves its function now.
  if (worker_.joinable()) worker_.detach();
}

void JobContext::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool JobContext::Start() {
  AddRef();
  try {
    worker_ = std::thread([this] {
      Run();
      finished_.store(true);
      Release();
    });
  } catch (const std::system_error&) {
    Release();
    return false;
  }
  return true;
}

void JobContext::Join() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}
