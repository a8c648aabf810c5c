// The image library's filter calls on real packed bitmaps: the wrapped OpenCV filters give that
// call's bytes, the denoisers bring a noisy picture closer to the clean one, deep colour keeps
// its range, and refused or failing calls leave the pixels alone.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/florix/DibBlock.h"
#include "platform/graventa/TarskFilters.h"

namespace {

// Blocks from NewDib, AllocBlock and tarsk_decolor all end in FreeBlock, so one owner type serves
// for the three.
struct DibDeleter {
  void operator()(BITMAPINFOHEADER* h) const { florix::FreeBlock(h); }
};
using Dib = std::unique_ptr<BITMAPINFOHEADER, DibDeleter>;

// Samples per pixel: one for 8-bit and 16-bit grey, four for 32 bits, otherwise three. A 1-bit
// image also falls into the last group, but Make writes no samples for it.
int Channels(unsigned bits) { return bits == 8 || florix::IsGrey16Bits(bits) ? 1 : bits == 32 ? 4 : 3; }
// True when a sample takes two bytes. That includes 36-bit colour: its samples have 12 significant
// bits but are stored in 16, so a pixel takes 6 bytes.
bool Wide(unsigned bits) { return florix::IsDeepColourBits(bits) || florix::IsGrey16Bits(bits); }

// A picture whose sample (x, y, channel) is f(x, y, c); y counts from the top.
Dib Make(int w, int h, unsigned bits, const std::function<int(int, int, int)>& f) {
  Dib d(florix::NewDib(w, h, bits));
  const int ch = Channels(bits);
  // One-bit images have no byte per sample, so the loop is skipped and the block stays as NewDib
  // made it.
  for (int y = 0; y < h && bits >= 8; ++y) {
    uint8_t* row = florix::DibRow(d.get(), y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        const int v = f(x, y, c);
        if (Wide(bits)) {
          const uint16_t s = uint16_t(v);
          // The offset is counted in samples and then doubled: in a 48-bit row, x = 2 and c = 1
          // give (2 * 3 + 1) * 2 = 14. Copying through memcpy avoids a cast of the byte pointer.
          std::memcpy(row + (size_t(x) * ch + c) * 2, &s, 2);
        } else {
          // Values above 255 would wrap here, so a picture function for 8-bit samples has to stay
          // within 0 to 255.
          row[size_t(x) * ch + c] = uint8_t(v);
        }
      }
  }
  return d;
}

// Reads back what Make wrote, with the same offsets and the same row count from the top.
int Sample(const BITMAPINFOHEADER* d, int x, int y, int c) {
  const unsigned bits = d->biBitCount;
  const int ch = Channels(bits);
  const uint8_t* row = florix::DibRow(d, y);
  if (!Wide(bits)) return row[size_t(x) * ch + c];
  uint16_t s;
  std::memcpy(&s, row + (size_t(x) * ch + c) * 2, 2);
  return s;
}

// Starts at the header, so comparing two results also catches a changed header or colour table,
// not just changed pixels.
std::vector<uint8_t> Bytes(const BITMAPINFOHEADER* d) {
  const auto* p = reinterpret_cast<const uint8_t*>(d);
  return std::vector<uint8_t>(p, p + florix::BlockSize(d));
}

// An independent copy of the whole block, used where a test needs the input again after a filter
// has overwritten it in place.
Dib Clone(const BITMAPINFOHEADER* d) {
  const size_t n = florix::BlockSize(d);
  Dib c(static_cast<BITMAPINFOHEADER*>(florix::AllocBlock(n)));
  std::memcpy(c.get(), d, n);
  return c;
}

// The block's samples as OpenCV sees them in the same stored (bottom-up) order.
cv::Mat Samples(BITMAPINFOHEADER* d) {
  const unsigned bits = d->biBitCount;
  // The matrix wraps the block's own memory: writing to it changes the image, and it must not
  // outlive the block. The stride is passed because rows are padded; 61 pixels of 24 bits are 183
  // bytes in a row of 184.
  return cv::Mat(d->biHeight, d->biWidth, CV_MAKETYPE(Wide(bits) ? CV_16U : CV_8U, Channels(bits)), florix::DibBits(d),
                 florix::DibStride(d));
}

// A smooth scene with edges: gradients, a bright disc and a dark bar.
int Scene(int x, int y, int c) {
  // The later lines override the gradient inside the disc and the bar. At (63, 63, 2) the gradient
  // reaches 40 + 126 + 63 + 30 = 259, which the clamp brings down to 255.
  int v = 40 + x * 2 + y + c * 15;
  if ((x - 30) * (x - 30) + (y - 28) * (y - 28) < 150) v = 220 - c * 30;
  if (x > 8 && x < 16) v = 20 + c * 5;
  return std::clamp(v, 0, 255);
}

Dib Noisy(const BITMAPINFOHEADER* clean, double sigma) {
  Dib d = Clone(clean);
  cv::Mat s = Samples(d.get()), noise(s.size(), CV_MAKETYPE(CV_32F, s.channels()));
  // The fixed seed gives the same noise on each run, so the thresholds below do not depend on
  // chance.
  cv::RNG rng(12345);
  rng.fill(noise, cv::RNG::NORMAL, 0, sigma);
  // The sum is made in floating point because the noise has negative values that unsigned samples
  // cannot hold.
  cv::Mat f;
  s.convertTo(f, noise.type());
  f += noise;
  // Size and type already match, so convertTo writes into the block behind s instead of allocating
  // a new matrix. It rounds, and saturates at the ends of the sample type.
  f.convertTo(s, s.type());
  return d;
}

double Psnr(const BITMAPINFOHEADER* a, BITMAPINFOHEADER* b) {
  // The cast is there because Samples takes a non-const block; neither image is written. cv::PSNR
  // assumes a peak of 255 by default, so this suits 8-bit samples only.
  return cv::PSNR(Samples(const_cast<BITMAPINFOHEADER*>(a)), Samples(b));
}

}  // namespace

