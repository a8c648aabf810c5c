// The video watermark dialog: bitmap files written byte by byte, its checks and messages, and
// the watermark in the frames of a real engine source over the fake reader.
#include "app/camera/WatermarkDlg.h"
#include "app/widgets/EditBrowse.h"
#include "app/core/Profile.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"
#include "platform/win/WinTypes.h"
#include "tests/TempDir.h"
#include "tests/app/TestUtil.h"
#include "tests/sim/trelvo/FakeEngine.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Cases list these fields by position: {5, 3, 24, 0, false, 5} is a 5 x 3, 24-bit, uncompressed,
// bottom-up file that lacks its last five bytes. Fields left out keep the defaults, so a new field
// belongs at the end.
struct Bmp {
  int width = 5, height = 3, bits = 24, compression = 0;
  bool topDown = false;
  int cut = 0;  // bytes left off the end
};

// The colour of picture pixel (x, y), y from the top; pixel (0, 0) is the key colour white.
void ColourAt(int x, int y, uint8_t bgr[3]) {
  // White and non-white pixels alternate like a chessboard. The others carry their column in blue
  // and their row in green, so a swapped row, column or channel shows up: (1, 0) is 11, 20, 200.
  if ((x + y) % 2 == 0) {
    bgr[0] = bgr[1] = bgr[2] = 255;
  } else {
    bgr[0] = uint8_t(10 + x), bgr[1] = uint8_t(20 + y), bgr[2] = 200;
  }
}

std::vector<uint8_t> BmpBytes(const Bmp& b) {
  const int pixelBytes = b.bits / 8;
  // Bitmap rows are padded to a multiple of four bytes. At 24 bits, widths 5, 6 and 7 need 15, 18
  // and 21 bytes and get 16, 20 and 24, which covers one, two and three bytes of padding.
  const size_t stride = (size_t(b.width) * pixelBytes + 3) & ~size_t(3);
  std::vector<uint8_t> f(14 + 40, 0);
  f[0] = 'B', f[1] = 'M';
  // Pixels start after the 14-byte file header and the 40-byte info header. An 8-bit file also has
  // a palette of 256 four-byte entries between them, left at zero here.
  const uint32_t offset = 54 + (b.bits == 8 ? 1024 : 0);
  std::memcpy(&f[10], &offset, 4);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = b.width;
  // A negative height is how the format marks rows stored from the top down; the loop below writes
  // them in the matching order.
  h.biHeight = b.topDown ? -b.height : b.height;
  h.biPlanes = 1;
  h.biBitCount = WORD(b.bits);
  h.biCompression = DWORD(b.compression);
  std::memcpy(&f[14], &h, 40);
  f.resize(offset, 0);
  for (int row = 0; row < b.height; ++row) {
    const int y = b.topDown ? row : b.height - 1 - row;
    std::vector<uint8_t> r(stride, 0xEE);  // padding that must not be taken for pixels
    for (int x = 0; x < b.width; ++x) {
      uint8_t c[3];
      ColourAt(x, y, c);
      if (pixelBytes == 1) r[size_t(x)] = c[0];
      else std::memcpy(&r[size_t(x) * pixelBytes], c, 3);
      // The fourth byte differs from column to column, so the test can tell the file's own alpha
      // from a computed one.
      if (pixelBytes == 4) r[size_t(x) * 4 + 3] = uint8_t(100 + x);
    }
    f.insert(f.end(), r.begin(), r.end());
  }
  // A 5 x 3 24-bit file ends in one padding byte, so a cut of 1 removes just that byte, while a
  // cut of 5 also takes four bytes of pixels.
  f.resize(f.size() - size_t(b.cut));
  return f;
}

class WatermarkDlgTest : public ::testing::Test {
 protected:
  // The dialog's settings go to a temporary profile for the length of a test. The previous pointer
  // is put back in TearDown, before the temporary profile is destroyed with the fixture.
  void SetUp() override {
    saved_ = Env().profile;
    Env().profile = profile_.profile.get();
  }
  void TearDown() override { Env().profile = saved_; }
  QString File(const char* name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_.path / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a caller opens it. Using a name again replaces the earlier contents.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return QString::fromStdString(p.string());
  }
  testutil::TempDir dir_;
  TempProfile profile_;
  Profile* saved_ = nullptr;
  ui::ScriptedPrompter prompter_;
  // Declared after the prompter it refers to, so it is built later and destroyed earlier.
  ui::ScopedPrompter scoped_{prompter_};
};

