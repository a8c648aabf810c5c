// The user-interface styles as a user sees them in the main window: each of the eleven choices
// has its own colours, the bar styles are flat, the dark style's details, the folder tree
// following a change, and the window icon.
#include "TestPaths.h"
#include "app/camera/CameraPane.h"
#include "app/camera/TaskGroupPane.h"
#include "app/frame/FoldersPane.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MiscPage.h"
#include "app/frame/StatusBar.h"
#include "app/widgets/Styles.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolButton>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

namespace {

class StylesTest : public MainWindowTest {
 protected:
  void TearDown() override {
    ApplyAppUiStyle(0);
    MainWindowTest::TearDown();
  }
  // The main window's picture in a style, kept in the build folder under the name.
  QImage ShotInStyle(int style, const char* name) {
    ApplyAppUiStyle(style);
    PumpEvents();
    const QImage shot = frame_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(QString(QUARVEL_BUILD_DIR) + QString("/style-%1-%2.png").arg(style).arg(name));
    return shot;
  }
  // The colours down one column of a widget's picture.
  static QSet<QRgb> Column(QWidget* w, int x) {
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> seen;
    for (int y = 2; y < img.height() - 2; ++y) seen.insert(img.pixel(x, y) & 0xFFFFFF);
    return seen;
  }
};

TEST_F(StylesTest, EachStyleShowsItsOwnBarColoursAndFlatStylesHaveNoGradient) {
  // A tool bar of a main window, with room to its right where only the bar is drawn.
  QMainWindow window;
  auto* bar = window.addToolBar("bar");
  bar->addAction("a");
  bar->setMovable(false);
  window.resize(400, 200);
  window.show();
  QMenuBar* menus = frame_->menuBar();
  QSet<QRgb> barColours;
  for (int style = 0; style <= 10; ++style) {
    SCOPED_TRACE(style);
    ApplyAppUiStyle(style);
    PumpEvents();
    // What the menu bar shows at its free right end is the style's bar colour.
    const QImage shot = menus->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb colour = shot.pixel(shot.width() - 4, shot.height() / 2) & 0xFFFFFF;
    EXPECT_EQ(colour, frame_->palette().color(QPalette::Window).rgb() & 0xFFFFFF);
    barColours.insert(colour);
    const bool flat = style == 2 || (style >= 3 && style <= 8);
    EXPECT_EQ(Column(bar, bar->width() - 4).size() == 1, flat);
  }
  EXPECT_EQ(barColours.size(), 11);  // no two choices look the same
}

TEST_F(StylesTest, FaceAndTextColoursFollowTheSchemes) {
  ApplyAppUiStyle(0);
  EXPECT_EQ(GetStyleFaceColor(), 0xFFFFFFu);
  EXPECT_EQ(GetStyleTextColor(), 0x000000u);
  ApplyAppUiStyle(3);
  EXPECT_EQ(GetStyleFaceColor(), 0xFFDBBFu);
  EXPECT_FALSE(IsDarkStyle());
  ApplyAppUiStyle(4);
  const COLORREF face = GetStyleFaceColor();
  ApplyAppUiStyle(4);
  EXPECT_EQ(GetStyleFaceColor(), face);  // twice is once
  EXPECT_TRUE(IsDarkStyle());
}

// In every light style a disabled button, check box and label draw their text in the grey of the
// Disabled group, an enabled one in black: the text pixels are those where the widget differs
// from the same widget without text.
TEST_F(StylesTest, DisabledControlsOfTheLightStylesAreDrawnGrey) {
  const auto darkestText = [](auto* w, const QString& text) {
    QWidget holder;
    holder.setAttribute(Qt::WA_DontShowOnScreen);
    w->setParent(&holder);
    w->setText(text);
    w->resize(120, 30);
    holder.show();
    PumpEvents();
    const QImage withText = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    w->setText(QString());
    PumpEvents();
    const QImage without = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int darkest = 256, pixels = 0;
    for (int y = 0; y < withText.height(); ++y)
      for (int x = 0; x < withText.width(); ++x)
        if (withText.pixel(x, y) != without.pixel(x, y)) ++pixels, darkest = std::min(darkest, qGray(withText.pixel(x, y)));
    w->setParent(nullptr);
    return pixels > 20 ? darkest : -1;
  };
  const std::function<QWidget*()> makers[] = {[] { return new QPushButton; }, [] { return new QCheckBox; },
                                              [] { return new QLabel; }};
  for (int style : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}) {
    ApplyAppUiStyle(style);
    PumpEvents();
    const QColor disabled = QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText);
    for (size_t kind = 0; kind < std::size(makers); ++kind) {
      SCOPED_TRACE(testing::Message() << "style " << style << ", widget " << kind);
      for (const bool enabled : {true, false}) {
        std::unique_ptr<QWidget> w(makers[kind]());
        w->setEnabled(enabled);
        int darkest = -1;
        if (auto* b = qobject_cast<QAbstractButton*>(w.get())) darkest = darkestText(b, "Delete");
        else darkest = darkestText(qobject_cast<QLabel*>(w.get()), "Delete");
        ASSERT_GE(darkest, 0) << "no text drawn";
        if (enabled) EXPECT_LT(darkest, 40);
        else EXPECT_GT(darkest, 100) << "a disabled control as dark as an enabled one";
        if (!enabled) EXPECT_NEAR(darkest, qGray(disabled.rgb()), 12);
      }
    }
  }
}

