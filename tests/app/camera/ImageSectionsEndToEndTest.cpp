// The image and sensor sections of the camera pane on a real camera: the simulated network
// camera through the camera library and the capture engine, opened from the device menu. Each
// run is a fresh program (this binary started with "--child-image-sections").
#include "app/camera/CameraPane.h"
#include "app/camera/TaskGroupPane.h"
#include "app/view/OpenImageViews.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"
#include "sdk/include/ICam.h"
#include "tests/ChildProcess.h"
#include "tests/app/SimCameraSession.h"
#include "tests/app/TestUtil.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Expands or collapses the pane's group that holds a section.
bool SetExpanded(CCameraPane* pane, QWidget* section, bool expanded) {
  CTaskGroupPane* t = pane->Tasks();
  for (int g = 0; g < t->GroupCount(); ++g)
    if (t->GroupWindow(g) == section) {
      // As the user does: a click on the group's header.
      if (t->IsCollapsed(g) == expanded) t->GroupHeader(g)->click();
      PumpEvents();
      return t->IsCollapsed(g) != expanded;
    }
  return false;
}

// Answers the next file dialog with a path (or cancels it with an empty one).
void AnswerFileDialog(const QString& path) {
  QTimer::singleShot(0, [path] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
        if (path.isEmpty()) {
          d->reject();
        } else {
          d->selectFile(path);
          static_cast<QDialog*>(d)->accept();
        }
        return;
      }
  });
}

// Counts the histogram-ready messages (1127) a section gets.
struct ReadyCounter : QObject {
  explicit ReadyCounter(QObject* s) { s->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == ui::MessageEvent::EventType() && static_cast<ui::MessageEvent*>(e)->msg == 1127) ++count;
    return false;
  }
  int count = 0;
};

// The size of the live image as a capture from the live window shows it.
QSize CapturedSize(CScopeFrame* live) {
  if (!WaitFor([&] { return live->CanGrab(); })) return QSize();
  const size_t before = OpenImageViews().size();
  live->OnCapture();
  if (!WaitFor([&] { return OpenImageViews().size() == before + 1; })) return QSize();
  CScopeView* still = OpenImageViews().back();
  const PackedDib* d = still->Image();
  const QSize size = d ? QSize(d->biWidth, std::abs(d->biHeight)) : QSize();
  if (auto* f = still->Frame()) f->CloseFrame(false);
  PumpEvents();
  return size;
}

