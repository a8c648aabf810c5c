// Conversions between RGB bytes and the HSI, HLS and CMYK colour models.
#pragma once

#include <cstdint>

// A colour value kept to 0..255.
inline int ClampToByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Hue in degrees (-1 for grey), saturation and intensity 0..1.
void RgbToHsi(int red, int green, int blue, double& hue, double& saturation, double& intensity);
void HsiToRgb(double hue, double saturation, double intensity, int& red, int& green, int& blue);
// Hue in degrees (-1 for grey), lightness and saturation 0..1.
void RgbToHls(int red, int green, int blue, double& hue, double& lightness, double& saturation);
void HlsToRgb(double hue, double lightness, double saturation, int& red, int& green, int& blue);
// One colour byte of the HLS model.
int HlsHueToValue(double m1, double m2, double hue);
void RgbToCmyk(int red, int green, int blue, int& cyan, int& magenta, int& yellow, int& black);

// Add the amount to the three components (each kept to 0..255) when R + G + B > 510
// (highlights) or R + G + B <= 254 (shadows).
void BrightenHighlights(int amount, int& red, int& green, int& blue);
void BrightenShadows(int amount, int& red, int& green, int& blue);