TEST(TarskFilters, WrappedCallsGiveTheOpenCvResultByteForByte) {
  struct Case {
    const char* name;
    unsigned bits;
    std::function<int(BITMAPINFOHEADER*)> call;
    std::function<void(const cv::Mat&, cv::Mat&)> peer;
  };
  // Each pair also pins the units of the arguments. For bilateral, 5 and 20 become a colour sigma
  // of 50 (times 10) and a spatial sigma of 2.0 (tenths). The CLAHE limit 25 means 2.5 on an 8 x 8
  // grid, and the last argument of the smoothing and detail calls is in hundredths, so 40 means
  // 0.4.
  const std::vector<Case> cases = {
      {"nlm grey", 8, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 9, 9, 7, 21); },
       [](const cv::Mat& s, cv::Mat& o) { cv::fastNlMeansDenoising(s, o, 9, 7, 21); }},
      {"nlm colour", 24, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 9, 9, 7, 21); },
       [](const cv::Mat& s, cv::Mat& o) { cv::fastNlMeansDenoisingColored(s, o, 9, 9, 7, 21); }},
      {"bilateral grey", 8, [](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 5, 20); },
       [](const cv::Mat& s, cv::Mat& o) { cv::bilateralFilter(s, o, -1, 50, 2.0); }},
      {"bilateral colour", 24, [](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 3, 35); },
       [](const cv::Mat& s, cv::Mat& o) { cv::bilateralFilter(s, o, -1, 30, 3.5); }},
      {"clahe grey", 8, [](BITMAPINFOHEADER* d) { return tarsk_clahe(d, 25); },
       [](const cv::Mat& s, cv::Mat& o) { cv::createCLAHE(2.5, cv::Size(8, 8))->apply(s, o); }},
      {"edge preserving recursive", 24, [](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 1, 60, 40); },
       [](const cv::Mat& s, cv::Mat& o) { cv::edgePreservingFilter(s, o, 1, 60, 0.4f); }},
      {"edge preserving normalised", 24,
       [](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 2, 30, 20); },
       [](const cv::Mat& s, cv::Mat& o) { cv::edgePreservingFilter(s, o, 2, 30, 0.2f); }},
      {"detail enhance", 24, [](BITMAPINFOHEADER* d) { return tarsk_detailenhance(d, 60, 40); },
       [](const cv::Mat& s, cv::Mat& o) { cv::detailEnhance(s, o, 60, 0.4f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 61 pixels wide, so 24-bit rows carry padding.
    Dib clean = Make(61, 47, c.bits, Scene);
    Dib image = Noisy(clean.get(), 12);
    Dib peer = Clone(image.get());
    cv::Mat expected;
    // OpenCV works on a clone, so peer keeps the noisy input for the last check. Both sides see
    // the rows in stored order, which matters for filters that depend on direction or tile
    // position.
    c.peer(Samples(peer.get()).clone(), expected);
    ASSERT_EQ(c.call(image.get()), 0);
    const cv::Mat got = Samples(image.get());
    // NORM_INF is the largest single difference, so 0 means that all samples agree. Row padding is
    // not compared.
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
    // Without this check, two calls that both left the picture as it was would pass.
    EXPECT_NE(cv::norm(got, Samples(peer.get()), cv::NORM_INF), 0.0) << "the filter changed nothing";
  }
}

TEST(TarskFilters, DecolorReturnsTheOpenCvGreyAsAnIdentityGreyImage) {
  Dib image = Make(37, 23, 24, Scene);
  const std::vector<uint8_t> before = Bytes(image.get());
  cv::Mat grey, boost;
  cv::decolor(Samples(image.get()).clone(), grey, boost);
  // Starts at a value other than 0, so the check below shows that the call wrote its status.
  int code = 1;
  Dib out(tarsk_decolor(image.get(), &code));
  ASSERT_TRUE(out);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out->biBitCount, 8);
  EXPECT_EQ(out->biWidth, 37);
  EXPECT_EQ(out->biHeight, 23);
  const RGBQUAD* t = florix::ColourTable(out.get());
  // With entry i equal to grey level i, a stored index is the grey value itself and can be
  // compared with OpenCV's output directly.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(t[i].rgbRed == i && t[i].rgbGreen == i && t[i].rgbBlue == i);
  EXPECT_EQ(cv::norm(Samples(out.get()), grey, cv::NORM_INF), 0.0);
  EXPECT_EQ(Bytes(image.get()), before);

  Dib grey8 = Make(8, 8, 8, Scene);
  // Back to 0, so that the negative code must come from this refusal and not from the earlier
  // call.
  code = 0;
  EXPECT_EQ(tarsk_decolor(grey8.get(), &code), nullptr);
  EXPECT_LT(code, 0);
}

