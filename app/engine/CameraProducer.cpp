// Frames of a camera of the camera library, found by its prefix and opened by device id.
#include "app/engine/Producer.h"
#include "app/engine/Trelvo.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/include/ICam.h"
#include "sdk/include/PixelFormat.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace trelvo {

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
  void SetCapture(int format) override { capture_ = format; }

  HRESULT Start(Sink sink) override {
    {
      std::lock_guard lock(mu_);
      sink_ = std::move(sink);
      SizeBuffers();
    }
    // Deque lengths (the camera keeps its own outside 2..1024) and trigger mode before the start.
    if (options_.front >= 2 && options_.front <= 1024) cam_->put_Option(0x31, options_.front);
    if (options_.back >= 2 && options_.back <= 1024) cam_->put_Option(0x41, options_.back);
    if (options_.trigger >= 0) cam_->put_Option(11, options_.trigger);
    // The camera writes into our buffers and hands the raw and deep copies over beside them.
    HRESULT hr = cam_->Start(nullptr, nullptr, nullptr, &OnData, &Provide, this, &OnEvent, nullptr, this, nullptr, 0);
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
  // A still is taken at the camera's still size (the one the camera pane shows, and the one
  // chosen since), else at the live size.
  bool StillIndex(unsigned* index) {
    if (stillIndex_ >= 0) {
      *index = unsigned(stillIndex_);
      return true;
    }
    IStillImage* st = nullptr;
    if (SUCCEEDED(cam_->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&st))) && st) {
      const bool own = st->get_StillResolutionNumber() > 0 && SUCCEEDED(st->get_eStillSize(index));
      st->Release();
      if (own) return true;
    }
    return SUCCEEDED(cam_->get_eSize(index));
  }
  HRESULT Snap(int raw) override {
    unsigned index = 0;
    if (!StillIndex(&index)) return E_UNEXPECTED;
    return cam_->Snap(index, 1, raw, 0);
  }
  bool StillSize(int* w, int* h) override {
    const auto sizes = Sizes(true);
    unsigned index = 0;
    if (!StillIndex(&index)) return false;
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
  // The camera refuses a new resolution while it streams.
  bool LiveSizeNeedsStop() const override { return true; }
  HRESULT PutESize(unsigned index, bool still) override {
    if (!still) return cam_->put_eSize(index);
    if (index >= Sizes(true).size()) return E_INVALIDARG;
    // The camera keeps the choice too, so that what it reports is what a snap takes.
    IStillImage* st = nullptr;
    if (SUCCEEDED(cam_->QueryInterface(&IID_IStillImage, reinterpret_cast<void**>(&st))) && st) {
      st->put_eStillSize(index);
      st->Release();
    }
    stillIndex_ = int(index);
    return S_OK;
  }

 private:
  // Sizes of the largest frame the camera can deliver while started (its output format cannot
  // change then): every resolution, live or still, either way round.
  void SizeBuffers() {
    int mode = 0;
    if (FAILED(cam_->get_Option(0x0C, &mode))) mode = 0;
    static const int kOutputBits[6] = {24, 48, 32, 8, 16, 64};
    const uint64_t bits = mode >= 0 && mode < 6 ? uint64_t(kOutputBits[mode]) : 64;
    uint64_t w = 0, h = 0;
    for (bool still : {false, true})
      for (const auto& [sw, sh] : Sizes(still)) w = std::max<uint64_t>(w, uint64_t(sw)), h = std::max<uint64_t>(h, uint64_t(sh));
    int fw = 0, fh = 0;
    if (VideoSize(&fw, &fh)) w = std::max<uint64_t>(w, uint64_t(fw)), h = std::max<uint64_t>(h, uint64_t(fh));
    auto stride = [](uint64_t b, uint64_t n) { return (b * n + 31) / 32 * 4; };
    dataBytes_ = std::max(stride(std::max<uint64_t>(bits, 24), w) * h, stride(std::max<uint64_t>(bits, 24), h) * w);
    deepBytes_ = std::max(stride(48, w) * h, stride(48, h) * w);
    rawBytes_ = w * h * 2;
  }

  // The camera's buffers for the next frame (kind 0 live, 1 still), on its frame thread: the
  // picture always, the raw samples and the deep copy when the capture format asks for them.
  // frame_'s storage is a buffer of the engine's pool (each delivery exchanges it for a spare),
  // so the camera writes straight into the buffer that is then shown. The buffers keep the
  // largest size from frame to frame: growing them again would clear them each frame.
  static void Provide(unsigned, void** data, void** raw, void** data48, unsigned char pixelFormat, void* ctx) {
    auto* self = static_cast<CameraProducer*>(ctx);
    std::lock_guard lock(self->mu_);
    if (!self->sink_ || !self->dataBytes_) return;
    Frame& f = self->frame_;
    if (f.bits.size() != self->dataBytes_) f.bits.resize(size_t(self->dataBytes_));
    *data = f.bits.data();
    const int capture = self->capture_.load();
    if (capture == TRELVO_CAPTURE_RAW && IsRawFormat(pixelFormat)) {
      if (f.raw.size() != self->rawBytes_) f.raw.resize(size_t(self->rawBytes_));
      *raw = f.raw.data();
    } else if (capture == TRELVO_CAPTURE_RGB48 && PixelFormatBits(pixelFormat) > 8) {
      if (f.deep.size() != self->deepBytes_) f.deep.resize(size_t(self->deepBytes_));
      *data48 = f.deep.data();
    }
  }

  static bool Mosaic(uint32_t fourcc) { return fourcc == kFourCCGrey || BayerPatternOfFourCC(fourcc) >= 0; }

  static void OnData(const void* data, const BITMAPINFOHEADER* header, int snap, const void* raw, const void* data48,
                     const FrameInfo*, unsigned pixelFormat, unsigned rawFourCC, unsigned long long, void* ctx) {
    auto* self = static_cast<CameraProducer*>(ctx);
    if (!header) return;  // end of stream
    const int w = header->biWidth;
    const int h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return;
    const uint8_t format = uint8_t(pixelFormat);
    std::lock_guard lock(self->mu_);
    if (!self->sink_) return;
    Frame& f = self->frame_;
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    // A raw still carries the raw samples alone (its header describes them).
    const bool rawOnly = header->biCompression != 0;
    const unsigned sampleBytes = PixelFormatBytes(format);
    // Raw samples lie as the sensor gives them: a frame turned by a quarter has none.
    bool haveRaw = raw && IsRawFormat(format) && (sampleBytes == 1 || sampleBytes == 2) && Mosaic(rawFourCC) &&
                   pixels * sampleBytes <= self->rawBytes_ && !self->TurnedByAQuarter();
    const bool haveDeep = data48 && data48 == f.deep.data() && !rawOnly && PixelFormatBits(format) > 8 &&
                          uint64_t((size_t(w) * 6 + 3) & ~size_t(3)) * uint64_t(h) <= self->deepBytes_;
    const int bpp = header->biBitCount;
    // A still taken with a deep copy fills only that one; its picture is made from it.
    const bool havePicture = data && !rawOnly && (bpp == 24 || bpp == 48) && !(snap && haveDeep);
    if (!havePicture && !haveDeep && !haveRaw) return;
    if (havePicture) {
      const size_t stride = (size_t(w) * size_t(bpp / 8) + 3) & ~size_t(3);
      const uint64_t need = uint64_t(stride) * uint64_t(h);
      if (data != f.bits.data() || need > self->dataBytes_) return;
      f.width = w, f.height = h, f.bitsPerSample = bpp / 3;  // the buffer may be larger than the frame
    } else if (!f.Reset(w, h, 8)) {
      return;
    }
    if (haveDeep) {
      f.deepBits = int(PixelFormatBits(format));
      if (!havePicture) PictureOfDeep(f);
    } else {
      f.deep.clear();
      f.deepBits = 0;
    }
    if (haveRaw) {
      if (raw != f.raw.data()) f.raw.assign(static_cast<const uint8_t*>(raw), static_cast<const uint8_t*>(raw) + pixels * sampleBytes);
      f.rawFourcc = rawFourCC;
      self->NoteRawTurn(f);
      f.rawBits = int(PixelFormatBits(format));
      // Without the camera's picture the application may demosaic the raw samples.
      f.rawBeside = havePicture || haveDeep;
      if (!f.rawBeside) PictureOfRaw(f);
    } else {
      f.raw.clear();
      f.rawFourcc = 0;
      f.rawBits = 0;
      f.rawBeside = false;
      f.rawRowsTurned = f.rawColumnsTurned = false;
    }
    ++f.number;
    self->sink_(f, snap != 0);
  }

  // The camera hands the raw samples over in the sensor's row order, while its picture shows
  // them last row first when it is upside down, and turned when it is half-turned. (Its mirror
  // settings are read under the pipeline's lock, which the frame thread holds here: they are left
  // alone.)
  void NoteRawTurn(Frame& f) {
    int upsideDown = 0, angle = 0;
    if (FAILED(cam_->get_Option(0x23, &upsideDown))) upsideDown = 0;
    if (FAILED(cam_->get_Option(0x18, &angle))) angle = 0;
    const bool half = angle == 180;
    f.rawRowsTurned = (upsideDown != 0) != half;
    f.rawColumnsTurned = half;
  }

  bool TurnedByAQuarter() {
    int angle = 0;
    return SUCCEEDED(cam_->get_Option(0x18, &angle)) && (angle == 90 || angle == 270);
  }

  // The 8-bit picture of a deep copy: each sample's top 8 significant bits.
  static void PictureOfDeep(Frame& f) {
    const int shift = std::max(0, f.deepBits - 8);
    for (int y = 0; y < f.height; ++y) {
      const auto* in = reinterpret_cast<const uint16_t*>(f.deep.data() + f.DeepStride() * size_t(y));
      uint8_t* out = f.bits.data() + f.Stride() * size_t(y);
      for (size_t k = 0; k < size_t(f.width) * 3; ++k) out[k] = uint8_t(std::min(255, in[k] >> shift));
    }
  }
  // A grey picture of top-down raw samples, until the frame is demosaiced.
  static void PictureOfRaw(Frame& f) {
    const bool wide = f.rawBits > 8;
    const int shift = std::max(0, f.rawBits - 8);
    for (int y = 0; y < f.height; ++y) {
      uint8_t* out = f.bits.data() + f.Stride() * size_t(f.height - 1 - y);
      for (int x = 0; x < f.width; ++x) {
        const size_t i = size_t(y) * size_t(f.width) + size_t(x);
        const int v = wide ? std::min(255, (f.raw[2 * i] | f.raw[2 * i + 1] << 8) >> shift) : f.raw[i];
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = uint8_t(v);
      }
    }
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
  std::atomic<int> capture_{TRELVO_CAPTURE_RGB24};
  // Buffer sizes for the largest frame, set at each start.
  uint64_t dataBytes_ = 0, deepBytes_ = 0, rawBytes_ = 0;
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
  // Accessories (filter wheel, focuser, light source, updater) are devices of the library but
  // not cameras: they have no picture to show, and the filter wheel has its own section.
  for (const LibraryEntry& e : EnumLibrary(lib))
    if (e.id[0] && !(e.model && (static_cast<const DeviceModel*>(e.model)->flag & FLAGS_ACCESSORY)))
      out.push_back({e.id, e.name});
  return out;
}

}  // namespace trelvo
