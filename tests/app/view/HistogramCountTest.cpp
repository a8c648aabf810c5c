// The histogram-threshold count method in the main window: Tools > Count > Auto, Add > RGB or
// HSV Histogram on an opened image; level ranges typed, stepped and dragged, the preview, the
// class handed back on OK, presets per colour model.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>

#include "app/core/CountRun.h"
#include "app/widgets/HistogramGraph.h"
#include "app/core/Profile.h"
#include "app/count/CountAutoDlg.h"
#include "app/count/CountColorCubeDlg.h"
#include "app/count/CountHistogramDlg.h"
#include "app/count/CountMethodSaves.h"
#include "app/count/SegmentationEngine.h"
#include "app/view/ScopeView.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"

namespace hcount {

constexpr int kW = 200, kH = 120, kR = 10;
const QPoint kRed[] = {{25, 30}, {75, 30}, {125, 30}, {175, 30}};
const QPoint kBlue[] = {{50, 85}, {150, 85}};
const QColor kDisc(220, 40, 40), kSquare(40, 40, 220), kGrey(128, 128, 128);

// Four red discs and two blue squares on grey.
PackedDib* Picture() {
  QImage picture(kW, kH, QImage::Format_RGB888);
  picture.fill(kGrey);
  {
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    p.setBrush(kDisc);
    for (QPoint c : kRed) p.drawEllipse(c, kR, kR);
    p.setBrush(kSquare);
    for (QPoint c : kBlue) p.drawRect(c.x() - kR, c.y() - kR, 2 * kR, 2 * kR);
  }
  PackedDib* image = PackedDib::Create(kW, kH, 24);
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = florix::DibRow(image, y);
    const uint8_t* src = picture.constScanLine(y);
    for (int x = 0; x < kW; ++x) row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
  }
  return image;
}

QColor Pixel(const PackedDib* image, QPoint p) {
  const uint8_t* px = florix::DibRow(image, p.y()) + 3 * p.x();
  return QColor(px[2], px[1], px[0]);
}

class HistogramCountTest : public MainWindowTest {
 protected:
  void OpenAuto() {
    QAction* tools = nullptr;
    for (QAction* a : frame_->menuBar()->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == "idm_tools") tools = a;
    ASSERT_TRUE(tools);
    QMenu* count = nullptr;
    for (QAction* a : tools->menu()->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == "idm_count") count = a->menu();
    ASSERT_TRUE(count);
    for (QAction* a : count->actions())
      if (a->data().toUInt() == cmd::kAutoCount) a->trigger();
    PumpEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "IDD_COUNT_AUTO" && w->isVisible()) auto_ = dynamic_cast<count::CCountAutoDlg*>(w);
    ASSERT_TRUE(auto_);
  }
  // Add > RGB (30255) or HSV (30254) Histogram.
  count::CCountHistogramDlg* Add(const char* id) {
    auto* add = auto_->findChild<QPushButton*>("1092");
    for (QAction* a : add->menu()->actions())
      if (a->objectName() == id) {
        EXPECT_TRUE(a->isEnabled());
        a->trigger();
      }
    PumpEvents();
    return Dialog();
  }
  static count::CCountHistogramDlg* Dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "IDD_COUNT_HISTORGRAM" && w->isVisible()) return dynamic_cast<count::CCountHistogramDlg*>(w);
    return nullptr;
  }
  // Types a level into the low (1226) or high (1214) edit and presses Return there.
  static void Type(count::CCountHistogramDlg* d, const char* edit, const QString& text) {
    auto* e = d->findChild<QLineEdit*>(edit);
    e->setFocus();
    e->setText(text);
    QTest::keyClick(e, Qt::Key_Return);
    PumpEvents();
  }
  static void Channel(count::CCountHistogramDlg* d, int c) { d->findChild<QComboBox*>("1106")->setCurrentIndex(c); }
  static std::array<int, 6> Levels(const count::CCountHistogramDlg* d) {
    return {d->Low(0), d->Low(1), d->Low(2), d->High(0), d->High(1), d->High(2)};
  }
  static QString Text(count::CCountHistogramDlg* d, const char* edit) { return d->findChild<QLineEdit*>(edit)->text(); }

  count::CCountAutoDlg* auto_ = nullptr;
};