TEST_F(WatermarkDlgTest, BitmapsBecomeTheEnginesPicture) {
  struct Case {
    const char* what;
    Bmp bmp;
    int transparency;
  } cases[] = {
      {"24-bit, 1 mod 4", {5, 3}, 1},    {"24-bit, 2 mod 4", {6, 2}, 99},
      {"24-bit, 3 mod 4", {7, 3}, 50},   {"24-bit top-down", {5, 4, 24, 0, true}, 1},
      {"colour key", {6, 3}, 0},         {"colour key top-down", {7, 2, 24, 0, true}, 0},
      {"32-bit", {3, 2, 32}, 40},        {"32-bit top-down", {2, 3, 32, 0, true}, 0},
  };
  for (const Case& c : cases) {
    QByteArray pic;
    ASSERT_EQ(ReadWatermarkBitmap(File("w.bmp", BmpBytes(c.bmp)), c.transparency, &pic), WatermarkBitmap::kOk) << c.what;
    // The picture is a 40-byte header followed by four bytes per pixel, so its rows need no
    // padding whatever the width.
    ASSERT_EQ(size_t(pic.size()), 40 + size_t(c.bmp.width) * size_t(c.bmp.height) * 4) << c.what;
    BITMAPINFOHEADER h;
    std::memcpy(&h, pic.constData(), 40);
    EXPECT_EQ(h.biBitCount, 32) << c.what;
    EXPECT_EQ(h.biHeight, c.bmp.topDown ? -c.bmp.height : c.bmp.height) << c.what;
    const auto* px = reinterpret_cast<const uint8_t*>(pic.constData()) + 40;
    // Integer division rounds the subtracted part down: transparency 50 gives 255 - 127 = 128.
    const int alpha = 255 - 255 * c.transparency / 100;
    for (int row = 0; row < c.bmp.height; ++row) {
      const int y = c.bmp.topDown ? row : c.bmp.height - 1 - row;
      for (int x = 0; x < c.bmp.width; ++x) {
        const uint8_t* p = px + 4 * (size_t(row) * size_t(c.bmp.width) + size_t(x));
        uint8_t bgr[3];
        ColourAt(x, y, bgr);
        int want[4];
        if (c.bmp.bits == 32) {
          // A 32-bit file keeps its colours and alpha unchanged; the transparency of 40 in one
          // case has no effect.
          want[0] = bgr[0], want[1] = bgr[1], want[2] = bgr[2], want[3] = 100 + x;
        } else if (c.transparency == 0) {
          // Transparency 0 selects the colour key: pixels of the same colour as (0, 0) become four
          // zero bytes, and the rest stay fully opaque.
          const bool key = (x + y) % 2 == 0;
          for (int k = 0; k < 3; ++k) want[k] = key ? 0 : bgr[k];
          want[3] = key ? 0 : 255;
        } else {
          // Colours are multiplied by the alpha. At transparency 50 the alpha is 128, so white
          // becomes 128 and a blue of 11 becomes 11 * 128 / 255 = 5.
          for (int k = 0; k < 3; ++k) want[k] = bgr[k] * alpha / 255;
          want[3] = alpha;
        }
        for (int k = 0; k < 4; ++k) ASSERT_EQ(p[k], want[k]) << c.what << " at " << x << "," << y << " byte " << k;
      }
    }
  }
  // The loop above computes alpha with a formula of its own; these two fixed numbers pin the ends
  // of the range independently of it.
  QByteArray pic;
  ASSERT_EQ(ReadWatermarkBitmap(File("a.bmp", BmpBytes({5, 3})), 1, &pic), WatermarkBitmap::kOk);
  EXPECT_EQ(uint8_t(pic[40 + 3]), 253) << "transparency 1";
  ASSERT_EQ(ReadWatermarkBitmap(File("a.bmp", BmpBytes({5, 3})), 99, &pic), WatermarkBitmap::kOk);
  EXPECT_EQ(uint8_t(pic[40 + 3]), 3) << "transparency 99";

  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    WatermarkBitmap result;
  } refused[] = {
      {"8-bit", BmpBytes({4, 4, 8}), WatermarkBitmap::kNot24Or32},
      {"run-length compressed", BmpBytes({4, 4, 24, 1}), WatermarkBitmap::kUnreadable},
      {"pixels cut short", BmpBytes({5, 3, 24, 0, false, 5}), WatermarkBitmap::kUnreadable},
      {"last row's padding missing", BmpBytes({5, 3, 24, 0, false, 1}), WatermarkBitmap::kUnreadable},
      {"not a bitmap", std::vector<uint8_t>(100, 'x'), WatermarkBitmap::kUnreadable},
      {"14 bytes", std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, WatermarkBitmap::kUnreadable},
  };
  for (const auto& r : refused) EXPECT_EQ(ReadWatermarkBitmap(File("r.bmp", r.bytes), 50, &pic), r.result) << r.what;
  // Byte 7 lies in the reserved part of the file header, which must be zero. The same bytes
  // without this change were accepted above.
  auto reserved = BmpBytes({5, 3});
  reserved[7] = 1;
  EXPECT_EQ(ReadWatermarkBitmap(File("r.bmp", reserved), 50, &pic), WatermarkBitmap::kUnreadable);
  EXPECT_EQ(ReadWatermarkBitmap(QString::fromStdString((dir_.path / "absent.bmp").string()), 50, &pic),
            WatermarkBitmap::kUnreadable);
}

