#include "app/imaging/ToneTables.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/imaging/ImagingScratch.h"
#include "app/imaging/ImagingThreads.h"

namespace {

constexpr size_t kBand = 64;

bool IsDeep(unsigned bits) { return florix::IsDeepColourBits(bits); }

// Every B, G, R of the colour table, every byte of a 24-bit image or every sample of deep colour
// goes through the table.
template <class T>
void MapSamples(PackedDib* image, const uint16_t* table, size_t size) {
  const size_t n = size_t(image->biWidth) * 3, stride = image->Stride();
  uint8_t* bits = image->Bits();
  imaging::ForEachRowBand(size_t(image->biHeight), kBand, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      T* row = reinterpret_cast<T*>(bits + y * stride);
      // Samples above the bit count's range (foreign data) use the top entry.
      for (size_t i = 0; i < n; ++i) row[i] = T(table[std::min<size_t>(row[i], size - 1)]);
    }
  });
}

bool ApplyTable(PackedDib* image, const std::vector<uint16_t>& table) {
  const unsigned bits = image->biBitCount;
  if (imaging::IsPaletteBits(bits)) {
    RGBQUAD* t = image->Table();
    for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
      t[i].rgbBlue = uint8_t(table[t[i].rgbBlue]);
      t[i].rgbGreen = uint8_t(table[t[i].rgbGreen]);
      t[i].rgbRed = uint8_t(table[t[i].rgbRed]);
    }
    return true;
  }
  if (bits == 24) {
    // A byte table: every sample indexes it without a range check, which the compiler unrolls.
    uint8_t map[256];
    for (size_t v = 0; v < 256; ++v) map[v] = uint8_t(table[std::min(v, table.size() - 1)]);
    const size_t n = size_t(image->biWidth) * 3, stride = image->Stride();
    uint8_t* px = image->Bits();
    imaging::ForEachRowBand(size_t(image->biHeight), kBand, [&](size_t y0, size_t y1) {
      for (size_t y = y0; y < y1; ++y) {
        uint8_t* row = px + y * stride;
        for (size_t i = 0; i < n; ++i) row[i] = map[row[i]];
      }
    });
    return true;
  }
  if (IsDeep(bits)) {
    MapSamples<uint16_t>(image, table.data(), table.size());
    return true;
  }
  return false;
}

uint16_t Limit(double v, int size) { return uint16_t(v < 0 ? 0 : v > size - 1 ? size - 1 : v); }

}  // namespace

int ToneTableSize(unsigned bitCount) {
  if (IsDeep(bitCount)) return 1 << (bitCount / 3);
  return (imaging::IsPaletteBits(bitCount) || bitCount == 24) ? 256 : 0;
}

std::vector<uint16_t> BrightnessTable(int a, int size) {
  a = std::clamp(a, -255, 254);
  std::vector<uint16_t> t(size_t(std::max(size, 0)));
  for (int i = 0; i < size; ++i) {
    int64_t v = a < 0 ? i + (int64_t(a) * i) / 255 : i - int64_t(i * (1 - 255.0 / (255 - a)));
    t[size_t(i)] = uint16_t(std::clamp<int64_t>(v, 0, size - 1));
  }
  return t;
}

std::vector<uint16_t> ContrastTable(int a, int size) {
  std::vector<uint16_t> t(size_t(std::max(size, 0)));
  for (int i = 0; i < size; ++i) {
    if (size == 256) t[size_t(i)] = uint16_t(std::clamp<int64_t>(i + (int64_t(a) * (i - 128)) / 255, 0, 255));
    else t[size_t(i)] = Limit((i - size * 0.5) * a / 255 + i, size);
  }
  return t;
}

std::vector<uint16_t> GammaTable(double gamma, int size) {
  std::vector<uint16_t> t(size_t(std::max(size, 0)));
  const double u = size == 256 ? 255 : size - 1;
  const double scale = std::pow(u, gamma) / u;
  for (int i = 0; i < size; ++i) t[size_t(i)] = Limit(std::trunc(std::pow(double(i), gamma) / scale + 0.5), size);
  return t;
}

void DibAdjustBrightness(PackedDib* image, int amount) {
  if (!image || amount == 0) return;
  int size = ToneTableSize(image->biBitCount);
  if (size) ApplyTable(image, BrightnessTable(amount, size));
}

