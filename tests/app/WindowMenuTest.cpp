// Window handling in the main frame on real image windows: the Window menu's layout commands and
// the histogram pane following the current image.
#include "tests/app/MainWindowFixture.h"
#include "tests/app/view/DibHelpers.h"
#include "app/imaging/HistogramCtrl.h"
#include "app/imaging/HistogramPane.h"
#include "app/frame/MainFrame.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QDialog>
#include <QDockWidget>

namespace {

using WindowMenuTest = MainWindowTest;

TEST_F(WindowMenuTest, CascadeKeepsEveryImageWindowAtAUsableSize) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(ImageWindow(Image(64, 48, 24)), nullptr);
  QMdiArea* area = frame_->MdiArea();
  ASSERT_EQ(area->subWindowList().size(), 3);
  Command(cmd::kWindowCascade);
  const QSize room = area->viewport()->size();
  QSet<int> lefts;
  for (QMdiSubWindow* w : area->subWindowList()) {
    EXPECT_FALSE(w->isMaximized());
    EXPECT_GE(w->width(), room.width() * 2 / 3);
    EXPECT_GE(w->height(), room.height() * 2 / 3);
    EXPECT_TRUE(QRect(QPoint(0, 0), room).contains(w->geometry()));
    lefts.insert(w->x());
  }
  EXPECT_EQ(lefts.size(), 3);  // stepped, not stacked on one spot
}

TEST_F(WindowMenuTest, HistogramPaneShowsSixteenBitGreyAndKeepsItWhileAnotherWindowIsInFront) {
  QDockWidget* dock = frame_->Pane(cmd::kHistogramPane);
  ASSERT_NE(dock, nullptr);
  dock->show();
  dock->raise();
  auto* pane = dynamic_cast<CHistogramPane*>(dock->widget());
  ASSERT_NE(pane, nullptr);
  QApplication::setActiveWindow(frame_.get());
  PumpEvents();
  // 12 significant bits in 16-bit samples: a grey histogram of 4096 levels.
  PackedDib* grey = PackedDib::Create(8, 4, 12);
  ASSERT_NE(grey, nullptr);
  for (int y = 0; y < 4; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(grey->Row(y));
    for (int x = 0; x < 8; ++x) row[x] = uint16_t(500 * x);
  }
  ASSERT_NE(ImageWindow(grey), nullptr);
  PumpEvents();
  EXPECT_EQ(pane->Ctrl()->Bits(), 12);
  EXPECT_TRUE(pane->Ctrl()->Monochrome());
  EXPECT_TRUE(pane->Ctrl()->HasBlock());

  // Another of the program's windows comes to the front and goes again.
  QDialog other(frame_.get());
  other.show();
  QApplication::setActiveWindow(&other);
  PumpEvents();
  EXPECT_EQ(pane->Ctrl()->Bits(), 12);
  other.hide();
  QApplication::setActiveWindow(frame_.get());
  PumpEvents();
  EXPECT_EQ(pane->Ctrl()->Bits(), 12);
  EXPECT_TRUE(pane->Ctrl()->HasBlock());
}

}  // namespace
