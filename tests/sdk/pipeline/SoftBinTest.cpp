/*
 * Bins small frames in software and checks the output size, the arithmetic, the choice of inputs
 * and the calls that change nothing. BinFrame works in place and packs its result at the start of
 * the buffer, so output (r, c) is read at r times the binned width plus c. Its last argument
 * selects the inputs: 1 takes every second row and column, which keeps Bayer colours apart, and 0
 * takes adjacent samples.
 */
#include "sdk/pipeline/SoftBin.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sdk/include/PixelFormat.h"

namespace {

// The quotient is rounded down and then to an even number, so whole Bayer cells remain: 14 / 2 = 7
// gives 6, 1000 / 3 = 333 gives 332, and 15 / 8 = 1 gives 0.
TEST(SoftBin, OutputSizes) {
  struct Case {
    uint32_t n, k, o;
  } cases[] = {{13, 2, 6}, {14, 2, 6}, {10, 3, 2}, {1000, 3, 332}, {1920, 3, 640}, {15, 8, 0}, {16, 8, 2}};
  for (const Case& c : cases) EXPECT_EQ(BinnedSize(c.n, c.k), c.o) << c.n << "/" << c.k;
}

// Method 0x00 sums and clamps to the format's maximum, 0x40 sums and wraps at the container width,
// and 0x80 averages. Four samples of 100 sum to 400, giving 255, 400 - 256 = 144 and 100. With k =
// 5, 25 * 4095 = 102375 wraps to 36839.
TEST(SoftBin, CombinationGoldens) {
  struct Case {
    uint8_t fmt, k, method;
    uint32_t value, want;
  } cases[] = {
      {kFmtRaw8, 2, 0x00, 100, 255},     {kFmtRaw8, 2, 0x40, 100, 144},
      {kFmtRaw8, 2, 0x80, 100, 100},     {kFmtRaw12, 2, 0x00, 4095, 4095},
      {kFmtRaw12, 2, 0x40, 4095, 16380}, {kFmtRaw12, 2, 0x80, 4095, 4095},
      {kFmtRaw16, 2, 0x40, 65535, 65532}, {kFmtRaw12, 5, 0x40, 4095, 36839},
      {kFmtRaw12, 5, 0x00, 4095, 4095},  {kFmtRaw8, 3, 0xC0, 9, 9},
      {kFmtRaw8, 3, 0x10, 9, 9},         {kFmtHdr10HL, 2, 0x00, 30000, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.fmt) << " k" << int(c.k) << " m" << int(c.method));
    const uint32_t w = 2 * c.k * 2, h = 2 * c.k;  // two output samples each way
    if (PixelFormatBits(c.fmt) <= 8) {
      std::vector<uint8_t> f(w * h, uint8_t(c.value));
      BinFrame(f.data(), w, h, c.k, c.method, c.fmt, 0);
      EXPECT_EQ(f[0], c.want);
    } else {
      std::vector<uint16_t> f(w * h, uint16_t(c.value));
      BinFrame(f.data(), w, h, c.k, c.method, c.fmt, 1);
      EXPECT_EQ(f[0], c.want);
    }
  }
  // The average truncates: 17 / 9 is about 1.9 and gives 1. The 8 x 8 block below sums to 63 * 255
  // = 16065, and 16065 / 64 gives 251.
  std::vector<uint8_t> avg(9 * 4, 0);
  avg[0] = 17;  // 3 x 3 block summing to 17
  BinFrame(avg.data(), 6, 6, 3, 0x80, kFmtRaw8, 0);
  EXPECT_EQ(avg[0], 1);
  std::vector<uint8_t> a8(16 * 16, 255);
  a8[0] = 0;
  BinFrame(a8.data(), 16, 16, 8, 0x80, kFmtRaw8, 0);
  EXPECT_EQ(a8[0], 251);
}

// Samples numbered by position show which inputs each output draws on.
std::vector<uint16_t> Numbered(uint32_t w, uint32_t h) {
  std::vector<uint16_t> f(w * h);
  std::iota(f.begin(), f.end(), 0);
  return f;
}