void DibAdjustContrast(PackedDib* image, int amount) {
  if (!image || amount == 0) return;
  int size = ToneTableSize(image->biBitCount);
  if (size) ApplyTable(image, ContrastTable(amount, size));
}

bool DibAdjustGamma(PackedDib* image, double gamma) {
  if (!image || std::fabs(gamma - 1) < double(FLT_EPSILON)) return false;
  int size = ToneTableSize(image->biBitCount);
  if (size) ApplyTable(image, GammaTable(gamma, size));
  return true;
}

bool DibApplyCurves(PackedDib* image, const uint32_t* curves) {
  if (!image || !curves) return false;
  const uint32_t *master = curves, *red = curves + 256, *green = curves + 512, *blue = curves + 768;
  auto m = [&](const uint32_t* c, int v) { return uint8_t(c[v] & 0xFF); };
  const unsigned bits = image->biBitCount;
  RGBQUAD* t = imaging::IsPaletteBits(bits) ? image->Table() : nullptr;
  if (bits == 1 || bits == 4) {
    for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
      t[i].rgbBlue = m(master, t[i].rgbBlue);
      t[i].rgbGreen = m(master, t[i].rgbGreen);
      t[i].rgbRed = m(master, t[i].rgbRed);
    }
  } else if (bits == 8 && DibIsColor(image)) {
    for (int i = 0; i < 256; ++i) {
      t[i].rgbBlue = m(blue, m(master, t[i].rgbBlue));
      t[i].rgbGreen = m(green, m(master, t[i].rgbGreen));
      t[i].rgbRed = m(red, m(master, t[i].rgbRed));
      t[i].rgbReserved = 0;
    }
  } else if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      uint8_t v = m(master, i);
      t[i] = RGBQUAD{v, v, v, 0};
    }
  } else if (bits == 24) {
    uint8_t map[3][256];
    const uint32_t* channel[3] = {blue, green, red};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) map[c][v] = m(channel[c], m(master, v));
    const size_t W = size_t(image->biWidth), stride = image->Stride();
    uint8_t* px = image->Bits();
    imaging::ForEachRowBand(size_t(image->biHeight), kBand, [&](size_t y0, size_t y1) {
      for (size_t y = y0; y < y1; ++y) {
        uint8_t* row = px + y * stride;
        for (size_t x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c) row[3 * x + c] = map[c][row[3 * x + c]];
      }
    });
  }
  return true;
}

bool DibPseudoColor(PackedDib* image, const void* planes) {
  if (!image || !planes) return false;
  const unsigned bits = image->biBitCount;
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), stride = image->Stride();
  auto lum = [](int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100; };
  if (imaging::IsPaletteBits(bits) || bits == 24 || bits == 32) {
    const uint8_t* pr = static_cast<const uint8_t*>(planes);
    const uint8_t *pg = pr + 256, *pb = pr + 512;
    if (imaging::IsPaletteBits(bits)) {
      RGBQUAD* t = image->Table();
      for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
        int k = lum(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue);
        t[i] = RGBQUAD{pb[k], pg[k], pr[k], 0};
      }
      return true;
    }
    const size_t step = bits / 8;
    for (size_t y = 0; y < H; ++y) {
      uint8_t* row = image->Bits() + y * stride;
      for (size_t x = 0; x < W; ++x) {
        uint8_t* p = row + x * step;
        int k = lum(p[2], p[1], p[0]);
        p[0] = pb[k];
        p[1] = pg[k];
        p[2] = pr[k];
      }
    }
    return true;
  }
  if (!IsDeep(bits)) return false;
  const size_t n = size_t(ToneTableSize(bits));
  const uint16_t* pr = static_cast<const uint16_t*>(planes);
  const uint16_t *pg = pr + n, *pb = pr + 2 * n;
  for (size_t y = 0; y < H; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(image->Bits() + y * stride);
    for (size_t x = 0; x < W; ++x) {
      uint16_t* p = row + 3 * x;
      size_t k = std::min(size_t(lum(p[2], p[1], p[0])), n - 1);
      p[0] = pb[k];
      p[1] = pg[k];
      p[2] = pr[k];
    }
  }
  return true;
}
