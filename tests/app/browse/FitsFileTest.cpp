// FITS files written and read through real files: round trips pixel for pixel, the header
// keys, literal file names, safe replacement and refusals of bad files.
#include "TestPaths.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "app/browse/FitsIo.h"
#include "tests/MemoryCap.h"
#include "app/core/MetadataTable.h"
#include "app/shell/LibraryBinding.h"
#include "platform/florix/DibBlock.h"
#include "tests/app/imaging/ImageBuilder.h"

namespace {

constexpr uint32_t FourCC(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

using DeBayerFn = void (*)(unsigned, int, int, const void*, void*, unsigned char, unsigned char);

// The camera library's demosaic, as the application binds it at start-up.
DeBayerFn Demosaic() {
  static void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  return lib ? reinterpret_cast<DeBayerFn>(dlsym(lib, "Nembra_deBayerV2")) : nullptr;
}

using imaging_test::Dib;

// An image whose every sample differs by position and channel, so flips and swaps show.
Dib MakeImage(int w, int h, unsigned bits) {
  Dib d(PackedDib::Create(w, h, bits));
  const unsigned depth = bits == 8 || bits == 24 ? 8 : bits / 3;
  const uint32_t mask = (1u << depth) - 1;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = d->Row(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < (bits == 8 ? 1 : 3); ++c) {
        const uint32_t v = (uint32_t(x) * 7 + uint32_t(y) * 131 + uint32_t(c) * 1009 + 3) & mask;
        if (bits <= 24)
          row[(bits == 8 ? 1 : 3) * x + c] = uint8_t(v);
        else
          reinterpret_cast<uint16_t*>(row)[3 * x + c] = uint16_t(v);
      }
  }
  return d;
}

// A raw frame: header, then bottom-up rows without padding.
std::vector<uint8_t> MakeRaw(int w, int h, unsigned depth, const char* code) {
  const size_t bytes = depth > 8 ? 2 : 1;
  std::vector<uint8_t> f(sizeof(BITMAPINFOHEADER) + size_t(w) * h * bytes);
  BITMAPINFOHEADER hd{};
  hd.biSize = 40;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = uint16_t(depth);
  hd.biCompression = FourCC(code);
  std::memcpy(f.data(), &hd, sizeof hd);
  const uint32_t mask = (1u << depth) - 1;
  for (int i = 0; i < w * h; ++i) {
    const uint32_t v = (uint32_t(i) * 2654435761u >> 7) & mask;
    if (bytes == 2) {
      const uint16_t s = uint16_t(i == 0 ? mask : v);  // the first sample at full scale
      std::memcpy(f.data() + 40 + 2 * size_t(i), &s, 2);
    } else {
      f[40 + size_t(i)] = uint8_t(v);
    }
  }
  return f;
}

uint32_t Sample(const PackedDib* d, int x, int y, int c) {
  const uint8_t* row = d->Row(y);
  if (d->biBitCount == 24) return row[3 * x + c];
  return reinterpret_cast<const uint16_t*>(row)[3 * x + c];
}

// Reads the header keys of a file with CFITSIO itself (primary or first image HDU).
struct Keys {
  explicit Keys(const QString& path) {
    fits_open_image(&f, QFile::encodeName(path).constData(), READONLY, &status);
  }
  ~Keys() {
    int s = 0;
    if (f) fits_close_file(f, &s);
  }
  bool Has(const char* key) {
    char card[FLEN_CARD];
    int s = 0;
    return fits_read_card(f, key, card, &s) == 0;
  }
  std::string Str(const char* key) {
    char v[FLEN_VALUE] = {};
    int s = 0;
    fits_read_key_str(f, key, v, nullptr, &s);
    return s ? "<missing>" : v;
  }
  double Num(const char* key) {
    double v = -1;
    int s = 0;
    fits_read_key_dbl(f, key, &v, nullptr, &s);
    return s ? -1 : v;
  }
  fitsfile* f = nullptr;
  int status = 0;
};

std::vector<QString> FilesIn(const QString& dir) {
  std::vector<QString> out;
  for (const QString& n : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) out.push_back(n);
  return out;
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FitsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMetadataTable(&table_);
    SetFitsDemosaic(reinterpret_cast<KestrixApi::DeBayer>(reinterpret_cast<void*>(Demosaic())));
    SetFitsIdentity("Quarvel", "");
  }
  void TearDown() override {
    SetMetadataTable(nullptr);
    SetFitsDemosaic(nullptr);
  }
  QString Path(const char* name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
  MetadataTable table_{true};  // astronomy: every item on
};

TEST_F(FitsFileTest, ImagesRoundTripPixelForPixelWithEveryCompression) {
  for (unsigned bits : {8u, 24u, 30u, 33u, 36u, 42u, 48u})
    for (int compression : {kFitsNone, kFitsRice, kFitsHCompress, kFitsGzip}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, compression " << compression);
      Dib in = MakeImage(37, 23, bits);
      const QString path = Path("round.fits");
      ASSERT_EQ(WriteFitsImage(in.get(), path, false, nullptr, compression, true, false), 0);
      Dib out(ReadFitsImage(path));
      ASSERT_TRUE(out);
      EXPECT_EQ(out->biWidth, 37);
      EXPECT_EQ(out->biHeight, 23);
      EXPECT_EQ(out->biBitCount, bits == 8 ? 24 : bits);
      bool same = true;
      for (int y = 0; y < 23 && same; ++y)
        for (int x = 0; x < 37 && same; ++x)
          for (int c = 0; c < 3 && same; ++c) {
            const uint32_t want = bits == 8 ? in->Row(y)[x] : Sample(in.get(), x, y, c);
            same = Sample(out.get(), x, y, c) == want;
            if (!same) ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c;
          }
      Keys k(path);
      EXPECT_EQ(k.Str("COLORTYP"), bits == 8 ? "<missing>" : "RGB");
      EXPECT_EQ(k.Num("BITDEPTH"), bits > 24 ? double(bits) : -1.0);
      if (compression == kFitsNone && bits > 24) {
        EXPECT_EQ(k.Num("BZERO"), 32768.0);
      }
    }
}

TEST_F(FitsFileTest, CompressedFilesAreReadableByCfitsiosOwnTools) {
  ASSERT_EQ(std::system("command -v funpack >/dev/null && command -v imcopy >/dev/null"), 0)
      << "CFITSIO's tools (libcfitsio-bin) are missing";
  Dib colour = MakeImage(40, 30, 48), grey = MakeImage(33, 21, 8);
  std::vector<uint8_t> raw = MakeRaw(24, 14, 12, "BGGR");
  const auto* frame = reinterpret_cast<const BITMAPINFOHEADER*>(raw.data());
  const QByteArray c = QFile::encodeName(Path("c.fits")), plain = QFile::encodeName(Path("plain.fits"));
  for (int kind = 0; kind < 3; ++kind)
    for (int compression : {kFitsNone, kFitsRice, kFitsHCompress, kFitsGzip}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", compression " << compression);
      const int rc = kind == 0   ? WriteFitsImage(colour.get(), Path("c.fits"), false, nullptr, compression, true, false)
                     : kind == 1 ? WriteFitsImage(grey.get(), Path("c.fits"), false, nullptr, compression, true, false)
                                 : WriteFitsRaw(frame, Path("c.fits"), false, nullptr, compression, false);
      ASSERT_EQ(rc, 0);
      QFile::remove(Path("plain.fits"));
      // The tool takes the file as it is and writes it uncompressed; ours must read that alike.
      const QByteArray cmd = (compression == kFitsNone ? "imcopy " + c + " " + plain : "funpack -O " + plain + " " + c) +
                             " >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.constData()), 0);
      Dib ours(ReadFitsImage(Path("c.fits"))), theirs(ReadFitsImage(Path("plain.fits")));
      ASSERT_TRUE(ours);
      ASSERT_TRUE(theirs);
      ASSERT_EQ(theirs->biBitCount, ours->biBitCount);
      EXPECT_EQ(std::memcmp(theirs->Bits(), ours->Bits(), ours->PixelBytes()), 0);
      if (kind == 0) {
        EXPECT_EQ(std::memcmp(ours->Bits(), colour->Bits(), colour->PixelBytes()), 0);
      }
    }
}

