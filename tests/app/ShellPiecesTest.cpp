/*
 * Checks small parts of the program's shell: splash pictures and their lifetime, the input filter,
 * style colours, glyph and cell sizes, MD5 digests and translated texts. SplashFile builds masked
 * bitmap files in memory, which the splash tests decode directly or write to disk and show. Much
 * of what is tested is process-wide: the default clock, the splash and placement windows, the
 * style and the language. The tests put these back as they finish, so a new check should do the
 * same or it will affect those that follow.
 */
#include "app/frame/Globals.h"
#include "app/core/Md5Digest.h"
#include "app/multi/AxisGlyphs.h"
#include "app/shell/MessageFilter.h"
#include "app/shell/Splash.h"
#include "app/shell/StaticObjects.h"
#include "app/widgets/Styles.h"
#include "app/shell/ThemedDialog.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "tests/FakeClock.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// A bitmap file of width x height at the given bit count, masked as a splash file.
std::vector<uint8_t> SplashFile(int width, int height, int bits, size_t extra = 0) {
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, which gives 16 bytes.
  const uint32_t stride = ((width * bits + 31) / 32) * 4;
  // Two headers of 14 and 40 bytes, a palette of 4-byte entries up to 8 bits, then the rows. A 5 x
  // 3 picture at 24 bits takes 54 + 48 = 102 bytes. Extra bytes are counted in the size field too.
  const uint32_t size = 14 + 40 + (bits <= 8 ? 4u << bits : 0) + stride * height + static_cast<uint32_t>(extra);
  std::vector<uint8_t> bmp(size, 0);
  qToLittleEndian<uint16_t>(19778, bmp.data());
  // Fields are little-endian at the fixed offsets of the bitmap format; those not written here
  // stay 0.
  qToLittleEndian<uint32_t>(size, bmp.data() + 2);
  qToLittleEndian<uint32_t>(40, bmp.data() + 14);
  qToLittleEndian<int32_t>(width, bmp.data() + 18);
  // A positive height means that rows are stored from the bottom up.
  qToLittleEndian<int32_t>(height, bmp.data() + 22);
  qToLittleEndian<uint16_t>(1, bmp.data() + 26);
  qToLittleEndian<uint16_t>(static_cast<uint16_t>(bits), bmp.data() + 28);
  // Pixels are stored blue, green, red, so setting the first byte gives pure blue; the other rows
  // stay black.
  if (bits == 24) {
    // Bottom row first: the first stored row is the bottom one; make it blue.
    for (int x = 0; x < width; ++x) bmp[54 + 3 * x] = 0xFF;
  }
  std::vector<uint8_t> file(kSplashHeaderSize);
  // Gives the header varied bytes (5, 42, 79 and so on, wrapping at 256).
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 37 + 5);
  // Masks the bitmap in place. The same header then goes in front of it, so the decoder has what
  // the masking used.
  MaskSplashBytes(file.data(), bmp.data(), bmp.size());
  file.insert(file.end(), bmp.begin(), bmp.end());
  return file;
}

// Expects 16 bytes and writes the high half of each first, so 0xD4 becomes "d4".
std::string DigestHex(const uint8_t* d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

}  // namespace

TEST(Splash, MaskedBitmapsDecodeAndBadOnesGiveNothing) {
  const QImage img = DecodeSplashFile(SplashFile(5, 3, 24));
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(5, 3));
  EXPECT_EQ(img.pixel(0, 2), qRgb(0, 0, 0xFF));  // bottom row
  EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_TRUE(DecodeSplashFile(SplashFile(5, 3, 8)).isNull());  // palette bitmaps are refused
  // One byte more than the size field states: 103 bitmap bytes against 102.
  std::vector<uint8_t> sizeMismatch = SplashFile(5, 3, 24);
  sizeMismatch.push_back(0);
  EXPECT_TRUE(DecodeSplashFile(sizeMismatch).isNull());
  // As long as the header alone, with no bitmap after it.
  EXPECT_TRUE(DecodeSplashFile(std::vector<uint8_t>(28, 0)).isNull());
  std::vector<uint8_t> huge = SplashFile(5, 3, 24);
  // A height the bytes cannot hold.
  std::vector<uint8_t> bmp(huge.begin() + 28, huge.end());
  // Masking twice with one header restores the bytes, so this call uncovers the bitmap and the one
  // after the change covers it again.
  MaskSplashBytes(huge.data(), bmp.data(), bmp.size());
  // 100000 rows of 16 bytes would need 1,600,000 bytes, while 48 are there.
  qToLittleEndian<int32_t>(100000, bmp.data() + 22);
  MaskSplashBytes(huge.data(), bmp.data(), bmp.size());
  std::copy(bmp.begin(), bmp.end(), huge.begin() + 28);
  EXPECT_TRUE(DecodeSplashFile(huge).isNull());
}

