// Screenshots of the compare window with four panes and of a contact-sheet page in its window,
// drawn by the program's X11 platform on a virtual screen.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/CompareWindow.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/PackedDib.h"
#include "app/multi/CompareView.h"
#include "app/multi/MosaicSheet.h"
#include "app/shell/ImageOpening.h"
#include "app/widgets/ListUtils.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/ui/Message.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Fills a 24-bit image whose blue grows across and green grows down, with red fixed to `tint`.
// Dividing by the size keeps the ramps below 255: at w = 320 the last column gets 319 * 255 / 320
// = 254.
PackedDib* ShotGradient(int w, int h, int tint) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are addressed through Stride(), since a row may take more than w * 3 bytes.
      uint8_t* p = d->Bits() + d->Stride() * size_t(y) + size_t(x) * 3;
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t(tint);
    }
  return d;
}

}  // namespace

// The child: four image windows compared in the main window, then a contact sheet of them; the
// compare window and the page's window saved into the folder.
int RunCompareShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  std::unique_ptr<CMainFrame> main = MakeShownMainFrame(profile);
  // Each failing step returns its own nonzero code, so the parent test's comparison with 0 shows
  // how far the child got.
  if (!main) return 2;
  main->resize(1000, 760);
  std::vector<core::ImageDocument*> documents;
  std::vector<core::MultiImageInput> inputs;
  for (int i = 0; i < 4; ++i) {
    // The tints are 0, 80, 160 and 240, so the four panes differ in red and still fit a byte.
    CScopeView* v = OpenImageWindow(ShotGradient(320, 240, i * 80), nullptr, nullptr, false, 0, true, 1, 1,
                                    QString("shot%1").arg(i));
    if (!v) return 3;
    documents.push_back(&v->Document());
    inputs.push_back({QString("/data/shot%1.bmp").arg(i), v->ImageSlot(), 0});
  }
  EnvService<core::CompareWindow>()->Open(documents);
  for (int i = 0; i < 10; ++i) PumpEvents();
  CCompareFrame* compare = CompareFrameOf(main->MdiArea()->activeSubWindow());
  if (!compare) return 4;
  if (!compare->grab().save(dir + "/compare-four-panes.png")) return 5;
  // The target refers to `main`, so it is set before the sheet is applied and cleared again before
  // `main` is destroyed.
  SetMosaicPageTarget(ui::HandleOf(main.get()));
  {
    CMosaicSheet sheet(inputs);
    sheet.findChild<QPushButton*>("1445")->click();
    if (!sheet.ApplyNow() || sheet.pagesSent != 1) return 6;
  }
  for (int i = 0; i < 10; ++i) PumpEvents();
  // The page is taken to be the last view in the list, so no other image window may open after the
  // sheet is applied.
  CScopeView* page = OpenImageViews().back();
  if (!page || !page->Frame() || !page->Frame()->grab().save(dir + "/contact-sheet-page.png")) return 7;
  SetMosaicPageTarget(nullptr);
  CloseAllFrames(main.get());
  PumpEvents();
  main.reset();
  g_mainFrame = nullptr;
  // `profile` is a local of this function, so the global environment must not keep a pointer to
  // it.
  Env().profile = nullptr;
  return 0;
}

TEST(CompareScreenshots, FourPaneCompareAndContactSheetPageAreDrawn) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-compare-shots", dir.path()}, 60000), 0);
  for (const char* name : {"compare-four-panes.png", "contact-sheet-page.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 200);
    // An evenly filled picture has one colour, while the gradients give far more than eight.
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  }
}