TEST(TarskFilters, DenoisersBringANoisyPictureCloserToTheCleanOne) {
  struct Case {
    const char* name;
    unsigned bits;
    std::function<int(BITMAPINFOHEADER*)> call;
  };
  const std::vector<Case> cases = {
      {"nlm", 8, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 20, 20, 7, 21); }},
      {"nlm colour", 24, [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 20, 20, 7, 21); }},
      {"bm3d", 8, [](BITMAPINFOHEADER* d) { return tarsk_bm3d(d, 4, 8, 16); }},
      {"bm3d small block", 8, [](BITMAPINFOHEADER* d) { return tarsk_bm3d(d, 4, 4, 9); }},
      {"bilateral", 8, [](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 6, 15); }},
      {"awf", 8, [](BITMAPINFOHEADER* d) { return tarsk_awf(d); }},
      {"awf colour", 24, [](BITMAPINFOHEADER* d) { return tarsk_awf(d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dib clean = Make(64, 64, c.bits, Scene);
    Dib image = Noisy(clean.get(), 20);
    const double before = Psnr(clean.get(), image.get());
    ASSERT_EQ(c.call(image.get()), 0);
    const double after = Psnr(clean.get(), image.get());
    // One decibel means that the mean squared error falls by about a fifth. Noise of sigma 20
    // alone gives roughly 20 * log10(255 / 20) = 22 dB, so a denoiser has to reach about 23.
    EXPECT_GT(after, before + 1.0) << before << " dB -> " << after << " dB";
  }
}

TEST(TarskFilters, DeepColourAndWideGreyKeepTheirRange) {
  struct Case {
    const char* name;
    std::function<int(BITMAPINFOHEADER*)> call;
    bool colourOnly;
  };
  const std::vector<Case> cases = {
      {"bilateral", [](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 5, 20); }, false},
      {"awf", [](BITMAPINFOHEADER* d) { return tarsk_awf(d); }, false},
      {"clahe", [](BITMAPINFOHEADER* d) { return tarsk_clahe(d, 20); }, false},
      {"laplacian", [](BITMAPINFOHEADER* d) { return tarsk_laplaciansharp(d); }, false},
      {"unsharp", [](BITMAPINFOHEADER* d) { return tarsk_unsharp_mask(d, 2, 5, 4); }, false},
      {"llc", [](BITMAPINFOHEADER* d) { return tarsk_llc(d, 50); }, false},
      {"amsr", [](BITMAPINFOHEADER* d) { return tarsk_amsr(d); }, false},
      {"deinterlace", [](BITMAPINFOHEADER* d) { return tarsk_deinterlace(d); }, false},
      {"smooth recursive", [](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 1, 60, 40); }, true},
      {"smooth normalised", [](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 2, 60, 40); }, true},
      {"detail", [](BITMAPINFOHEADER* d) { return tarsk_detailenhance(d, 60, 40); }, true},
  };
  for (unsigned bits : {48u, 36u, 16u}) {
    // Stretches the 8-bit scene over the depth's range: 255 * 16 = 4080 fits into 12 bits, and 255
    // * 256 = 65280 into 16.
    const int scale = bits == 36 ? 16 : 256;
    for (const Case& c : cases) {
      if (c.colourOnly && bits == 16) continue;
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bits));
      Dib image = Noisy(Make(40, 33, bits, [&](int x, int y, int ch) { return Scene(x, y, ch) * scale; }).get(), 300);
      if (bits == 36) {
        cv::Mat s = Samples(image.get());
        // Noise can lift 4080 past 4095, and the conversion in Noisy saturates only at 65535. The
        // minimum is written through s into the image, so the filter gets valid 12-bit input.
        cv::min(s, 4095, s);  // 12 significant bits
      }
      const std::vector<uint8_t> before = Bytes(image.get());
      ASSERT_EQ(c.call(image.get()), 0);
      EXPECT_NE(Bytes(image.get()), before);
      double high = 0;
      // minMaxLoc needs a single channel to report positions and rejects nothing less than that
      // here, so reshape views all channels as one without copying.
      cv::minMaxLoc(Samples(image.get()).reshape(1), nullptr, &high);
      // A filter that worked in 8 bits and did not scale back would peak at 255 or below; the
      // limit of 2040 is well above that.
      EXPECT_GT(high, 255 * 8.0);
      EXPECT_LE(high, bits == 36 ? 4095.0 : 65535.0);
    }
  }
}

