// The automatic count end to end in the main window: Tools > Count > Auto on an opened image,
// an Otsu class added through its method dialog, the objects outlined and labelled in the view's
// image; the dialog's rules for closing, reopening, adding and deleting.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QRegularExpression>
#include <QToolButton>

#include <functional>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "app/core/AppContext.h"
#include "app/core/CountRun.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/CountWindows.h"
#include "app/core/Profile.h"
#include "app/count/CountAutoDlg.h"
#include "app/count/CountColorCubeDlg.h"
#include "app/widgets/ColorButton.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScreenshotUtil.h"

namespace {

constexpr int kDiscSide = 230, kDiscGrid = 5, kDiscSpacing = 44, kDiscFirst = 27, kDiscRadius = 9;

// A light picture with dark discs on a grid (by default 25 on a 5 x 5 grid).
PackedDib* DiscPicture(int side = kDiscSide, int grid = kDiscGrid, int spacing = kDiscSpacing, int first = kDiscFirst,
                       int radius = kDiscRadius) {
  PackedDib* image = PackedDib::Create(side, side, 24);
  QImage picture(side, side, QImage::Format_RGB888);
  picture.fill(QColor(220, 220, 220));
  {
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    for (int i = 0; i < grid; ++i)
      for (int j = 0; j < grid; ++j) p.drawEllipse(QPoint(first + i * spacing, first + j * spacing), radius, radius);
  }
  for (int y = 0; y < side; ++y) {
    uint8_t* row = florix::DibRow(image, y);
    const uint8_t* src = picture.constScanLine(y);
    for (int x = 0; x < side; ++x) row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
  }
  return image;
}

class AutoCountTest : public MainWindowTest {
 protected:
  // Tools > Count > Auto... as the menu bar has it.
  void OpenAutoFromMenu() {
    QAction* tools = nullptr;
    for (QAction* a : frame_->menuBar()->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == "idm_tools") tools = a;
    ASSERT_TRUE(tools);
    QMenu* count = nullptr;
    for (QAction* a : tools->menu()->actions())
      if (a->menu() && a->property("lokyraKey").toByteArray() == "idm_count") count = a->menu();
    ASSERT_TRUE(count);
    QAction* entry = nullptr;
    for (QAction* a : count->actions())
      if (a->data().toUInt() == cmd::kAutoCount) entry = a;
    ASSERT_TRUE(entry);
    EXPECT_TRUE(State(cmd::kAutoCount).enabled);
    entry->trigger();
    PumpEvents();
  }
  static QDialog* AutoDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "IDD_COUNT_AUTO" && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
  }
  static QDialog* MethodDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "IDD_COUNT_COLORCUBE" && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
  }
  // Add > entry of the add menu.
  static void Add(QDialog* d, const char* id) {
    auto* add = d->findChild<QPushButton*>("1092");
    ASSERT_TRUE(add && add->menu());
    QAction* entry = add->menu()->findChild<QAction*>(QString::fromLatin1(id));
    if (!entry)
      for (QAction* a : add->menu()->actions())
        if (a->objectName() == id) entry = a;
    ASSERT_TRUE(entry);
    entry->trigger();
    PumpEvents();
  }
  static void Click(QWidget* parent, const char* name) {
    auto* b = parent->findChild<QPushButton*>(name);
    ASSERT_TRUE(b);
    b->click();
    PumpEvents();
  }
};

// 25 discs counted through the menu's Auto with an Otsu-dark class: 25 objects, their pixels
// painted in the class colour, labels at their centres.
TEST_F(AutoCountTest, OtsuDarkClassCountsTheDiscsThroughTheMenu) {
  CScopeView* v = ImageWindow(DiscPicture());
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  Add(dialog, "30257");
  QDialog* otsu = MethodDialog();
  ASSERT_TRUE(otsu);
  EXPECT_EQ(otsu->windowTitle(), LoText("ids_ocsd"));
  otsu->findChild<QLineEdit*>("1057")->setText("  Discs ");
  Click(otsu, "1");
  PumpEvents();
  auto* list = dialog->findChild<QTableWidget*>("1136");
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 1)->text(), "Discs");

  core::CountRun* run = v->Document().Count();
  ASSERT_TRUE(run);
  const auto records = run->Results();
  ASSERT_EQ(records.size(), 25u);
  const PackedDib* image = v->Image();
  for (const core::CountResultRecord& r : records) {
    // Centres come back on the grid; rows counted from the bottom.
    const float top = float(kDiscSide - 1) - r.y;
    const int i = int((r.x - kDiscFirst) / kDiscSpacing + 0.5f), j = int((top - kDiscFirst) / kDiscSpacing + 0.5f);
    EXPECT_NEAR(r.x, kDiscFirst + i * kDiscSpacing, 0.6) << r.id;
    EXPECT_NEAR(top, kDiscFirst + j * kDiscSpacing, 0.6) << r.id;
    // The disc is painted in the class colour (red) but where its label lies; around it the
    // background stays.
    const int cx = kDiscFirst + i * kDiscSpacing, cy = kDiscFirst + j * kDiscSpacing;
    int red = 0, inside = 0;
    for (int y = cy - kDiscRadius + 1; y < cy + kDiscRadius; ++y)
      for (int x = cx - kDiscRadius + 1; x < cx + kDiscRadius; ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > (kDiscRadius - 1) * (kDiscRadius - 1)) continue;
        const uint8_t* p = florix::DibRow(image, y) + 3 * x;
        ++inside;
        red += p[0] == 0 && p[1] == 0 && p[2] == 255;
      }
    EXPECT_GT(red, inside / 2) << r.id;
    const uint8_t* outside = florix::DibRow(image, cy - kDiscRadius - 4) + 3 * cx;
    EXPECT_EQ(outside[0], 220) << r.id;
    // The label sits on the centre: some pixel near it is no longer the class colour.
    int marked = 0;
    for (int y = cy - 5; y <= cy + 5; ++y)
      for (int x = cx - 5; x <= cx + 5; ++x) {
        const uint8_t* p = florix::DibRow(image, y) + 3 * x;
        marked += !(p[0] == 0 && p[1] == 0 && p[2] == 255);
      }
    EXPECT_GT(marked, 0) << r.id;
  }
  // The run keeps the calibration its measures were made with.
  const double calibration = v->Calibration();
  v->SetCalibration(calibration + 7);
  EXPECT_EQ(v->Calibration(), calibration);
}

