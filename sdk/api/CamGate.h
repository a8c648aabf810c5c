// The camera objects a host may reach by handle, and the rules of a call on one.
//
// A handle is open from the object's construction until its close begins; an export first
// looks the handle up here, so a closed (or never opened) handle is refused like a null one
// instead of being used. A call holds the object for as long as it runs: the close frees it
// only once every call on it has returned. A call that changes the camera's state also holds
// the camera's lock, so two of them never run at once on one camera; one that the camera's own
// callback makes inside such a call on the same thread passes (the lock is recursive).
//
// The camera's own threads (grab, pipeline, callback, event) cannot join themselves: a close
// or stop asked for on one of them is finished on a thread of its own once the asking call has
// returned. While the holder of the lock joins those threads, a call of theirs that waits for
// the lock gives up instead of waiting for ever.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/WinTypes.h"

struct ICam;

class CamGate : public std::enable_shared_from_this<CamGate> {
 public:
  // Makes the handle open. The object keeps the gate for its whole life.
  static std::shared_ptr<CamGate> Open(ICam* cam);
  // The handle is no longer open (the object goes without a close; a no-op after a close).
  void Forget();
  // The gate of an open handle; null when it is not open.
  static std::shared_ptr<CamGate> Find(const ICam* h);
  // The handles open now.
  static std::vector<ICam*> OpenHandles();
  // The process is ending: a camera closed from now on is shut (stopped, its threads joined,
  // its device released) but its object stays, so that a host calling Close on it once more
  // from its own exit code finds it closed instead of freed.
  static void SetProcessEnding();
  static bool ProcessEnding();

  // The calling thread is one of the camera's own threads, for the rest of its life.
  void MarkOwnThread();
  bool OnOwnThread() const;

  // Waits until the closes that finish on threads of their own have ended, so that a device
  // closed from a callback can be opened again at once. Returns at once on a thread that such
  // a close may itself wait for (a camera's own thread, or one inside a call on a camera).
  static void WaitForPendingCloses();

  // The close of the object. The handle stops being open at once. shut (stop, join the
  // camera's threads, release the device) and then free run once the lock is free, and free
  // once every other call on the camera has returned; on this thread, unless it is one of the
  // camera's own threads or inside another call on the camera, then on a thread of their own.
  void Close(std::function<void()> shut, std::function<void()> free);
  // A stop asked for on one of the camera's own threads: stop runs on a thread of its own under
  // the lock, after the asking call has returned. Calls that change the camera wait for it.
  void StopLater(std::function<void()> stop);
  // The lock's holder joins (or stops joining) the camera's own threads.
  void SetJoining(bool joining);

  // The camera's lock for the length of a scope, also for operations reached through ICam
  // without an export; false (with the answer) when the operation must not go on.
  class Hold {
   public:
    explicit Hold(CamGate& gate) : gate_(gate), held_(gate.Lock(false, answer_)) {}
    ~Hold() {
      if (held_) gate_.Unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    explicit operator bool() const { return held_; }
    HRESULT answer() const { return answer_; }

   private:
    CamGate& gate_;
    HRESULT answer_ = S_OK;
    bool held_;
  };

 private:
  friend class CamCall;
  explicit CamGate(ICam* cam) : cam_(cam) {}
  // Takes the lock for the calling thread; false (with the answer) when the call must not go on.
  bool Lock(bool stopper, HRESULT& answer);
  void Unlock();
  void Finish(const std::function<void()>& shut, const std::function<void()>& free);
  void Unpublish();  // out of the set of open handles
  unsigned CallsOnThisThread(bool countClose) const;

  ICam* const cam_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  bool closing_ = false;
  bool joining_ = false;
  bool stopPending_ = false;
  unsigned calls_ = 0;  // calls in flight, and stops waiting to run
  std::thread::id owner_;
  unsigned depth_ = 0;
};

// One call on the camera of a handle, for the length of the call.
class CamCall {
 public:
  enum Kind { kRead, kChange, kClose };
  CamCall(const ICam* h, Kind kind);
  ~CamCall();
  CamCall(const CamCall&) = delete;
  CamCall& operator=(const CamCall&) = delete;
  // False when the call must not go on; answer() is then what the export answers.
  explicit operator bool() const { return gate_ != nullptr; }
  HRESULT answer() const { return answer_; }

 private:
  friend class CamGate;
  std::shared_ptr<CamGate> gate_;
  Kind kind_;
  HRESULT answer_ = S_OK;
  CamCall* outer_ = nullptr;  // the thread's enclosing call
};
