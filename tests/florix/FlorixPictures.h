// Pictures, codecs and comparisons shared by the image file library tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/florix/DibBlock.h"
#include "platform/florix/Florix.h"
#include "platform/win/Utf.h"

namespace florixtest {

using florix::DibRow;

// Builds known pictures, turns them into image file bytes through the library and compares pixels,
// so a test can check a round trip without reference files. Pattern makes an image, Encode saves
// it to a string, and ExpectSamePixels compares two images through Rgb. Images are raw library
// allocations, so DibPtr frees its one with Florix_Free and cannot be copied, which would free it
// twice.
struct DibPtr {
  BITMAPINFOHEADER* p = nullptr;
  DibPtr(BITMAPINFOHEADER* q = nullptr) : p(q) {}
  DibPtr(const DibPtr&) = delete;
  ~DibPtr() { Florix_Free(p); }
  BITMAPINFOHEADER* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Red, green, blue of a pixel as stored samples (palette images resolved through the table).
inline std::array<unsigned, 3> Rgb(const BITMAPINFOHEADER* d, int x, int y) {
  const uint8_t* row = DibRow(d, y);
  unsigned bits = d->biBitCount;
  if (bits <= 8) {
    // Packed pixels start at the high end of a byte: at 4 bits x = 3 is the low nibble of row[1],
    // at 1 bit x = 10 is bit 5 of row[1].
    unsigned idx = bits == 8 ? row[x] : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (row[x / 8] >> (7 - x % 8)) & 1;
    const RGBQUAD& q = florix::ColourTable(d)[idx];
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
  }
  if (florix::IsGrey16Bits(bits)) {
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return {v, v, v};
  }
  // Samples lie blue, green, red and come back as 16-bit values, not scaled down to 8.
  if (florix::IsDeepColourBits(bits)) {
    uint16_t s[3];
    std::memcpy(s, row + 6 * x, 6);
    return {s[2], s[1], s[0]};
  }
  const uint8_t* p = row + x * (bits / 8);
  return {p[2], p[1], p[0]};
}

// A test picture with distinct values in every sample; palettes get a colour ramp.
inline BITMAPINFOHEADER* Pattern(int w, int h, unsigned bits) {
  BITMAPINFOHEADER* d = florix::NewDib(w, h, bits);
  if (!d) return nullptr;
  // Unequal resolutions let a test see whether a quarter turn swapped them.
  d->biXPelsPerMeter = 3780;
  d->biYPelsPerMeter = 2000;
  // Division binds before the shift: 48 bits give 1 << 16, less one, 65535.
  unsigned maxv = florix::IsDeepColourBits(bits) ? (1u << bits / 3) - 1 : florix::IsGrey16Bits(bits) ? (1u << bits) - 1 : 255;
  if (bits <= 8) {
    RGBQUAD* t = florix::ColourTable(d);
    // Green differs for every index, so no two entries share a colour even where red wraps: entry
    // 40 is 24, 215, 121.
    for (uint32_t i = 0; i < florix::ColourTableEntries(bits); ++i) t[i] = RGBQUAD{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3 + 1), 0};
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = DibRow(d, y);
    for (int x = 0; x < w; ++x) {
      unsigned v = unsigned(x * 37 + y * 101);
      // OR only sets bits, so the packed rows must start zeroed.
      if (bits == 1) row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
      else if (bits == 4) row[x / 2] |= uint8_t((v & 15) << (x % 2 ? 0 : 4));
      else if (bits == 8) row[x] = uint8_t(v);
      else if (florix::IsGrey16Bits(bits)) {
        uint16_t s = uint16_t(v * 131 % (maxv + 1));
        std::memcpy(row + 2 * x, &s, 2);
      } else if (florix::IsDeepColourBits(bits)) {
        uint16_t s[3] = {uint16_t(v * 13 % (maxv + 1)), uint16_t(v * 29 % (maxv + 1)), uint16_t(v * 71 % (maxv + 1))};
        std::memcpy(row + 6 * x, s, 6);
      } else {
        uint8_t* p = row + x * (bits / 8);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v * 3);
        p[2] = uint8_t(v * 7);
        if (bits == 32) p[3] = 0x5A;
      }
    }
  }
  return d;
}

inline std::string Encode(const BITMAPINFOHEADER* d, uint32_t fmt, FlorixOptions o = {}) {
  o.format = fmt;
  void* data = nullptr;
  size_t size = 0;
  HRESULT hr = Florix_SaveMemory(d, &o, &data, &size);
  EXPECT_EQ(hr, S_OK) << win::Utf16ToUtf8(o.error);
  // Copies by length, as file bytes may contain zeros, before the library's buffer is freed.
  std::string s(static_cast<const char*>(data), size);
  Florix_Free(data);
  return s;
}

inline FlorixOptions Quality(int q) {
  FlorixOptions o{};
  o.quality = q;
  return o;
}
inline FlorixOptions Compression(int c) {
  FlorixOptions o{};
  o.compression = c;
  return o;
}

// Compares resolved colours, not palette indices, and ignores the fourth byte of 32-bit pixels. A
// failed ASSERT leaves only this helper; the calling test runs on.
inline void ExpectSamePixels(const BITMAPINFOHEADER* a, const BITMAPINFOHEADER* b) {
  ASSERT_EQ(a->biWidth, b->biWidth);
  ASSERT_EQ(a->biHeight, b->biHeight);
  for (int y = 0; y < a->biHeight; ++y)
    for (int x = 0; x < a->biWidth; ++x) ASSERT_EQ(Rgb(a, x, y), Rgb(b, x, y)) << "at " << x << "," << y;
}

}  // namespace florixtest