// The numbers burned into the counted picture read the right way up and are white combined by
// exclusive or (label method 0): inside each red disc the label's box matches the number drawn
// by Qt into a plain image, glyph pixels red ^ white = cyan, the rest red.
TEST_F(AutoCountTest, LabelsReadTheRightWayUpAndAreCombinedByExclusiveOr) {
  constexpr int kSide = 240, kRadius = 26, kFirst = 40, kSpacing = 80;
  PackedDib* picture = DiscPicture(kSide, 3, kSpacing, kFirst, kRadius);
  CScopeView* v = ImageWindow(picture);
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  Add(dialog, "30257");
  ASSERT_TRUE(MethodDialog());
  Click(MethodDialog(), "1");
  ASSERT_TRUE(v->Document().Count());
  const auto records = v->Document().Count()->Results();
  ASSERT_EQ(records.size(), 9u);
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleStrategy(QFont::NoAntialias);
  const QFontMetrics fm(font);
  const PackedDib* image = v->Image();
  int glyphPixels = 0;
  for (const core::CountResultRecord& r : records) {
    SCOPED_TRACE(r.id);
    const QString text = QString::number(r.id);
    const QSize size(fm.horizontalAdvance(text), fm.height());
    ASSERT_LT(size.width(), kRadius) << "the label must fit in the disc";
    QImage glyph(size, QImage::Format_RGB32);
    glyph.fill(Qt::black);
    {
      QPainter p(&glyph);
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
    // The box is centred on the label point, whose row counts from the bottom; seen on the
    // screen its first row is the glyph's top.
    const int left = int(r.x) - size.width() / 2;
    const int screenTop = (kSide - 1) - (int(r.y) - size.height() / 2 + size.height() - 1);
    int mismatches = 0;
    for (int gy = 0; gy < size.height(); ++gy)
      for (int gx = 0; gx < size.width(); ++gx) {
        const bool ink = (glyph.pixel(gx, gy) & 0xFFFFFF) == 0xFFFFFF;
        glyphPixels += ink;
        const uint8_t* p = florix::DibRow(image, screenTop + gy) + 3 * (left + gx);
        const bool cyan = p[0] == 255 && p[1] == 255 && p[2] == 0, red = p[0] == 0 && p[1] == 0 && p[2] == 255;
        mismatches += ink ? !cyan : !red;
      }
    EXPECT_EQ(mismatches, 0);
  }
  EXPECT_GT(glyphPixels, 9 * 8);
}

// A blank field (one grey level all over) has nothing to count: Otsu dark, Otsu bright and
// watershed classes added through the menu's Auto find no object, and the picture keeps its
// pixels.
TEST_F(AutoCountTest, ABlankFieldHasNoObjectUnderOtsu) {
  PackedDib* blank = PackedDib::Create(120, 90, 24);
  std::memset(blank->Bits(), 140, blank->PixelBytes());
  CScopeView* v = ImageWindow(blank);
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  for (const char* entry : {"30257", "30258", "30256"}) {
    SCOPED_TRACE(entry);
    Add(dialog, entry);
    ASSERT_TRUE(MethodDialog());
    Click(MethodDialog(), "1");
    ASSERT_TRUE(v->Document().Count());
    EXPECT_TRUE(v->Document().Count()->Results().empty());
    EXPECT_TRUE(std::all_of(v->Image()->Bits(), v->Image()->Bits() + v->Image()->PixelBytes(),
                            [](uint8_t b) { return b == 140; }));
  }
  EXPECT_EQ(dialog->findChild<QTableWidget*>("1136")->rowCount(), 3);
}

// The class list's headings are shown whole: every column is at least as wide as the header
// asks for its heading.
TEST_F(AutoCountTest, ClassListHeadingsAreNotCut) {
  ASSERT_TRUE(ImageWindow(DiscPicture()));
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  auto* list = dialog->findChild<QTableWidget*>("1136");
  ASSERT_TRUE(list);
  QHeaderView* header = list->horizontalHeader();
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(list->horizontalHeaderItem(c)->text().toStdString());
    EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c));
  }
  dialog->close();
  PumpEvents();
}

