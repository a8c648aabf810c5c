// Flat-field, dark-field and fixed-pattern correction files: a 16-byte kind tag, u32 width,
// u32 height, u8 bit depth, then one plane (one value per sample) or three planes (red,
// green, blue), little-endian, packed. Import reads into buffers of its own and takes them
// over only when the whole file was read, so a bad file leaves the data in use untouched.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/AtomicFile.h"
#include "platform/win/Utf.h"
#include "sdk/base/DeviceModel.h"
#include "sdk/base/Log.h"
#include "sdk/pipeline/CoreModelFlags.h"
#include "sdk/pipeline/DefectPixels.h"
#include "sdk/pipeline/PipelineObject.h"

const uint8_t kCalFileTags[3][16] = {
    {0xB8, 0xE7, 0x15, 0x14, 0x72, 0x7D, 0x32, 0x4F, 0x9F, 0x81, 0xF1, 0x1C, 0x60, 0x51, 0x92, 0xFD},
    {0xB9, 0xC9, 0xFA, 0xA9, 0xED, 0x80, 0xFB, 0x4E, 0xA4, 0x92, 0x96, 0x21, 0x1D, 0xF6, 0x01, 0xC9},
    {0xB0, 0x64, 0x62, 0xFB, 0x93, 0x15, 0xA5, 0x4E, 0xAA, 0x3F, 0xB8, 0x2D, 0xF9, 0x9A, 0x0F, 0xDE},
};

namespace {

constexpr size_t kHeader = kCalFileHeader;
const char* const kImportNames[3] = {"PL_FfcImport", "PL_DfcImport", "PL_FpncImport"};

// The planes of one kind, as raw bytes of their elements.
template <typename T>
struct Planes {
  size_t elem = 0;
  uint8_t* one = nullptr;
  size_t oneSize = 0;
  uint8_t* three[3] = {};
  size_t threeSize[3] = {};
};

template <typename V>
void Point(std::vector<V>& v, uint8_t*& p, size_t& n) {
  p = reinterpret_cast<uint8_t*>(v.data());
  n = v.size();
}

template <typename T>
Planes<T> PlanesOf(Pipeline<T>& pl, CalCorrection k) {
  Planes<T> p;
  auto& c = pl.stage.cal;
  if (k == CalCorrection::kFlat) {
    p.elem = 4;
    Point(c.ffcGain, p.one, p.oneSize);
    for (int i = 0; i < 3; ++i) Point(c.ffcGainRgb[i], p.three[i], p.threeSize[i]);
  } else if (k == CalCorrection::kDark) {
    p.elem = sizeof(T);
    Point(c.darkFrame, p.one, p.oneSize);
    for (int i = 0; i < 3; ++i) Point(c.darkRgb[i], p.three[i], p.threeSize[i]);
  } else {
    p.elem = 4;
    Point(c.fpncOffset, p.one, p.oneSize);
    for (int i = 0; i < 3; ++i) Point(c.fpncOffsetRgb[i], p.three[i], p.threeSize[i]);
  }
  return p;
}

void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
}
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

template <typename T>
HRESULT PL_CalExport(Pipeline<T>& pl, CalCorrection which, const char16_t* path, int32_t width, int32_t height) {
  PlCalKind k = PlCalKindOf(pl, which);
  std::lock_guard<std::mutex> lock(k.mutex);
  if (!k.ready) return E_UNEXPECTED;
  Planes<T> p = PlanesOf(pl, which);
  if (!path || width <= 0 || height <= 0) return E_INVALIDARG;
  // The planes hold rows of the size they were captured or imported at; under another size
  // the file would pair that data with a header it does not belong to.
  const CalGeometry& g = pl.stage.cal.table[int(which)];
  if (g.width != width || g.height != height) return E_INVALIDARG;
  const uint64_t n = uint64_t(uint32_t(width)) * uint32_t(height);
  const uint8_t* planes[3] = {};
  int count = 0;
  if (p.one && p.oneSize >= n) {
    planes[0] = p.one;
    count = 1;
  } else if (p.three[0] && p.three[1] && p.three[2] && p.threeSize[0] >= n && p.threeSize[1] >= n && p.threeSize[2] >= n) {
    for (int i = 0; i < 3; ++i) planes[i] = p.three[i];
    count = 3;
  } else {
    // No plane, or planes smaller than the size asked for.
    return p.one || p.three[0] ? E_INVALIDARG : E_UNEXPECTED;
  }
  // Dark planes of colour frames hold bytes in either build.
  const size_t elem = (which == CalCorrection::kDark && count == 3) ? 1 : p.elem;
  std::string bytes(reinterpret_cast<const char*>(kCalFileTags[int(which)]), 16);
  PutU32(bytes, uint32_t(width));
  PutU32(bytes, uint32_t(height));
  bytes.push_back(char(pl.bitDepth));
  for (int i = 0; i < count; ++i) bytes.append(reinterpret_cast<const char*>(planes[i]), size_t(n) * elem);
  const int err = win::WriteFileAtomic(std::filesystem::path(win::Utf16ToUtf8(path)), bytes);
  if (err == 0) return S_OK;
  return (err == ENOSPC || err == EIO || err == EFBIG) ? E_FAIL : E_INVALIDARG;
}

