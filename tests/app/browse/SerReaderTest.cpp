// The SER reader on files written byte by byte, converting through the camera library's own
// demosaic as the program binds it.
#include "TestPaths.h"
#include "app/browse/SerReader.h"
#include "app/engine/SerWriter.h"
#include "app/shell/LibraryBinding.h"
#include "tests/TempDir.h"
#include "tests/app/imaging/ImageBuilder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using imaging_test::Dib;

void PutSer32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

std::vector<uint8_t> Header(int colour, int w, int h, int depth, int count, int endian = 0) {
  std::vector<uint8_t> b(178, 0);
  std::memcpy(b.data(), "LUCAM-RECORDER", 14);
  PutSer32(b, 18, colour);
  PutSer32(b, 22, endian);
  PutSer32(b, 26, w);
  PutSer32(b, 30, h);
  PutSer32(b, 34, depth);
  PutSer32(b, 38, count);
  return b;
}

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SerReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    SetSerDemosaic(reinterpret_cast<KestrixApi::DeBayer>(dlsym(lib, "Nembra_deBayerV2")));
  }
  fs::path Write(const std::string& name, const std::vector<uint8_t>& b) {
    const fs::path p = dir_.path / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p;
  }
  // 8 x 8 mono 8-bit frames; frame k holds the value 10 (k + 1) everywhere.
  fs::path Frames(int count, size_t trailer = 0, const std::string& name = "f.ser") {
    auto b = Header(0, 8, 8, 8, count);
    for (int k = 0; k < count; ++k) b.insert(b.end(), 64, uint8_t(10 * (k + 1)));
    for (size_t i = 0; i < trailer; ++i) b.push_back(uint8_t(0xA0 + i));
    return Write(name, b);
  }
  testutil::TempDir dir_;
};

// Blue of the top-left pixel of an 8-bit image: the frames' value.
int FrameValue(const PackedDib* d) { return d ? d->Row(0)[0] : -1; }

TEST_F(SerReaderTest, OpenChecksTheHeaderAndTheFileSize) {
  auto frames = [](std::vector<uint8_t> b, size_t bytes) {
    b.resize(b.size() + bytes, 1);
    return b;
  };
  auto badId = frames(Header(0, 8, 8, 8, 1), 64);
  badId[3] = 'X';
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
  } cases[] = {
      {"colour id 1", frames(Header(1, 8, 8, 8, 1), 64), -3},
      {"colour id 1 and too short", Header(1, 8, 8, 8, 1), -3},
      {"width 7", frames(Header(0, 7, 8, 8, 1), 56), -2},
      {"width 8193", frames(Header(0, 8193, 8, 8, 1), 8193 * 8), -2},
      {"height 8193", frames(Header(0, 8, 8193, 8, 1), 8193 * 8), -2},
      {"depth 0", frames(Header(0, 8, 8, 0, 1), 64), -2},
      {"depth 17", frames(Header(0, 8, 8, 17, 1), 128), -2},
      {"no frames", frames(Header(0, 8, 8, 8, 0), 64), -2},
      {"negative count", frames(Header(0, 8, 8, 8, -1), 64), -2},
      {"second frame one byte short", frames(Header(10, 8, 8, 12, 2), 2 * 128 - 1), -2},
      {"first frame one byte short", frames(Header(10, 8, 8, 12, 2), 128 - 1), -2},
      {"RGB", frames(Header(100, 8, 8, 8, 1), 3 * 64), 0},
      {"BGR, 16 bits", frames(Header(101, 8, 8, 16, 1), 6 * 64), 0},
      {"huge count, tiny file", frames(Header(0, 8192, 8192, 16, 0x7fffffff), 16), -2},
      {"file id", badId, -2},
      {"short header", std::vector<uint8_t>(177, 0), -2},
      {"exact", frames(Header(10, 8, 8, 12, 2), 2 * 128), 0},
      {"with a trailer", frames(Header(10, 8, 8, 12, 2), 2 * 128 + 16), 0},
      {"8192 wide", frames(Header(0, 8192, 8, 8, 1), 8192 * 8), 0},
  };
  for (const Case& c : cases) {
    SerReader r;
    EXPECT_EQ(r.Open(Write("c.ser", c.bytes)), c.result) << c.what;
    EXPECT_EQ(r.IsOpen(), c.result == 0) << c.what;
    if (r.IsOpen()) EXPECT_NE(Dib(r.ReadFrame(SerReader::kFirst)), nullptr) << c.what;
  }
  {
    // A recording cut short claims frames its data does not hold.
    SerReader r;
    EXPECT_EQ(r.Open(Write("cut.ser", frames(Header(10, 8, 8, 12, 3), 2 * 128 + 5))), -2);
    EXPECT_FALSE(r.IsOpen());
  }
  SerReader r;
  EXPECT_EQ(r.Open(dir_.path / "absent.ser"), -1);
  EXPECT_EQ(r.Open(dir_.path), -2) << "a folder opens but is no video";
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(Dib(r.ReadFrame(0)), nullptr) << "a closed reader reads nothing";
}

