// One table per family of workers: small hand-made images of every bit count the family takes,
// the worker's result and the whole image expected afterwards (pixels and colour table).
#include <gtest/gtest.h>

#include <array>

#include <functional>
#include <string>
#include <vector>

#include "app/imaging/ColourAdjust.h"
#include "app/imaging/Geometry.h"
#include "app/imaging/Histograms.h"
#include "app/imaging/Morphology.h"
#include "app/imaging/NeighbourhoodFilters.h"
#include "app/imaging/Quantize.h"
#include "app/imaging/ToneTables.h"
#include "tests/app/imaging/ImageBuilder.h"

using namespace imaging_test;

namespace {

using Values = std::vector<uint32_t>;
using Table = std::vector<RGBQUAD>;

// Describes a picture by its pixel values so that a row can hold its input and its expected output
// as plain braces. Values run row by row from the top of the picture, with one number per pixel
// for palette images and one per sample for the others. Colour samples come blue first: {30, 90,
// 210} is blue 30, green 90, red 210, with the fourth byte last at 32 bits.
struct Image {
  int width, height;
  unsigned bits;
  Values values;
  Table table;  // palette images; empty: the builder's default
  // Each call makes a fresh block owned by the returned Dib, so the description itself stays
  // constant and a row can be run more than once.
  Dib Build() const { return Make(width, height, bits, values, table); }
};

// One case of a table. The members are filled in this order by brace initialisation, so a new
// member in the middle would shift the initialisers of the rows below.
struct Row {
  std::string name;
  Image in;
  // Takes the address of the pointer because rotations, crops and depth changes can put another
  // block in the slot. Workers that take a plain PackedDib* are wrapped with InPlace.
  std::function<int(PackedDib**)> run;  // the worker's result (1/0, true/false, or a value)
  int result;
  // For a refused operation this repeats the input, which makes the row also prove that the
  // refusal left the picture untouched.
  Image out;
};

// Runs each row by building its input, calling the worker, then comparing the result and the whole
// picture. The rows share no image, so their order matters only where their lambdas share
// variables of the calling test.
void RunTable(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    // Ownership leaves the Dib here, because a worker may swap the pointer and a Dib would still
    // hold the old one.
    PackedDib* slot = r.in.Build().release();
    // A failed ASSERT returns from this function, so the rest of the table is skipped when an
    // input cannot be built.
    ASSERT_NE(slot, nullptr) << r.name;
    // These two checks use EXPECT so that a mismatch still reaches the Free below and the
    // remaining rows still run.
    EXPECT_EQ(r.run(&slot), r.result) << r.name;
    Dib expect = r.out.Build();
    EXPECT_TRUE(SameImage(slot, expect.get())) << r.name;
    // Frees whatever block the slot holds now, which need not be the one that was built above.
    PackedDib::Free(slot);
  }
}

// A palette of the given entries, the rest black.
Table Entries(int n, std::initializer_list<RGBQUAD> first) {
  // Black for the unnamed entries matters in the expected tables: a worker that changes the whole
  // table must also give the right value for the entries no pixel uses.
  Table t(size_t(n), RGBQUAD{0, 0, 0, 0});
  size_t i = 0;
  // Writes by position without a bound check, so the list must not hold more than n entries.
  for (const RGBQUAD& q : first) t[i++] = q;
  return t;
}
// The reserved byte is 0, so rows that care about that byte spell out their RGBQUAD instead.
RGBQUAD GreyEntry(uint8_t v) { return RGBQUAD{v, v, v, 0}; }

// Every byte of a 24-bit image's pixels, v given once per channel.
Values Rgb(std::initializer_list<uint32_t> greys) {
  Values v;
  // Rgb({10, 20}) becomes {10, 10, 10, 20, 20, 20}, which is two grey pixels and not one value per
  // pixel.
  for (uint32_t g : greys) v.insert(v.end(), {g, g, g});
  return v;
}
// The parentheses select the constructor that makes n copies of v. With braces, Repeat(50, 12)
// would be a list of the two numbers 12 and 50.
Values Repeat(uint32_t v, size_t n) { return Values(n, v); }

// Adapts a worker that changes its picture without replacing the block to the signature a Row
// needs. The callable is copied into the lambda, so a temporary lambda can be passed, and a bool
// result becomes 1 or 0.
template <class F>
std::function<int(PackedDib**)> InPlace(F f) {
  return [f](PackedDib** s) { return int(f(*s)); };
}

