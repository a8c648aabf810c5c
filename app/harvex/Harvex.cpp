// Stand-in for the second camera library, which does not exist on this platform: it has the
// prefix protocol and the entry points the application binds, and it has no devices. Video
// files open and decode through the engine's reader; every device call fails.
#include "app/camera/HarvexEntries.h"
#include "app/engine/VideoFrames.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {
std::atomic<uint32_t> g_privateFlags{0};
}

NEMBRA_EXPORT const char* DllPrefix() { return "Harvex"; }

NEMBRA_EXPORT HRESULT Harvex_PriFlag(uint32_t value, uint32_t mask) {
  uint32_t old = g_privateFlags.load();
  while (!g_privateFlags.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
  }
  return S_OK;
}

// The device entries, each with its own signature (a call through a typed pointer into a
// variadic definition would be undefined). With no devices every call on a handle fails.
//
// The device record: the camera pane reads the flags at byte 644 and the parameter
// descriptors {readOnly, min, max, def} at 648 + 16 n (n = 0..63); bytes 0..643 (the name and
// identity texts) are not read by the pane. The exposure and UVC-style sections read their
// ranges from these descriptors: parameter 1 exposure time (microseconds), 2 gain, 3 automatic
// exposure, 4/5 white balance, 6..10 colour adjustment, 11 exposure target, 17 exposure
// priority, 28 focus zone, 36/37 flips, 38 monochrome, 40 light source.
namespace {
constexpr HRESULT Fail(void* handle) { return handle ? E_NOTIMPL : E_INVALIDARG; }
}  // namespace

