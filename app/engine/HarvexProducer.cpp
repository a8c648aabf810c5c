// A camera of the second camera library: opened by its id through the library's prefixed
// entries; its push mode hands over 24-bit frames and the parameter changes the camera made
// itself, which go to the view as source events (parameter, value).
#include "app/engine/Producer.h"

#include "app/engine/HarvexDevice.h"
#include "platform/win/Utf.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace trelvo {

namespace {

using FrameCallback = void (*)(const void* pixels, const BITMAPINFOHEADER* header, void* context);
using EventCallback = void (*)(int32_t parameter, int32_t value, void* context);
using PrefixFn = const char* (*)();
using OpenFn = void* (*)(const char* id);
using StartFn = HRESULT (*)(void* handle, FrameCallback frames, EventCallback events, void* context);
using StopFn = HRESULT (*)(void* handle);
using SizeFn = int32_t (*)(void* handle, int32_t* width, int32_t* height);

class HarvexProducer : public Producer {
 public:
  ~HarvexProducer() override {
    Stop();
    Close();
    if (lib_) dlclose(lib_);
  }

  bool Open(const std::string& libraryPath, const std::u16string& id) {
    lib_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib_) return false;
    auto prefixFn = reinterpret_cast<PrefixFn>(dlsym(lib_, "DllPrefix"));
    const char* prefix = prefixFn ? prefixFn() : nullptr;
    if (!prefix || !*prefix) return false;
    auto entry = [&](const char* name) { return dlsym(lib_, (std::string(prefix) + "_" + name).c_str()); };
    open_ = reinterpret_cast<OpenFn>(entry("Open"));
    start_ = reinterpret_cast<StartFn>(entry("StartPushMode"));
    stop_ = reinterpret_cast<StopFn>(entry("Stop"));
    size_ = reinterpret_cast<SizeFn>(entry("get_Size"));
    capSize_ = reinterpret_cast<SizeFn>(entry("get_CapSize"));
    id_ = win::Utf16ToUtf8(id);
    // A leading "*" would open a video file: camera ids never do.
    if (!open_ || !start_ || !stop_ || id_.empty() || id_.front() == '*') return false;
    std::lock_guard lock(handleMu_);
    handle_ = open_(id_.c_str());
    return handle_ != nullptr;
  }

  HRESULT Start(Sink sink) override {
    void* h = nullptr;
    {
      std::lock_guard lock(handleMu_);
      // Stop ended the camera's session: a new start opens it again.
      if (!handle_) handle_ = open_(id_.c_str());
      h = handle_;
    }
    if (!h) return E_FAIL;
    {
      std::lock_guard lock(cbMu_);
      if (running_) return S_OK;
      sink_ = std::move(sink);
      running_ = true;
    }
    const HRESULT hr = start_(h, &OnFrame, &OnReport, this);
    if (FAILED(hr)) {
      std::lock_guard lock(cbMu_);
      running_ = false;
      sink_ = nullptr;
    }
    return hr;
  }

  void Configure(const StartOptions& o) override {
    std::lock_guard lock(cbMu_);
    onEvent_ = o.onEvent;
  }

  void Stop() override {
    {
      // Waits for a callback in progress; after this none reaches the sink, whatever the
      // library still delivers.
      std::lock_guard lock(cbMu_);
      if (!running_) return;
      running_ = false;
      sink_ = nullptr;
    }
    Close();
  }

  bool VideoSize(int* w, int* h) override {
    std::lock_guard lock(handleMu_);
    int32_t cw = 0, ch = 0;
    if (handle_ && size_ && size_(handle_, &cw, &ch) >= 0 && cw > 0 && ch > 0) {
      *w = cw, *h = ch;
      return true;
    }
    // Without the size entry: the size of the frames seen.
    const uint32_t seen = seenSize_.load();
    if (!seen) return false;
    *w = int(seen >> 16), *h = int(seen & 0xFFFF);
    return true;
  }

  bool StillSize(int* w, int* h) override {
    std::lock_guard lock(handleMu_);
    int32_t cw = 0, ch = 0;
    if (!handle_ || !capSize_ || capSize_(handle_, &cw, &ch) < 0 || cw <= 0 || ch <= 0) return false;
    *w = cw, *h = ch;
    return true;
  }

  void* Camera() override {
    std::lock_guard lock(handleMu_);
    return handle_;
  }

