// Frames of a camera of the camera library, found by its prefix and opened by device id.
#include "platform/trelvo/Producer.h"
#include "sdk/api/ICam.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace trelvo {

bool Frame::Reset(int w, int h, int bps) {
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (bps != 8 && bps != 16)) return false;
  width = w;
  height = h;
  bitsPerSample = bps;
  bits.assign(Stride() * uint64_t(h), 0);
  return true;
}

namespace {

class CameraProducer : public Producer {
 public:
  explicit CameraProducer(ICam* cam) : cam_(cam) {}
  ~CameraProducer() override {
    Stop();
    cam_->Close();
  }

  HRESULT Start(Sink sink) override {
    {
      std::lock_guard lock(mu_);
      sink_ = std::move(sink);
    }
    HRESULT hr = cam_->Start(&OnData, nullptr, nullptr, nullptr, nullptr, this, nullptr, nullptr, nullptr, nullptr, 0);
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

  bool VideoSize(int* w, int* h) override { return SUCCEEDED(cam_->get_Size(w, h)) && *w > 0 && *h > 0; }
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

  ICam* cam_;
  std::mutex mu_;
  Sink sink_;
  Frame frame_;
  bool started_ = false;
  std::atomic<int> stillIndex_{-1};
};

}  // namespace

std::unique_ptr<Producer> OpenCamera(const std::string& libraryPath, const std::u16string& id) {
  // Loaded once and kept: camera objects live in the library.
  void* lib = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  auto prefix = reinterpret_cast<const char* (*)()>(dlsym(lib, "DllPrefix"));
  auto open = reinterpret_cast<ICam* (*)(const char16_t*)>(dlsym(lib, "DllOpen"));
  if (!prefix || !prefix() || !open) return nullptr;
  ICam* cam = open(id.empty() ? nullptr : id.c_str());
  if (!cam) return nullptr;
  return std::make_unique<CameraProducer>(cam);
}

}  // namespace trelvo
