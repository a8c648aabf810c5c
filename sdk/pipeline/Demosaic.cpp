/*
 * Turns a one-sample-per-pixel Bayer frame into interleaved colour, either with its own bilinear
 * interpolation or through IPP calls. The own path makes the top and bottom two rows with a border
 * routine, runs a two-rows-at-a-time interior compiled separately for each pattern, and then fills
 * the ends of each interior row. A row-range variant gives the same rows band by band. Work on a
 * row reads only the raw frame and writes only that row's output, so bands share nothing they
 * write. The IPP paths convert straight into the output or through a scratch block when the
 * channel count differs, and report failure by returning false.
 */
#include "sdk/pipeline/Demosaic.h"

#include <algorithm>

#include "platform/ipp/Ipp.h"
#include "sdk/include/BayerLayout.h"
#include "sdk/pipeline/SampleOps.h"
#include "sdk/pipeline/SimdKernels.h"

namespace {

// Output is stored bottom-up unless upsideDown is set: with height 4, sensor row 0 goes to output
// row 3. The stride counts samples, not bytes.
template <typename T>
T* OutRow(T* out, size_t stride, int y, int height, bool upsideDown) {
  return out + size_t(upsideDown ? y : height - 1 - y) * stride;
}

// One interior pixel whose colour C, left/right neighbour colour LR and upper/lower
// neighbour colour UD are known at compile time.
template <typename T, BayerColor C, BayerColor LR, BayerColor UD, bool Bgr>
inline __attribute__((always_inline)) void Pixel(const T* r0, const T* r1, const T* r2, T* o,
                                                  int x) {
  // At a red or blue site the four edge neighbours are all green and the four diagonals are all
  // the opposite colour. Four 16-bit samples sum to at most 262140, and a mean cannot exceed its
  // largest sample, so nothing is clamped here.
  if constexpr (C != kBayerGreen) {
    constexpr BayerColor opp = C == kBayerRed ? kBayerBlue : kBayerRed;
    o[BayerOutputIndex(C, Bgr)] = r1[x];
    o[1] = T((uint32_t(r0[x]) + r2[x] + r1[x - 1] + r1[x + 1]) >> 2);
    o[BayerOutputIndex(opp, Bgr)] =
        T((uint32_t(r0[x - 1]) + r0[x + 1] + r2[x - 1] + r2[x + 1]) >> 2);
  } else {
    // Green is not copied but averaged with the green up and to the left: 100 and 103 give 203 >>
    // 1 = 101. The border routine keeps the raw green instead, so the two routines give different
    // values for the same pixel, and which one writes last matters.
    o[1] = T((uint32_t(r1[x]) + r0[x - 1]) >> 1);
    o[BayerOutputIndex(LR, Bgr)] = T((uint32_t(r1[x - 1]) + r1[x + 1]) >> 1);
    o[BayerOutputIndex(UD, Bgr)] = T((uint32_t(r0[x]) + r2[x]) >> 1);
  }
}

// Interpolates columns x0 to x1 - 1 of one row. YPar must equal the row's parity and x0 must be
// even, since the colours of even and odd columns are fixed at compile time. CH is the channel
// count, or 0 to take it from ch at run time, which also leaves out the vector kernels.
template <typename T, unsigned P, bool Bgr, unsigned YPar, int CH>
void LinearRow(const T* r0, const T* r1, const T* r2, T* o, int x0, int x1, int ch) {
  constexpr BayerColor cE = BayerColorAt(P, 0, YPar), cO = BayerColorAt(P, 1, YPar);
  constexpr BayerColor uE = BayerColorAt(P, 0, YPar + 1), uO = BayerColorAt(P, 1, YPar + 1);
  const int step = CH ? CH : ch;
  if constexpr (CH == 3 || CH == 4) {
    // Whole vectors first; the plain loop below finishes the row.
    constexpr bool greenFirst = cE == kBayerGreen;
    // The red or blue that shares this row with green; the other one occurs only in the rows above
    // and below.
    constexpr BayerColor own = greenFirst ? cO : cE;
    constexpr BayerColor other = own == kBayerRed ? kBayerBlue : kBayerRed;
    constexpr int xOut = BayerOutputIndex(own, Bgr), yOut = BayerOutputIndex(other, Bgr);
    // The kernel returns the column at which it stopped, and the scalar loop resumes there. That
    // column has to be even, or the loop would apply the even column's colours to an odd one.
    if constexpr (sizeof(T) == 1)
      x0 = SimdBilinearRow8(r0, r1, r2, o, x0, x1, CH, greenFirst, xOut, yOut);
    else
      x0 = SimdBilinearRow16(r0, r1, r2, o, x0, x1, CH, greenFirst, xOut, yOut);
  }
  // Writes two pixels per step and reads one column past the pair, so x1 must be even and column
  // x1 must still lie inside the frame.
  for (int x = x0; x < x1; x += 2) {
    Pixel<T, cE, cO, uE, Bgr>(r0, r1, r2, o + size_t(x) * step, x);
    Pixel<T, cO, cE, uO, Bgr>(r0, r1, r2, o + size_t(x + 1) * step, x + 1);
  }
}

// The border pixels of rows y0 to y1 - 1: whole rows at the top and bottom two, else the two
// pixels at each end, but not the one at w - 2 when it lies below `madeTo`, the end of the
// columns the interior pass has already made.
template <typename T>
void BorderRows(unsigned pattern, const uint8_t* table, const T* raw, T* out, int width, int height,
                unsigned bitDepth, unsigned channels, bool upsideDown, int y0, int y1, int madeTo) {
  const uint32_t top = MaxOfBits<T>(bitDepth);
  const double max = double(top);
  const size_t stride = RowStride<T>(size_t(width) * channels);
  // Each pattern has four entries, ordered by column parity and then row parity: pixel (3, 2) uses
  // entry 2 * 1 + 0 = 2. An entry is the output channel of that site's colour and must be 0 to 2.
  // The table thus fixes the red and blue order here, and it has to agree with the Bgr argument of
  // the interior.
  const uint8_t* t = table + 4 * (pattern & 3);
  // Handles a pixel at the frame's edge by averaging whichever of its eight neighbours exist,
  // grouped by colour. The pixel's own colour is copied from the raw frame, and its like-coloured
  // neighbours are skipped.
  auto visit = [&](int x, int y) {
    unsigned o = t[2 * (x & 1) + (y & 1)];
    uint32_t sum[3] = {}, count[3] = {};
    for (int ny = y - 1; ny <= y + 1; ++ny) {
      if (ny < 0 || ny >= height) continue;
      for (int nx = x - 1; nx <= x + 1; ++nx) {
        if (nx < 0 || nx >= width) continue;
        unsigned k = t[2 * (nx & 1) + (ny & 1)];
        if (k == o) continue;
        sum[k] += raw[size_t(ny) * width + nx];
        ++count[k];
      }
    }
    T* px = OutRow(out, stride, y, height, upsideDown) + size_t(x) * channels;
    for (unsigned k = 0; k < 3; ++k) {
      if (k == o) {
        px[k] = raw[size_t(y) * width + x];
      } else if (count[k] != 0) {
        // Truncates rather than rounds: a red corner with greens 10 and 13 beside it gets 23 / 2 =
        // 11. A fourth channel is not touched.
        double q = double(sum[k]) / double(count[k]);
        px[k] = q > max ? T(max) : T(q);
      }
    }
  };
  // The same for a pixel with all eight neighbours inside the frame: the neighbours fall into
  // three groups of one colour each (left and right, above and below, the diagonals). An integer
  // quotient of a sum by 1 to 8 truncates as the double one does.
  auto inner = [&](int x, int y) {
    const T* c = raw + size_t(y) * width + x;
    const size_t w = size_t(width);
    const unsigned o = t[2 * (x & 1) + (y & 1)], kh = t[2 * ((x + 1) & 1) + (y & 1)];
    const unsigned kv = t[2 * (x & 1) + ((y + 1) & 1)], kd = t[2 * ((x + 1) & 1) + ((y + 1) & 1)];
    uint32_t sum[4] = {}, count[4] = {};  // [3]: the pixel's own colour, not used
    auto add = [&](unsigned k, uint32_t s, uint32_t n) {
      // At a green site the diagonals are green too, so their sum goes to the spare slot and the
      // raw green is kept. At a red or blue site kh and kv are both green, so the first two calls
      // add up to one mean of four samples.
      const unsigned i = k == o ? 3 : k;
      sum[i] += s;
      count[i] += n;
    };
    add(kh, uint32_t(c[-1]) + c[1], 2);
    add(kv, uint32_t(c[-ptrdiff_t(w)]) + c[w], 2);
    add(kd, uint32_t(c[-ptrdiff_t(w) - 1]) + c[-ptrdiff_t(w) + 1] + c[w - 1] + c[w + 1], 4);
    T* px = OutRow(out, stride, y, height, upsideDown) + size_t(x) * channels;
    for (unsigned k = 0; k < 3; ++k) {
      if (k == o)
        px[k] = c[0];
      else if (count[k] != 0)
        px[k] = T(std::min(sum[k] / count[k], top));
    }
  };
  for (int y = y0; y < y1; ++y) {
    // The outermost rows lack neighbours along their whole length, so each pixel takes the
    // bounds-checked path. The second and second-last rows need it only at their two ends.
    if (y == 0 || y == height - 1) {
      for (int x = 0; x < width; ++x) visit(x, y);
    } else if (y == 1 || y == height - 2) {
      visit(0, y);
      for (int x = 1; x < width - 1; ++x) inner(x, y);
      visit(width - 1, y);
    } else {
      visit(0, y);
      inner(1, y);
      // An odd width lets the interior reach column width - 2, an even one does not. At width 641
      // madeTo is 640, so column 639 is already done and must keep its interior value; at width
      // 640 madeTo is 638 and column 638 is made here. A madeTo of 0 makes it in either case.
      if (width - 2 >= madeTo) inner(width - 2, y);
      visit(width - 1, y);
    }
  }
}

// Runs the interior over the frame in pairs of rows, starting at row 2, and calls sides after each
// row. Rows at height - 2 and beyond get no such call, because the caller has already made them
// whole.
template <typename T, unsigned P, bool Bgr, int CH, typename Sides>
void LinearInterior(const T* raw, T* out, int width, int height, bool upsideDown, int ch, const Sides& sides) {
  size_t stride = RowStride<T>(size_t(width) * ch);
  // Rows are made in pairs, so parity decides where they end: height 6 gives one block, rows 2 and
  // 3, while height 7 gives two, rows 2 to 5. With an odd height row height - 2 is therefore
  // interpolated over its border version, which must have been written before.
  int blockRows = ((height - 5) >> 1) + 1;
  int blockCols = width > 4 ? ((width - 5) >> 1) + 1 : 0;
  // Ends at width - 1 for an odd width and width - 2 for an even one, so the neighbour at column
  // x1 always exists. Width 4 gives 2, an empty interior.
  int x1 = 2 + 2 * blockCols;
  for (int b = 0; b < blockRows; ++b) {
    for (int dy = 0; dy < 2; ++dy) {
      // Blocks start on an even row, so dy is also the row's parity and selects the matching
      // LinearRow.
      int y = 2 + 2 * b + dy;
      const T* r1 = raw + size_t(y) * width;
      T* o = OutRow(out, stride, y, height, upsideDown);
      if (dy == 0)
        LinearRow<T, P, Bgr, 0, CH>(r1 - width, r1, r1 + width, o, 2, x1, ch);
      else
        LinearRow<T, P, Bgr, 1, CH>(r1 - width, r1, r1 + width, o, 2, x1, ch);
      // The row's border pixels while its rows are in cache, except those the interior made.
      if (y < height - 2) sides(y, x1);
    }
  }
}

// Turns the run-time pattern into a template argument, so that the colour of each site is settled
// at compile time and the pixel loop needs no colour tests.
template <typename T, bool Bgr, int CH, typename Sides>
void LinearByPattern(unsigned p, const T* raw, T* out, int w, int h, bool up, int ch, const Sides& sides) {
  switch (p & 3) {
    case 0: LinearInterior<T, 0, Bgr, CH>(raw, out, w, h, up, ch, sides); break;
    case 1: LinearInterior<T, 1, Bgr, CH>(raw, out, w, h, up, ch, sides); break;
    case 2: LinearInterior<T, 2, Bgr, CH>(raw, out, w, h, up, ch, sides); break;
    default: LinearInterior<T, 3, Bgr, CH>(raw, out, w, h, up, ch, sides); break;
  }
}

// Rows y0 to y1 - 1 of the whole-frame interpolation below, each made as that makes it: the top
// and bottom two rows by the border routine first (the interior may then overwrite part of one),
// the other rows by the interior and then their ends.
template <typename T, unsigned P, bool Bgr, int CH>
void LinearRowRange(unsigned pattern, const uint8_t* table, const T* raw, T* out, int width, int height,
                    unsigned bitDepth, int ch, bool upsideDown, int y0, int y1) {
  const size_t stride = RowStride<T>(size_t(width) * ch);
  const int blockRows = ((height - 5) >> 1) + 1;
  const int blockCols = width > 4 ? ((width - 5) >> 1) + 1 : 0;
  // One past the last interior row. It is at most height - 1, so the row below any interior row is
  // still in the frame.
  const int x1 = 2 + 2 * blockCols, interiorEnd = 2 + 2 * blockRows;
  for (int y = y0; y < y1; ++y) {
    const bool edge = y < 2 || y >= height - 2;
    // Has to come before the interior: with an odd height, row height - 2 is an edge row whose
    // columns 2 to x1 - 1 are then overwritten. At height 7, row 5 goes through both steps.
    if (edge) BorderRows<T>(pattern, table, raw, out, width, height, bitDepth, unsigned(ch), upsideDown, y, y + 1, 0);
    if (y < 2 || y >= interiorEnd) continue;
    const T* r1 = raw + size_t(y) * width;
    T* o = OutRow(out, stride, y, height, upsideDown);
    if ((y & 1) == 0)
      LinearRow<T, P, Bgr, 0, CH>(r1 - width, r1, r1 + width, o, 2, x1, ch);
    else
      LinearRow<T, P, Bgr, 1, CH>(r1 - width, r1, r1 + width, o, 2, x1, ch);
    // The interior has made columns 2 to x1 - 1, and passing x1 stops the border routine from
    // replacing its last column.
    if (!edge) BorderRows<T>(pattern, table, raw, out, width, height, bitDepth, unsigned(ch), upsideDown, y, y + 1, x1);
  }
}

template <typename T, bool Bgr, int CH>
void LinearRangeByPattern(unsigned p, const uint8_t* table, const T* raw, T* out, int w, int h, unsigned bitDepth,
                          int ch, bool up, int y0, int y1) {
  switch (p & 3) {
    case 0: LinearRowRange<T, 0, Bgr, CH>(p, table, raw, out, w, h, bitDepth, ch, up, y0, y1); break;
    case 1: LinearRowRange<T, 1, Bgr, CH>(p, table, raw, out, w, h, bitDepth, ch, up, y0, y1); break;
    case 2: LinearRowRange<T, 2, Bgr, CH>(p, table, raw, out, w, h, bitDepth, ch, up, y0, y1); break;
    default: LinearRowRange<T, 3, Bgr, CH>(p, table, raw, out, w, h, bitDepth, ch, up, y0, y1); break;
  }
}

}  // namespace

