/*
 * Keeps the process-wide map from open handles to gates and carries out each gate's locking,
 * closing and deferred stopping. A CamCall finds its gate, counts itself in calls_, takes the lock
 * if it is a change, and joins a per-thread chain of calls; its destructor undoes this. The
 * camera's lock is owner_ and depth_, waited for on cv_, while mu_ guards only these fields and is
 * released before shut, free or stop runs. The map's mutex and a gate's mu_ are never held
 * together, so they need no order between them.
 */
#include "sdk/api/CamGate.h"

#include <atomic>
#include <exception>
#include <unordered_map>

#include "sdk/base/Log.h"

namespace {

// Never destroyed: a close finishing on its own thread may outlive the static objects.
struct OpenCameras {
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<const ICam*, std::shared_ptr<CamGate>> open;
  unsigned pendingCloses = 0;
  std::atomic<bool> ending{false};
};
OpenCameras& TheOpenCameras() {
  static OpenCameras* c = new OpenCameras;
  return *c;
}

thread_local CamCall* t_innermostCall = nullptr;
thread_local const CamGate* t_ownGate = nullptr;

}  // namespace

std::shared_ptr<CamGate> CamGate::Open(ICam* cam) {
  std::shared_ptr<CamGate> gate(new CamGate(cam));
  OpenCameras& c = TheOpenCameras();
  std::lock_guard l(c.mu);
  c.open[cam] = gate;
  return gate;
}

void CamGate::Unpublish() {
  OpenCameras& c = TheOpenCameras();
  std::lock_guard l(c.mu);
  auto it = c.open.find(cam_);
  // The address may already belong to a newer object with a gate of its own; an old gate must not
  // remove that entry.
  if (it != c.open.end() && it->second.get() == this) c.open.erase(it);
}

void CamGate::Forget() {
  Unpublish();
  std::lock_guard l(mu_);
  open_ = false;
  cv_.notify_all();
}

std::shared_ptr<CamGate> CamGate::Find(const ICam* h) {
  if (!h) return nullptr;
  OpenCameras& c = TheOpenCameras();
  std::lock_guard l(c.mu);
  auto it = c.open.find(h);
  return it == c.open.end() ? nullptr : it->second;
}

std::vector<ICam*> CamGate::OpenHandles() {
  OpenCameras& c = TheOpenCameras();
  std::lock_guard l(c.mu);
  std::vector<ICam*> out;
  out.reserve(c.open.size());
  for (const auto& [h, gate] : c.open) out.push_back(const_cast<ICam*>(h));
  return out;
}

void CamGate::SetProcessEnding() { TheOpenCameras().ending.store(true); }
bool CamGate::ProcessEnding() { return TheOpenCameras().ending.load(); }

void CamGate::MarkOwnThread() { t_ownGate = this; }
bool CamGate::OnOwnThread() const { return t_ownGate == this; }

void CamGate::WaitForPendingCloses() {
  if (t_ownGate || t_innermostCall) return;
  OpenCameras& c = TheOpenCameras();
  std::unique_lock l(c.mu);
  c.cv.wait(l, [&] { return c.pendingCloses == 0; });
}

unsigned CamGate::CallsOnThisThread(bool countClose) const {
  unsigned n = 0;
  for (const CamCall* c = t_innermostCall; c; c = c->outer_)
    if (c->gate_.get() == this && (countClose || c->kind_ != CamCall::kClose)) ++n;
  return n;
}

bool CamGate::Lock(bool stopper, HRESULT& answer) {
  const auto me = std::this_thread::get_id();
  std::unique_lock l(mu_);
  // Tested before open_, so that calls nested in the holder's work still pass once a close has
  // begun.
  if (owner_ == me) {
    ++depth_;
    return true;
  }
  const bool own = OnOwnThread();
  for (;;) {
    if (!open_) {
      answer = E_INVALIDARG;
      return false;
    }
    // The holder (or a stop about to run) ends this very thread: waiting would never end.
    if (own && (joining_ || stopPending_)) {
      if (LogErrorOn()) LogPrint("%s: the camera is stopping", "CamGate");
      answer = RPC_E_WRONG_THREAD;
      return false;
    }
    // Ordinary calls queue behind a pending stop. The stop itself comes with stopper set, or it
    // would wait for its own flag.
    if (depth_ == 0 && (stopper || !stopPending_)) break;
    cv_.wait(l);
  }
  owner_ = me;
  depth_ = 1;
  return true;
}

void CamGate::Unlock() {
  std::lock_guard l(mu_);
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    cv_.notify_all();
  }
}

void CamGate::SetJoining(bool joining) {
  std::lock_guard l(mu_);
  joining_ = joining;
  // Wakes the camera's own threads waiting in Lock so that they see joining_ and give up;
  // otherwise the join would wait for them and they for the lock.
  cv_.notify_all();
}