TEST_F(SerReaderTest, RequestsMoveTheIndexWithinTheFrames) {
  SerReader r;
  ASSERT_EQ(r.Open(Frames(3)), 0);
  struct Step {
    int32_t request;
    int index;
  } steps[] = {
      {SerReader::kPrevious, 0}, {SerReader::kNext, 1}, {SerReader::kNext, 2}, {SerReader::kNext, 2},
      {7, 2},  // any other positive request reads the current frame again
      {SerReader::kPrevious, 1}, {SerReader::kFirst, 0}, {~5, 2}, {~1, 1}, {~0, 0}, {INT32_MIN + 1, 2},
  };
  for (const Step& s : steps) {
    Dib d(r.ReadFrame(s.request));
    ASSERT_NE(d, nullptr) << s.request;
    EXPECT_EQ(r.Index(), s.index) << s.request;
    EXPECT_EQ(FrameValue(d.get()), 10 * (s.index + 1)) << s.request;
  }
}

TEST_F(SerReaderTest, SamplesComeOutInEveryChannelWithTheirByteOrderAndDepth) {
  // 8 x 8 mono frames; row y of the file holds the sample value v(y) in every pixel.
  struct Case {
    const char* what;
    int depth, endianField;
    bool highFirst;  // how the file stores 16-bit samples
    int bitCount;
    int (*stored)(int y);
    int (*shown)(int y);
  } cases[] = {
      {"8 bits, endian field set", 8, 1, false, 24, [](int y) { return 20 + y; }, [](int y) { return 20 + y; }},
      {"16 bits, low byte first", 16, 0, false, 48, [](int y) { return 0x1234 + 0x101 * y; },
       [](int y) { return 0x1234 + 0x101 * y; }},
      {"16 bits, high byte first", 16, 1, true, 48, [](int y) { return 0x1234 + 0x101 * y; },
       [](int y) { return 0x1234 + 0x101 * y; }},
      {"12 bits", 12, 0, false, 36, [](int y) { return 0xA00 + y; }, [](int y) { return 0xA00 + y; }},
      {"5 bits fill 8", 5, 0, false, 24, [](int y) { return 3 * y; }, [](int y) { return 3 * y << 3; }},
      {"13 bits fill 16", 13, 1, true, 48, [](int y) { return 0x1000 + y; }, [](int y) { return (0x1000 + y) << 3; }},
  };
  for (const Case& c : cases) {
    auto b = Header(0, 8, 8, c.depth, 1, c.endianField);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int v = c.stored(y);
        if (c.depth <= 8) {
          b.push_back(uint8_t(v));
        } else if (c.highFirst) {
          b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        } else {
          b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
        }
      }
    SerReader r;
    ASSERT_EQ(r.Open(Write("m.ser", b)), 0) << c.what;
    Dib d(r.ReadFrame(0));
    ASSERT_NE(d, nullptr) << c.what;
    EXPECT_EQ(d->biBitCount, c.bitCount) << c.what;
    EXPECT_EQ(d->biHeight, 8) << c.what;
    EXPECT_EQ(d->biSizeImage, d->Stride() * 8) << c.what;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const uint8_t* row = d->Row(y);
          const int got = c.depth <= 8 ? row[3 * x + ch] : reinterpret_cast<const uint16_t*>(row)[3 * x + ch];
          ASSERT_EQ(got, c.shown(y)) << c.what << " at " << x << "," << y << " channel " << ch;
        }
  }
}