TEST_F(FitsFileTest, RawFramesKeepTheirRowsDepthAndMosaic) {
  struct Case {
    unsigned depth;
    const char* code;
    bool stretch;
  } cases[] = {{8, "YYYY", true},  {12, "YYYY", true},  {12, "YYYY", false}, {16, "YYYY", true},
               {12, "RGGB", false}, {12, "GRBG", true}, {8, "GBRG", true},    {16, "BGGR", false}};
  ASSERT_NE(Demosaic(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " " << c.code << " stretch " << c.stretch);
    const int w = 16, h = 10;
    std::vector<uint8_t> frame = MakeRaw(w, h, c.depth, c.code);
    const QString path = Path("raw.fits");
    ASSERT_EQ(WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.data()), path, false, nullptr, kFitsNone,
                           c.stretch),
              0);
    const bool wide = c.depth > 8, shifted = wide && c.depth < 16 && c.stretch;
    const bool bayer = std::strcmp(c.code, "YYYY") != 0;
    {
      Keys k(path);
      EXPECT_EQ(k.Num("BITDEPTH"), wide && c.depth < 16 && !c.stretch ? double(c.depth) : -1.0);
      EXPECT_EQ(k.Has("COLORTYP"), bayer);
      EXPECT_EQ(k.Has("BAYERPAT"), bayer);
      EXPECT_EQ(k.Has("BAYOFFX"), bayer);
      // The frame's first sample (full scale) is on the bottom row: the last FITS row.
      long first[2] = {1, h};
      uint16_t v = 0;
      int s = 0;
      fits_read_pix(k.f, TUSHORT, first, 1, nullptr, &v, nullptr, &s);
      if (wide) {
        EXPECT_EQ(v, shifted ? 65520 : (1u << c.depth) - 1);
      }
    }
    Dib out(ReadFitsImage(path));
    ASSERT_TRUE(out);
    std::vector<uint8_t> samples(frame.begin() + 40, frame.end());
    if (shifted)
      for (size_t i = 0; i < samples.size() / 2; ++i) {
        uint16_t s;
        std::memcpy(&s, &samples[2 * i], 2);
        s = uint16_t(s << (16 - c.depth));
        std::memcpy(&samples[2 * i], &s, 2);
      }
    if (bayer) {
      // Exactly what the live pipeline makes of the same frame.
      const unsigned depth = !wide ? 8 : shifted ? 16 : c.depth;
      Dib want(PackedDib::Create(w, h, wide ? 48 : 24));
      Demosaic()(FourCC(c.code), w, h, samples.data(), want->Bits(), uint8_t(depth), wide ? 48 : 24);
      EXPECT_EQ(std::memcmp(out->Bits(), want->Bits(), want->PixelBytes()), 0);
      EXPECT_EQ(out->biBitCount, wide && !shifted && c.depth < 16 ? 3 * c.depth : wide ? 48u : 24u);
    } else {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(h - 1 - y) * w + size_t(x);  // picture row y is buffer row h-1-y
          const uint32_t want = wide ? uint32_t(samples[2 * i] | samples[2 * i + 1] << 8) : samples[i];
          ASSERT_EQ(Sample(out.get(), x, y, 0), want) << x << "," << y;
          ASSERT_EQ(Sample(out.get(), x, y, 2), want);
        }
    }
  }
}

TEST_F(FitsFileTest, GreyColourImageBecomesMonochromeWhenAsked) {
  Dib in = MakeImage(9, 7, 36);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(in->Row(y)) + 3 * x;
      p[1] = p[2] = p[0];
    }
  ASSERT_EQ(WriteFitsImage(in.get(), Path("g.fits"), false, nullptr, kFitsNone, false, true), 0);
  {
    Keys k(Path("g.fits"));
    int naxis = 0, s = 0;
    fits_get_img_dim(k.f, &naxis, &s);
    EXPECT_EQ(naxis, 2);
    EXPECT_EQ(k.Num("BITDEPTH"), 12.0);
  }
  Dib out(ReadFitsImage(Path("g.fits")));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->biBitCount, 48);  // monochrome files keep their samples as they are
  EXPECT_EQ(std::memcmp(out->Bits(), in->Bits(), in->PixelBytes()), 0);
}

TEST_F(FitsFileTest, HeaderKeysFollowTheMetadataSwitches) {
  FitsCaptureInfo info;
  info.gain = 120;
  info.model = "Cam-7";
  info.pixelWidth = 3.75f;
  info.pixelHeight = 2.5f;
  info.binning = 2;
  info.dateObs = "2026-01-02T03:04:05";
  info.dateFile = "2026-01-02T03:04:06";
  info.object = "Beob\xc3\xa4" "chter";  // non-ASCII: CFITSIO writes blanks for those bytes
  info.ccdTemp = "-10.5";
  info.setTemp = "-10";
  info.imageType = "Light Frame";
  info.timestamp = 1234567890123;
  info.sequence = 42;
  info.exposure = 0.25;
  table_.SetItem("exptime", false);
  table_.SetItem("ybinning", false);
  SetFitsIdentity("Quarvel", "2.1");
  Dib in = MakeImage(8, 8, 24);
  ASSERT_EQ(WriteFitsImage(in.get(), Path("k.fits"), true, &info, kFitsNone, true, false), 0);
  Keys k(Path("k.fits"));
  EXPECT_FALSE(k.Has("EXPTIME"));
  EXPECT_EQ(k.Num("EXPOSURE"), 0.25);
  EXPECT_EQ(k.Num("GAIN"), 120);
  EXPECT_FLOAT_EQ(float(k.Num("XPIXSZ")), 3.75f);
  EXPECT_FLOAT_EQ(float(k.Num("YPIXSZ")), 2.5f);
  EXPECT_EQ(k.Num("XBINNING"), 2);
  EXPECT_FALSE(k.Has("YBINNING"));
  EXPECT_EQ(k.Str("INSTRUME"), "Cam-7");
  EXPECT_EQ(k.Str("OBJECT"), "Beob  chter");
  EXPECT_EQ(k.Str("DATE-OBS"), "2026-01-02T03:04:05");
  EXPECT_EQ(k.Str("DATE"), "2026-01-02T03:04:06");
  EXPECT_EQ(k.Num("CCD-TEMP"), -10.5);
  EXPECT_EQ(k.Num("SET-TEMP"), -10);
  EXPECT_EQ(k.Str("IMAGETYP"), "Light Frame");
  EXPECT_EQ(k.Str("CREATOR"), "Quarvel V2.1.20417.20261130");
  EXPECT_EQ(k.Str("PROGRAM"), "Quarvel V2.1.20417.20261130");
  EXPECT_EQ(k.Str("SWCREATE"), "Quarvel V2.1.20417.20261130");
  EXPECT_EQ(k.Num("TIMESTAM"), 1234567890123.0);
  EXPECT_EQ(k.Num("SEQUENCE"), 42);
  SetFitsIdentity("Quarvel", "");
  const FitsCaptureInfo empty;
  ASSERT_EQ(WriteFitsImage(in.get(), Path("k2.fits"), true, &empty, kFitsNone, true, false), 0);
  Keys k2(Path("k2.fits"));
  EXPECT_EQ(k2.Str("CREATOR"), "Quarvel V4.12.20417.20261130");
  EXPECT_FALSE(k2.Has("GAIN"));
  EXPECT_FALSE(k2.Has("TIMESTAM"));
  EXPECT_FALSE(k2.Has("OBJECT"));
  // The application's own version text already ends in the build number: it is there once.
  SetFitsIdentity("Quarvel", "4.12.20417.20261130");
  ASSERT_EQ(WriteFitsImage(in.get(), Path("k3.fits"), true, &empty, kFitsNone, true, false), 0);
  Keys k3(Path("k3.fits"));
  for (const char* key : {"CREATOR", "PROGRAM", "SWCREATE"}) EXPECT_EQ(k3.Str(key), "Quarvel V4.12.20417.20261130") << key;
  SetFitsIdentity("Quarvel", "");
}

