/*
 * Passes priority changes and the stop to a stream thread through the shared loop state; running
 * is cleared before the wake, so the woken thread finds the stop already set.
 */
#include "sdk/genicam/StreamEngine.h"

#include "sdk/api/BaseImpl.h"

namespace cti {

void EngineLoop::TakePriority(int& applied) {
  if (const int p = priority.load(); p != applied) {
    SetThreadPriorityLevel(p);
    applied = p;
  }
}

void StreamEngine::SetPriority(uint32_t level) {
  if (loop_ && thread_.joinable() && level <= 3) loop_->priority.store(int(level));
}

void StreamEngine::StopThread(const std::function<void()>& wake) {
  if (!thread_.joinable()) return;
  loop_->running.store(false);
  if (wake) wake();
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

}  // namespace cti
