// The automatic count end to end in the main window: Tools > Count > Auto on an opened image,
// an Otsu class added through its method dialog, the objects outlined and labelled in the view's
// image; the dialog's rules for closing, reopening, adding and deleting.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstring>

#include "app/core/CountRun.h"
#include "app/core/CountWindows.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"
#include "tests/app/MainWindowFixture.h"

namespace {

constexpr int kDiscSide = 230, kDiscGrid = 5, kDiscSpacing = 44, kDiscFirst = 27, kDiscRadius = 9;

// A light picture with 25 dark discs on a 5 x 5 grid.
PackedDib* DiscPicture() {
  PackedDib* image = PackedDib::Create(kDiscSide, kDiscSide, 24);
  QImage picture(kDiscSide, kDiscSide, QImage::Format_RGB888);
  picture.fill(QColor(220, 220, 220));
  {
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    for (int i = 0; i < kDiscGrid; ++i)
      for (int j = 0; j < kDiscGrid; ++j)
        p.drawEllipse(QPoint(kDiscFirst + i * kDiscSpacing, kDiscFirst + j * kDiscSpacing), kDiscRadius, kDiscRadius);
  }
  for (int y = 0; y < kDiscSide; ++y) {
    uint8_t* row = florix::DibRow(image, y);
    const uint8_t* src = picture.constScanLine(y);
    for (int x = 0; x < kDiscSide; ++x) row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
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

}  // namespace