// The user's metadata items follow the capture information: coordinates through the parser (a
// rejected one is left out, the rest still written), reals as numbers, the user's own keys by
// their type, switched-off or empty ones not at all.
TEST_F(FitsFileTest, MetadataItemsBecomeHeaderKeysByTheirType) {
  table_.SetItem("latitude", true, "45.5S");
  table_.SetItem("longitude", true, "12.30.00E");
  table_.SetItem("focal", true, "800.5");
  table_.SetItem("sitelat", true, "Hill top");
  table_.SetItem("aptdia", false, "200");
  table_.SetItem("airmass", true, "");
  ASSERT_TRUE(table_.AddCustomFitsKey("FRAMES", "12abc", "int", true));
  ASSERT_TRUE(table_.AddCustomFitsKey("SEEING", "1.75", "real", true));
  ASSERT_TRUE(table_.AddCustomFitsKey("GUIDER", "Ann", "str", true));
  ASSERT_TRUE(table_.AddCustomFitsKey("FILTERX", "Ha", "str", false));
  FitsCaptureInfo info;
  info.model = "Cam-7";
  Dib in = MakeImage(8, 8, 24);
  ASSERT_EQ(WriteFitsImage(in.get(), Path("m.fits"), true, &info, kFitsNone, true, false), 0);
  {
    Keys k(Path("m.fits"));
    EXPECT_EQ(k.Num("LATITUDE"), -45.5);
    EXPECT_EQ(k.Num("LONGITUD"), 12.5);
    EXPECT_EQ(k.Num("FOCALLEN"), 800.5);
    EXPECT_EQ(k.Str("SITELAT"), "Hill top");
    EXPECT_FALSE(k.Has("APTDIA"));
    EXPECT_FALSE(k.Has("AIRMASS"));
    EXPECT_EQ(k.Num("FRAMES"), 12);
    EXPECT_EQ(k.Num("SEEING"), 1.75);
    EXPECT_EQ(k.Str("GUIDER"), "Ann");
    EXPECT_FALSE(k.Has("FILTERX"));
    EXPECT_EQ(k.Str("INSTRUME"), "Cam-7");
  }
  // A latitude the parser rejects ("E" is no latitude's hemisphere) is left out; the rest stay.
  table_.SetItem("latitude", true, "45.5E");
  ASSERT_EQ(WriteFitsImage(in.get(), Path("m2.fits"), true, &info, kFitsNone, true, false), 0);
  Keys k2(Path("m2.fits"));
  EXPECT_FALSE(k2.Has("LATITUDE"));
  EXPECT_EQ(k2.Num("LONGITUD"), 12.5);
  EXPECT_EQ(k2.Num("FRAMES"), 12);
  // Without writeKeys no item goes either.
  ASSERT_EQ(WriteFitsImage(in.get(), Path("m3.fits"), false, &info, kFitsNone, true, false), 0);
  Keys k3(Path("m3.fits"));
  EXPECT_FALSE(k3.Has("LONGITUD"));
  EXPECT_FALSE(k3.Has("OBSERVER"));
}

TEST_F(FitsFileTest, NamesAreTakenLiterally) {
  struct InFolder {
    QString old = QDir::currentPath();
    ~InFolder() { QDir::setCurrent(old); }
  } restore;
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  ASSERT_TRUE(QDir().mkdir("mem:"));
  Dib in = MakeImage(6, 5, 24);
  for (const char* name : {"night(1).fits", "a[1].fits", "!bang.fits", "plus+1.fits", "-", "mem://x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteFitsImage(in.get(), name, false, nullptr, kFitsNone, true, false), 0);
    Dib out(ReadFitsImage(name));
    ASSERT_TRUE(out);
    EXPECT_EQ(std::memcmp(out->Bits(), in->Bits(), in->PixelBytes()), 0);
    // Writing again replaces the file under the same name.
    EXPECT_EQ(WriteFitsImage(in.get(), name, false, nullptr, kFitsRice, true, false), 0);
  }
  const std::vector<QString> files = FilesIn(dir_.path());
  EXPECT_EQ(files, (std::vector<QString>{"!bang.fits", "-", "a[1].fits", "night(1).fits", "plus+1.fits"}));
  EXPECT_EQ(FilesIn(dir_.filePath("mem:")), std::vector<QString>{"x"});
}

TEST_F(FitsFileTest, FailedWritesKeepTheOldFileAndTouchNothing) {
  const QString target = Path("keep.fits");
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old contents");
  }
  // H-compress refuses images smaller than 4 pixels across.
  Dib small = MakeImage(5, 3, 24);
  EXPECT_EQ(WriteFitsImage(small.get(), target, false, nullptr, kFitsHCompress, true, false), 413);
  Dib deep32(PackedDib::Create(4, 4, 32));
  EXPECT_EQ(WriteFitsImage(deep32.get(), target, false, nullptr, kFitsNone, true, false), E_NOTIMPL);
  Dib palette = MakeImage(4, 4, 8);
  palette->Table()[3].rgbRed = 200;
  EXPECT_EQ(WriteFitsImage(palette.get(), target, false, nullptr, kFitsNone, true, false), E_NOTIMPL);
  EXPECT_EQ(FileBytes(target), QByteArray("old contents"));
  EXPECT_EQ(WriteFitsImage(deep32.get(), Path("never.fits"), false, nullptr, kFitsNone, true, false), E_NOTIMPL);
  // A target that cannot be replaced (a folder with a file in it) is a failure, not success.
  ASSERT_TRUE(QDir(dir_.path()).mkpath("folder.fits/inner"));
  EXPECT_EQ(WriteFitsImage(small.get(), Path("folder.fits"), false, nullptr, kFitsNone, true, false),
            kFitsRenameFailed);
  EXPECT_EQ(FilesIn(dir_.path()), std::vector<QString>{"keep.fits"});
}