TEST_F(SerReaderTest, MosaicsOfEachPatternGiveTheirColourBack) {
  // A uniform colour as a camera's sensor would record it, the 2x2 cell named row by row from
  // the file's first row, as SER colour ids 8..11 define.
  const struct {
    int id;
    const char* cell;
  } patterns[] = {{8, "RGGB"}, {9, "GRBG"}, {10, "GBRG"}, {11, "BGGR"}};
  const int red = 200, green = 120, blue = 40;
  // Heights 8 and 9: turning the rows bottom-up changes the cell's row phase only for even ones.
  for (int height : {8, 9})
  for (int depth : {8, 16})
    for (const auto& p : patterns) {
      auto b = Header(p.id, 8, height, depth, 1);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < 8; ++x) {
          const char c = p.cell[2 * (y & 1) + (x & 1)];
          int v = c == 'R' ? red : c == 'G' ? green : blue;
          if (depth == 16) {
            v *= 257;
            b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
          } else {
            b.push_back(uint8_t(v));
          }
        }
      SerReader r;
      ASSERT_EQ(r.Open(Write("bayer.ser", b)), 0);
      Dib d(r.ReadFrame(0));
      ASSERT_NE(d, nullptr);
      const int scale = depth == 16 ? 257 : 1;
      for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x) {
          const uint8_t* row = d->Row(y);
          int bgr[3];
          for (int ch = 0; ch < 3; ++ch)
            bgr[ch] = depth == 16 ? reinterpret_cast<const uint16_t*>(row)[3 * x + ch] : row[3 * x + ch];
          ASSERT_EQ(bgr[0], blue * scale) << p.cell << " depth " << depth << " at " << x << "," << y;
          ASSERT_EQ(bgr[1], green * scale) << p.cell << " depth " << depth << " at " << x << "," << y;
          ASSERT_EQ(bgr[2], red * scale) << p.cell << " depth " << depth << " at " << x << "," << y;
        }
    }
}