TEST(SoftBin, BayerSitesAndAdjacentBlocks) {
  const uint32_t w = 8, h = 8;
  auto at = [&](uint32_t r, uint32_t c) { return uint32_t(r * w + c); };
  auto f = Numbered(w, h);
  // Output 0 is 0 + 2 + 16 + 18 = 36, while the adjacent block further down gives 0 + 1 + 8 + 9 =
  // 18.
  BinFrame(f.data(), w, h, 2, 0x40, kFmtRaw16, 1);
  EXPECT_EQ(f[0], at(0, 0) + at(0, 2) + at(2, 0) + at(2, 2));
  EXPECT_EQ(f[1], at(0, 1) + at(0, 3) + at(2, 1) + at(2, 3));
  EXPECT_EQ(f[4], at(1, 0) + at(1, 2) + at(3, 0) + at(3, 2));  // output (1, 0), ow = 4
  EXPECT_EQ(f[5], at(1, 1) + at(1, 3) + at(3, 1) + at(3, 3));
  EXPECT_EQ(f[2], at(0, 4) + at(0, 6) + at(2, 4) + at(2, 6));
  EXPECT_EQ(f[8], at(4, 0) + at(4, 2) + at(6, 0) + at(6, 2));
  auto g = Numbered(w, h);
  BinFrame(g.data(), w, h, 2, 0x40, kFmtRaw16, 0);
  EXPECT_EQ(g[0], at(0, 0) + at(0, 1) + at(1, 0) + at(1, 1));
  // k = 3: output row 1 draws on rows 1, 3, 5 and row 2 on rows 6, 8, 10.
  const uint32_t W = 12, H = 12;
  std::vector<uint16_t> rows(W * H);
  // Each row carries its own bit, so a sum reveals the rows behind it: rows 1, 3 and 5 over three
  // columns give 3 * 42 = 126.
  for (uint32_t r = 0; r < H; ++r)
    for (uint32_t c = 0; c < W; ++c) rows[r * W + c] = uint16_t(1u << (r % 12) & 0xFFF);
  BinFrame(rows.data(), W, H, 3, 0x40, kFmtRaw16, 1);
  // ow = 4: output (1, 0) at 4, (2, 0) at 8; three columns each.
  EXPECT_EQ(rows[4], 3 * ((1 << 1) + (1 << 3) + (1 << 5)));
  EXPECT_EQ(rows[8], 3 * ((1 << 6) + (1 << 8) + (1 << 10)));
}

TEST(SoftBin, RgbChannelsStaySeparate) {
  const uint32_t w = 16, h = 16;
  std::vector<uint8_t> f(w * h * 3);
  for (size_t i = 0; i < w * h; ++i) {
    f[3 * i] = 1;
    f[3 * i + 1] = 2;
    f[3 * i + 2] = 3;
  }
  // A block has 64 pixels, so the channel sums stay below 256 and do not wrap.
  BinFrame(f.data(), w, h, 8, 0x40, kFmtRgb888, 1);
  EXPECT_EQ(f[0], 64);
  EXPECT_EQ(f[1], 128);
  EXPECT_EQ(f[2], 192);
}

TEST(SoftBin, UnchangedCasesAndTail) {
  // For these formats the frame must stay as it is; summing four samples of 7 would show 28.
  for (uint8_t fmt : {kFmtYuv411, kFmtVuyy, kFmtYuv444, kFmtGmcy8, kFmtGmcy12, kFmtUyvy}) {
    std::vector<uint8_t> f(64, 7), g = f;
    BinFrame(f.data(), 8, 8, 2, 0, fmt, 0);
    EXPECT_EQ(f, g);
  }
  for (uint8_t k : {1, 9}) {
    std::vector<uint8_t> f(64, 7), g = f;
    BinFrame(f.data(), 8, 8, k, 0, kFmtRaw8, 0);
    EXPECT_EQ(f, g);
  }
  // The result has 18 * 14 = 252 samples, and those behind it must keep their numbers.
  auto f = Numbered(37, 29);
  BinFrame(f.data(), 37, 29, 2, 0x80, kFmtRaw16, 1);
  for (size_t i = 252; i < f.size(); ++i) ASSERT_EQ(f[i], i);  // behind the 18 x 14 result
}

}  // namespace
