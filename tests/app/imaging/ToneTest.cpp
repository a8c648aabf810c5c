/*
 * Checks the tone and colour adjustments of packed DIB images against values worked out by hand or
 * by a plain per-pixel reference. The tests build a small image, run one adjustment on it, then
 * read back single samples, colour table entries or the whole memory block. Samples are listed
 * blue, green, red, with a fourth one at 32 bits. Adjustments that may change the pixel format
 * take the address of the image pointer, so those tests hold a raw pointer and free whatever block
 * it names afterwards. The later tests require that shortcuts, such as one combined pass or vector
 * code, give the same bytes as the simple route.
 */
#include <gtest/gtest.h>

#include "app/imaging/ColourAdjust.h"
#include "app/imaging/ColourModels.h"
#include "app/imaging/Histograms.h"
#include "app/imaging/ToneTables.h"
#include "tests/app/imaging/ImageBuilder.h"

using namespace imaging_test;

namespace {

TEST(ToneTables, BrightnessContrastGamma) {
  auto b = BrightnessTable(-255, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b[size_t(i)], 0);
  EXPECT_EQ(BrightnessTable(100, 256)[100], 164);
  // +255 would divide by zero: kept to 254, every level above 0 goes to the top.
  auto top = BrightnessTable(255, 256);
  EXPECT_EQ(top[0], 0);
  EXPECT_EQ(top[1], 255);
  auto c = ContrastTable(255, 256);
  EXPECT_EQ(c[0], 0);
  // Level 128 is the fixed point of contrast: levels on either side move away from it, here as far
  // as 0 and 255.
  EXPECT_EQ(c[128], 128);
  EXPECT_EQ(c[200], 255);
  // Gamma 2.0 darkens the middle: 255 * (128 / 255)^2 is about 64.25, stored as 64.
  EXPECT_EQ(GammaTable(2.0, 256)[128], 64);

  // Palette images change their table, 24-bit images their bytes.
  Dib p = Make(2, 1, 8, {100, 7});
  DibAdjustBrightness(p.get(), 100);
  EXPECT_EQ(p->Table()[100].rgbGreen, 164);
  // The pixel still holds index 100; only the colour behind that index became 164.
  EXPECT_EQ(At(p.get(), 0, 0), 100u);
  Dib t = Make(1, 1, 24, {128, 10, 200});
  EXPECT_TRUE(DibAdjustGamma(t.get(), 2.0));
  EXPECT_EQ(At(t.get(), 0, 0, 0), 64u);
  // This copy is taken after the first gamma call, so it shows that the two refused calls below
  // changed no pixel.
  Dib t0(PackedDib::Copy(t.get()));
  EXPECT_FALSE(DibAdjustGamma(t.get(), 1.0));
  EXPECT_FALSE(DibAdjustGamma(nullptr, 2.0));
  EXPECT_TRUE(SamePixels(t.get(), t0.get()));
  // 32-bit images are left alone.
  Dib w = Make(1, 1, 32, {10, 20, 30, 40});
  DibAdjustContrast(w.get(), 100);
  // A true result does not mean that pixels changed: the 32-bit image is accepted and keeps its
  // samples.
  EXPECT_TRUE(DibAdjustGamma(w.get(), 0.5));
  EXPECT_EQ(At(w.get(), 0, 0, 1), 20u);
}

TEST(ToneTables, DeepColourTables) {
  // The bit count covers three channels, so a table has 2^(bits / 3) entries: 36 bits give 12 per
  // channel and 4096 levels.
  const struct { unsigned bits; int size; } depths[] = {{30, 1024}, {33, 2048}, {36, 4096}, {42, 16384}, {48, 65536}};
  for (auto d : depths) {
    EXPECT_EQ(ToneTableSize(d.bits), d.size);
    auto g = GammaTable(0.5, d.size);
    EXPECT_EQ(g.size(), size_t(d.size));
    // The last entry must stay the channel's maximum, or white would turn grey at that depth.
    EXPECT_EQ(g.back(), d.size - 1);
    EXPECT_EQ(ContrastTable(40, d.size).back(), d.size - 1);
  }
  Dib deep = Make(2, 1, 36, {4095, 4095, 4095, 100, 2000, 3000});
  DibAdjustBrightness(deep.get(), -255);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(At(deep.get(), 0, 0, c), 0u);
  // Negative of deep colour: max - s.
  Dib n30 = Make(1, 1, 30, {1000, 0, 1023});
  ASSERT_TRUE(DibInvert(n30.get()));
  EXPECT_EQ(At(n30.get(), 0, 0, 0), 23u);
  EXPECT_EQ(At(n30.get(), 0, 0, 1), 1023u);
  Dib n48 = Make(1, 1, 48, {0, 1, 2});
  ASSERT_TRUE(DibInvert(n48.get()));
  EXPECT_EQ(At(n48.get(), 0, 0, 0), 65535u);
  // Foreign samples above the range use the top entry instead of reading past the table.
  Dib odd = Make(1, 1, 30, {5000, 1, 2});
  DibAdjustBrightness(odd.get(), 50);
  EXPECT_EQ(At(odd.get(), 0, 0, 0), 1023u);
}

TEST(ToneTables, CurvesByDepthAndPseudoColour) {
  std::vector<uint32_t> curves(1024);
  for (int i = 0; i < 256; ++i) {
    curves[size_t(i)] = uint32_t(255 - i) | 0xAB00;  // master inverts; the high bytes are ignored
    curves[size_t(256 + i)] = uint32_t(i / 2);      // red
    curves[size_t(512 + i)] = uint32_t(i);          // green
    curves[size_t(768 + i)] = 7;                    // blue
  }
  Dib c24 = Make(1, 1, 24, {10, 20, 30});
  // The master curve runs first and its result indexes the channel curve. Red 30 becomes 225, then
  // 225 / 2 = 112; the other order would give 15, then 240. Green 20 becomes 235 and stays there,
  // and blue ends at 7 whatever the master gives.
  ASSERT_TRUE(DibApplyCurves(c24.get(), curves.data()));
  EXPECT_EQ(At(c24.get(), 0, 0, 0), 7u);
  EXPECT_EQ(At(c24.get(), 0, 0, 1), 235u);
  EXPECT_EQ(At(c24.get(), 0, 0, 2), 112u);
  Dib grey = Make(1, 1, 8, {3});
  ASSERT_TRUE(DibApplyCurves(grey.get(), curves.data()));
  EXPECT_EQ(grey->Table()[3].rgbBlue, 252);  // master only, rebuilt
  Dib colour = Make(1, 1, 8, {0}, {{10, 20, 30, 9}});
  ASSERT_TRUE(DibApplyCurves(colour.get(), curves.data()));
  // A table with real colours goes through the channel curves like 24-bit pixels, and the reserved
  // byte, 9 before, is cleared.
  EXPECT_EQ(colour->Table()[0].rgbBlue, 7);
  EXPECT_EQ(colour->Table()[0].rgbRed, 112);
  EXPECT_EQ(colour->Table()[0].rgbReserved, 0);
  Dib one = Make(1, 1, 1, {0}, {{10, 20, 30, 0}, {0, 0, 0, 0}});
  ASSERT_TRUE(DibApplyCurves(one.get(), curves.data()));
  // At 1 bit only the master applies, even to a coloured table: 255 - 10 = 245, where the blue
  // curve would have given 7.
  EXPECT_EQ(one->Table()[0].rgbBlue, 245);
  EXPECT_FALSE(DibApplyCurves(nullptr, curves.data()));

  uint8_t planes[768];
  for (int i = 0; i < 256; ++i) {
    // The planes lie in red, green, blue order, the reverse of the samples in a pixel. The three
    // colour samples below are all 100, so each result shows which plane it came from: 100, 155 or
    // 9. The fourth sample passes through.
    planes[i] = uint8_t(i);
    planes[256 + i] = uint8_t(255 - i);
    planes[512 + i] = 9;
  }
  Dib p32 = Make(1, 1, 32, {100, 100, 100, 77});
  ASSERT_TRUE(DibPseudoColor(p32.get(), planes));
  EXPECT_EQ(At(p32.get(), 0, 0, 0), 9u);
  EXPECT_EQ(At(p32.get(), 0, 0, 1), 155u);
  EXPECT_EQ(At(p32.get(), 0, 0, 2), 100u);
  EXPECT_EQ(At(p32.get(), 0, 0, 3), 77u);
}

TEST(ColourModels, EdgeCases) {
  // HSI intensity +10 on a grey pixel raises it by 25 or 26, with or without a hue turn.
  for (double hue : {0.0, 30.0}) {
    Dib g = Make(1, 1, 24, {100, 100, 100});
    ASSERT_TRUE(DibAdjustColor(g.get(), 2, hue, 0, 10));
    // Ten percent of 255 is 25.5, so rounding may land on either value. Blue and red must still
    // agree, since a grey pixel has no hue to turn.
    EXPECT_TRUE(At(g.get(), 0, 0, 0) == 125 || At(g.get(), 0, 0, 0) == 126) << At(g.get(), 0, 0, 0);
    EXPECT_EQ(At(g.get(), 0, 0, 0), At(g.get(), 0, 0, 2));
  }
  // Saturation -100: grey of its own intensity.
  Dib s = Make(1, 1, 24, {30, 90, 210});
  ASSERT_TRUE(DibAdjustColor(s.get(), 2, 0, -100, 0));
  // The intensity is the plain mean, (30 + 90 + 210) / 3 = 110, not a weighted luminance.
  EXPECT_EQ(At(s.get(), 0, 0, 0), 110u);
  EXPECT_EQ(At(s.get(), 0, 0, 1), 110u);
  // CMYK +50 on red 30: 0, not wrapped.
  Dib k = Make(1, 1, 24, {0, 0, 30});
  ASSERT_TRUE(DibAdjustColor(k.get(), 1, 50, 0, 0));
  EXPECT_EQ(At(k.get(), 0, 0, 2), 0u);
  // Round trips of the conversions.
  for (int r : {0, 40, 200, 255})
    for (int g : {0, 128, 255})
      for (int b : {10, 250}) {
        double h, l, sat;
        int r2, g2, b2;
        RgbToHls(r, g, b, h, l, sat);
        HlsToRgb(h, l, sat, r2, g2, b2);
        EXPECT_EQ(r2, r);
        EXPECT_EQ(g2, g);
        EXPECT_EQ(b2, b);
        // The argument order differs between the models: HLS passes lightness before saturation,
        // HSI passes saturation before intensity. Here l holds the intensity. HLS must return the
        // exact colour, while HSI may be off by one.
        RgbToHsi(r, g, b, h, sat, l);
        HsiToRgb(h, sat, l, r2, g2, b2);
        EXPECT_NEAR(r2, r, 1);
        EXPECT_NEAR(b2, b, 1);
      }
  int c, m, y, kk;
  RgbToCmyk(255, 100, 0, c, m, y, kk);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(m, 155);
  EXPECT_EQ(y, 255);
  EXPECT_EQ(kk, 0);
  int r = 250, g = 250, b = 20;
  // The pixel is judged as a whole: its dark blue also gains 20, while red and green stop at 255
  // instead of reaching 270.
  BrightenHighlights(20, r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(b, 40);
  // One step of blue decides whether red moves. With 54 the channels sum to 254, a mean just under
  // 85, and red drops by 30; with 55 the mean is exactly 85 and nothing changes.
  r = 100, g = 100, b = 54;
  BrightenShadows(-30, r, g, b);
  EXPECT_EQ(r, 70);
  r = 100, g = 100, b = 55;
  BrightenShadows(-30, r, g, b);
  EXPECT_EQ(r, 100);

  Dib refuse = Make(1, 1, 32, {1, 2, 3, 4});
  EXPECT_FALSE(DibAdjustColor(refuse.get(), 0, 5, 5, 5));
  EXPECT_FALSE(DibAdjustHms(refuse.get(), 5, 0, 0));
  Dib rgb = Make(1, 1, 24, {1, 2, 3});
  EXPECT_FALSE(DibAdjustColor(rgb.get(), 4, 5, 5, 5));
  // Zero amounts count as success here, whereas DibAdjustHms below reports false when it has
  // nothing to do.
  EXPECT_TRUE(DibAdjustColor(rgb.get(), 3, 0, 0, 0));
  EXPECT_FALSE(DibAdjustHms(rgb.get(), 0, 0, 0));
  // Midtone acts on dark colours like the shadow amount.
  ASSERT_TRUE(DibAdjustHms(rgb.get(), 0, 10, 0));
  EXPECT_EQ(At(rgb.get(), 0, 0, 0), 11u);
}

TEST(ColourWorkers, GreyNegativeFilterExtract) {
  PackedDib* w32 = Make(3, 2, 32, {10, 20, 30, 99, 255, 255, 255, 0}).release();
  // The 32-bit block is replaced by an 8-bit one with a grey table, so pointers taken before the
  // call must not be used after it.
  ASSERT_TRUE(DibToGray(&w32));
  EXPECT_EQ(w32->biBitCount, 8);
  EXPECT_TRUE(PackedDib::IsIdentityGray8(w32));
  EXPECT_EQ(w32->Stride(), 4u);
  // Header 40, table 256 * 4 = 1024, and two rows of 3 pixels, each padded to 4 bytes.
  EXPECT_EQ(PackedDib::BlockSize(w32), 40u + 1024u + 8u);
  // The weights are 30, 59 and 11 for red, green and blue: 2190 / 100 is cut to 21. The fourth
  // sample, 99, plays no part.
  EXPECT_EQ(At(w32, 0, 0), uint32_t((30 * 30 + 59 * 20 + 11 * 10) / 100));
  EXPECT_EQ(At(w32, 1, 0), 255u);
  PackedDib::Free(w32);

  PackedDib* deep = Make(1, 1, 48, {1000, 2000, 3000}).release();
  ASSERT_TRUE(DibToGray(&deep));
  // Deep colour keeps its format and takes the grey value in its samples, 2190 here, so no
  // precision is lost to 8 bits.
  EXPECT_EQ(deep->biBitCount, 48);
  EXPECT_EQ(At(deep, 0, 0, 0), uint32_t((30 * 3000 + 59 * 2000 + 11 * 1000) / 100));
  PackedDib::Free(deep);

  Dib n = Make(1, 1, 32, {1, 2, 3, 4});
  ASSERT_TRUE(DibInvert(n.get()));
  EXPECT_EQ(At(n.get(), 0, 0, 0), 254u);
  EXPECT_EQ(At(n.get(), 0, 0, 3), 4u);

  Dib f = Make(1, 1, 24, {1, 2, 3});
  ASSERT_TRUE(DibFilterColor(f.get(), 1));
  EXPECT_EQ(At(f.get(), 0, 0, 2), 0u);
  EXPECT_EQ(At(f.get(), 0, 0, 0), 1u);
  EXPECT_FALSE(DibFilterColor(f.get(), 4));

  PackedDib* e = Make(2, 1, 24, {1, 2, 3, 4, 5, 6}).release();
  ASSERT_TRUE(DibExtractColor(&e, 2));
  EXPECT_EQ(e->biBitCount, 8);
  EXPECT_EQ(At(e, 1, 0), 5u);
  // The extracted channel is shown in its own colour: the new table is a green ramp, not a grey
  // one.
  EXPECT_EQ(e->Table()[200].rgbGreen, 200);
  EXPECT_EQ(e->Table()[200].rgbRed, 0);
  PackedDib::Free(e);
  PackedDib* bad = Make(1, 1, 32, {}).release();
  PackedDib* before = bad;
  EXPECT_FALSE(DibExtractColor(&bad, 1));
  // After a refusal the caller still owns the same block.
  EXPECT_EQ(bad, before);
  PackedDib::Free(bad);
  PackedDib* none = nullptr;
  EXPECT_FALSE(DibToGray(&none));
}

}  // namespace

namespace {

// Every byte after the header varies: colour table, samples (deep ones past their range too) and
// row padding.
Dib Filled(int w, int h, unsigned bits, unsigned seed, bool greyTable = false) {
  Dib d(PackedDib::Create(w, h, bits));
  auto* b = reinterpret_cast<uint8_t*>(d.get());
  // Starting after the header keeps the image's layout valid, while different seeds give different
  // contents for the same layout.
  for (size_t i = sizeof(BITMAPINFOHEADER); i < PackedDib::BlockSize(d.get()); ++i)
    b[i] = uint8_t(((i * seed) >> 3) ^ i);
  if (greyTable)
    for (int i = 0; i < PackedDib::PaletteEntryCount(d.get()); ++i) {
      // Spreads the entries evenly from 0 to 255: 16 entries step by 17, and 256 entries give the
      // identity. This overwrites the varied table bytes from above.
      const uint8_t v = uint8_t(i * 255 / (PackedDib::PaletteEntryCount(d.get()) - 1));
      d->Table()[i] = RGBQUAD{v, v, v, 0};
    }
  return d;
}

std::vector<uint8_t> Block(const PackedDib* d) {
  const auto* b = reinterpret_cast<const uint8_t*>(d);
  // Comparing whole blocks also covers the header, the colour table and the row padding, which
  // sample checks would miss.
  return {b, b + PackedDib::BlockSize(d)};
}

TEST(ToneTables, OnePassFromTheUneditedImageEqualsRestoringThenAdjusting) {
  std::vector<uint32_t> curves(1024);
  for (int i = 0; i < 256; ++i) {
    curves[size_t(i)] = uint32_t(255 - i / 2);
    curves[size_t(256 + i)] = uint32_t(i * i / 255);
    curves[size_t(512 + i)] = uint32_t(i);
    curves[size_t(768 + i)] = uint32_t(255 - i) | 0x4400;
  }
  const struct {
    unsigned bits;
    bool grey;
  } depths[] = {{1, false}, {4, true}, {8, true}, {8, false}, {24, false}, {32, false}, {30, false}, {48, false}};
  // The pair {0, 0} matters too: with nothing to adjust, the earlier preview must still be
  // replaced by the saved image.
  const std::pair<int, int> amounts[] = {{40, 30}, {-70, 0}, {0, -120}, {0, 0}, {254, 200}};
  // Odd widths leave row padding; 150 rows span several bands of the imaging threads.
  for (const auto& d : depths) {
    const std::string name = std::to_string(d.bits) + (d.grey ? " grey" : "");
    const Dib saved = Filled(7, 150, d.bits, 29, d.grey);
    for (auto [b, c] : amounts) {
      Dib expected(PackedDib::Copy(saved.get()));
      DibAdjustBrightness(expected.get(), b);
      DibAdjustContrast(expected.get(), c);
      Dib work = Filled(7, 150, d.bits, 83);  // an earlier preview
      // The expected block has the saved image's header, so this value must be overwritten along
      // with the pixels.
      work->biXPelsPerMeter = 1234;
      ASSERT_TRUE(DibAdjustBrightnessContrast(work.get(), b, c, saved.get())) << name;
      EXPECT_EQ(Block(work.get()), Block(expected.get())) << name << " " << b << "/" << c;
      Dib inPlace(PackedDib::Copy(saved.get()));
      ASSERT_TRUE(DibAdjustBrightnessContrast(inPlace.get(), b, c));
      EXPECT_EQ(Block(inPlace.get()), Block(expected.get())) << name << " in place " << b << "/" << c;
    }
    Dib expected(PackedDib::Copy(saved.get()));
    ASSERT_TRUE(DibApplyCurves(expected.get(), curves.data()));
    Dib work = Filled(7, 150, d.bits, 83);
    ASSERT_TRUE(DibApplyCurves(work.get(), curves.data(), saved.get())) << name;
    EXPECT_EQ(Block(work.get()), Block(expected.get())) << name << " curves";
  }
  // An unedited image of another layout is refused and nothing is written.
  const Dib narrow = Filled(6, 150, 24, 29), shallow = Filled(7, 150, 8, 29);
  Dib work = Filled(7, 150, 24, 83);
  const std::vector<uint8_t> before = Block(work.get());
  EXPECT_FALSE(DibAdjustBrightnessContrast(work.get(), 10, 10, narrow.get()));
  EXPECT_FALSE(DibApplyCurves(work.get(), curves.data(), shallow.get()));
  EXPECT_EQ(Block(work.get()), before);
  EXPECT_FALSE(DibAdjustBrightnessContrast(nullptr, 10, 10));
}

// Table mapping of every byte of a row, at each vector level: row lengths on both sides of the
// vector widths (64 and 128 bytes), in place and from an unedited image, and equalisation's map.
TEST(ToneTables, ByteTablesMatchTheLookupAtEveryRowLength) {
  // The reference uses the same table as the code under test, so this checks the mapping of bytes,
  // not the contrast formula. Entries stay below 256 and fit a byte.
  const std::vector<uint16_t> table = ContrastTable(40, 256);
  AtEachVectorLevel(
      [&] {
        // Three bytes per pixel put the rows at 3, 63, 66, 129, 192 and 321 bytes, around the
        // vector widths and their multiples.
        for (int width : {1, 21, 22, 43, 64, 107}) {
          SCOPED_TRACE("24-bit width " + std::to_string(width));
          const Dib source = Random(width, 9, 24, uint32_t(width));
          Dib expected(PackedDib::Copy(source.get()));
          // Only the 3 * width pixel bytes are mapped; the block comparison then demands that the
          // padding keeps the source's bytes.
          for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 3 * width; ++x) expected->Row(y)[x] = uint8_t(table[expected->Row(y)[x]]);
          Dib inPlace(PackedDib::Copy(source.get()));
          DibAdjustContrast(inPlace.get(), 40);
          EXPECT_EQ(Block(inPlace.get()), Block(expected.get()));
          Dib work = Random(width, 9, 24, 99);
          ASSERT_TRUE(DibAdjustBrightnessContrast(work.get(), 0, 40, source.get()));
          EXPECT_EQ(Block(work.get()), Block(expected.get()));
        }
        for (int width : {1, 63, 64, 65, 129, 300}) {
          SCOPED_TRACE("8-bit width " + std::to_string(width));
          Dib image = Random(width, 5, 8, uint32_t(width));
          Dib expected(PackedDib::Copy(image.get()));
          uint64_t hist[256] = {}, cum = 0;
          // Padding bytes are not counted, as they would shift the running total and with it the
          // whole map.
          for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x) ++hist[expected->Row(y)[x]];
          uint8_t map[256];
          for (int v = 0; v < 256; ++v) {
            cum += hist[v];
            // Each level maps to the share of pixels at or below it, cut to a whole number: half
            // of the pixels gives 127.5, stored as 127.
            map[v] = uint8_t(double(cum) / double(width * 5) * 255);
          }
          for (int y = 0; y < 5; ++y)
            for (int x = 0; x < width; ++x) expected->Row(y)[x] = map[expected->Row(y)[x]];
          // Unlike brightness and contrast at 8 bits, equalising rewrites the pixel bytes and must
          // leave the colour table as it was.
          ASSERT_TRUE(DibEqualizeLinear(image.get()));
          EXPECT_EQ(Block(image.get()), Block(expected.get()));
        }
      },
      true);
}

}  // namespace
