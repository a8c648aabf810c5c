// FITS in the astronomy edition's windows: a file opens the right way up, and a raw capture
// saved as FITS reads back as the frame it was.
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/browse/FitsIo.h"
#include "app/core/MetadataTable.h"
#include "app/shell/ImageOpening.h"
#include "app/view/OpenImageViews.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/ScopeView.h"
#include "app/view/StillCapture.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Each test starts with a shown main frame, a temporary profile and an empty directory. FITS files
// go through the program's own writer and reader, and some are also read directly with CFITSIO, so
// a mistake shared by writer and reader would still show.
class FitsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = MakeShownMainFrame(profile_, true);
    ASSERT_TRUE(frame_);
    SetMetadataTable(&table_);
  }
  void TearDown() override {
    // Views are closed and pending events run while the frame still exists; only then is it
    // destroyed.
    CloseAllFrames(frame_.get());
    PumpEvents();
    frame_.reset();
    // These globals outlive the fixture, while the frame, profile and table do not, so they are
    // cleared before the next test can follow a stale pointer.
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    Env().astronomy = false;
    SetMetadataTable(nullptr);
  }

  // The engine's raw image: bit count 3 x depth, rows padded to 4 bytes, FourCC in the
  // compression field; sample i of row r (bottom-up) is a function of both.
  static PackedDib* EngineRaw(int w, int h, unsigned depth, const char* code) {
    // One sample takes two bytes above 8 bits. With w = 7 and depth 12, a row is 14 bytes padded
    // to 16; with w = 5 and depth 8, it is 5 padded to 8.
    const size_t bytes = depth > 8 ? 2 : 1, stride = (size_t(w) * bytes + 3) & ~size_t(3);
    PackedDib* d = PackedDib::Allocate(40 + stride * size_t(h));
    d->biSize = 40;
    d->biWidth = w;
    d->biHeight = h;
    d->biPlanes = 1;
    // Depth 12 gives 36 and depth 8 gives 24. RawSample relies on this to recover the sample size.
    d->biBitCount = uint16_t(3 * depth);
    std::memcpy(&d->biCompression, code, 4);
    // Samples follow the 40-byte header directly, with no palette between. The cast matters
    // because adding 1 must step over exactly one BITMAPINFOHEADER.
    uint8_t* rows = reinterpret_cast<uint8_t*>(static_cast<BITMAPINFOHEADER*>(d) + 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The mask keeps the value within the depth. At 8 bits, x = 4, y = 3 gives 3481, stored as
        // 153.
        const uint16_t v = uint16_t((x * 97 + y * 1031) & ((1u << depth) - 1));
        if (bytes == 2) std::memcpy(rows + size_t(y) * stride + 2 * size_t(x), &v, 2);
        else rows[size_t(y) * stride + size_t(x)] = uint8_t(v);
      }
    // Padding bytes that must not reach the file.
    for (int y = 0; y < h; ++y)
      for (size_t p = size_t(w) * bytes; p < stride; ++p) rows[size_t(y) * stride + p] = 0xEE;
    // Ownership passes to the caller, who releases it with PackedDib::Free.
    return d;
  }
  // Row counts in storage order, so 0 is the bottom row. The stride must be computed as in
  // EngineRaw.
  static uint16_t RawSample(const PackedDib* d, int x, int row) {
    const size_t bytes = d->biBitCount > 24 ? 2 : 1, stride = (size_t(d->biWidth) * bytes + 3) & ~size_t(3);
    const uint8_t* rows = reinterpret_cast<const uint8_t*>(static_cast<const BITMAPINFOHEADER*>(d) + 1);
    if (bytes == 1) return rows[size_t(row) * stride + size_t(x)];
    uint16_t v;
    std::memcpy(&v, rows + size_t(row) * stride + 2 * size_t(x), 2);
    return v;
  }

  // Members are destroyed in reverse order, so the profile outlives the frame that was built on
  // it.
  TempProfile profile_;
  std::unique_ptr<CMainFrame> frame_;
  QTemporaryDir dir_;
  MetadataTable table_{true};
};