// Makes a band of the frame. The range is clipped to the frame, and an empty or reversed one
// writes nothing. The small-frame test and the block arithmetic must stay in step with
// PlDemosaicLinear, or bands would no longer match a whole-frame result.
template <typename T, bool Bgr>
void PlDemosaicLinearRows(unsigned pattern, const uint8_t* table, int width, int height, const T* raw, T* out,
                          unsigned bitDepth, unsigned channels, bool upsideDown, int y0, int y1) {
  y0 = std::max(y0, 0);
  y1 = std::min(y1, height);
  if (y0 >= y1) return;
  if (height <= 4 || width < 4) {
    // True when either side is below 4, and the output is then left as it was. In this branch only
    // a height of exactly 4 gets past it, and that frame is made entirely by the border routine.
    if ((width < height ? width : height) / 2 < 2) return;
    BorderRows<T>(pattern, table, raw, out, width, height, bitDepth, channels, upsideDown, y0, y1, 0);
    return;
  }
  const int ch = int(channels);
  // Counts 3 and 4 become compile-time constants, which admits the vector kernels; any other count
  // runs the scalar loop with a run-time step.
  if (ch == 3)
    LinearRangeByPattern<T, Bgr, 3>(pattern, table, raw, out, width, height, bitDepth, ch, upsideDown, y0, y1);
  else if (ch == 4)
    LinearRangeByPattern<T, Bgr, 4>(pattern, table, raw, out, width, height, bitDepth, ch, upsideDown, y0, y1);
  else
    LinearRangeByPattern<T, Bgr, 0>(pattern, table, raw, out, width, height, bitDepth, ch, upsideDown, y0, y1);
}
// The header only declares the templates, so other source files can link just the combinations
// instantiated here. A new sample type needs its own lines.
template void PlDemosaicLinearRows<uint8_t, true>(unsigned, const uint8_t*, int, int, const uint8_t*, uint8_t*,
                                                  unsigned, unsigned, bool, int, int);