// Every colour id the recorder writes reads back as the frame it was given: mosaics of each cell
// (their raw samples top-down) at an even and an odd height, grey samples, and the picture
// itself (bottom-up blue, green, red rows) as BGR.
TEST_F(SerReaderTest, EveryColourIdTheRecorderWritesReadsBackAsItsFrame) {
  const int red = 200, green = 120, blue = 40;
  const struct {
    const char* cell;  // top-down, row by row; "" grey samples, null the picture
    int id;
  } rows[] = {{"RGGB", 8}, {"GRBG", 9}, {"GBRG", 10}, {"BGGR", 11}, {"", 0}, {nullptr, 101}};
  auto fourcc = [](const char* cell) {
    // The library's codes list the cell column by column.
    const char c[4] = {cell[0], cell[2], cell[1], cell[3]};
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
  };
  // Turned: the picture shows the raw samples last row (and last column) first, as an upside-down
  // or half-turned camera's does; the file keeps the picture's way up in the mosaic that gives.
  for (const int turn : {0, 1, 3}) {
    for (const int height : {8, 9})
      for (const auto& r : rows) {
        const std::string what = std::string(r.cell ? (*r.cell ? r.cell : "grey") : "picture") + " x " +
                                 std::to_string(height) + " turned " + std::to_string(turn);
        trelvo::Frame f;
        ASSERT_TRUE(f.Reset(8, height, 8));
        std::mt19937 rng(7);
        for (uint8_t& b : f.bits) b = uint8_t(rng());
        if (r.cell) {
          f.raw.resize(size_t(8 * height));
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < 8; ++x) {
              const char c = *r.cell ? r.cell[2 * (y & 1) + (x & 1)] : 'G';
              f.raw[size_t(y * 8 + x)] = uint8_t(c == 'R' ? red : c == 'G' ? green : blue);
            }
          f.rawFourcc = *r.cell ? fourcc(r.cell) : MAKEFOURCC('Y', 'Y', 'Y', 'Y');
          f.rawBits = 8;
          f.rawRowsTurned = turn & 1;
          f.rawColumnsTurned = turn & 2;
        }
        const fs::path file = dir_.path / "rec.ser";
        auto w = trelvo::SerWriter::Open(file.string(), {});
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->Write(f, 0)) << what;
        ASSERT_TRUE(w->Close()) << what;
        const std::vector<uint8_t> b = ReadBytes(file);
        int32_t id = 0;
        std::memcpy(&id, b.data() + 18, 4);
        if (turn == 0 || !r.cell || !*r.cell) EXPECT_EQ(id, r.id) << what;
        else EXPECT_TRUE(id >= 8 && id <= 11) << what;
        SerReader reader;
        ASSERT_EQ(reader.Open(file), 0) << what;
        Dib d(reader.ReadFrame(SerReader::kFirst));
        ASSERT_NE(d, nullptr) << what;
        if (!r.cell) {
          for (int y = 0; y < height; ++y)
            ASSERT_EQ(std::memcmp(d->Bits() + size_t(y) * d->Stride(), f.bits.data() + size_t(y) * f.Stride(), 24), 0)
                << what << " row " << y << " from the bottom";
          continue;
        }
        const int want[3] = {*r.cell ? blue : green, green, *r.cell ? red : green};
        for (int y = 1; y < height - 1; ++y)
          for (int x = 1; x < 7; ++x)
            for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(d->Row(y)[3 * x + ch], want[ch]) << what << " at " << x << "," << y;
      }
  }
}

