// Contact sheets: the grid and cell layout, the composed pages and the sheet's two pages, run
// from the Image menu of the shown main window; pages open as new untitled image windows.
#include <QCheckBox>
#include <QFontMetrics>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <cstring>

#include "app/multi/MosaicSheet.h"
#include "app/widgets/ListUtils.h"
#include "app/view/OpenImageViews.h"
#include "platform/ui/Message.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/MenuEntries.h"
#include "tests/app/TestUtil.h"

namespace {

PackedDib* MosaicTestImage(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = d->Bits() + d->Stride() * size_t(y) + size_t(x) * 3;
      p[0] = b, p[1] = g, p[2] = r;
    }
  return d;
}

// The bounding box of the pure red pixels of a page.
QRect MosaicRedBox(const QImage& page) {
  QRect box;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x)
      if (page.pixel(x, y) == qRgb(255, 0, 0)) box |= QRect(x, y, 1, 1);
  return box;
}

TEST(MosaicLayoutTest, GridPagesAndCells) {
  const struct {
    int count;
    bool autoGrid;
    int columns, rows;
    int pages, wantColumns, wantRows;
  } cases[] = {{3, true, 1, 1, 1, 2, 2}, {1, true, 1, 1, 1, 2, 1}, {5, false, 2, 2, 2, 2, 2}, {4, false, 2, 2, 1, 2, 2},
               {0, true, 1, 1, -1, 1, 1}};
  for (auto c : cases) {
    MosaicLayoutInput in;
    in.count = c.count;
    in.autoGrid = c.autoGrid;
    in.columns = c.columns;
    in.rows = c.rows;
    in.titleHeight = 16;
    MosaicPages pages;
    EXPECT_EQ(ComputeMosaicLayout(in, pages), c.pages) << c.count;
    EXPECT_EQ(in.columns, c.wantColumns) << c.count;
    EXPECT_EQ(in.rows, c.wantRows) << c.count;
  }
  // Manual 2 x 2 with five images: the fifth alone in the second page's top-left cell.
  MosaicLayoutInput in;
  in.count = 5;
  in.autoGrid = false;
  in.columns = in.rows = 2;
  in.titleHeight = 16;
  MosaicPages pages;
  ASSERT_EQ(ComputeMosaicLayout(in, pages), 2);
  ASSERT_EQ(pages[0].size(), 4u);
  ASSERT_EQ(pages[1].size(), 1u);
  EXPECT_EQ(pages[1][0], pages[0][0]);
  // cw = (1024 - 30) / 2 = 497, ch = (1280 - 32 - 20 - 30) / 2 = 599.
  EXPECT_EQ(pages[0][0], QRect(QPoint(10, 36), QPoint(506, 634)));
  EXPECT_EQ(pages[0][3], QRect(QPoint(517, 645), QPoint(1013, 1243)));
}

TEST(MosaicLayoutTest, RefusesPagesAndGridsWithoutRoom) {
  const struct {
    int width, height, gx, gy, columns, rows;
    int minimum, maximum;
  } cases[] = {
      {0, 1280, 10, 10, 1, 1, 1, kMosaicMaxSide},         // zero page
      {40000, 1280, 10, 10, 1, 1, 1, kMosaicMaxSide},     // too wide
      {32767, 32767, 10, 10, 1, 1, 1, kMosaicMaxSide},    // too many pixels
      {1024, 1280, -1, 10, 1, 1, 0, kMosaicMaxSpacing},   // negative spacing
      {1024, 1280, 600, 10, 2, 1, 1, 1},                  // no room for two columns
      {1024, 1280, 10, 10, 1, 100000, 1, 113},            // rows of no height
  };
  for (auto c : cases) {
    MosaicLayoutInput in;
    in.count = 2;
    in.autoGrid = false;
    in.width = c.width, in.height = c.height, in.columnSpacing = c.gx, in.rowSpacing = c.gy;
    in.columns = c.columns, in.rows = c.rows;
    MosaicPages pages{{QRect(0, 0, 1, 1)}};
    MosaicLayoutCheck check;
    EXPECT_EQ(ComputeMosaicLayout(in, pages, &check), -1) << c.width << " " << c.gx;
    EXPECT_FALSE(check.fits);
    EXPECT_EQ(check.minimum, c.minimum) << c.width << " " << c.gx;
    EXPECT_EQ(check.maximum, c.maximum) << c.width << " " << c.gx;
  }
}

