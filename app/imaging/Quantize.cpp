/*
 * Changes the colour depth of packed images and turns them into black and white at a grey level. A
 * palette source is first expanded to 24 bits; for 1, 4 or 8 bits a small network then learns the
 * colours from samples of the pixels. Its stages share one NeuQuantState and must run in order:
 * Init, learning, unbiasing, copying the palette, sorting, searching. The palette is copied before
 * the sort because the search returns positions from before it. Both entry points finish the new
 * image before they free the one in the slot.
 */
#include "app/imaging/Quantize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/core/ImagingScratch.h"
#include "app/core/ImagingThreads.h"

using imaging::GetIndex;
using imaging::NewWithBits;
using imaging::SetIndex;

namespace {

// Learning works on bytes times 16, so 255 becomes 4080 and small moves keep four fractional bits.
constexpr int kNetBiasShift = 4;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;                   // 64
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);  // 262144
constexpr int kNCycles = 100;
constexpr int kPrime1 = 499, kPrime2 = 491, kPrime3 = 487, kPrime4 = 503;

// The falloff is parabolic: with rad 32 and alpha 1024, entry 1 is 1024 * (1023 * 256 / 1024) =
// 261120, nearly the full 262144. A rad of 0 skips the loop and with it the division.
void RadPower(NeuQuantState& s, int rad, int alpha) {
  for (int i = 0; i < rad; ++i)
    s.radpower[size_t(i)] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
}

// Finds two winners in one pass: the nearest neuron, whose frequency rises, and the nearest after
// bias, which is returned to be moved. Bias holds back frequent winners so that others get their
// turn. Needs netsize above 0, or bestpos stays -1 and is used as an index.
int Contest(NeuQuantState& s, int b, int g, int r) {
  int bestd = ~(1 << 31), bestbiasd = bestd, bestpos = -1, bestbiaspos = -1;
  for (int i = 0; i < s.netsize; ++i) {
    const int32_t* n = &s.network[size_t(i) * 4];
    int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
    if (dist < bestd) {
      bestd = dist;
      bestpos = i;
    }
    // The shift by 12 brings bias to colour scale: one win costs 65536, which adds 16 to later
    // distances, one byte level in one channel.
    int biasdist = dist - (s.bias[size_t(i)] >> (kIntBiasShift - kNetBiasShift));
    if (biasdist < bestbiasd) {
      bestbiasd = biasdist;
      bestbiaspos = i;
    }
    // With 256 colours the starting frequency 256 decays by 0; after 12 wins it is 256 + 12 * 64 =
    // 1024 and decays by 1, giving 1024 back to the bias.
    int betafreq = s.freq[size_t(i)] >> kBetaShift;
    s.freq[size_t(i)] -= betafreq;
    s.bias[size_t(i)] += betafreq << kGammaShift;
  }
  s.freq[size_t(bestpos)] += kBeta;
  s.bias[size_t(bestpos)] -= kBetaGamma;
  return bestbiaspos;
}

// Moves the neuron alpha/1024 of the way to the sample, so at the initial alpha it lands exactly
// on it.
void AlterSingle(NeuQuantState& s, int alpha, int i, int b, int g, int r) {
  int32_t* n = &s.network[size_t(i) * 4];
  n[0] -= (alpha * (n[0] - b)) / kInitAlpha;
  n[1] -= (alpha * (n[1] - g)) / kInitAlpha;
  n[2] -= (alpha * (n[2] - r)) / kInitAlpha;
}

// Walks outwards from i on both sides at once. lo and hi are exclusive, so the farthest neighbour
// is rad - 1 away and q stays within the filled part of radpower. Neuron i itself is left to
// AlterSingle.
void AlterNeighbours(NeuQuantState& s, int rad, int i, int b, int g, int r) {
  int lo = std::max(i - rad, -1), hi = std::min(i + rad, s.netsize);
  int j = i + 1, k = i - 1, q = 0;
  auto move = [&](int at, int a) {
    int32_t* p = &s.network[size_t(at) * 4];
    p[0] -= int32_t((int64_t(a) * (p[0] - b)) / kAlphaRadBias);
    p[1] -= int32_t((int64_t(a) * (p[1] - g)) / kAlphaRadBias);
    p[2] -= int32_t((int64_t(a) * (p[2] - r)) / kAlphaRadBias);
  };
  while (j < hi || k > lo) {
    int a = s.radpower[size_t(++q)];
    if (j < hi) move(j++, a);
    if (k > lo) move(k--, a);
  }
}

}  // namespace

