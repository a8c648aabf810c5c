// A screenshot of the filter sheet on its morphological page with the preview of a grey picture,
// drawn by the program's X11 platform on a virtual screen.
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/imaging/FilterPages.h"
#include "app/imaging/FilterSheet.h"
#include "app/core/PackedDib.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"

int RunFilterSheetShotChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  PackedDib* image = PackedDib::Create(320, 240, 8);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) image->Row(y)[x] = uint8_t((x + y) / 2 + ((x / 16 + y / 16) % 2) * 60);
  int result = 0;
  {
    CFilterSheet sheet("Filters");
    sheet.imageSlot = &image;
    sheet.SetActivePage(2);
    sheet.show();
    for (int i = 0; i < 20; ++i) PumpEvents();
    CMorPage* page = sheet.Morphological();
    const QImage box = page->PreviewBox()->grab().toImage();
    // The preview shows the picture, not an empty box.
    if (sheet.Tabs()->currentIndex() != 2 || DistinctColours(box) < 6) result = 2;
    else if (!sheet.grab().save(dir + "/filter-sheet.png") || !box.save(dir + "/filter-preview.png")) result = 3;
    sheet.reject();
  }
  PackedDib::Free(image);
  return result;
}

TEST(FilterSheetShot, MorphologicalPageIsDrawnWithItsPreview) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-filter-sheet-shot", dir.path()}, 60000), 0);
  const QImage shot(dir.filePath("filter-sheet.png"));
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 300);
  EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  EXPECT_GE(DistinctColours(QImage(dir.filePath("filter-preview.png"))), 6u);
}