// The equalisation rows can be checked by hand: with half the pixels at 10 and half at 20, the
// cumulative shares are 0.5 and 1, and 0.5 × 255 = 127.5 is cut to 127 while 1 gives 255.
TEST(Goldens, HistogramsAndStretches) {
  // Captured by reference by the range lambdas below, so both must outlive RunTable. The fixed
  // range rows set them before the call, while the automatic rows expect the worker to overwrite
  // what an earlier row left there.
  int low = 0, high = 0;
  const Table twoGreys = Entries(2, {GreyEntry(40), GreyEntry(200)});
  // Entry 3 is the only one changed, to grey 77, so the picture that uses index 3 throughout is
  // uniform at 77. Entry 15 stays the white that the stretched value must find.
  const Table uniform4 = [] {
    Table t = GreyTable(16);
    t[3] = GreyEntry(77);
    return t;
  }();
  // Where a worker returns more than success, the lambda packs it into one number. The automatic
  // range rows use low × 1000 + high, so 40 and 199 become 40199, and -1 stands for failure.
  std::vector<Row> rows = {
      {"linear equalisation, half 10 and half 20, 8 bits", {4, 1, 8, {10, 10, 20, 20}}, InPlace(DibEqualizeLinear), 1,
       {4, 1, 8, {127, 127, 255, 255}}},
      {"linear equalisation, 24 bits (the luminance cdf of each channel value)", {2, 1, 24, Rgb({10, 20})},
       InPlace(DibEqualizeLinear), 1, {2, 1, 24, Rgb({127, 255})}},
      {"logarithmic equalisation: cdf 0.5 gives 220, the top level 255", {2, 1, 8, {10, 20}}, InPlace(DibEqualizeLog), 1,
       {2, 1, 8, {220, 255}}},
      {"exponential equalisation: cdf 0.1 gives 0 (below 0.18), cdf 0.5 gives 13", {10, 1, 8, {5, 9, 9, 9, 9, 50, 50, 50, 50, 50}},
       InPlace(DibEqualizeExp), 1, {10, 1, 8, {0, 13, 13, 13, 13, 255, 255, 255, 255, 255}}},
      {"equalisation of a 4-bit image is refused", {2, 1, 4, {1, 2}}, InPlace(DibEqualizeLinear), 0, {2, 1, 4, {1, 2}}},
      {"best fit of half 100 and half 101 leaves 8 bits unchanged (low = high)", {4, 1, 8, {100, 100, 101, 101}},
       InPlace(DibBestFit), 1, {4, 1, 8, {100, 100, 101, 101}}},
      {"best fit in 24 bits: grey 101 has luminance 100.99..., so high (99) < low (100) and all turn 255",
       {2, 1, 24, Rgb({100, 101})}, InPlace(DibBestFit), 1, {2, 1, 24, Rgb({255, 255})}},
      {"local equalisation with a block larger than the image changes nothing", {3, 2, 24, Rgb({1, 50, 90, 3, 200, 7})},
       InPlace([](PackedDib* d) { return DibLocalEqualizeLinear(d, 4); }), 1, {3, 2, 24, Rgb({1, 50, 90, 3, 200, 7})}},
      {"local best fit leaves a flat block alone", {4, 4, 8, Repeat(80, 16)},
       InPlace([](PackedDib* d) { return DibLocalBestFit(d, 2); }), 1, {4, 4, 8, Repeat(80, 16)}},
      {"range 100..100 becomes 100..101 in the table, 8 bits", {2, 1, 8, {100, 101}},
       [&](PackedDib** s) {
         // An empty range, which the worker has to widen before it can stretch. It writes the new
         // upper end back, so the expected result 101 shows both success and the widened value.
         low = high = 100;
         return DibRangeStretch(*s, &low, &high) ? high : -1;
       },
       101, {2, 1, 8, {100, 101}, [] {
               // The pixels 100 and 101 keep their indices and the table takes the change, so all
               // 256 entries must be listed as expected.
               Table t = GreyTable(256);
               // With the range widened to 100..101, everything up to 100 becomes black and
               // everything from 101 becomes white, with no level in between.
               for (int i = 0; i < 256; ++i) t[size_t(i)] = GreyEntry(i <= 100 ? 0 : 255);
               return t;
             }()}},
      {"range 100..100 in 1 bit maps both entries", {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(100), GreyEntry(101)})},
       [&](PackedDib** s) {
         // The same empty range on a table with just the entries 100 and 101: they land on the two
         // ends, 0 and 255, and the pixel bits stay.
         low = high = 100;
         return DibRangeStretch(*s, &low, &high) ? high : -1;
       },
       101, {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(0), GreyEntry(255)})}},
      {"range 100..100 in 24 bits", {2, 1, 24, Rgb({100, 101})},
       [&](PackedDib** s) {
         // Without a table the samples themselves are stretched, so here the expected pixels
         // change from 100 and 101 to 0 and 255.
         low = high = 100;
         return DibRangeStretch(*s, &low, &high) ? high : -1;
       },
       101, {2, 1, 24, Rgb({0, 255})}},
      {"automatic range of 1 bit counts the pixels through the table: low 40, high 199",
       {10, 1, 1, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, twoGreys},
       [&](PackedDib** s) { return DibAutoRangeStretch(*s, &low, &high) ? low * 1000 + high : -1; }, 40199,
       {10, 1, 1, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, Entries(2, {GreyEntry(0), GreyEntry(255)})}},
      {"automatic range of 24 bits: the same points", {10, 1, 24, Rgb({40, 40, 40, 40, 40, 200, 200, 200, 200, 200})},
       [&](PackedDib** s) { return DibAutoRangeStretch(*s, &low, &high) ? low * 1000 + high : -1; }, 40199,
       {10, 1, 24, Rgb({0, 0, 0, 0, 0, 255, 255, 255, 255, 255})}},
      {"automatic contrast of half 100 and half 101 in 24 bits: both points 100, false", {2, 1, 24, Rgb({100, 101})},
       InPlace([](PackedDib* d) { return DibAutoContrast(d, 0.005, 0.995); }), 0, {2, 1, 24, Rgb({100, 101})}},
      {"automatic contrast of uniform 77 in 24 bits turns it 255 (low 77, high 76)", {2, 1, 24, Rgb({77, 77})},
       InPlace([](PackedDib* d) { return DibAutoContrast(d, 0.005, 0.995); }), 1, {2, 1, 24, Rgb({255, 255})}},
      {"automatic contrast of uniform 77 in 4 bits takes the nearest entry to white", {3, 1, 4, {3, 3, 3}, uniform4},
       InPlace([](PackedDib* d) { return DibAutoContrast(d, 0.005, 0.995); }), 1, {3, 1, 4, {15, 15, 15}, uniform4}},
      {"automatic levels of 8 bits stretch the entries by the pixels", {4, 1, 8, {50, 50, 150, 150}},
       InPlace([](PackedDib* d) { return DibAutoLevel(d, 0.0, 0.9); }), 1, {4, 1, 8, {50, 50, 150, 150}, [] {
                                                                                 // As with the range stretch, the 8-bit indices stay
                                                                                 // and the expected change is in the table.
                                                                                 Table t = GreyTable(256);
                                                                                 // A ramp from 50 to 149 in integer arithmetic: entry
                                                                                 // 50 gives 0, entry 100 gives 50 × 255 / 99 = 128,
                                                                                 // and entry 149 gives 99 × 255 / 99 = 255. The upper
                                                                                 // end is 149 although the bright pixels are 150.
                                                                                 for (int i = 0; i < 256; ++i)
                                                                                   t[size_t(i)] = GreyEntry(uint8_t(i < 50 ? 0 : i > 149 ? 255 : (i - 50) * 255 / 99));
                                                                                 return t;
                                                                               }()}},
      {"histogram channel 4 turns 24 bits grey", {2, 1, 24, {10, 20, 30, 0, 0, 255}},
       [](PackedDib** s) {
         // Left unset on purpose of the check: the worker has to fill all 256 counters itself, or
         // the sum below would read garbage.
         uint32_t counts[256];
         // One pixel each at 21 and 76 gives 1 × 10 + 1 = 11. The greys fit weights of 0.11, 0.59
         // and 0.30 for blue, green and red, cut down: 1.1 + 11.8 + 9 = 21.9 gives 21, and 0.30 ×
         // 255 = 76.5 gives 76.
         return DibHistogram(*s, counts, 4) ? int(counts[21] * 10 + counts[76]) : -1;
       },
       11, {2, 1, 24, Rgb({21, 76})}},
      {"histogram channel 4 turns a 1-bit table grey", {2, 1, 1, {0, 1}, Entries(2, {{10, 20, 30, 0}, {0, 0, 255, 0}})},
       [](PackedDib** s) {
         uint32_t counts[256];
         // The same two colours now sit in the table, so the counts must be taken through the
         // entries. Counting raw indices would put the pixels at 0 and 1 and give 0 here.
         return DibHistogram(*s, counts, 4) ? int(counts[21] * 10 + counts[76]) : -1;
       },
       11, {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(21), GreyEntry(76)})}},
      {"histogram of a 32-bit image counts its colour, not its alpha", {1, 1, 32, {1, 2, 3, 4}},
       [](PackedDib** s) {
         uint32_t counts[256];
         // Channel 2 is green, so the pixel {1, 2, 3, 4} counts once at 2 and gives 10. If the
         // fourth byte were counted as well, counts[4] would add 1.
         return DibHistogram(*s, counts, 2) ? int(counts[2] * 10 + counts[4]) : -1;
       },
       10, {1, 1, 32, {1, 2, 3, 4}}},
      {"median level of 10 and 200 is 199, 8 bits", {2, 1, 8, {10, 200}}, [](PackedDib** s) { return DibMedianLevel(*s); },
       199, {2, 1, 8, {10, 200}}},
      {"median level through a 4-bit table", {2, 1, 4, {1, 2}, Entries(16, {GreyEntry(0), GreyEntry(10), GreyEntry(200)})},
       [](PackedDib** s) { return DibMedianLevel(*s); }, 199, {2, 1, 4, {1, 2}, Entries(16, {GreyEntry(0), GreyEntry(10), GreyEntry(200)})}},
      {"median level of 24 bits", {2, 1, 24, Rgb({10, 200})}, [](PackedDib** s) { return DibMedianLevel(*s); }, 199,
       {2, 1, 24, Rgb({10, 200})}},
  };
  RunTable(rows);
}