TEST_F(WatermarkDlgTest, InputProblemsKeepTheDialogOpen) {
  const QString eight = File("eight.bmp", BmpBytes({4, 4, 8}));
  const QString broken = File("broken.bmp", BmpBytes({4, 4, 24, 1}));
  const struct {
    QString file, transparency, message;
  } cases[] = {
      {"", "", LoText("ids_outofrange")},
      {"", "-1", LoText("ids_outofrange")},
      {"", "x", LoText("ids_outofrange")},
      {eight, "50", LoText("ids_watermarkdlg24bit")},
      {broken, "50", LoText("ids_erropenfile") + ": " + broken},
  };
  for (const auto& c : cases) {
    prompter_.shown.clear();
    CWatermarkDlg dlg(nullptr, nullptr, 50);
    // The blanks must be trimmed: the message for the broken file is expected to hold the bare
    // path, and blanks alone count as no file.
    dlg.FileEdit()->setText("  " + c.file + " ");
    dlg.TransparencyEdit()->setText(c.transparency);
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted) << c.transparency.toStdString();
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_EQ(prompter_.shown[0].text, c.message);
  }
  // The fallback of -5 comes back when the key is absent, and no accepted transparency could equal
  // it.
  EXPECT_EQ(profile_->GetInt("Water", "Transparnet", -5), -5) << "nothing written";
  {
    // Two characters at most: 100 cannot be typed.
    CWatermarkDlg dlg(nullptr, nullptr, 50);
    dlg.TransparencyEdit()->setText("100");
    EXPECT_EQ(dlg.TransparencyEdit()->text(), "10");
  }
  // Both ends of the accepted range close the dialog and are stored, even with no file and no
  // source.
  for (const char* t : {"0", "99"}) {
    CWatermarkDlg dlg(nullptr, nullptr, 50);
    dlg.TransparencyEdit()->setText(t);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << t;
    EXPECT_EQ(profile_->GetInt("Water", "Transparnet", -5), QString(t).toInt());
  }
}