// A count that cannot start (the library's set-up runs out of memory: it refuses, or the
// allocation throws) says so; the class is not added and the picture keeps its pixels.
TEST_F(AutoCountTest, ACountThatCannotStartSaysSoAndChangesNothing) {
  struct FailingEngine : core::CountEngine {
    std::shared_ptr<core::CountEngine> real;
    bool throws = false;
    std::array<int, 4> GlobalSettings() const override { return real->GlobalSettings(); }
    std::array<int, 2> LabelSettings() const override { return real->LabelSettings(); }
    std::unique_ptr<core::CountRun> Start(PackedDib*, const std::array<int, 4>&) override {
      if (throws) throw std::bad_alloc();
      return nullptr;
    }
  };
  core::ModuleRegistry& registry = Env().app->registry;
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "allocation throws" : "set-up refused");
    auto failing = std::make_shared<FailingEngine>();
    failing->real = registry.Take<core::CountEngine>();
    ASSERT_TRUE(failing->real);
    failing->throws = throws;
    registry.Provide<core::CountEngine>(failing);
    CScopeView* v = ImageWindow(DiscPicture());
    ASSERT_TRUE(v);
    const std::vector<uint8_t> before(v->Image()->Bits(), v->Image()->Bits() + v->Image()->PixelBytes());
    script_.shown.clear();
    OpenAutoFromMenu();
    QDialog* dialog = AutoDialog();
    ASSERT_TRUE(dialog);
    Add(dialog, "30257");
    if (QDialog* otsu = MethodDialog()) Click(otsu, "1");
    PumpEvents();
    bool told = false;
    for (const auto& shown : script_.shown) told |= shown.text == LoText("ids_countnotstarted");
    EXPECT_TRUE(told);
    EXPECT_EQ(dialog->findChild<QTableWidget*>("1136")->rowCount(), 0);
    EXPECT_FALSE(v->Document().Count());
    EXPECT_EQ(before, std::vector<uint8_t>(v->Image()->Bits(), v->Image()->Bits() + v->Image()->PixelBytes()));
    dialog->close();
    PumpEvents();
    registry.Withdraw<core::CountEngine>();
    registry.Provide<core::CountEngine>(failing->real);
    v->Frame()->CloseFrame(false);
    PumpEvents();
  }
}

// Enter closes the dialog; the classes stay with the view and come back when it reopens; Add and
// Delete do nothing while a method dialog is open; Delete drops the class and its objects.
TEST_F(AutoCountTest, ClassesOutliveTheDialogAndMethodDialogsBlockChanges) {
  CScopeView* v = ImageWindow(DiscPicture());
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  Add(dialog, "30258");
  ASSERT_TRUE(MethodDialog());
  EXPECT_EQ(MethodDialog()->windowTitle(), LoText("ids_ocsb"));
  Click(MethodDialog(), "1");  // an empty category is accepted
  Add(dialog, "30257");
  QDialog* otsu = MethodDialog();
  ASSERT_TRUE(otsu);
  auto* list = dialog->findChild<QTableWidget*>("1136");
  ASSERT_EQ(list->rowCount(), 1);
  list->selectRow(0);
  Add(dialog, "30256");  // refused: one method dialog at a time
  EXPECT_EQ(MethodDialog(), otsu);
  Click(dialog, "1101");  // refused while the method dialog holds an index
  EXPECT_EQ(list->rowCount(), 1);
  Click(otsu, "1");
  EXPECT_EQ(list->rowCount(), 2);

  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(dialog, &enter);
  PumpEvents();
  EXPECT_FALSE(AutoDialog());
  core::CountWindows* windows = EnvService<core::CountWindows>();
  ASSERT_TRUE(windows);
  EXPECT_FALSE(windows->AutoDialogOpen(v->Document()));

  OpenAutoFromMenu();
  dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  list = dialog->findChild<QTableWidget*>("1136");
  ASSERT_EQ(list->rowCount(), 2);
  // Class 0 (bright: the background) goes; the discs of class 1 stay, now as class 0.
  list->selectRow(0);
  Click(dialog, "1101");
  EXPECT_EQ(list->rowCount(), 1);
  const auto records = v->Document().Count()->Results();
  ASSERT_EQ(records.size(), 25u);
  for (const auto& r : records) EXPECT_EQ(r.classIndex, 0);
}