TEST_F(StylesTest, DarkStyleDetails) {
  QMainWindow window;
  auto* bar = window.addToolBar("bar");
  bar->addAction("a");
  QAction* separator = bar->addSeparator();
  bar->addAction("b");
  auto* tabs = new QTabBar;
  tabs->addTab("one");
  tabs->addTab("two");
  auto* header = new QHeaderView(Qt::Horizontal);
  auto* model = new QStandardItemModel(1, 2, header);
  header->setModel(model);
  auto* status = new CMFCStatusBarMoreClick(&window);
  status->SetIndicators({{7, 120, false}});
  status->SetPaneText(7, " ");
  status->SetPaneProgressTotal(7, 10);
  status->SetPaneProgress(7, 10);
  auto* central = new QWidget;
  auto* box = new QVBoxLayout(central);
  box->addWidget(tabs);
  box->addWidget(header);
  window.setCentralWidget(central);
  window.setStatusBar(status);
  window.resize(400, 300);
  window.show();
  PumpEvents();
  QWidget* sep = bar->widgetForAction(separator);
  ASSERT_NE(sep, nullptr);
  QLabel* pane = status->findChild<QLabel*>("pane_7");
  ASSERT_NE(pane, nullptr);

  ApplyAppUiStyle(0);
  PumpEvents();
  EXPECT_GT(DistinctColours(sep->grab().toImage()), 1u);  // a separator line shows
  EXPECT_NE(pane->grab().toImage().pixel(pane->width() / 2, pane->height() / 2) & 0xFFFFFF, 0x787878u);

  ApplyAppUiStyle(4);
  PumpEvents();
  const QColor face = FromColorRef(GetStyleFaceColor());
  EXPECT_EQ(DistinctColours(sep->grab().toImage()), 1u);  // vanished into the bar
  const QImage progress = pane->grab().toImage();
  EXPECT_EQ(progress.pixel(3, 3) & 0xFFFFFF, 0x787878u);
  // The current tab and the header sections are filled with the face colour.
  const QRect current = tabs->tabRect(tabs->currentIndex());
  EXPECT_EQ(tabs->grab().toImage().pixel(current.center() + QPoint(0, current.height() / 3)), face.rgb());
  const QImage head = header->grab().toImage();
  EXPECT_EQ(head.pixel(4, head.height() / 2), face.rgb());
}