template void PlDemosaicLinearRows<uint8_t, false>(unsigned, const uint8_t*, int, int, const uint8_t*, uint8_t*,
                                                   unsigned, unsigned, bool, int, int);
template void PlDemosaicLinearRows<uint16_t, true>(unsigned, const uint8_t*, int, int, const uint16_t*, uint16_t*,
                                                   unsigned, unsigned, bool, int, int);
template void PlDemosaicLinearRows<uint16_t, false>(unsigned, const uint8_t*, int, int, const uint16_t*, uint16_t*,
                                                    unsigned, unsigned, bool, int, int);

// Writes the two outermost rows and columns of the whole frame, and nothing when either side is
// below 4. It runs with madeTo 0, so a caller's own interior pass must come after it.
template <typename T>
void PlDemosaicBorder(unsigned pattern, const uint8_t* table, const T* raw, T* out, int width,
                      int height, unsigned bitDepth, unsigned channels, bool upsideDown) {
  if ((width < height ? width : height) / 2 < 2) return;
  BorderRows<T>(pattern, table, raw, out, width, height, bitDepth, channels, upsideDown, 0, height, 0);
}

// Whole-frame bilinear interpolation. The table must number the channels in the order Bgr selects,
// since the border takes its channel positions from the table and the interior from Bgr; otherwise
// red and blue would differ between the two.
template <typename T, bool Bgr>
void PlDemosaicLinear(unsigned pattern, const uint8_t* table, int width, int height,
                      const T* raw, T* out, unsigned bitDepth, unsigned channels,
                      bool upsideDown) {
  if (height <= 4 || width < 4) {
    PlDemosaicBorder<T>(pattern, table, raw, out, width, height, bitDepth, channels, upsideDown);
    return;
  }
  // The top and bottom two rows here (the interior may overwrite some of them), the ends of the
  // other rows after their interior, while those rows are in cache.
  auto border = [&](int y0, int y1, int madeTo) {
    BorderRows<T>(pattern, table, raw, out, width, height, bitDepth, channels, upsideDown, y0, y1, madeTo);
  };
  // Both edge pairs come before the interior because an odd height lets it reach row height - 2.
  // At height 5 it makes rows 2 and 3, and row 3 was written here first.
  border(0, 2, 0);
  border(height - 2, height, 0);
  auto sides = [&](int y, int madeTo) { border(y, y + 1, madeTo); };
  int ch = int(channels);
  if (ch == 3)
    LinearByPattern<T, Bgr, 3>(pattern, raw, out, width, height, upsideDown, ch, sides);
  else if (ch == 4)
    LinearByPattern<T, Bgr, 4>(pattern, raw, out, width, height, upsideDown, ch, sides);
  else
    LinearByPattern<T, Bgr, 0>(pattern, raw, out, width, height, upsideDown, ch, sides);
}

