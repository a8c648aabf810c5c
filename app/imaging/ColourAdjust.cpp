/*
 * Changes the colours of packed bitmaps, by depth. Palette images have only their colour table
 * rewritten, so their pixel indexes stay as they are; other supported depths are changed pixel by
 * pixel. Functions that take a plain image pointer work in place. Those that take a slot may build
 * an 8-bit block instead, and then free the old block and store the new one in the slot, so a
 * caller must read the slot again afterwards.
 */
#include "app/imaging/ColourAdjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/imaging/ColourModels.h"
#include "app/core/ImagingScratch.h"

namespace {

bool IsPaletteOr24(const PackedDib* image) {
  return image && (imaging::IsPaletteBits(image->biBitCount) || image->biBitCount == 24);
}

// Calls f(red, green, blue) on every table entry or 24-bit pixel.
template <class F>
void ForEachColour(PackedDib* image, F f) {
  // Any depth other than 24 is taken to have a table, so callers check the depth first. The
  // results are cut to bytes by a plain cast, so f has to leave each value within 0..255.
  if (image->biBitCount != 24) {
    RGBQUAD* t = image->Table();
    for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) {
      int r = t[i].rgbRed, g = t[i].rgbGreen, b = t[i].rgbBlue;
      f(r, g, b);
      t[i].rgbRed = uint8_t(r);
      t[i].rgbGreen = uint8_t(g);
      t[i].rgbBlue = uint8_t(b);
    }
    return;
  }
  for (int64_t y = 0; y < image->biHeight; ++y) {
    uint8_t* row = imaging::StoredRow(image, size_t(y));
    for (int64_t x = 0; x < image->biWidth; ++x) {
      uint8_t* p = row + 3 * x;
      int r = p[2], g = p[1], b = p[0];
      f(r, g, b);
      p[2] = uint8_t(r);
      p[1] = uint8_t(g);
      p[0] = uint8_t(b);
    }
  }
}

double Unit(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// The weights add up to 100, so white stays at full value: 255 gives 255. The division truncates:
// pure red gives 7650 / 100 = 76. With 16-bit samples the sum reaches 6553500, which still fits an
// int.
int Lum(int r, int g, int b) { return (30 * r + 59 * g + 11 * b) / 100; }

// A new 8-bit block with the header of `source`, colours used and important 0, and zero pixels.
PackedDib* New8Bit(const PackedDib* source) { return imaging::NewWithBits(source, 8, 0); }

}  // namespace

bool DibAdjustColor(PackedDib* image, int mode, double s1, double s2, double s3) {
  if (!IsPaletteOr24(image) || mode < 0 || mode > 3) return false;
  // Nothing to change counts as success, and returning here spares the pixels a conversion to
  // another model and back with its rounding.
  if (s1 == 0 && s2 == 0 && s3 == 0) return true;
  switch (mode) {
    case 0:
    case 1: {
      // Cyan, magenta and yellow are the complements of red, green and blue, so CMYK only flips
      // the sign: cyan +20 takes 20 from red. Fractions of a slider value are dropped.
      const int sign = mode == 0 ? 1 : -1;
      const int d1 = sign * int(s1), d2 = sign * int(s2), d3 = sign * int(s3);
      ForEachColour(image, [&](int& r, int& g, int& b) {
        r = ClampToByte(r + d1);
        g = ClampToByte(g + d2);
        b = ClampToByte(b + d3);
      });
      return true;
    }
    case 2: {
      // A negative hue shift becomes the equal positive one, -30 turning into 330. HsiToRgb takes
      // off 360 at most once, so the shift has to lie within -360..360.
      const double hs = s1 < 0 ? s1 + 360 : s1, ds = s2 / 100, di = s3 / 100;
      ForEachColour(image, [&](int& r, int& g, int& b) {
        double H, S, I;
        RgbToHsi(r, g, b, H, S, I);
        I = Unit(I + di);
        // Lowering saturation scales it, while raising it adds: 0.4 becomes 0.2 at -50 and 0.9 at
        // +50.
        S = Unit(ds < 0 ? S * (1 + ds) : S + ds);
        HsiToRgb(H + hs, S, I, r, g, b);
      });
      return true;
    }
    default: {
      // The second value is lightness and the third saturation here, whereas for HSI the second is
      // saturation and the third intensity.
      const double hs = s1 < 0 ? s1 + 360 : s1, dl = s2 / 100, ds = s3 / 100;
      ForEachColour(image, [&](int& r, int& g, int& b) {
        double H, L, S;
        RgbToHls(r, g, b, H, L, S);
        // Lightness is scaled, not shifted: +50 turns 0.4 into 0.6, and black stays black.
        L = Unit(L * (1 + dl));
        S = Unit(ds < 0 ? S * (1 + ds) : S + ds);
        HlsToRgb(H + hs, L, S, r, g, b);
      });
      return true;
    }
  }
}