// Several expected values follow from simple sums: saturation -100 leaves the mean (30 + 90 + 210)
// / 3 = 110, and gamma 2 turns 128 into 255 × (128 / 255)² = 64.25, cut to 64. Deep samples are
// inverted against their own maximum, 1023 at 30 bits and 65535 at 48 bits.
TEST(Goldens, ToneAndColour) {
  // Entry 1 has a green of 0 beside 30s. At brightness +100 the 30s rise to 49 and grey 100 rises
  // to 164, but the 0 must stay 0, so a constant offset would fail here.
  const Table four = Entries(16, {GreyEntry(100), {30, 0, 30, 0}});
  // The brightness and contrast lambdas end in a comma and 1, which drops whatever the worker
  // returns. For those rows the expected 1 says nothing, and the picture alone decides, also in
  // the 32-bit row that must stay unchanged.
  std::vector<Row> rows = {
      {"brightness -255 turns 24 bits black", {3, 1, 24, Rgb({0, 100, 255})},
       InPlace([](PackedDib* d) { return DibAdjustBrightness(d, -255), 1; }), 1, {3, 1, 24, Rgb({0, 0, 0})}},
      {"brightness +100 maps 100 to 164 in a 4-bit table, indices kept", {2, 1, 4, {0, 1}, four},
       InPlace([](PackedDib* d) { return DibAdjustBrightness(d, 100), 1; }), 1,
       {2, 1, 4, {0, 1}, Entries(16, {GreyEntry(164), {49, 0, 49, 0}})}},
      {"brightness -255 of 36 bits maps 4095 to 0", {1, 1, 36, {4095, 2000, 1}},
       InPlace([](PackedDib* d) { return DibAdjustBrightness(d, -255), 1; }), 1, {1, 1, 36, {0, 0, 0}}},
      {"brightness leaves 32 bits alone", {1, 1, 32, {10, 20, 30, 40}},
       InPlace([](PackedDib* d) { return DibAdjustBrightness(d, 80), 1; }), 1, {1, 1, 32, {10, 20, 30, 40}}},
      {"contrast +255 maps 0, 128, 200 to 0, 128, 255", {3, 1, 24, Rgb({0, 128, 200})},
       InPlace([](PackedDib* d) { return DibAdjustContrast(d, 255), 1; }), 1, {3, 1, 24, Rgb({0, 128, 255})}},
      {"contrast +255 in a 1-bit table", {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(0), GreyEntry(200)})},
       InPlace([](PackedDib* d) { return DibAdjustContrast(d, 255), 1; }), 1,
       {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(0), GreyEntry(255)})}},
      {"gamma 2 maps 128 to 64", {1, 1, 24, Rgb({128})}, InPlace([](PackedDib* d) { return DibAdjustGamma(d, 2.0); }), 1,
       {1, 1, 24, Rgb({64})}},
      {"gamma 1 is refused and changes nothing", {1, 1, 24, Rgb({128})},
       InPlace([](PackedDib* d) { return DibAdjustGamma(d, 1.0); }), 0, {1, 1, 24, Rgb({128})}},
      {"HSI saturation -100 turns a colour into the grey of its intensity", {1, 1, 24, {30, 90, 210}},
       InPlace([](PackedDib* d) { return DibAdjustColor(d, 2, 0, -100, 0); }), 1, {1, 1, 24, Rgb({110})}},
      {"HSI hue +30 on grey does what hue 0 does", {1, 1, 24, Rgb({100})},
       InPlace([](PackedDib* d) { return DibAdjustColor(d, 2, 30, 0, 10); }), 1, {1, 1, 24, Rgb({126})}},
      {"CMYK +50 on red 30 gives 0, 8-bit table", {1, 1, 8, {0}, Entries(256, {{0, 0, 30, 0}})},
       InPlace([](PackedDib* d) { return DibAdjustColor(d, 1, 50, 0, 0); }), 1, {1, 1, 8, {0}, Entries(256, {})}},
      {"highlights +20 on (250, 250, 20)", {1, 1, 24, {20, 250, 250}},
       InPlace([](PackedDib* d) { return DibAdjustHms(d, 20, 0, 0); }), 1, {1, 1, 24, {40, 255, 255}}},
      {"colour adjustment of 32 bits is refused", {1, 1, 32, {1, 2, 3, 4}},
       InPlace([](PackedDib* d) { return DibAdjustColor(d, 0, 5, 5, 5); }), 0, {1, 1, 32, {1, 2, 3, 4}}},
      {"negative of 48-bit 0 is 65535", {1, 1, 48, {0, 65535, 100}}, InPlace(DibInvert), 1, {1, 1, 48, {65535, 0, 65435}}},
      {"negative of 30-bit 1000 is 23", {1, 1, 30, {1000, 0, 1023}}, InPlace(DibInvert), 1, {1, 1, 30, {23, 1023, 0}}},
      {"negative of 32 bits keeps the fourth byte", {1, 1, 32, {1, 2, 3, 4}}, InPlace(DibInvert), 1,
       {1, 1, 32, {254, 253, 252, 4}}},
      {"negative of a 4-bit table keeps the reserved byte", {1, 1, 4, {0}, Entries(16, {{1, 2, 3, 9}})}, InPlace(DibInvert), 1,
       {1, 1, 4, {0}, [] {
          // Entries() filled the other 15 entries with black, so their negatives are white even
          // though no pixel uses them. Their reserved byte stays 0.
          Table t(16, RGBQUAD{255, 255, 255, 0});
          // Each colour is 255 minus the old value, so 1, 2, 3 become 254, 253, 252, while the
          // reserved 9 is carried over.
          t[0] = RGBQUAD{254, 253, 252, 9};
          return t;
        }()}},
      {"grey of 32 bits is 8 bits with the identity grey table", {3, 1, 32, {10, 20, 30, 99, 255, 255, 255, 0, 0, 0, 255, 7}},
       [](PackedDib** s) { return int(DibToGray(s)); }, 1, {3, 1, 8, {21, 255, 76}}},
      {"grey of 48 bits stays deep", {1, 1, 48, {1000, 2000, 3000}}, [](PackedDib** s) { return int(DibToGray(s)); }, 1,
       {1, 1, 48, {2190, 2190, 2190}}},
      {"filter red in a deep image", {1, 1, 42, {5, 6, 7}}, InPlace([](PackedDib* d) { return DibFilterColor(d, 1); }), 1,
       {1, 1, 42, {5, 6, 0}}},
      {"extract green of 24 bits: 8 bits with a green ramp", {2, 1, 24, {1, 2, 3, 4, 5, 6}},
       [](PackedDib** s) { return int(DibExtractColor(s, 2)); }, 1, {2, 1, 8, {2, 5}, [] {
         Table t;
         // The ramp has only its green byte set, so the index of a pixel is its green sample: 2
         // and 5, the middle values of the two input triples.
         for (int i = 0; i < 256; ++i) t.push_back(RGBQUAD{0, uint8_t(i), 0, 0});
         return t;
       }()}},
      {"pseudo colour of 32 bits keeps the fourth byte", {1, 1, 32, {100, 100, 100, 77}},
       InPlace([](PackedDib* d) {
         // Three planes of 256 bytes one after another, one output level for each input level.
         uint8_t planes[768];
         // The planes differ so that a swap shows. Grey 100 reads 100, 155 and 9 from them, and
         // the expected pixel {9, 155, 100, 77} places the first plane in red, the second in green
         // and the third in blue.
         for (int i = 0; i < 256; ++i) planes[i] = uint8_t(i), planes[256 + i] = uint8_t(255 - i), planes[512 + i] = 9;
         return DibPseudoColor(d, planes);
       }),
       1, {1, 1, 32, {9, 155, 100, 77}}},
  };
  RunTable(rows);
}

