/*
 * Turns a white balance between three forms: temperature with tint, channel gains, and lookup
 * tables. A forward curve gives the colour of a temperature, and the reverse conversion searches
 * that same curve, so the two directions agree. A measured balance enters through PlWbKeysStore,
 * which normalises the gains, writes them into the pipeline, has PlApplyWhiteBalance rebuild the
 * tables, and then stores the config keys. The pipeline's wbGain is combined with modelWbGain only
 * when the tables are built, so the stored keys hold the user's part alone.
 */
#include "sdk/pipeline/WhiteBalance.h"

#include <algorithm>

#include "sdk/base/CameraConfig.h"
#include "sdk/base/DeviceModel.h"

// Finds the chromaticity x from a cubic in 1/T, one per temperature segment, y from x, then goes
// through XYZ at Y = 1 to linear RGB. Dividing by the largest channel makes that channel 1.
void CctToRgb(double T, double* r, double* g, double* b) {
  const double T2 = T * T, T3 = T * T * T;
  double x;
  if (T <= 4000)
    x = 2.7475e8 / T3 - 985980 / T2 + 1174.44 / T + 0.145986;
  else if (T <= 7000)
    x = 2967800 / T2 - 4.607e9 / T3 + 99.11 / T + 0.244063;
  else
    x = 1901800 / T2 - 2.0064e9 / T3 + 247.48 / T + 0.23704;
  double y = (2.87 * x - (3 * x) * x) - 0.275;
  double X = x / y, Z = ((1 - x) - y) / y;
  double R = (3.24071 * X - 1.53726) - 0.498571 * Z;
  double G = (1.87599 - 0.969258 * X) + 0.0415557 * Z;
  double B = (0.0556352 * X - 0.203996) + 1.05707 * Z;
  double m = std::max(B, std::max(G, std::max(R, 0.0)));
  *r = R / m;
  *g = G / m;
  *b = B / m;
}

// Bisects for the temperature whose blue to red ratio matches the sample, ignoring green. Tint is
// then the curve's G/R over the sample's g/r, so 1 means on the curve. The inputs are rescaled in
// place.
void RgbToCctTint(double* r, double* g, double* b, double* temp, double* tint) {
  double mn = *r;
  if (*g < mn) mn = *g;
  if (*b < mn) mn = *b;
  *r /= mn;
  *g /= mn;
  *b /= mn;
  *temp = 8500;
  double lo = 2000, hi = 15000, T = 8500, R = 1, G = 1, B = 1;
  // The 13000 K span halves on each pass and ends at about 6.3 K after 11 passes.
  do {
    CctToRgb(T, &R, &G, &B);
    // Compares B/R with b/r by cross-multiplying; a curve colour bluer than the sample means the
    // temperature lies lower.
    if (B * *r > R * *b)
      hi = T;
    else
      lo = T;
    T = (hi + lo) * 0.5;
    *temp = T;
  } while (hi - lo > 10);
  *tint = (G * *r) / (R * *g);
}

int TempTint2Gain(int temp, int tint, WbGain* out) {
  if (temp == 6503 && tint == 1000) {
    *out = {256, 256, 256};
    return 256;
  }
  if (temp != 6503) temp = std::clamp(temp, 2000, 15000);
  tint = std::clamp(tint, 200, 2500);
  double R, G, B;
  CctToRgb(temp, &R, &G, &B);
  out->r = int32_t(256 / R);
  // Tint is in thousandths and multiplies the green gain: 2000 doubles it.
  out->g = int32_t(256 / (G / (tint * 0.001)));
  out->b = int32_t(256 / B);
  return out->g;
}

bool Gain2TempTint(const WbGain& gain, int* temp, int* tint) {
  if (gain.r == gain.g && gain.g == gain.b) {
    *temp = 6503;
    *tint = 1000;
    return gain.r > 0;
  }
  // A gain of zero or less has no temperature: it would divide by zero below.
  if (gain.r <= 0 || gain.g <= 0 || gain.b <= 0) {
    *temp = 6503;
    *tint = 1000;
    return false;
  }
  double r = 256.0 / gain.r, g = 256.0 / gain.g, b = 256.0 / gain.b, t, n;
  RgbToCctTint(&r, &g, &b, &t, &n);
  *temp = int(t);
  *tint = int(n * 1000);
  // Values out of range stay written, because PlWbKeysStore clamps them and derives new gains.
  return *temp >= 2000 && *temp <= 15000 && *tint >= 200 && *tint <= 2500;
}

namespace {

template <typename T>
void BuildLut(const WbGain& gn, T* red, T* green, T* blue, uint32_t n) {
  // Dividing by the smallest gain keeps every factor at 1 or more. With gains 256 and 512 in 8
  // bits, entry 200 stays 200 in the first table and saturates at 255 in the second.
  int32_t mn = std::min({gn.r, gn.g, gn.b});
  T* tables[3] = {red, green, blue};
  const int32_t gains[3] = {gn.r, gn.g, gn.b};
  for (int c = 0; c < 3; ++c) {
    double f = mn <= 0 ? 1.0 : double(gains[c]) / mn;
    for (uint32_t i = 0; i <= n; ++i) {
      double v = f * i;
      tables[c][i] = mn <= 0 ? T(i) : v > n ? T(n) : T(v);
    }
  }
}

}  // namespace

