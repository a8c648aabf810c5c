// A second camera library for tests, with the same prefix protocol as the stand-in: one camera
// whose device record, parameter values and codec list the test scripts, a parameter store
// that refuses fixed and out-of-range values, change reports from a thread of its own, and
// stills through Capture on another thread. Built twice: complete, and without get_Codec.
#include "app/camera/HarvexEntries.h"
#include "platform/win/WinTypes.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A frame of w x |h| pixels whose stored byte (x, row, c) is (x + 2 row + c) & 0xff; h < 0: the
// rows are stored top-down (a negative header height). w = 0: the end of the stream.
void PushFrame(HarvexFrameCallback cb, int32_t w, int32_t h, void* ctx) {
  if (!w) return cb(nullptr, nullptr, ctx);
  const int rows = h < 0 ? -h : h;
  const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> bytes(stride * size_t(rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w * 3; ++x) bytes[y * stride + x] = uint8_t(x / 3 + 2 * y + x % 3);
  BITMAPINFOHEADER hd{};
  hd.biSize = sizeof hd, hd.biWidth = w, hd.biHeight = h, hd.biPlanes = 1, hd.biBitCount = 24;
  hd.biSizeImage = DWORD(bytes.size());
  cb(bytes.data(), &hd, ctx);
}

struct Camera {
  std::mutex mu;
  HarvexDeviceRecord record{};
  std::map<int32_t, int32_t> values;
  std::vector<int32_t> codecs;
  int32_t flags[4] = {};  // chrome, horizontal flip, vertical flip, negative
  int32_t width = 64, height = 48, capWidth = 96, capHeight = 72;

  // Reports: queued by a change the camera makes, delivered on the reporter thread; pushed
  // frames go the same way, in order with them.
  HarvexEventCallback events = nullptr;
  HarvexFrameCallback frames = nullptr;
  void* context = nullptr;
  struct Pushed {
    bool frame;
    int32_t a, b;  // parameter and value, or width and height (negative: top-down rows)
  };
  std::deque<Pushed> reports;
  std::condition_variable cv;
  bool quit = false;
  std::thread reporter;
  std::thread still;

  void StopThreads() {
    std::unique_lock lock(mu);
    quit = true;
    cv.notify_all();
    std::thread r = std::move(reporter), s = std::move(still);
    lock.unlock();
    if (r.joinable()) r.join();
    if (s.joinable()) s.join();
    lock.lock();
    quit = false;
    events = nullptr;
    frames = nullptr;
    reports.clear();
  }

  void Report() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [this] { return quit || !reports.empty(); });
      if (quit) return;
      const Pushed p = reports.front();
      reports.pop_front();
      HarvexEventCallback cb = events;
      HarvexFrameCallback fcb = frames;
      void* ctx = context;
      lock.unlock();
      if (!p.frame && cb) cb(p.a, p.b, ctx);
      if (p.frame && fcb) PushFrame(fcb, p.a, p.b, ctx);
      lock.lock();
    }
  }
};

Camera& Cam() {
  static Camera* c = new Camera;  // outlives every test thread
  return *c;
}

Camera* AsCamera(void* handle) { return handle == &Cam() ? &Cam() : nullptr; }

bool Offered(const Camera& c, int32_t p) { return p >= 0 && p < 64 && !c.record.params[p].readOnly; }

int32_t GetFlag(void* h, int i, int32_t* v) {
  Camera* c = AsCamera(h);
  if (!c || !v) return E_INVALIDARG;
  std::lock_guard lock(c->mu);
  *v = c->flags[i];
  return S_OK;
}

int32_t PutFlag(void* h, int i, int32_t v) {
  Camera* c = AsCamera(h);
  if (!c) return E_INVALIDARG;
  std::lock_guard lock(c->mu);
  c->flags[i] = v;
  return S_OK;
}

}  // namespace

// ---- test controls (no prefix: never bound as entries) ----

// Resets the camera to a record and a codec list.
NEMBRA_EXPORT void FakeHarvexScript(const HarvexDeviceRecord* record, const int32_t* codecs, int count) {
  Camera& c = Cam();
  c.StopThreads();
  std::lock_guard lock(c.mu);
  c.record = record ? *record : HarvexDeviceRecord{};
  c.values.clear();
  c.codecs.assign(codecs, codecs + (codecs && count > 0 ? count : 0));
  std::memset(c.flags, 0, sizeof c.flags);
}

