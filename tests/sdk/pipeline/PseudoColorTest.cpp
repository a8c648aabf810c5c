/*
 * Checks the false-colour maps, from their control points to mapped pixels. PlPseudoRamp and
 * PlPseudoRamp16 stretch a map's control points into lookup tables, PlPseudoColorLut picks a map
 * or gradient by pseudoEnable and sets pseudoActive, and PlPseudoColorStep then recolours a frame
 * in place. The table step must run again after a setting changes, and before the frame step.
 * Expected colours are listed as red, green, blue whatever the frame's sample order.
 */
#include "sdk/pipeline/PseudoColor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/sdk/pipeline/StageFixture.h"

namespace {

// The colours are those of the finished 256-entry ramp at three positions, not control points. The
// count is the number of control points, which differs from map to map.
struct Check {
  const char* name;
  int count;
  uint8_t at0[3], at128[3], at255[3];
};

// Rows are matched to kColorMaps by index, so both must keep the same order. The pseudoEnable
// setting counts from 1, which makes Red index 23 here and 24 there.
const Check kChecks[] = {
    {"Spot", 256, {63, 67, 77}, {0, 205, 0}, {255, 255, 255}},
    {"Spring", 64, {255, 0, 255}, {255, 128, 126}, {255, 255, 0}},
    {"Summer", 64, {0, 127, 102}, {128, 191, 102}, {255, 255, 102}},
    {"Autumn", 64, {255, 0, 0}, {255, 128, 0}, {255, 255, 0}},
    {"Winter", 11, {0, 0, 255}, {0, 128, 191}, {0, 255, 127}},
    {"Bone", 64, {0, 0, 0}, {112, 122, 143}, {255, 255, 255}},
    {"Jet", 256, {0, 0, 127}, {129, 255, 125}, {127, 0, 0}},
    {"Rainbow", 64, {255, 0, 0}, {124, 255, 0}, {170, 0, 255}},
    {"Deepgreen", 64, {0, 0, 0}, {0, 128, 64}, {255, 255, 255}},
    {"Ocean", 64, {0, 0, 0}, {0, 64, 128}, {255, 255, 255}},
    {"Cool", 64, {0, 255, 255}, {128, 126, 255}, {255, 0, 255}},
    {"Hsv", 64, {255, 0, 0}, {0, 247, 250}, {255, 0, 0}},
    {"Pink", 64, {0, 0, 0}, {208, 170, 147}, {255, 255, 255}},
    {"Hot", 64, {0, 0, 0}, {255, 65, 0}, {255, 255, 255}},
    {"Parula", 9, {52, 41, 134}, {57, 185, 157}, {249, 250, 13}},
    {"Magma", 256, {0, 0, 3}, {182, 54, 121}, {251, 252, 191}},
    {"Inferno", 256, {0, 0, 3}, {187, 55, 84}, {252, 254, 164}},
    {"Plasma", 256, {12, 7, 134}, {203, 71, 119}, {239, 248, 33}},
    {"Viridis", 256, {68, 1, 84}, {32, 144, 140}, {253, 231, 36}},
    {"Cividis", 256, {0, 34, 77}, {124, 123, 120}, {253, 231, 55}},
    {"Twilight", 510, {225, 216, 226}, {47, 19, 54}, {225, 216, 225}},
    {"Twshifted", 510, {47, 19, 55}, {225, 216, 225}, {47, 20, 54}},
    {"Turbo", 256, {48, 18, 59}, {164, 252, 59}, {122, 4, 2}},
    {"Red", 2, {0, 0, 0}, {128, 0, 0}, {255, 0, 0}},
    {"Green", 2, {0, 0, 0}, {0, 128, 0}, {0, 255, 0}},
    {"Blue", 2, {0, 0, 0}, {0, 0, 128}, {0, 0, 255}},
};

TEST(PseudoColor, EveryMapMatchesItsReferenceColours) {
  ASSERT_EQ(std::size(kChecks), static_cast<size_t>(kColorMapCount));
  for (int i = 0; i < kColorMapCount; ++i) {
    const ColorMap& m = kColorMaps[i];
    const Check& c = kChecks[i];
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(m.name, c.name);
    EXPECT_EQ(m.count, c.count);
    // The ramp holds three planes of 256 entries in the order red, green, blue, so blue at
    // position 128 is p[512 + 128].
    const Palette8 p = PlPseudoRamp(m.red, m.green, m.blue, m.count);
    const uint8_t* want[3] = {c.at0, c.at128, c.at255};
    const int pos[3] = {0, 128, 255};
    for (int k = 0; k < 3; ++k)
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(p[ch * 256 + pos[k]], want[k][ch]) << "position " << pos[k] << " channel " << ch;
  }
}

TEST(PseudoColor, SpotReproducesItsControlColours) {
  // This map has 256 control points, one for each entry, so nothing is interpolated and an entry
  // is just its control value scaled and rounded. A value of 0.25 gives 63.75 + 0.5, cut to 64.
  const ColorMap& m = kColorMaps[0];
  const Palette8 p = PlPseudoRamp(m.red, m.green, m.blue, m.count);
  EXPECT_EQ(p[1], 64);
  EXPECT_EQ(p[256 + 1], 64);
  EXPECT_EQ(p[512 + 1], 64);
  for (int k = 1; k < 255; ++k)
    for (int ch = 0; ch < 3; ++ch) {
      const float* v = ch == 0 ? m.red : ch == 1 ? m.green : m.blue;
      EXPECT_EQ(p[ch * 256 + k], static_cast<int>(v[k] * 255.0f + 0.5f)) << k;
    }
}

TEST(PseudoColor, SixteenBitRampSpansTheBitDepth) {
  const ColorMap& red = kColorMaps[23];
  // The last two arguments are the entries per channel and the highest output value, both for 12
  // bits.
  const std::vector<uint16_t> p = PlPseudoRamp16(red.red, red.green, red.blue, red.count, 4096, 4095);
  ASSERT_EQ(p.size(), 3u * 4096);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[4095], 4095);
  // Red runs straight from 0 to full scale, so each entry equals its own index. The next check
  // reads the last green entry, which stays 0.
  EXPECT_EQ(p[2048], 2048);
  EXPECT_EQ(p[4096 + 4095], 0);
}