// A live source of the real engine over the fake reader, 16 x 8 pixels.
struct LiveSource {
  // The library is initialised first, then the fake engine is created, and the source is opened
  // and started last. If a step fails, source stays null, which the tests check before going on.
  LiveSource() {
    TrelvoInit init{};
    ok = trelvo_init(&init) == 0;
    trelvo::FakeEngine::Options o;
    o.width = 16, o.height = 8;
    fake = std::make_unique<trelvo::FakeEngine>(o);
    TrelvoSourceRecord rec{u"dev", u"Device", 1, 0, nullptr};
    source = ok ? trelvo_device(nullptr, nullptr, 0, &rec) : nullptr;
    if (source) trelvo_start(source, 4, 3, 0);
  }
  ~LiveSource() {
    // Teardown runs in reverse: the source goes before the fake engine that feeds it, and the
    // library is closed last, if it was opened at all.
    trelvo_free(source);
    fake.reset();
    if (ok) trelvo_fini();
  }
  // Pushes a black frame and reads the shown pixel (x, y from the top) as blue, green, red.
  std::vector<int> Pixel(int x, int y) {
    // A fresh frame is pushed for each reading, so the result reflects the watermark set at that
    // moment rather than an earlier picture.
    fake->PushFrame(0, 0, 0);
    std::vector<uint8_t> dib(40 + 48 * 8);
    // A failed grab returns an empty vector, which cannot equal the three expected values, so the
    // comparison fails instead of reading black.
    if (trelvo_grab(source, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, 16, 8) <= 0) return {};
    // Rows are stored bottom-up, 16 * 3 = 48 bytes each with no padding needed. The top row, y =
    // 0, is therefore the last one, 7 * 48 = 336 bytes after the header.
    const uint8_t* p = dib.data() + 40 + 48 * size_t(7 - y) + 3 * size_t(x);
    return {p[0], p[1], p[2]};
  }
  std::unique_ptr<trelvo::FakeEngine> fake;
  TrelvoSource* source = nullptr;
  bool ok = false;
};

TEST_F(WatermarkDlgTest, ThePictureIsBurnedIntoTheLiveFramesAndEmptyRemovesIt) {
  LiveSource live;
  ASSERT_NE(live.source, nullptr);
  EXPECT_EQ(live.Pixel(1, 0), (std::vector<int>{0, 0, 0}));
  const QString file = File("mark.bmp", BmpBytes({5, 3}));
  {
    // Cancel: neither the engine nor the profile changes.
    CWatermarkDlg dlg(nullptr, live.source, 50);
    dlg.FileEdit()->setText(file);
    dlg.reject();
    EXPECT_EQ(trelvo_water_can(live.source), 0);
    EXPECT_EQ(profile_->GetInt("Water", "Transparnet", -5), -5);
  }
  {
    CWatermarkDlg dlg(nullptr, live.source, 50);
    dlg.FileEdit()->setText(file);
    // Replaces the initial 50 with 0, so that the colour key applies and the other pixels are
    // burned in at full strength.
    dlg.TransparencyEdit()->setText("0");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  EXPECT_EQ(trelvo_water_can(live.source), 1);
  // Pixel (1, 0) of the picture is opaque; (0, 0) is the key colour and stays see-through.
  uint8_t c[3];
  ColourAt(1, 0, c);
  EXPECT_EQ(live.Pixel(1, 0), (std::vector<int>{c[0], c[1], c[2]}));
  EXPECT_EQ(live.Pixel(0, 0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(live.Pixel(10, 6), (std::vector<int>{0, 0, 0})) << "outside the picture";
  {
    // The file field is left untouched and empty; accepting it removes the watermark set by the
    // previous dialog.
    CWatermarkDlg dlg(nullptr, live.source, 0);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  }
  EXPECT_EQ(trelvo_water_can(live.source), 0);
  EXPECT_EQ(live.Pixel(1, 0), (std::vector<int>{0, 0, 0}));
}

// Unlike an unreadable bitmap, which keeps the dialog open, these files get past the dialog's own
// checks and fail in the engine. The message is shown once, the dialog still closes as accepted,
// and the transparency of 20 given to the constructor is stored. The two names cover both lower
// and upper case extensions.
TEST_F(WatermarkDlgTest, AnEngineRefusalIsReportedAndTheDialogCloses) {
  LiveSource live;
  ASSERT_NE(live.source, nullptr);
  for (const char* name : {"plan.dwg", "plan.DXF"}) {
    prompter_.shown.clear();
    const QString file = File(name, {'n', 'o', '\n'});
    CWatermarkDlg dlg(nullptr, live.source, 20);
    dlg.FileEdit()->setText(file);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << name;
    ASSERT_EQ(prompter_.shown.size(), 1u) << name;
    EXPECT_EQ(prompter_.shown[0].text, LoText("ids_erropenfile") + ": " + file);
    EXPECT_EQ(profile_->GetInt("Water", "Transparnet", -5), 20);
  }
  EXPECT_EQ(trelvo_water_can(live.source), 0);
}

}  // namespace
