/*
 * Checks the tone tables at chosen points: the contrast, brightness and gamma tables, the separate
 * gamma tables and the built-in curves. The expected numbers fix the rounding as well as the
 * shape, and whole-table loops add the range and monotonic order that single points cannot show.
 */
#include "sdk/pipeline/ToneCurve.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds an 8-bit table without an extra curve, which is what the null pointer stands for.
std::vector<uint8_t> Lut8(bool variant, int con, int bri, int gmm) {
  std::vector<uint8_t> t(256);
  CalcLut8(t.data(), 8, variant, con, bri, gmm, nullptr);
  return t;
}

TEST(ToneCurve, CalcLutGoldens) {
  auto id = Lut8(false, 0, 0, 100);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(id[i], i);
  struct Case {
    bool variant;
    int con, bri, gmm;
    std::vector<std::pair<int, int>> points;
  } cases[] = {
      {false, 255, 0, 100, {{64, 0}, {96, 64}, {127, 126}, {128, 128}, {129, 130}, {160, 192}, {192, 255}}},
      {true, 100, 0, 100, {{0, 0}, {100, 50}, {200, 150}, {255, 205}}},
      {true, -100, 0, 100, {{0, 50}, {100, 150}, {200, 250}}},
      {false, 0, -100, 100, {{1, 1}, {3, 2}, {100, 61}, {255, 155}}},
      {false, 0, 128, 100, {{100, 200}, {127, 255}}},
      {false, 0, 255, 100, {{0, 0}, {1, 255}, {255, 255}}},
      {false, 0, 0, 50, {{1, 15}, {64, 127}, {0, 0}, {255, 255}}},
      {false, 0, 0, 180, {{64, 21}, {128, 73}, {0, 0}, {255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.con << " " << c.bri << " " << c.gmm);
    auto t = Lut8(c.variant, c.con, c.bri, c.gmm);
    for (auto [i, v] : c.points) EXPECT_EQ(t[i], v) << "at " << i;
  }
  auto dark = Lut8(false, 0, -255, 100);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(dark[i], 0);
}

TEST(ToneCurve, CalcLut16RangeAndCurve) {
  std::vector<uint16_t> t(4096), curve(4096);
  // A falling curve on top of neutral settings must come out reversed, which shows that the curve
  // is applied.
  for (int i = 0; i < 4096; ++i) curve[i] = uint16_t(4095 - i);
  CalcLut16(t.data(), 12, false, 0, 0, 100, curve.data());
  EXPECT_EQ(t[0], 4095);
  EXPECT_EQ(t[4095], 0);
  CalcLut16(t.data(), 12, false, 40, -30, 70, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_LE(t[i], 4095);
}

TEST(ToneCurve, GammaTables) {
  uint8_t g8[256];
  PlGammaTable8(0.5, 1, 1, g8);
  const uint8_t head[] = {1, 2, 4, 6, 9, 12, 15, 18};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(g8[i], head[i]);
  EXPECT_EQ(g8[252], 254);
  EXPECT_EQ(g8[253], 254);
  EXPECT_EQ(g8[254], 254);
  EXPECT_EQ(g8[255], 255);
  std::vector<uint16_t> g12(4096);
  PlGammaTable16(0.5, 1, 1, 12, g12.data());
  EXPECT_EQ(g12[0], 16);
  EXPECT_EQ(g12[1], 17);
  EXPECT_EQ(g12[2], 18);
  EXPECT_EQ(g12[3], 20);
  EXPECT_EQ(g12[4093], 4094);
  EXPECT_EQ(g12[4094], 4094);
  EXPECT_EQ(g12[4095], 4095);
}

TEST(ToneCurve, BuiltinCurves) {
  const uint16_t* c = BuiltinToneCurve16();
  const std::pair<int, int> fixed[] = {{0, 0},         {263, 0},       {512, 257},
                                       {1024, 765},    {2048, 2554},   {4096, 6907},
                                       {8192, 15356},  {16384, 29483}, {32768, 49730},
                                       {49152, 61207}, {63987, 65535}, {65535, 65535}};
  for (auto [x, y] : fixed) EXPECT_EQ(c[x], y) << x;
  const uint8_t* c8 = BuiltinToneCurve8();
  // The 8-bit curve is compared with the middle of each group of 256 entries and may differ by
  // one.
  for (int i = 0; i < 256; ++i) {
    int v = c[256 * i + 128] >> 8;
    ASSERT_LE(std::abs(v - c8[i]), 1) << i;
  }
  for (int x = 1; x < 65536; ++x) ASSERT_GE(c[x], c[x - 1]);
  std::vector<uint16_t> sub(1024);
  // 1024 entries take every 64th point, and values drop from 16 to 10 bits: entry 256 reads
  // c[16384] = 29483, and 29483 >> 6 = 460.
  PlSubsampleLut(sub.data(), c, 10);
  EXPECT_EQ(sub[256], c[16384] >> 6);
}

}  // namespace