void NeuQuantState::Init(int colours, const uint8_t* block, size_t bytes) {
  netsize = colours;
  network.assign(size_t(colours) * 4, 0);
  bias.assign(size_t(colours), 0);
  freq.assign(size_t(colours), kIntBias / colours);
  radpower.assign(size_t(std::max(colours >> 3, 1)), 0);
  for (int i = 0; i < colours; ++i) {
    int32_t* n = &network[size_t(i) * 4];
    n[0] = n[1] = n[2] = (i << (kNetBiasShift + 8)) / colours;
  }
  pixels = block;
  length = bytes;
  samplefac = 10;
}

// Pulls neurons towards one sample after another while alpha and radius shrink, so early samples
// arrange the network and late ones refine it. A block under 30 bytes yields no samples and keeps
// the grey diagonal.
void NeuQuantLearn(NeuQuantState& s) {
  if (!s.pixels || s.length == 0 || s.netsize <= 0) return;
  const int alphadec = 30 + ((s.samplefac - 1) / 3);
  const size_t lengthcount = s.length;
  const size_t samplepixels = lengthcount / (3 * size_t(s.samplefac));
  // Blocks under 3000 bytes give fewer than 100 samples: adjust after every sample then.
  const size_t delta = std::max<size_t>(samplepixels / kNCycles, 1);
  int alpha = kInitAlpha;
  int radius = (s.netsize >> 3) * kRadiusBias;
  int rad = radius >> kRadiusBiasShift;
  // With exclusive bounds a radius of 1 reaches no neighbour, so it counts as 0. For 16 colours
  // rad starts at 2, and the first adjustment, 128 - 4 = 124, already ends the neighbour moves.
  if (rad <= 1) rad = 0;
  RadPower(s, rad, alpha);
  // With a prime that does not divide the length, the wrapping walk meets at least a third of all
  // positions before it repeats.
  size_t step;
  if (lengthcount % kPrime1 != 0) step = 3 * kPrime1;
  else if (lengthcount % kPrime2 != 0) step = 3 * kPrime2;
  else if (lengthcount % kPrime3 != 0) step = 3 * kPrime3;
  else step = 3 * kPrime4;
  size_t pos = 0;
  const uint8_t* p = s.pixels;
  for (size_t i = 0; i < samplepixels;) {
    // Positions wrap inside the block, so short blocks are never read past their end.
    const int b = p[pos] << kNetBiasShift;
    const int g = p[(pos + 1) % lengthcount] << kNetBiasShift;
    const int r = p[(pos + 2) % lengthcount] << kNetBiasShift;
    const int j = Contest(s, b, g, r);
    AlterSingle(s, alpha, j, b, g, r);
    if (rad) AlterNeighbours(s, rad, j, b, g, r);
    pos += step;
    if (pos >= lengthcount) pos %= lengthcount;
    ++i;
    // 300000 bytes give 10000 samples and a delta of 100. The first adjustment takes alpha from
    // 1024 to 993 and, for 256 colours, radius from 2048 to 1980, so rad drops from 32 to 30.
    if (i % delta == 0) {
      alpha -= alpha / alphadec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      RadPower(s, rad, alpha);
    }
  }
}