// The camera changes a parameter by itself (an automatic mode): stored and reported.
NEMBRA_EXPORT void FakeHarvexChange(int32_t parameter, int32_t value) {
  Camera& c = Cam();
  std::lock_guard lock(c.mu);
  c.values[parameter] = value;
  c.reports.push_back({false, parameter, value});
  c.cv.notify_all();
}

// The camera sends a frame in push mode (w = 0: its stream ends), after the reports before it.
NEMBRA_EXPORT void FakeHarvexFrame(int32_t width, int32_t height) {
  Camera& c = Cam();
  std::lock_guard lock(c.mu);
  c.reports.push_back({true, width, height});
  c.cv.notify_all();
}

// ---- the library ----

NEMBRA_EXPORT const char* DllPrefix() { return "Fakvex"; }

// A camera id opens the one camera; a video file ("*" first) is not offered here.
NEMBRA_EXPORT void* Fakvex_Open(const char* id) { return id && *id && *id != '*' ? &Cam() : nullptr; }
NEMBRA_EXPORT HRESULT Fakvex_PriFlag(uint32_t, uint32_t) { return S_OK; }
// The one camera in the device list.
NEMBRA_EXPORT int32_t Fakvex_Enum(HarvexListEntry* entries, int32_t capacity) {
  if (capacity < 0 || (capacity > 0 && !entries)) return E_INVALIDARG;
  if (capacity > 0) {
    std::memset(entries, 0, sizeof *entries);
    std::strcpy(entries->id, "fake-0");
    std::strcpy(entries->name, "Fake camera");
  }
  return 1;
}

NEMBRA_EXPORT HarvexDeviceRecord Fakvex_get_Device(void* h) {
  Camera* c = AsCamera(h);
  if (!c) return HarvexDeviceRecord{};
  std::lock_guard lock(c->mu);
  return c->record;
}

NEMBRA_EXPORT int32_t Fakvex_get_Para(void* h, int32_t p, int32_t* v) {
  Camera* c = AsCamera(h);
  if (!c || !v) return E_INVALIDARG;
  std::lock_guard lock(c->mu);
  if (!Offered(*c, p)) return E_NOTIMPL;
  auto it = c->values.find(p);
  *v = it != c->values.end() ? it->second : c->record.params[p].def;
  return S_OK;
}

NEMBRA_EXPORT int32_t Fakvex_put_Para(void* h, int32_t p, int32_t v) {
  Camera* c = AsCamera(h);
  if (!c) return E_INVALIDARG;
  std::lock_guard lock(c->mu);
  if (!Offered(*c, p)) return E_NOTIMPL;
  if (v < c->record.params[p].min || v > c->record.params[p].max) return E_INVALIDARG;
  c->values[p] = v;
  return S_OK;
}

NEMBRA_EXPORT int32_t Fakvex_get_Chrome(void* h, int32_t* v) { return GetFlag(h, 0, v); }
NEMBRA_EXPORT int32_t Fakvex_put_Chrome(void* h, int32_t v) { return PutFlag(h, 0, v); }
NEMBRA_EXPORT int32_t Fakvex_get_HFlip(void* h, int32_t* v) { return GetFlag(h, 1, v); }
NEMBRA_EXPORT int32_t Fakvex_put_HFlip(void* h, int32_t v) { return PutFlag(h, 1, v); }
NEMBRA_EXPORT int32_t Fakvex_get_VFlip(void* h, int32_t* v) { return GetFlag(h, 2, v); }
NEMBRA_EXPORT int32_t Fakvex_put_VFlip(void* h, int32_t v) { return PutFlag(h, 2, v); }
NEMBRA_EXPORT int32_t Fakvex_get_Negative(void* h, int32_t* v) { return GetFlag(h, 3, v); }
NEMBRA_EXPORT int32_t Fakvex_put_Negative(void* h, int32_t v) { return PutFlag(h, 3, v); }

