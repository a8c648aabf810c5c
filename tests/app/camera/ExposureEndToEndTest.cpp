// The exposure sections of the camera pane on a real camera: the simulated network camera
// through the camera library and the capture engine, opened from the device menu. Each run is
// a fresh program (this binary started with "--child-exposure [png]").
#include "TestPaths.h"
#include "app/camera/CameraExposureDlg.h"
#include "app/camera/CameraLsDlg.h"
#include "app/camera/CameraPane.h"
#include "app/camera/ExposureButton.h"
#include "app/camera/ExposureDialogs.h"
#include "app/camera/ExposureText.h"
#include "app/frame/StatusBar.h"
#include "app/view/FrameStatusText.h"
#include "app/view/ScopeFrame.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Counts the refresh messages a section gets, by their lParam.
struct RefreshCounter : QObject {
  explicit RefreshCounter(QObject* s) { s->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == ui::MessageEvent::EventType()) {
      auto* m = static_cast<ui::MessageEvent*>(e);
      if (m->msg == 1182) ++byParam[m->lParam];
    }
    return false;
  }
  std::map<LPARAM, int> byParam;
};

int ExposureSession(const char* shot) {
  SimCameraSession session;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 800)) return failed;
  CScopeFrame* live = session.live;
  ICam* cam = session.camera;
  CCameraPane* pane = session.pane;
  auto* s = dynamic_cast<CCameraExposureBaseDlg*>(pane->Section("CCameraExposureDlg"));
  CHILD_CHECK(s && s->HasWindow(), 8);
  CHILD_CHECK(s->timeMax > s->timeMin && s->gainMax > s->gainMin, 9);

  // The camera may start with automatic exposure on, which locks the manual controls: the user
  // turns it off first.
  auto* autoBox = static_cast<QAbstractButton*>(s->Control(1129));
  CHILD_CHECK(autoBox != nullptr, 30);
  if (autoBox->isChecked()) autoBox->click();
  int manual = -1;
  CHILD_CHECK(cam->get_AutoExpoEnable(&manual) >= 0 && manual == 0, 31);

  // The time slider sets the camera's time on the cubic scale.
  auto* time = static_cast<QSlider*>(s->Control(1137));
  const int position = (time->minimum() + time->maximum()) / 2;
  time->setSliderDown(true);
  time->setSliderPosition(position);
  time->setSliderDown(false);
  unsigned t = 0;
  CHILD_CHECK(cam->get_ExpoTime(&t) >= 0 && t == ExposureSliderToTime(uint32_t(position), s->timeMin, s->timeMax), 10);

  // A typed gain reaches the camera.
  const unsigned short gain = uint16_t((s->gainMin + s->gainMax) / 2);
  OnModal([gain](QDialog* d) {
    if (auto* g = dynamic_cast<CGainDlg*>(d)) {
      g->Edit(1039)->setText(QString::number(gain));
      g->accept();
    } else {
      d->reject();
    }
  });
  s->gainButton->click();
  unsigned short g = 0;
  CHILD_CHECK(cam->get_ExpoAGain(&g) >= 0 && g == gain, 11);

  // The options dialog's limits are the camera's.
  OnModal([](QDialog* d) {
    if (auto* o = dynamic_cast<CAeOptionDlg*>(d)) {
      o->findChild<QLineEdit*>("1039")->setText("200");
      o->findChild<QLineEdit*>("1041")->setText("300");
      o->findChild<QLineEdit*>("1050")->setText("7");
      o->accept();
    } else {
      d->reject();
    }
  });
  static_cast<QAbstractButton*>(s->Control(1092))->click();
  unsigned maxTime = 0;
  unsigned short maxGain = 0;
  int threshold = 0;
  CHILD_CHECK(cam->get_MaxAutoExpoTimeAGain(&maxTime, &maxGain) >= 0 && maxTime == 200000 && maxGain == 300, 12);
  CHILD_CHECK(cam->get_Option(41, &threshold) >= 0 && threshold == 7, 13);
  CHILD_CHECK(script.shown.empty(), 14);

  // Automatic exposure on: the camera changes its time on its own thread and the time button
  // follows through the posted refresh.
  RefreshCounter refreshes(s);
  static_cast<QAbstractButton*>(s->Control(1129))->click();
  int on = 0;
  CHILD_CHECK(cam->get_AutoExpoEnable(&on) >= 0 && on == 1, 15);
  CHILD_CHECK(WaitFor([&] {
                unsigned real = 0;
                return refreshes.byParam[0] > 0 && cam->get_RealExpoTime(&real) >= 0 && real != t &&
                       s->timeButton->text() == FormatExposureTime(real);
              }),
              16);

  // Anti-flicker: 50 Hz is the camera's value 1 and refreshes the exposure section.
  auto* ls = dynamic_cast<CCameraLsDlg*>(pane->Section("CCameraLsDlg"));
  CHILD_CHECK(ls && ls->HasWindow() && ls->exposureSection == s, 17);
  const int before = refreshes.byParam[1];
  static_cast<QAbstractButton*>(ls->Control(1124))->click();
  int hz = -1;
  CHILD_CHECK(cam->get_HZ(&hz) >= 0 && hz == 1, 18);
  CHILD_CHECK(WaitFor([&] { return refreshes.byParam[1] > before; }), 19);

  if (shot) CHILD_CHECK(s->grab().toImage().save(QString::fromLocal8Bit(shot), "PNG"), 20);

  live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 21);
  PumpEvents();
  return 0;
}