// A grey picture with red discs on the top row and blue squares below.
constexpr int kColourW = 200, kColourH = 120, kRadius = 10;
const QPoint kRedCentres[] = {{25, 30}, {75, 30}, {125, 30}, {175, 30}};
const QPoint kBlueCentres[] = {{50, 85}, {150, 85}};
const QColor kDiscRed(220, 40, 40), kSquareBlue(40, 40, 220), kPictureGrey(128, 128, 128);

PackedDib* ColourPicture() {
  QImage picture(kColourW, kColourH, QImage::Format_RGB888);
  picture.fill(kPictureGrey);
  {
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    p.setBrush(kDiscRed);
    for (QPoint c : kRedCentres) p.drawEllipse(c, kRadius, kRadius);
    p.setBrush(kSquareBlue);
    for (QPoint c : kBlueCentres) p.drawRect(c.x() - kRadius, c.y() - kRadius, 2 * kRadius, 2 * kRadius);
  }
  PackedDib* image = PackedDib::Create(kColourW, kColourH, 24);
  for (int y = 0; y < kColourH; ++y) {
    uint8_t* row = florix::DibRow(image, y);
    const uint8_t* src = picture.constScanLine(y);
    for (int x = 0; x < kColourW; ++x) row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
  }
  return image;
}

// Red, green and blue of an image pixel (rows from the top).
QColor PixelOf(const PackedDib* image, QPoint p) {
  const uint8_t* px = florix::DibRow(image, p.y()) + 3 * p.x();
  return QColor(px[2], px[1], px[0]);
}

QByteArray ImageBytes(const PackedDib* image) {
  QByteArray all;
  for (int y = 0; y < image->biHeight; ++y)
    all.append(reinterpret_cast<const char*>(florix::DibRow(image, y)), 3 * image->biWidth);
  return all;
}

// Colour cube end to end: the pipette over a red disc shows its colour, a click adds a box and
// previews the class alone, OK adds the class and the run counts the red discs only. A second
// dialog's subtract box and its preview go again with Cancel.
TEST_F(AutoCountTest, ColourCubeClassFromPipetteClicksCountsTheRedDiscs) {
  CScopeView* v = ImageWindow(ColourPicture());
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  Add(dialog, "30262");
  auto* cube = dynamic_cast<count::CCountColorCubeDlg*>(MethodDialog());
  ASSERT_TRUE(cube);
  EXPECT_EQ(cube->windowTitle(), LoText("IDD_COUNT_COLORCUBE"));
  auto* ok = cube->findChild<QPushButton*>("1");
  auto* readout = cube->findChild<QLabel*>("1449");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_EQ("RGB:", readout->text());
  EXPECT_EQ("10", cube->findChild<QLineEdit*>("1041")->text());
  EXPECT_EQ(1, cube->findChild<QComboBox*>("1143")->currentIndex());

  const QPoint disc = ClientOf(v, kRedCentres[1]);
  Move(v, disc, false);
  EXPECT_EQ("RGB: 220, 40, 40", readout->text());
  Move(v, ClientOf(v, QPoint(kColourW + 40, 5)), false);  // beside the image
  EXPECT_EQ("RGB:", readout->text());
  Press(v, disc);
  Release(v, disc);
  ASSERT_EQ(1u, cube->Boxes().size());
  const count::CountColorBox& box = cube->Boxes()[0];
  EXPECT_EQ(0, box.invert);
  EXPECT_EQ(210, box.range.rmin);
  EXPECT_EQ(230, box.range.rmax);
  EXPECT_EQ(30, box.range.bmin);
  EXPECT_TRUE(ok->isEnabled());
  // The preview paints the red discs in the class colour and leaves the rest.
  for (QPoint c : kRedCentres) EXPECT_EQ(QColor(255, 0, 0), PixelOf(v->Image(), c));
  EXPECT_EQ(kSquareBlue, PixelOf(v->Image(), kBlueCentres[0]));
  EXPECT_EQ(kPictureGrey, PixelOf(v->Image(), QPoint(5, 5)));
  EXPECT_TRUE(v->Document().Count()->Results().empty());  // a preview, not a run
  // The picture on screen: the view shows the preview, the dialogs are drawn.
  {
    const QImage view = v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int painted = 0;
    for (int y = 0; y < view.height(); ++y)
      for (int x = 0; x < view.width(); ++x) painted += view.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(painted, 4 * 250);
    const QImage auto_ = dialog->grab().toImage(), method = cube->grab().toImage();
    EXPECT_GE(DistinctColours(auto_), 8u);
    EXPECT_GE(DistinctColours(method), 8u);
    if (const QByteArray dir = qgetenv("QUARVEL_SHOT_DIR"); !dir.isEmpty()) {
      frame_->grab().save(QString::fromLocal8Bit(dir) + "/count-view.png");
      auto_.save(QString::fromLocal8Bit(dir) + "/count-auto.png");
      method.save(QString::fromLocal8Bit(dir) + "/count-colorcube.png");
    }
  }

  cube->findChild<QLineEdit*>("1057")->setText("  Red cells ");
  Click(cube, "1");
  EXPECT_FALSE(MethodDialog());
  auto* list = dialog->findChild<QTableWidget*>("1136");
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->item(0, 1)->text(), "Red cells");
  const auto records = v->Document().Count()->Results();
  ASSERT_EQ(std::size(kRedCentres), records.size());
  for (const auto& r : records) {
    const float top = float(kColourH - 1) - r.y;
    EXPECT_NEAR(top, 30, 0.6) << r.id;
  }
  const QByteArray counted = ImageBytes(v->Image());

  // A second colour-cube class in subtract mode: its preview goes again with Cancel.
  Add(dialog, "30262");
  cube = dynamic_cast<count::CCountColorCubeDlg*>(MethodDialog());
  ASSERT_TRUE(cube);
  Click(cube, "1101");
  EXPECT_FALSE(cube->findChild<QPushButton*>("1092")->isChecked());
  const QPoint square = ClientOf(v, kBlueCentres[0]);
  Press(v, square);
  Release(v, square);
  ASSERT_EQ(1u, cube->Boxes().size());
  EXPECT_EQ(1, cube->Boxes()[0].invert);
  Click(cube, "2");
  EXPECT_FALSE(MethodDialog());
  EXPECT_EQ(1, list->rowCount());
  EXPECT_EQ(counted, ImageBytes(v->Image()));
}