bool DibAdjustHms(PackedDib* image, int highlight, int midtone, int shadow) {
  if (!IsPaletteOr24(image) || (highlight == 0 && midtone == 0 && shadow == 0)) return false;
  if (highlight) ForEachColour(image, [&](int& r, int& g, int& b) { BrightenHighlights(highlight, r, g, b); });
  if (midtone) ForEachColour(image, [&](int& r, int& g, int& b) { BrightenShadows(midtone, r, g, b); });
  if (shadow) ForEachColour(image, [&](int& r, int& g, int& b) { BrightenShadows(shadow, r, g, b); });
  return true;
}

bool DibToGray(PackedDibSlot slot) {
  if (!slot || !*slot) return false;
  PackedDib* image = *slot;
  const unsigned bits = image->biBitCount;
  if (imaging::IsPaletteBits(bits)) {
    ForEachColour(image, [](int& r, int& g, int& b) { r = g = b = Lum(r, g, b); });
    return true;
  }
  const size_t W = size_t(image->biWidth);
  // Deep colour has three 16-bit samples per pixel. All three receive the grey value, so depth and
  // block stay the same.
  if (florix::IsDeepColourBits(bits)) {
    for (int64_t y = 0; y < image->biHeight; ++y) {
      uint16_t* row = reinterpret_cast<uint16_t*>(imaging::StoredRow(image, size_t(y)));
      for (size_t x = 0; x < W; ++x) {
        uint16_t* p = row + 3 * x;
        p[0] = p[1] = p[2] = uint16_t(Lum(p[2], p[1], p[0]));
      }
    }
    return true;
  }
  if (bits != 24 && bits != 32) return false;
  PackedDib* grey = New8Bit(image);
  // On failure the slot still holds the untouched original.
  if (!grey) return false;
  RGBQUAD* t = grey->Table();
  // Entry i is grey level i, so the luminance can be stored directly as the pixel's index.
  for (int i = 0; i < 256; ++i) t[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  const size_t step = bits / 8;
  for (int64_t y = 0; y < image->biHeight; ++y) {
    const uint8_t* src = imaging::StoredRow(image, size_t(y));
    uint8_t* dst = imaging::StoredRow(grey, size_t(y));
    for (size_t x = 0; x < W; ++x) dst[x] = uint8_t(Lum(src[x * step + 2], src[x * step + 1], src[x * step]));
  }
  // Freed only now, because the source rows point into this block.
  PackedDib::Free(image);
  *slot = grey;
  return true;
}

bool DibInvert(PackedDib* image) {
  if (!image) return false;
  const unsigned bits = image->biBitCount;
  const size_t W = size_t(image->biWidth);
  if (imaging::IsPaletteBits(bits)) {
    ForEachColour(image, [](int& r, int& g, int& b) {
      r = 255 - r;
      g = 255 - g;
      b = 255 - b;
    });
  } else if (bits == 24 || bits == 32) {
    // At 32 bits the step is 4 but only three bytes are inverted, which leaves the fourth as it
    // was.
    const size_t step = bits / 8;
    for (int64_t y = 0; y < image->biHeight; ++y) {
      uint8_t* row = imaging::StoredRow(image, size_t(y));
      for (size_t x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) row[x * step + c] = uint8_t(~row[x * step + c]);
    }
  } else if (florix::IsDeepColourBits(bits)) {
    // The bit count covers three samples, so 48 gives 16 bits each and a maximum of 65535.
    // Subtracting from the maximum keeps a sample within its own range, where a bitwise complement
    // would also set unused high bits.
    const uint16_t max = uint16_t((1u << (bits / 3)) - 1);
    for (int64_t y = 0; y < image->biHeight; ++y) {
      uint16_t* row = reinterpret_cast<uint16_t*>(imaging::StoredRow(image, size_t(y)));
      for (size_t i = 0; i < 3 * W; ++i) row[i] = uint16_t(max - row[i]);
    }
  } else {
    return false;
  }
  return true;
}

bool DibFilterColor(PackedDib* image, int channel) {
  if (!image || channel < 1 || channel > 3) return false;
  const unsigned bits = image->biBitCount;
  const int c = 3 - channel;  // memory order blue, green, red
  const size_t W = size_t(image->biWidth);
  if (imaging::IsPaletteBits(bits)) {
    // The conditional yields a reference to the chosen component, so the assignment clears it in
    // the table entry.
    ForEachColour(image, [&](int& r, int& g, int& b) { (channel == 1 ? r : channel == 2 ? g : b) = 0; });
  } else if (bits == 24 || bits == 32) {
    const size_t step = bits / 8;
    for (int64_t y = 0; y < image->biHeight; ++y) {
      uint8_t* row = imaging::StoredRow(image, size_t(y));
      for (size_t x = 0; x < W; ++x) row[x * step + size_t(c)] = 0;
    }
  } else if (florix::IsDeepColourBits(bits)) {
    for (int64_t y = 0; y < image->biHeight; ++y) {
      uint16_t* row = reinterpret_cast<uint16_t*>(imaging::StoredRow(image, size_t(y)));
      for (size_t x = 0; x < W; ++x) row[3 * x + size_t(c)] = 0;
    }
  } else {
    return false;
  }
  return true;
}

bool DibExtractColor(PackedDibSlot slot, int channel) {
  if (!slot || !*slot || channel < 1 || channel > 3) return false;
  PackedDib* image = *slot;
  if (imaging::IsPaletteBits(image->biBitCount)) {
    ForEachColour(image, [&](int& r, int& g, int& b) {
      if (channel != 1) r = 0;
      if (channel != 2) g = 0;
      if (channel != 3) b = 0;
    });
    return true;
  }
  if (image->biBitCount != 24) return false;
  PackedDib* out = New8Bit(image);
  if (!out) return false;
  RGBQUAD* t = out->Table();
  for (int i = 0; i < 256; ++i) {
    uint8_t v = uint8_t(i);
    // RGBQUAD starts with blue, then green and red. For channel 1, entry 200 is red 200 with the
    // others 0.
    t[i] = RGBQUAD{channel == 3 ? v : uint8_t(0), channel == 2 ? v : uint8_t(0), channel == 1 ? v : uint8_t(0), 0};
  }
  const size_t c = size_t(3 - channel);
  for (int64_t y = 0; y < image->biHeight; ++y) {
    const uint8_t* src = imaging::StoredRow(image, size_t(y));
    uint8_t* dst = imaging::StoredRow(out, size_t(y));
    // The channel's byte becomes the index into the ramp, so the picture shows that primary at its
    // former strength.
    for (int64_t x = 0; x < image->biWidth; ++x) dst[x] = src[3 * x + c];
  }
  PackedDib::Free(image);
  *slot = out;
  return true;
}
