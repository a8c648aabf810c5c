/*
 * Changes image tones by looking samples up in tables. Brightness, contrast and gamma build a
 * table whose size ToneTableSize picks from the bit depth, and ApplyTable sends palette entries,
 * bytes or 16-bit samples through it. Curves and pseudo colour take their tables from the caller
 * and choose the path by depth themselves. Where an unedited image is given, its layout is checked
 * first, then header, palette and trailing bytes are copied, and the rows are read from it.
 * MapRows shares rows among threads, so a mapping may write only to the row it is given.
 */
#include "app/imaging/ToneTables.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "app/core/ImagingScratch.h"
#include "app/core/ByteTable.h"
#include "app/core/ImagingThreads.h"

namespace {

bool IsDeep(unsigned bits) { return florix::IsDeepColourBits(bits); }

// `from`, when given, is the unedited image of the same layout: its rows are read and the results
// written to `image`, so restoring and mapping take one pass. Row padding and bytes after the rows
// come along unchanged.
bool SameLayout(const PackedDib* image, const PackedDib* from) {
  // Equal block sizes let the whole block be copied as it is. The height must be positive because
  // MapRows turns it into an unsigned row count.
  return PackedDib::BlockSize(image) == PackedDib::BlockSize(from) && image->biWidth == from->biWidth &&
         image->biHeight == from->biHeight && image->biBitCount == from->biBitCount && image->biHeight > 0;
}

// Header and colour table of `from`, and the bytes after the rows.
void CopyAroundRows(PackedDib* image, const PackedDib* from) {
  // The pixels follow header and colour table, so the distance from the block's start to Bits() is
  // the length of both.
  const size_t head = size_t(from->Bits() - reinterpret_cast<const uint8_t*>(from));
  std::memcpy(static_cast<void*>(image), from, head);
  const size_t end = head + from->PixelBytes(), size = PackedDib::BlockSize(from);
  if (end < size)
    std::memcpy(reinterpret_cast<uint8_t*>(image) + end, reinterpret_cast<const uint8_t*>(from) + end, size - end);
}

// Every row of `image` as map(destination, source, samples in the row) with the source row of
// `from` (or the row itself); rows are spread over the imaging threads.
template <class T, class Map>
void MapRows(PackedDib* image, const PackedDib* from, size_t samples, Map map) {
  // At 24 bits and 5 pixels a row uses 15 bytes of a 16-byte stride; the mapping sees the 15
  // samples and the last byte is padding.
  const size_t stride = image->Stride(), used = samples * sizeof(T);
  uint8_t* bits = image->Bits();
  const uint8_t* src = from ? from->Bits() : bits;
  imaging::ForEachRowBand(size_t(image->biHeight), imaging::kTableRowBand, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      uint8_t* d = bits + y * stride;
      const uint8_t* s = src + y * stride;
      map(reinterpret_cast<T*>(d), reinterpret_cast<const T*>(s), samples);
      // Padding is copied only from another block; when a row is mapped in place it is already
      // there.
      if (from && used < stride) std::memcpy(d + used, s + used, stride - used);
    }
  });
}

// The rows of `from` copied unchanged (palette and untouched depths).
void CopyRows(PackedDib* image, const PackedDib* from) {
  // The whole stride is passed as bytes, so this works for depths with several pixels in a byte
  // and takes the padding along.
  MapRows<uint8_t>(image, from, image->Stride(),
                   [](uint8_t* d, const uint8_t* s, size_t n) { std::memcpy(d, s, n); });
}

void MapPalette(PackedDib* image, const uint16_t* table) {
  RGBQUAD* t = image->Table();
  for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
    // Palette depths get 256-entry tables, so a byte can index them directly. The reserved byte is
    // left as it is.
    t[i].rgbBlue = uint8_t(table[t[i].rgbBlue]);
    t[i].rgbGreen = uint8_t(table[t[i].rgbGreen]);
    t[i].rgbRed = uint8_t(table[t[i].rgbRed]);
  }
}

// Every B, G, R of the colour table, every byte of a 24-bit image or every sample of deep colour
// goes through the table; other images are only restored from `from`.
bool ApplyTable(PackedDib* image, const std::vector<uint16_t>& table, const PackedDib* from = nullptr) {
  const unsigned bits = image->biBitCount;
  if (from) CopyAroundRows(image, from);
  const size_t samples = size_t(image->biWidth) * 3;
  if (imaging::IsPaletteBits(bits)) {
    // Pixels of these depths are palette indices and must stay unchanged; only the colours they
    // point to are mapped. CopyAroundRows has already put back the unedited palette, so an earlier
    // edit is not mapped a second time.
    if (from) CopyRows(image, from);
    MapPalette(image, table.data());
    return true;
  }
  if (bits == 24) {
    // A byte table: every sample indexes it without a range check.
    uint8_t map[256];
    for (size_t v = 0; v < 256; ++v) map[v] = uint8_t(table[std::min(v, table.size() - 1)]);
    MapRows<uint8_t>(image, from, samples,
                     [&map](uint8_t* d, const uint8_t* s, size_t n) { imaging::MapThroughTable(d, s, n, map); });
    return true;
  }
  if (IsDeep(bits)) {
    // Samples above the bit count's range (foreign data) use the top entry.
    const uint16_t* t = table.data();
    const size_t top = table.size() - 1;
    MapRows<uint16_t>(image, from, samples, [t, top](uint16_t* d, const uint16_t* s, size_t n) {
      for (size_t i = 0; i < n; ++i) d[i] = t[std::min<size_t>(s[i], top)];
    });
    return true;
  }
  if (from) CopyRows(image, from);
  return false;
}