// The band form of PlDemosaicBorder: the range is clipped to the frame, and rows between the edge
// pairs get only their two pixels at each end.
template <typename T>
void PlDemosaicBorderRows(unsigned pattern, const uint8_t* table, const T* raw, T* out, int width, int height,
                          unsigned bitDepth, unsigned channels, bool upsideDown, int y0, int y1) {
  if ((width < height ? width : height) / 2 < 2) return;
  BorderRows<T>(pattern, table, raw, out, width, height, bitDepth, channels, upsideDown, std::max(y0, 0),
                std::min(y1, height), 0);
}
template void PlDemosaicBorderRows<uint8_t>(unsigned, const uint8_t*, const uint8_t*, uint8_t*, int, int, unsigned,
                                            unsigned, bool, int, int);
template void PlDemosaicBorderRows<uint16_t>(unsigned, const uint8_t*, const uint16_t*, uint16_t*, int, int, unsigned,
                                             unsigned, bool, int, int);

// These also serve the edge-directed demosaic, which calls the border template from another source
// file.
template void PlDemosaicBorder<uint8_t>(unsigned, const uint8_t*, const uint8_t*, uint8_t*, int,
                                        int, unsigned, unsigned, bool);
template void PlDemosaicBorder<uint16_t>(unsigned, const uint8_t*, const uint16_t*, uint16_t*,
                                         int, int, unsigned, unsigned, bool);
