// Stateless frame helpers (packed 4:2:2 to RGB, crop in place, relative rectangles) and the
// two operations on caller images: one-shot white balance and a flat-field file from frames.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/win/AtomicFile.h"
#include "sdk/base/Log.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/Calibration.h"
#include "sdk/pipeline/PipelineObject.h"
#include "sdk/pipeline/AwbOnce.h"

namespace {

struct YuvTables {
  int32_t yScale[256], uToG[256], vToG[256], vToR[256], uToB[256];
  YuvTables() {
    for (int i = 0; i < 256; ++i) {
      yScale[i] = int32_t(float(i - 16) * 1.164f);
      uToG[i] = int32_t(float(i - 128) * 0.391f);
      vToG[i] = int32_t(float(i - 128) * 0.813f);
      vToR[i] = int32_t(float(i - 128) * 1.596f);
      uToB[i] = int32_t(float(i - 128) * 2.018f);
    }
  }
};

const YuvTables& Yuv() {
  static const YuvTables t;
  return t;
}

inline uint8_t Clamp8(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pixels 2g and 2g + 1 of the packed source; destination rows are padded to 4 bytes, so a
// pair of pixels may end one row and start the next.
template <int U, int Y0, int V, int Y1>
void Yuv422(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const YuvTables& t = Yuv();
  const size_t pixels = size_t(width) * size_t(height);
  const size_t groups = pixels / 2;
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  auto put = [&](size_t i, int y, int u, int v) {
    uint8_t* d = dst + (i / width) * stride + (i % width) * 3;
    const int32_t ys = t.yScale[y];
    d[0] = Clamp8(ys + t.uToB[u]);
    d[1] = Clamp8(ys - t.vToG[v] - t.uToG[u]);
    d[2] = Clamp8(ys + t.vToR[v]);
  };
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* s = src + 4 * g;
    put(2 * g, s[Y0], s[U], s[V]);
    put(2 * g + 1, s[Y1], s[U], s[V]);
  }
}

}  // namespace

void PlYuv422ToRgb(const uint8_t* src, uint8_t* dst, int width, int height) {
  // "VUYY": V, U, Ya, Yb; the first pixel takes Yb.
  Yuv422<1, 3, 0, 2>(src, dst, width, height);
}

void PlYuy2ToRgb(const uint8_t* src, uint8_t* dst, int width, int height) {
  // "UYVY": U, Y0, V, Y1.
  Yuv422<0, 1, 2, 3>(src, dst, width, height);
}

void PlCropFrame(uint8_t* buf, int fullWidth, int fullHeight, int cropWidth, int cropHeight, int cropLeft, int cropTop,
                 uint8_t bpp, uint32_t trailer) {
  if (!buf || cropWidth <= 0 || cropHeight <= 0 || cropLeft < 0 || cropTop < 0 || cropLeft + cropWidth > fullWidth ||
      cropTop + cropHeight > fullHeight)
    return;
  const size_t row = size_t(cropWidth) * bpp, full = size_t(fullWidth) * bpp;
  for (int r = 0; r < cropHeight; ++r)
    std::memmove(buf + r * row, buf + size_t(cropTop + r) * full + size_t(cropLeft) * bpp, row);
  if (trailer) std::memmove(buf + row * cropHeight, buf + full * fullHeight, trailer);
}

void PlRectToRelative(const PipelineCore& pl, const PlRect& rc, uint32_t out[4]) {
  auto rel = [](int32_t v, int32_t dim) -> uint32_t {
    if (dim <= 0) return 0;
    const uint64_t r = (uint64_t(int64_t(v)) * 10000000ull + uint64_t(dim) / 2) / uint64_t(dim);
    return v < 0 || r > 0xFFFFFFFFull ? 0 : uint32_t(r);
  };
  out[0] = rel(rc.left, pl.width);
  out[1] = rel(rc.top, pl.height);
  out[2] = rel(rc.right, pl.width);
  out[3] = rel(rc.bottom, pl.height);
}

// ---- One-shot white balance of a caller's image ----
namespace {

template <typename S>
int32_t AwbOnce(S* data, int width, int height, int left, int top, int right, int bottom, uint32_t M) {
  const size_t stride = ((size_t(width) * 3 * sizeof(S) + 3) & ~size_t(3)) / sizeof(S);
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width);
  bottom = std::min(bottom, height);
  if (left >= right || top >= bottom) return 1;
  uint64_t sum[3] = {};  // blue, green, red
  for (int y = top; y < bottom; ++y) {
    const S* p = data + size_t(height - 1 - y) * stride + size_t(left) * 3;
    for (int x = left; x < right; ++x, p += 3)
      for (int c = 0; c < 3; ++c) sum[c] += std::min<uint32_t>(p[c], M);
  }
  const double n = double(uint64_t(right - left) * uint64_t(bottom - top));
  const double B = sum[0] / n, G = sum[1] / n, R = sum[2] / n;
  if (R <= 1.0 / (1 << 23) || B <= 1.0 / (1 << 23)) return 1;
  const double uu = G * 256 / R, vv = G * 256 / B;
  if (uu > 2147483647.0 || vv > 2147483647.0) return 1;
  const int32_t u = int32_t(uu), v = int32_t(vv);
  if (u <= 0 || v <= 0 || (u == 256 && v == 256)) return 1;
  const int32_t w = std::min({u, 256, v});
  if (w <= 0) return 1;
  const double gain[3] = {double(v) / w, 256.0 / w, double(u) / w};  // blue, green, red
  std::vector<S> lut[3];
  for (int c = 0; c < 3; ++c) {
    lut[c].resize(size_t(M) + 1);
    for (uint32_t i = 0; i <= M; ++i) lut[c][i] = S(std::min<double>(double(i) * gain[c], M));
  }
  for (int y = 0; y < height; ++y) {
    S* p = data + size_t(y) * stride;
    for (int x = 0; x < width; ++x, p += 3)
      for (int c = 0; c < 3; ++c) p[c] = lut[c][std::min<uint32_t>(p[c], M)];  // samples above the depth: clamp
  }
  return 0;
}

}  // namespace