TEST(MosaicComposeTest, ImagesKeepTheirAspectCentredInTheirCells) {
  PackedDib* tall = MosaicTestImage(20, 200, 0, 0, 255);
  PackedDib* wide = MosaicTestImage(200, 20, 0, 0, 255);
  MosaicSettings s;
  s.pageWidth = 400;
  s.pageHeight = 400;
  QFont font;
  font.setPixelSize(16);
  const QRect cell(QPoint(0, 0), QPoint(299, 115));  // 300 wide, 116 high: 100 for the picture
  const struct {
    PackedDib* image;
    QRect expected;
  } cases[] = {{tall, QRect(145, 0, 10, 100)}, {wide, QRect(0, 35, 300, 30)}};
  for (auto c : cases) {
    const std::vector<MosaicItem> items{{"x", &c.image}};
    const QImage page = ComposeMosaicPage({cell}, items, 0, 1, s, font);
    EXPECT_EQ(MosaicRedBox(page), c.expected);
  }
  // The page comes out as a bottom-up 24-bit block of the page's size.
  const std::vector<MosaicItem> items{{"x", &tall}};
  PackedDib* packed = PackMosaicPage(ComposeMosaicPage({cell}, items, 0, 1, s, font));
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->biBitCount, 24);
  EXPECT_EQ(packed->biWidth, 400);
  EXPECT_EQ(packed->biHeight, 400);
  const uint8_t* top = packed->Bits() + packed->Stride() * 399 + 150 * 3;  // top row, inside the picture
  EXPECT_EQ(top[2], 255);
  EXPECT_EQ(top[0], 0);
  PackedDib::Free(packed);
  PackedDib::Free(tall);
  PackedDib::Free(wide);
}

TEST(MosaicComposeTest, PrinterPageSizeAndQuarter) {
  EXPECT_EQ(PrinterPageSize(QSizeF(8267, 11692), 600, 600, false), QSize(4960, 7015));
  EXPECT_EQ(PrinterPageSize(QSizeF(8267, 11692), 600, 600, true), QSize(1240, 1753));
}

class MosaicSheetTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    TheMosaicSettings() = MosaicSettings();
    SetMosaicPageTarget(ui::HandleOf(g_mainFrame.data()));
  }
  void TearDown() override {
    SetMosaicPageTarget(nullptr);
    MainWindowTest::TearDown();
  }
  std::vector<core::MultiImageInput> Inputs(int count) {
    std::vector<core::MultiImageInput> in;
    for (int i = 0; i < count; ++i) {
      CScopeView* v = ImageWindow(MosaicTestImage(40 + i, 30, uint8_t(i * 40), 0, 0));
      in.push_back({QString("/data/img%1.bmp").arg(i), v->ImageSlot(), 0});
    }
    return in;
  }
  static void Select(QListWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (int r : rows) list->item(r)->setSelected(true);
  }
  static void Type(QLineEdit* e, const QString& text) {
    e->setText(text);
    emit e->textEdited(text);
  }
};

TEST_F(MosaicSheetTest, MosaicFromTheImageMenuOpensEachPageAsANewWindow) {
  Inputs(3);
  const size_t before = OpenImageViews().size();
  EXPECT_TRUE(State(cmd::kMosaic).enabled);
  OnModal([](QDialog* d) {
    d->findChild<QPushButton*>("1445")->click();
    d->findChild<QPushButton*>("1")->click();
  });
  Command(cmd::kMosaic);
  ASSERT_EQ(OpenImageViews().size(), before + 1);
  const CScopeView* page = OpenImageViews().back();
  ASSERT_TRUE(page->Image());
  EXPECT_EQ(page->Image()->biWidth, 1024);
  EXPECT_EQ(page->Image()->biHeight, 1280);
  EXPECT_EQ(page->Image()->biBitCount, 24);
  EXPECT_FALSE(page->Document().HasFile());
}

