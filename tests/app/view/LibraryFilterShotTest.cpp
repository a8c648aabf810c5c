// A screenshot of the non-local means dialog after its first preview over a noisy grey image,
// drawn by the program's X11 platform on a virtual screen.
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/imaging/LibraryFilterDlgs.h"
#include "app/core/PackedDib.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"

// Renders the dialog in a child process and judges the picture in the parent, which runs its own
// executable under Xvfb and hands over a temporary folder. The child filters a synthetic image
// once, saves the dialog there and returns 0, or 2 if the preview did not change the pixels
// exactly once, or 3 if saving failed.
int RunLibraryFilterShotChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  PackedDib* image = PackedDib::Create(160, 120, 8);
  // The noise term spans -20 to 20 and the cast wraps modulo 256, so pixel (0, 0) stores 236.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) image->Row(y)[x] = uint8_t((x + y) + ((x * 7919 + y * 104729) % 41) - 20);
  const std::vector<uint8_t> before(image->Bits(), image->Bits() + image->PixelBytes());
  CNlmDlg dlg({&image, nullptr, nullptr});
  dlg.show();
  dlg.OnTimer(1);
  for (int i = 0; i < 20; ++i) PumpEvents();
  const bool filtered = dlg.Applications() == 1 && std::memcmp(before.data(), image->Bits(), before.size()) != 0;
  const bool saved = dlg.grab().save(dir + "/nlm-dialog.png");
  PackedDib::Free(image);
  if (!filtered) return 2;
  return saved ? 0 : 3;
}

TEST(LibraryFilterShot, NonLocalMeansDialogIsDrawnAfterItsFirstPreview) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-library-filter-shot", dir.path()}, 60000), 0);
  const QImage shot(dir.filePath("nlm-dialog.png"));
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(shot.width(), 200);
  EXPECT_GE(DistinctColours(shot), 6u) << "blank";
}