TEST(Splash, StaysForItsMinimumTimeAndGoesAtTheFirstKey) {
  win::FakeClock clock;
  // Installed before the splash is shown, so its time is measured on the clock that the test
  // moves.
  win::SetDefaultClock(&clock);
  QTemporaryDir dir;
  const auto bytes = SplashFile(8, 8, 24);
  QFile f(dir.filePath("q.dis"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  f.close();
  ShowSplashWindow(dir.filePath("q.dis").toStdString());
  ASSERT_TRUE(g_splash);
  g_splash->CloseAfterMinimum(false);
  EXPECT_TRUE(g_splash);  // not yet 2000 ms
  // Exactly 2000 ms is already enough.
  clock.AdvanceMs(2000);
  g_splash->CloseAfterMinimum(false);
  EXPECT_FALSE(g_splash);

  ShowSplashWindow(dir.filePath("q.dis").toStdString());
  ASSERT_TRUE(g_splash);
  // The clock does not move after the second showing, so it is the key that closes the splash,
  // before its minimum time.
  CAppMessageFilter filter(false);
  QWidget other;
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  EXPECT_FALSE(filter.eventFilter(&other, &key));  // the key still goes on
  EXPECT_FALSE(g_splash);
  // No event loop runs here, so deferred deletions are carried out by hand while the fake clock is
  // still installed.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The clock is a local variable and must be withdrawn before it goes out of scope.
  win::SetDefaultClock(nullptr);
  ShowSplashWindow(dir.filePath("absent.dis").toStdString());
  EXPECT_FALSE(g_splash);
}

TEST(MessageFilter, InputIsHeldToThePlacementViewAndSliderWheelReachesTheDialog) {
  CAppMessageFilter filter(false);
  QWidget view;
  auto* inner = new QWidget(&view);
  QWidget elsewhere;
  g_placementWindow = &view;
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // True means the event is swallowed: the press fell outside the placement view. A child of the
  // view still gets its input.
  EXPECT_TRUE(filter.eventFilter(&elsewhere, &press));
  EXPECT_FALSE(filter.eventFilter(inner, &press));
  // A filter made with true does not hold input to the view.
  CAppMessageFilter astronomy(true);
  EXPECT_FALSE(astronomy.eventFilter(&elsewhere, &press));
  // Lifts the restriction and drops the pointer before the view is destroyed.
  g_placementWindow = nullptr;
  EXPECT_FALSE(filter.eventFilter(&elsewhere, &press));

  struct Dialog : QDialog, ui::MessageTarget {
    Dialog() {
      // The message carries the slider's position in lParam and its handle in wParam.
      OnMessage(msg::kSliderWheel, [this](ui::MessageEvent& m) {
        position = static_cast<int>(m.lParam);
        slider = ui::FromHandle(reinterpret_cast<HWND>(m.wParam));
        return 0;
      });
    }
    // Messages arrive as Qt events, so they are offered to the handlers before QDialog sees them.
    bool event(QEvent* e) override { return HandleMessageEvent(e) || QDialog::event(e); }
    int position = -1;
    QObject* slider = nullptr;
  } dlg;
  auto* s = new QSlider(&dlg);
  s->setValue(42);
  QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  EXPECT_FALSE(filter.eventFilter(s, &wheel));
  // The dialog is told through the event queue, so events must run before the results are read.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // The slider's present value: the filter let the wheel pass but it was not delivered to the
  // slider here.
  EXPECT_EQ(dlg.position, 42);
  EXPECT_EQ(dlg.slider, s);
}

TEST(Styles, StyleNumbersGiveLightOrDarkColours) {
  // Returns the style in force. Numbers out of range are brought to the nearest end: 25 gives 10,
  // and -3 below gives 0.
  EXPECT_EQ(InstallUiStyle(25), 10);
  EXPECT_FALSE(IsDarkStyle());
  EXPECT_EQ(GetStyleFaceColor(), 0xFFFFFFu);
  EXPECT_EQ(GetStyleTextColor(), 0x000000u);
  InstallUiStyle(3);
  EXPECT_EQ(GetStyleFaceColor(), 0xFFDBBFu);  // the blue scheme's client area, as 0x00BBGGRR
  InstallUiStyle(4);
  const COLORREF face = GetStyleFaceColor(), text = GetStyleTextColor();
  EXPECT_TRUE(IsDarkStyle());
  // qGray runs from 0 to 255, so the face must be clearly dark and the text clearly light.
  EXPECT_LT(qGray(FromColorRef(face).rgb()), 100);
  EXPECT_GT(qGray(FromColorRef(text).rgb()), 200);
  InstallUiStyle(4);
  EXPECT_EQ(GetStyleFaceColor(), face);  // applying twice changes nothing
  CVisualManagerDialog dlg;
  auto* box = new QCheckBox("x", &dlg);
  // Colours the dialog and its children from the style in force, here still the dark one.
  dlg.ThemeChildren(true);
  EXPECT_EQ(ToColorRef(box->palette().color(QPalette::WindowText)), text);
  EXPECT_EQ(ToColorRef(dlg.palette().color(QPalette::Window)), face);
  InstallUiStyle(0);
  EXPECT_EQ(InstallUiStyle(-3), 0);
}

TEST(StaticObjects, GlyphsCellsAndProcessor) {
  auto zero = AxisGlyph('0');
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->width, 15);
  EXPECT_EQ(zero->advance, 1152u);
  EXPECT_EQ(AxisGlyph('Z')->advance, 896u);
  // Characters without a glyph give an empty result.
  EXPECT_FALSE(AxisGlyph('a'));
  const BrowserCellMetrics c = DefaultBrowserCells();
  EXPECT_EQ(c.largeWidth, 112);
  EXPECT_EQ(c.largeHeight, 136);
  EXPECT_EQ(c.smallHeight, 44);
  EXPECT_EQ(c.smallWidth, 164);
  EXPECT_TRUE(ProcessorHasSse2());
}

TEST(Md5, SharedDigestThroughTheProgramsCalls) {
  // The empty text tests padding alone, and the 80 characters of the last one go beyond a single
  // 64-byte block.
  const std::pair<std::string, const char*> rfc[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& [text, digest] : rfc) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, text.data(), static_cast<uint32_t>(text.size()));
    uint8_t d[16];
    MD5Final(d, &ctx);
    EXPECT_EQ(DigestHex(d), digest);
    // MD5Final must also wipe the context, so that no trace of the input stays in memory; the
    // whole structure is read as raw bytes.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&ctx);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof ctx, [](uint8_t b) { return b == 0; }));
  }
}