TEST_F(MosaicSheetTest, ListCommandsPendingAndManualPages) {
  CMosaicSheet sheet(Inputs(5));
  CPageImgList* list = sheet.imageList();
  ASSERT_EQ(list->Available()->count(), 5);
  EXPECT_EQ(list->Available()->item(0)->text(), "img0.bmp");
  // OK with nothing chosen composes nothing.
  EXPECT_TRUE(sheet.ApplyNow());
  EXPECT_EQ(sheet.pagesSent, 0);
  // The same image twice, then others; removing the second and fourth entries removes those.
  Select(list->Available(), {0});
  sheet.findChild<QPushButton*>("1437")->click();
  Select(list->Available(), {0, 1, 2, 3});
  sheet.findChild<QPushButton*>("1437")->click();
  ASSERT_EQ(sheet.chosen.size(), 5u);
  EXPECT_EQ(sheet.parameters()->columns, 3);
  EXPECT_EQ(sheet.parameters()->rows, 2);
  Select(list->Selected(), {1, 3});
  sheet.findChild<QPushButton*>("1438")->click();
  ASSERT_EQ(sheet.chosen.size(), 3u);
  EXPECT_EQ(sheet.chosen[0].name, "img0.bmp");
  EXPECT_EQ(sheet.chosen[1].name, "img1.bmp");
  EXPECT_EQ(sheet.chosen[2].name, "img3.bmp");
  EXPECT_TRUE(sheet.pending);
  EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
  // Manual 1 x 2 over three images: two pages.
  sheet.findChild<QCheckBox*>("1504")->click();
  CPagePageset* params = sheet.parameters();
  Type(params->Field(1503), "1");
  Type(params->Field(1502), "2");
  const size_t before = OpenImageViews().size();
  EXPECT_TRUE(sheet.ApplyNow());
  EXPECT_EQ(sheet.pagesSent, 2);
  EXPECT_EQ(OpenImageViews().size(), before + 2);
  EXPECT_FALSE(sheet.pending);
  EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
  // Applying again without a change composes nothing more.
  EXPECT_TRUE(sheet.ApplyNow());
  EXPECT_EQ(sheet.pagesSent, 2);
  // "Clear" empties the choice and the pending state.
  sheet.findChild<QPushButton*>("1439")->click();
  EXPECT_TRUE(sheet.chosen.empty());
  EXPECT_FALSE(sheet.pending);
}

TEST_F(MosaicSheetTest, BadNumbersAreRefusedWithTheirBoundsAndNoPageIsMade) {
  CMosaicSheet sheet(Inputs(2));
  sheet.findChild<QPushButton*>("1445")->click();
  CPagePageset* params = sheet.parameters();
  sheet.findChild<QRadioButton*>("1507")->click();
  const struct {
    int id;
    const char* text;
    const char* message;
  } cases[] = {{1505, "0", "between 1 and 32767"},
               {1506, "40000", "between 1 and 32767"},
               {1515, "-5", "between 0 and 10000"},
               {1505, "12x", "Enter an integer."}};
  for (auto c : cases) {
    script_.shown.clear();
    Type(params->Field(c.id), c.text);
    ASSERT_EQ(script_.shown.size(), 1u) << c.id;
    EXPECT_TRUE(script_.shown[0].text.contains(c.message)) << script_.shown[0].text.toStdString();
    Type(params->Field(c.id), c.id == 1515 ? "10" : c.id == 1505 ? "1024" : "1280");
  }
  EXPECT_EQ(TheMosaicSettings().pageWidth, 1024);
  EXPECT_EQ(TheMosaicSettings().pageHeight, 1280);
  // Spacing that leaves no room for the columns is refused before anything is drawn.
  sheet.findChild<QCheckBox*>("1504")->click();
  Type(params->Field(1503), "3");
  Type(params->Field(1516), "600");
  script_.shown.clear();
  EXPECT_FALSE(sheet.ApplyNow());
  EXPECT_EQ(sheet.pagesSent, 0);
  ASSERT_EQ(script_.shown.size(), 1u);
  EXPECT_TRUE(sheet.pending);
}

TEST_F(MosaicSheetTest, QuarterSizeRoundTripsAndTheTitleOfASecondRun) {
  struct Setup : MosaicPageSetup {
    bool Choose(QWidget*, QSizeF& paper, int& dpiX, int& dpiY) override {
      paper = QSizeF(8267, 11692);
      dpiX = dpiY = 600;
      return true;
    }
  } setup;
  {
    CMosaicSheet sheet(Inputs(1));
    CPagePageset* params = sheet.parameters();
    params->SetPageSetup(&setup);
    sheet.findChild<QPushButton*>("1509")->click();
    EXPECT_EQ(QSize(params->pageWidth, params->pageHeight), QSize(1240, 1753));
    EXPECT_EQ(sheet.findChild<QLabel*>("1510")->text(), "8267 x 11692");
    auto* quarter = sheet.findChild<QCheckBox*>("1511");
    quarter->click();  // off: four times the size
    EXPECT_EQ(QSize(params->pageWidth, params->pageHeight), QSize(4960, 7012));
    quarter->click();  // on again: back
    EXPECT_EQ(QSize(params->pageWidth, params->pageHeight), QSize(1240, 1753));
    quarter->click();
    quarter->click();
    EXPECT_EQ(QSize(TheMosaicSettings().pageWidth, TheMosaicSettings().pageHeight), QSize(1240, 1753));
    Type(params->Field(1513), "First run");
  }
  EXPECT_EQ(TheMosaicSettings().title, "First run");
  CMosaicSheet second(Inputs(1));
  EXPECT_EQ(second.parameters()->Field(1513)->text(), "Title");
  EXPECT_EQ(TheMosaicSettings().title, "First run");
}