// An RGB class end to end: the proposal of a new class, typed and stepped levels with their swap,
// clamp and one-level rules, a channel change that moves no level, the readout, the preview of
// the red discs, OK adding the class that counts them, Edit reopening it with its levels and
// Cancel adding nothing.
TEST_F(HistogramCountTest, RgbClassFromTypedLevelsCountsTheRedDiscs) {
  CScopeView* v = ImageWindow(Picture());
  ASSERT_TRUE(v);
  OpenAuto();
  count::CCountHistogramDlg* d = Add("30255");
  ASSERT_TRUE(d);
  EXPECT_EQ(LoText("IDD_COUNT_HISTORGRAM"), d->windowTitle());
  EXPECT_TRUE(d->Rgb());
  EXPECT_EQ(255, d->Graph()->MaxLevel());
  EXPECT_EQ(3, d->findChild<QLineEdit*>("1226")->maxLength());
  EXPECT_TRUE(d->Graph()->interactive);
  EXPECT_EQ(0, d->Graph()->channel);
  EXPECT_TRUE(d->findChild<QPushButton*>("1")->isEnabled());
  auto* channels = d->findChild<QComboBox*>("1106");
  ASSERT_EQ(3, channels->count());
  EXPECT_EQ(LoText("ids_blue"), channels->itemText(0));
  EXPECT_EQ(LoText("ids_red"), channels->itemText(2));
  // A new class: lows 0, highs the library's proposals in its order (channel 2, 1, 0).
  auto* run = dynamic_cast<count::SegmentationRun*>(v->Document().Count());
  ASSERT_TRUE(run);
  std::vector<float> curves(3 * 256);
  float* arrays[3] = {curves.data(), curves.data() + 256, curves.data() + 512};
  int proposal[3] = {};
  ASSERT_TRUE(run->Histograms(false, arrays, proposal));
  EXPECT_EQ((std::array<int, 6>{0, 0, 0, proposal[2], proposal[1], proposal[0]}), Levels(d));
  // The red curve (the library's first) counts the discs' pixels at 220.
  int discPixels = 0;
  {
    PackedDib* fresh = Picture();
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) discPixels += Pixel(fresh, QPoint(x, y)).red() == 220;
    PackedDib::Free(fresh);
  }
  EXPECT_GT(discPixels, 4 * 250);
  EXPECT_EQ(float(discPixels), curves[220]);

  // The readout follows the mouse over the view.
  auto* readout = d->findChild<QLabel*>("1449");
  EXPECT_EQ("RGB: ", readout->text());
  Move(v, ClientOf(v, kRed[1]), false);
  EXPECT_EQ("RGB: 220, 40, 40", readout->text());
  Move(v, ClientOf(v, QPoint(kW + 40, 5)), false);
  EXPECT_EQ("RGB: ", readout->text());

  // Red 200 ... 240, green and blue 0 ... 60.
  Channel(d, 2);
  EXPECT_EQ(2, profile_->GetInt("CountHistogramDlg", "RgbChannel", -1));
  Type(d, "1214", "240");
  Type(d, "1226", "200");
  for (int c : {0, 1}) {
    Channel(d, c);
    Type(d, "1226", "0");
    Type(d, "1214", "60");
  }
  EXPECT_EQ((std::array<int, 6>{0, 0, 200, 60, 60, 240}), Levels(d));
  // The preview paints the discs in the class colour (red) and leaves the rest.
  for (QPoint c : kRed) EXPECT_EQ(QColor(255, 0, 0), Pixel(v->Image(), c));
  EXPECT_EQ(kSquare, Pixel(v->Image(), kBlue[0]));
  EXPECT_EQ(kGrey, Pixel(v->Image(), QPoint(5, 5)));

  // A typed high below the low swaps them; above the maximum is the maximum; equal values give
  // one level; a text that is no number changes nothing.
  Channel(d, 2);
  Type(d, "1214", "100");
  EXPECT_EQ(100, d->Low(2));
  EXPECT_EQ(200, d->High(2));
  EXPECT_EQ("100", Text(d, "1226"));
  EXPECT_EQ("200", Text(d, "1214"));
  Type(d, "1214", "999");
  EXPECT_EQ(255, d->High(2));
  Type(d, "1226", "150");
  Type(d, "1214", "150");
  EXPECT_EQ(150, d->Low(2));
  EXPECT_EQ(150, d->High(2));
  Type(d, "1226", "-3");
  Type(d, "1214", "1x");
  EXPECT_EQ(150, d->Low(2));
  EXPECT_EQ(150, d->High(2));
  // The up-down and the arrow keys step the edit's number (a text that is none: the level) and
  // apply it.
  EXPECT_EQ("1x", Text(d, "1214"));
  d->findChild<QWidget*>("1220")->findChild<QToolButton*>("up")->click();
  EXPECT_EQ(151, d->High(2));
  QTest::keyClick(d->findChild<QLineEdit*>("1226"), Qt::Key_Down);
  EXPECT_EQ(149, d->Low(2));
  EXPECT_EQ("149", Text(d, "1226"));
  Type(d, "1214", "240");
  Type(d, "1226", "200");
  // Another channel shows its own levels and changes none.
  const std::array<int, 6> before = Levels(d);
  Channel(d, 1);
  EXPECT_EQ(before, Levels(d));
  EXPECT_EQ("0", Text(d, "1226"));
  EXPECT_EQ("60", Text(d, "1214"));
  EXPECT_EQ(1, d->Graph()->channel);

  // OK: the class joins the list with its range, the run counts the four discs.
  d->findChild<QComboBox*>("1147")->setCurrentIndex(1);
  d->findChild<QCheckBox*>("1066")->setChecked(false);
  d->findChild<QLineEdit*>("1057")->setText("  Red discs ");
  d->findChild<QPushButton*>("1")->click();
  PumpEvents();
  EXPECT_FALSE(Dialog());
  EXPECT_EQ(1, profile_->GetInt("CountHistogramDlg", "Log", -1));
  EXPECT_EQ(0, profile_->GetInt("CountHistogramDlg", "ShowAll", -1));
  auto* list = auto_->findChild<QTableWidget*>("1136");
  ASSERT_EQ(1, list->rowCount());
  EXPECT_EQ("Red discs", list->item(0, 1)->text());
  EXPECT_EQ(std::size(kRed), v->Document().Count()->Results().size());

  // Edit reopens it with its own levels (no proposal) and the stored axis and curves.
  list->selectRow(0);
  auto_->findChild<QPushButton*>("1131")->click();
  PumpEvents();
  d = Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(0, d->ClassIndex());
  EXPECT_EQ((std::array<int, 6>{0, 0, 200, 60, 60, 240}), Levels(d));
  EXPECT_FALSE(d->Graph()->linear);
  EXPECT_FALSE(d->Graph()->showAll);
  EXPECT_EQ(1, d->findChild<QComboBox*>("1106")->currentIndex());  // the channel last chosen
  EXPECT_EQ("Red discs", d->findChild<QLineEdit*>("1057")->text());
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();

  // Cancel on a new class adds none and the preview goes.
  d = Add("30255");
  ASSERT_TRUE(d);
  Channel(d, 2);
  Type(d, "1226", "0");
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();
  EXPECT_FALSE(Dialog());
  EXPECT_EQ(1, list->rowCount());
  EXPECT_EQ(std::size(kRed), v->Document().Count()->Results().size());
  EXPECT_EQ(kGrey, Pixel(v->Image(), QPoint(5, 5)));
  EXPECT_EQ(QColor(255, 0, 0), Pixel(v->Image(), kRed[0]));
}