int ImageSectionsSession() {
  SimCameraSession session;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 900)) return failed;
  CScopeFrame* live = session.live;
  ICam* cam = session.camera;
  CCameraPane* pane = session.pane;
  CHILD_CHECK(live->KeepAwakeTimerActive(), 8);  // timer 62 runs while the source is open

  // Flips reach the camera.
  CCameraBaseDlg* flip = pane->Section("CCameraFlipDlg");
  CHILD_CHECK(flip && flip->HasWindow(), 10);
  auto* horizontal = static_cast<QAbstractButton*>(flip->Control(1396));
  CHILD_CHECK(horizontal && horizontal->isEnabled(), 11);
  int h0 = -1;
  CHILD_CHECK(SUCCEEDED(cam->get_HFlip(&h0)), 12);
  horizontal->click();
  int h1 = -1;
  CHILD_CHECK(SUCCEEDED(cam->get_HFlip(&h1)) && h1 == !h0, 13);

  // A quarter turn from the pane swaps the live image's width and height.
  CCameraBaseDlg* rotate = pane->Section("CCameraRotateDlg");
  CHILD_CHECK(rotate && rotate->HasWindow(), 20);
  const QSize upright = CapturedSize(live);
  CHILD_CHECK(!upright.isEmpty() && upright.width() != upright.height(), 21);
  auto* quarter = static_cast<QAbstractButton*>(rotate->Control(1207));
  CHILD_CHECK(quarter && quarter->isEnabled(), 22);
  quarter->click();
  CHILD_CHECK(GetLiveImageWidth() == upright.height() && GetLiveImageHeight() == upright.width(), 23);
  // Frames already on their way may still be upright: a later capture has turned.
  CHILD_CHECK(WaitFor([&] { return CapturedSize(live) == upright.transposed(); }), 24);
  static_cast<QAbstractButton*>(rotate->Control(1197))->click();
  CHILD_CHECK(WaitFor([&] { return CapturedSize(live) == upright; }), 25);

  // Histogram deliveries from the camera's thread reach the section while it is expanded and
  // stop when it collapses.
  CCameraBaseDlg* histogram = pane->Section("CCameraHistogramDlg");
  CHILD_CHECK(histogram && histogram->HasWindow(), 30);
  ReadyCounter ready(histogram);
  CHILD_CHECK(SetExpanded(pane, histogram, true), 31);
  CHILD_CHECK(WaitFor([&] { return ready.count >= 2; }), 32);
  CHILD_CHECK(SetExpanded(pane, histogram, false), 33);
  PumpEvents();
  const int stopped = ready.count;
  WaitFor([] { return false; }, 500);  // frames keep arriving meanwhile
  CHILD_CHECK(ready.count == stopped, 34);

  // A dark-field capture on the live stream shows its progress, and at the camera's event the
  // correction can be enabled and exported.
  CCameraBaseDlg* dfc = pane->Section("CCameraDfcDlg");
  CHILD_CHECK(dfc && dfc->HasWindow(), 40);
  SetExpanded(pane, dfc, true);
  auto* exportButton = static_cast<QAbstractButton*>(dfc->Control(1131));
  auto* enable = static_cast<QAbstractButton*>(dfc->Control(1450));
  CHILD_CHECK(exportButton && enable, 41);
  static_cast<QLineEdit*>(dfc->Control(1039))->setText("3");
  auto* capture = static_cast<QAbstractButton*>(dfc->Control(1092));
  CHILD_CHECK(capture && capture->isEnabled(), 43);
  CHILD_CHECK(!exportButton->isEnabled() && !enable->isEnabled(), 42);
  // The simulated camera finishes three frames long before a person could read the progress
  // (the section's own tests show it): what counts here is the camera's event at the end.
  capture->click();
  CHILD_CHECK(WaitFor([&] { return enable->isEnabled() && exportButton->isEnabled(); }), 44);
  int word = 0;
  CHILD_CHECK(SUCCEEDED(cam->get_Option(29, &word)) && (word & 0xFF) == 2 && !enable->property("checked").toBool(), 45);

  const QString dir = QString::fromStdString(session.dir.string());
  const QString file = dir + "/dark.dfc";
  AnswerFileDialog(file);
  exportButton->click();
  CHILD_CHECK(QFileInfo(file).size() > 0, 51);
  CHILD_CHECK(script.shown.empty(), 46);
  AnswerFileDialog(file);
  static_cast<QAbstractButton*>(dfc->Control(1101))->click();
  CHILD_CHECK(script.shown.empty(), 47);

  // A correction made for another frame size is refused.
  QFile in(file);
  CHILD_CHECK(in.open(QIODevice::ReadOnly), 48);
  QByteArray bytes = in.readAll();
  in.close();
  const QString other = dir + "/other.dfc";
  QFile out(other);
  CHILD_CHECK(out.open(QIODevice::WriteOnly), 49);
  out.write(bytes.left(bytes.size() / 2));
  out.close();
  AnswerFileDialog(other);
  static_cast<QAbstractButton*>(dfc->Control(1101))->click();
  CHILD_CHECK(script.shown.size() == 1 && script.shown[0].text == LoText("ids_dfcimportmis"), 50);

  live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 90);
  PumpEvents();
  return 0;
}

