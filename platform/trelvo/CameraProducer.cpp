// Frames of a camera of the camera library, found by its prefix and opened by device id.
#include "platform/trelvo/Producer.h"
#include "sdk/api/ICam.h"
#include "sdk/pipeline/BayerLayout.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace trelvo {

bool Frame::Reset(int w, int h, int bps) {
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (bps != 8 && bps != 16)) return false;
  width = w;
  height = h;
  bitsPerSample = bps;
  bits.assign(Stride() * uint64_t(h), 0);
  return true;
}

uint32_t StoredRawFourCC(uint32_t topDown, int left, int bottom) {
  const int p = BayerPatternOfFourCC(topDown);
  if (p < 0) return topDown;
  // The first stored row is the bottom one; going up the rows alternate as going down would.
  return BayerFourCC(BayerShift(unsigned(p), unsigned(left) & 1, unsigned(bottom - 1) & 1));
}

namespace {

class CameraProducer : public Producer {
 public:
  explicit CameraProducer(ICam* cam) : cam_(cam) {}
  ~CameraProducer() override {
    Stop();
    cam_->Close();
  }

  void Configure(const StartOptions& o) override { options_ = o; }

  HRESULT Start(Sink sink) override {
    {
      std::lock_guard lock(mu_);
      sink_ = std::move(sink);
    }
    // Deque lengths (the camera keeps its own outside 2..1024) and trigger mode before the start.
    if (options_.front >= 2 && options_.front <= 1024) cam_->put_Option(0x31, options_.front);
    if (options_.back >= 2 && options_.back <= 1024) cam_->put_Option(0x41, options_.back);
    if (options_.trigger >= 0) cam_->put_Option(11, options_.trigger);
    HRESULT hr = cam_->Start(&OnData, nullptr, nullptr, nullptr, nullptr, this, &OnEvent, nullptr, this, nullptr, 0);
    started_ = SUCCEEDED(hr);
    return hr;
  }

  void Stop() override {
    if (started_) cam_->Stop(0);
    started_ = false;
    // A delivery still inside the sink finishes before Stop returns.
    std::lock_guard lock(mu_);
    sink_ = nullptr;
  }

  // The frames as the camera delivers them: after its region, binning and rotation.
  bool VideoSize(int* w, int* h) override { return SUCCEEDED(cam_->get_FinalSize(w, h)) && *w > 0 && *h > 0; }
  void* Camera() override { return cam_; }
  // A still is taken at the still size chosen, else at the live size.
  HRESULT Snap(int raw) override {
    unsigned index = 0;
    if (stillIndex_ >= 0) index = unsigned(stillIndex_);
    else cam_->get_eSize(&index);
    return cam_->Snap(index, 1, raw, 0);
  }
  bool StillSize(int* w, int* h) override {
    const auto sizes = Sizes(true);
    unsigned index = 0;
    if (stillIndex_ >= 0) index = unsigned(stillIndex_);
    else if (FAILED(cam_->get_eSize(&index))) return false;
    if (index >= sizes.size()) return false;
    *w = sizes[index].first;
    *h = sizes[index].second;
    return true;
  }
  std::vector<std::pair<int, int>> Sizes(bool still) override {
    std::vector<std::pair<int, int>> out;
    IStillImage* st = nullptr;
    if (still && (FAILED(cam_->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&st))) || !st))
      return out;
    const int n = still ? st->get_StillResolutionNumber() : cam_->get_ResolutionNumber();
    for (int i = 0; i < n && i < 64; ++i) {
      int w = 0, h = 0;
      const HRESULT hr = still ? st->get_StillResolution(unsigned(i), &w, &h) : cam_->get_Resolution(unsigned(i), &w, &h);
      if (FAILED(hr) || w <= 0 || h <= 0) break;
      out.emplace_back(w, h);
    }
    return out;
  }
  HRESULT Pause(bool on) override { return cam_->Pause(on ? 1 : 0); }
  HRESULT PutSize(int w, int h) override { return cam_->put_Size(unsigned(w), unsigned(h)); }
  HRESULT PutESize(unsigned index, bool still) override {
    if (!still) return cam_->put_eSize(index);
    if (index >= Sizes(true).size()) return E_INVALIDARG;
    stillIndex_ = int(index);
    return S_OK;
  }

 private:
  static void OnData(const void* data, const BITMAPINFOHEADER* header, int snap, void* ctx) {
    auto* self = static_cast<CameraProducer*>(ctx);
    if (!data || !header) return;  // end of stream
    const int bpp = header->biBitCount;
    if (bpp != 24 && bpp != 48) return;
    const int w = header->biWidth;
    const int h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    std::lock_guard lock(self->mu_);
    if (!self->sink_) return;
    Frame& f = self->frame_;
    if (f.width != w || f.height != h || f.bitsPerSample != bpp / 3) {
      if (!f.Reset(w, h, bpp / 3)) return;
    }
    std::memcpy(f.bits.data(), data, f.bits.size());
    ++f.number;
    self->sink_(f, snap != 0);
  }

  // The events the view acts on; the frequent others (exposure, image) are not posted.
  static bool Posted(unsigned event) {
    switch (event) {
      case 2: case 6: case 7: case 9: case 10: case 11: case 12: case 15:
      case 128: case 129: case 130: case 132: case 133: return true;
      default: return false;
    }
  }
  static void OnEvent(unsigned event, void* ctx) {
    auto* self = static_cast<CameraProducer*>(ctx);
    if (!Posted(event)) return;
    std::lock_guard lock(self->mu_);
    if (self->sink_ && self->options_.onEvent) self->options_.onEvent(event, 0);
  }

  ICam* cam_;
  std::mutex mu_;
  Sink sink_;
  Frame frame_;
  bool started_ = false;
  std::atomic<int> stillIndex_{-1};
  StartOptions options_;
};

}  // namespace