void CamGate::Close(std::function<void()> shut, std::function<void()> free) {
  const auto self = shared_from_this();  // free() ends the object that holds the gate
  Unpublish();
  {
    std::lock_guard l(mu_);
    if (closing_) return;
    closing_ = true;
    open_ = false;
    cv_.notify_all();
  }
  // The close's own CamCall is not counted here, so a plain close from a host thread finishes in
  // place.
  if (!OnOwnThread() && CallsOnThisThread(false) == 0) {
    Finish(shut, free);
    return;
  }
  OpenCameras& c = TheOpenCameras();
  {
    std::lock_guard l(c.mu);
    // Raised before the thread exists, so a WaitForPendingCloses that follows this call cannot
    // miss it.
    ++c.pendingCloses;
  }
  if (LogDebugOn()) LogPrint("%s: finished on a thread of its own", "close");
  auto done = [] {
    OpenCameras& c = TheOpenCameras();
    std::lock_guard l(c.mu);
    --c.pendingCloses;
    c.cv.notify_all();
  };
  try {
    std::thread([self, shut = std::move(shut), free = std::move(free), done] {
      self->Finish(shut, free);
      done();
    }).detach();
  } catch (const std::exception& e) {
    // No thread to finish on: the object stays (closed to the host) rather than join itself.
    if (LogErrorOn()) LogPrint("%s: %s", "close", e.what());
    done();
  }
}

void CamGate::Finish(const std::function<void()>& shut, const std::function<void()>& free) {
  // The calls of this thread (the close's own) end after it; every other one ends before.
  const unsigned mine = CallsOnThisThread(true);
  std::unique_lock l(mu_);
  // Takes the lock by hand, because Lock refuses everyone new once open_ is false.
  cv_.wait(l, [&] { return depth_ == 0; });
  owner_ = std::this_thread::get_id();
  depth_ = 1;
  l.unlock();
  shut();
  l.lock();
  // In place, the close's own call makes mine 1: with one read still running calls_ is 2, and the
  // wait lasts until it is 1. On a separate thread mine is 0, so even the asking call must return
  // first.
  cv_.wait(l, [&] { return calls_ <= mine; });
  l.unlock();
  free();
  l.lock();
  depth_ = 0;
  owner_ = std::thread::id();
  cv_.notify_all();
}

void CamGate::StopLater(std::function<void()> stop) {
  {
    std::lock_guard l(mu_);
    if (!open_ || stopPending_) return;
    stopPending_ = true;
    ++calls_;  // the stop's hold on the object, from now until it has run
  }
  if (LogDebugOn()) LogPrint("%s: finished on a thread of its own", "stop");
  auto done = [self = shared_from_this()] {
    std::lock_guard l(self->mu_);
    self->stopPending_ = false;
    --self->calls_;
    self->cv_.notify_all();
  };
  try {
    std::thread([self = shared_from_this(), stop = std::move(stop), done] {
      HRESULT answer = S_OK;
      // Refused when a close came first; stop is then skipped, but done must still run to give
      // back the hold in calls_, which Finish waits for.
      if (self->Lock(true, answer)) {
        stop();
        self->Unlock();
      }
      done();
    }).detach();
  } catch (const std::exception& e) {
    // No thread to finish on: the stream stays halted until the host stops it.
    if (LogErrorOn()) LogPrint("%s: %s", "stop", e.what());
    done();
  }
}

CamCall::CamCall(const ICam* h, Kind kind) : kind_(kind) {
  std::shared_ptr<CamGate> gate = CamGate::Find(h);
  if (!gate) {
    answer_ = E_INVALIDARG;
    return;
  }
  {
    std::lock_guard l(gate->mu_);
    // Closed between the look-up and now.
    if (!gate->open_) {
      answer_ = E_INVALIDARG;
      return;
    }
    // Counted in the same locked section that saw open_, and before waiting for the lock, so a
    // close starting now waits for this call.
    ++gate->calls_;
  }
  if (kind == kChange && !gate->Lock(false, answer_)) {
    std::lock_guard l(gate->mu_);
    --gate->calls_;
    gate->cv_.notify_all();
    return;
  }
  gate_ = std::move(gate);
  outer_ = t_innermostCall;
  t_innermostCall = this;
}

CamCall::~CamCall() {
  if (!gate_) return;
  t_innermostCall = outer_;
  // The lock goes before the count: once calls_ drops, a waiting close may free the camera.
  if (kind_ == kChange) gate_->Unlock();
  std::lock_guard l(gate_->mu_);
  --gate_->calls_;
  gate_->cv_.notify_all();
}
