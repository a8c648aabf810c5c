// Bayer layouts: the one place that says which colour sits where. Pattern index p (0..3)
// names the 2x2 cell at an even row and column, row 0 then row 1:
//   0 = G R / B G,  1 = R G / G B,  2 = B G / G R,  3 = G B / R G.
// The four-character codes at the library's interfaces list the same cell column by column:
//   0 = "GBRG", 1 = "RGGB", 2 = "BGGR", 3 = "GRBG"; "YYYY" is a grey image.
// Everything that reads a mosaic (demosaic, balance, calibration, the comparisons with other
// libraries in tests) goes through these helpers so red and blue cannot swap silently.
#pragma once

#include <cstdint>

enum BayerColor : uint8_t { kBayerRed = 0, kBayerGreen = 1, kBayerBlue = 2 };

// Colour of the raw pixel at column x, row y under pattern p.
constexpr BayerColor BayerColorAt(unsigned p, unsigned x, unsigned y) {
  // [p][row][col]
  constexpr BayerColor cell[4][2][2] = {
      {{kBayerGreen, kBayerRed}, {kBayerBlue, kBayerGreen}},
      {{kBayerRed, kBayerGreen}, {kBayerGreen, kBayerBlue}},
      {{kBayerBlue, kBayerGreen}, {kBayerGreen, kBayerRed}},
      {{kBayerGreen, kBayerBlue}, {kBayerRed, kBayerGreen}},
  };
  return cell[p & 3][y & 1][x & 1];
}

// Output sample (0..2) of a colour in R,G,B order (bgr = false) or B,G,R order (bgr = true).
constexpr uint8_t BayerOutputIndex(BayerColor c, bool bgr) {
  return c == kBayerGreen ? 1 : (bgr ? uint8_t(2 - c) : uint8_t(c));
}

// The pipeline's channel table: entry 4*p + 2*(x & 1) + (y & 1) is the output sample that
// receives the colour of a raw pixel of column parity x & 1 and row parity y & 1.
inline void FillBayerTable(uint8_t table[16], bool bgr) {
  for (unsigned p = 0; p < 4; ++p)
    for (unsigned x = 0; x < 2; ++x)
      for (unsigned y = 0; y < 2; ++y)
        table[4 * p + 2 * x + y] = BayerOutputIndex(BayerColorAt(p, x, y), bgr);
}

// Image-primitive grid code (ipp::BayerGrid: 0 BGGR, 1 RGGB, 2 GBRG, 3 GRBG, each the cell at
// the origin row by row) of each pattern index: its own cell (row B) and the cell with red
// and blue exchanged (row A), for conversions that write the other sample order.
inline constexpr int kIppGridRowA[4] = {2, 0, 1, 3};
inline constexpr int kIppGridRowB[4] = {3, 1, 0, 2};

constexpr uint32_t kFourCCGrey = uint32_t('Y') | uint32_t('Y') << 8 | uint32_t('Y') << 16 |
                                 uint32_t('Y') << 24;

// Four-character code of a pattern index, bytes in memory order; any other index is grey.
constexpr uint32_t BayerFourCC(unsigned p) {
  constexpr char names[4][4] = {{'G', 'B', 'R', 'G'}, {'R', 'G', 'G', 'B'},
                                {'B', 'G', 'G', 'R'}, {'G', 'R', 'B', 'G'}};
  if (p > 3) return kFourCCGrey;
  return uint32_t(uint8_t(names[p][0])) | uint32_t(uint8_t(names[p][1])) << 8 |
         uint32_t(uint8_t(names[p][2])) << 16 | uint32_t(uint8_t(names[p][3])) << 24;
}

// Pattern index of a four-character code, or -1 when it names no Bayer pattern.
constexpr int BayerPatternOfFourCC(uint32_t fourcc) {
  for (unsigned p = 0; p < 4; ++p)
    if (BayerFourCC(p) == fourcc) return int(p);
  return -1;
}

// Pattern index of a frame whose first sample lies at column dx, row dy of a frame of pattern p.
constexpr unsigned BayerShift(unsigned p, unsigned dx, unsigned dy) {
  for (unsigned q = 0; q < 4; ++q) {
    bool same = true;
    for (unsigned x = 0; x < 2; ++x)
      for (unsigned y = 0; y < 2; ++y)
        if (BayerColorAt(q, x, y) != BayerColorAt(p, x + dx, y + dy)) same = false;
    if (same) return q;
  }
  return p;
}
