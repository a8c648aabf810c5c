// Screenshots of the colour composite on a virtual screen: the dialog with three channels of
// opened images beside its result window, and the live composite on the simulated camera's
// window with one captured channel and one showing the live picture.
#include <QComboBox>
#include <QAbstractItemModel>
#include <QDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/camera/ExposureText.h"
#include "app/core/ColourComposites.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/multi/ColorCompositeDlg.h"
#include "app/core/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "tests/ChildProcess.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

// Three grey channels of one field: rings, a diagonal ramp and bright spots.
PackedDib* CompositeShotChannel(int kind) {
  const int w = 240, h = 180;
  PackedDib* d = PackedDib::Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double r = std::hypot(x - 120.0, y - 90.0);
      double v = kind == 0 ? 127.5 + 127.5 * std::cos(r / 6) : kind == 1 ? (x + y) * 255.0 / (w + h)
                                                                         : 255 * std::exp(-std::pow(std::fmod(x, 60.0) - 30, 2) / 80 - std::pow(std::fmod(y, 60.0) - 30, 2) / 80);
      uint8_t* p = d->Row(y) + 3 * x;
      p[0] = p[1] = p[2] = uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  return d;
}

// The two pictures side by side on white.
QImage CompositeSideBySide(const QImage& a, const QImage& b) {
  QImage out(a.width() + b.width() + 8, std::max(a.height(), b.height()), QImage::Format_RGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  p.drawImage(0, 0, a);
  p.drawImage(a.width() + 8, 0, b);
  return out;
}

void CompositeChooseColour(const char* button) {
  OnModal([button](QDialog* d) {
    if (auto* b = d->findChild<QPushButton*>(button)) b->click();
    d->accept();
  });
}

}  // namespace

// 0, or the number of the check that failed.
int RunCompositeShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  TempProfile profile;
  std::unique_ptr<CMainFrame> main = MakeShownMainFrame(profile);
  if (!main) return 2;
  main->resize(900, 700);
  auto* composites = EnvService<core::ColourComposites>();
  if (!composites) return 3;

  // Three opened files as red, green and blue channels.
  QTemporaryDir files;
  CScopeView* first = nullptr;
  for (int i = 0; i < 3; ++i) {
    const QString path = files.filePath(QString("channel%1.bmp").arg(i));
    PackedDib* d = CompositeShotChannel(i);
    FlorixOptions o{};
    const std::u16string native = path.toStdU16String();
    const bool saved = Florix_Save(native.c_str(), d, &o) == S_OK;
    PackedDib::Free(d);
    CScopeFrame* f = saved ? OpenImageFile(path) : nullptr;
    PumpEvents();
    if (!f) return 4;
    if (!first) first = f->View();
  }
  if (!OnColourCommand(first, 31409) || !composites->StillCompositeOpen()) return 5;
  PumpEvents();
  auto* dlg = main->findChild<QDialog*>("IDD_COLOR_COMPOSITE");
  if (!dlg) return 6;
  for (const char* colour : {"1174", "1642", "1276"}) {
    dlg->findChild<QComboBox*>("1178")->setCurrentIndex(0);
    CompositeChooseColour(colour);
    dlg->findChild<QPushButton*>("1175")->click();
    PumpEvents();
  }
  for (int i = 0; i < 10; ++i) PumpEvents();
  QMdiSubWindow* result = main->MdiArea()->activeSubWindow();
  if (!result || result->windowTitle().isEmpty()) return 7;
  const QImage still = CompositeSideBySide(dlg->grab().toImage(), result->grab().toImage());
  if (!still.save(dir + "/composite-three-channels.png")) return 8;
  composites->CloseCompositeWindows();
  CloseAllFrames(main.get());
  PumpEvents();
  main.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
  return 0;
}

// The entry of a composite window's popup button, its menu filled as it drops down.
QAction* CompositePopupEntry(QWidget* window, const char* button, uint32_t id) {
  auto* b = window->findChild<QToolButton*>(button);
  if (!b || !b->menu()) return nullptr;
  emit b->menu()->aboutToShow();
  for (QAction* a : b->menu()->actions())
    if (a->objectName() == QString::number(id)) return a;
  return nullptr;
}

