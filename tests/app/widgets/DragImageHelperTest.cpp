// The drag picture of list drags: a grab of the window with the hot spot where the drag began.
#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/widgets/DragImageHelper.h"

namespace {

class PaintedWindow : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(10, 200, 30));
    p.fillRect(0, 0, 5, 5, QColor(250, 0, 0));
  }
};

TEST(DragImageHelper, PictureIsTheWindowsGrabAndFailsWithoutAWindow) {
  PaintedWindow window;
  window.resize(40, 30);
  QDrag drag(&window);
  drag.setMimeData(new QMimeData);
  EXPECT_EQ(E_FAIL, InitializeDragImageFromWindow(nullptr, QPoint(1, 1), &drag));
  EXPECT_TRUE(drag.pixmap().isNull());
  EXPECT_EQ(E_FAIL, InitializeDragImageFromWindow(&window, QPoint(1, 1), nullptr));

  EXPECT_EQ(S_OK, InitializeDragImageFromWindow(&window, QPoint(12, 7), &drag));
  const QImage picture = drag.pixmap().toImage();
  ASSERT_EQ(QSize(40, 30), picture.size() / drag.pixmap().devicePixelRatio());
  EXPECT_EQ(QColor(250, 0, 0), picture.pixelColor(1, 1));
  EXPECT_EQ(QColor(10, 200, 30), picture.pixelColor(picture.width() - 2, picture.height() - 2));
  EXPECT_EQ(QPoint(12, 7), drag.hotSpot());
  // A point outside the window holds the picture at its nearest edge.
  EXPECT_EQ(S_OK, InitializeDragImageFromWindow(&window, QPoint(-5, 90), &drag));
  EXPECT_EQ(QPoint(0, 29), drag.hotSpot());
}

}  // namespace