// Patches of one colour each on a grey 24-bit picture, in a row.
struct CubePatch {
  int red, green, blue;
  bool inBox;  // inside the box picked on (3, 128, 250) with tolerances 10
};
constexpr int kPatchSide = 20, kPatchStep = 30, kPatchTop = 20;
const CubePatch kCubePatches[] = {
    {3, 128, 250, true},    // the picked colour
    {0, 118, 240, true},    // the low corner (red clipped at 0)
    {13, 138, 255, true},   // the high corner (blue clipped at 255)
    {14, 128, 250, false},  // one past red's top
    {3, 117, 250, false},   // one below green's bottom
    {3, 139, 250, false},   // one past green's top
    {3, 128, 239, false},   // one below blue's bottom
};

PackedDib* CubePatchPicture() {
  const int w = kPatchStep * int(std::size(kCubePatches)) + 10, h = kPatchTop * 2 + kPatchSide;
  PackedDib* image = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = florix::DibRow(image, y);
    for (int x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 128;
  }
  for (size_t i = 0; i < std::size(kCubePatches); ++i)
    for (int y = kPatchTop; y < kPatchTop + kPatchSide; ++y)
      for (int x = 10 + kPatchStep * int(i); x < 10 + kPatchStep * int(i) + kPatchSide; ++x) {
        uint8_t* p = florix::DibRow(image, y) + 3 * x;
        p[0] = uint8_t(kCubePatches[i].blue), p[1] = uint8_t(kCubePatches[i].green), p[2] = uint8_t(kCubePatches[i].red);
      }
  return image;
}

// A pick on (3, 128, 250) with tolerances 10 on an 8-bit-per-sample picture: the box is red
// 0 ... 13, green 118 ... 138, blue 240 ... 255, not inverted, and the run counts exactly the
// patches inside it, both corners included and each colour one step outside left out.
TEST_F(AutoCountTest, ColourCubeBoxAroundAPickCountsThePatchesInsideIt) {
  for (const char* key : {"tr24", "tg24", "tb24"}) profile_->WriteInt("CountColorCubeDlg", key, 10);
  CScopeView* v = ImageWindow(CubePatchPicture());
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  Add(dialog, "30262");
  auto* cube = dynamic_cast<count::CCountColorCubeDlg*>(MethodDialog());
  ASSERT_TRUE(cube);
  cube->findChild<QComboBox*>("1143")->setCurrentIndex(0);  // 1 x 1
  const QPoint picked = ClientOf(v, QPoint(10 + kPatchSide / 2, kPatchTop + kPatchSide / 2));
  Move(v, picked, false);
  EXPECT_EQ("RGB: 3, 128, 250", cube->findChild<QLabel*>("1449")->text());
  Press(v, picked);
  Release(v, picked);
  ASSERT_EQ(1u, cube->Boxes().size());
  const count::CountColorBox& box = cube->Boxes()[0];
  EXPECT_EQ(0, box.invert);
  EXPECT_EQ((std::array<int, 6>{0, 13, 118, 138, 240, 255}),
            (std::array<int, 6>{int(box.range.rmin), int(box.range.rmax), int(box.range.gmin), int(box.range.gmax),
                                int(box.range.bmin), int(box.range.bmax)}));
  Click(cube, "1");
  ASSERT_FALSE(MethodDialog());

  const auto records = v->Document().Count()->Results();
  std::vector<int> counted;
  for (const core::CountResultRecord& r : records) {
    EXPECT_NEAR(float(v->Image()->biHeight - 1) - r.y, kPatchTop + (kPatchSide - 1) / 2.0f, 0.6f) << r.id;
    EXPECT_NEAR(r.area, kPatchSide * kPatchSide, 0.5) << r.id;
    counted.push_back(int((r.x - 10) / kPatchStep));
  }
  std::sort(counted.begin(), counted.end());
  std::vector<int> inside;
  for (size_t i = 0; i < std::size(kCubePatches); ++i)
    if (kCubePatches[i].inBox) inside.push_back(int(i));
  EXPECT_EQ(inside, counted);
}