// The page window's image as a top-down picture.
QImage MosaicPageImage(const PackedDib* d) {
  const int w = d->biWidth, h = std::abs(d->biHeight);
  QImage out(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = d->Bits() + d->Stride() * size_t(h - 1 - y) + size_t(x) * 3;
      out.setPixel(x, y, qRgb(p[2], p[1], p[0]));
    }
  return out;
}

// Image > Mosaic, triggered in the bar an image window shows: the sheet, then the page window.
TEST_F(MosaicSheetTest, MosaicTriggeredFromTheImageMenuOpensAPageWindow) {
  InstallCommandStateUpdates(frame_.get());
  Inputs(2);
  const size_t before = OpenImageViews().size();
  QMenuBar* bar = frame_->menuBar();
  QStringList path;
  QAction* mosaic = ShowMenuEntry(ShowBarPopup(bar, "idm_image"), cmd::kMosaic, &path);
  ASSERT_TRUE(mosaic);
  EXPECT_TRUE(path.isEmpty());  // straight in the Image menu
  EXPECT_TRUE(mosaic->isEnabled());
  bool shown = false;
  OnModal([&](QDialog* d) {
    shown = dynamic_cast<CMosaicSheet*>(d) != nullptr;
    d->findChild<QPushButton*>("1445")->click();
    d->findChild<QPushButton*>("1")->click();
  });
  mosaic->trigger();
  HideBarPopups(bar);
  EXPECT_TRUE(shown);
  ASSERT_EQ(OpenImageViews().size(), before + 1);
  EXPECT_FALSE(OpenImageViews().back()->Document().HasFile());
}

// Manual 2 x 2 over five entries, the first image chosen twice: two page windows; the first
// page shows that image in its first two cells, the second only the fifth entry top-left, and
// each page carries its number at the bottom right.
TEST_F(MosaicSheetTest, ComposedPagesCarryTheirNumbersAndAnImageTwiceFillsTwoCells) {
  const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
  std::vector<core::MultiImageInput> in;
  for (int i = 0; i < 4; ++i) {
    CScopeView* v = ImageWindow(MosaicTestImage(60, 40, uint8_t(qBlue(colours[i])), uint8_t(qGreen(colours[i])),
                                                uint8_t(qRed(colours[i]))));
    in.push_back({QString("/data/tile%1.bmp").arg(i), v->ImageSlot(), 0});
  }
  CMosaicSheet sheet(in);
  CPageImgList* list = sheet.imageList();
  Select(list->Available(), {0});
  sheet.findChild<QPushButton*>("1437")->click();
  Select(list->Available(), {0, 1, 2, 3});
  sheet.findChild<QPushButton*>("1437")->click();
  ASSERT_EQ(sheet.chosen.size(), 5u);
  sheet.findChild<QCheckBox*>("1504")->click();
  CPagePageset* params = sheet.parameters();
  Type(params->Field(1503), "2");
  Type(params->Field(1502), "2");
  const size_t before = OpenImageViews().size();
  ASSERT_TRUE(sheet.ApplyNow());
  ASSERT_EQ(OpenImageViews().size(), before + 2);
  // The cells of the grid, as the layout makes them for the sheet's page.
  MosaicLayoutInput layout;
  layout.count = 5;
  layout.autoGrid = false;
  layout.columns = 2, layout.rows = 2;
  layout.width = TheMosaicSettings().pageWidth, layout.height = TheMosaicSettings().pageHeight;
  layout.columnSpacing = TheMosaicSettings().columnSpacing, layout.rowSpacing = TheMosaicSettings().rowSpacing;
  const QFontMetrics fm(params->font);
  layout.titleHeight = fm.height();
  MosaicPages cells;
  ASSERT_EQ(ComputeMosaicLayout(layout, cells), 2);
  const struct {
    std::vector<int> tiles;  // the image of each cell, -1 none
  } pages[] = {{{0, 0, 1, 2}}, {{3, -1, -1, -1}}};
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const QImage page = MosaicPageImage(OpenImageViews()[before + size_t(n)]->Image());
    ASSERT_EQ(page.size(), QSize(layout.width, layout.height));
    for (size_t c = 0; c < 4; ++c) {
      const int tile = pages[n].tiles[c];
      // The middle of the cell's picture area (above the name line).
      const QRect cell = c < cells[size_t(n)].size() ? cells[size_t(n)][c] : QRect();
      if (tile < 0) {
        EXPECT_TRUE(cell.isNull() || page.pixel(cell.center()) == qRgb(255, 255, 255)) << c;
        continue;
      }
      ASSERT_FALSE(cell.isNull()) << c;
      const QPoint middle(cell.center().x(), cell.top() + (cell.height() - fm.height()) / 2);
      EXPECT_EQ(page.pixel(middle), colours[tile]) << c;
    }
    // The page number drawn at the bottom right, as the same text in the same font draws it.
    const QString number = QString("Pg.   %1/2").arg(n + 1);
    QImage want(page.size(), QImage::Format_RGB888);
    want.fill(Qt::white);
    {
      QPainter p(&want);
      p.setFont(params->font);
      p.setPen(Qt::black);
      p.drawText(want.width() - fm.horizontalAdvance(number), want.height() - fm.descent(), number);
    }
    const QRect corner(want.width() - fm.horizontalAdvance(number), want.height() - fm.height(),
                       fm.horizontalAdvance(number), fm.height());
    int ink = 0;
    bool same = true;
    for (int y = corner.top(); y <= corner.bottom(); ++y)
      for (int x = corner.left(); x <= corner.right(); ++x) {
        same = same && page.pixel(x, y) == want.pixel(x, y);
        ink += want.pixel(x, y) != qRgb(255, 255, 255);
      }
    EXPECT_GT(ink, 0);
    EXPECT_TRUE(same) << number.toStdString();
  }
}