// The edge rows show the upper limit. A step of 100 under the Sobel weights 1, 2, 1 sums to 400
// and is held at 255. For Roberts, two differences of 255 give about 360, also held at 255, and
// two differences of 9 give 9 × √2 = 12.7, cut to 12.
TEST(Goldens, NeighbourhoodFilters) {
  // Kernels are looked up by name when a row runs. The name has to be written as the rows have it,
  // including the space at the end of "sculpt ".
  auto K = [](const char16_t* n) { return BuiltinKernelByName(n); };
  // In a 3 × 3 picture only the centre has all its neighbours, so it is the one pixel a 3 × 3
  // filter changes. The centre is already the median 5, so the median row expects its input back,
  // while rank 0 gives 1 and rank 100 gives 9.
  const Values nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The lopass mean leaves out the centre: 10 + 11 + 12 + 13 + 15 + 16 + 17 + 18 = 112, and 112 /
  // 8 = 14, with the 200 having no influence. In the 4 × 3 sculpt picture just two pixels lie off
  // the border, and these are the two that become 128.
  std::vector<Row> rows = {
      {"lopass 3x3: the truncated mean of the 8 neighbours, 8 bits", {3, 3, 8, {10, 11, 12, 13, 200, 15, 16, 17, 18}},
       InPlace([&](PackedDib* d) { return DibConvolve(d, K(u"lopass 3x3"), 1, 10); }), 1,
       {3, 3, 8, {10, 11, 12, 13, 14, 15, 16, 17, 18}}},
      {"lopass 3x3 in 24 bits", {3, 3, 24, Rgb({10, 11, 12, 13, 200, 15, 16, 17, 18})},
       InPlace([&](PackedDib* d) { return DibConvolve(d, K(u"lopass 3x3"), 1, 10); }), 1,
       {3, 3, 24, Rgb({10, 11, 12, 13, 14, 15, 16, 17, 18})}},
      {"sculpt on flat grey gives 128 where it computes", {4, 3, 8, Repeat(50, 12)},
       InPlace([&](PackedDib* d) { return DibConvolve(d, K(u"sculpt "), 1, 10); }), 1,
       {4, 3, 8, {50, 50, 50, 50, 50, 128, 128, 50, 50, 50, 50, 50}}},
      {"laplace 3x3 is not divided: 800 and -100 limited", {3, 3, 24, Rgb({0, 0, 0, 0, 100, 0, 0, 0, 0})},
       InPlace([&](PackedDib* d) { return DibConvolve(d, K(u"laplace 3x3"), 1, 10); }), 1,
       {3, 3, 24, Rgb({0, 0, 0, 0, 255, 0, 0, 0, 0})}},
      {"strength 5 of lopass 5x5: 100 and mean 50 give 75", {5, 5, 8, [] {
                                                              Values v(25, 48);
                                                              // Index 12 is the centre of the 5 × 5 picture, the
                                                              // only place where a 5 × 5 kernel fits. The mean is
                                                              // (24 × 48 + 100) / 25 = 50.08, cut to 50.
                                                              v[12] = 100;
                                                              return v;
                                                            }()},
       InPlace([&](PackedDib* d) { return DibConvolve(d, K(u"lopass 5x5"), 1, 5); }), 1, {5, 5, 8, [] {
                                                                                            Values v(25, 48);
                                                                                            // Strength 5 on a scale of 10 goes halfway from the
                                                                                            // old value to the filtered one: (100 × 5 + 50 × 5)
                                                                                            // / 10 = 75.
                                                                                            v[12] = 75;
                                                                                            return v;
                                                                                          }()}},
      {"median 3x3 of 1..9 is 5", {3, 3, 8, nine}, InPlace([](PackedDib* d) { return DibRankFilter(d, 3, 1, 50); }), 1,
       {3, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      {"rank 0 is the minimum, 24 bits", {3, 3, 24, Rgb({1, 2, 3, 4, 5, 6, 7, 8, 9})},
       InPlace([](PackedDib* d) { return DibRankFilter(d, 3, 1, 0); }), 1, {3, 3, 24, Rgb({1, 2, 3, 4, 1, 6, 7, 8, 9})}},
      {"rank 100 is the maximum", {3, 3, 8, nine}, InPlace([](PackedDib* d) { return DibRankFilter(d, 3, 1, 100); }), 1,
       {3, 3, 8, {1, 2, 3, 4, 9, 6, 7, 8, 9}}},
      {"Sobel of a vertical step 0 to 100: 255 beside it, 0 on flat parts, border copies",
       {6, 3, 8, {0, 0, 0, 100, 100, 100, 0, 0, 0, 100, 100, 100, 0, 0, 0, 100, 100, 100}}, InPlace(DibSobelEdge), 1,
       {6, 3, 8, {0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0}}},
      {"Roberts: both differences 255 give 255 (360 limited, not wrapped)", {3, 3, 8, {255, 0, 9, 255, 0, 9, 255, 0, 9}},
       InPlace(DibRobertsEdge), 1, {3, 3, 8, {255, 12, 12, 255, 12, 12, 255, 12, 12}}},
      {"edge kind 4 (variance) is refused", {3, 3, 24, Rgb(std::initializer_list<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9})},
       InPlace([](PackedDib* d) { return DibEdgeFilter(d, 0, 1, 10, 4); }), 0,
       {3, 3, 24, Rgb({1, 2, 3, 4, 5, 6, 7, 8, 9})}},
      {"enhance kind 6 (flatten) is refused", {3, 3, 8, nine},
       InPlace([](PackedDib* d) { return DibEnhanceFilter(d, 0, 1, 10, 56, 50, 6, 0, 0); }), 0, {3, 3, 8, nine}},
      {"a 4-bit image is not convolved", {3, 3, 4, nine},
       InPlace([&](PackedDib* d) { return DibConvolve(d, K(u"gauss 3x3"), 1, 10); }), 0, {3, 3, 4, nine}},
      {"a 1-bit image is not rank filtered", {3, 3, 1, {1, 0, 1, 0, 1, 0, 1, 0, 1}},
       InPlace([](PackedDib* d) { return DibRankFilter(d, 3, 1, 50); }), 0, {3, 3, 1, {1, 0, 1, 0, 1, 0, 1, 0, 1}}},
  };
  RunTable(rows);
}

// Unlike the convolutions above, dilation and erosion also compute pixels at the border, using the
// neighbours that exist. In the Row 3x1 case the first pixel's blue is min(10, 5) = 5, and the
// last pixel's green is min(250, 220) = 220.
TEST(Goldens, Morphology) {
  auto K = [](const char16_t* n) { return BuiltinKernelByName(n); };
  // One white pixel on black makes a dilation draw the shape of its kernel, so the expected
  // picture shows the offsets directly.
  auto dot = [](int w, int h, int x, int y) {
    Values v(size_t(w * h), 0);
    // Rows follow each other without padding, so column x of row y is at y × w + x.
    v[size_t(y * w + x)] = 255;
    return v;
  };
  // Picture rows top-down; '#' = 255.
  auto art = [](std::initializer_list<const char*> lines) {
    // A digit stands for ten times its value, which lets the distance map be drawn: '1' is 10 and
    // '3' is 30.
    Values v;
    // The lines are joined with no separator, so each must be exactly as long as the picture is
    // wide, and there must be one line for each picture row.
    for (const char* l : lines)
      for (const char* c = l; *c; ++c) v.push_back(*c == '#' ? 255 : *c == '.' ? 0 : uint32_t(*c - '0') * 10);
    return v;
  };
  // Square 2x2 has no centre pixel, so the dot at column 2, row 2 fixes which way it reaches:
  // columns 1 to 2 and rows 1 to 2. Opening with the round kernel trims the four corners of the 5
  // × 5 area, leaving rows of 3, 5, 5, 5 and 3 pixels. The threshold of 50 is a percentage: half
  // of 255 is 127.5, between the two test pixels.
  std::vector<Row> rows = {
      {"Cross 3x3 dilation of one pixel: a plus of five", {5, 5, 8, dot(5, 5, 2, 2)},
       InPlace([&](PackedDib* d) { return DibDilate8ByKernel(d, K(u"Cross 3x3"), 1); }), 1,
       {5, 5, 8, art({".....", "..#..", ".###.", "..#..", "....."})}},
      {"two passes: a diamond of 13", {7, 7, 8, dot(7, 7, 3, 3)},
       InPlace([&](PackedDib* d) { return DibDilate8ByKernel(d, K(u"Cross 3x3"), 2); }), 1,
       {7, 7, 8, art({".......", "...#...", "..###..", ".#####.", "..###..", "...#...", "......."})}},
      {"erosion of white changes nothing, 24 bits", {3, 2, 24, Repeat(255, 18)},
       InPlace([&](PackedDib* d) { return DibErode24ByKernel(d, K(u"Circle 11x11"), 2); }), 1, {3, 2, 24, Repeat(255, 18)}},
      {"Square 2x2 dilation grows left and up", {4, 4, 8, dot(4, 4, 2, 2)},
       InPlace([&](PackedDib* d) { return DibDilate8ByKernel(d, K(u"Square 2x2"), 1); }), 1,
       {4, 4, 8, art({"....", ".##.", ".##.", "...."})}},
      {"opening with Circle 5x5 removes a speck and keeps a larger area",
       {9, 7, 8, art({"#........", "...#####.", "...#####.", "...#####.", "...#####.", "...#####.", "........."})},
       InPlace([&](PackedDib* d) { return DibOpening8(d, K(u"Circle 5x5"), 1); }), 1,
       {9, 7, 8, art({".........", "....###..", "...#####.", "...#####.", "...#####.", "....###..", "........."})}},
      {"watershed: true, nothing changes", {3, 1, 8, {1, 2, 3}},
       InPlace([](PackedDib* d) { return DibMorphologyFilter(d, 8, 1, 10, 0, 0, 9, 50); }), 1, {3, 1, 8, {1, 2, 3}}},
      {"gradient of a 24-bit image is refused", {2, 1, 24, Rgb({1, 2})},
       InPlace([](PackedDib* d) { return DibMorphologyFilter(d, 24, 1, 10, 0, 0, 6, 50); }), 0, {2, 1, 24, Rgb({1, 2})}},
      {"binarisation at 50: 127 turns 0, 128 turns 255", {2, 1, 8, {127, 128}},
       InPlace([](PackedDib* d) { return DibThreshold8(d, 50); }), 1, {2, 1, 8, {0, 255}}},
      {"distance map of a 5 x 5 square: 10 at its edge, 30 at its centre",
       {9, 9, 8, art({".........", ".........", "..#####..", "..#####..", "..#####..", "..#####..", "..#####..", ".........", "........."})},
       InPlace(DibDistanceTransform), 1,
       {9, 9, 8, art({".........", ".........", "..11111..", "..12221..", "..12321..", "..12221..", "..11111..", ".........", "........."})}},
      {"gradient of one white pixel with Square 3x3: a white 3 x 3 square", {5, 5, 8, dot(5, 5, 2, 2)},
       InPlace([&](PackedDib* d) { return DibMorphGradient(d, K(u"Square 3x3")); }), 1,
       {5, 5, 8, art({".....", ".###.", ".###.", ".###.", "....."})}},
      {"erosion of 24 bits per channel, Row 3x1", {3, 1, 24, {10, 200, 30, 5, 250, 40, 20, 220, 35}},
       InPlace([&](PackedDib* d) { return DibErode24ByKernel(d, K(u"Row 3x1"), 1); }), 1,
       {3, 1, 24, {5, 200, 30, 5, 200, 30, 5, 220, 35}}},
      {"another bit count is refused", {2, 1, 4, {1, 2}},
       InPlace([](PackedDib* d) { return DibMorphologyFilter(d, 4, 1, 10, 0, 0, 0, 50); }), 0, {2, 1, 4, {1, 2}}},
  };
  RunTable(rows);
}

// The crop rectangles include their right and bottom edges: RECT{3, 0, 10, 1} keeps 10 - 3 + 1 = 8
// columns and 2 rows, and RECT{1, 1, 1, 1} keeps a single pixel. Starting at column 3 or at an odd
// 4-bit column forces the worker to shift bits across byte boundaries.
TEST(Goldens, Geometry) {
  // Passed for both the input and the expected picture, so workers that build a new block must
  // bring the colour table along.
  const Table g16 = GreyTable(16), g2 = GreyTable(2);
  // Small pictures with distinct values show the direction of a turn. Clockwise, the rows 1 2 3
  // and 4 5 6 become 4 1, 5 2 and 6 3, because the left column read upwards becomes the top row. A
  // result of 0 marks the requests that do nothing, such as a turn by 360 degrees.
  std::vector<Row> rows = {
      {"mirroring 4 bits of odd width moves the last pixel first", {5, 1, 4, {1, 2, 3, 4, 5}, g16},
       InPlace(DibFlipHorizontal), 1, {5, 1, 4, {5, 4, 3, 2, 1}, g16}},
      {"mirroring 1 bit", {9, 1, 1, {1, 1, 0, 0, 0, 0, 0, 0, 0}, g2}, InPlace(DibFlipHorizontal), 1,
       {9, 1, 1, {0, 0, 0, 0, 0, 0, 0, 1, 1}, g2}},
      {"mirroring 32 bits", {2, 1, 32, {1, 2, 3, 4, 5, 6, 7, 8}}, InPlace(DibFlipHorizontal), 1,
       {2, 1, 32, {5, 6, 7, 8, 1, 2, 3, 4}}},
      {"mirroring deep colour", {2, 1, 33, {1, 2, 3, 2047, 5, 6}}, InPlace(DibFlipHorizontal), 1,
       {2, 1, 33, {2047, 5, 6, 1, 2, 3}}},
      {"flipping deep colour upside down", {1, 2, 48, {1, 2, 3, 4, 5, 6}}, InPlace(DibFlipVertical), 1,
       {1, 2, 48, {4, 5, 6, 1, 2, 3}}},
      {"90 degrees clockwise, 4 bits", {3, 2, 4, {1, 2, 3, 4, 5, 6}, g16}, [](PackedDib** s) { return DibRotate90(s); }, 1,
       {2, 3, 4, {4, 1, 5, 2, 6, 3}, g16}},
      {"270 degrees, 1 bit", {3, 2, 1, {1, 0, 0, 0, 0, 1}, g2}, [](PackedDib** s) { return DibRotate270(s); }, 1,
       {2, 3, 1, {0, 1, 0, 0, 1, 0}, g2}},
      {"180 degrees, 24 bits", {2, 1, 24, Rgb({1, 2})}, [](PackedDib** s) { return DibRotate180(s); }, 1,
       {2, 1, 24, Rgb({2, 1})}},
      {"right angles of 32 bits move whole pixels", {2, 1, 32, {1, 2, 3, 4, 5, 6, 7, 8}},
       [](PackedDib** s) { return DibRotate270(s); }, 1, {1, 2, 32, {5, 6, 7, 8, 1, 2, 3, 4}}},
      {"0.005 degrees does nothing", {2, 1, 8, {1, 2}}, [](PackedDib** s) { return DibRotate(s, 0, 0.005f); }, 0,
       {2, 1, 8, {1, 2}}},
      {"360 degrees does nothing", {2, 1, 8, {1, 2}}, [](PackedDib** s) { return DibRotate(s, 0, 360.0f); }, 0,
       {2, 1, 8, {1, 2}}},
      {"90.005 degrees takes the exact path", {3, 2, 4, {1, 2, 3, 4, 5, 6}, g16},
       [](PackedDib** s) { return DibRotate(s, 1, 90.005f); }, 1, {2, 3, 4, {4, 1, 5, 2, 6, 3}, g16}},
      {"rotating 32 bits by 180.004 degrees takes the exact path", {2, 1, 32, {1, 2, 3, 4, 5, 6, 7, 8}},
       [](PackedDib** s) { return DibRotate(s, 0, 180.004f); }, 1, {2, 1, 32, {5, 6, 7, 8, 1, 2, 3, 4}}},
      {"resizing an 8-bit grey image interpolates through the table", {2, 1, 8, {0, 255}, [] {
                                                                           Table t;
                                                                           // An inverted ramp, where index 0 is white and index
                                                                           // 255 is black. It separates interpolating greys
                                                                           // from interpolating indices, which the identity
                                                                           // table could not do.
                                                                           for (int i = 0; i < 256; ++i) t.push_back(GreyEntry(uint8_t(255 - i)));
                                                                           return t;
                                                                         }()},
       [](PackedDib** s) { return DibResize(s, 4, 1, 1); }, 1, {4, 1, 8, {0, 128, 0, 128}, [] {
                                                                   Table t;
                                                                   // The table is expected back unchanged. Halfway
                                                                   // between white and black is 127.5, cut to 127, and
                                                                   // grey 127 sits at index 255 - 127 = 128. Averaging
                                                                   // the indices 0 and 255 directly would have given
                                                                   // 127 instead of the expected 128.
                                                                   for (int i = 0; i < 256; ++i) t.push_back(GreyEntry(uint8_t(255 - i)));
                                                                   return t;
                                                                 }()}},
      {"resizing 4 bits interpolates the entries and takes the nearest (127 is nearer 119 than 136)",
       {2, 1, 4, {0, 15}, g16}, [](PackedDib** s) { return DibResize(s, 4, 1, 1); }, 1, {4, 1, 4, {0, 7, 0, 7}, g16}},
      {"resizing to the same size does nothing", {2, 1, 24, Rgb({1, 2})}, [](PackedDib** s) { return DibResize(s, 2, 1, 1); },
       0, {2, 1, 24, Rgb({1, 2})}},
      {"resizing 32 bits resizes colour and alpha", {2, 1, 32, {9, 9, 9, 50, 9, 9, 9, 50}},
       [](PackedDib** s) { return DibResize(s, 4, 2, 1); }, 1,
       {4, 2, 32, {9, 9, 9, 50, 9, 9, 9, 50, 9, 9, 9, 50, 9, 9, 9, 50, 9, 9, 9, 50, 9, 9, 9, 50, 9, 9, 9, 50, 9, 9, 9, 50}}},
      {"cropping 1 bit from column 3 keeps the bits", {12, 2, 1, {0, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 1,
                                                              1, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0}, g2},
       [](PackedDib** s) { return DibCrop(s, RECT{3, 0, 10, 1}); }, 1,
       {8, 2, 1, {1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0}, g2}},
      {"cropping 4 bits from an odd column", {5, 1, 4, {1, 2, 3, 4, 5}, g16}, [](PackedDib** s) { return DibCrop(s, RECT{1, 0, 3, 0}); },
       1, {3, 1, 4, {2, 3, 4}, g16}},
      {"cropping deep colour", {2, 2, 36, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 4095}},
       [](PackedDib** s) { return DibCrop(s, RECT{1, 1, 1, 1}); }, 1, {1, 1, 36, {10, 11, 4095}}},
      {"cropping 32 bits keeps the alpha", {2, 2, 32, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
       [](PackedDib** s) { return DibCrop(s, RECT{1, 1, 1, 1}); }, 1, {1, 1, 32, {13, 14, 15, 16}}},
  };
  // The table ends here because the cases below check sizes and chosen pixels of interpolated
  // turns, not a whole expected picture.
  RunTable(rows);
  // Colour with alpha turned by an angle: colour and alpha are turned apart, an even picture
  // stays even inside and the corners get the white fill, opaque.
  {
    PackedDib* even = PackedDib::Create(9, 9, 32);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        // Four bytes per pixel in the order blue, green, red, alpha. Every pixel is equal, so any
        // mix of neighbours inside the picture must give the same four values.
        uint8_t* p = even->Row(y) + 4 * x;
        p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 200;
      }
    // May replace the block, so pointers into the pixels are taken only after this call.
    ASSERT_EQ(DibRotate(&even, 0, 30.0f), 1);
    // Has to hold before the code below steps through the rows in units of four bytes.
    ASSERT_EQ(even->biBitCount, 32);
    // Uses the new size, since the turned picture needs a larger frame: 9 × (cos 30° + sin 30°) +
    // 0.5 = 12.8, cut to 12, which puts the centre at column 6 of row 6.
    const uint8_t* centre = even->Row(even->biHeight / 2) + 4 * (even->biWidth / 2);
    // Alpha must still be 200 here. Any share of the white, opaque fill would raise all four
    // values. The extra parentheses keep the preprocessor from splitting the macro arguments at
    // the commas inside the braces.
    EXPECT_EQ((std::array<int, 4>{centre[0], centre[1], centre[2], centre[3]}), (std::array<int, 4>{10, 20, 30, 200}));
    // The first pixel of the first stored row. By symmetry every corner of the frame lies outside
    // the turned square, so it does not matter whether this row is the top or the bottom one.
    const uint8_t* corner = even->Row(0);
    EXPECT_EQ((std::array<int, 4>{corner[0], corner[1], corner[2], corner[3]}), (std::array<int, 4>{255, 255, 255, 255}));
    PackedDib::Free(even);
  }
  // Sizes of the interpolating path: -90 degrees gives the old height as width; 45 degrees gives
  // (int)(0.7071 × (W + H) + 0.5) both ways with white corners.
  PackedDib* a = Make(6, 4, 8, {}).release();
  ASSERT_EQ(DibRotate(&a, 1, -90.0f), 1);
  // The sides swap exactly, 6 × 4 to 4 × 6, although this turn goes through the size calculation
  // for free angles and its sine and cosine are rounded.
  EXPECT_EQ(a->biWidth, 4);
  EXPECT_EQ(a->biHeight, 6);
  PackedDib::Free(a);
  PackedDib* b = Make(40, 20, 24, {}).release();
  ASSERT_EQ(DibRotate(&b, 0, 45.0f), 1);
  // 0.7071 × (40 + 20) + 0.5 = 42.9, cut to 42. Both sides come out equal because sine and cosine
  // are the same at 45 degrees.
  EXPECT_EQ(b->biWidth, 42);
  EXPECT_EQ(b->biHeight, 42);
  EXPECT_EQ(At(b, 0, 0, 1), 255u);
  PackedDib::Free(b);
}