TEST(TarskFilters, ThirtyTwoBitImagesKeepTheirFourthByte) {
  // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
  // and the braced list needs a common one.
  for (auto call : {+[](BITMAPINFOHEADER* d) { return tarsk_laplaciansharp(d); },
                    +[](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 5, 20); },
                    +[](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 1, 60, 40); }}) {
    // The fourth byte differs from pixel to pixel, so filtering it like a colour, or filling it
    // with a constant, would show.
    Dib image = Make(20, 9, 32, [](int x, int y, int c) { return c == 3 ? (x * 7 + y) & 0xFF : Scene(x, y, c); });
    const std::vector<uint8_t> before = Bytes(image.get());
    ASSERT_EQ(call(image.get()), 0);
    bool colourChanged = false;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 20; ++x) {
        EXPECT_EQ(Sample(image.get(), x, y, 3), (x * 7 + y) & 0xFF);
        for (int c = 0; c < 3; ++c) colourChanged |= Sample(image.get(), x, y, c) != Scene(x, y, c);
      }
    EXPECT_TRUE(colourChanged);
    EXPECT_NE(Bytes(image.get()), before);
  }
}

TEST(TarskFilters, DeinterlaceRebuildsOddRowsFromTheirNeighbours) {
  // Even picture rows 100 + x + y, odd rows 0; the last of 8 rows is odd and copies row 6.
  Dib image = Make(5, 8, 24, [](int x, int y, int) { return y % 2 ? 0 : 100 + x + y; });
  ASSERT_EQ(tarsk_deinterlace(image.get()), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 5; ++x) {
      // For x = 0, row 3 becomes (102 + 104) / 2 = 103, which is also 100 + x + y. Untouched even
      // rows and rebuilt inner odd rows therefore share one formula, and only row 7 differs.
      int expected = 100 + x + y;
      if (y == 7) expected = 100 + x + 6;
      else if (y % 2) expected = 100 + x + y;  // mean of y - 1 and y + 1
      EXPECT_EQ(Sample(image.get(), x, y, 1), expected) << x << "," << y;
    }
}