// "Change..." takes the paper and the printer's resolution; the quarter box divides the size by
// four on each side and multiplies it back, so that off and on again returns the quarter size
// for any paper, orientation and resolution.
TEST_F(MosaicSheetTest, QuarterSizeRoundTripsOverPapersOrientationsAndResolutions) {
  struct Paper : MosaicPageSetup {
    QSizeF paper;
    int dx = 0, dy = 0;
    bool Choose(QWidget*, QSizeF& p, int& dpiX, int& dpiY) override {
      p = paper, dpiX = dx, dpiY = dy;
      return true;
    }
  } setup;
  const struct {
    QSizeF paper;  // thousandths of an inch
    int dpiX, dpiY;
    QSize quarter, full;  // full: four times the quarter
  } cases[] = {
      {{8267, 11692}, 600, 600, {1240, 1753}, {4960, 7012}},   // A4 portrait
      {{11692, 8267}, 600, 600, {1753, 1240}, {7012, 4960}},   // A4 landscape
      {{8500, 11000}, 300, 300, {637, 825}, {2548, 3300}},     // Letter
      {{8500, 11000}, 600, 300, {1275, 825}, {5100, 3300}},    // unequal resolutions
      {{8500, 14000}, 203, 203, {431, 710}, {1724, 2840}},     // odd resolution
      {{100, 100}, 72, 72, {1, 1}, {4, 4}},                    // a label
      {{10, 10}, 72, 72, {0, 0}, {0, 0}},                      // less than a pixel
      {{33110, 46811}, 1200, 1200, {9933, 14043}, {39732, 56172}},  // A0, above the side limit
  };
  auto* sheet = new CMosaicSheet(Inputs(1));
  std::unique_ptr<CMosaicSheet> owner(sheet);
  CPagePageset* params = sheet->parameters();
  params->SetPageSetup(&setup);
  auto* quarter = sheet->findChild<QCheckBox*>("1511");
  ASSERT_TRUE(quarter);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.paper.width() << " x " << c.paper.height() << " at " << c.dpiX);
    setup.paper = c.paper, setup.dx = c.dpiX, setup.dy = c.dpiY;
    if (!quarter->isChecked()) quarter->click();
    sheet->findChild<QPushButton*>("1509")->click();
    EXPECT_EQ(QSize(params->pageWidth, params->pageHeight), c.quarter);
    quarter->click();
    EXPECT_FALSE(quarter->isChecked());
    EXPECT_EQ(QSize(params->pageWidth, params->pageHeight), c.full);
    EXPECT_EQ(QSize(TheMosaicSettings().pageWidth, TheMosaicSettings().pageHeight), c.full);
    quarter->click();
    EXPECT_EQ(QSize(params->pageWidth, params->pageHeight), c.quarter);
    EXPECT_EQ(params->Field(1505)->text(), QString::number(c.quarter.width()));
    EXPECT_EQ(params->Field(1506)->text(), QString::number(c.quarter.height()));
  }
}

}  // namespace