// A FITS file made with CFITSIO directly, for the reader's refusals and edge cases.
QString MakeFile(const QString& path, int bitpix, std::vector<long> axes, const char* colorType = nullptr,
                 long bitDepth = 0) {
  QFile::remove(path);
  fitsfile* f = nullptr;
  int s = 0;
  fits_create_diskfile(&f, QFile::encodeName(path).constData(), &s);
  fits_create_img(f, bitpix, int(axes.size()), axes.data(), &s);
  long n = 1;
  for (long a : axes) n *= a;
  std::vector<double> data(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) data[size_t(i)] = double(i % 200);
  fits_write_img(f, TDOUBLE, 1, n, data.data(), &s);
  if (colorType) fits_write_key(f, TSTRING, "COLORTYP", const_cast<char*>(colorType), "", &s);
  if (bitDepth) fits_write_key(f, TLONG, "BITDEPTH", &bitDepth, "", &s);
  fits_close_file(f, &s);
  EXPECT_EQ(s, 0);
  return path;
}

TEST_F(FitsFileTest, BadFilesAreRefusedWithoutHarm) {
  EXPECT_FALSE(Dib(ReadFitsImage(MakeFile(Path("f32.fits"), FLOAT_IMG, {4, 4}))));
  EXPECT_FALSE(Dib(ReadFitsImage(MakeFile(Path("l32.fits"), LONG_IMG, {4, 4}))));
  EXPECT_FALSE(Dib(ReadFitsImage(MakeFile(Path("n1.fits"), BYTE_IMG, {16}))));
  EXPECT_FALSE(Dib(ReadFitsImage(MakeFile(Path("n34.fits"), BYTE_IMG, {4, 4, 4}))));
  EXPECT_FALSE(Dib(ReadFitsImage(Path("missing.fits"))));
  // Truncated: the header promises more data than the file holds.
  Dib in = MakeImage(64, 48, 48);
  ASSERT_EQ(WriteFitsImage(in.get(), Path("t.fits"), false, nullptr, kFitsNone, true, false), 0);
  QByteArray whole = FileBytes(Path("t.fits"));
  {
    QFile f(Path("t.fits"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(whole.left(whole.size() / 2));
  }
  EXPECT_FALSE(Dib(ReadFitsImage(Path("t.fits"))));
  EXPECT_FALSE(Dib(ReadFitsImage(whole.constData(), size_t(whole.size() / 2))));
  // A 3 KB file whose header claims 100000 x 100000 pixels: refused before any allocation.
  QByteArray header;
  for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                   16",
                           "NAXIS   =                    2", "NAXIS1  =               100000",
                           "NAXIS2  =               100000", "END"})
    header += QByteArray(card).leftJustified(80, ' ');
  header = header.leftJustified(2880, ' ') + QByteArray(200, '\0');
  EXPECT_FALSE(Dib(ReadFitsImage(header.constData(), size_t(header.size()))));
  // The same through the memory reader, whole: it reads.
  Dib viaMemory(ReadFitsImage(whole.constData(), size_t(whole.size())));
  ASSERT_TRUE(viaMemory);
  EXPECT_EQ(std::memcmp(viaMemory->Bits(), in->Bits(), in->PixelBytes()), 0);
}

// The bytes with the value field (from `column`, 11 or 10, to 80) of the first card of key after
// the primary header replaced; empty when there is no such card.
QByteArray WithExtensionValue(QByteArray bytes, const char* key, const QByteArray& value, int column = 11) {
  const QByteArray name = QByteArray(key).leftJustified(8, ' ');
  for (qsizetype at = 2880; at + 80 <= bytes.size(); at += 80)
    if (bytes.mid(at, 8) == name && bytes.mid(at + 8, 2) == "= ") {
      bytes.replace(at + column - 1, 81 - column, value.leftJustified(81 - column, ' ', true));
      return bytes;
    }
  return {};
}