TEST(PseudoColor, GradientNeedsBothColours) {
  auto pl = MakeStagePipeline<uint8_t>(4, 4);
  // 255 selects the gradient between pseudoStart and pseudoEnd. Bit 31 of a colour marks it as
  // given, and with only one marked the mapping stays off.
  pl->pseudoEnable = 255;
  pl->pseudoStart = 0x80000000u;  // black
  pl->pseudoEnd = 0x00ffffffu;    // white, but not given
  PlPseudoColorLut(*pl);
  EXPECT_EQ(pl->pseudoActive, 0);
  pl->pseudoEnd |= 0x80000000u;
  PlPseudoColorLut(*pl);
  ASSERT_EQ(pl->pseudoActive, 1);
  // Black to white over 256 entries rises by one each time, so each channel maps a value to
  // itself.
  for (int i = 0; i < 256; ++i)
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(pl->pseudoLut[ch][i], i);
}

TEST(PseudoColor, OffForGreyOutputAndUnknownValues) {
  auto grey = MakeStagePipeline<uint8_t>(4, 4, 1);
  // 7 is a valid map number, so the single-channel output alone must keep the mapping off.
  grey->pseudoEnable = 7;
  PlPseudoColorLut(*grey);
  EXPECT_EQ(grey->pseudoActive, 0);
  auto pl = MakeStagePipeline<uint8_t>(4, 4);
  // 0 means off, 27 is one past the last of the 26 maps, and 254 lies just below the gradient's
  // 255.
  for (int v : {0, 27, 254}) {
    pl->pseudoEnable = static_cast<uint8_t>(v);
    PlPseudoColorLut(*pl);
    EXPECT_EQ(pl->pseudoActive, 0) << v;
  }
}