 private:
  // The library's Stop ends the session and may free the handle; it is never called under a
  // lock a callback takes, since it may wait for the library's threads.
  void Close() {
    void* h = nullptr;
    {
      std::lock_guard lock(handleMu_);
      h = handle_;
      handle_ = nullptr;
    }
    if (h) stop_(h);
  }

  static void OnFrame(const void* pixels, const BITMAPINFOHEADER* header, void* context) {
    auto* self = static_cast<HarvexProducer*>(context);
    std::lock_guard lock(self->cbMu_);
    if (!self->running_) return;
    // No picture: the camera's stream ended.
    if (!pixels || !header) {
      if (self->onEvent_) self->onEvent_(kEventStopped, 0);
      return;
    }
    // Only uncompressed 24-bit pictures of a sane size; anything else is skipped.
    const int w = header->biWidth, h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    if (header->biBitCount != 24 || header->biCompression != 0 || w <= 0 || h <= 0 || w > 65535 || h > 65535)
      return;
    Frame& f = self->frame_;
    if ((f.width != w || f.height != h || f.bitsPerSample != 8 || f.bits.size() < f.Stride() * size_t(h)) &&
        !f.Reset(w, h, 8))
      return;
    f.width = w, f.height = h;
    self->seenSize_ = uint32_t(w) << 16 | uint32_t(h);
    const size_t stride = f.Stride();
    const auto* src = static_cast<const uint8_t*>(pixels);
    if (header->biHeight > 0) {
      std::memcpy(f.bits.data(), src, stride * size_t(h));
    } else {
      // Top-down rows: stored bottom-up.
      for (int y = 0; y < h; ++y) std::memcpy(f.bits.data() + stride * size_t(h - 1 - y), src + stride * size_t(y), stride);
    }
    ++f.number;
    self->sink_(f, false);
  }

  static void OnReport(int32_t parameter, int32_t value, void* context) {
    auto* self = static_cast<HarvexProducer*>(context);
    std::lock_guard lock(self->cbMu_);
    if (self->running_ && self->onEvent_) self->onEvent_(unsigned(parameter), intptr_t(value));
  }

  void* lib_ = nullptr;
  OpenFn open_ = nullptr;
  StartFn start_ = nullptr;
  StopFn stop_ = nullptr;
  SizeFn size_ = nullptr, capSize_ = nullptr;
  std::string id_;
  std::mutex handleMu_;
  void* handle_ = nullptr;
  // Held by every callback while it runs (the frame's whole delivery): Stop waits for one in
  // progress. Nothing a hook may call takes it.
  std::mutex cbMu_;
  bool running_ = false;
  Sink sink_;
  std::function<void(unsigned, intptr_t)> onEvent_;
  Frame frame_;
  std::atomic<uint32_t> seenSize_{0};
};

}  // namespace

std::vector<LibraryCamera> ListHarvexCameras(const std::string& libraryPath) {
  std::vector<LibraryCamera> out;
  void* lib = libraryPath.empty() ? nullptr : dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return out;
  auto prefixFn = reinterpret_cast<PrefixFn>(dlsym(lib, "DllPrefix"));
  const char* prefix = prefixFn ? prefixFn() : nullptr;
  using EnumFn = int32_t (*)(HarvexListEntry* entries, int32_t capacity);
  auto enumFn = prefix && *prefix ? reinterpret_cast<EnumFn>(dlsym(lib, (std::string(prefix) + "_Enum").c_str()))
                                  : nullptr;
  if (enumFn) {
    // The library may answer more cameras than fit: only the entries it filled are read.
    std::vector<HarvexListEntry> entries(kMaxHarvexCameras);
    const int32_t n = enumFn(entries.data(), int32_t(entries.size()));
    for (int32_t i = 0; i < n && size_t(i) < entries.size(); ++i) {
      HarvexListEntry& e = entries[size_t(i)];
      e.id[sizeof e.id - 1] = e.name[sizeof e.name - 1] = '\0';
      // An empty id or a video file's mark could never be opened as a camera.
      if (!e.id[0] || e.id[0] == '*') continue;
      out.push_back({win::Utf8ToUtf16(e.id), win::Utf8ToUtf16(e.name[0] ? e.name : e.id)});
    }
  }
  dlclose(lib);
  return out;
}

std::unique_ptr<Producer> OpenHarvexCamera(const std::string& libraryPath, const std::u16string& id) {
  auto p = std::make_unique<HarvexProducer>();
  if (!p->Open(libraryPath, id)) return nullptr;
  return p;
}

}  // namespace trelvo