TEST_F(FitsFileTest, CompressedHeadersThatWouldAbortTheLibraryAreRefused) {
  // CFITSIO 4.2 ends the whole program on these values of a compressed image's table header:
  // its parse error message overflows, it divides by a zero size, or its H-compress decoder
  // writes a stream's own tile size into a smaller tile. The reader must refuse them first.
  // Values it parses well still read.
  Dib in = MakeImage(64, 48, 48);
  const QByteArray xs(70, 'X');
  const struct {
    const char* what;
    int compression;
    const char* key;
    QByteArray value;
    bool reads;
    int column = 11;
  } cases[] = {
      {"width as long text", kFitsRice, "ZNAXIS1", xs, false},
      {"width as 0xFF bytes", kFitsHCompress, "ZNAXIS1", QByteArray(70, char(0xFF)), false},
      {"height as text", kFitsGzip, "ZNAXIS2", QByteArray(30, 'Y'), false},
      {"axes as a quoted text", kFitsRice, "ZNAXIS", "'" + QByteArray(40, 'Z') + "'", false},
      {"sample type", kFitsRice, "ZBITPIX", xs, false},
      {"tile too long a number", kFitsGzip, "ZTILE2", QByteArray(70, '7'), false},
      {"parameter with trailing text", kFitsRice, "ZVAL1", "32 " + QByteArray(50, 'Q'), false},
      {"column name filling the field", kFitsRice, "TTYPE1", "COMPRESSED_DATA" + QByteArray(55, 'X'), false},
      {"column name of 70 bytes from the equals sign, then a blank", kFitsGzip, "TTYPE1",
       QByteArray(64, char(0xFF)) + "SIMPLE ", false, 10},
      {"tile side 0 (divided by)", kFitsRice, "ZTILE1", "0", false},
      {"Rice block size 0 (divided by)", kFitsRice, "ZVAL1", "0", false},
      {"H-compress tiles narrower than their streams", kFitsHCompress, "ZNAXIS1", "17", false},
      {"H-compress tiles lower than their streams", kFitsHCompress, "ZTILE2", "17", false},
      // CFITSIO fails on a tile whose samples do not fill it, and loses the stream it read.
      {"GZIP tiles wider than the image", kFitsGzip, "ZNAXIS1", "60", false},
      {"width as a real with a comment", kFitsRice, "ZNAXIS1", "6.4E1 / width", true},
      {"unquoted column name", kFitsHCompress, "TTYPE1", "COMPRESSED_DATA", true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(WriteFitsImage(in.get(), Path("c.fits"), false, nullptr, c.compression, true, false), 0) << c.what;
    const QByteArray bytes = WithExtensionValue(FileBytes(Path("c.fits")), c.key, c.value, c.column);
    ASSERT_FALSE(bytes.isEmpty()) << c.what;
    {
      QFile f(Path("bad.fits"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
    }
    Dib fromFile(ReadFitsImage(Path("bad.fits")));
    Dib fromMemory(ReadFitsImage(bytes.constData(), size_t(bytes.size())));
    EXPECT_EQ(bool(fromFile), c.reads) << c.what;
    EXPECT_EQ(bool(fromMemory), c.reads) << c.what;
    if (c.reads && fromFile) EXPECT_EQ(std::memcmp(fromFile->Bits(), in->Bits(), in->PixelBytes()), 0) << c.what;
  }
}

TEST_F(FitsFileTest, CompressionMarkedPastOtherTextIsStillChecked) {
  // CFITSIO reads a value after the first equals sign of a card, even past other text, so this
  // card still marks a compressed image and its tile sizes must be checked like any other.
  Dib in = MakeImage(64, 48, 48);
  ASSERT_EQ(WriteFitsImage(in.get(), Path("c.fits"), false, nullptr, kFitsRice, true, false), 0);
  const QByteArray marked = WithExtensionValue(FileBytes(Path("c.fits")), "ZIMAGE", "NAXIS1  =            T", 9);
  ASSERT_FALSE(marked.isEmpty());
  const QByteArray zeroTile = WithExtensionValue(marked, "ZTILE2", "0");
  ASSERT_FALSE(zeroTile.isEmpty());
  EXPECT_FALSE(Dib(ReadFitsImage(zeroTile.constData(), size_t(zeroTile.size()))));
  Dib good(ReadFitsImage(marked.constData(), size_t(marked.size())));
  ASSERT_TRUE(good);
  EXPECT_EQ(std::memcmp(good->Bits(), in->Bits(), in->PixelBytes()), 0);
  // Rice divides by its first parameter even when it is named as something else.
  const QByteArray renamed = WithExtensionValue(FileBytes(Path("c.fits")), "ZNAME1", "'SCALE'");
  ASSERT_FALSE(renamed.isEmpty());
  const QByteArray zeroBlock = WithExtensionValue(renamed, "ZVAL1", "0.0000000E+00");
  ASSERT_FALSE(zeroBlock.isEmpty());
  EXPECT_FALSE(Dib(ReadFitsImage(zeroBlock.constData(), size_t(zeroBlock.size()))));
  // CFITSIO ends a header at "END" followed by a NUL too (the fuzzer's find): the extension
  // after it is still checked, here its width of long text.
  QByteArray endNul = WithExtensionValue(FileBytes(Path("c.fits")), "ZNAXIS1", QByteArray(70, 'X'));
  ASSERT_FALSE(endNul.isEmpty());
  ASSERT_EQ(endNul.indexOf("END     "), 6 * 80);
  endNul[6 * 80 + 3] = '\0';
  EXPECT_FALSE(Dib(ReadFitsImage(endNul.constData(), size_t(endNul.size()))));
}

// The bytes with `text` inserted after the first card of key past the primary header.
QByteArray WithTextAfterCard(QByteArray bytes, const char* key, const QByteArray& text) {
  const QByteArray name = QByteArray(key).leftJustified(8, ' ');
  for (qsizetype at = 2880; at + 80 <= bytes.size(); at += 80)
    if (bytes.mid(at, 8) == name) return bytes.insert(at + 80, text);
  return {};
}

TEST_F(FitsFileTest, TableHeadersWithRequiredCardsOutOfPlaceOrRangeAreRefused) {
  // CFITSIO reads a table's required cards by their place and trusts them: with a card moved
  // it allocated a size it never read (from whatever its stack held). Such headers, and sizes
  // out of range or past the end of the file, are refused before CFITSIO parses them, at once
  // and without taking memory by what they claim; the header as written still reads.
  Dib in = MakeImage(64, 48, 48);
  ASSERT_EQ(WriteFitsImage(in.get(), Path("c.fits"), false, nullptr, kFitsRice, true, false), 0);
  const QByteArray good = FileBytes(Path("c.fits"));
  QByteArray swapped = good;
  {
    const qsizetype rows = swapped.indexOf("NAXIS2  =", 2880), heap = swapped.indexOf("PCOUNT  =", 2880);
    ASSERT_TRUE(rows > 0 && heap > 0);
    const QByteArray card = swapped.mid(rows, 80);
    swapped.replace(rows, 80, swapped.mid(heap, 80));
    swapped.replace(heap, 80, card);
  }
  const struct {
    const char* what;
    QByteArray bytes;
    bool reads;
  } cases[] = {
      {"as written", good, true},
      // The fuzzer's find: every card from NAXIS2 on moved by these 22 bytes.
      {"22 bytes after NAXIS1", WithTextAfterCard(good, "NAXIS1", "NAXIS2  =           99"), false},
      {"22 blanks after NAXIS1", WithTextAfterCard(good, "NAXIS1", QByteArray(22, ' ')), false},
      {"NAXIS2 and PCOUNT swapped", swapped, false},
      {"rows past the end of the file", WithExtensionValue(good, "NAXIS2", "100000000"), false},
      {"heap past the end of the file", WithExtensionValue(good, "PCOUNT", "4000000000"), false},
      {"row length below 0", WithExtensionValue(good, "NAXIS1", "-8"), false},
      {"two groups", WithExtensionValue(good, "GCOUNT", "2"), false},
      {"1000 fields", WithExtensionValue(good, "TFIELDS", "1000"), false},
      {"fields as text", WithExtensionValue(good, "TFIELDS", "'1'"), false},
      {"16-bit table", WithExtensionValue(good, "BITPIX", "16"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.isEmpty());
    {
      QFile f(Path("bad.fits"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(c.bytes);
    }
    Dib fromFile(ReadFitsImage(Path("bad.fits")));
    Dib fromMemory(ReadFitsImage(c.bytes.constData(), size_t(c.bytes.size())));
    EXPECT_EQ(bool(fromFile), c.reads);
    EXPECT_EQ(bool(fromMemory), c.reads);
    if (fromFile) EXPECT_EQ(std::memcmp(fromFile->Bits(), in->Bits(), in->PixelBytes()), 0);
    if (c.reads) continue;
    // A refusal takes no memory to speak of (a child with 100 MB to spare, where the image
    // itself would fit).
    EXPECT_EQ(testutil::InChildWithin(uint64_t(100) << 20,
                                      [&] { return Dib(ReadFitsImage(c.bytes.constData(), size_t(c.bytes.size()))) ? 1 : 0; }),
              0);
  }
}

// An 8-bit one-plane file of the given rows (first FITS row first) and string keys.
void WriteRows(const QString& path, int w, int h, const uint8_t* rows,
               std::initializer_list<std::pair<const char*, const char*>> keys) {
  QFile::remove(path);
  fitsfile* f = nullptr;
  int s = 0;
  fits_create_diskfile(&f, QFile::encodeName(path).constData(), &s);
  long axes[2] = {w, h};
  fits_create_img(f, BYTE_IMG, 2, axes, &s);
  for (const auto& [key, value] : keys) fits_write_key(f, TSTRING, key, const_cast<char*>(value), "", &s);
  fits_write_img(f, TBYTE, 1, LONGLONG(w) * h, const_cast<uint8_t*>(rows), &s);
  fits_close_file(f, &s);
  ASSERT_EQ(s, 0);
}

TEST_F(FitsFileTest, RowOrderIsWrittenAndBottomUpFilesOpenTheRightWayUp) {
  // Both writers say their first row is the top of the picture.
  Dib in = MakeImage(6, 4, 24);
  std::vector<uint8_t> frame = MakeRaw(6, 4, 8, "RGGB");
  const auto* raw = reinterpret_cast<const BITMAPINFOHEADER*>(frame.data());
  ASSERT_EQ(WriteFitsImage(in.get(), Path("i.fits"), false, nullptr, kFitsRice, true, false), 0);
  ASSERT_EQ(WriteFitsRaw(raw, Path("r.fits"), false, nullptr, kFitsNone, true), 0);
  for (const char* name : {"i.fits", "r.fits"}) EXPECT_EQ(Keys(Path(name)).Str("ROWORDER"), "TOP-DOWN") << name;

  // Grey rows stored bottom row first, as the FITS convention has them: they open the right way
  // up with ROWORDER = 'BOTTOM-UP' and without the key; 'TOP-DOWN' (this program's files) puts
  // the first row on top.
  std::vector<uint8_t> grey(6 * 4);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 6; ++x) grey[size_t(r * 6 + x)] = uint8_t(x * 7 + r * 31);  // file row r
  for (const char* order : std::initializer_list<const char*>{"BOTTOM-UP", "TOP-DOWN", nullptr}) {
    SCOPED_TRACE(order ? order : "no ROWORDER");
    if (order) WriteRows(Path("g.fits"), 6, 4, grey.data(), {{"ROWORDER", order}});
    else WriteRows(Path("g.fits"), 6, 4, grey.data(), {});
    Dib read(ReadFitsImage(Path("g.fits")));
    ASSERT_TRUE(read);
    const bool up = !order || std::strcmp(order, "BOTTOM-UP") == 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) ASSERT_EQ(Sample(read.get(), x, y, 0), grey[size_t((up ? 3 - y : y) * 6 + x)]);
  }
  // A Bayer frame stored bottom row first names its mosaic from that row: it opens as the same
  // frame written by this program.
  Dib written(ReadFitsImage(Path("r.fits")));
  ASSERT_TRUE(written);
  WriteRows(Path("b.fits"), 6, 4, frame.data() + 40, {{"ROWORDER", "BOTTOM-UP"}, {"COLORTYP", "RGGB"}});
  Dib bottomUp(ReadFitsImage(Path("b.fits")));
  ASSERT_TRUE(bottomUp);
  EXPECT_EQ(std::memcmp(bottomUp->Bits(), written->Bits(), written->PixelBytes()), 0);
}

TEST_F(FitsFileTest, AMosaicNamedOnlyByBayerpatDemosaicsAsByColortyp) {
  std::vector<uint8_t> rows(8 * 6);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 37 + (i % 8) * 11);
  for (const char* code : {"RGGB", "GRBG", "GBRG", "BGGR"}) {
    SCOPED_TRACE(code);
    WriteRows(Path("c.fits"), 8, 6, rows.data(), {{"COLORTYP", code}});
    WriteRows(Path("p.fits"), 8, 6, rows.data(), {{"BAYERPAT", code}});
    Dib byColourType(ReadFitsImage(Path("c.fits")));
    bool mono = true;
    Dib byPattern(ReadFitsImage(Path("p.fits"), &mono));
    ASSERT_TRUE(byColourType && byPattern);
    EXPECT_FALSE(mono);
    EXPECT_EQ(std::memcmp(byPattern->Bits(), byColourType->Bits(), byColourType->PixelBytes()), 0);
    bool colour = false;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) colour = colour || Sample(byPattern.get(), x, y, 0) != Sample(byPattern.get(), x, y, 2);
    EXPECT_TRUE(colour) << "demosaiced, not grey";
  }
}

TEST_F(FitsFileTest, OverlongColumnNamesOfATableBeforeTheImageAreRefused) {
  // An empty primary array, a table, then the image. CFITSIO copies an unquoted column name
  // into a 70-byte field and ends the program from 70 characters on; shorter or quoted names
  // are read past to the image.
  const QByteArray name = QFile::encodeName(Path("table.fits"));
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, name.constData(), &status);
  fits_create_img(f, BYTE_IMG, 0, nullptr, &status);
  char column[] = "NAME", format[] = "1J";
  char* types[] = {column};
  char* forms[] = {format};
  fits_create_tbl(f, BINARY_TBL, 0, 1, types, forms, nullptr, nullptr, &status);
  long axes[2] = {8, 4};
  fits_create_img(f, BYTE_IMG, 2, axes, &status);
  unsigned char samples[32];
  for (int i = 0; i < 32; ++i) samples[i] = static_cast<unsigned char>(i * 5);
  fits_write_img(f, TBYTE, 1, 32, samples, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  const struct {
    const char* what;
    QByteArray value;
    int column;
    bool reads;
  } cases[] = {
      {"as written", "'NAME'", 11, true},
      {"69 characters from the equals sign", QByteArray(69, 'X'), 10, true},
      {"70 characters from the equals sign", QByteArray(70, 'X'), 10, false},
      {"70 characters after a blank", QByteArray(70, 'X'), 11, false},
      {"longest quoted name", "'" + QByteArray(68, 'X') + "'", 11, true},
  };
  for (const auto& c : cases) {
    const QByteArray bytes = WithExtensionValue(FileBytes(Path("table.fits")), "TTYPE1", c.value, c.column);
    ASSERT_FALSE(bytes.isEmpty()) << c.what;
    {
      QFile out(Path("bad.fits"));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(bytes);
    }
    const Dib reads[] = {Dib(ReadFitsImage(Path("bad.fits"))), Dib(ReadFitsImage(bytes.constData(), size_t(bytes.size())))};
    for (const Dib& read : reads) {
      ASSERT_EQ(bool(read), c.reads) << c.what;
      if (!read) continue;
      ASSERT_EQ(read->biWidth, 8);
      ASSERT_EQ(read->biHeight, 4);
      for (int y = 0; y < 4; ++y)
        // Monochrome: the first FITS row at the bottom.
        for (int x = 0; x < 8; ++x) EXPECT_EQ(Sample(read.get(), x, y, 1), uint32_t(samples[(3 - y) * 8 + x])) << c.what;
    }
  }
}

TEST_F(FitsFileTest, FilesCutShortReadFromMemoryAsFromDiskAndNotPastTheirEnd) {
  // CFITSIO loads whole 2880-byte records. Bytes given in memory sit in a buffer of exactly
  // their size here, so a read past their end shows under the address sanitizer.
  Dib in = MakeImage(6, 5, 24);
  for (int compression : {kFitsNone, kFitsRice, kFitsHCompress, kFitsGzip}) {
    ASSERT_EQ(WriteFitsImage(in.get(), Path("c.fits"), false, nullptr, compression, true, false), 0);
    const QByteArray whole = FileBytes(Path("c.fits"));
    for (qsizetype cut : {1, 2000, 2879, 2881}) {
      SCOPED_TRACE(testing::Message() << "compression " << compression << ", " << cut << " bytes cut");
      const QByteArray bytes = whole.left(whole.size() - cut);
      {
        QFile f(Path("cut.fits"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
      }
      std::unique_ptr<uint8_t[]> exact(new uint8_t[size_t(bytes.size())]);
      std::memcpy(exact.get(), bytes.constData(), size_t(bytes.size()));
      Dib fromDisk(ReadFitsImage(Path("cut.fits")));
      Dib fromMemory(ReadFitsImage(exact.get(), size_t(bytes.size())));
      ASSERT_EQ(bool(fromMemory), bool(fromDisk));
      if (fromDisk) {
        EXPECT_EQ(std::memcmp(fromMemory->Bits(), fromDisk->Bits(), fromDisk->PixelBytes()), 0);
      }
    }
  }
}

TEST_F(FitsFileTest, RiceStreamsAreWalkedBeforeTheyAreDecoded) {
  // The reader walks each Rice stream before CFITSIO decodes it. Every kind of block must pass:
  // constant ones (no bits), raw ones (full-range noise) and coded ones, in 8 and 16 bits.
  const int w = 70, h = 9;
  const auto fill = [](int kind, int i, uint32_t mask) -> uint32_t {
    const uint32_t noise = uint32_t(i) * 2654435761u >> 9;
    switch (kind) {
      case 0: return 1234 & mask;                            // constant
      case 1: return noise & mask;                           // raw blocks
      case 2: return uint32_t(100 + i % 7) & mask;           // coded blocks
      default: return (i / 32 % 2 ? noise : 77u) & mask;     // all three in turn
    }
  };
  for (unsigned depth : {8u, 16u})
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE(testing::Message() << depth << " bits, kind " << kind);
      std::vector<uint8_t> frame = MakeRaw(w, h, depth, "YYYY");
      for (int i = 0; i < w * h; ++i) {
        const uint32_t v = fill(kind, i, (1u << depth) - 1);
        if (depth == 8) frame[40 + size_t(i)] = uint8_t(v);
        else std::memcpy(&frame[40 + 2 * size_t(i)], &v, 2);
      }
      ASSERT_EQ(WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.data()), Path("r.fits"), false, nullptr,
                             kFitsRice, false),
                0);
      Dib out(ReadFitsImage(Path("r.fits")));
      ASSERT_TRUE(out);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(Sample(out.get(), x, y, 0), fill(kind, (h - 1 - y) * w + x, (1u << depth) - 1)) << x << "," << y;
    }
  // A stream whose coded block runs into zero bytes up to its end: the decoder would look for
  // the next set bit beyond the stream, in whatever memory follows. Refused.
  std::vector<uint8_t> frame = MakeRaw(w, h, 16, "YYYY");
  ASSERT_EQ(WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.data()), Path("r.fits"), false, nullptr,
                         kFitsRice, false),
            0);
  QByteArray bytes = FileBytes(Path("r.fits"));
  qsizetype end = -1;
  for (qsizetype at = 2880; at + 80 <= bytes.size() && end < 0; at += 80)
    if (bytes.mid(at, 8) == "END     ") end = at;
  ASSERT_GT(end, 0);
  // One (length, offset) pair of big-endian 32-bit numbers per tile (a row here), then the heap.
  const qsizetype table = (end / 2880 + 1) * 2880, heap = table + 8 * h;
  const auto be32 = [&](qsizetype at) {
    return qsizetype(uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                     uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
  };
  const qsizetype length = be32(table), stream = heap + be32(table + 4);
  ASSERT_GT(length, 4);
  bytes[stream + 2] = char(0x10);  // split code 0: every sample is coded
  for (qsizetype i = 3; i < length; ++i) bytes[stream + i] = 0;
  EXPECT_FALSE(Dib(ReadFitsImage(bytes.constData(), size_t(bytes.size()))));
}