// Rounds to the nearest byte: 104 stands for 6.5 and gives (104 + 8) >> 4 = 7. The clamp matters
// to NeuQuantBuildIndex, which uses green as an array index.
void NeuQuantUnbias(NeuQuantState& s) {
  for (int i = 0; i < s.netsize; ++i) {
    int32_t* n = &s.network[size_t(i) * 4];
    for (int c = 0; c < 3; ++c) {
      int v = (n[c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
      n[c] = std::clamp(v, 0, 255);
    }
    n[3] = i;
  }
}

// A selection sort that fills netindex as each run of equal greens ends: a run's green maps to its
// middle, greens between runs to the start of the next. Greens 10, 10, 50 give netindex[10] = (0 +
// 2) >> 1 = 1 and 2 for everything above.
void NeuQuantBuildIndex(NeuQuantState& s) {
  int previouscol = 0, startpos = 0;
  const int n = s.netsize;
  for (int i = 0; i < n; ++i) {
    int32_t* p = &s.network[size_t(i) * 4];
    int smallpos = i, smallval = p[1];
    for (int j = i + 1; j < n; ++j) {
      const int32_t* q = &s.network[size_t(j) * 4];
      if (q[1] < smallval) {
        smallpos = j;
        smallval = q[1];
      }
    }
    if (i != smallpos) std::swap_ranges(p, p + 4, &s.network[size_t(smallpos) * 4]);
    if (smallval != previouscol) {
      s.netindex[previouscol] = (startpos + i) >> 1;
      for (int j = previouscol + 1; j < smallval; ++j) s.netindex[j] = i;
      previouscol = smallval;
      startpos = i;
    }
  }
  s.netindex[previouscol] = (startpos + n - 1) >> 1;
  for (int j = previouscol + 1; j < 256; ++j) s.netindex[j] = n - 1;
}

// Walks up and down from the green's index in turn, summing absolute channel differences. bestd
// starts above the largest byte distance, 3 * 255 = 765, so a non-empty network yields a match for
// byte colours; an empty one returns -1. Ties keep the entry met first.
int NeuQuantSearch(const NeuQuantState& s, int b, int g, int r) {
  int bestd = 1000, best = -1;
  int i = s.netindex[std::clamp(g, 0, 255)], j = i - 1;
  const int n = s.netsize;
  // dist starts as the green difference; a direction stops once that alone is no better.
  auto consider = [&](const int32_t* p, int dist, int& at, int step, int stop) {
    // The sign matters: an entry that has not yet reached g gives a negative dist and does not
    // stop the walk, since closer greens may follow.
    if (dist >= bestd) {
      at = stop;
      return;
    }
    at += step;
    dist = std::abs(dist) + std::abs(p[0] - b);
    if (dist < bestd) {
      dist += std::abs(p[2] - r);
      if (dist < bestd) {
        bestd = dist;
        best = p[3];
      }
    }
  };
  while (i < n || j >= 0) {
    if (i < n) {
      const int32_t* p = &s.network[size_t(i) * 4];
      consider(p, p[1] - g, i, 1, n);
    }
    if (j >= 0) {
      const int32_t* p = &s.network[size_t(j) * 4];
      consider(p, g - p[1], j, -1, -1);
    }
  }
  return best;
}

namespace {

PackedDib* Expand24(const PackedDib* source) {
  PackedDib* out = NewWithBits(source, 24, 0);
  if (!out) return nullptr;
  const unsigned bits = source->biBitCount;
  const RGBQUAD* t = source->Table();
  for (int64_t y = 0; y < source->biHeight; ++y) {
    const uint8_t* s = imaging::StoredRow(source, size_t(y));
    uint8_t* d = imaging::StoredRow(out, size_t(y));
    for (int64_t x = 0; x < source->biWidth; ++x) {
      const RGBQUAD& q = t[GetIndex(s, size_t(x), bits)];
      d[3 * x] = q.rgbBlue;
      d[3 * x + 1] = q.rgbGreen;
      d[3 * x + 2] = q.rgbRed;
    }
  }
  return out;
}

// The palette image of a 24-bit image, or null when the heap is exhausted.
PackedDib* Quantise(const PackedDib* source, int target) {
  const int n = 1 << target;
  PackedDib* out = NewWithBits(source, unsigned(target), uint32_t(n));
  if (!out) return nullptr;
  NeuQuantState s;
  s.Init(n, source->Bits(), source->PixelBytes());
  NeuQuantLearn(s);
  NeuQuantUnbias(s);
  RGBQUAD* t = out->Table();
  for (int i = 0; i < n; ++i)
    t[i] = RGBQUAD{uint8_t(s.network[size_t(i) * 4]), uint8_t(s.network[size_t(i) * 4 + 1]),
                   uint8_t(s.network[size_t(i) * 4 + 2]), 0};
  NeuQuantBuildIndex(s);
  const size_t W = size_t(source->biWidth);
  // Work on a row only reads s and writes that row of out, so the bands do not depend on each
  // other.
  imaging::ForEachRowBand(size_t(source->biHeight), 32, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const uint8_t* src = imaging::StoredRow(source, y);
      uint8_t* dst = imaging::StoredRow(out, y);
      for (size_t x = 0; x < W; ++x)
        SetIndex(dst, x, unsigned(target), unsigned(NeuQuantSearch(s, src[3 * x], src[3 * x + 1], src[3 * x + 2])));
    }
  });
  return out;
}

}  // namespace

