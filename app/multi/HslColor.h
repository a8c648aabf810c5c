// Hue, saturation and lightness of a colour in single precision, the hue table of the hue bar
// and the table position nearest to a colour.
#pragma once

#include <array>
#include <cstdint>

struct HslColor {
  uint8_t red = 0, green = 0, blue = 0;
  float hue = 0, saturation = 0, lightness = 0;  // degrees, 0..1, 0..1

  static HslColor FromRgb(uint32_t colour);  // 0x00BBGGRR, with ToHsl done
  void ToHsl();
  void ToRgb();
  uint32_t Colour() const { return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16; }
};

// The 360 colours of the hue circle starting at the base colour's hue, with its saturation and
// lightness (the hue bar; the base is pure red in every use).
using HueTable = std::array<uint32_t, 360>;
HueTable MakeHueTable(uint32_t base = 0x0000FF);
const HueTable& RedHueTable();
// The first entry of the red hue table at the smallest RGB distance from the colour.
int NearestHue(uint32_t colour);
