#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/sdk/pipeline/PipelineObjectFixture.h"

namespace {

TEST(FrameHelpers, UyvyPixelsAndPaddedRows) {
  const uint8_t src[4] = {128, 16, 128, 235};
  uint8_t dst[8] = {};
  PlYuy2ToRgb(src, dst, 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{0, 0, 0, 254, 254, 254}));
  const uint8_t clip[4] = {255, 128, 128, 128};
  PlYuy2ToRgb(clip, dst, 2, 1);
  EXPECT_EQ(dst[0], 255);  // blue clipped
  EXPECT_EQ(dst[2], 130);  // red
  // Width 5: rows of 15 bytes padded to 16; the pair of pixels 4 and 5 spans two rows.
  std::vector<uint8_t> yuv(5 * 2 * 2);
  for (size_t i = 0; i < yuv.size(); i += 4) yuv[i] = 128, yuv[i + 1] = 16, yuv[i + 2] = 128, yuv[i + 3] = 235;
  std::vector<uint8_t> rgb(16 * 2, 0x77);
  PlYuy2ToRgb(yuv.data(), rgb.data(), 5, 2);
  EXPECT_EQ(rgb[12], 0);    // pixel 4 (first of a pair): black
  EXPECT_EQ(rgb[15], 0x77); // padding byte untouched
  EXPECT_EQ(rgb[16], 254);  // pixel 5 starts row 1 (second of the pair)
  EXPECT_EQ(rgb[31], 0x77);
  // "VUYY": the first pixel takes the fourth byte.
  const uint8_t vuyy[4] = {128, 128, 16, 235};
  PlYuv422ToRgb(vuyy, dst, 2, 1);
  EXPECT_EQ(dst[0], 254);
  EXPECT_EQ(dst[3], 0);
  uint8_t one[3] = {9, 9, 9};
  PlYuy2ToRgb(src, one, 1, 1);  // no group
  EXPECT_EQ(one[0], 9);
}

TEST(FrameHelpers, CropKeepsTrailerAndRelativeRectangles) {
  std::vector<uint8_t> buf(16 + 3);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i);
  PlCropFrame(buf.data(), 4, 4, 2, 2, 1, 1, 1, 3);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 7), (std::vector<uint8_t>{5, 6, 9, 10, 16, 17, 18}));
  PipelineCore pl;
  pl.width = 640;
  pl.height = 480;
  uint32_t rel[4];
  PlRectToRelative(pl, PlRect{0, 0, 640, 480}, rel);
  EXPECT_EQ(rel[2], 10000000u);
  EXPECT_EQ(rel[3], 10000000u);
  pl.width = 0;
  PlRectToRelative(pl, PlRect{0, 0, 640, 480}, rel);
  EXPECT_EQ(rel[2], 0u);
}

TEST(CallerImages, AwbOnce) {
  // 2x1 image, B,G,R: blue 50, green 100, red 200.
  std::vector<uint8_t> img = {50, 100, 200, 50, 200, 200, 0, 0};
  EXPECT_EQ(DllAwbOnce(img.data(), 2, 1, 0, 0, 1, 1, 8), 0);
  EXPECT_EQ(img[0], 200);  // blue x4
  EXPECT_EQ(img[1], 200);  // green x2
  EXPECT_EQ(img[2], 200);
  EXPECT_EQ(img[4], 255);  // green 200 x2 limited
  std::vector<uint8_t> grey = {90, 90, 90, 0};
  EXPECT_EQ(DllAwbOnce(grey.data(), 1, 1, 0, 0, 1, 1, 8), 1);
  EXPECT_EQ(DllAwbOnce(grey.data(), 1, 1, 1, 0, 1, 1, 8), 1);
  // 12-bit samples above the depth are limited, not used as table indexes.
  std::vector<uint16_t> wide = {1000, 2000, 4000, 60000, 60000, 60000};
  EXPECT_EQ(DllAwbOnce(wide.data(), 2, 1, 0, 0, 1, 1, 12), 0);
  EXPECT_EQ(wide[0], 4000);
  EXPECT_EQ(wide[3], 4095);
}

TEST(CallerImages, FfcFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("pl_ffcfile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "f.ffc").string();
  std::vector<uint8_t> even(4 * 2, 50);
  const void* frames8[2] = {even.data(), even.data()};
  ASSERT_EQ(FfcFile(frames8, 2, 4, 2, 0, 8, path.c_str()), S_OK);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 25u + 8 * 4);
  EXPECT_EQ(bytes[0], 0xB8);
  EXPECT_EQ(bytes[25] | bytes[26] << 8, 4096);
  // A dark pixel in a bright 8-bit set: gain limited to 2^24 - 1.
  std::vector<uint8_t> dark(8, 255);
  dark[3] = 0;
  std::vector<const void*> d8(100, dark.data());
  ASSERT_EQ(FfcFile(d8.data(), 100, 4, 2, 0, 8, path.c_str()), S_OK);
  std::ifstream in2(path, std::ios::binary);
  bytes.assign((std::istreambuf_iterator<char>(in2)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes[25 + 12] | bytes[26 + 12] << 8 | bytes[27 + 12] << 16, 0xFFFFFF);
  // Blue sites all 0 under RGGB: bad data, no file.
  std::filesystem::remove(path);
  auto bayer = sim::FlatMosaic<uint8_t>(1, 4, 2, 100, 100, 0);
  const void* b8[1] = {bayer.data()};
  const uint32_t rggb = BayerFourCC(1);
  EXPECT_EQ(FfcFile(b8, 1, 4, 2, rggb, 8, path.c_str()), E_INVALIDARG);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Many 16-bit frames: per-pixel totals pass 32 bits.
  std::vector<uint16_t> bright(4, 65535);
  std::vector<const void*> many(65538, bright.data());
  ASSERT_EQ(FfcFile(many.data(), uint32_t(many.size()), 2, 2, 0, 16, path.c_str()), S_OK);
  std::ifstream in3(path, std::ios::binary);
  bytes.assign((std::istreambuf_iterator<char>(in3)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes[25] | bytes[26] << 8, 4096);
  std::filesystem::remove_all(dir);
}

TEST(Stages, DynamicDefectFilterOfGreyFrames) {
  // 5x5 frame of 100 with a dark pixel at (2, 2); T1 = 50 replaces it, T2 = 0 leaves bright ones.
  std::vector<uint8_t> f(8 * 5, 100);
  f[2 * 8 + 2] = 10;
  f[1 * 8 + 1] = 250;
  PlDynDefectMono<uint8_t>(f.data(), 5, 5, 50, 0);
  EXPECT_EQ(f[2 * 8 + 2], 100);
  EXPECT_EQ(f[1 * 8 + 1], 250);
  PlDynDefectMono<uint8_t>(f.data(), 5, 5, 0, 50);
  EXPECT_EQ(f[1 * 8 + 1], 100);
  EXPECT_EQ(f[0], 100);
}

TEST(Stages, VignetTableCoversEveryDistanceOfTheMap) {
  PlTestModel model;
  PlCallCounts c;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, 10, 10, 0, 0, &c)));
  std::vector<uint32_t> index;
  std::vector<double> table;
  pl->vignetAmount = 50;
  pl->vignetMidpoint = 0.1;
  PlBuildVignetMap(*pl, 10, 10, index, table);
  // Half diagonal 7.07: R = 7, while the corner lies at distance trunc(sqrt(50)) = 7.
  EXPECT_EQ(index[0], 7u);
  ASSERT_GT(table.size(), size_t(index[0]));
  EXPECT_DOUBLE_EQ(table[0], 1.0);
}

}  // namespace