// The live composite on the simulated camera, through the camera window's command: channels take
// the camera's exposure settings and a preset gives them back to the camera through the camera
// pane; then the picture of a captured green channel and a red one showing the live picture.
// 0, or the number of the check that failed.
int RunLiveCompositeShotChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  QTemporaryDir data;  // no dye table: the tips carry no dye names
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scope(prompter);
  SimCameraSession session;
  const int opened = session.OpenWithPane(1000, 700);
  if (opened) std::fprintf(stderr, "opening the camera failed at step %d\n", opened);
  CHILD_CHECK(opened == 0, 2);
  ICam* cam = session.camera;
  unsigned short gain = 0;
  CHILD_CHECK(cam->put_AutoExpoEnable(0) == S_OK && cam->put_ExpoTime(12000) == S_OK && cam->get_ExpoAGain(&gain) == S_OK, 3);
  auto* composites = EnvService<core::ColourComposites>();
  CHILD_CHECK(composites && OnColourCommand(session.live->View(), 31409) && composites->LiveCompositeOpen(), 4);
  QWidget* window = composites->CompositeDialog();
  QAbstractItemModel* list = window->findChild<QTableView*>("1185")->model();
  const auto capture = [&](int row) {
    return WaitFor([&] {
      window->findChild<QPushButton*>("1175")->click();
      return list->index(row, 2).data().toString() == LoText("ids_yes");
    });
  };
  const auto tip = [&](int row) { return list->index(row, 0).data(Qt::ToolTipRole).toString(); };
  const QString settings =
      QString("; %1: %2; %3: %4").arg(LoText("ids_expti"), FormatExposureTime(12000), LoText("ids_gain")).arg(gain);

  // A green channel captured from the camera's frames keeps the camera's settings.
  CompositeChooseColour("1642");
  window->findChild<QPushButton*>("1255")->click();
  CHILD_CHECK(list->rowCount() == 1 && list->index(0, 2).data().toString() == "*", 5);
  CHILD_CHECK(capture(0), 6);
  if (!tip(0).endsWith(settings)) std::fprintf(stderr, "tip '%s', settings '%s'\n", qPrintable(tip(0)), qPrintable(settings));
  CHILD_CHECK(tip(0).endsWith(settings), 7);

  // Kept as a preset; with "&Exposure && Gain" on, applying it sets the camera to the channel's
  // settings again, and the channel waiting for its capture shows them.
  OnModal([](QDialog* d) {
    d->findChild<QLineEdit*>("1039")->setText("green");
    d->accept();
  });
  QAction* save = CompositePopupEntry(window, "1092", composite_ids::kSavePreset);
  CHILD_CHECK(save && save->isEnabled(), 8);
  save->trigger();
  CHILD_CHECK(cam->put_ExpoTime(30000) == S_OK, 9);
  QAction* exposure = CompositePopupEntry(window, "1092", composite_ids::kExposureAndGain);
  CHILD_CHECK(exposure && exposure->isChecked(), 10);
  QAction* apply = CompositePopupEntry(window, "1092", composite_ids::kFirstPreset);
  CHILD_CHECK(apply && apply->isEnabled(), 11);
  apply->trigger();
  unsigned time = 0;
  CHILD_CHECK(WaitFor([&] { return cam->get_ExpoTime(&time) == S_OK && time == 12000; }), 12);
  CHILD_CHECK(list->rowCount() == 1 && list->index(0, 2).data().toString() == "*", 13);
  CHILD_CHECK(tip(0).endsWith(settings), 14);

  // The picture: the green channel captured again, a red one showing the live picture.
  CHILD_CHECK(capture(0), 15);
  CompositeChooseColour("1174");
  window->findChild<QPushButton*>("1255")->click();
  CHILD_CHECK(list->rowCount() == 2, 16);
  FrameCounter frames(session.live->View());
  CHILD_CHECK(WaitFor([&] { return frames.frames >= 5; }), 17);
  const QImage picture = CompositeSideBySide(window->grab().toImage(), session.frame->grab().toImage());
  CHILD_CHECK(picture.save(dir + "/composite-live.png"), 18);
  composites->CloseCompositeWindows();
  CloseAllFrames(session.frame.get());
  PumpEvents();
  return 0;
}

TEST(CompositeScreenshots, StillCompositeBesideItsResultAndTheLiveComposite) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-composite-shots", dir.path()}, 120000), 0);
  ASSERT_EQ(RunSelfUnderXvfb({"--child-live-composite-shot", dir.path()}, 120000), 0);
  for (const char* name : {"composite-three-channels.png", "composite-live.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 400);
    EXPECT_GE(DistinctColours(shot), 40u) << "blank";
  }
}