TEST(Lokyra, TextsDialogsMenusAndLanguages) {
  QTemporaryDir dir;
  QFile de(dir.filePath("de.txt"));
  ASSERT_TRUE(de.open(QIODevice::WriteOnly));
  // The file name gives the language code and @name its display name. A dialog's key sets its
  // title, and key.child sets the text of the child with that object name.
  de.write("@name=Deutsch\nids_camera=Kamera\nIDD_TEST=Titel\nIDD_TEST.ok=Gut\nidm_file=&Datei\nids_errgeneric=\n");
  // Closed first, so the text is on disk when lokyra_init reads the folder.
  de.close();
  lokyra_init(dir.path().toStdString(), "en");
  EXPECT_EQ(LoText("ids_camera"), "Camera");
  EXPECT_EQ(LoText("ids_no_such_key"), "");
  const LokyraLanguage* list = lokyra_list();
  int count = 0;
  // The list ends at an entry with a null code. English counts although the folder holds just
  // de.txt.
  for (const LokyraLanguage* l = list; l->code; ++l) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(QString::fromUtf16(lokyra_current()->code), "en");

  lokyra_init(dir.path().toStdString(), "de");
  EXPECT_EQ(QString::fromUtf16(lokyra_current()->name), "Deutsch");
  EXPECT_EQ(LoText("ids_camera"), "Kamera");
  EXPECT_EQ(LoText("ids_folders"), "Folders");  // missing texts fall back to English
  QDialog dlg;
  auto* ok = new QPushButton("OK", &dlg);
  ok->setObjectName("ok");
  auto* label = new QLabel("keep", &dlg);
  // de.txt has no text for this name, so the label must keep its own.
  label->setObjectName("other");
  lokyra_dialog(&dlg, "IDD_TEST");
  EXPECT_EQ(dlg.windowTitle(), "Titel");
  EXPECT_EQ(ok->text(), "Gut");
  EXPECT_EQ(label->text(), "keep");
  QMenu menu;
  QMenu* sub = menu.addMenu("&File");
  // Menu entries are matched by this property, not by their title.
  sub->menuAction()->setProperty("lokyraKey", QByteArray("idm_file"));
  lokyra_menu(&menu);
  EXPECT_EQ(sub->title(), "&Datei");
  // Goes back to English without the folder, which is deleted when the test ends.
  lokyra_init({}, "en");
  EXPECT_EQ(LoText("ids_camera"), "Camera");
}
