/*
 * Checks how dark and flat corrections are saved to files and loaded into pipelines. A test arms a
 * capture, runs one uniform frame through the pipeline so that the correction becomes ready,
 * exports it, and then inspects the bytes or imports the file elsewhere. The layout is a 16-byte
 * tag, the width at byte 16, the height at byte 20, the bit depth at byte 24 and the data from
 * byte 25 on. Files that do not fit are refused, and the correction in use must survive that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/Utf.h"
#include "tests/sdk/pipeline/PipelineObjectFixture.h"

namespace {

namespace fs = std::filesystem;

// The process id and test name make the directory unique, so test processes running side by side
// do not share files. The destructor removes it with its contents.
struct TempDir {
  fs::path dir;
  TempDir() {
    dir = fs::temp_directory_path() / ("pl_corr_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::u16string File(const char* name) const { return win::Utf8ToUtf16((dir / name).string()); }
};

std::vector<uint8_t> ReadAll(const std::u16string& path) {
  std::ifstream in(fs::path(win::Utf16ToUtf8(path)), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Captures a dark frame of a flat level on a raw pipeline.
template <typename T>
void CaptureDark(Pipeline<T>& pl, T level) {
  // The capture has to be armed before the frame is processed, since that frame supplies the dark
  // level. A failed ASSERT leaves just this helper, and the calling test goes on.
  ASSERT_EQ(PlOnceCapture(&pl, CalCorrection::kDark), S_OK);
  std::vector<T> raw(size_t(pl.width) * pl.height, level);
  // The branch not taken is discarded at compile time, so neither function is handed samples of
  // the wrong width.
  if constexpr (sizeof(T) == 1)
    PlProcessRaw8(&pl, raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  else
    PlProcessRaw16(&pl, raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  ASSERT_EQ(pl.dfcReady, 1);
}

TEST(CorrectionFiles, DarkFieldLayoutAndRoundTrip) {
  TempDir t;
  PlTestModel model;
  PlCallCounts c;
  const int w = 64, h = 48;
  PlPtr<uint8_t> a(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  // With nothing captured yet, the export must fail without leaving a file behind.
  EXPECT_EQ(PL_CalExport(*a, CalCorrection::kDark, t.File("none.dfc").c_str(), w, h), E_UNEXPECTED);
  EXPECT_FALSE(fs::exists(t.dir / "none.dfc"));
  CaptureDark<uint8_t>(*a, 7);
  const auto path = t.File("dark8.dfc");
  ASSERT_EQ(PL_CalExport(*a, CalCorrection::kDark, path.c_str(), w, h), S_OK);
  auto bytes = ReadAll(path);
  // One byte per sample after the header: 25 + 64 * 48 = 3097.
  ASSERT_EQ(bytes.size(), 25u + size_t(w) * h);
  const uint8_t tag[16] = {0xB9, 0xC9, 0xFA, 0xA9, 0xED, 0x80, 0xFB, 0x4E,
                           0xA4, 0x92, 0x96, 0x21, 0x1D, 0xF6, 0x01, 0xC9};
  EXPECT_EQ(0, std::memcmp(bytes.data(), tag, 16));
  // The width is stored low byte first, so 64 fills byte 16 and leaves byte 17 zero.
  EXPECT_EQ(bytes[16], w);
  EXPECT_EQ(bytes[17], 0);
  EXPECT_EQ(bytes[20], h);
  EXPECT_EQ(bytes[24], 8);
  EXPECT_EQ(bytes[25], 7);

  PlCallCounts cb;
  PlPtr<uint8_t> b(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &cb)));
  EXPECT_EQ(PL_CalImport(*b, CalCorrection::kDark, path.c_str(), w, h), S_OK);
  // Importing the same file again reports S_FALSE, and the dark-field notification count stays at
  // 1.
  EXPECT_EQ(PL_CalImport(*b, CalCorrection::kDark, path.c_str(), w, h), S_FALSE);
  EXPECT_EQ(cb.dfc.load(), 1);
  const auto again = t.File("again.dfc");
  ASSERT_EQ(PL_CalExport(*b, CalCorrection::kDark, again.c_str(), w, h), S_OK);
  EXPECT_EQ(ReadAll(again), bytes);
  // A flat-field import of the same file fails on the tag.
  EXPECT_EQ(PL_CalImport(*b, CalCorrection::kFlat, path.c_str(), w, h), E_INVALIDARG);
  EXPECT_EQ(PL_CalImport(*b, CalCorrection::kDark, path.c_str(), w - 2, h), E_INVALIDARG);
}

TEST(CorrectionFiles, SixteenBitLayoutAndDepthMismatch) {
  TempDir t;
  PlTestModel model;
  PlCallCounts c;
  const int w = 32, h = 20;
  PlPtr<uint16_t> a(PL_New16(MakePlParams(&model.model, w, h, 2, 0, &c)));
  CaptureDark<uint16_t>(*a, 300);
  const auto path = t.File("dark12.dfc");
  ASSERT_EQ(PL_CalExport(*a, CalCorrection::kDark, path.c_str(), w, h), S_OK);
  auto bytes = ReadAll(path);
  ASSERT_EQ(bytes.size(), 25u + 2u * w * h);
  EXPECT_EQ(bytes[24], 12);
  // Samples are little-endian 16-bit: 300 is 44 followed by 1, and 44 + 1 * 256 = 300.
  EXPECT_EQ(bytes[25] | bytes[26] << 8, 300);
  PlPtr<uint8_t> eight(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  EXPECT_EQ(PL_CalImport(*eight, CalCorrection::kDark, path.c_str(), w, h), E_INVALIDARG);
}

TEST(CorrectionFiles, FileOfAnotherSizeIsRefusedAndTheDataInUseStays) {
  TempDir t;
  PlTestModel model;
  PlCallCounts c;
  const int w = 16, h = 8;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, w, h, 0, 0, &c)));
  CaptureDark<uint8_t>(*pl, 9);
  const auto good = t.File("good.dfc");
  ASSERT_EQ(PL_CalExport(*pl, CalCorrection::kDark, good.c_str(), w, h), S_OK);
  auto bytes = ReadAll(good);
  auto write = [&](const char* name, const std::vector<uint8_t>& b) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(t.dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return t.File(name);
  };
  auto shortFile = bytes;
  shortFile.resize(bytes.size() - 1);
  for (auto& b : shortFile) b = 200;  // would be a different dark level if taken
  // Putting the valid header back leaves the length, one byte short of 25 + 16 * 8 = 153, as the
  // reason for refusal.
  std::memcpy(shortFile.data(), bytes.data(), 25);
  auto longFile = bytes;
  longFile.push_back(0);
  auto bigHeader = bytes;  // a frame larger than the pipeline's
  // The header now claims 64 x 8 samples while 128 are present. The import below also asks for
  // width 64, so comparing header and arguments alone would not catch it.
  bigHeader[16] = 64;
  for (const auto& [name, data, wantW] : {std::tuple{"short.dfc", shortFile, w}, std::tuple{"long.dfc", longFile, w},
                                          std::tuple{"big.dfc", bigHeader, 64}}) {
    EXPECT_EQ(PL_CalImport(*pl, CalCorrection::kDark, write(name, data).c_str(), wantW, h), E_INVALIDARG) << name;
  }
  EXPECT_EQ(pl->dfcReady, 1);
  EXPECT_EQ(pl->stage.cal.darkFrame[0], 9);
  // The correction still subtracts the captured level.
  PL_SetDfcStatus(*pl, 1);
  std::vector<uint8_t> raw(size_t(w) * h, 20);
  PlProcessRaw8(pl.get(), raw.data(), nullptr, nullptr, nullptr, 1, false, nullptr);
  // 20 minus the dark level 9 that was captured before the refused imports.
  EXPECT_EQ(raw[5], 11);
}

TEST(CorrectionFiles, FlatFieldOfColourFramesHasThreePlanes) {
  TempDir t;
  PlTestModel model;
  PlCallCounts c;
  const int w = 8, h = 6;
  PlPtr<uint8_t> pl(PL_New8(MakePlParams(&model.model, w, h, 8, 0, &c)));
  ASSERT_EQ(PlOnceFfc(pl.get(), nullptr), S_OK);
  std::vector<uint8_t> img(PlOutSamples<uint8_t>(w, h, 3), 80);
  PlProcessRgb8(pl.get(), img.data(), nullptr, 1, img.data(), nullptr, false);
  ASSERT_EQ(pl->ffcReady, 1);
  const auto path = t.File("flat.ffc");
  ASSERT_EQ(PL_CalExport(*pl, CalCorrection::kFlat, path.c_str(), w, h), S_OK);
  auto bytes = ReadAll(path);
  // Three planes of 4-byte gains: 25 + 3 * 48 * 4 = 601. The uniform frame needs no correction,
  // and its gain is stored as 4096.
  ASSERT_EQ(bytes.size(), 25u + 3u * w * h * 4);
  EXPECT_EQ(bytes[25] | bytes[26] << 8, 4096);
  PlPtr<uint8_t> other(PL_New8(MakePlParams(&model.model, w, h, 8, 0, &c)));
  EXPECT_EQ(PL_CalImport(*other, CalCorrection::kFlat, path.c_str(), w, h), S_OK);
  EXPECT_EQ(other->stage.cal.ffcGainRgb[2][w * h - 1], 4096u);
}

}  // namespace
