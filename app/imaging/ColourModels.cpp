/*
 * Converts single colours between RGB bytes and other models, and brightens colours by their
 * component sum. The models work on fractions of 255, and the way back rounds by adding 0.5 before
 * truncating. Greys have no hue, so they leave the forward conversions early, which also keeps the
 * hue formulas from dividing by zero.
 */
#include "app/imaging/ColourModels.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kDegrees = 57.29577951308238;

// Clamp first, then truncate.
int ToByte(double v) { return int(v < 0 ? 0 : v > 255 ? 255 : v); }
}  // namespace

void RgbToHsi(int red, int green, int blue, double& hue, double& saturation, double& intensity) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  const double mn = std::min({r, g, b}), mx = std::max({r, g, b});
  intensity = (r + g + b) / 3;
  // The test keeps black from dividing zero by zero.
  saturation = intensity < 1e-5 ? 0 : 1 - 3 * mn / (r + g + b);
  if (mn == mx) {
    saturation = 0;
    hue = -1;
    return;
  }
  const double x = ((r - g) + (r - b)) * 0.5 / std::sqrt((g - b) * (r - b) + (r - g) * (r - g));
  // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN.
  const double theta = x > 1 ? 0 : x < -1 ? 3.1415926535 : std::acos(x);
  hue = theta * kDegrees;
  // acos covers only 0..180, so the order of green and blue picks the half of the circle: pure
  // blue gives 120 and becomes 240.
  if (g < b) hue = 360 - hue;
}

void HsiToRgb(double H, double S, double I, int& red, int& green, int& blue) {
  if (S == 0) {
    red = green = blue = int(I * 255 + 0.5);
    return;
  }
  if (H > 360) H -= 360;
  else if (H < 0) H += 360;
  double r, g, b;
  // The three parts sum to 1 in each 120 degree sector: one is (1 - S) / 3, one comes from here
  // and the third is the remainder.
  auto part = [&](double h) { return (1 + S * std::cos(h / kDegrees) / std::cos((60 - h) / kDegrees)) / 3; };
  if (H > 0 && H <= 120) {
    b = (1 - S) / 3;
    r = part(H);
    g = 1 - (r + b);
  } else if (H > 120 && H <= 240) {
    r = (1 - S) / 3;
    g = part(H - 120);
    b = 1 - (r + g);
  } else {
    g = (1 - S) / 3;
    b = part(H - 240);
    r = 1 - (g + b);
  }
  const double m = std::max({r, g, b});
  if (3 * I * m > 1) I = 1 / (3 * m);
  red = ToByte(r * 255 * 3 * I + 0.5);
  green = ToByte(g * 255 * 3 * I + 0.5);
  blue = ToByte(b * 255 * 3 * I + 0.5);
}

void RgbToHls(int red, int green, int blue, double& hue, double& lightness, double& saturation) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  lightness = (mx + mn) / 2;
  if (mx == mn) {
    saturation = 0;
    hue = -1;
    return;
  }
  const double d = mx - mn;
  saturation = lightness < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  if (r == mx) hue = (g - b) / d;
  else if (g == mx) hue = (b - r) / d + 2;
  else hue = (r - g) / d + 4;
  hue *= 60;
  if (hue < 0) hue += 360;
  else if (hue > 360) hue -= 360;
}

int HlsHueToValue(double m1, double m2, double h) {
  if (h > 360) h -= 360;
  else if (h < 0) h += 360;
  double v;
  // Rises over 60 degrees, holds m2 up to 180, falls until 240 and then stays at m1.
  if (h < 60) v = m1 + (m2 - m1) * h / 60;
  else if (h < 180) v = m2;
  else if (h < 240) v = m1 + (m2 - m1) * (240 - h) / 60;
  else v = m1;
  return ToByte(v * 255 + 0.5);
}

void HlsToRgb(double H, double L, double S, int& red, int& green, int& blue) {
  if (S == 0) {
    red = green = blue = int(L * 255 + 0.5);
    return;
  }
  // With H 30, L 0.5 and S 1, m2 is 1 and m1 is 0, giving red 255, green 128 and blue 0.
  const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
  const double m1 = 2 * L - m2;
  red = HlsHueToValue(m1, m2, H + 120);
  green = HlsHueToValue(m1, m2, H);
  blue = HlsHueToValue(m1, m2, H - 120);
}

void RgbToCmyk(int red, int green, int blue, int& cyan, int& magenta, int& yellow, int& black) {
  cyan = 255 - red;
  magenta = 255 - green;
  yellow = 255 - blue;
  // The part common to all three inks moves to black: RGB 200, 100, 50 gives 55, 155, 205 and ends
  // as 0, 100, 150 with black 55.
  black = std::min({cyan, magenta, yellow});
  cyan -= black;
  magenta -= black;
  yellow -= black;
}

void BrightenHighlights(int amount, int& red, int& green, int& blue) {
  if (red + green + blue > 510) {
    red = ClampToByte(red + amount);
    green = ClampToByte(green + amount);
    blue = ClampToByte(blue + amount);
  }
}

void BrightenShadows(int amount, int& red, int& green, int& blue) {
  if (red + green + blue <= 254) {
    red = ClampToByte(red + amount);
    green = ClampToByte(green + amount);
    blue = ClampToByte(blue + amount);
  }
}