template <typename T>
HRESULT PL_CalImport(Pipeline<T>& pl, CalCorrection which, const char16_t* path, int32_t width, int32_t height) {
  const char* name = kImportNames[int(which)];
  PlCalKind k = PlCalKindOf(pl, which);
  HRESULT hr;
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    const bool one = PlFormatOneSample(pl.pixelFormat);
    if (!one && !PlFormatColour(pl.pixelFormat)) return E_UNEXPECTED;
    // Dark planes of colour frames are bytes; the 16-bit build has no such planes.
    if (!one && sizeof(T) == 2) return E_UNEXPECTED;
    std::ifstream in;
    if (path) in.open(std::filesystem::path(win::Utf16ToUtf8(path)), std::ios::binary);
    if (!path || !in) {
      if (LogErrorOn()) LogPrint("%s: failed to open file", name);
      return E_INVALIDARG;
    }
    uint8_t head[kHeader];
    if (!in.read(reinterpret_cast<char*>(head), kHeader)) {
      if (LogErrorOn()) LogPrint("%s: bad file format", name);
      return E_INVALIDARG;
    }
    const uint32_t fw = GetU32(head + 16), fh = GetU32(head + 20);
    const uint8_t fd = head[24];
    if (int64_t(fw) != width || int64_t(fh) != height || fd != pl.bitDepth ||
        std::memcmp(head, kCalFileTags[int(which)], 16) != 0) {
      if (LogErrorOn())
        LogPrint("%s: mismatch, width(%d, %d), height(%d, %d), bitdepth(%hhu, %hhu)", name, int(fw), width, int(fh),
                 height, fd, pl.bitDepth);
      return E_INVALIDARG;
    }
    // The data must belong to a frame the pipeline can process, and the file must hold
    // exactly the planes its header announces.
    const uint64_t n = uint64_t(fw) * fh;
    const int planes = one ? 1 : 3;
    const size_t elem = which == CalCorrection::kDark ? (one ? sizeof(T) : 1) : 4;
    in.seekg(0, std::ios::end);
    const uint64_t length = uint64_t(in.tellg());
    if (width <= 0 || height <= 0 || width > pl.width || height > pl.height ||
        length != kHeader + uint64_t(planes) * n * elem) {
      if (LogErrorOn())
        LogPrint("%s: mismatch, width(%d, %d), height(%d, %d), bitdepth(%hhu, %hhu)", name, int(fw), pl.width, int(fh),
                 pl.height, fd, pl.bitDepth);
      return E_INVALIDARG;
    }
    in.seekg(kHeader);
    const size_t full = size_t(pl.width) * size_t(pl.height);
    std::vector<uint8_t> aside[3];
    for (int i = 0; i < planes; ++i) {
      aside[i].assign(full * elem, 0);
      if (!in.read(reinterpret_cast<char*>(aside[i].data()), std::streamsize(n * elem))) {
        if (LogErrorOn()) LogPrint("%s: read file failed", name);
        return E_INVALIDARG;
      }
    }
    auto& cal = pl.stage.cal;
    auto take = [&](auto& vec, const std::vector<uint8_t>& bytes) {
      using V = typename std::decay_t<decltype(vec)>::value_type;
      std::decay_t<decltype(vec)> v(full);
      std::memcpy(v.data(), bytes.data(), full * sizeof(V));
      vec.swap(v);
    };
    if (which == CalCorrection::kFlat) {
      if (one) take(cal.ffcGain, aside[0]);
      else for (int i = 0; i < 3; ++i) take(cal.ffcGainRgb[i], aside[i]);
    } else if (which == CalCorrection::kDark) {
      if (one) take(cal.darkFrame, aside[0]);
      else for (int i = 0; i < 3; ++i) take(cal.darkRgb[i], aside[i]);
    } else {
      if (one) take(cal.fpncOffset, aside[0]);
      else for (int i = 0; i < 3; ++i) take(cal.fpncOffsetRgb[i], aside[i]);
    }
    const CalKind kind = !one ? CalKind::kRgb : IsMonoModel(pl) ? CalKind::kMono : CalKind::kRaw;
    cal.table[int(which)] = CalGeometry{width, height, kind, uint8_t(one ? 1 : pl.channels),
                                        uint8_t(kind == CalKind::kMono ? 4 : pl.bayerPattern)};
    if (which == CalCorrection::kDark && one)
      PlDfcBuild(pl, width, height, kind == CalKind::kMono ? 4 : pl.bayerPattern);
    if (k.ready) {
      if (LogDebugOn()) LogPrint("%s: sfalse", name);
      hr = S_FALSE;
    } else {
      k.ready = 1;
      if (LogDebugOn()) LogPrint("%s: ok", name);
      hr = S_OK;
    }
  }
  if (hr == S_OK) k.notify();
  return hr;
}

template HRESULT PL_CalExport<uint8_t>(Pipeline8&, CalCorrection, const char16_t*, int32_t, int32_t);
template HRESULT PL_CalExport<uint16_t>(Pipeline16&, CalCorrection, const char16_t*, int32_t, int32_t);
template HRESULT PL_CalImport<uint8_t>(Pipeline8&, CalCorrection, const char16_t*, int32_t, int32_t);
template HRESULT PL_CalImport<uint16_t>(Pipeline16&, CalCorrection, const char16_t*, int32_t, int32_t);
