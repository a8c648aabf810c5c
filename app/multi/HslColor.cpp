/*
 * Converts colours between RGB bytes and hue, saturation and lightness, and builds tables of 360
 * hues from a base colour. MakeHueTable turns the base's hue one degree per entry and converts
 * back; NearestHue searches the table made from pure red.
 */
#include "app/multi/HslColor.h"

#include <algorithm>

HslColor HslColor::FromRgb(uint32_t colour) {
  HslColor c;
  c.red = uint8_t(colour), c.green = uint8_t(colour >> 8), c.blue = uint8_t(colour >> 16);
  c.ToHsl();
  return c;
}

void HslColor::ToHsl() {
  const int mx = std::max({red, green, blue}), mn = std::min({red, green, blue});
  lightness = float(mx + mn) / 510.0f;
  if (mx == mn) {
    saturation = 0, hue = 0;
    return;
  }
  const float d = float(mx - mn);
  // Neither divisor can be 0, since mx and mn differ here.
  saturation = lightness <= 0.5f ? d / float(mx + mn) : d / float(510 - mx - mn);
  const float r = float(mx - red) / d, g = float(mx - green) / d, b = float(mx - blue) / d;
  // On a tie the later line wins: yellow gives 420, then 60. Pure red ends at 360, not 0.
  if (mx == red) hue = (b + 6 - g) * 60;
  if (mx == green) hue = (r + 2 - b) * 60;
  if (mx == blue) hue = (g + 4 - r) * 60;
  if (hue > 360) hue -= 360;
}

void HslColor::ToRgb() {
  if (saturation == 0) {
    // The cast truncates: lightness 0.5 gives 127.
    red = green = blue = uint8_t(lightness * 255);
    return;
  }
  const float m2 = lightness <= 0.5f ? lightness + saturation * lightness
                                     : lightness + saturation - saturation * lightness;
  const float m1 = 2 * lightness - m2;
  const auto value = [m1, m2](float h) {
    // One turn is enough for a hue of 0..360, as the shifts give -120..480.
    if (h > 360) h -= 360;
    if (h < 0) h += 360;
    if (h < 60) return m1 + (m2 - m1) * h / 60;
    if (h < 180) return m2;
    if (h < 240) return m1 + (m2 - m1) * (240 - h) / 60;
    return m1;
  };
  red = uint8_t(value(hue + 120) * 255);
  green = uint8_t(value(hue) * 255);
  blue = uint8_t(value(hue - 120) * 255);
}

HueTable MakeHueTable(uint32_t base) {
  const HslColor b = HslColor::FromRgb(base);
  const float h = std::clamp(b.hue, 0.0f, 360.0f);
  HueTable table{};
  for (int i = 0; i < 360; ++i) {
    HslColor c;
    c.hue = float(i) + h;
    while (c.hue >= 360) c.hue -= 360;
    c.saturation = std::clamp(b.saturation, 0.0f, 1.0f);
    c.lightness = std::clamp(b.lightness, 0.0f, 1.0f);
    c.ToRgb();
    table[size_t(i)] = c.Colour();
  }
  return table;
}

const HueTable& RedHueTable() {
  // Built on the first call and kept for the program's life.
  static const HueTable table = MakeHueTable(0x0000FF);
  return table;
}

int NearestHue(uint32_t colour) {
  const HueTable& t = RedHueTable();
  const auto sq = [](double a, double b) { return (a - b) * (a - b); };
  int best = 0;
  double bestDistance = -1;
  for (int i = 0; i < 360; ++i) {
    const uint32_t e = t[size_t(i)];
    const double d = sq(e & 0xFF, colour & 0xFF) + sq(e >> 8 & 0xFF, colour >> 8 & 0xFF) +
                     sq(e >> 16 & 0xFF, colour >> 16 & 0xFF);
    // The strict comparison keeps the lowest index on a tie: black is equally far from red and
    // green and gives 0.
    if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
  }
  return best;
}