TEST_F(FitsWindowTest, AFitsFileOpensInAWindowTheRightWayUp) {
  PackedDib* image = PackedDib::Create(7, 5, 24);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      // One channel varies with x, one with y and one with both, so a flip, a mirror or a channel
      // swap changes the bytes.
      p[0] = uint8_t(x * 30), p[1] = uint8_t(y * 50), p[2] = uint8_t(200 - x - y);
    }
  // Parentheses have a meaning in CFITSIO's extended file name syntax, so this name only works if
  // it is taken literally.
  const QString path = dir_.filePath("m31(2).fits");
  ASSERT_EQ(WriteFitsImage(image, path, false, nullptr, kFitsRice, true, false), 0);
  ASSERT_TRUE(OpenImageFile(path));
  PumpEvents();
  ASSERT_FALSE(OpenImageViews().empty());
  const PackedDib* shown = OpenImageViews().back()->Image();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->biBitCount, 24);
  // Byte equality can be asked for because Rice coding is lossless on integer pixels.
  EXPECT_EQ(std::memcmp(shown->Bits(), image->Bits(), image->PixelBytes()), 0);
  PackedDib::Free(image);
}

TEST_F(FitsWindowTest, AMonochromeFitsFileSavedAgainStaysMonochrome) {
  // One grey plane of 16-bit samples, as a monochrome camera's frame is stored.
  std::vector<uint8_t> frame(40 + 6 * 4 * 2);
  BITMAPINFOHEADER h{};
  h.biSize = 40, h.biWidth = 6, h.biHeight = 4, h.biPlanes = 1, h.biBitCount = 16;
  std::memcpy(&h.biCompression, "YYYY", 4);
  std::memcpy(frame.data(), &h, 40);
  // The bytes run through the full range: the first sample is 0xC8, 0xED, or 0xEDC8 little-endian,
  // which is above the signed 16-bit maximum. Rows of 12 bytes need no padding.
  for (size_t i = 40; i < frame.size(); ++i) frame[i] = uint8_t(i * 37);
  const QString path = dir_.filePath("mono.fits");
  ASSERT_EQ(WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.data()), path, false, nullptr, kFitsNone, false),
            0);
  // Read before the view saves, since Save writes over this same path.
  PackedDib* before = ReadFitsImage(path);
  ASSERT_TRUE(before);
  ASSERT_TRUE(OpenImageFile(path));
  PumpEvents();
  ASSERT_FALSE(OpenImageViews().empty());
  CScopeView* view = OpenImageViews().back();
  ASSERT_TRUE(view->Save());
  fitsfile* f = nullptr;
  int s = 0, naxis = 0, bitpix = 0;
  // CFITSIO calls do nothing once the status is nonzero, so the single check after closing covers
  // the whole chain.
  fits_open_diskfile(&f, path.toUtf8().constData(), READONLY, &s);
  fits_get_img_dim(f, &naxis, &s);
  // This reports the stored BITPIX, so unsigned samples kept with a BZERO offset still give 16.
  fits_get_img_type(f, &bitpix, &s);
  fits_close_file(f, &s);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(naxis, 2) << "one plane, not three";
  EXPECT_EQ(bitpix, 16);
  PackedDib* after = ReadFitsImage(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(std::memcmp(after->Bits(), before->Bits(), before->PixelBytes()), 0);
  PackedDib::Free(after);
  PackedDib::Free(before);
}