// Tolerances per bit count, read clamped; the sample size read clamped; a tolerance typed empty
// is refused and kept; a deep-colour image starts with tolerances past what can be typed.
TEST_F(AutoCountTest, ColourCubeTolerancesAndSampleSizeFromTheProfile) {
  profile_->WriteInt("CountColorCubeDlg", "tr24", 300);
  profile_->WriteInt("CountColorCubeDlg", "tg24", -5);
  profile_->WriteInt("CountColorCubeDlg", "average", 7);
  // Presets of two bit counts: the menu offers the 24-bit ones under their list positions.
  count::CountColorCubeSave deepPreset{u"deep", u"", 48, 0xFF, {}, {}};
  count::CountColorCubeSave first{u"a", u"first", 24, 0xFF, {}, {}};
  count::CountColorCubeSave second{u"b", u"second", 24, 0xFF0000, {}, {{{1, 2, 3, 4, 5, 6}, 1}}};
  const count::Bytes presets = count::SerializeCountColorCubePresets({deepPreset, first, second});
  ASSERT_TRUE(profile_->WriteBinary("CountColorCubeDlg", "preset1", presets.data(), presets.size()));
  CScopeView* v = ImageWindow(ColourPicture());
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  Add(AutoDialog(), "30262");
  auto* cube = dynamic_cast<count::CCountColorCubeDlg*>(MethodDialog());
  ASSERT_TRUE(cube);
  EXPECT_EQ("255", cube->findChild<QLineEdit*>("1039")->text());
  EXPECT_EQ("0", cube->findChild<QLineEdit*>("1041")->text());
  EXPECT_EQ("10", cube->findChild<QLineEdit*>("1050")->text());
  EXPECT_EQ(2, cube->findChild<QComboBox*>("1143")->currentIndex());
  QMenu* presetMenu = cube->findChild<QPushButton*>("1542")->menu();
  emit presetMenu->aboutToShow();
  EXPECT_FALSE(presetMenu->findChild<QAction*>("31529"));
  ASSERT_TRUE(presetMenu->findChild<QAction*>("31531"));
  presetMenu->findChild<QAction*>("31531")->trigger();
  EXPECT_EQ("second", cube->findChild<QLineEdit*>("1057")->text());
  ASSERT_EQ(1u, cube->Boxes().size());
  EXPECT_EQ(1, cube->Boxes()[0].invert);
  EXPECT_TRUE(cube->findChild<QPushButton*>("1")->isEnabled());
  presetMenu->findChild<QAction*>("31530")->trigger();  // no boxes: OK goes off again
  EXPECT_TRUE(cube->Boxes().empty());
  EXPECT_FALSE(cube->findChild<QPushButton*>("1")->isEnabled());
  script_.shown.clear();
  cube->findChild<QLineEdit*>("1050")->setText("");
  ASSERT_EQ(1u, script_.shown.size());
  EXPECT_EQ(LoText("ids_inputv"), script_.shown[0].text);
  EXPECT_EQ(10, cube->Tolerance(2));
  cube->findChild<QLineEdit*>("1050")->setText("12");
  cube->findChild<QComboBox*>("1143")->setCurrentIndex(0);
  EXPECT_EQ(0, profile_->GetInt("CountColorCubeDlg", "average", -1));
  Press(v, ClientOf(v, kRedCentres[0]));
  Release(v, ClientOf(v, kRedCentres[0]));
  ASSERT_EQ(1u, cube->Boxes().size());
  EXPECT_EQ(255, cube->Boxes()[0].range.rmax);
  EXPECT_EQ(0, cube->Boxes()[0].range.rmin);
  EXPECT_EQ(28, cube->Boxes()[0].range.bmin);
  Click(cube, "1");
  EXPECT_EQ(12, profile_->GetInt("CountColorCubeDlg", "tb24", -1));
  CloseAllFrames(frame_.get());
  PumpEvents();

  PackedDib* deep = PackedDib::Create(40, 40, 48);
  ASSERT_TRUE(deep);
  v = ImageWindow(deep);
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  Add(AutoDialog(), "30262");
  cube = dynamic_cast<count::CCountColorCubeDlg*>(MethodDialog());
  ASSERT_TRUE(cube);
  EXPECT_EQ("2560", cube->findChild<QLineEdit*>("1039")->text());
  // The up-down steps within 0 ... 255.
  cube->findChild<QWidget*>("1149")->findChild<QToolButton*>("down")->click();
  EXPECT_EQ("255", cube->findChild<QLineEdit*>("1039")->text());
}