TEST_F(FitsFileTest, HCompressStreamsAreWalkedBeforeTheyAreDecoded) {
  // The reader walks each H-compress stream before CFITSIO decodes it: streams of odd and even
  // sizes (every quadrant shape), flat, smooth and noisy samples in 8 and 16 bits all pass.
  const auto fill = [](int kind, int x, int y, uint32_t mask) -> uint32_t {
    switch (kind) {
      case 0: return 1234 & mask;
      case 1: return (uint32_t(y * 97 + x) * 2654435761u >> 9) & mask;
      default: return uint32_t(x * 3 + y * 5) & mask;
    }
  };
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{70, 9}, {33, 17}, {64, 48}})
    for (unsigned depth : {8u, 16u})
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << ", " << depth << " bits, kind " << kind);
        std::vector<uint8_t> frame = MakeRaw(w, h, depth, "YYYY");
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint32_t v = fill(kind, x, y, (1u << depth) - 1);
            if (depth == 8) frame[40 + size_t(y * w + x)] = uint8_t(v);
            else std::memcpy(&frame[40 + 2 * size_t(y * w + x)], &v, 2);
          }
        ASSERT_EQ(WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.data()), Path("h.fits"), false,
                               nullptr, kFitsHCompress, false),
                  0);
        Dib out(ReadFitsImage(Path("h.fits")));
        ASSERT_TRUE(out);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(Sample(out.get(), x, y, 0), fill(kind, x, h - 1 - y, (1u << depth) - 1)) << x << "," << y;
      }
  // A bit plane whose format code is neither of the two: CFITSIO fails on it without freeing
  // its working memory (a leak the sanitizer reports). Refused before it decodes.
  Dib in = MakeImage(64, 48, 48);
  ASSERT_EQ(WriteFitsImage(in.get(), Path("c.fits"), false, nullptr, kFitsHCompress, true, false), 0);
  QByteArray bytes = FileBytes(Path("c.fits"));
  const qsizetype stream = bytes.indexOf("\xDD\x99", 2 * 2880);
  ASSERT_GT(stream, 0);
  ASSERT_GT(uint8_t(bytes[stream + 22]), 0) << "the first quadrant has bit planes";
  QByteArray badCode = bytes;
  badCode[stream + 25] = char((uint8_t(badCode[stream + 25]) & 0x0F) | 0x50);
  EXPECT_FALSE(Dib(ReadFitsImage(badCode.constData(), size_t(badCode.size()))));
  // A stream that says it is one value wide, with bit planes for its empty half: the decoder
  // would write them past its working memory.
  QByteArray narrow = bytes;
  narrow.replace(stream + 2, 4, QByteArray("\0\0\0\1", 4));
  ASSERT_GT(uint8_t(narrow[stream + 23]), 0);
  EXPECT_FALSE(Dib(ReadFitsImage(narrow.constData(), size_t(narrow.size()))));
}