// The size of the frame a grab takes now, and the size the engine reports for the live image.
QSize FrameOnHand(CScopeFrame* live) {
  int w = 0, h = 0;
  return trelvo_frame_size(live->EngineSource(), 0, &w, &h) ? QSize(w, h) : QSize();
}
QSize Reported(CScopeFrame* live) {
  int w = 0, h = 0;
  return trelvo_video_size(live->EngineSource(), &w, &h) ? QSize(w, h) : QSize();
}

int TurnedCaptureSession() {
  SimCameraSession session;
  ui::ScriptedPrompter script;
  ui::ScopedPrompter scope(script);
  if (const int failed = session.OpenWithPane(1000, 900)) return failed;
  CScopeFrame* live = session.live;
  CCameraBaseDlg* rotate = session.pane->Section("CCameraRotateDlg");
  CHILD_CHECK(rotate && rotate->HasWindow(), 10);
  auto* quarter = static_cast<QAbstractButton*>(rotate->Control(1207));
  auto* none = static_cast<QAbstractButton*>(rotate->Control(1197));
  CHILD_CHECK(quarter && none, 11);
  const QSize upright = CapturedSize(live);
  CHILD_CHECK(!upright.isEmpty() && upright.width() != upright.height(), 12);

  // With the camera quiet, a turn reaches the reported size at once and the frame on hand
  // stays as it came. A frame still on its way may take the turn: turning back and forth
  // soon leaves the two apart.
  session.sim->SetAutoStream(false);
  bool apart = false;
  for (int turn = 0; turn < 6 && !apart; ++turn) {
    (turn % 2 == 0 ? quarter : none)->click();
    PumpEvents();
    apart = FrameOnHand(live).isValid() && FrameOnHand(live) != Reported(live);
  }
  CHILD_CHECK(apart, 20);
  const QSize onHand = FrameOnHand(live);
  const QSize turned = Reported(live);
  CHILD_CHECK(turned == onHand.transposed(), 21);

  // The user's capture is the frame on hand, at its own size, and nothing is shown.
  CHILD_CHECK(CapturedSize(live) == onHand, 22);
  CHILD_CHECK(script.shown.empty(), 23);

  // Frames again: they have the turn, and so has the next capture.
  session.sim->SetAutoStream(true);
  CHILD_CHECK(WaitFor([&] { return FrameOnHand(live) == turned; }), 30);
  CHILD_CHECK(CapturedSize(live) == turned, 31);
  CHILD_CHECK(script.shown.empty(), 32);

  // The engine's word that a still is done when it holds none: the user hears that no image came.
  const size_t images = OpenImageViews().size();
  ui::Post(live->View(), 2125, 0, 0);
  CHILD_CHECK(WaitFor([&] { return !script.shown.empty(); }), 40);
  CHILD_CHECK(script.shown.size() == 1 && script.shown[0].text == LoText("ids_capturefail"), 41);
  CHILD_CHECK(OpenImageViews().size() == images && !live->StillPending(), 42);

  live->CloseFrame(false);
  CHILD_CHECK(WaitFor([&] { return g_activeCaptureFrame == nullptr; }), 90);
  PumpEvents();
  return 0;
}

}  // namespace

// Entries of the child programs (see Main.cpp).
int RunImageSectionsChild() { return ImageSectionsSession(); }
int RunTurnedCaptureChild() { return TurnedCaptureSession(); }

TEST(ImageSectionsEndToEnd, PaneDrivesTheSimulatedCamerasImageSections) {
  EXPECT_EQ(RunSelfOffscreen({"--child-image-sections"}, 180000), 0) << "the session crashed or did not end";
}

// A capture asked for while a quarter turn takes effect, when the frame on hand is still of the
// size before it, opens that frame rather than nothing; an image that cannot be had is told.
TEST(ImageSectionsEndToEnd, ACaptureDuringATurnOpensTheFrameOnHand) {
  EXPECT_EQ(RunSelfOffscreen({"--child-turned-capture"}, 180000), 0) << "the session crashed or did not end";
}