namespace {

// Loaded once and kept: camera objects live in the library. Network cameras are switched on
// the first time the library is loaded with them enabled.
void* CameraLibrary(const std::string& libraryPath, bool gige) {
  void* lib = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto prefix = reinterpret_cast<const char* (*)()>(dlsym(lib, "DllPrefix"));
  if (!prefix || !prefix()) return nullptr;
  if (gige) {
    static std::once_flag once;
    std::call_once(once, [lib] {
      // Network cameras are found in the background: each change is a new device list.
      if (auto enable = reinterpret_cast<HRESULT (*)(void (*)(void*), void*)>(dlsym(lib, "DllGigeEnable")))
        enable([](void*) { PostDeviceListChanged(); }, nullptr);
    });
  }
  return lib;
}

// The library's device list (at most kMaxCameras entries of 264 bytes).
struct LibraryEntry {
  char16_t name[64];
  char16_t id[64];
  const void* model;
};
static_assert(sizeof(LibraryEntry) == 264);
constexpr unsigned kMaxCameras = 128;

std::vector<LibraryEntry> EnumLibrary(void* lib) {
  auto enumV2 = reinterpret_cast<unsigned (*)(LibraryEntry*)>(dlsym(lib, "DllEnumV2"));
  if (!enumV2) return {};
  std::vector<LibraryEntry> list(kMaxCameras);
  const unsigned n = enumV2(list.data());
  list.resize(std::min(n, kMaxCameras));
  for (LibraryEntry& e : list) e.name[63] = e.id[63] = 0;
  return list;
}

}  // namespace

std::unique_ptr<Producer> OpenCamera(const std::string& libraryPath, const std::u16string& id, bool gige,
                                     const void** model) {
  void* lib = CameraLibrary(libraryPath, gige);
  if (!lib) return nullptr;
  auto open = reinterpret_cast<ICam* (*)(const char16_t*)>(dlsym(lib, "DllOpen"));
  if (!open) return nullptr;
  ICam* cam = open(id.empty() ? nullptr : id.c_str());
  if (!cam) return nullptr;
  if (model && !*model)
    for (const LibraryEntry& e : EnumLibrary(lib))
      if (id == e.id) *model = e.model;
  return std::make_unique<CameraProducer>(cam);
}

std::vector<LibraryCamera> ListCameras(const std::string& libraryPath, bool gige) {
  void* lib = CameraLibrary(libraryPath, gige);
  std::vector<LibraryCamera> out;
  if (!lib) return out;
  for (const LibraryEntry& e : EnumLibrary(lib))
    if (e.id[0]) out.push_back({e.id, e.name});
  return out;
}

}  // namespace trelvo