// Colour frames through the Red map: BGR and RGB give mirrored pixels, the fourth sample
// stays, white takes entry 255 and black entry 0.
TEST(PseudoColor, ColourMappingBothOrdersKeepsFourthSample) {
  for (bool bgr : {false, true}) {
    auto pl = MakeStagePipeline<uint8_t>(2, 1, 4, bgr);
    pl->pseudoEnable = 24;
    PlPseudoColorLut(*pl);
    ASSERT_EQ(pl->pseudoActive, 1);
    // One white and one black pixel, each with a different fourth sample, so a swapped or
    // overwritten one would show.
    uint8_t frame[8] = {255, 255, 255, 7, 0, 0, 0, 9};
    PlPseudoColorStep(*pl, frame, 2, 1);
    const uint8_t red = bgr ? frame[2] : frame[0];
    const uint8_t blue = bgr ? frame[0] : frame[2];
    EXPECT_EQ(red, 255);
    EXPECT_EQ(frame[1], 0);
    EXPECT_EQ(blue, 0);
    EXPECT_EQ(frame[3], 7);
    // The samples are unsigned and added as int, so the sum is 0 only if all three are.
    EXPECT_EQ(frame[4] + frame[5] + frame[6], 0);
    EXPECT_EQ(frame[7], 9);
  }
}

// 16-bit frames of 12 significant bits: luminance and grey indexes above 4095 take entry 4095
// and never read past the 4096-entry tables.
TEST(PseudoColor, SixteenBitIndexesAreClampedToTheTables) {
  // The mono setting switches between the grey index and the luminance index, and both need the
  // same limit.
  for (bool mono : {false, true}) {
    auto pl = MakeStagePipeline<uint16_t>(2, 1, 3, true, 12);
    pl->mono = mono;
    pl->pseudoEnable = 24;
    PlPseudoColorLut(*pl);
    ASSERT_EQ(pl->pseudoActive, 1);
    ASSERT_EQ(pl->stage.pseudoLut16[0].size(), 4096u);
    uint16_t frame[6] = {5000, 5000, 5000, 65535, 65535, 65535};
    PlPseudoColorStep(*pl, frame, 2, 1);
    EXPECT_EQ(frame[2], 4095) << mono;  // red of B,G,R
    EXPECT_EQ(frame[5], 4095) << mono;
    // Blue is 0 throughout the Red map, which also shows that the pixel was replaced and not
    // passed through.
    EXPECT_EQ(frame[0], 0);
  }
}

TEST(PseudoColor, MonoMembersReadTheirIndexSample) {
  uint8_t r[256], g[256], b[256];
  // Red rises, green falls and blue is constant, so an output value shows both the index used and
  // the table it came from.
  for (int i = 0; i < 256; ++i) {
    r[i] = static_cast<uint8_t>(i);
    g[i] = static_cast<uint8_t>(255 - i);
    b[i] = 3;
  }
  // Index 10 gives red 10, green 245, blue 3, written as B, G, R. Index 30 gives 30, 225, 3,
  // written as R, G, B.
  uint8_t a[4] = {10, 20, 30, 0}, bb[4] = {10, 20, 30, 0};
  PlPseudoColorMono<uint8_t>(1, 1, a, 3, r, g, b, 255, true);   // index = first sample
  PlPseudoColorMono<uint8_t>(1, 1, bb, 3, r, g, b, 255, false); // index = third sample
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[1], 245);
  EXPECT_EQ(a[2], 10);
  EXPECT_EQ(bb[0], 30);
  EXPECT_EQ(bb[1], 225);
  EXPECT_EQ(bb[2], 3);
}

}  // namespace
