// A module's view extension in a real image window: it paints after the view's own overlays at
// the view's zoom, and it is asked for the mouse and the keys before the view's tools, which see
// nothing of what it takes.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTransform>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/AppContext.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/ViewExtension.h"
#include "tests/app/MainWindowFixture.h"

namespace view_extensions_test {
namespace {

constexpr uint32_t kImageSelect = 30774;

// A picture with a texture: every pixel differs from its neighbours.
PackedDib* Textured(int w, int h) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = d->Row(y) + 3 * x;
      p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 11), p[2] = uint8_t((x + y) * 5);
    }
  return d;
}

// Records what the view asks of it; inert unless a test switched it on (the registry keeps its
// extensions for the program's life).
struct Recorder : core::ViewExtension {
  bool on = false;
  bool takePresses = false, takeKeys = false;
  QColor fill;  // painted over the whole image when valid
  QPoint mark{-1, -1};  // one image pixel painted black
  std::vector<core::ViewMouse> mice;
  std::vector<int> keys;
  // What the view had done when it asked: its selection and horizontal scroll position.
  std::vector<bool> selectionAtRelease;
  std::vector<int> scrollAtKey;
  CScopeView* view = nullptr;

  void PaintOverlay(core::ImageDocument& d, core::ExtensionView& v, QPainter& p, const QTransform& toView) override {
    if (!on || !view || &d != &view->Document()) return;
    EXPECT_EQ(v.Widget(), view);
    const QSize size = v.ImageSize();
    if (fill.isValid()) p.fillRect(toView.mapRect(QRectF(0, 0, size.width(), size.height())), fill);
    if (mark.x() >= 0) p.fillRect(toView.mapRect(QRectF(mark, QSizeF(1, 1))), Qt::black);
  }
  bool Mouse(core::ImageDocument& d, core::ExtensionView&, const core::ViewMouse& m) override {
    if (!on || !view || &d != &view->Document() || !m.real) return false;
    mice.push_back(m);
    if (m.action == core::MouseAction::Release) selectionAtRelease.push_back(view->Flags() & CScopeView::kHasSelection);
    return takePresses && m.action == core::MouseAction::Press;
  }
  bool Key(core::ImageDocument& d, core::ExtensionView&, int key, int) override {
    if (!on || !view || &d != &view->Document()) return false;
    keys.push_back(key);
    scrollAtKey.push_back(view->horizontalScrollBar()->value());
    return takeKeys;
  }
};

std::shared_ptr<Recorder> TheRecorder() {
  static std::shared_ptr<Recorder> recorder;
  if (!recorder) {
    recorder = std::make_shared<Recorder>();
    Env().app->registry.AddViewExtension(recorder);
  }
  return recorder;
}

class ViewExtensionsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    rec_ = TheRecorder();
    *rec_ = Recorder{};
  }
  void TearDown() override {
    *rec_ = Recorder{};
    MainWindowTest::TearDown();
  }
  static QImage Shown(CScopeView* v) { return v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // Image Select's rubber band from one image pixel to another.
  static void Band(CScopeView* v, QPoint from, QPoint to) {
    Press(v, ClientOf(v, from));
    Move(v, ClientOf(v, (from + to) / 2));
    Move(v, ClientOf(v, to));
    Release(v, ClientOf(v, to));
  }
  std::shared_ptr<Recorder> rec_;
};

TEST_F(ViewExtensionsTest, PaintsAfterTheViewsOverlaysAtItsZoom) {
  CScopeView* v = ImageWindow(Textured(40, 30), 3, 1);
  ASSERT_TRUE(v);
  rec_->view = v;
  Command(kImageSelect);
  Band(v, {5, 5}, {20, 15});
  ASSERT_TRUE(v->Flags() & CScopeView::kHasSelection);
  const QRect image(ClientOf(v, {0, 0}), ClientOf(v, {40, 30}) - QPoint(1, 1));
  auto greenEverywhere = [&](const QImage& shown) {
    for (int y = image.top(); y <= image.bottom(); ++y)
      for (int x = image.left(); x <= image.right(); ++x)
        if (shown.pixel(x, y) != qRgb(0, 255, 0)) return false;
    return true;
  };
  // The selection's outline is the view's own overlay: an extension's paint comes after it,
  // covering it, clipped to the image.
  rec_->fill = QColor(0, 255, 0);
  rec_->on = true;
  const QImage shown = Shown(v);
  EXPECT_TRUE(greenEverywhere(shown));
  EXPECT_NE(shown.pixel(image.topLeft() - QPoint(2, 2)), qRgb(0, 255, 0));
  // Image pixel (7, 4) at zoom 3 is the 3 x 3 block from client point ClientOf(7, 4).
  rec_->mark = {7, 4};
  const QImage marked = Shown(v);
  const QPoint corner = ClientOf(v, {7, 4});
  EXPECT_EQ(marked.pixel(corner), qRgb(0, 0, 0));
  EXPECT_EQ(marked.pixel(corner + QPoint(2, 2)), qRgb(0, 0, 0));
  EXPECT_EQ(marked.pixel(corner + QPoint(3, 0)), qRgb(0, 255, 0));
  EXPECT_EQ(marked.pixel(corner - QPoint(1, 0)), qRgb(0, 255, 0));
}