// The controls of the program's dialogs in the dark style and in a light one: an unchecked radio
// button and check box stand out from the dialog's background, a ticked box shows its mark in the
// text colour, and a disabled button's text takes the style's disabled colour.
TEST_F(StylesTest, UncheckedIndicatorsAndDisabledButtonsShowInTheStylesColours) {
  const auto gray = [](QColor c) { return qGray(c.rgb()); };
  const auto distance = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  for (const int style : {4, 1}) {
    SCOPED_TRACE(style);
    ApplyAppUiStyle(style);
    QWidget dialog;
    auto* box = new QVBoxLayout(&dialog);
    auto* radio = new QRadioButton("Radio", &dialog);
    auto* check = new QCheckBox("Check", &dialog);
    auto* ticked = new QCheckBox("Ticked", &dialog);
    ticked->setChecked(true);
    auto* enabled = new QPushButton("Enabled", &dialog);
    auto* disabled = new QPushButton("Disabled", &dialog);
    disabled->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(radio), static_cast<QWidget*>(check), static_cast<QWidget*>(ticked),
                       static_cast<QWidget*>(enabled), static_cast<QWidget*>(disabled)})
      box->addWidget(w);
    dialog.resize(200, 200);
    dialog.show();
    PumpEvents();
    const QPalette palette = QApplication::palette();
    const QColor background = palette.color(QPalette::Window);
    const QImage shot = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(QString(QUARVEL_BUILD_DIR) + QString("/style-%1-controls.png").arg(style));
    // The most contrasting pixel of an area against a colour.
    const auto furthest = [&](QRect area, QColor from) {
      QColor best = from;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          if (const QColor c = QColor::fromRgb(shot.pixel(x, y)); distance(c, from) > distance(best, from)) best = c;
      return best;
    };
    const auto indicator = [&](QAbstractButton* b, QStyle::SubElement element) {
      QStyleOptionButton o;
      o.initFrom(b);
      return b->style()->subElementRect(element, &o, b).translated(b->pos()) & shot.rect();
    };
    const QRect radioMark = indicator(radio, QStyle::SE_RadioButtonIndicator);
    const QRect checkMark = indicator(check, QStyle::SE_CheckBoxIndicator);
    ASSERT_FALSE(radioMark.isEmpty());
    EXPECT_GE(std::abs(gray(furthest(radioMark, background)) - gray(background)), 40) << "unchecked radio button";
    EXPECT_GE(std::abs(gray(furthest(checkMark, background)) - gray(background)), 40) << "unchecked check box";
    // The tick is drawn in the text colour (within the smoothing of its edges).
    const QRect tickArea = indicator(ticked, QStyle::SE_CheckBoxIndicator);
    const QColor text = palette.color(QPalette::Text);
    bool tickInText = false;
    for (int y = tickArea.top(); y <= tickArea.bottom(); ++y)
      for (int x = tickArea.left(); x <= tickArea.right(); ++x)
        tickInText |= distance(QColor::fromRgb(shot.pixel(x, y)), text) < 48;
    EXPECT_TRUE(tickInText) << "the tick of a ticked box";
    // The disabled button's label, where it differs most from the button's face.
    const QRect label = disabled->geometry().adjusted(6, 4, -6, -4);
    const QColor face = QColor::fromRgb(shot.pixel(disabled->geometry().left() + 4, disabled->geometry().center().y()));
    const QColor drawn = furthest(label, face);
    EXPECT_LT(distance(drawn, palette.color(QPalette::Disabled, QPalette::ButtonText)), 48)
        << "disabled text " << drawn.name().toStdString();
    if (style == 4)
      EXPECT_GT(distance(drawn, palette.color(QPalette::Active, QPalette::ButtonText)), 150) << "not the enabled text";
  }
}

// Colour distance: the largest difference of one channel.
int ChannelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The main window's picture, and a point of a widget in it.
QImage WindowShot(QWidget* window) { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }
QRgb At(const QImage& shot, QWidget* window, QWidget* w, QPoint p) { return shot.pixel(w->mapTo(window, p)) & 0xFFFFFF; }