template void PlDemosaicLinear<uint8_t, true>(unsigned, const uint8_t*, int, int, const uint8_t*,
                                              uint8_t*, unsigned, unsigned, bool);
template void PlDemosaicLinear<uint8_t, false>(unsigned, const uint8_t*, int, int,
                                               const uint8_t*, uint8_t*, unsigned, unsigned, bool);
template void PlDemosaicLinear<uint16_t, true>(unsigned, const uint8_t*, int, int,
                                               const uint16_t*, uint16_t*, unsigned, unsigned,
                                               bool);
template void PlDemosaicLinear<uint16_t, false>(unsigned, const uint8_t*, int, int,
                                                const uint16_t*, uint16_t*, unsigned, unsigned,
                                                bool);

// Takes no colour order, unlike the linear functions below, because the table already holds the
// output channel of each site.
void PlDemosaicBorder8(unsigned p, const uint8_t* t, const uint8_t* raw, uint8_t* out, int w,
                       int h, unsigned bits, unsigned ch, bool up) {
  PlDemosaicBorder<uint8_t>(p, t, raw, out, w, h, bits, ch, up);
}
void PlDemosaicBorder16(unsigned p, const uint8_t* t, const uint16_t* raw, uint16_t* out, int w,
                        int h, unsigned bits, unsigned ch, bool up) {
  PlDemosaicBorder<uint16_t>(p, t, raw, out, w, h, bits, ch, up);
}
void PlDemosaicLinearBgr8(unsigned p, const uint8_t* t, int w, int h, const uint8_t* raw,
                          uint8_t* out, unsigned bits, unsigned ch, bool up) {
  PlDemosaicLinear<uint8_t, true>(p, t, w, h, raw, out, bits, ch, up);
}
void PlDemosaicLinearRgb8(unsigned p, const uint8_t* t, int w, int h, const uint8_t* raw,
                          uint8_t* out, unsigned bits, unsigned ch, bool up) {
  PlDemosaicLinear<uint8_t, false>(p, t, w, h, raw, out, bits, ch, up);
}
void PlDemosaicLinearBgr16(unsigned p, const uint8_t* t, int w, int h, const uint16_t* raw,
                           uint16_t* out, unsigned bits, unsigned ch, bool up) {
  PlDemosaicLinear<uint16_t, true>(p, t, w, h, raw, out, bits, ch, up);
}
void PlDemosaicLinearRgb16(unsigned p, const uint8_t* t, int w, int h, const uint16_t* raw,
                           uint16_t* out, unsigned bits, unsigned ch, bool up) {
  PlDemosaicLinear<uint16_t, false>(p, t, w, h, raw, out, bits, ch, up);
}

