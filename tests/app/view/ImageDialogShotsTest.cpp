// Screenshots of the curve dialog over a colour image with a three-point curve, and of the Range
// dialog over a colour image's histograms, drawn by the program's X11 platform on a virtual screen.
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/imaging/CurveDlg.h"
#include "app/core/PackedDib.h"
#include "app/imaging/RangeDlg.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"


// Draws the two dialogs in a child process and checks the pictures in the parent. The test starts
// its own program again on a virtual screen with a temporary folder, and the child function builds
// the sample data, shows both dialogs, pumps events and saves one PNG for each. The child's exit
// code tells which save failed: 2 for the curve dialog, 3 for the range dialog. The parent reads
// the files back while the temporary folder still exists.
int RunImageDialogShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  PackedDib* image = PackedDib::Create(320, 240, 24);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      uint8_t* p = image->Row(y) + 3 * x;
      p[0] = uint8_t(x * 255 / 319), p[1] = uint8_t(y * 255 / 239), p[2] = uint8_t((x + y) / 2);
    }
  QLabel picture;
  picture.setPixmap(QPixmap::fromImage(DibToQImage(image)));
  picture.show();

  CurveData curve;
  curve.image = image;
  curve.points[0] = {{0, 0}, {128, 170}, {255, 255}};
  CCurve3Dlg curveDlg(&curve, &picture);
  curveDlg.show();

  RangeParams range;
  range.grey = 0;
  for (int i = 0; i < 256; ++i) {
    // A parabola with its peak of 1000 at level 128; at level 0 it is 1000 - 16384 / 20 = 181, so
    // the unsigned cast gets no negative value.
    range.hist[0][i] = uint32_t(1000 - (i - 128) * (i - 128) / 20);
    range.hist[1][i] = uint32_t(i * 3);
    range.hist[2][i] = uint32_t((255 - i) * 3);
    range.hist[3][i] = uint32_t(400 + (i % 32) * 10);
  }
  range.low = 40;
  range.high = 210;
  CRangeDlg rangeDlg(&range);
  rangeDlg.resize(640, 320);
  rangeDlg.move(400, 0);
  rangeDlg.show();
  for (int i = 0; i < 20; ++i) PumpEvents();
  PackedDib::Free(image);
  if (!curveDlg.grab().save(dir + "/curve-dialog.png")) return 2;
  if (!rangeDlg.grab().save(dir + "/range-dialog.png")) return 3;
  return 0;
}

TEST(ImageDialogShots, CurveAndRangeDialogsAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-image-dialog-shots", dir.path()}, 60000), 0);
  for (const char* name : {"curve-dialog.png", "range-dialog.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 200);
    EXPECT_GE(DistinctColours(shot), 6u) << "blank";
  }
}