TEST_F(FitsFileTest, BrokenGzipTilesAreRefusedAtOnce) {
  // A GZIP file as CFITSIO writes it; four bytes at the end of the second tile's stream set to
  // blanks make CFITSIO's own reader run on without end. The reader refuses the file instead.
  const QByteArray name = QFile::encodeName(Path("gzip.fits"));
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, name.constData(), &status);
  fits_set_compression_type(f, GZIP_1, &status);
  long axes[2] = {24, 16};
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  std::vector<unsigned short> samples(24 * 16);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<unsigned short>(i * 37);
  fits_write_img(f, TUSHORT, 1, LONGLONG(samples.size()), samples.data(), &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  Dib good(ReadFitsImage(Path("gzip.fits")));
  ASSERT_TRUE(good) << "the file as written reads";
  // The table of the extension: one (length, offset) pair of big-endian 32-bit numbers per row,
  // right after the header; the streams follow the table.
  QByteArray bytes = FileBytes(Path("gzip.fits"));
  qsizetype end = -1;
  for (qsizetype at = 2880; at + 80 <= bytes.size() && end < 0; at += 80)
    if (bytes.mid(at, 8) == "END     ") end = at;
  ASSERT_GT(end, 0);
  const qsizetype table = (end / 2880 + 1) * 2880, heap = table + 8 * 16;
  const auto be32 = [&](qsizetype at) {
    return qsizetype(uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                     uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
  };
  const qsizetype length = be32(table + 8), stream = heap + be32(table + 12);
  ASSERT_EQ(length, 69) << "the stream these four bytes were found in";
  for (qsizetype i : {56, 59, 60, 61}) bytes[stream + i] = ' ';
  EXPECT_FALSE(Dib(ReadFitsImage(bytes.constData(), size_t(bytes.size()))));
}

TEST_F(FitsFileTest, ColourTypeAndBitDepthEdgeCases) {
  // Codes are case-sensitive and only the four mosaic names demosaic.
  for (const char* type : {"rggb", "RGB"}) {
    Dib out(ReadFitsImage(MakeFile(Path("m.fits"), BYTE_IMG, {4, 3}, type)));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->biBitCount, 24);
    // Monochrome: the first FITS row (samples 0..3) at the bottom, grey in all three channels.
    EXPECT_EQ(Sample(out.get(), 1, 2, 0), 1u);
    EXPECT_EQ(Sample(out.get(), 1, 2, 2), 1u);
    EXPECT_EQ(Sample(out.get(), 1, 0, 1), 9u);
  }
  struct {
    long bitDepth;
    unsigned bits;
  } deep[] = {{36, 36}, {30, 30}, {40, 48}, {8, 48}, {0, 48}};
  for (const auto& d : deep) {
    Dib out(ReadFitsImage(MakeFile(Path("d.fits"), USHORT_IMG, {4, 3, 3}, "RGB", d.bitDepth)));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->biBitCount, d.bits) << d.bitDepth;
  }
  // A Bayer file with a depth outside 9..16 demosaics at 16 bits and stays 48-bit.
  Dib bayer(ReadFitsImage(MakeFile(Path("b.fits"), USHORT_IMG, {8, 6}, "RGGB", 40)));
  ASSERT_TRUE(bayer);
  EXPECT_EQ(bayer->biBitCount, 48);
  Dib twelve(ReadFitsImage(MakeFile(Path("b12.fits"), USHORT_IMG, {8, 6}, "RGGB", 12)));
  ASSERT_TRUE(twelve);
  EXPECT_EQ(twelve->biBitCount, 36);
}

