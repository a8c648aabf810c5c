// SER files: a 178-byte header, then frameCount raw frames (mono, Bayer as grey unless demosaiced, RGB or
// BGR; 8 or 16 bits a sample). Sizes are checked against the file before anything is read.
#include "app/engine/FileProducer.h"
#include "app/engine/SerFormat.h"
#include "sdk/include/BayerLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace trelvo {
namespace {

class SerProducer : public FileProducer {
 public:
  ~SerProducer() override {
    Stop();
    if (file_) std::fclose(file_);
  }

  bool Open(const std::string& path) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size < kSerHeaderBytes) return false;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    uint8_t h[kSerHeaderBytes];
    if (std::fread(h, 1, kSerHeaderBytes, file_) != kSerHeaderBytes) return false;
    // The engine also shows RGB files and the further mosaics (as grey), and plays the whole
    // frames of a recording cut short.
    SerRules rules;
    rules.moreMosaics = rules.threePlanes = true;
    rules.allFrames = false;
    SerHeader hd;
    if (ParseSerHeader(h, sizeof h, size, rules, &hd) != kSerOk) return false;
    colour_ = hd.colourId;
    // Non-zero: 16-bit samples are stored high byte first (as the application's own reader
    // takes them, and as the engine writes them).
    littleEndian_ = hd.littleEndian == 0;
    planes_ = hd.Planes();
    mosaic_ = colour_ >= 8 && colour_ <= 11;
    // The mosaic as the file's rows lie from the top.
    if (mosaic_) rawFourcc_ = SerTopDownFourCC(colour_);
    sampleBytes_ = hd.SampleBytes();
    depth_ = hd.depth;
    frameBytes_ = hd.FrameBytes();
    frameCount_ = hd.frameCount;
    width_ = hd.width;
    height_ = hd.height;
    raw_.resize(frameBytes_);
    return true;
  }

 protected:
  bool ReadFrame(int64_t index, Frame& f) override {
    if (index < 0 || index >= frameCount_) return false;
    if (fseeko(file_, off_t(kSerHeaderBytes + uint64_t(index) * frameBytes_), SEEK_SET) != 0) return false;
    if (std::fread(raw_.data(), 1, raw_.size(), file_) != raw_.size()) return false;
    if ((f.width != width_ || f.height != height_ || f.bitsPerSample != sampleBytes_ * 8) &&
        !f.Reset(width_, height_, sampleBytes_ * 8))
      return false;
    const size_t stride = f.Stride();
    for (int y = 0; y < height_; ++y) {
      // SER rows are top-down; frames are bottom-up.
      uint8_t* dst = f.bits.data() + stride * size_t(height_ - 1 - y);
      const uint8_t* src = raw_.data() + size_t(y) * size_t(width_) * size_t(planes_ * sampleBytes_);
      for (int x = 0; x < width_; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Output order is BGR.
          int plane = planes_ == 1 ? 0 : (colour_ == 100 ? 2 - c : c);
          const uint8_t* s = src + (size_t(x) * size_t(planes_) + size_t(plane)) * size_t(sampleBytes_);
          if (sampleBytes_ == 1) {
            dst[3 * x + c] = s[0];
          } else {
            uint16_t v = littleEndian_ ? uint16_t(s[0] | s[1] << 8) : uint16_t(s[1] | s[0] << 8);
            v = uint16_t(v << (16 - depth_));  // scale to the full 16-bit range
            std::memcpy(dst + 6 * size_t(x) + 2 * size_t(c), &v, 2);
          }
        }
      }
    }
    if (planes_ == 1) {
      // The raw samples (little-endian) go along: the application may demosaic a mosaic (its
      // callback; the grey picture stays otherwise), and raw captures take them.
      f.raw = raw_;
      if (sampleBytes_ == 2 && !littleEndian_)
        for (size_t i = 0; i + 1 < f.raw.size(); i += 2) std::swap(f.raw[i], f.raw[i + 1]);
      f.rawFourcc = mosaic_ ? rawFourcc_ : kFourCCGrey;
      f.rawBits = depth_;
    } else {
      f.rawFourcc = 0;
      f.raw.clear();
    }
    return true;
  }

 private:
  FILE* file_ = nullptr;
  int32_t colour_ = 0;
  bool littleEndian_ = true;
  int planes_ = 1, sampleBytes_ = 1, depth_ = 8;
  bool mosaic_ = false;
  uint32_t rawFourcc_ = 0;
  uint64_t frameBytes_ = 0;
  std::vector<uint8_t> raw_;
};

}  // namespace

std::unique_ptr<Producer> OpenSerFile(const std::string& path) {
  auto p = std::make_unique<SerProducer>();
  if (!p->Open(path)) return nullptr;
  return p;
}

}  // namespace trelvo