// HSV on a 48-bit image: 65536 levels, five-character edits, a clamp at 65535; the stored
// channels clamped (7 gives 2 for RGB, -1 gives 0 for HSV); an empty category is accepted.
TEST_F(HistogramCountTest, HsvOnADeepImageAndStoredChannels) {
  profile_->WriteInt("CountHistogramDlg", "RgbChannel", 7);
  profile_->WriteInt("CountHistogramDlg", "HsvChannel", -1);
  PackedDib* deep = PackedDib::Create(40, 30, 48);
  ASSERT_TRUE(deep);
  for (int y = 0; y < 30; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(florix::DibRow(deep, y));
    for (int x = 0; x < 40; ++x) row[3 * x] = 1000, row[3 * x + 1] = 2000, row[3 * x + 2] = uint16_t(x < 20 ? 60000 : 3000);
  }
  CScopeView* v = ImageWindow(deep);
  ASSERT_TRUE(v);
  OpenAuto();
  count::CCountHistogramDlg* d = Add("30255");
  ASSERT_TRUE(d);
  EXPECT_EQ(2, d->Graph()->channel);
  EXPECT_EQ(2, d->findChild<QComboBox*>("1106")->currentIndex());
  // A new RGB class on the deep image: every level has a bin, and the range starts at 0.
  EXPECT_EQ(65536, d->Graph()->Bins());
  EXPECT_EQ(65535, d->MaxLevel());
  EXPECT_EQ(5, d->findChild<QLineEdit*>("1226")->maxLength());
  for (int c = 0; c < 3; ++c) EXPECT_EQ(0, d->Low(c)) << c;
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();
  profile_->WriteInt("CountHistogramDlg", "RgbChannel", -1);
  d = Add("30255");
  ASSERT_TRUE(d);
  EXPECT_EQ(0, d->Graph()->channel);
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();

  d = Add("30254");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->Rgb());
  EXPECT_EQ(0, d->Graph()->channel);
  EXPECT_EQ(16, d->Graph()->Bits());
  EXPECT_EQ(65535, d->Graph()->MaxLevel());
  EXPECT_EQ(65536, d->Graph()->Bins());
  EXPECT_EQ(65535, d->MaxLevel());
  EXPECT_EQ(5, d->findChild<QLineEdit*>("1214")->maxLength());
  EXPECT_EQ(LoText("ids_hue"), d->findChild<QComboBox*>("1106")->itemText(0));
  EXPECT_EQ(LoText("ids_counthisv"), d->findChild<QComboBox*>("1106")->itemText(2));
  EXPECT_EQ("HSV: ", d->findChild<QLabel*>("1449")->text());
  EXPECT_EQ(0, d->Low(0));
  Channel(d, 2);
  Type(d, "1214", "70000");
  EXPECT_EQ(65535, d->High(2));
  Type(d, "1226", "50000");
  d->findChild<QWidget*>("1229")->findChild<QToolButton*>("up")->click();
  EXPECT_EQ(50001, d->Low(2));
  for (int c : {0, 1}) {
    Channel(d, c);
    Type(d, "1214", "65535");
  }
  const count::CountMethodParams p = d->GetClassParams();
  EXPECT_EQ(count::kMethodHsv, p.method);
  EXPECT_EQ(50001, p.range.rmin);
  EXPECT_EQ(65535, p.range.rmax);
  d->findChild<QLineEdit*>("1057")->setText("   ");
  d->findChild<QPushButton*>("1")->click();
  PumpEvents();
  auto* list = auto_->findChild<QTableWidget*>("1136");
  ASSERT_EQ(1, list->rowCount());
  EXPECT_EQ("", list->item(0, 1)->text());
  // Value 50001 ... 65535 holds the left half (red 60000 is the brightest component).
  ASSERT_EQ(1u, v->Document().Count()->Results().size());
  EXPECT_NEAR(20.0 * 30.0, v->Document().Count()->Results()[0].area, 1.0);
}

