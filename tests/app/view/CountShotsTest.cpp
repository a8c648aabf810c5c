// Screenshots of the counting windows drawn by the program's X11 platform on a virtual screen:
// the automatic count dialog with three classes beside the counted image, the count result pane
// docked under it, and the manual count dialog with marks on an image.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QMouseEvent>
#include <QTableView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/CommandIds.h"
#include "app/count/CountManualDlg.h"
#include "app/count/CountResultPane.h"
#include "app/frame/MainFrame.h"
#include "app/frame/Globals.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/DibBlock.h"
#include "platform/ui/Message.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

void SettleCountShots() {
  for (int i = 0; i < 20; ++i) PumpEvents();
}

// Light picture with dark and mid-grey discs.
PackedDib* CountShotPicture() {
  constexpr int w = 320, h = 240;
  QImage picture(w, h, QImage::Format_RGB888);
  picture.fill(QColor(225, 225, 215));
  {
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 4; ++j) {
        p.setBrush((i + j) % 2 ? QColor(40, 50, 60) : QColor(120, 60, 140));
        p.drawEllipse(QPoint(30 + 50 * i, 35 + 55 * j), 14, 14);
      }
  }
  PackedDib* image = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = florix::DibRow(image, y);
    const uint8_t* src = picture.constScanLine(y);
    for (int x = 0; x < w; ++x) row[3 * x] = src[3 * x + 2], row[3 * x + 1] = src[3 * x + 1], row[3 * x + 2] = src[3 * x];
  }
  return image;
}

QDialog* ShownDialogNamed(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return qobject_cast<QDialog*>(w);
  return nullptr;
}

// The class colours (COLORREF) the child gives its three classes, and as the picture shows them.
constexpr uint32_t kShotClassColours[3] = {0x00C000, 0xC00000, 0x00C0C0};
QRgb ShownColour(uint32_t colorref) { return qRgb(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF); }

// Adds a class through the add menu's entry and takes it with OK.
bool AddCountClass(QDialog* autoDialog, const char* entryId, const char* category) {
  auto* add = autoDialog->findChild<QPushButton*>("1092");
  if (!add || !add->menu()) return false;
  QAction* entry = nullptr;
  for (QAction* a : add->menu()->actions())
    if (a->objectName() == entryId) entry = a;
  if (!entry) return false;
  entry->trigger();
  SettleCountShots();
  QDialog* method = ShownDialogNamed("IDD_COUNT_COLORCUBE");
  if (!method) return false;
  if (auto* name = method->findChild<QLineEdit*>("1057")) name->setText(QString::fromUtf8(category));
  auto* ok = method->findChild<QPushButton*>("1");
  if (!ok) return false;
  ok->click();
  SettleCountShots();
  return !ShownDialogNamed("IDD_COUNT_COLORCUBE");
}

}  // namespace

int RunCountShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  auto frame = MakeShownMainFrame(profile);
  if (!frame) return 2;
  frame->resize(1100, 760);
  CScopeView* view = OpenImageWindow(CountShotPicture(), nullptr, nullptr, false, 0, true, 1, 1, "*window");
  if (!view) return 3;
  SettleCountShots();
  ui::Post(g_mainFrame.data(), msg::kCommand, cmd::kAutoCount);
  SettleCountShots();
  QDialog* autoDialog = ShownDialogNamed("IDD_COUNT_AUTO");
  if (!autoDialog) return 4;
  // Each new class takes the class colour of the options: three colours that tell the classes apart.
  const char* const entries[3][2] = {{"30257", "Dark discs"}, {"30258", "Background"}, {"30257", "Dark again"}};
  for (int k = 0; k < 3; ++k) {
    profile.profile->WriteInt("CountOption", "ocolor", int(kShotClassColours[k]));
    if (!AddCountClass(autoDialog, entries[k][0], entries[k][1])) return 5;
  }
  auto* list = autoDialog->findChild<QTableWidget*>("1136");
  if (!list || list->rowCount() != 3) return 6;
  autoDialog->move(frame->geometry().right() - autoDialog->width() - 20, frame->geometry().top() + 80);
  autoDialog->raise();
  SettleCountShots();
  if (!frame->grab().save(dir + "/count-frame.png")) return 7;
  // Where the frame's picture shows the discs' centres, below their centres (clear of the labels)
  // and the background between them, for the parent to look at.
  {
    QFile points(dir + "/count-points.txt");
    if (!points.open(QIODevice::WriteOnly)) return 7;
    const auto place = [&](QPoint pixel) {
      const QPoint client = view->GetImageRect().topLeft() - view->ScrollPosition() +
                            QPoint(pixel.x() * view->ZoomNum() / view->ZoomDen(), pixel.y() * view->ZoomNum() / view->ZoomDen());
      return view->viewport()->mapTo(frame.get(), client);
    };
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) {
        const QPoint c(30 + 50 * i, 35 + 55 * j), centre = place(c), below = place(c + QPoint(0, 10));
        const QPoint between = place(c + QPoint(25, 0));
        points.write(QStringLiteral("%1 %2 %3 %4 %5 %6\n").arg(centre.x()).arg(centre.y()).arg(below.x()).arg(below.y())
                         .arg(between.x()).arg(between.y()).toLatin1());
      }
  }
  if (!autoDialog->grab().save(dir + "/count-auto-three.png")) return 8;
  autoDialog->close();
  SettleCountShots();

  // The result pane shown from the View menu's toggle, docked beside the counted image.
  QDockWidget* dock = frame->Pane(cmd::kCountResultPane);
  if (!dock) return 9;
  dock->hide();
  ui::Post(g_mainFrame.data(), msg::kCommand, cmd::kShowCountPane);
  SettleCountShots();
  if (!dock->isVisible()) return 9;
  auto* pane = dynamic_cast<count::CCountResultPane*>(dock->widget());
  if (!pane || pane->List()->model()->rowCount() < 2) return 10;
  dock->raise();
  SettleCountShots();
  if (!frame->grab().save(dir + "/count-pane.png")) return 11;

  // The manual count: two categories, marks clicked on the image.
  ui::Post(g_mainFrame.data(), msg::kCommand, cmd::kManualCount);
  SettleCountShots();
  auto* manual = dynamic_cast<count::CCountManualDlg*>(ShownDialogNamed("IDD_COUNT_MANUAL"));
  if (!manual) return 12;
  for (const char* name : {"Dark", "Violet"}) {
    OnModal([name](QDialog* add) {
      add->findChild<QLineEdit*>("1039")->setText(QString::fromLatin1(name));
      add->findChild<QComboBox*>("1143")->setCurrentIndex(4);
      add->findChild<QPushButton*>("1")->click();
    });
    manual->findChild<QPushButton*>("1092")->click();
    SettleCountShots();
    for (int i = 0; i < 3; ++i) {
      const QPoint pixel(30 + 50 * (2 * i + (name[0] == 'V')), 35);
      const QPoint client = view->GetImageRect().topLeft() - view->ScrollPosition() +
                            QPoint(pixel.x() * view->ZoomNum() / view->ZoomDen(), pixel.y() * view->ZoomNum() / view->ZoomDen());
      for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(client), QPointF(view->viewport()->mapToGlobal(client)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
        QApplication::sendEvent(view->viewport(), &e);
      }
    }
  }
  manual->findChild<QCheckBox*>("1059")->setChecked(true);
  SettleCountShots();
  if (manual->State().categories.size() != 2 || manual->State().categories[1].marks.size() != 3) return 13;
  if (!frame->grab().save(dir + "/count-manual-view.png")) return 14;
  if (!manual->grab().save(dir + "/count-manual.png")) return 15;
  CloseAllFrames(frame.get());
  SettleCountShots();
  frame.reset();
  g_mainFrame = nullptr;
  return 0;
}

TEST(CountShots, CountWindowsAreDrawnBesideACountedImage) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-count-shots", dir.path()}, 120000), 0);
  for (const char* name : {"count-frame.png", "count-auto-three.png", "count-pane.png", "count-manual-view.png",
                           "count-manual.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 200);
    EXPECT_GE(DistinctColours(shot), 8u) << "blank";
  }
  // The counted picture in the frame: every disc in the first class's colour, the background
  // between them in the second's (Otsu bright takes it; the third class finds its pixels taken),
  // and at each disc's centre its number, white combined by exclusive or with the disc's colour.
  const QImage frame = QImage(dir.filePath("count-frame.png")).convertToFormat(QImage::Format_RGB32);
  QFile points(dir.filePath("count-points.txt"));
  ASSERT_TRUE(points.open(QIODevice::ReadOnly));
  const QRgb disc = ShownColour(kShotClassColours[0]), background = ShownColour(kShotClassColours[1]);
  const QRgb label = ShownColour(kShotClassColours[0] ^ 0xFFFFFF);
  int discs = 0;
  for (const QByteArray& line : points.readAll().split('\n')) {
    const QList<QByteArray> v = line.split(' ');
    if (v.size() != 6) continue;
    ++discs;
    SCOPED_TRACE(line.toStdString());
    const QPoint centre(v[0].toInt(), v[1].toInt()), below(v[2].toInt(), v[3].toInt()), between(v[4].toInt(), v[5].toInt());
    EXPECT_EQ(frame.pixel(below) & 0xFFFFFF, disc & 0xFFFFFF);
    EXPECT_EQ(frame.pixel(between) & 0xFFFFFF, background & 0xFFFFFF);
    int labelled = 0;
    for (int dy = -6; dy <= 6; ++dy)
      for (int dx = -6; dx <= 6; ++dx) labelled += (frame.pixel(centre + QPoint(dx, dy)) & 0xFFFFFF) == (label & 0xFFFFFF);
    EXPECT_GT(labelled, 3) << "no label";
  }
  EXPECT_EQ(discs, 12);
  // The list's three rows show their three class colours.
  const QImage dialog = QImage(dir.filePath("count-auto-three.png")).convertToFormat(QImage::Format_RGB32);
  for (const uint32_t colour : kShotClassColours) {
    int patch = 0;
    for (int y = 0; y < dialog.height(); ++y)
      for (int x = 0; x < dialog.width(); ++x) patch += (dialog.pixel(x, y) & 0xFFFFFF) == (ShownColour(colour) & 0xFFFFFF);
    EXPECT_GT(patch, 40) << std::hex << colour;
  }
}
