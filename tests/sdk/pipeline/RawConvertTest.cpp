/*
 * Checks the in-place conversions of raw sensor data: unpacking 10-bit and 12-bit samples to
 * 16-bit words, shifting, inverting and reducing to 8 bits. Most run with vector code off and on
 * and must give the same values. Unpacking enlarges the data, so the buffer must already have room
 * for the words.
 */
#include "sdk/pipeline/RawConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sdk/base/Log.h"
#include "sdk/pipeline/CpuFeatures.h"

namespace {

uint16_t Word(const std::vector<uint8_t>& b, size_t i) {
  uint16_t v;
  std::memcpy(&v, b.data() + 2 * i, 2);
  return v;
}

class RawConvert : public testing::Test {
 protected:
  // The flag and the CPU override outlast a test, and the loops end with vector code enabled.
  void TearDown() override {
    PrivateFlagClear(UseSimd);
    SetCpuFeaturesForTest(std::nullopt);
  }
};

TEST_F(RawConvert, Unpack10Golden) {
  // Read the five bytes as one number, 0x123456789A, and take ten bits at a time from the low end:
  // 0x09A, 0x19E, 0x345, 0x048.
  std::vector<uint8_t> b = {0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0};
  PlUnpack10(b.data(), 0, 4, 1, b.size());
  EXPECT_EQ(Word(b, 0), 0x09A);
  EXPECT_EQ(Word(b, 1), 0x19E);
  EXPECT_EQ(Word(b, 2), 0x345);
  EXPECT_EQ(Word(b, 3), 0x048);
}

// The 12-bit result is the same on the plain path and the vector path, for every sample.
TEST_F(RawConvert, Unpack12PlainAndVectorAgree) {
  // 18 and 34 lie just past a multiple of 16, so code working in blocks also has a remainder to
  // handle.
  for (int n : {2, 4, 6, 16, 18, 34, 64, 1002}) {
    SCOPED_TRACE(n);
    std::vector<uint16_t> want(n);
    std::vector<uint8_t> packed(2 * n + 16, 0xEE);
    std::mt19937 rng(n);
    for (int i = 0; i < n; i += 2) {
      uint16_t s0 = rng() & 0xFFF, s1 = rng() & 0xFFF;
      want[i] = s0;
      want[i + 1] = s1;
      // Two samples share three bytes, and the middle one holds the top of the first and the
      // bottom of the second. 0x412 and 0x563 become 12 34 56.
      packed[i / 2 * 3] = uint8_t(s0);
      packed[i / 2 * 3 + 1] = uint8_t((s0 >> 8) | (s1 & 0xF) << 4);
      packed[i / 2 * 3 + 2] = uint8_t(s1 >> 4);
    }
    for (bool simd : {false, true}) {
      if (simd) PrivateFlagOr(UseSimd); else PrivateFlagClear(UseSimd);
      auto b = packed;
      PlUnpack12(b.data(), 0, n, 1, b.size());
      for (int i = 0; i < n; ++i) ASSERT_EQ(Word(b, i), want[i]) << "simd " << simd << " i " << i;
      EXPECT_EQ(b[2 * n], 0xEE);  // nothing behind the words without a trailing block
    }
  }
  std::vector<uint8_t> g = {0x12, 0x34, 0x56, 0};
  PlUnpack12(g.data(), 0, 2, 1, g.size());
  EXPECT_EQ(Word(g, 0), 0x412);
  EXPECT_EQ(Word(g, 1), 0x563);
}

TEST_F(RawConvert, TrailingBlockMovesAndIsBounded) {
  // 64 samples take 96 bytes packed and 128 unpacked, so the eight trailing bytes move from 96 to
  // 128.
  std::vector<uint8_t> b(136, 0);
  for (int i = 0; i < 8; ++i) b[96 + i] = uint8_t(0xA0 + i);
  PlUnpack12(b.data(), 8, 64, 1, b.size());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[128 + i], 0xA0 + i);
  // A trailing length that runs past the buffer is dropped, the frame still unpacked.
  std::vector<uint8_t> c(136, 0);
  c[0] = 0x12, c[1] = 0x34, c[2] = 0x56;
  PlUnpack12(c.data(), 100000, 64, 1, c.size());
  EXPECT_EQ(Word(c, 0), 0x412);
  // Words that do not fit leave the buffer alone.
  std::vector<uint8_t> d(100, 0x11);
  PlUnpack10(d.data(), 0, 64, 1, d.size());
  EXPECT_EQ(d, std::vector<uint8_t>(100, 0x11));
}

TEST_F(RawConvert, ShiftNegativeAndTo8Goldens) {
  for (bool simd : {false, true}) {
    if (simd) PrivateFlagOr(UseSimd); else PrivateFlagClear(UseSimd);
    uint16_t a[3] = {0x0FFF, 0xFFF0, 7};
    PlShiftRaw16(a, 1, 1, 4);
    EXPECT_EQ(a[0], 0xFFF0);
    PlShiftRaw16(a + 1, 1, 1, -4);
    EXPECT_EQ(a[1], 0x0FFF);
    PlShiftRaw16(a + 2, 1, 1, 0);
    EXPECT_EQ(a[2], 7);
    uint8_t n8[4] = {0, 200, 0, 0};
    PlNegative8(n8, 2, 1, 1, simd);
    EXPECT_EQ(n8[0], 255);
    EXPECT_EQ(n8[1], 55);
    uint16_t n16[2] = {0, 4095};
    // Inverts within the bit depth: 4095 minus the value for 12 bits, 65535 minus it for 16.
    PlNegative16(n16, 2, 1, 1, 12, simd);
    EXPECT_EQ(n16[0], 4095);
    EXPECT_EQ(n16[1], 0);
    uint16_t one[2] = {1, 0};
    PlNegative16(one, 1, 1, 1, 16, simd);
    EXPECT_EQ(one[0], 65534);
    uint16_t src[2] = {4095, 16};
    uint8_t dst[4] = {};
    PlShift16To8(src, dst, 2, 1, 1, 12, simd);
    EXPECT_EQ(dst[0], 255);
    EXPECT_EQ(dst[1], 1);
    // At depth 8 nothing is shifted and the low byte is kept, whereas 12 bits drop the lowest
    // four.
    uint16_t low[2] = {0x1234, 0};
    PlShift16To8(low, dst, 1, 1, 1, 8, simd);
    EXPECT_EQ(dst[0], 0x34);
  }
}

}  // namespace