// Options of a class and presets of the whole list: a maximum area below the discs' leaves no
// object; the list saved as a preset comes back after Delete and reruns.
TEST_F(AutoCountTest, ClassOptionsAndListPresets) {
  CScopeView* v = ImageWindow(DiscPicture());
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  Add(dialog, "30257");
  Click(MethodDialog(), "1");
  auto* list = dialog->findChild<QTableWidget*>("1136");
  ASSERT_EQ(1, list->rowCount());
  ASSERT_EQ(25u, v->Document().Count()->Results().size());
  // The class colour from the list's popup of 20 colours: the rerun paints the discs in it.
  auto* autoDlg = dynamic_cast<count::CCountAutoDlg*>(dialog);
  ASSERT_TRUE(autoDlg);
  emit list->cellClicked(0, 2);
  ASSERT_TRUE(autoDlg->ColourPopup());
  EXPECT_EQ(20, autoDlg->ColourPopup()->findChildren<QToolButton*>(QRegularExpression("^color")).size());
  autoDlg->ColourPopup()->findChild<QToolButton*>("color2")->click();  // 0xFF0000: blue
  PumpEvents();
  EXPECT_FALSE(autoDlg->ColourPopup());
  int blue = 0;
  for (int y = kDiscFirst - 6; y <= kDiscFirst + 6; ++y)
    for (int x = kDiscFirst - 6; x <= kDiscFirst + 6; ++x) blue += PixelOf(v->Image(), QPoint(x, y)) == QColor(0, 0, 255);
  EXPECT_GT(blue, 13 * 13 / 2);
  emit list->cellClicked(0, 3);
  autoDlg->ColourPopup()->findChild<QToolButton*>("automatic")->click();
  PumpEvents();
  EXPECT_EQ(0x00FF00u, EnvService<core::CountWindows>()->ClassColour(v->Document(), 0));

  list->selectRow(0);
  OnModal([](QDialog* d) {
    EXPECT_EQ("IDD_COUNT_OPTION", d->objectName());
    d->findChild<QLineEdit*>("1041")->setText("100");
    d->findChild<QPushButton*>("1")->click();
  });
  Click(dialog, "1063");
  PumpEvents();
  EXPECT_TRUE(v->Document().Count()->Results().empty());

  auto* preset = dialog->findChild<QPushButton*>("1542");
  ASSERT_TRUE(preset && preset->menu());
  OnModal([](QDialog* d) {
    d->findChild<QLineEdit*>("1039")->setText("Small only");
    d->findChild<QPushButton*>("1")->click();
  });
  emit preset->menu()->aboutToShow();
  preset->menu()->findChild<QAction*>("31528")->trigger();
  PumpEvents();
  EXPECT_TRUE(profile_->GetBinary("CountAutoDlg", "preset1").has_value());
  list->selectRow(0);
  Click(dialog, "1101");
  EXPECT_EQ(0, list->rowCount());
  emit preset->menu()->aboutToShow();
  QAction* item = preset->menu()->findChild<QAction*>("31529");
  ASSERT_TRUE(item);
  EXPECT_EQ("Small only", item->text());
  item->trigger();
  PumpEvents();
  ASSERT_EQ(1, list->rowCount());
  EXPECT_EQ(v->Document().Count()->Results().size(), 0u);
}

// Counts the reruns the automatic count dialog posts itself.
class RunCounter : public QObject {
 public:
  int runs = 0;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == ui::MessageEvent::EventType() &&
        static_cast<ui::MessageEvent*>(e)->msg == count::CCountAutoDlg::kRunSegmentation)
      ++runs;
    return QObject::eventFilter(watched, e);
  }
};