// Limits before the cast, since converting a double outside the integer's range is undefined. The
// fraction is cut off: 127.9 gives 127.
uint16_t Limit(double v, int size) { return uint16_t(v < 0 ? 0 : v > size - 1 ? size - 1 : v); }

}  // namespace

int ToneTableSize(unsigned bitCount) {
  // The bit count covers three samples: 48 bits are 16 per sample, hence 1 << 16 = 65536 entries,
  // whose largest value 65535 still fits uint16_t.
  if (IsDeep(bitCount)) return 1 << (bitCount / 3);
  return (imaging::IsPaletteBits(bitCount) || bitCount == 24) ? 256 : 0;
}

std::vector<uint16_t> BrightnessTable(int a, int size) {
  a = std::clamp(a, -255, 254);
  std::vector<uint16_t> t(size_t(std::max(size, 0)));
  for (int i = 0; i < size; ++i) {
    // Negative amounts scale towards black: a = -51 turns 200 into 200 - 40 = 160. Positive ones
    // multiply by 255 / (255 - a): a = 51 gives 1.25, so 100 becomes 125, and 240 becomes 300,
    // which the clamp cuts to 255. Entry 0 stays 0 either way.
    int64_t v = a < 0 ? i + (int64_t(a) * i) / 255 : i - int64_t(i * (1 - 255.0 / (255 - a)));
    t[size_t(i)] = uint16_t(std::clamp<int64_t>(v, 0, size - 1));
  }
  return t;
}

std::vector<uint16_t> ContrastTable(int a, int size) {
  std::vector<uint16_t> t(size_t(std::max(size, 0)));
  for (int i = 0; i < size; ++i) {
    // Values move away from the middle, or towards it for a negative amount. With a = 51 in a
    // 256-entry table, 228 becomes 228 + 20 = 248 and 28 becomes 28 - 20 = 8. This case divides in
    // integers and drops the remainder; other sizes calculate in double and are cut by Limit.
    if (size == 256) t[size_t(i)] = uint16_t(std::clamp<int64_t>(i + (int64_t(a) * (i - 128)) / 255, 0, 255));
    else t[size_t(i)] = Limit((i - size * 0.5) * a / 255 + i, size);
  }
  return t;
}