// ---- IPP paths ----

size_t PlDemosaicTempBytes(uint32_t wm, uint32_t hm, unsigned sampleBytes) {
  uint64_t a = uint64_t(hm) * (wm + 4), b = uint64_t(wm) * (hm + 4);
  return size_t((a > b ? a : b) * 4 * sampleBytes);
}
// Depends only on the larger side: 1920 x 1080 at one byte gives (1920 + 32) * 128 = 249856 bytes.
size_t PlDemosaicWorkBytes(uint32_t wm, uint32_t hm, unsigned sampleBytes) {
  return size_t((uint64_t(wm > hm ? wm : hm) + 32) * 128 * sampleBytes);
}

namespace {

// Three-sample output stride in bytes.
template <typename T>
int Stride3Bytes(int width) {
  // RowStride counts samples while IPP steps count bytes, hence the factor.
  return int(RowStride<T>(size_t(width) * 3) * sizeof(T));
}

// Destination pointer and step for a W x H image written bottom-up when upsideDown is 0.
template <typename T>
T* Bottom(T* dst, int stepBytes, int height, bool upsideDown, int* step) {
  *step = upsideDown ? stepBytes : -stepBytes;
  if (upsideDown) return dst;
  // Points at the last stored row, and the negative step walks back from there. With height 4 and
  // a step of 30 bytes the start is byte 90 and the fourth row lands on byte 0, the same order as
  // OutRow gives.
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(dst) + ptrdiff_t(height - 1) * stepBytes);
}

template <typename T>
void ClampAfterIpp(PipelineCore& pl, T* out, int width, int height) {
  // Only 16-bit samples with fewer significant bits have room above their maximum; 8-bit and full
  // 16-bit output cannot leave its range.
  if constexpr (sizeof(T) == 2) {
    if (pl.bitDepth < 16) SimdClip16Best(out, width, height, pl.channels, pl.bitDepth);
  }
}