// Presets per colour model: saved from the menu into the model's own list, offered only for the
// image's bit count, applied with their levels, category and colour; an RGB preset file imports
// into the HSV list unchanged; the graph's markers dragged set the levels.
TEST_F(HistogramCountTest, PresetsStayWithTheirModelAndFilesCrossOver) {
  count::CountHistogramSave deep{u"deep", u"d", 48, 0xFF, {1, 2, 3}, {4, 5, 6}, {}};
  count::CountHistogramSave mine{u"mine", u"applied", 24, 0xFF0000, {10, 20, 30}, {40, 50, 60}, {}};
  const count::Bytes stored = count::SerializeCountHistogramPresets({deep, mine});
  ASSERT_TRUE(profile_->WriteBinary("CountHistogramRGBDlg", "preset1", stored.data(), stored.size()));
  CScopeView* v = ImageWindow(Picture());
  ASSERT_TRUE(v);
  OpenAuto();
  count::CCountHistogramDlg* d = Add("30255");
  ASSERT_TRUE(d);
  QMenu* menu = d->findChild<QPushButton*>("1542")->menu();
  emit menu->aboutToShow();
  EXPECT_FALSE(menu->findChild<QAction*>("31529"));  // the 48-bit preset is not offered
  QAction* item = menu->findChild<QAction*>("31530");
  ASSERT_TRUE(item);
  EXPECT_EQ("mine", item->text());
  item->trigger();
  PumpEvents();
  EXPECT_EQ((std::array<int, 6>{10, 20, 30, 40, 50, 60}), Levels(d));
  EXPECT_EQ("applied", d->findChild<QLineEdit*>("1057")->text());
  EXPECT_EQ(0xFF0000u, d->ClassColour());

  // Save: the RGB list grows to three, the HSV list stays absent.
  OnModal([](QDialog* n) {
    n->findChild<QLineEdit*>("1039")->setText("third");
    n->findChild<QPushButton*>("1")->click();
  });
  emit menu->aboutToShow();
  menu->findChild<QAction*>("31528")->trigger();
  PumpEvents();
  ASSERT_EQ(3u, d->Presets().Size());
  EXPECT_FALSE(profile_->GetBinary("CountHistogramHSVDlg", "preset1").has_value());
  const auto rgbBytes = profile_->GetBinary("CountHistogramRGBDlg", "preset1");
  ASSERT_TRUE(rgbBytes);
  const auto rgb = count::DeserializeCountHistogramPresets(count::Bytes(rgbBytes->begin(), rgbBytes->end()));
  ASSERT_TRUE(rgb);
  ASSERT_EQ(3u, rgb->size());
  EXPECT_EQ(u"third", (*rgb)[2].name);
  EXPECT_EQ(u"applied", (*rgb)[2].category);
  EXPECT_EQ(24, (*rgb)[2].bits);
  EXPECT_EQ(30, (*rgb)[2].low[2]);

  // The markers: a drop on the graph sets the selected channel's level.
  CHistogramGraph* graph = d->Graph();
  Channel(d, 2);
  const int y = graph->height() / 3;
  const int from = int(int64_t(graph->width()) * 30 / 255), to = graph->width() / 2;
  QTest::mousePress(graph, Qt::LeftButton, {}, QPoint(from, y));
  QTest::mouseMove(graph, QPoint(to, y));
  QTest::mouseRelease(graph, Qt::LeftButton, {}, QPoint(to, y));
  // Dropped above the high marker: the two swap.
  EXPECT_EQ(60, d->Low(2));
  EXPECT_GT(d->High(2), 100);
  EXPECT_EQ(QString::number(d->Low(2)), Text(d, "1226"));
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();

  // A file written from the RGB list imports into the HSV list as it is.
  QTemporaryDir dir;
  const QString path = dir.filePath("levels.chpst");
  ASSERT_TRUE(count::WritePresetFile(path, count::kHistogramRgbPresets.extension, count::SerializeCountHistogramPresets(*rgb)));
  count::PresetList<count::CountHistogramSave> hsv(count::kHistogramHsvPresets, &count::CountHistogramSaveToJson,
                                                     &count::CountHistogramSaveFromJson);
  ASSERT_EQ(0, hsv.Import(path));
  ASSERT_EQ(3u, hsv.Size());
  EXPECT_EQ(count::SerializeCountHistogramPresets(*rgb), hsv.Serialize());
  ASSERT_TRUE(hsv.Store(profile_.profile.get()));
  d = Add("30254");
  ASSERT_TRUE(d);
  EXPECT_EQ(3u, d->Presets().Size());
  d->findChild<QPushButton*>("2")->click();
  PumpEvents();
}

}  // namespace hcount
