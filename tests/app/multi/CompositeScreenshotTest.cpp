// Screenshots of the colour composite on a virtual screen: the dialog with three channels of
// opened images beside its result window, and the live composite on a camera window of the fake
// engine with one captured channel and one showing the live picture.
#include <QComboBox>
#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/core/ColourComposites.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/MainFrameMessages.h"
#include "app/imaging/PackedDib.h"
#include "app/shell/ImageOpening.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewColour.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/Florix.h"
#include "tests/app/ScreenshotUtil.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"
#include "tests/sim/trelvo/FakeEngine.h"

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

  // The live composite: a captured green channel and a red one showing the live picture.
  TrelvoInit init{};
  init.msgFrameEvent = 1128;
  init.msgEngineEvent = 1131;
  init.msgRecordState = 1126;
  init.msgFrameReady = 2124;
  init.msgCaptureDone = 2125;
  if (trelvo_init(&init) != 0) return 9;
  int code = 0;
  {
    trelvo::FakeEngine fake;
    ui::Post(main.get(), msg::kCreateLiveWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"cam-1", "Camera A", 1, 0, nullptr}));
    PumpEvents();
    auto* live = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    if (!live || !OnColourCommand(live->View(), 31409) || !composites->LiveCompositeOpen()) {
      code = 10;
    } else {
      QWidget* window = composites->CompositeDialog();
      CompositeChooseColour("1642");
      window->findChild<QPushButton*>("1255")->click();
      fake.PushPattern(false);
      window->findChild<QPushButton*>("1175")->click();
      CompositeChooseColour("1174");
      window->findChild<QPushButton*>("1255")->click();
      for (int i = 0; i < 20; ++i) {
        fake.PushPattern(false);
        PumpEvents();
      }
      QMdiSubWindow* shown = main->MdiArea()->activeSubWindow();
      const QImage picture = CompositeSideBySide(window->grab().toImage(), main->grab().toImage());
      if (!shown || !picture.save(dir + "/composite-live.png")) code = 11;
    }
    composites->CloseCompositeWindows();
    CloseAllFrames(main.get());
    PumpEvents();
  }
  trelvo_fini();
  main.reset();
  g_mainFrame = nullptr;
  Env().profile = nullptr;
  return code;
}

TEST(CompositeScreenshots, StillCompositeBesideItsResultAndTheLiveComposite) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-composite-shots", dir.path()}, 120000), 0);
  for (const char* name : {"composite-three-channels.png", "composite-live.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(shot.width(), 400);
    EXPECT_GE(DistinctColours(shot), 40u) << "blank";
  }
}