// The list's edits rerun once and only when something changed: a check box, a name typed in
// place (Escape and blanks keep the old one), a colour (the same again does nothing); a preset
// of three classes replaces five rows with one rerun; Edit and presets wait for a method dialog.
TEST_F(AutoCountTest, ListEditsRerunOnceAndPresetsWaitForMethodDialogs) {
  CScopeView* v = ImageWindow(DiscPicture());
  ASSERT_TRUE(v);
  OpenAutoFromMenu();
  QDialog* dialog = AutoDialog();
  ASSERT_TRUE(dialog);
  auto* list = dialog->findChild<QTableWidget*>("1136");
  ASSERT_TRUE(list);
  for (int i = 0; i < 3; ++i) {
    Add(dialog, "30257");
    ASSERT_TRUE(MethodDialog());
    Click(MethodDialog(), "1");
  }
  ASSERT_EQ(3, list->rowCount());
  auto* preset = dialog->findChild<QPushButton*>("1542");
  ASSERT_TRUE(preset && preset->menu());
  OnModal([](QDialog* d) {
    d->findChild<QLineEdit*>("1039")->setText("Three");
    d->findChild<QPushButton*>("1")->click();
  });
  emit preset->menu()->aboutToShow();
  preset->menu()->findChild<QAction*>("31528")->trigger();
  PumpEvents();
  for (int i = 0; i < 2; ++i) {
    Add(dialog, "30258");
    Click(MethodDialog(), "1");
  }
  ASSERT_EQ(5, list->rowCount());

  RunCounter counter;
  dialog->installEventFilter(&counter);
  emit preset->menu()->aboutToShow();
  QAction* three = preset->menu()->findChild<QAction*>("31529");
  ASSERT_TRUE(three);
  three->trigger();
  PumpEvents();
  EXPECT_EQ(3, list->rowCount());
  EXPECT_EQ(1, counter.runs);

  counter.runs = 0;
  list->item(0, 0)->setCheckState(Qt::Unchecked);
  PumpEvents();
  EXPECT_EQ(1, counter.runs);
  EXPECT_EQ(25u, v->Document().Count()->Results().size());
  list->item(0, 0)->setCheckState(Qt::Unchecked);
  PumpEvents();
  EXPECT_EQ(1, counter.runs);

  // Names are edited in place after a second click on a selected one: the first click selects
  // the row and opens nothing, the second opens the editor once the double-click time has passed.
  const QString before = list->item(1, 1)->text();
  const auto nameEditor = [&] {
    QLineEdit* e = list->findChild<QLineEdit*>("3");
    return e && e->isVisible() ? e : nullptr;
  };
  const auto clickName = [&] {
    const QPoint at = list->visualItemRect(list->item(1, 1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  list->clearSelection();
  list->setCurrentItem(nullptr);
  PumpEvents();
  clickName();
  PumpEvents();
  EXPECT_TRUE(list->item(1, 1)->isSelected());
  EXPECT_FALSE(nameEditor()) << "a first click only selects";
  const auto editName = [&](const std::function<void(QLineEdit*)>& type) {
    clickName();
    QElapsedTimer t;
    t.start();
    while (!nameEditor() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QLineEdit* editor = nameEditor();
    ASSERT_TRUE(editor);
    type(editor);
    PumpEvents();
  };
  const auto key = [](QWidget* w, Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
  };
  counter.runs = 0;
  editName([&](QLineEdit* e) {
    e->setText("Changed");
    key(e, Qt::Key_Escape);
  });
  editName([&](QLineEdit* e) {
    e->setText("   ");
    key(e, Qt::Key_Return);
  });
  EXPECT_EQ(before, list->item(1, 1)->text());
  EXPECT_EQ(0, counter.runs);
  editName([&](QLineEdit* e) {
    e->setText(" Nuclei ");
    key(e, Qt::Key_Return);
  });
  EXPECT_EQ("Nuclei", list->item(1, 1)->text());
  EXPECT_EQ(1, counter.runs);

  // The default label colour twice: the second choice changes nothing.
  auto* autoDlg = dynamic_cast<count::CCountAutoDlg*>(dialog);
  ASSERT_TRUE(autoDlg);
  for (int i = 0; i < 2; ++i) {
    counter.runs = 0;
    emit list->cellClicked(1, 3);
    ASSERT_TRUE(autoDlg->ColourPopup());
    autoDlg->ColourPopup()->findChild<QToolButton*>("automatic")->click();
    PumpEvents();
    EXPECT_EQ("#00ff00", list->item(1, 3)->background().color().name().toStdString());
    if (i == 1) EXPECT_EQ(0, counter.runs);
  }

  // While a method dialog is open, Edit opens no other and a preset leaves the list alone.
  Add(dialog, "30257");
  QDialog* method = MethodDialog();
  ASSERT_TRUE(method);
  list->selectRow(1);
  Click(dialog, "1131");
  EXPECT_EQ(method, MethodDialog());
  counter.runs = 0;
  list->item(0, 0)->setCheckState(Qt::Checked);
  PumpEvents();
  counter.runs = 0;
  emit preset->menu()->aboutToShow();
  preset->menu()->findChild<QAction*>("31529")->trigger();
  PumpEvents();
  EXPECT_EQ("Nuclei", list->item(1, 1)->text());
  EXPECT_EQ(0, counter.runs);
  Click(method, "2");
  EXPECT_FALSE(MethodDialog());
  EXPECT_EQ(3, list->rowCount());
  dialog->removeEventFilter(&counter);
}

class AstronomyAutoCountTest : public AutoCountTest {
 protected:
  AstronomyAutoCountTest() { astronomy_ = true; }
};

// The astronomy edition counts nothing: its image window's menus carry no Count entry.
TEST_F(AstronomyAutoCountTest, ImageMenusHaveNoCountEntry) {
  ASSERT_TRUE(ImageWindow(DiscPicture()));
  std::function<void(QMenu*)> walk = [&walk](QMenu* m) {
    for (QAction* a : m->actions()) {
      EXPECT_NE(a->property("lokyraKey").toByteArray(), "idm_count");
      EXPECT_NE(a->data().toUInt(), cmd::kAutoCount);
      EXPECT_NE(a->data().toUInt(), cmd::kManualCount);
      if (a->menu()) walk(a->menu());
    }
  };
  int menus = 0;
  for (QAction* a : frame_->menuBar()->actions())
    if (a->menu()) walk(a->menu()), ++menus;
  EXPECT_GT(menus, 3);
}

}  // namespace