// The library has no cameras here: the device list is always empty.
NEMBRA_EXPORT int32_t Harvex_Enum(HarvexListEntry*, int32_t capacity) { return capacity < 0 ? E_INVALIDARG : 0; }
NEMBRA_EXPORT HarvexDeviceRecord Harvex_get_Device(void*) { return HarvexDeviceRecord{}; }
NEMBRA_EXPORT int32_t Harvex_get_Para(void* h, int32_t, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_Para(void* h, int32_t, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_Chrome(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_Chrome(void* h, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_HFlip(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_HFlip(void* h, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_VFlip(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_VFlip(void* h, int32_t) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_Negative(void* h, int32_t*) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_put_Negative(void* h, int32_t) { return Fail(h); }
// Capture and correction entries as the live windows call them.
NEMBRA_EXPORT HRESULT Harvex_Capture(void* h, int, HarvexStillCallback, intptr_t) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_Dfc(void* h, void*, int, int) { return Fail(h); }
NEMBRA_EXPORT int32_t Harvex_get_Codec(const HarvexDeviceRecord* device, int32_t*) {
  return device ? E_NOTIMPL : E_INVALIDARG;
}

// Video files. Open gives a handle; StartPushMode starts the handle's own thread, which decodes
// one frame for each Step and hands it to the callback; the end of the file (or a frame that
// cannot be decoded) is one call without pixels. Stop ends the thread and frees the handle.
namespace {

class Video {
 public:
  explicit Video(std::unique_ptr<trelvo::VideoFrames> frames) : frames_(std::move(frames)) {}

  HRESULT Start(HarvexFrameCallback callback, void* context, std::shared_ptr<Video> self) {
    std::lock_guard lock(mu_);
    if (started_ || stopping_) return E_UNEXPECTED;
    started_ = true;
    callback_ = callback;
    context_ = context;
    thread_ = std::thread([this, self = std::move(self)] { Run(); });
    return S_OK;
  }
  HRESULT Step() {
    std::lock_guard lock(mu_);
    if (!started_ || stopping_) return E_UNEXPECTED;
    ++requests_;
    cv_.notify_all();
    return S_OK;
  }
  // No callback runs after this returns, unless it is called from the callback itself: the
  // thread then ends once the callback returns.
  void Stop() {
    std::thread t;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      t = std::move(thread_);
    }
    cv_.notify_all();
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
  int64_t Count() const { return count_.load(); }
  int64_t Position() const { return position_.load(); }

 private:
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || requests_ > 0; });
        if (stopping_) return;
        --requests_;
      }
      const bool ok = !ended_ && frames_->Next(frame_);
      if (ok) {
        BITMAPINFOHEADER& h = header_;
        std::memset(&h, 0, sizeof h);
        h.biSize = sizeof h;
        h.biWidth = frame_.width;
        h.biHeight = frame_.height;  // bottom-up
        h.biPlanes = 1;
        h.biBitCount = 24;
        h.biSizeImage = DWORD(frame_.bits.size());
        ++position_;
        callback_(frame_.bits.data(), &header_, context_);
      } else {
        // The decoder's end fixes the count the container only estimated.
        if (!ended_) count_ = position_.load();
        ended_ = true;
        callback_(nullptr, nullptr, context_);
      }
    }
  }

  std::unique_ptr<trelvo::VideoFrames> frames_;
  std::atomic<int64_t> count_{frames_->Count()};
  std::atomic<int64_t> position_{0};
  trelvo::Frame frame_;
  BITMAPINFOHEADER header_{};
  bool ended_ = false;
  HarvexFrameCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  int requests_ = 0;
  bool started_ = false, stopping_ = false;
  std::thread thread_;
};

// Open handles: a stale or foreign handle is refused instead of followed. Never destroyed, so a
// video thread still running at exit finds it intact.
struct Videos {
  std::mutex mu;
  std::map<void*, std::shared_ptr<Video>> open;
};
Videos& TheVideos() {
  static Videos* v = new Videos;
  return *v;
}

std::shared_ptr<Video> FindVideo(void* handle) {
  Videos& v = TheVideos();
  std::lock_guard lock(v.mu);
  auto it = v.open.find(handle);
  return it == v.open.end() ? nullptr : it->second;
}

}  // namespace

// path: UTF-8; the leading "*" that marks a file is skipped.
NEMBRA_EXPORT void* Harvex_Open(const char* path) {
  if (!path) return nullptr;
  if (*path == '*') ++path;
  if (!*path) return nullptr;
  auto frames = trelvo::OpenVideoFrames(path);
  if (!frames) return nullptr;
  auto video = std::make_shared<Video>(std::move(frames));
  Videos& v = TheVideos();
  std::lock_guard lock(v.mu);
  v.open[video.get()] = video;
  return video.get();
}

NEMBRA_EXPORT HRESULT Harvex_StartPushMode(void* h, HarvexFrameCallback callback, HarvexEventCallback, void* context) {
  std::shared_ptr<Video> v = FindVideo(h);
  if (!v || !callback) return E_INVALIDARG;
  return v->Start(callback, context, v);
}

NEMBRA_EXPORT HRESULT Harvex_Step(void* h) {
  std::shared_ptr<Video> v = FindVideo(h);
  return v ? v->Step() : Fail(h);
}

NEMBRA_EXPORT HRESULT Harvex_Stop(void* h) {
  std::shared_ptr<Video> v;
  {
    Videos& all = TheVideos();
    std::lock_guard lock(all.mu);
    auto it = all.open.find(h);
    if (it == all.open.end()) return Fail(h);
    v = std::move(it->second);
    all.open.erase(it);
  }
  v->Stop();
  return S_OK;
}

NEMBRA_EXPORT HRESULT Harvex_get_Duration(void* h, int64_t* frames) {
  std::shared_ptr<Video> v = FindVideo(h);
  if (!v || !frames) return v ? E_POINTER : Fail(h);
  *frames = v->Count();
  return S_OK;
}

NEMBRA_EXPORT HRESULT Harvex_get_Pos(void* h, int64_t* position) {
  std::shared_ptr<Video> v = FindVideo(h);
  if (!v || !position) return v ? E_POINTER : Fail(h);
  *position = v->Position();
  return S_OK;
}
NEMBRA_EXPORT HRESULT Harvex_get_Size(void* h, int32_t*, int32_t*) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_CapSize(void* h, int32_t*, int32_t*) { return Fail(h); }
NEMBRA_EXPORT HRESULT Harvex_get_Size_ById(const HarvexDeviceRecord* device, int32_t, int32_t*, int32_t*) {
  return device ? E_NOTIMPL : E_INVALIDARG;
}