void WbGain::BuildLut8(uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t bits) const {
  BuildLut(*this, red, green, blue, 255u >> (8 - bits));
}
void WbGain::BuildLut16(uint16_t* red, uint16_t* green, uint16_t* blue, uint8_t bits) const {
  BuildLut(*this, red, green, blue, 65535u >> (16 - bits));
}

template <typename T>
void PlApplyWhiteBalance(Pipeline<T>& pl, bool onCamera) {
  int64_t p[3];
  for (int c = 0; c < 3; ++c) p[c] = int64_t(pl.modelWbGain[c]) * pl.wbGain[c];
  const int32_t unity[3] = {256, 256, 256};
  // Equal products change no colour ratio, so the tables are left as they are and switched off.
  if (p[0] == p[1] && p[1] == p[2]) {
    pl.wbActive = 0;
    if (onCamera && pl.callbacks.ispWbGains) pl.callbacks.ispWbGains(unity);
    return;
  }
  WbGain g{int32_t(std::clamp<int64_t>(p[0], INT32_MIN, INT32_MAX)),
           int32_t(std::clamp<int64_t>(p[1], INT32_MIN, INT32_MAX)),
           int32_t(std::clamp<int64_t>(p[2], INT32_MIN, INT32_MAX))};
  if constexpr (sizeof(T) == 1)
    g.BuildLut8(pl.wbLut[0].data(), pl.wbLut[1].data(), pl.wbLut[2].data(), pl.bitDepth);
  else
    g.BuildLut16(pl.wbLut[0].data(), pl.wbLut[1].data(), pl.wbLut[2].data(), pl.bitDepth);
  ++pl.wbLutVersion;
  pl.wbActive = 1;
  if (onCamera && pl.callbacks.ispWbGains) {
    int64_t mn = std::min({p[0], p[1], p[2]});
    int32_t scaled[3] = {256, 256, 256};
    // Scales the smallest product to 256. If one channel would pass 65535, or a product is not
    // positive, the camera gets unity for all three.
    if (mn > 0) {
      bool fits = true;
      int32_t s[3];
      for (int c = 0; c < 3; ++c) {
        int64_t v = p[c] * 256 / mn;
        fits &= v <= 65535;
        s[c] = int32_t(v);
      }
      if (fits) std::copy(s, s + 3, scaled);
    }
    pl.callbacks.ispWbGains(scaled);
  }
}

template <typename T>
void PlWbKeysStore(Pipeline<T>& pl, WbGain& gain) {
  CameraConfig* cfg = pl.config;
  bool tempTint = cfg ? cfg->temptint : true;
  bool onCamera = pl.model && (pl.model->flag & FLAG_ISP);
  if (tempTint) {
    int temp = 6503, tint = 1000;
    // For zero gains this yields 6503 and 1000, and the gains become 256 each.
    if (!Gain2TempTint(gain, &temp, &tint)) {
      temp = std::clamp(temp, 2000, 15000);
      tint = std::clamp(tint, 200, 2500);
      TempTint2Gain(temp, tint, &gain);
    }
    pl.wbTemp = temp;
    pl.wbTint = tint;
    pl.wbGain[0] = gain.r;
    pl.wbGain[1] = gain.g;
    pl.wbGain[2] = gain.b;
    PlApplyWhiteBalance(pl, onCamera);
    if (cfg) {
      cfg->WriteInt("WhiteBalanceTemp", pl.wbTemp);
      cfg->WriteInt("WhiteBalanceTint", pl.wbTint);
    }
    return;
  }
  int32_t m = std::max({gain.r, gain.g, gain.b});
  if ((gain.r == gain.g && gain.g == gain.b) || m <= 0) {
    gain = {128, 128, 128};
  } else {
    // Rounds so that the largest gain becomes 128: 256, 512, 300 give 64, 128, 75, stored as -64,
    // 0, -53.
    auto scale = [m](int32_t c) {
      int64_t v = (128 * int64_t(c) + m / 2) / m;
      return int32_t(std::clamp<int64_t>(v, 0, 128));
    };
    gain = {scale(gain.r), scale(gain.g), scale(gain.b)};
  }
  pl.wbGain[0] = gain.r;
  pl.wbGain[1] = gain.g;
  pl.wbGain[2] = gain.b;
  PlApplyWhiteBalance(pl, onCamera);
  if (cfg) {
    cfg->WriteInt("WBGainR", gain.r - 128);
    cfg->WriteInt("WBGainG", gain.g - 128);
    cfg->WriteInt("WBGainB", gain.b - 128);
  }
}

void PlWbKeysStore8(Pipeline8& pl, WbGain& gain) { PlWbKeysStore(pl, gain); }
void PlWbKeysStore16(Pipeline16& pl, WbGain& gain) { PlWbKeysStore(pl, gain); }

void PlFireWbCallback(PipelineCore& pl, const PlCallbacks& cb) {
  bool tempTint = pl.config ? pl.config->temptint : true;
  if (tempTint) {
    cb.wbTempTintReport(pl.wbTemp, pl.wbTint);
  } else {
    const int32_t g[3] = {pl.wbGain[0] - 128, pl.wbGain[1] - 128, pl.wbGain[2] - 128};
    cb.wbGainReport(g);
  }
}

template void PlApplyWhiteBalance<uint8_t>(Pipeline8&, bool);
template void PlApplyWhiteBalance<uint16_t>(Pipeline16&, bool);