TEST(TarskFilters, RefusedImagesAndArgumentsLeaveThePixelsAlone) {
  Dib palette = Make(16, 16, 8, Scene);
  // One entry with unequal components is enough to make the palette non-grey, though the pixels
  // stay the same.
  florix::ColourTable(palette.get())[3].rgbRed = 200;
  Dib colour = Make(16, 16, 24, Scene);
  Dib grey = Make(16, 16, 8, Scene);
  Dib mono = Make(16, 16, 1, [](int, int, int) { return 0; });
  Dib deep = Make(16, 16, 48, Scene);
  struct Case {
    const char* name;
    BITMAPINFOHEADER* image;
    std::function<int(BITMAPINFOHEADER*)> call;
  };
  const std::vector<Case> cases = {
      {"non-grey palette", palette.get(), [](BITMAPINFOHEADER* d) { return tarsk_awf(d); }},
      {"one bit", mono.get(), [](BITMAPINFOHEADER* d) { return tarsk_laplaciansharp(d); }},
      {"bm3d colour", colour.get(), [](BITMAPINFOHEADER* d) { return tarsk_bm3d(d, 2, 8, 16); }},
      {"bm3d block 6", grey.get(), [](BITMAPINFOHEADER* d) { return tarsk_bm3d(d, 2, 6, 16); }},
      {"nlm deep", deep.get(), [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 5, 5, 7, 21); }},
      {"nlm h 0", grey.get(), [](BITMAPINFOHEADER* d) { return tarsk_nlm(d, 0, 0, 7, 21); }},
      {"smooth grey", grey.get(), [](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 1, 60, 40); }},
      {"smooth kind 3", colour.get(), [](BITMAPINFOHEADER* d) { return tarsk_edgepreservingsmooth(d, 3, 60, 40); }},
      {"llc level 0", colour.get(), [](BITMAPINFOHEADER* d) { return tarsk_llc(d, 0); }},
      {"bilateral 0", colour.get(), [](BITMAPINFOHEADER* d) { return tarsk_bilateral(d, 0, 20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = Bytes(c.image);
    const int r = c.call(c.image);
    EXPECT_LT(r, 0);
    // Running out of memory would also give a negative code, but here the refusal has to come from
    // checking the image or the arguments.
    EXPECT_NE(r, E_OUTOFMEMORY);
    EXPECT_EQ(Bytes(c.image), before);
  }
  EXPECT_LT(tarsk_awf(nullptr), 0);
  // A header that claims more pixels than its block holds is refused before anything is read.
  colour->biHeight = 4000;
  // At 48 bytes a row the header now claims 192,000 bytes of pixels, while the block was allocated
  // for 16 rows, or 768.
  EXPECT_EQ(tarsk_laplaciansharp(colour.get()), E_INVALIDARG);
}

TEST(TarskFilters, ToneFiltersChangeThePictureTheWayTheyShould) {
  // CLAHE spreads a narrow histogram; LLC lifts a dark picture; the sharpeners raise local contrast.
  Dib flat = Make(64, 64, 8, [](int x, int y, int) { return 100 + (x + y) % 20; });
  double lowBefore, highBefore, low, high;
  cv::minMaxLoc(Samples(flat.get()), &lowBefore, &highBefore);
  ASSERT_EQ(tarsk_clahe(flat.get(), 40), 0);
  cv::minMaxLoc(Samples(flat.get()), &low, &high);
  // The input runs from 100 to 119, a spread of 19, so the result has to spread over more than 38
  // levels.
  EXPECT_GT(high - low, 2 * (highBefore - lowBefore));

  Dib dark = Make(32, 32, 24, [](int x, int, int) { return 20 + x; });
  // The three channels are equal, so the first one stands for the picture: 20 + 15.5 = 35.5 on
  // average, and the result must pass 45.5.
  const double meanBefore = cv::mean(Samples(dark.get()))[0];
  ASSERT_EQ(tarsk_llc(dark.get(), 50), 0);
  EXPECT_GT(cv::mean(Samples(dark.get()))[0], meanBefore + 10);

  for (auto sharpen : {+[](BITMAPINFOHEADER* d) { return tarsk_laplaciansharp(d); },
                       +[](BITMAPINFOHEADER* d) { return tarsk_unsharp_mask(d, 2, 1, 4); }}) {
    // The edge lies between columns 15 and 16. Sharpening overshoots on both sides of it, pushing
    // 80 lower and 160 higher, while column 2 lies in a flat area and must keep its exact value.
    Dib step = Make(32, 8, 8, [](int x, int, int) { return x < 16 ? 80 : 160; });
    ASSERT_EQ(sharpen(step.get()), 0);
    EXPECT_LT(Sample(step.get(), 15, 4, 0), 80);
    EXPECT_GT(Sample(step.get(), 16, 4, 0), 160);
    EXPECT_EQ(Sample(step.get(), 2, 4, 0), 80);
  }
}
