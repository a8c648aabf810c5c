// The thumbnail strip drawn by the program's X11 platform on a virtual screen: the simulated
// camera's live window, three still images and a deep one, two of them selected. Each run is a
// fresh program: this binary started with "--child-strip-shot <png>".
#include "TestPaths.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

#include "app/browse/ThumbnailStrip.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "tests/ChildProcess.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

namespace {

// Bands of colour across the picture (deep: 16-bit samples).
PackedDib* StripShotImage(int w, int h, unsigned bits, int hue) {
  PackedDib* d = PackedDib::Create(w, h, bits);
  if (!d) return nullptr;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Hue sweeps 120 degrees from left to right and brightness climbs from 80 at the top. With
      // hue 240 and w 400, x = 200 gives 240 + 60 = 300.
      const QColor c = QColor::fromHsv((hue + x * 120 / w) % 360, 200, 80 + y * 170 / h);
      const int rgb[3] = {c.blue(), c.green(), c.red()};
      for (int k = 0; k < 3; ++k) {
        if (bits == 48) {
          // The 8-bit value becomes the high byte of the sample, so 200 is stored as 51200.
          const uint16_t s = uint16_t(rgb[k] << 8);
          std::memcpy(d->Row(y) + 6 * x + 2 * k, &s, 2);
        } else {
          d->Row(y)[3 * x + k] = uint8_t(rgb[k]);
        }
      }
    }
  return d;
}

}  // namespace

// Runs in the child process. Each check carries its own number, so the exit code tells the parent
// which step failed; 0 means the picture was saved.
int RunStripShotChild(const char* png) {
  SimCameraSession session;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.Open(1100, 700)) return failed;
  CHILD_CHECK(session.live && session.live->View(), 5);
  FrameCounter counter(session.live->View());
  CHILD_CHECK(WaitFor([&] { return counter.frames >= 5; }), 6);
  const struct {
    int w, h;
    unsigned bits;
    int hue;
    const char* title;
  } images[] = {{320, 200, 24, 0, "bands.png"}, {200, 300, 24, 120, "tall.png"}, {400, 100, 24, 240, "wide.png"},
                {300, 200, 48, 60, "deep.tif"}};
  for (const auto& i : images)
    CHILD_CHECK(OpenImageWindow(StripShotImage(i.w, i.h, i.bits, i.hue), nullptr, nullptr, false, 0, true, 0, 0, i.title), 7);
  ui::Post(session.frame.get(), msg::kCommand, cmd::kThumbnail);
  // Five entries are the live window plus the four images, with the live one at index 0 and the
  // deep one at 4.
  CHILD_CHECK(WaitFor([] { return TheThumbnailView() && TheThumbnailView()->Entries().size() == 5; }), 8);
  CThumbnailView* strip = TheThumbnailView();
  // The plain click leaves only cell 1 selected and the Ctrl+click adds cell 4. CellRect is used
  // without subtracting ScrollOffset, so the strip must not be scrolled here.
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, {}, strip->CellRect(1).center());
  QTest::mouseClick(strip->viewport(), Qt::LeftButton, Qt::ControlModifier, strip->CellRect(4).center());
  // A few more camera frames reach the live cell.
  const int seen = counter.frames;
  CHILD_CHECK(WaitFor([&] { return counter.frames >= seen + 5; }), 9);
  for (int i = 0; i < 20; ++i) PumpEvents();
  CHILD_CHECK(strip->CountSelected() == 2, 10);
  // Cropping to the drawn picture of cell 0 keeps captions and neighbouring cells out of the
  // colour count, so a flat live cell fails.
  const QImage live = strip->viewport()->grab().toImage().copy(strip->DrawnRect(0));
  CHILD_CHECK(DistinctColours(live) >= 4, 11);
  CHILD_CHECK(session.frame->grab().save(QString::fromLocal8Bit(png)), 12);
  return 0;
}

TEST(ThumbnailStripScreenshot, LiveCellStillsAndADeepImageWithTwoSelected) {
  const QString png = QString(QUARVEL_BUILD_DIR) + "/thumbnail-strip.png";
  // A picture left by an earlier run must not satisfy the checks below.
  QFile::remove(png);
  ASSERT_EQ(RunSelfUnderXvfb({"--child-strip-shot", png}, 120000), 0);
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull()) << png.toStdString();
  EXPECT_GE(shot.width(), 800);
  EXPECT_GE(DistinctColours(shot), 64u) << "thumbnails drawn";
}