// Overloads on the sample type give the templates below one name per conversion. VNG writes four
// samples per pixel, AHD and bilinear three, which decides when each path needs the scratch block.
ipp::Status Vng(const uint8_t* s, ipp::Rect r, ipp::Size z, int ss, uint8_t* d, int ds,
                ipp::BayerGrid g, const float* k) {
  return ipp::DemosaicVNG_8u_C1C4R(s, r, z, ss, d, ds, g, k);
}
ipp::Status Vng(const uint16_t* s, ipp::Rect r, ipp::Size z, int ss, uint16_t* d, int ds,
                ipp::BayerGrid g, const float* k) {
  return ipp::DemosaicVNG_16u_C1C4R(s, r, z, ss, d, ds, g, k);
}
ipp::Status Ahd(const uint8_t* s, ipp::Rect r, ipp::Size z, int ss, uint8_t* d, int ds,
                ipp::BayerGrid g, void* w, int ws) {
  return ipp::DemosaicAHD_8u_C1C3R(s, r, z, ss, d, ds, g, static_cast<uint8_t*>(w), ws);
}
ipp::Status Ahd(const uint16_t* s, ipp::Rect r, ipp::Size z, int ss, uint16_t* d, int ds,
                ipp::BayerGrid g, void* w, int ws) {
  return ipp::DemosaicAHD_16u_C1C3R(s, r, z, ss, d, ds, g, static_cast<uint16_t*>(w), ws);
}
ipp::Status Bilin(const uint8_t* s, ipp::Rect r, ipp::Size z, int ss, uint8_t* d, int ds,
                  ipp::BayerGrid g) {
  return ipp::DemosaicBilinear_8u_C1C3R(s, r, z, ss, d, ds, g);
}
ipp::Status Bilin(const uint16_t* s, ipp::Rect r, ipp::Size z, int ss, uint16_t* d, int ds,
                  ipp::BayerGrid g) {
  return ipp::DemosaicBilinear_16u_C1C3R(s, r, z, ss, d, ds, g);
}
ipp::Status Copy43(const uint8_t* s, int ss, uint8_t* d, int ds, ipp::Size z) { return ipp::Copy_8u_C4C3R(s, ss, d, ds, z); }
ipp::Status Copy43(const uint16_t* s, int ss, uint16_t* d, int ds, ipp::Size z) { return ipp::Copy_16u_C4C3R(s, ss, d, ds, z); }
ipp::Status Copy34(const uint8_t* s, int ss, uint8_t* d, int ds, ipp::Size z) { return ipp::Copy_8u_C3C4R(s, ss, d, ds, z); }
ipp::Status Copy34(const uint16_t* s, int ss, uint16_t* d, int ds, ipp::Size z) { return ipp::Copy_16u_C3C4R(s, ss, d, ds, z); }

// Converts directly into a four-channel output; otherwise it converts into the scratch block and
// drops the fourth sample. A scratch block that is too small returns false before anything is
// written.
template <typename T>
bool VngIpp(Pipeline<T>& pl, unsigned p, int w, int h, const T* raw, T* out) {
  bool four = pl.channels == 4;
  if (!four && pl.demosaicTemp.size() < size_t(w) * h * 4 * sizeof(T)) return false;
  T* dst = four ? out : pl.demosaicTemp.template as<T>();
  int step;
  // Rows of four samples are taken as unpadded, in the scratch block and in a four-channel output
  // alike.
  T* d = Bottom(dst, int(4 * w * sizeof(T)), h, pl.upsideDown, &step);
  const float scale[4] = {1, 1, 1, 1};
  auto grid = ipp::BayerGrid((pl.bgr ? kIppGridRowB : kIppGridRowA)[p & 3]);
  if (Vng(raw, {0, 0, w, h}, {w, h}, int(w * sizeof(T)), d, step, grid, scale) != ipp::kOk)
    return false;
  // Copies from dst, the start of the block, not from d: the conversion has already put the rows
  // in output order, and starting at d would run past the block when the step is negative.
  if (!four)
    Copy43(dst, int(4 * w * sizeof(T)), out, int(RowStride<T>(size_t(w) * pl.channels) * sizeof(T)),
           {w, h});
  // Runs after the copy, so it works on the final layout with the pipeline's own channel count.
  ClampAfterIpp(pl, out, w, h);
  return true;
}