// The file CFITSIO itself makes of the same samples (given in file order), written in one call
// with the keys after the data: the writers' banded passes must come out byte for byte alike.
QByteArray CfitsioFile(const QString& path, int bitpix, std::vector<long> axes, int compression,
                       const std::vector<uint16_t>& samples, const std::function<void(fitsfile*, int*)>& keys) {
  QFile::remove(path);
  fitsfile* f = nullptr;
  int s = 0;
  fits_create_diskfile(&f, QFile::encodeName(path).constData(), &s);
  if (compression == kFitsRice) fits_set_compression_type(f, RICE_1, &s);
  fits_create_img(f, bitpix, int(axes.size()), axes.data(), &s);
  fits_write_key(f, TSTRING, "ROWORDER", const_cast<char*>("TOP-DOWN"), "first row is the top of the picture", &s);
  fits_write_img(f, TUSHORT, 1, LONGLONG(samples.size()), const_cast<uint16_t*>(samples.data()), &s);
  keys(f, &s);
  fits_close_file(f, &s);
  EXPECT_EQ(s, 0);
  return FileBytes(path);
}

// Images taller than one band of the writers' and reader's passes, with header keys, plain and
// Rice: the files equal CFITSIO's own, and CFITSIO's own files read back to the same pixels.
TEST_F(FitsFileTest, LargeImagesMatchCfitsiosOwnEncoding) {
  FitsCaptureInfo info;
  info.model = "Cam-7";
  info.exposure = 1.5;
  info.timestamp = 77;
  // Several bands each: about 4 MB of samples go per band.
  const int w = 700, h = 1100, rawW = 2100;
  Dib colour = MakeImage(w, h, 48);
  std::vector<uint16_t> planes;
  for (int c = 2; c >= 0; --c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) planes.push_back(uint16_t(Sample(colour.get(), x, y, c)));
  std::vector<uint8_t> frame = MakeRaw(rawW, h, 12, "GRBG");
  std::vector<uint16_t> rows;  // the frame's last row first, stretched to 16 bits
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < rawW; ++x) {
      uint16_t v;
      std::memcpy(&v, frame.data() + 40 + 2 * (size_t(y) * rawW + x), 2);
      rows.push_back(uint16_t(v << 4));
    }
  for (int compression : {kFitsNone, kFitsRice}) {
    SCOPED_TRACE(compression);
    ASSERT_EQ(WriteFitsImage(colour.get(), Path("c.fits"), true, &info, compression, false, false), 0);
    const QByteArray want = CfitsioFile(Path("cref.fits"), USHORT_IMG, {w, h, 3}, compression, planes,
                                        [&](fitsfile* f, int* s) {
                                          unsigned bits = 48;
                                          fits_write_key(f, TSTRING, "COLORTYP", const_cast<char*>("RGB"),
                                                         "Color type", s);
                                          fits_write_key(f, TUINT, "BITDEPTH", &bits, "Bit Depth", s);
                                          WriteFitsHeaderKeys(f, info, s);
                                        });
    EXPECT_TRUE(FileBytes(Path("c.fits")) == want);
    Dib back(ReadFitsImage(Path("cref.fits")));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back->Bits(), colour->Bits(), colour->PixelBytes()), 0);

    ASSERT_EQ(WriteFitsRaw(reinterpret_cast<const BITMAPINFOHEADER*>(frame.data()), Path("r.fits"), true, &info,
                           compression, true),
              0);
    const QByteArray wantRaw = CfitsioFile(Path("rref.fits"), USHORT_IMG, {rawW, h}, compression, rows,
                                           [&](fitsfile* f, int* s) {
                                             WriteFitsHeaderKeys(f, info, s);
                                             unsigned off[2] = {0, 0};
                                             for (const char* key : {"COLORTYP", "BAYERPAT"})
                                               fits_write_key(f, TSTRING, key, const_cast<char*>("RGGB"),
                                                              key[0] == 'C' ? "Bayer mosaic" : "Bayer pattern", s);
                                             fits_write_key(f, TUINT, "BAYOFFX", &off[0], "Bayer offset X", s);
                                             fits_write_key(f, TUINT, "BAYOFFY", &off[1], "Bayer offset Y", s);
                                           });
    EXPECT_TRUE(FileBytes(Path("r.fits")) == wantRaw);
  }
  // A grey file CFITSIO wrote reads with its first row on top, grey in all three channels.
  SetFitsDemosaic(nullptr);
  Dib grey(ReadFitsImage(Path("rref.fits")));
  ASSERT_TRUE(grey);
  bool same = true;
  for (int y = 0; y < h && same; y += 7)
    for (int x = 0; x < rawW && same; ++x)
      for (int c = 0; c < 3 && same; ++c) same = Sample(grey.get(), x, y, c) == rows[size_t(y) * rawW + x];
  EXPECT_TRUE(same);
}

TEST(FitsRows, FlipRowsInPlaceReversesRowOrder) {
  std::vector<uint16_t> s = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(FlipRowsInPlace(s.data(), 3, 3, 2));
  EXPECT_EQ(s, (std::vector<uint16_t>{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  std::vector<uint8_t> b = {1, 2, 3, 4};
  ASSERT_TRUE(FlipRowsInPlace(b.data(), 2, 2, 1));
  EXPECT_EQ(b, (std::vector<uint8_t>{3, 4, 1, 2}));
}

}  // namespace
