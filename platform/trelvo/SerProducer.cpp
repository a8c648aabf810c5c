// SER files: a 178-byte header, then frameCount raw frames (mono, Bayer as grey unless demosaiced, RGB or
// BGR; 8 or 16 bits a sample). Sizes are checked against the file before anything is read.
#include "platform/trelvo/FileProducer.h"
#include "sdk/pipeline/BayerLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace trelvo {
namespace {

constexpr uint64_t kHeader = 178;

int32_t I32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

class SerProducer : public FileProducer {
 public:
  ~SerProducer() override {
    Stop();
    if (file_) std::fclose(file_);
  }

  bool Open(const std::string& path) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || size < kHeader) return false;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return false;
    uint8_t h[kHeader];
    if (std::fread(h, 1, kHeader, file_) != kHeader) return false;
    if (std::memcmp(h, "LUCAM-RECORDER", 14) != 0) return false;
    colour_ = I32(h + 18);
    // Non-zero: 16-bit samples are stored high byte first (as the application's own reader
    // takes them, and as the engine writes them).
    littleEndian_ = I32(h + 22) == 0;
    const int32_t w = I32(h + 26), ht = I32(h + 30), depth = I32(h + 34), count = I32(h + 38);
    if (w <= 0 || ht <= 0 || w > 65535 || ht > 65535 || depth < 1 || depth > 16 || count <= 0) return false;
    planes_ = colour_ == 100 || colour_ == 101 ? 3 : 1;
    if (colour_ != 0 && planes_ == 1 && (colour_ < 8 || colour_ > 19)) return false;
    // Bayer colour ids 8..11 name the 2x2 cell row by row: RGGB, GRBG, GBRG, BGGR.
    static constexpr unsigned kPattern[4] = {1, 0, 3, 2};
    mosaic_ = colour_ >= 8 && colour_ <= 11;
    if (mosaic_) pattern_ = kPattern[colour_ - 8];
    sampleBytes_ = depth > 8 ? 2 : 1;
    depth_ = depth;
    frameBytes_ = uint64_t(w) * uint64_t(ht) * uint64_t(planes_) * uint64_t(sampleBytes_);
    // Only the frames that the file really holds (a truncated recording keeps its whole frames).
    const uint64_t whole = (size - kHeader) / frameBytes_;
    frameCount_ = int64_t(std::min<uint64_t>(whole, uint64_t(count)));
    if (frameCount_ == 0) return false;
    width_ = w;
    height_ = ht;
    raw_.resize(frameBytes_);
    return true;
  }

 protected:
  bool ReadFrame(int64_t index, Frame& f) override {
    if (index < 0 || index >= frameCount_) return false;
    if (std::fseek(file_, long(kHeader + uint64_t(index) * frameBytes_), SEEK_SET) != 0) return false;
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
      f.rawFourcc = mosaic_ ? BayerFourCC(pattern_) : kFourCCGrey;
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
  unsigned pattern_ = 0;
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