TEST_F(SerReaderTest, TallFramesEqualOneConversionOfTheWholeFrameAlsoInAHandedBackImage) {
  // Frames tall enough to be read and converted in row bands: each must equal one call of the
  // library for the whole frame on the mosaic turned bottom-up, seams between bands and a short
  // last band included; the second frame is read into the image handed back after the first.
  struct Case {
    int colour, w, h, depth, endian;
  } cases[] = {{10, 40, 200, 16, 1}, {8, 37, 131, 8, 0}, {11, 24, 161, 16, 0}, {9, 30, 129, 8, 1}, {0, 30, 140, 8, 0}};
  void* lib = dlopen(NEMBRA_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  const auto deBayer = reinterpret_cast<KestrixApi::DeBayer>(dlsym(lib, "Nembra_deBayerV2"));
  ASSERT_NE(deBayer, nullptr);
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const std::string what = "id " + std::to_string(c.colour) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    const size_t sampleBytes = c.depth > 8 ? 2 : 1, rowBytes = size_t(c.w) * sampleBytes;
    const size_t frameBytes = rowBytes * size_t(c.h);
    auto b = Header(c.colour, c.w, c.h, c.depth, 2, c.endian);
    const size_t start = b.size();
    for (size_t i = 0; i < 2 * frameBytes; ++i) b.push_back(uint8_t(rng()));
    SerReader r;
    ASSERT_EQ(r.Open(Write("tall.ser", b)), 0) << what;
    auto expected = [&](int frame) {
      std::vector<uint8_t> mosaic(frameBytes);
      for (int y = 0; y < c.h; ++y)
        std::memcpy(mosaic.data() + size_t(c.h - 1 - y) * rowBytes,
                    b.data() + start + size_t(frame) * frameBytes + size_t(y) * rowBytes, rowBytes);
      if (c.endian && sampleBytes == 2)
        for (size_t i = 0; i < frameBytes; i += 2) std::swap(mosaic[i], mosaic[i + 1]);
      Dib image(PackedDib::Create(c.w, c.h, sampleBytes == 2 ? 48 : 24));
      // An odd number of rows keeps the cell's row phase when turned (ids 8/10 and 9/11 swap).
      const int id = c.colour >= 8 && c.h % 2 ? c.colour ^ 2 : c.colour;
      deBayer(trelvo::SerBottomUpFourCC(id, 2), c.w, c.h, mosaic.data(), image->Bits(), uint8_t(c.depth),
              uint8_t(sampleBytes == 2 ? 48 : 24));
      return std::vector<uint8_t>(image->Bits(), image->Bits() + image->PixelBytes());
    };
    Dib first(r.ReadFrame(SerReader::kFirst));
    ASSERT_NE(first, nullptr) << what;
    {
      const auto e = expected(0);
      const std::vector<uint8_t> got(first->Bits(), first->Bits() + first->PixelBytes());
      size_t at = 0;
      while (at < e.size() && e[at] == got[at]) ++at;
      EXPECT_EQ(at, e.size()) << what << " first difference in stored row " << at / first->Stride() << " byte " << at % first->Stride();
    }
    const BITMAPINFOHEADER header = *first;
    first->biXPelsPerMeter = 1234;  // the caller's own changes do not come back
    PackedDib* shown = first.release();
    r.Recycle(shown);
    Dib second(r.ReadFrame(SerReader::kNext));
    ASSERT_NE(second, nullptr) << what;
    EXPECT_EQ(second.get(), shown) << what << ": the handed-back image is filled again";
    EXPECT_EQ(std::memcmp(static_cast<BITMAPINFOHEADER*>(second.get()), &header, sizeof header), 0) << what;
    EXPECT_TRUE(std::vector<uint8_t>(second->Bits(), second->Bits() + second->PixelBytes()) == expected(1)) << what;
    // An image of another size is not taken (and not leaked).
    r.Recycle(PackedDib::Create(8, 8, 24));
    Dib third(r.ReadFrame(SerReader::kFirst));
    ASSERT_NE(third, nullptr) << what;
    EXPECT_EQ(third->biWidth, c.w) << what;
  }
}

TEST_F(SerReaderTest, DeletingFramesShortensTheFileAndItsTimeStampTrailer) {
  // Three frames and their time stamps: 8 bytes a frame, frame k's bytes 0xA0 + 8k onwards.
  const fs::path p = Frames(3, 24);
  const auto before = ReadBytes(p);
  const auto stamps = [&before](std::initializer_list<int> frames) {
    std::vector<uint8_t> out;
    for (int k : frames) out.insert(out.end(), before.end() - 24 + 8 * k, before.end() - 16 + 8 * k);
    return out;
  };
  SerReader r;
  ASSERT_EQ(r.Open(p), 0);
  // Frame 0 of several: the index goes to -1, the next read gives the new frame 0 (the old 1).
  ASSERT_TRUE(r.DeleteCurrentFrame());
  EXPECT_EQ(r.Index(), -1);
  EXPECT_FALSE(r.DeleteCurrentFrame()) << "no frame is current until the next read";
  EXPECT_EQ(FrameValue(Dib(r.ReadFrame(SerReader::kNext)).get()), 20);
  EXPECT_EQ(r.Index(), 0);
  auto after = ReadBytes(p);
  ASSERT_EQ(after.size(), before.size() - 64 - 8);
  EXPECT_EQ(after[38], 2) << "the header counts two frames";
  EXPECT_EQ(std::vector<uint8_t>(after.end() - 16, after.end()), stamps({1, 2})) << "frame 0's time stamp is gone";
  EXPECT_TRUE(std::equal(after.begin() + 178, after.end() - 16, before.begin() + 178 + 64));

  // The last frame: its time stamp goes and the index stays, as in a file without a trailer.
  ASSERT_NE(Dib(r.ReadFrame(SerReader::kNext)), nullptr);
  ASSERT_TRUE(r.DeleteCurrentFrame());
  EXPECT_EQ(r.Index(), 1);
  after = ReadBytes(p);
  ASSERT_EQ(after.size(), 178u + 64u + 8u);
  EXPECT_EQ(std::vector<uint8_t>(after.end() - 8, after.end()), stamps({1}));
  EXPECT_EQ(FrameValue(Dib(r.ReadFrame(SerReader::kFirst)).get()), 20);
  ASSERT_TRUE(r.DeleteCurrentFrame());
  after = ReadBytes(p);
  ASSERT_EQ(after.size(), 178u);
  EXPECT_EQ(after[38], 0);
  EXPECT_EQ(Dib(r.ReadFrame(SerReader::kFirst)), nullptr);
  SerReader again;
  EXPECT_EQ(again.Open(p), -2) << "a video without frames does not open";

  // Bytes after the frames that are too few for a time stamp each go along unchanged.
  const fs::path other = Frames(3, 20, "g.ser");
  const auto old = ReadBytes(other);
  ASSERT_EQ(r.Open(other), 0);
  ASSERT_TRUE(r.DeleteCurrentFrame());
  after = ReadBytes(other);
  ASSERT_EQ(after.size(), old.size() - 64);
  EXPECT_TRUE(std::equal(after.end() - 20, after.end(), old.end() - 20));
}