TEST_F(FitsWindowTest, RawCapturesSavedAsFitsReadBackAsTheFrame) {
  CaptureMetadata md{};
  md.exposure = 2500;
  md.exposureScale = 1000;
  std::strcpy(md.model, "SimCam");
  md.frameNumber = 9;
  md.timestamp = 77;
  PackedDib* raw = EngineRaw(7, 4, 12, "YYYY");
  const QString path = dir_.filePath("cap.fit");
  ASSERT_TRUE(SaveRawCaptureAsFits(raw, &md, false, path));
  PackedDib* back = ReadFitsImage(path);
  ASSERT_TRUE(back);
  // The reader yields three 16-bit channels per pixel, hence 3 * x. Row(0) is the top and raw row
  // 0 the bottom, hence 3 - y. A 12-bit sample moves up 4 bits: x = 6, y = 0 is 3675 in the
  // capture and 58800 here.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 7; ++x)  // stretched to 16 bits by default
      ASSERT_EQ(reinterpret_cast<const uint16_t*>(back->Row(y))[3 * x], uint16_t(RawSample(raw, x, 3 - y) << 4));
  PackedDib::Free(back);
  {
    fitsfile* f = nullptr;
    int s = 0;
    fits_open_diskfile(&f, path.toUtf8().constData(), READONLY, &s);
    char model[FLEN_VALUE] = {};
    double exposure = 0;
    fits_read_key_str(f, "INSTRUME", model, nullptr, &s);
    fits_read_key_dbl(f, "EXPTIME", &exposure, nullptr, &s);
    EXPECT_EQ(s, 0);
    EXPECT_STREQ(model, "SimCam");
    // 2500 over a scale of 1000 is 2.5 seconds, which a double holds exactly.
    EXPECT_EQ(exposure, 2.5);
    fits_close_file(f, &s);
  }
  // Without the stretch setting the samples keep their depth.
  profile_->WriteInt("Settings", "FitsStretch", 0);
  ASSERT_TRUE(SaveRawCaptureAsFits(raw, &md, false, path));
  back = ReadFitsImage(path);
  ASSERT_TRUE(back);
  // The same top right sample now reads 3675, unshifted.
  EXPECT_EQ(reinterpret_cast<const uint16_t*>(back->Row(0))[3 * 6], RawSample(raw, 6, 3));
  PackedDib::Free(back);
  PackedDib::Free(raw);
  // An 8-bit Bayer capture (odd width, padded rows) is written row for row.
  raw = EngineRaw(5, 4, 8, "RGGB");
  ASSERT_TRUE(SaveRawCaptureAsFits(raw, &md, false, path));
  fitsfile* f = nullptr;
  int s = 0;
  fits_open_diskfile(&f, path.toUtf8().constData(), READONLY, &s);
  std::vector<uint8_t> samples(20);
  // FITS pixel coordinates start at 1. Reading 20 samples in one run crosses all four rows of 5,
  // so any padding byte in the file would shift the later ones.
  long first[2] = {1, 1};
  fits_read_pix(f, TBYTE, first, 20, nullptr, samples.data(), nullptr, &s);
  char type[FLEN_VALUE] = {};
  fits_read_key_str(f, "COLORTYP", type, nullptr, &s);
  fits_close_file(f, &s);
  EXPECT_EQ(s, 0);
  // The file starts with the last stored row. Reversing four rows of an RG, GB pattern puts a GB
  // row first, so RGGB has to be recorded as GBRG.
  EXPECT_STREQ(type, "GBRG");
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(samples[size_t(r) * 5 + size_t(x)], RawSample(raw, x, 3 - r));
  // A cancelled save dialog is no failure; no dialog is one.
  Capture().askRawSavePath = [](CScopeView*, FlorixOptions*) { return QString(); };
  // An empty path from the handler means the user cancelled, which must not be reported as an
  // error.
  EXPECT_TRUE(SaveRawCaptureAsFits(raw, &md, true, QString()));
  Capture().askRawSavePath = nullptr;
  // With no handler set there is no way to get a path, so the save returns false. Leaving the
  // handler null also keeps the lambda from reaching later tests.
  EXPECT_FALSE(SaveRawCaptureAsFits(raw, &md, true, QString()));
  PackedDib::Free(raw);
}

}  // namespace