extern "C" NEMBRA_EXPORT int32_t DllAwbOnce(void* data, int width, int height, int left, int top, int right,
                                            int bottom, int bitDepth) {
  if (!data || width <= 0 || height <= 0 || bitDepth <= 0 || bitDepth > 16) return 1;
  if (bitDepth <= 8) return AwbOnce(static_cast<uint8_t*>(data), width, height, left, top, right, bottom, 255);
  return AwbOnce(static_cast<uint16_t*>(data), width, height, left, top, right, bottom, (1u << bitDepth) - 1);
}

// ---- Flat-field file from a caller's frames ----
// The working memory grows with the frame size a caller names (12 bytes a pixel, up to 48 GB at
// 65536 x 65536). It is reckoned from the size before anything is allocated: more than a
// gigapixel (larger than any camera makes), or more than the machine's memory, is "out of
// memory" at once. What remains is allocated without throwing, and a size that cannot be had
// is reported the same way.
HRESULT FfcFile(const void* const* frames, uint32_t count, uint32_t width, uint32_t height, uint32_t fourcc,
                uint32_t bitDepth, const char* path) {
  auto fail = [](const char* what) {
    if (LogErrorOn()) LogPrint("%s: %s", "FfcFile", what);
    return E_INVALIDARG;
  };
  if (!frames || !count || !width || !height || !bitDepth || bitDepth > 16 || !path) return E_INVALIDARG;
  const uint64_t n = uint64_t(width) * height;
  if (n > (uint64_t(1) << 32)) return fail("bad data");
  const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
  if (n > (uint64_t(1) << 30) ||
      (pages > 0 && pageBytes > 0 && n * 12 > uint64_t(pages) * uint64_t(pageBytes))) {
    if (LogErrorOn()) LogPrint("%s: out of memory", "FfcFile");
    return E_OUTOFMEMORY;
  }
  for (uint32_t f = 0; f < count; ++f)
    if (!frames[f]) return fail("bad data");
  const int pattern = BayerPatternOfFourCC(fourcc);
  // Per-pixel sums in 64 bits: many frames of 16-bit samples exceed 32 bits.
  std::unique_ptr<uint64_t[]> sum(new (std::nothrow) uint64_t[n]());
  const uint64_t fileBytes = kCalFileHeader + n * 4;
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[fileBytes]);
  if (!sum || !bytes) {
    if (LogErrorOn()) LogPrint("%s: out of memory", "FfcFile");
    return E_OUTOFMEMORY;
  }
  for (uint32_t f = 0; f < count; ++f) {
    if (bitDepth <= 8) {
      const uint8_t* s = static_cast<const uint8_t*>(frames[f]);
      for (uint64_t i = 0; i < n; ++i) sum[i] += s[i];
    } else {
      const uint16_t* s = static_cast<const uint16_t*>(frames[f]);
      for (uint64_t i = 0; i < n; ++i) sum[i] += s[i];
    }
  }
  // Colour class by (row parity) + 2 * (column parity).
  static const uint8_t kClasses[4][4] = {{1, 0, 2, 1}, {2, 1, 1, 0}, {0, 1, 1, 2}, {1, 2, 0, 1}};
  double total[3] = {};
  uint64_t pixels[3] = {};
  auto cls = [&](uint64_t i) -> int {
    if (pattern < 0) return 0;
    const uint64_t r = i / width, c = i % width;
    return kClasses[pattern][(r & 1) + 2 * (c & 1)];
  };
  for (uint64_t i = 0; i < n; ++i) {
    const int k = cls(i);
    total[k] += double(sum[i]);
    ++pixels[k];
  }
  const int classes = pattern < 0 ? 1 : 3;
  for (int k = 0; k < classes; ++k)
    if (total[k] == 0 || pixels[k] == 0) return fail("bad data");
  const uint32_t limit = PlFfcGainLimit(int(bitDepth));
  char* out = bytes.get();
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) *out++ = char(uint8_t(v >> (8 * i)));
  };
  std::memcpy(out, kCalFileTags[int(CalCorrection::kFlat)], 16);
  out += 16;
  put(width);
  put(height);
  *out++ = char(uint8_t(bitDepth));
  for (uint64_t i = 0; i < n; ++i) {
    const int k = cls(i);
    put(PlFfcGain(total[k], double(pixels[k]), sum[i], limit));
  }
  const int err = win::WriteFileAtomic(std::filesystem::path(path), std::string_view(bytes.get(), fileBytes));
  if (err == 0) return S_OK;
  if (err == ENOSPC || err == EIO || err == EFBIG) return E_FAIL;
  return fail("bad file");
}