TEST_F(SerReaderTest, DeletingTheLastFrameOfTheFileKeepsTheIndex) {
  const fs::path p = Frames(3);
  SerReader r;
  ASSERT_EQ(r.Open(p), 0);
  ASSERT_NE(Dib(r.ReadFrame(~2)), nullptr);
  ASSERT_TRUE(r.DeleteCurrentFrame());
  EXPECT_EQ(r.Index(), 2);
  EXPECT_EQ(FrameValue(Dib(r.ReadFrame(5)).get()), 20) << "clamped to the new last frame";
  EXPECT_EQ(ReadBytes(p).size(), 178u + 2 * 64u);
  EXPECT_EQ(fs::directory_iterator(dir_.path)->path(), p) << "no temporary file is left";
}

TEST_F(SerReaderTest, ReadOnlyVideosAreShownAndNeverChanged) {
  const fs::path p = Frames(2);
  fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = ReadBytes(p);
  SerReader r;
  ASSERT_EQ(r.Open(p), 0);
  EXPECT_EQ(FrameValue(Dib(LoadSerFirstFrame(p)).get()), 10) << "a second reader opens it too";
  EXPECT_EQ(FrameValue(Dib(r.ReadFrame(SerReader::kNext)).get()), 20);
  std::string why;
  EXPECT_FALSE(r.DeleteCurrentFrame(&why));
  EXPECT_EQ(why, std::strerror(EACCES));
  EXPECT_EQ(ReadBytes(p), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path), fs::directory_iterator()), 1);
  EXPECT_EQ(FrameValue(Dib(r.ReadFrame(SerReader::kPrevious)).get()), 10) << "the reader goes on";
}

TEST_F(SerReaderTest, FirstFrameOfAFileOrNone) {
  EXPECT_EQ(FrameValue(Dib(LoadSerFirstFrame(Frames(3))).get()), 10);
  EXPECT_EQ(Dib(LoadSerFirstFrame(Write("bad.ser", Header(1, 8, 8, 8, 1)))), nullptr);
  EXPECT_EQ(Dib(LoadSerFirstFrame(dir_.path / "absent.ser")), nullptr);
}

TEST_F(SerReaderTest, AFailedAllocationGivesNoFrameAndKeepsTheReader) {
  SerReader r;
  ASSERT_EQ(r.Open(Frames(2)), 0);
  for (int n : {1, 2}) {
    PackedDib::FailNthAllocation(n);
    EXPECT_EQ(Dib(r.ReadFrame(SerReader::kNext)), nullptr) << n;
    PackedDib::FailNthAllocation(0);
  }
  EXPECT_EQ(FrameValue(Dib(r.ReadFrame(1)).get()), 20);
}

}  // namespace