// A time typed or dragged in the exposure section starts the live window's exposure progress
// with the camera's real time; times under three seconds show none.
int ExposureProgressSession() {
  gige::sim::SimGigeCamera::Options o;
  o.info.params = {{11, 1, 5000000, 1000}, {12, 100, 1000, 100}, {15, 0, 2, 0}};  // up to 5 s
  o.info.model = "SIM-M5";
  SimCameraSession session(o);
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 800)) return failed;
  CScopeFrame* live = session.live;
  ICam* cam = session.camera;
  auto* s = dynamic_cast<CCameraExposureBaseDlg*>(session.pane->Section("CCameraExposureDlg"));
  CHILD_CHECK(s && s->HasWindow() && s->timeMax == 5000000, 8);
  auto* autoBox = static_cast<QAbstractButton*>(s->Control(1129));
  if (autoBox->isChecked()) autoBox->click();
  CMFCStatusBarMoreClick* bar = session.frame->StatusBarEx();
  CHILD_CHECK(bar && bar->Pane(kPaneExposure), 9);
  // The progress as the frame shows it for the camera's real time now.
  auto showsProgressOfRealTime = [&] {
    unsigned real = 0;
    if (cam->get_RealExpoTime(&real) < 0 || real / 100000 < 30) return false;
    const uint32_t tenths = real / 100000;
    return live->ExposureMode() == 1 && bar->PaneProgressTotal(kPaneExposure) == 100 &&
           bar->Pane(kPaneExposure)->text().endsWith(" / " + ExposureTimeText(tenths, tenths));
  };
  CHILD_CHECK(bar->PaneProgressTotal(kPaneExposure) == 0, 10);

  // Typed: four seconds.
  auto typeTime = [&](const char* ms) {
    OnModal([ms](QDialog* d) {
      if (auto* e = d->findChild<QLineEdit*>("1039")) {
        e->setText(ms);
        d->accept();
      } else {
        d->reject();
      }
    });
    s->timeButton->click();
    PumpEvents();
  };
  typeTime("4000");
  unsigned t = 0;
  CHILD_CHECK(cam->get_ExpoTime(&t) >= 0 && t == 4000000, 11);
  CHILD_CHECK(showsProgressOfRealTime(), 12);

  // One second: no progress.
  typeTime("1000");
  CHILD_CHECK(bar->PaneProgressTotal(kPaneExposure) == 0 && bar->Pane(kPaneExposure)->text().isEmpty(), 13);

  // Dragged to the slider's end: five seconds.
  auto* time = static_cast<QSlider*>(s->Control(1137));
  time->setSliderDown(true);
  time->setSliderPosition(time->maximum());
  time->setSliderDown(false);
  CHILD_CHECK(cam->get_ExpoTime(&t) >= 0 && t == 5000000, 14);
  CHILD_CHECK(showsProgressOfRealTime(), 15);
  CHILD_CHECK(script.shown.empty(), 16);

  live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 21);
  PumpEvents();
  return 0;
}

}  // namespace

// Entry of the child program (see Main.cpp).
int RunExposureCameraChild(const char* shot) { return ExposureSession(shot); }
int RunExposureProgressChild() { return ExposureProgressSession(); }

TEST(ExposureEndToEnd, PaneDrivesTheSimulatedCamerasExposure) {
  EXPECT_EQ(RunSelfOffscreen({"--child-exposure"}, 120000), 0) << "the exposure session crashed or did not end";
}

TEST(ExposureEndToEnd, TimeFromThePaneStartsTheFramesExposureProgress) {
  EXPECT_EQ(RunSelfOffscreen({"--child-exposure-progress"}, 120000), 0) << "the session crashed or did not end";
}

TEST(ExposureEndToEnd, ScreenshotOfTheExposureSection) {
  const QString png = QString(QUARVEL_BUILD_DIR) + "/exposure-section.png";
  QFile::remove(png);
  ASSERT_EQ(RunSelfUnderXvfb({"--child-exposure", png}, 120000), 0);
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull()) << png.toStdString();
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width() && colours.size() < 64; ++x) colours.insert(shot.pixel(x, y));
  // Check box, sliders, value texts and buttons: not one flat colour.
  EXPECT_GE(colours.size(), 8u);
}