// The histogram pane's toolbar as a user sees it docked in the main window: its images are line
// drawings in dark grey. In the dark style an enabled button shows its drawing with the lightness
// turned over (hue and saturation kept), so that it stands out from the dark bar, and a disabled
// one its shape in the toolbar-disabled colour, black; a light style shows the drawing as it is
// and greys the disabled one. Each image is found where the test's own rendering of the drawing
// matches the window's picture best.
TEST_F(StylesTest, PaneToolbarImagesShowOnTheDarkBarAndDisabledOnesTakeTheDisabledColour) {
  QDockWidget* dock = frame_->Pane(cmd::kHistogramPane);
  ASSERT_NE(dock, nullptr);
  frame_->addDockWidget(Qt::BottomDockWidgetArea, dock);
  dock->setFloating(false);
  dock->show();
  frame_->resize(1200, 800);
  PumpEvents();
  auto* bar = dock->widget()->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  const auto action = [&](uint32_t id) -> QAction* {
    for (QAction* a : bar->actions())
      if (a->data().toUInt() == id) return a;
    return nullptr;
  };
  QAction* options = action(31469);  // always enabled
  QAction* zoomIn = action(31459);   // disabled without a histogram
  ASSERT_TRUE(options && zoomIn);
  ASSERT_TRUE(options->isEnabled());
  ASSERT_FALSE(zoomIn->isEnabled());
  // The drawings as the resource holds them.
  const auto drawing = [](uint32_t id) {
    QSvgRenderer svg(QString(":/svg/%1.svg").arg(id));
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter, QRectF(0, 0, 16, 16));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
  };
  const auto lightnessTurned = [](QRgb c) {
    const QColor colour = QColor::fromRgb(c);
    return QColor::fromHsl(colour.hslHue(), colour.hslSaturation(), 255 - colour.lightness()).rgb();
  };
  // The smallest of the largest differences at the drawing's opaque pixels, over the places the
  // drawing may have in the button.
  const auto bestMatch = [](const QImage& shot, QRect button, const QImage& picture, const std::function<QRgb(QRgb)>& expect) {
    int best = 256;
    for (int oy = button.top(); oy + 16 <= button.bottom() + 1; ++oy)
      for (int ox = button.left(); ox + 16 <= button.right() + 1; ++ox) {
        int worst = 0;
        for (int y = 0; y < 16 && worst < best; ++y)
          for (int x = 0; x < 16 && worst < best; ++x)
            if (qAlpha(picture.pixel(x, y)) == 255)
              worst = std::max(worst, ChannelDistance(shot.pixel(ox + x, oy + y), expect(picture.pixel(x, y))));
        best = std::min(best, worst);
      }
    return best;
  };
  for (const int style : {4, 1}) {
    SCOPED_TRACE(style);
    const QImage shot = ShotInStyle(style, "pane-toolbar");
    const auto area = [&](QAction* a) {
      QWidget* b = bar->widgetForAction(a);
      return QRect(b->mapTo(frame_.get(), QPoint(0, 0)), b->size());
    };
    const QImage optionsDrawing = drawing(31469), zoomDrawing = drawing(31459);
    const QRgb barColour = At(shot, frame_.get(), bar, QPoint(bar->width() / 2, bar->height() - 3));
    if (style == 4) {
      EXPECT_LE(bestMatch(shot, area(options), optionsDrawing, lightnessTurned), 6) << "enabled image, turned light";
      EXPECT_LE(bestMatch(shot, area(zoomIn), zoomDrawing, [](QRgb) { return QRgb(0); }), 2) << "disabled image in black";
      // The turned drawing stands out from the bar.
      EXPECT_LT(qGray(barColour), 80);
      EXPECT_GT(qGray(lightnessTurned(qRgb(0x33, 0x33, 0x33))), 150);
    } else {
      EXPECT_LE(bestMatch(shot, area(options), optionsDrawing, [](QRgb c) { return c; }), 6) << "enabled image as drawn";
      EXPECT_GT(bestMatch(shot, area(zoomIn), zoomDrawing, [](QRgb) { return QRgb(0); }), 40) << "disabled image not black";
    }
  }
}

// The camera pane's groups as a user sees them: in the dark style a caption is black, near-black
// (0x101010) under the mouse, and its text takes the text colour; the office 2007 schemes fill the
// pane behind the groups with the face colour; a light scheme's caption is light.
TEST_F(StylesTest, TaskPaneCaptionsTakeTheStylesColours) {
  QDockWidget* dock = frame_->Pane(cmd::kCameraPane);
  ASSERT_NE(dock, nullptr);
  frame_->addDockWidget(Qt::LeftDockWidgetArea, dock);
  dock->setFloating(false);
  dock->show();
  frame_->resize(1200, 800);
  PumpEvents();
  auto* pane = dynamic_cast<CCameraPane*>(dock->widget());
  ASSERT_NE(pane, nullptr);
  CTaskGroupPane* tasks = pane->Tasks();
  ASSERT_TRUE(tasks && tasks->GroupCount() > 0);
  QToolButton* caption = tasks->GroupHeader(0);
  ASSERT_TRUE(caption && caption->isVisible());
  QWidget* viewport = tasks->viewport();
  for (const int style : {4, 3}) {
    SCOPED_TRACE(style);
    ApplyAppUiStyle(style);
    QTest::mouseMove(viewport, QPoint(viewport->width() - 2, viewport->height() - 2));
    PumpEvents();
    const QRgb face = FromColorRef(GetStyleFaceColor()).rgb() & 0xFFFFFF;
    QImage shot = WindowShot(frame_.get());
    shot.save(QString(QUARVEL_BUILD_DIR) + QString("/style-%1-task-pane.png").arg(style));
    const QPoint captionEnd(caption->width() - 3, caption->height() / 2);
    const QRgb normal = At(shot, frame_.get(), caption, captionEnd);
    // Below the last group only the pane itself is drawn.
    EXPECT_EQ(At(shot, frame_.get(), viewport, QPoint(viewport->width() - 3, viewport->height() - 3)), face);
    if (style == 4) {
      EXPECT_EQ(normal, 0x000000u);
      // The text: the pixel of the caption furthest from black is the text colour (within the
      // smoothing of the letters).
      const QRgb text = FromColorRef(GetStyleTextColor()).rgb();
      int nearest = 256;
      for (int y = 2; y < caption->height() - 2; ++y)
        for (int x = 24; x < caption->width() / 2; ++x)
          nearest = std::min(nearest, ChannelDistance(At(shot, frame_.get(), caption, QPoint(x, y)), text));
      EXPECT_LT(nearest, 40) << "caption text in the text colour";
    } else {
      EXPECT_GT(qGray(normal), 150);
    }
    QTest::mouseMove(caption, captionEnd);
    PumpEvents();
    ASSERT_TRUE(caption->underMouse());
    shot = WindowShot(frame_.get());
    const QRgb hot = At(shot, frame_.get(), caption, captionEnd);
    if (style == 4) EXPECT_EQ(hot, 0x101010u);
    else EXPECT_NE(hot, normal);
  }
}

