/*
 * Checks the conversion between colour temperature/tint and per-channel gains, the lookup tables
 * built from gains, and how gains are stored in a pipeline and its configuration. Gains are
 * integers with 256 as unity. The two storing tests attach a configuration to a pipeline, store a
 * gain set, then fire the callback, which reports what the store left behind. The configuration's
 * temptint flag selects whether offsets or a temperature are written.
 */
#include "sdk/pipeline/WhiteBalance.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "sdk/base/CameraConfig.h"

namespace {

WbGain G(int r, int g, int b) { return WbGain{r, g, b}; }

TEST(WhiteBalance, TempTintToGains) {
  // At 6503 tint acts on green alone, in thousandths: 256 * 1200 / 1000 = 307.2, stored as 307. In
  // each row the smallest gain is 256.
  struct Case {
    int temp, tint, r, g, b;
  } cases[] = {{6503, 1000, 256, 256, 256}, {6503, 1200, 256, 307, 256},
               {5000, 1000, 256, 308, 417}, {10000, 1500, 435, 532, 256}};
  for (const Case& c : cases) {
    WbGain g;
    int green = TempTint2Gain(c.temp, c.tint, &g);
    EXPECT_EQ(g.r, c.r) << c.temp << "/" << c.tint;
    EXPECT_EQ(g.g, c.g);
    EXPECT_EQ(g.b, c.b);
    EXPECT_EQ(green, c.g);
  }
  // Both pairs must give equal gains, as very low inputs are limited before conversion.
  WbGain a, b;
  TempTint2Gain(1000, 100, &a);
  TempTint2Gain(2000, 200, &b);
  EXPECT_EQ(a.r, b.r);
  EXPECT_EQ(a.g, b.g);
  EXPECT_EQ(a.b, b.b);
}

TEST(WhiteBalance, GainsToTempTint) {
  // Integer gains lose precision, so 5000/1000 comes back as 5005/999. An out-of-range tint
  // returns false but still fills both outputs.
  struct Case {
    WbGain g;
    int temp, tint;
    bool ok;
  } cases[] = {{G(256, 256, 256), 6503, 1000, true},
               {G(256, 308, 417), 5005, 999, true},
               {G(256, 1024, 256), 6503, 4002, false}};
  for (const Case& c : cases) {
    int t = 0, n = 0;
    EXPECT_EQ(Gain2TempTint(c.g, &t, &n), c.ok);
    EXPECT_EQ(t, c.temp);
    EXPECT_EQ(n, c.tint);
  }
  // Gains of zero or less are refused rather than divided by.
  int t = 0, n = 0;
  EXPECT_FALSE(Gain2TempTint(G(0, 256, 300), &t, &n));
  EXPECT_FALSE(Gain2TempTint(G(-5, -5, -5), &t, &n));
  EXPECT_FALSE(Gain2TempTint(G(256, -1, 256), &t, &n));
}

TEST(WhiteBalance, Tables) {
  std::vector<uint8_t> r(256), g(256), b(256);
  G(256, 256, 512).BuildLut8(r.data(), g.data(), b.data(), 8);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(r[i], i);
    ASSERT_EQ(g[i], i);
    ASSERT_EQ(b[i], i < 128 ? 2 * i : 255);
  }
  // The 7 is a marker that shows which entries a 12-bit build leaves alone.
  std::vector<uint16_t> r16(65536, 7), g16(65536, 7), b16(65536, 7);
  // 4095 * 300 / 256 is about 4798, so the top red entry is held at 4095.
  G(300, 256, 256).BuildLut16(r16.data(), g16.data(), b16.data(), 12);
  EXPECT_EQ(r16[4095], 4095);
  EXPECT_EQ(g16[4095], 4095);
  EXPECT_EQ(r16[4096], 7);  // entries above max untouched
  // Blue entry 200 held 255 from the first build, so reading 200 proves it was rewritten.
  G(0, 256, 256).BuildLut8(r.data(), g.data(), b.data(), 8);
  EXPECT_EQ(r[200], 200);
  EXPECT_EQ(b[200], 200);
}

TEST(WhiteBalance, GainModeStoresSettings) {
  CameraConfig cfg(nullptr);
  cfg.tree = std::make_unique<boost::property_tree::ptree>();
  cfg.temptint = false;
  auto pl = std::make_unique<Pipeline8>();
  pl->config = &cfg;
  WbGain m = G(512, 256, 300);
  PlWbKeysStore8(*pl, m);
  // Stored gains are a quarter of the input, so 64 is unity. The texts are offsets from the
  // largest: 75 - 128 = -53.
  EXPECT_EQ(pl->wbGain[0], 128);
  EXPECT_EQ(pl->wbGain[1], 64);
  EXPECT_EQ(pl->wbGain[2], 75);
  EXPECT_EQ(cfg.Text("WBGainR"), "0");
  EXPECT_EQ(cfg.Text("WBGainG"), "-64");
  EXPECT_EQ(cfg.Text("WBGainB"), "-53");
  EXPECT_TRUE(pl->wbActive);
  int32_t reported[3] = {};
  PlCallbacks cb;
  cb.wbGainReport = [&](const int32_t g[3]) { std::copy(g, g + 3, reported); };
  PlFireWbCallback(*pl, cb);
  EXPECT_EQ(reported[1], -64);
  // Equal gains leave no offset between channels, so white balance turns inactive.
  WbGain e = G(90, 90, 90);
  PlWbKeysStore8(*pl, e);
  EXPECT_EQ(cfg.Text("WBGainB"), "0");
  EXPECT_FALSE(pl->wbActive);
}

TEST(WhiteBalance, TempTintModeStoresTemperature) {
  CameraConfig cfg(nullptr);
  cfg.tree = std::make_unique<boost::property_tree::ptree>();
  cfg.temptint = true;
  auto pl = std::make_unique<Pipeline16>();
  pl->bitDepth = 12;
  pl->config = &cfg;
  WbGain m = G(256, 308, 417);
  PlWbKeysStore16(*pl, m);
  EXPECT_EQ(pl->wbTemp, 5005);
  EXPECT_EQ(pl->wbTint, 999);
  EXPECT_EQ(cfg.Text("WhiteBalanceTemp"), "5005");
  EXPECT_EQ(pl->wbGain[2], 417);
  // Out of range: the limited temperature and tint give the gains.
  WbGain bad = G(256, 1024, 256);
  PlWbKeysStore16(*pl, bad);
  // These gains work out to tint 4002, which is held at 2500.
  EXPECT_EQ(pl->wbTint, 2500);
  int temp = 0;
  PlCallbacks cb;
  cb.wbTempTintReport = [&](int32_t t, int32_t) { temp = t; };
  PlFireWbCallback(*pl, cb);
  EXPECT_EQ(temp, pl->wbTemp);
}

}  // namespace
