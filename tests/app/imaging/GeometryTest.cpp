#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "app/imaging/Geometry.h"
#include "platform/graventa/Graventa.h"
#include "tests/app/imaging/ImageBuilder.h"
#include "tests/app/imaging/OpenCvView.h"

using namespace imaging_test;

namespace {

struct Slot {
  PackedDib* p;
  explicit Slot(Dib d) : p(d.release()) {}
  ~Slot() { PackedDib::Free(p); }
};

TEST(Geometry, FlipsAndRightAnglesMatchOpenCv) {
  for (unsigned bits : {8u, 24u}) {
    Dib d = Random(13, 7, bits, bits);
    cv::Mat src = View(d.get()).clone();
    cv::Mat h, v;
    cv::flip(src, h, 1);
    cv::flip(src, v, 0);
    ASSERT_EQ(DibFlipHorizontal(d.get()), 1);
    EXPECT_EQ(cv::norm(View(d.get()), h, cv::NORM_INF), 0);
    ASSERT_EQ(DibFlipVertical(d.get()), 1);
    cv::Mat hv;
    cv::flip(h, hv, 0);
    EXPECT_EQ(cv::norm(View(d.get()), hv, cv::NORM_INF), 0);
    (void)v;
    // Clockwise on screen is counter-clockwise in the bottom-up stored order.
    const struct { int (*worker)(PackedDibSlot); int code; } turns[] = {
        {DibRotate90, cv::ROTATE_90_COUNTERCLOCKWISE}, {DibRotate180, cv::ROTATE_180}, {DibRotate270, cv::ROTATE_90_CLOCKWISE}};
    for (auto t : turns) {
      Slot s(Random(13, 7, bits, bits + 5));
      cv::Mat expect;
      cv::rotate(View(s.p), expect, t.code);
      ASSERT_EQ(t.worker(&s.p), 1);
      EXPECT_EQ(cv::norm(View(s.p), expect, cv::NORM_INF), 0) << t.code;
    }
  }
}

TEST(Geometry, PaletteFlipsRotationsAndCropAreBitExact) {
  // Mirroring a 4-bit image of odd width: the last pixel becomes the first.
  Dib f = Make(5, 1, 4, {1, 2, 3, 4, 5}, GreyTable(16));
  ASSERT_EQ(DibFlipHorizontal(f.get()), 1);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(At(f.get(), x, 0), uint32_t(5 - x));
  // A 1-bit rotation by 90 degrees against picture coordinates.
  std::vector<uint32_t> v;
  for (int i = 0; i < 11 * 3; ++i) v.push_back(uint32_t((i * 7) % 3 == 0));
  Slot r(Make(11, 3, 1, v, GreyTable(2)));
  Dib orig(PackedDib::Copy(r.p));
  ASSERT_EQ(DibRotate90(&r.p), 1);
  ASSERT_EQ(r.p->biWidth, 3);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 3; ++x) ASSERT_EQ(At(r.p, x, y), At(orig.get(), y, 2 - x)) << x << "," << y;
  // Cropping a 1-bit image at a left edge that is not a multiple of 8.
  std::vector<uint32_t> bitsv;
  for (int i = 0; i < 20 * 4; ++i) bitsv.push_back(uint32_t((i * 5 + i / 3) % 2));
  Slot c(Make(20, 4, 1, bitsv, GreyTable(2)));
  Dib c0(PackedDib::Copy(c.p));
  ASSERT_EQ(DibCrop(&c.p, RECT{3, 1, 11, 2}), 1);
  ASSERT_EQ(c.p->biWidth, 9);
  ASSERT_EQ(c.p->biHeight, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(At(c.p, x, y), At(c0.get(), x + 3, y + 1));
  // Deep colour and 32 bits crop; rectangles outside are refused.
  Slot d(Make(4, 3, 42, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(DibCrop(&d.p, RECT{1, 0, 2, 0}), 1);
  EXPECT_EQ(At(d.p, 0, 0, 0), 4u);
  Slot w(Make(4, 3, 32, {}));
  ASSERT_EQ(DibCrop(&w.p, RECT{0, 0, 1, 1}), 1);
  EXPECT_EQ(w.p->biWidth, 2);
  EXPECT_EQ(w.p->biBitCount, 32);
  EXPECT_EQ(DibCrop(&d.p, RECT{0, 0, 5, 0}), 0);
}

TEST(Geometry, RotationAnglesSizesAndFill) {
  Slot a(Random(20, 10, 24, 1));
  PackedDib* before = a.p;
  EXPECT_EQ(DibRotate(&a.p, 0, 0.005f), 0);
  EXPECT_EQ(DibRotate(&a.p, 0, 360.0f), 0);
  EXPECT_EQ(a.p, before);
  // 90.005 takes the exact path.
  Dib copy(PackedDib::Copy(a.p));
  Slot exact(Dib(PackedDib::Copy(a.p)));
  ASSERT_EQ(DibRotate(&a.p, 0, 90.005f), 1);
  ASSERT_EQ(DibRotate90(&exact.p), 1);
  EXPECT_TRUE(SamePixels(a.p, exact.p));
  // -90 interpolates; its width is the old height.
  Slot n(Dib(PackedDib::Copy(copy.get())));
  ASSERT_EQ(DibRotate(&n.p, 1, -90.0f), 1);
  EXPECT_EQ(n.p->biWidth, 10);
  // 45 degrees: (int)(0.7071 × (W + H) + 0.5) both ways, white corners.
  Slot r(Random(40, 20, 8, 3));
  ASSERT_EQ(DibRotate(&r.p, 0, 45.0f), 1);
  EXPECT_EQ(r.p->biWidth, int(0.70710678 * 60 + 0.5));
  EXPECT_EQ(r.p->biHeight, int(0.70710678 * 60 + 0.5));
  EXPECT_EQ(At(r.p, 0, 0), 255u);
  // 32-bit images turn and resize with their alpha: (int)(4 × (cos 30° + sin 30°) + 0.5) = 5.
  Slot w(Make(4, 4, 32, {}));
  ASSERT_EQ(DibRotate(&w.p, 0, 30.0f), 1);
  EXPECT_EQ(w.p->biWidth, 5);
  EXPECT_EQ(w.p->biBitCount, 32);
  ASSERT_EQ(DibResize(&w.p, 8, 8, 1), 1);
  EXPECT_EQ(w.p->biWidth, 8);
  EXPECT_EQ(w.p->biBitCount, 32);
}

TEST(Geometry, ResamplerWeightsAndPalettePath) {
  EXPECT_FLOAT_EQ(BicubicWeight(0), 1);
  EXPECT_FLOAT_EQ(BicubicWeight(1), 0);
  EXPECT_FLOAT_EQ(BicubicWeight(0.5f), 1 - 0.5f + 0.125f);
  EXPECT_FLOAT_EQ(BicubicWeight(-1.5f), 4 - 12 + 11.25f - 3.375f);
  EXPECT_FLOAT_EQ(BicubicWeight(2), 0);

  // An 8-bit grey image is interpolated through its table and gets nearest entries.
  std::vector<RGBQUAD> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = RGBQUAD{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i), 0};
  Slot g(Make(2, 1, 8, {0, 255}, table));  // white, black
  ASSERT_EQ(DibResize(&g.p, 4, 1, 1), 1);
  // x = 0, 0.5, 1, 1.5: the 2 × 2 block never starts past the second-last column while the
  // fraction stays that of the unlimited position, so x = 1 reads the first column again.
  EXPECT_EQ(At(g.p, 0, 0), 0u);
  EXPECT_EQ(At(g.p, 1, 0), 128u);
  EXPECT_EQ(At(g.p, 2, 0), 0u);
  EXPECT_EQ(At(g.p, 3, 0), 128u);
  EXPECT_EQ(DibResize(&g.p, 4, 1, 1), 0);  // same size
}

// Identity grey images skip the table search; each pixel must still be what the per-pixel
// resampler gives, for both kernels, shrinking and growing, and one-pixel-wide sources.
TEST(Geometry, IdentityGreyResizeMatchesThePerPixelResampler) {
  AtEachVectorLevel([&] {
    const struct { int w, h, nw, nh; } sizes[] = {{37, 23, 52, 11}, {37, 23, 11, 40}, {1, 5, 3, 7}, {64, 48, 48, 36}};
    for (int method : {1, 2}) {
      for (const auto& z : sizes) {
        Slot src(Random(z.w, z.h, 8, uint32_t(z.w * 31 + method)));
        Slot out(Random(z.w, z.h, 8, uint32_t(z.w * 31 + method)));
        ASSERT_EQ(DibResize(&out.p, z.nw, z.nh, method), 1);
        const float sx = float(z.w) / float(z.nw), sy = float(z.h) / float(z.nh);
        std::vector<uint8_t> row(size_t(z.nw));
        for (int i = 0; i < z.nh; ++i) {
          for (int j = 0; j < z.nw; ++j) DibResamplePixel(src.p, float(j) * sx, float(i) * sy, method != 1, row.data(), size_t(j));
          const uint8_t* got = out.p->Bits() + size_t(i) * out.p->Stride();
          ASSERT_EQ(std::vector<uint8_t>(got, got + z.nw), row) << method << " " << z.w << "x" << z.h << " row " << i;
          for (size_t k = size_t(z.nw); k < out.p->Stride(); ++k) ASSERT_EQ(got[k], 0) << "padding of row " << i;
        }
      }
    }
  });
}

TEST(Geometry, ResizeThroughTheLibrary) {
  Slot a(Random(31, 17, 24, 4));
  a.p->biXPelsPerMeter = 3780;
  a.p->biYPelsPerMeter = 1000;
  cv::Mat expect;
  cv::resize(View(a.p), expect, cv::Size(62, 9), 0, 0, cv::INTER_LINEAR);
  ASSERT_EQ(DibResize(&a.p, 62, 9, 1), 1);
  EXPECT_EQ(cv::norm(View(a.p), expect, cv::NORM_INF), 0);
  EXPECT_EQ(a.p->biXPelsPerMeter, 7560);
  EXPECT_EQ(a.p->biYPelsPerMeter, 529);  // 1000 × 9 / 17 rounded
  EXPECT_EQ(a.p->biSizeImage, a.p->PixelBytes());

  // Deep colour goes through the library with 16-bit samples.
  Slot d(Make(3, 2, 36, {4095, 0, 100, 4095, 0, 100, 4095, 0, 100, 4095, 0, 100, 4095, 0, 100, 4095, 0, 100}));
  ASSERT_EQ(DibResize(&d.p, 6, 4, -1), 1);
  EXPECT_EQ(d.p->biBitCount, 36);
  EXPECT_EQ(At(d.p, 5, 3, 0), 4095u);
  EXPECT_EQ(At(d.p, 2, 1, 2), 100u);
  // A method the library does not know: 24 bits fall back to the own resampler, deep colour fails.
  Slot d2(Make(3, 2, 36, {}));
  PackedDib* before = d2.p;
  EXPECT_EQ(DibResize(&d2.p, 6, 4, 7), 0);
  EXPECT_EQ(d2.p, before);
  Slot e(Random(5, 5, 24, 9));
  ASSERT_EQ(DibResize(&e.p, 7, 3, 7), 1);

  // Row padding is written as zero even where the heap hands back a used block of the same size
  // (a just-freed image of random bytes).
  const struct { int w, h; unsigned bits; int nw, nh, method; } padded[] = {
      {31, 17, 24, 62, 9, 1}, {5, 5, 24, 7, 3, 7}, {4, 3, 48, 7, 2, 2}};
  for (const auto& z : padded) {
    Slot image(z.bits == 24 ? Random(z.w, z.h, 24, 3) : Make(z.w, z.h, z.bits, std::vector<uint32_t>(size_t(z.w * z.h * 3), 999)));
    Dib used(PackedDib::Create(z.nw, z.nh, z.bits));
    std::memset(used->Bits(), 0xAB, used->PixelBytes());
    used.reset();
    ASSERT_EQ(DibResize(&image.p, z.nw, z.nh, z.method), 1);
    const size_t pixels = size_t(z.nw) * (z.bits == 24 ? 3 : 6);
    for (int y = 0; y < z.nh; ++y)
      for (size_t k = pixels; k < image.p->Stride(); ++k) ASSERT_EQ(image.p->Row(y)[k], 0) << z.bits << " row " << y;
  }

  // The library call itself: bad headers and methods are refused, never thrown.
  Dib src = Random(8, 8, 24, 1), dst = Random(4, 4, 24, 2), grey = Random(4, 4, 8, 2);
  EXPECT_EQ(graventa_resizeV1(src.get(), dst.get(), 3), 0);
  EXPECT_LT(graventa_resizeV1(src.get(), grey.get(), 3), 0);
  EXPECT_LT(graventa_resizeV1(src.get(), dst.get(), 0), 0);
  EXPECT_LT(graventa_resizeV1(nullptr, dst.get(), 1), 0);
}

// Whole resized blocks (header, pixels and row padding) through the library, pinned by digests of
// what the resize gives today: a speed change of the resize or of where its block comes from that
// alters one byte of any case fails here. Sizes shrink and grow, rows have padding, every method
// is taken, and deep colour too.
TEST(Geometry, ResizedBlocksKeepTheirPinnedBytes) {
  const auto digest = BlockDigest;
  const struct {
    int w, h;
    unsigned bits;
    int nw, nh, method;
    uint64_t digest;
  } cases[] = {
      {257, 131, 24, 193, 98, 1, 0x8d643890429b417c},   {640, 480, 24, 480, 360, 1, 0x5590be49a06d604b},
      {101, 67, 24, 250, 170, 1, 0x77021713c043bc50},   {300, 200, 24, 149, 101, -1, 0x57f7407db3036939},
      {300, 200, 24, 451, 303, -1, 0xf0a24a927a0efce0}, {120, 90, 24, 77, 55, 2, 0xbf8584bbd4f188a2},
      {120, 90, 24, 77, 55, 3, 0x9d03e17a1f6da531},     {120, 90, 24, 201, 41, 4, 0xd5aac076c13e537f},
      {1, 9, 24, 5, 3, 1, 0x0b57a3162a954d67},          {64, 48, 48, 47, 35, 1, 0xe5496118e015dea6},
      {64, 48, 48, 97, 71, 2, 0x82afb45580ef6dba},
      // A camera-sized result twice: the second may be handed the first's freed block with its
      // bytes, padding included.
      {1600, 1200, 24, 1999, 1500, 1, 0x5e35241c23af9352}, {1600, 1200, 24, 1999, 1500, 1, 0x5e35241c23af9352},
  };
  for (const auto& c : cases) {
    Slot image(Random(c.w, c.h, c.bits, uint32_t(c.w * 7 + c.nw)));
    image.p->biXPelsPerMeter = 3780;
    image.p->biYPelsPerMeter = 2834;
    ASSERT_EQ(DibResize(&image.p, c.nw, c.nh, c.method), 1);
    EXPECT_EQ(digest(image.p), c.digest) << c.w << "x" << c.h << "/" << c.bits << " to " << c.nw << "x" << c.nh
                                         << " method " << c.method << std::hex << ": 0x" << digest(image.p);
  }
}

}  // namespace

namespace {

// The 24-bit bilinear rotation runs without the per-pixel call; every pixel must still be what
// DibRotatePixel gives (and the fill where it gives nothing, row padding included), for several
// angles and odd sizes; 300 pixels make rows longer than one tile of columns.
TEST(Geometry, RotationMatchesThePerPixelFunction) {
  AtEachVectorLevel([&] {
    for (const float angle : {30.0f, -17.5f, 123.0f, 271.0f}) {
      for (const auto [w, h] : {std::pair{37, 23}, std::pair{1, 5}, std::pair{64, 3}, std::pair{300, 7}}) {
        for (int quality : {0, 1}) {
          Slot src(Random(w, h, 24, uint32_t(w * 7 + quality)));
          Slot out(Dib(PackedDib::Copy(src.p)));
          ASSERT_EQ(DibRotate(&out.p, quality, angle), 1);
          const double radians = double(angle - 360 * float(int64_t(angle) / 360)) / 180 * 3.14159265358979323846;
          const float c = float(std::cos(radians)), s = float(std::sin(radians));
          const int nw = out.p->biWidth, nh = out.p->biHeight;
          std::vector<uint8_t> row(out.p->Stride());
          for (int i = 0; i < nh; ++i) {
            std::fill(row.begin(), row.end(), 0xFF);
            for (int j = 0; j < nw; ++j) DibRotatePixel(src.p, nw, nh, c, s, size_t(i), size_t(j), quality != 0, row.data());
            const uint8_t* got = out.p->Bits() + size_t(i) * out.p->Stride();
            ASSERT_EQ(std::vector<uint8_t>(got, got + row.size()), row)
                << angle << " " << w << "x" << h << " quality " << quality << " row " << i;
          }
        }
      }
    }
  });
}

}  // namespace

namespace {

// The bicubic 24-bit rotation and the grey resampler pinned by digests of their whole blocks as
// they come out today, on a textured picture at one thread, every core and three threads, with
// each vector level: any change of their arithmetic, of the bands or of the fill fails here.
TEST(Geometry, RotationAndGreyResizeKeepTheirPinnedBytes) {
  const struct {
    int w, h;
    unsigned bits;
    float angle;  // rotation by this angle, or a resize to nw x nh when 0
    int quality, nw, nh;
    uint64_t digest;
  } cases[] = {
      {701, 433, 24, 30.0f, 1, 0, 0, 0xb85ab55a445ba258},  {333, 517, 24, -17.5f, 1, 0, 0, 0x40c896806005e223},
      {260, 190, 24, 123.0f, 1, 0, 0, 0xbadc3ade99ac75c5}, {300, 200, 24, 30.0f, 0, 0, 0, 0xdcf46fb464fb46e8},
      {640, 480, 8, 0, 1, 480, 360, 0xae39ae58092889d8},   {701, 433, 8, 0, 1, 1031, 617, 0x84e9b0200328682a},
      {640, 480, 8, 0, 0, 480, 360, 0xc7b4a01eb5fcac74},   {301, 203, 8, 0, 1, 77, 45, 0x27a1e41186eb6abe},
      {701, 433, 8, 33.0f, 1, 0, 0, 0x8ff649a33e24760a},
  };
  for (const auto& c : cases) {
    AtEachThreadCount([&] {
      AtEachVectorLevel([&] {
        Slot image(Textured(c.w, c.h, c.bits, uint32_t(c.w * 5 + c.h)));
        image.p->biXPelsPerMeter = 3780;
        ASSERT_EQ(c.angle != 0 ? DibRotate(&image.p, c.quality, c.angle) : DibResize(&image.p, c.nw, c.nh, c.quality),
                  1);
        EXPECT_EQ(BlockDigest(image.p), c.digest)
            << c.w << "x" << c.h << "/" << c.bits << " angle " << c.angle << " quality " << c.quality << " to "
            << c.nw << "x" << c.nh << std::hex << ": 0x" << BlockDigest(image.p);
      }, true);
    });
  }
}

}  // namespace