// Image windows' tabs as a user sees them: in the dark style each is drawn from the black tab
// image (frames of 57 x 24, the tab behind the current one first, kept corners of 5, 5, 5 and 2
// pixels and the edges stretched between them), the current tab from the second frame; a light
// style draws light tabs.
TEST_F(StylesTest, DocumentTabsOfTheDarkStyleComeFromTheBlackTabImage) {
  ImageWindow(PackedDib::Create(40, 30, 24));
  ImageWindow(PackedDib::Create(40, 30, 24));
  frame_->resize(1200, 800);
  PumpEvents();
  QTabBar* tabs = frame_->MdiArea()->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  const QImage image = QImage(":/styles/blacktab.png").convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(57, 48));
  for (const int style : {4, 1}) {
    SCOPED_TRACE(style);
    const QImage shot = ShotInStyle(style, "document-tabs");
    for (int i = 0; i < tabs->count(); ++i) {
      SCOPED_TRACE(i);
      const QRect r = tabs->tabRect(i);
      const int frame = i == tabs->currentIndex() ? 24 : 0;
      const struct {
        QPoint target, source;
      } points[] = {
          {{r.left() + 1, r.top() + 1}, {1, 1}},                       // in the kept top-left corner
          {{r.right() - 1, r.bottom()}, {55, 23}},                     // in the kept bottom-right corner
          {{r.center().x(), r.top()}, {28, 0}},                        // the top edge
          {{r.left(), r.center().y()}, {0, 12}},                       // the left edge
          {{r.center().x(), r.bottom()}, {28, 23}},                    // the bottom edge
      };
      for (const auto& pt : points) {
        const QRgb shown = At(shot, frame_.get(), tabs, pt.target);
        const QRgb want = image.pixel(pt.source + QPoint(0, frame)) & 0xFFFFFF;
        if (style == 4) EXPECT_EQ(shown, want) << pt.target.x() << "," << pt.target.y();
      }
      if (style != 4) EXPECT_GT(qGray(At(shot, frame_.get(), tabs, QPoint(r.left() + 4, r.bottom() - 4))), 150);
    }
  }
  // Two panes docked as tabs below them: the tabs take the image upside down, the current one's
  // open side at the top.
  QDockWidget* histogram = frame_->Pane(cmd::kHistogramPane);
  QDockWidget* undo = frame_->Pane(cmd::kUndoPane);
  ASSERT_TRUE(histogram && undo);
  for (QDockWidget* d : {histogram, undo}) {
    frame_->addDockWidget(Qt::BottomDockWidgetArea, d);
    d->setFloating(false);
    d->show();
  }
  frame_->tabifyDockWidget(histogram, undo);
  ApplyAppUiStyle(4);
  PumpEvents();
  QTabBar* paneTabs = nullptr;
  for (QTabBar* bar : frame_->findChildren<QTabBar*>())
    if (bar->parentWidget() == frame_.get() && bar->isVisible() && bar->count() == 2) paneTabs = bar;
  ASSERT_NE(paneTabs, nullptr);
  ASSERT_EQ(paneTabs->shape(), QTabBar::RoundedSouth);
  const QImage shot = WindowShot(frame_.get());
  for (int i = 0; i < paneTabs->count(); ++i) {
    SCOPED_TRACE(i);
    const QRect r = paneTabs->tabRect(i);
    const int frame = i == paneTabs->currentIndex() ? 24 : 0;
    EXPECT_EQ(At(shot, frame_.get(), paneTabs, QPoint(r.center().x(), r.bottom() - 1)), image.pixel(28, frame + 1) & 0xFFFFFF);
    EXPECT_EQ(At(shot, frame_.get(), paneTabs, QPoint(r.center().x(), r.top())), image.pixel(28, frame + 23) & 0xFFFFFF);
    EXPECT_EQ(At(shot, frame_.get(), paneTabs, QPoint(r.left() + 1, r.bottom() - 1)), image.pixel(1, frame + 1) & 0xFFFFFF);
  }
}