std::vector<uint16_t> GammaTable(double gamma, int size) {
  std::vector<uint16_t> t(size_t(std::max(size, 0)));
  const double u = size == 256 ? 255 : size - 1;
  // The scale makes the top entry map to itself. For gamma 2 and 256 entries it is 65025 / 255 =
  // 255, so 128 gives 16384 / 255 = 64.25, rounded to 64 by adding 0.5 and truncating.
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

bool DibAdjustBrightnessContrast(PackedDib* image, int brightness, int contrast, const PackedDib* from) {
  if (!image || (from && !SameLayout(image, from))) return false;
  const int size = ToneTableSize(image->biBitCount);
  // Setting both amounts back to 0 must still restore the unedited image, so the block is copied
  // even though no table is applied.
  if (!size || (brightness == 0 && contrast == 0)) {
    if (from) std::memcpy(static_cast<void*>(image), from, PackedDib::BlockSize(from));
    return true;
  }
  // Contrast after brightness, composed: every brightness entry is within the table.
  std::vector<uint16_t> table = BrightnessTable(brightness, size);
  // With both amounts 51, sample 180 becomes 225 by brightness and c[225] = 225 + 19 = 244. One
  // combined table means the pixels are visited once.
  if (contrast != 0) {
    const std::vector<uint16_t> c = ContrastTable(contrast, size);
    if (brightness == 0) table = c;
    else
      for (uint16_t& v : table) v = c[v];
  }
  ApplyTable(image, table, from);
  return true;
}

bool DibAdjustGamma(PackedDib* image, double gamma) {
  if (!image || std::fabs(gamma - 1) < double(FLT_EPSILON)) return false;
  int size = ToneTableSize(image->biBitCount);
  if (size) ApplyTable(image, GammaTable(gamma, size));
  return true;
}

bool DibApplyCurves(PackedDib* image, const uint32_t* curves, const PackedDib* from) {
  if (!image || !curves || (from && !SameLayout(image, from))) return false;
  const uint32_t *master = curves, *red = curves + 256, *green = curves + 512, *blue = curves + 768;
  // Keeping only the low byte lets the result index a second 256-entry curve.
  auto m = [&](const uint32_t* c, int v) { return uint8_t(c[v] & 0xFF); };
  const unsigned bits = image->biBitCount;
  if (from) {
    CopyAroundRows(image, from);
    // The 24-bit branch below reads its rows from `from` itself. For the other depths the curves
    // change at most the palette, so the rows are restored here.
    if (bits != 24) CopyRows(image, from);
  }
  RGBQUAD* t = imaging::IsPaletteBits(bits) ? image->Table() : nullptr;
  if (bits == 1 || bits == 4) {
    // These depths use the master curve alone; the red, green and blue curves have no effect on
    // them.
    for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
      t[i].rgbBlue = m(master, t[i].rgbBlue);
      t[i].rgbGreen = m(master, t[i].rgbGreen);
      t[i].rgbRed = m(master, t[i].rgbRed);
    }
  } else if (bits == 8 && DibIsColor(image)) {
    for (int i = 0; i < 256; ++i) {
      // Master comes first: if it turns 100 into 120, the result is blue[120]. The 24-bit maps are
      // composed in the same order.
      t[i].rgbBlue = m(blue, m(master, t[i].rgbBlue));
      t[i].rgbGreen = m(green, m(master, t[i].rgbGreen));
      t[i].rgbRed = m(red, m(master, t[i].rgbRed));
      t[i].rgbReserved = 0;
    }
  } else if (bits == 8) {
    // A grey palette is rebuilt from the entry's index, so what the entry held before does not
    // count.
    for (int i = 0; i < 256; ++i) {
      uint8_t v = m(master, i);
      t[i] = RGBQUAD{v, v, v, 0};
    }
  } else if (bits == 24) {
    // Master then channel, composed; a row of pixels is three interleaved byte tables.
    uint8_t map[3][256];
    const uint32_t* channel[3] = {blue, green, red};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) map[c][v] = m(channel[c], m(master, v));
    MapRows<uint8_t>(image, from, size_t(image->biWidth) * 3, [&map](uint8_t* d, const uint8_t* s, size_t n) {
      // The row holds width * 3 samples in the order blue, green, red, so i + 2 stays inside it.
      for (size_t i = 0; i < n; i += 3) {
        d[i] = map[0][s[i]];
        d[i + 1] = map[1][s[i + 1]];
        d[i + 2] = map[2][s[i + 2]];
      }
    });
  }
  return true;
}

bool DibPseudoColor(PackedDib* image, const void* planes) {
  if (!image || !planes) return false;
  const unsigned bits = image->biBitCount;
  const size_t W = size_t(image->biWidth), H = size_t(image->biHeight), stride = image->Stride();
  // The weights add up to 100, so the result cannot exceed the largest of the three samples. Red
  // 200, green 100, blue 50 give (6000 + 5900 + 550) / 100 = 124.
  auto lum = [](int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100; };
  if (imaging::IsPaletteBits(bits) || bits == 24 || bits == 32) {
    const uint8_t* pr = static_cast<const uint8_t*>(planes);
    const uint8_t *pg = pr + 256, *pb = pr + 512;
    if (imaging::IsPaletteBits(bits)) {
      RGBQUAD* t = image->Table();
      for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
        int k = lum(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue);
        // RGBQUAD begins with blue, so the planes are taken in reverse order.
        t[i] = RGBQUAD{pb[k], pg[k], pr[k], 0};
      }
      return true;
    }
    const size_t step = bits / 8;
    for (size_t y = 0; y < H; ++y) {
      uint8_t* row = image->Bits() + y * stride;
      for (size_t x = 0; x < W; ++x) {
        uint8_t* p = row + x * step;
        // The grey value is worked out before the pixel is overwritten, as all three samples go
        // into it. At 32 bits the fourth byte is left alone.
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
  // The pointers count 16-bit entries, not bytes, so the planes lie n entries apart.
  const uint16_t *pg = pr + n, *pb = pr + 2 * n;
  for (size_t y = 0; y < H; ++y) {
    uint16_t* row = reinterpret_cast<uint16_t*>(image->Bits() + y * stride);
    for (size_t x = 0; x < W; ++x) {
      uint16_t* p = row + 3 * x;
      // A sample may exceed the depth's range; the cap keeps the index inside its plane.
      size_t k = std::min(size_t(lum(p[2], p[1], p[0])), n - 1);
      p[0] = pb[k];
      p[1] = pg[k];
      p[2] = pr[k];
    }
  }
  return true;
}