TEST_F(ViewExtensionsTest, MouseComesToItBeforeTheViewsTool) {
  CScopeView* v = ImageWindow(Textured(40, 30), 2, 1);
  ASSERT_TRUE(v);
  rec_->view = v;
  rec_->on = true;
  Command(kImageSelect);
  // Declined: the tool draws its band after the extension saw each event at its image pixel.
  Band(v, {4, 6}, {12, 10});
  EXPECT_EQ(v->GetSelectionRect(), QRect(4, 6, 8, 4));
  ASSERT_EQ(rec_->mice.size(), 4u);
  const core::MouseAction kinds[] = {core::MouseAction::Press, core::MouseAction::Move, core::MouseAction::Move,
                                     core::MouseAction::Release};
  const QPointF at[] = {{4, 6}, {8, 8}, {12, 10}, {12, 10}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rec_->mice[i].action, kinds[i]);
    EXPECT_EQ(rec_->mice[i].imagePoint, at[i]);
    EXPECT_EQ(rec_->mice[i].viewPoint, ClientOf(v, at[i].toPoint()));
    EXPECT_TRUE(rec_->mice[i].overImage);
  }
  EXPECT_EQ(rec_->mice[0].button, int(Qt::LeftButton));
  EXPECT_EQ(rec_->mice[3].button, int(Qt::LeftButton));
  // The release reached the extension while the view had no selection yet.
  EXPECT_EQ(rec_->selectionAtRelease, std::vector<bool>{false});
  // A press taken: the tool starts nothing, so the moves and the release that follow leave the
  // selection as it was.
  rec_->takePresses = true;
  rec_->mice.clear();
  Band(v, {20, 2}, {30, 20});
  EXPECT_EQ(rec_->mice.size(), 4u);
  EXPECT_EQ(v->GetSelectionRect(), QRect(4, 6, 8, 4));
  // A right press taken leaves Image Select's selection too (the view would remove it).
  Press(v, ClientOf(v, {5, 5}), Qt::RightButton);
  Release(v, ClientOf(v, {5, 5}), Qt::RightButton);
  EXPECT_TRUE(v->Flags() & CScopeView::kHasSelection);
  rec_->takePresses = false;
  Press(v, ClientOf(v, {5, 5}), Qt::RightButton);
  Release(v, ClientOf(v, {5, 5}), Qt::RightButton);
  EXPECT_FALSE(v->Flags() & CScopeView::kHasSelection);
}

TEST_F(ViewExtensionsTest, KeysComeToItBeforeTheViewScrolls) {
  CScopeView* v = ImageWindow(Textured(400, 300), 4, 1);
  ASSERT_TRUE(v);
  ASSERT_GT(v->horizontalScrollBar()->maximum(), 0);
  rec_->view = v;
  rec_->on = true;
  v->window()->activateWindow();
  v->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->hasFocus(); }));
  QScrollBar* h = v->horizontalScrollBar();
  // Declined: the arrow scrolls after the extension saw it.
  const int before = h->value();
  ASSERT_LT(before, h->maximum());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  const int scrolled = h->value();
  EXPECT_GT(scrolled, before);
  EXPECT_EQ(rec_->keys, std::vector<int>{Qt::Key_Right});
  EXPECT_EQ(rec_->scrollAtKey, std::vector<int>{before});
  // Taken: the view does not scroll.
  rec_->takeKeys = true;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(h->value(), scrolled);
  EXPECT_EQ(rec_->keys.size(), 2u);
}

}  // namespace
}  // namespace view_extensions_test