TEST_F(StylesTest, FolderTreeFollowsAStyleChangeAndWindowsHaveTheProgramIcon) {
  InstallFoldersPane(frame_.get());
  QDockWidget* dock = frame_->Pane(cmd::kFoldersPane);
  ASSERT_NE(dock, nullptr);
  auto* pane = dynamic_cast<CFoldersPane*>(dock->widget());
  ASSERT_NE(pane, nullptr);
  for (int style : {4, 0, 5}) {
    SCOPED_TRACE(style);
    ApplyAppUiStyle(style);
    PumpEvents();
    EXPECT_EQ(ToColorRef(pane->Tree()->palette().color(QPalette::Base)), GetStyleFaceColor());
    EXPECT_EQ(ToColorRef(pane->Tree()->palette().color(QPalette::Text)), GetStyleTextColor());
  }
  EXPECT_FALSE(frame_->windowIcon().isNull());
  EXPECT_FALSE(frame_->windowIcon().pixmap(32, 32).isNull());
}

// The whole main window as a user sees it, once for a style of each visual manager: the bars and
// the folders pane's tree show the family's colours, dark in the dark style and light in the
// others, and no two families share their bar colour.
TEST_F(StylesTest, MainWindowPictureShowsEachFamilysColours) {
  InstallFoldersPane(frame_.get());
  QDockWidget* dock = frame_->Pane(cmd::kFoldersPane);
  ASSERT_NE(dock, nullptr);
  // Docked at the left and shown, as the Folders command shows it.
  frame_->addDockWidget(Qt::LeftDockWidgetArea, dock);
  dock->setFloating(false);
  dock->show();
  auto* pane = dynamic_cast<CFoldersPane*>(dock->widget());
  ASSERT_NE(pane, nullptr);
  frame_->resize(1600, 900);
  PumpEvents();
  QMenuBar* menus = frame_->menuBar();
  QWidget* tree = pane->Tree()->viewport();
  const struct {
    const char* family;
    int style;
  } families[] = {{"windows", 0},     {"windows 7", 1},   {"studio 2008", 2}, {"office 2007", 3}, {"office 2007 black", 4},
                  {"studio 2005", 7}, {"office 2003", 8}, {"office xp", 9},   {"classic", 10}};
  std::map<QRgb, const char*> barOf;
  for (const auto& f : families) {
    SCOPED_TRACE(f.family);
    ApplyAppUiStyle(f.style);
    PumpEvents();
    const QImage shot = frame_->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The menu bar's free right end and the tree's empty bottom right corner.
    const QRgb bar = shot.pixel(menus->mapTo(frame_.get(), QPoint(menus->width() - 4, menus->height() / 2))) & 0xFFFFFF;
    ASSERT_TRUE(tree->isVisible());
    const QRgb face = shot.pixel(tree->mapTo(frame_.get(), QPoint(tree->width() - 3, tree->height() - 3))) & 0xFFFFFF;
    EXPECT_EQ(face, FromColorRef(GetStyleFaceColor()).rgb() & 0xFFFFFF);
    if (f.style == 4) {
      EXPECT_LT(qGray(bar), 80);
      EXPECT_LT(qGray(face), 80);
    } else {
      EXPECT_GT(qGray(bar), 150);
      EXPECT_GT(qGray(face), 150);
    }
    const auto [other, added] = barOf.emplace(bar, f.family);
    EXPECT_TRUE(added) << "the same bar colour as " << other->second;
  }
}

}  // namespace