// The threshold rows pin the case where grey equals the level. At 4, 8 and 24 bits a pixel must be
// above the level to turn white, so 128 at level 128 is black. In a 1-bit picture the entry itself
// is judged, and there 128 at level 128 turns white.
TEST(Goldens, DepthAndBinary) {
  // Grey 128 is exactly 128.0 in single precision.
  const RGBQUAD g128 = GreyEntry(128);
  // The table expected from binarising deeper pictures: index 0 is black and index 1 is white, so
  // the expected pixel values read directly as black or white.
  const Table bw = Entries(2, {GreyEntry(0), GreyEntry(255)});
  // Expansion to 24 bits replaces each index by its entry, so the pixels {1, 0} become 4, 5, 6 and
  // then 1, 2, 3. For 1-bit input to the threshold only the table changes, which is why those rows
  // expect the pixels {0, 1} back even when both entries end up black.
  std::vector<Row> rows = {
      {"8 bits to 24 returns after the expansion", {3, 1, 8, {0, 1, 2}, Entries(256, {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}})},
       [](PackedDib** s) { return DibConvertBitDepth(s, 24); }, 1, {3, 1, 24, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
      {"4 bits to 24", {2, 1, 4, {1, 0}, Entries(16, {{1, 2, 3, 0}, {4, 5, 6, 0}})},
       [](PackedDib** s) { return DibConvertBitDepth(s, 24); }, 1, {2, 1, 24, {4, 5, 6, 1, 2, 3}}},
      {"1 bit to 24", {2, 1, 1, {1, 0}, Entries(2, {{1, 2, 3, 0}, {4, 5, 6, 0}})},
       [](PackedDib** s) { return DibConvertBitDepth(s, 24); }, 1, {2, 1, 24, {4, 5, 6, 1, 2, 3}}},
      {"asking for the current bit count does nothing", {2, 1, 24, Rgb({1, 2})},
       [](PackedDib** s) { return DibConvertBitDepth(s, 24); }, 0, {2, 1, 24, Rgb({1, 2})}},
      {"deep colour is not reduced", {1, 1, 48, {1, 2, 3}}, [](PackedDib** s) { return DibConvertBitDepth(s, 8); }, 0,
       {1, 1, 48, {1, 2, 3}}},
      {"grey 128 at level 128 is black in 24 bits", {1, 1, 24, Rgb({128})},
       [](PackedDib** s) { return DibThresholdToBinary(s, 128); }, 1, {1, 1, 1, {0}, bw}},
      {"grey 128 at level 128 is black in 8 bits", {1, 1, 8, {5}, Entries(256, {{}, {}, {}, {}, {}, g128})},
       [](PackedDib** s) { return DibThresholdToBinary(s, 128); }, 1, {1, 1, 1, {0}, bw}},
      {"grey 128 at level 128 is black in 4 bits, 129 above it white", {2, 1, 4, {1, 2}, Entries(16, {{}, g128, GreyEntry(129)})},
       [](PackedDib** s) { return DibThresholdToBinary(s, 128); }, 1, {2, 1, 1, {0, 1}, bw}},
      {"a 1-bit entry of grey 128 at level 128 turns white; pixels stay", {2, 1, 1, {0, 1}, Entries(2, {g128, GreyEntry(0)})},
       [](PackedDib** s) { return DibThresholdToBinary(s, 128); }, 1,
       {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(255), GreyEntry(0)})}},
      {"a 1-bit image above both entries turns both black", {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(10), GreyEntry(90)})},
       [](PackedDib** s) { return DibThresholdToBinary(s, 200); }, 1, {2, 1, 1, {0, 1}, Entries(2, {GreyEntry(0), GreyEntry(0)})}},
      {"deep colour is not binarised", {1, 1, 30, {1, 2, 3}}, [](PackedDib** s) { return DibThresholdToBinary(s, 10); }, 0,
       {1, 1, 30, {1, 2, 3}}},
  };
  RunTable(rows);
  // 24 bits to 1 bit trains two neurons: a two-entry table, every pixel an index into it.
  PackedDib* q = Make(4, 1, 24, {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}).release();
  // Checked outside the table because the entries come from training. The test fixes the shape of
  // the result and leaves the colours and their order open.
  ASSERT_EQ(DibConvertBitDepth(&q, 1), 1);
  EXPECT_EQ(q->biBitCount, 1);
  // The block size below depends on this count, as the table takes 4 bytes for each entry.
  EXPECT_EQ(q->biClrUsed, 2u);
  // A 40-byte header, two table entries of 4 bytes, and one row: 4 pixels of 1 bit fit in a single
  // byte, and rows are padded to a multiple of 4 bytes.
  EXPECT_EQ(PackedDib::BlockSize(q), 40u + 8u + 4u);
  PackedDib::Free(q);
}

}  // namespace