// Going from 8 to 4 bits takes two steps: expansion to 24, then learning 16 colours from the
// expanded block. Asking for the depth the image already has returns 0.
int DibConvertBitDepth(PackedDibSlot slot, int target) {
  if (!slot || !*slot) return 0;
  const PackedDib* image = *slot;
  const int bits = image->biBitCount;
  if (target == bits) return 0;
  if (target != 1 && target != 4 && target != 8 && target != 24) return 0;
  // Palette sources are expanded into a working block; the slot changes only on success.
  PackedDib* expanded = nullptr;
  if (imaging::IsPaletteBits(unsigned(bits))) {
    expanded = Expand24(image);
    if (!expanded) return 0;
    image = expanded;
  } else if (bits != 24) {
    return 0;
  }
  PackedDib* result = target == 24 ? expanded : Quantise(image, target);
  if (!result) {
    PackedDib::Free(expanded);
    return 0;
  }
  if (result != expanded) PackedDib::Free(expanded);
  PackedDib::Free(*slot);
  *slot = result;
  return 1;
}

int DibThresholdToBinary(PackedDibSlot slot, int level) {
  if (!slot || !*slot) return 0;
  const PackedDib* image = *slot;
  const unsigned bits = image->biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
  PackedDib* out = NewWithBits(image, 1, 2);
  if (!out) return 0;
  // The weights add up to 1, so grey shares the level's scale: red 100, green 150, blue 50 give 30
  // + 88.5 + 5.5 = 124.
  auto grey = [](int r, int g, int b) { return float(r) * 0.3f + float(g) * 0.59f + float(b) * 0.11f; };
  const float lv = float(level);
  // A 1-bit source keeps its pixel bits; only its two table entries turn black or white, and both
  // may become the same.
  if (bits == 1) {
    RGBQUAD t[2];
    std::memcpy(t, image->Table(), sizeof t);
    for (RGBQUAD& q : t) {
      const float g = grey(q.rgbRed, q.rgbGreen, q.rgbBlue);
      const uint8_t v = (g > lv || (g == lv && level >= 128)) ? 255 : 0;
      q.rgbBlue = q.rgbGreen = q.rgbRed = v;
    }
    std::memcpy(out->Table(), t, sizeof t);
    std::memcpy(out->Bits(), image->Bits(), image->PixelBytes());
  } else {
    out->Table()[0] = RGBQUAD{0, 0, 0, 0};
    out->Table()[1] = RGBQUAD{255, 255, 255, 0};
    auto white = [&](float g) { return g > lv || (g == lv && level > 128); };
    // Each palette entry is judged once, leaving a lookup per pixel; slots past the palette's
    // count stay black.
    bool entry[256] = {};
    const RGBQUAD* t = image->Table();
    for (int i = 0; i < PackedDib::PaletteEntryCount(image); ++i) entry[i] = white(grey(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue));
    for (int64_t y = 0; y < image->biHeight; ++y) {
      const uint8_t* s = imaging::StoredRow(image, size_t(y));
      uint8_t* d = imaging::StoredRow(out, size_t(y));
      for (int64_t x = 0; x < image->biWidth; ++x) {
        const bool w = bits == 24 ? white(grey(s[3 * x + 2], s[3 * x + 1], s[3 * x])) : entry[GetIndex(s, size_t(x), bits)];
        SetIndex(d, size_t(x), 1, w ? 1 : 0);
      }
    }
  }
  PackedDib::Free(*slot);
  *slot = out;
  return 1;
}