// The mirror case of VngIpp: three channels are written directly, and four go through the scratch
// block. The work block is needed either way.
template <typename T>
bool AhdIpp(Pipeline<T>& pl, unsigned p, int w, int h, const T* raw, T* out) {
  bool four = pl.channels == 4;
  if (!pl.demosaicWork) return false;
  if (four && pl.demosaicTemp.size() < size_t(Stride3Bytes<T>(w)) * h) return false;
  T* dst = four ? pl.demosaicTemp.template as<T>() : out;
  int step;
  T* d = Bottom(dst, Stride3Bytes<T>(w), h, pl.upsideDown, &step);
  // Bytes per work row of w + 6 pixels, with four samples each for four-channel output and three
  // otherwise, the latter rounded up to a multiple of 4. For w = 640 at 8 bits that is 646 * 4 =
  // 2584, or 646 * 3 = 1938 rounded up to 1940.
  int workStep = four ? int(sizeof(T) == 1 ? 4 * w + 24 : 8 * w + 48)
                      : int(sizeof(T) == 1 ? (3 * w + 21) & ~3 : (6 * w + 39) & ~3);
  // The call has no argument for the channel order, so the order is chosen through the grid row.
  // VngIpp picks between the two rows in the opposite sense.
  auto grid = ipp::BayerGrid((pl.bgr ? kIppGridRowA : kIppGridRowB)[p & 3]);
  if (Ahd(raw, {0, 0, w, h}, {w, h}, int(w * sizeof(T)), d, step, grid, pl.demosaicWork.data(),
          workStep) != ipp::kOk)
    return false;
  if (four) Copy34(dst, Stride3Bytes<T>(w), out, int(4 * w * sizeof(T)), {w, h});
  ClampAfterIpp(pl, out, w, h);
  return true;
}

// Follows AhdIpp without a work block. It also has no clamp step, since a bilinear mean of samples
// within the bit depth stays within it.
template <typename T>
bool BilinearIpp(Pipeline<T>& pl, unsigned p, int w, int h, const T* raw, T* out) {
  bool three = pl.channels == 3;
  if (!three && pl.demosaicTemp.size() < size_t(Stride3Bytes<T>(w)) * h) return false;
  T* dst = three ? out : pl.demosaicTemp.template as<T>();
  int step;
  T* d = Bottom(dst, Stride3Bytes<T>(w), h, pl.upsideDown, &step);
  auto grid = ipp::BayerGrid((pl.bgr ? kIppGridRowA : kIppGridRowB)[p & 3]);
  if (Bilin(raw, {0, 0, w, h}, {w, h}, int(w * sizeof(T)), d, step, grid) != ipp::kOk)
    return false;
  // Any channel count other than 3 is written as four samples per pixel in unpadded rows.
  if (!three) Copy34(dst, Stride3Bytes<T>(w), out, int(4 * w * sizeof(T)), {w, h});
  return true;
}

}  // namespace

// These plain functions are the only way in from other source files, as the templates behind them
// are local to this one. Each passes on the false that tells the caller to use another routine.
bool PlDemosaicVngIpp8(Pipeline8& pl, unsigned p, int w, int h, const uint8_t* raw, uint8_t* out) {
  return VngIpp(pl, p, w, h, raw, out);
}
bool PlDemosaicVngIpp16(Pipeline16& pl, unsigned p, int w, int h, const uint16_t* raw,
                        uint16_t* out) {
  return VngIpp(pl, p, w, h, raw, out);
}
bool PlDemosaicAhdIpp8(Pipeline8& pl, unsigned p, int w, int h, const uint8_t* raw, uint8_t* out) {
  return AhdIpp(pl, p, w, h, raw, out);
}
bool PlDemosaicAhdIpp16(Pipeline16& pl, unsigned p, int w, int h, const uint16_t* raw,
                        uint16_t* out) {
  return AhdIpp(pl, p, w, h, raw, out);
}
bool PlDemosaicBilinearIpp8(Pipeline8& pl, unsigned p, int w, int h, const uint8_t* raw,
                            uint8_t* out) {
  return BilinearIpp(pl, p, w, h, raw, out);
}
bool PlDemosaicBilinearIpp16(Pipeline16& pl, unsigned p, int w, int h, const uint16_t* raw,
                             uint16_t* out) {
  return BilinearIpp(pl, p, w, h, raw, out);
}