NEMBRA_EXPORT int32_t Fakvex_get_Size(void* h, int32_t* w, int32_t* hh) {
  Camera* c = AsCamera(h);
  if (!c || !w || !hh) return E_INVALIDARG;
  *w = c->width, *hh = c->height;
  return S_OK;
}
NEMBRA_EXPORT int32_t Fakvex_get_CapSize(void* h, int32_t* w, int32_t* hh) {
  Camera* c = AsCamera(h);
  if (!c || !w || !hh) return E_INVALIDARG;
  *w = c->capWidth, *hh = c->capHeight;
  return S_OK;
}
// Index 0 the live size, 1 the still size.
NEMBRA_EXPORT int32_t Fakvex_get_Size_ById(const HarvexDeviceRecord* d, int32_t i, int32_t* w, int32_t* h) {
  if (!d || !w || !h || i < 0 || i > 1) return E_INVALIDARG;
  *w = i ? Cam().capWidth : Cam().width;
  *h = i ? Cam().capHeight : Cam().height;
  return S_OK;
}

#ifndef FAKE_HARVEX_NO_CODEC
NEMBRA_EXPORT int32_t Fakvex_get_Codec(const HarvexDeviceRecord* d, int32_t* codes) {
  if (!d || !codes) return E_INVALIDARG;
  std::lock_guard lock(Cam().mu);
  const size_t n = std::min<size_t>(Cam().codecs.size(), 64);
  std::copy_n(Cam().codecs.begin(), n, codes);
  return int32_t(n);
}
#endif

// A still of the capture size (or the live size), 24-bit bottom-up, handed over on another
// thread: byte (x, y, c) of the stored rows is (x + 3y + c) & 0xff.
NEMBRA_EXPORT HRESULT Fakvex_Capture(void* h, int still, HarvexStillCallback cb, intptr_t context) {
  Camera* c = AsCamera(h);
  if (!c || !cb) return E_INVALIDARG;
  std::unique_lock lock(c->mu);
  std::thread old = std::move(c->still);
  lock.unlock();
  if (old.joinable()) old.join();
  const int w = still ? c->capWidth : c->width, hh = still ? c->capHeight : c->height;
  lock.lock();
  c->still = std::thread([w, hh, cb, context] {
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> bytes(stride * hh);
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < w * 3; ++x) bytes[y * stride + x] = uint8_t(x / 3 + 3 * y + x % 3);
    BITMAPINFOHEADER hd{};
    hd.biSize = sizeof hd, hd.biWidth = w, hd.biHeight = hh, hd.biPlanes = 1, hd.biBitCount = 24;
    hd.biSizeImage = DWORD(bytes.size());
    cb(bytes.data(), uint32_t(bytes.size()), &hd, context);
  });
  return S_OK;
}

NEMBRA_EXPORT HRESULT Fakvex_Dfc(void* h, void*, int, int) { return AsCamera(h) ? E_NOTIMPL : E_INVALIDARG; }

// Push mode on the camera: the change reports start, and the frames the test sends.
NEMBRA_EXPORT HRESULT Fakvex_StartPushMode(void* h, HarvexFrameCallback frames, HarvexEventCallback events,
                                           void* context) {
  Camera* c = AsCamera(h);
  if (!c) return E_INVALIDARG;
  std::lock_guard lock(c->mu);
  if (c->reporter.joinable()) return E_UNEXPECTED;
  c->events = events;
  c->frames = frames;
  c->context = context;
  c->reporter = std::thread([c] { c->Report(); });
  return S_OK;
}

NEMBRA_EXPORT HRESULT Fakvex_Stop(void* h) {
  Camera* c = AsCamera(h);
  if (!c) return E_INVALIDARG;
  c->StopThreads();
  return S_OK;
}

// A camera has no file position.
NEMBRA_EXPORT HRESULT Fakvex_Step(void* h) { return AsCamera(h) ? E_NOTIMPL : E_INVALIDARG; }
NEMBRA_EXPORT HRESULT Fakvex_get_Duration(void* h, int64_t*) { return AsCamera(h) ? E_NOTIMPL : E_INVALIDARG; }
NEMBRA_EXPORT HRESULT Fakvex_get_Pos(void* h, int64_t*) { return AsCamera(h) ? E_NOTIMPL : E_INVALIDARG; }
