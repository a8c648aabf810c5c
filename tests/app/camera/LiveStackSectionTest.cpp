// The live stacking section on the real engine over the fake reader: frames pushed from another
// thread reach the stacker through the engine's in-out hook, the counters and the status follow,
// and the number, stop and camera changes behave while frames keep coming.
#include "app/camera/LiveStackSection.h"
#include "app/camera/SectionControls.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"
#include "tests/app/camera/PaneHarness.h"
#include "tests/sim/ProbeCam.h"
#include "tests/app/ScreenshotUtil.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

using namespace panetest;

// Counts the status messages that reach the section.
struct StatusCounter : QObject {
  int count = 0;
  // Returning false lets the event go on to the section, so counting doesn't change what it
  // handles. A message is counted when it is delivered, so a posted one shows up only after
  // Pump().
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == ui::MessageEvent::EventType() && static_cast<ui::MessageEvent*>(e)->msg == 1175) ++count;
    return false;
  }
};

// The section keeps a pointer to `state`: tests change its fields and call RefreshFromCamera() to
// make the section notice. Construction doesn't stop when the engine or the source can't be
// opened, so each test checks `source` first.
struct LiveStackFixture {
  LiveStackFixture() {
    TrelvoInit init{};
    ok = trelvo_init(&init) == 0;
    trelvo::FakeEngine::Options o;
    o.width = 32, o.height = 24;
    fake = std::make_unique<trelvo::FakeEngine>(o);
    TrelvoSourceRecord rec{u"dev", u"Device", 1, 0, nullptr};
    source = ok ? trelvo_device(nullptr, nullptr, 0, &rec) : nullptr;
    if (source) trelvo_start(source, 4, 3, 0);
    state.backendKind = kBackendSdk;
    state.camera = &cam;
    state.engineHandle = source;
    section = std::make_unique<CCameraLiveStackDlg>(&state);
    section->CreateSection(1550, nullptr);
    section->InitControls();
    section->RefreshFromCamera();
    // Installed last, so messages delivered during the setup above are not counted.
    section->installEventFilter(&status);
  }
  // Teardown runs against the order of construction: the section goes while its source still
  // exists, then the source, the fake behind it, and the engine last, only if its init succeeded.
  ~LiveStackFixture() {
    section.reset();
    trelvo_free(source);
    fake.reset();
    if (ok) trelvo_fini();
  }
  QString Text(int id) { return qobject_cast<QLabel*>(section->Control(id))->text(); }
  QCheckBox* Enable() { return qobject_cast<QCheckBox*>(section->Control(CCameraLiveStackDlg::kEnable)); }
  // Handling one event may post another, hence several passes.
  void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  sim::ProbeCam cam;
  CameraControlState state;
  std::unique_ptr<trelvo::FakeEngine> fake;
  TrelvoSource* source = nullptr;
  bool ok = false;
  std::unique_ptr<CCameraLiveStackDlg> section;
  StatusCounter status;
};

TEST(LiveStackSection, FramesFromAnotherThreadAreStackedAndCounted) {
  LiveStackFixture f;
  ASSERT_NE(f.source, nullptr);
  EXPECT_TRUE(f.Enable()->isEnabled());
  EXPECT_TRUE(SectionControlEnabled(f.section.get(), CCameraLiveStackDlg::kNumber));
  f.Enable()->click();
  ASSERT_TRUE(f.section->Running());
  EXPECT_TRUE(f.Enable()->isChecked());
  EXPECT_FALSE(SectionControlEnabled(f.section.get(), CCameraLiveStackDlg::kNumber)) << "fixed while running";
  EXPECT_FALSE(SectionControlEnabled(f.section.get(), CCameraLiveStackDlg::kPlanet));
  EXPECT_TRUE(SectionControlEnabled(f.section.get(), CCameraLiveStackDlg::kAlign));
  std::thread pusher([&] {
    for (int i = 0; i < 12; ++i) f.fake->PushPattern(false);
  });
  // Joined before pumping, so all 12 frames have been pushed when the posted messages are
  // delivered and the counters are read.
  pusher.join();
  f.Pump();
  // Called by hand, so the labels can be read without waiting for a timer tick.
  f.section->OnTimer();
  EXPECT_EQ(f.Text(CCameraLiveStackDlg::kInput), "12");
  EXPECT_EQ(f.Text(CCameraLiveStackDlg::kOutput), "12");
  EXPECT_EQ(f.Text(CCameraLiveStackDlg::kStatus), LoText("ids_livestacknormal"));
  EXPECT_EQ(f.status.count, 1) << "equal reports post one status message";

  f.Enable()->click();
  EXPECT_FALSE(f.section->Running());
  EXPECT_EQ(f.section->InputCount(), 0u);
  EXPECT_EQ(f.Text(CCameraLiveStackDlg::kInput), "");
  EXPECT_EQ(f.Text(CCameraLiveStackDlg::kStatus), "");
  // Pushed after the stop: a hook still in place would raise the count from 0.
  f.fake->PushPattern(false);
  EXPECT_EQ(f.section->InputCount(), 0u) << "the hook is gone";
}

TEST(LiveStackSection, TheNumberIsCheckedOnlyWhileRunning) {
  LiveStackFixture f;
  ASSERT_NE(f.source, nullptr);
  ui::ScriptedPrompter prompter;
  ui::ScopedPrompter scoped(prompter);
  auto* edit = qobject_cast<QLineEdit*>(f.section->Control(CCameraLiveStackDlg::kNumber));
  EXPECT_EQ(edit->maxLength(), 2);
  EXPECT_EQ(edit->text(), "10");
  // The edit takes two characters, so 100 cannot be typed: it becomes 10.
  edit->setText("100");
  EXPECT_EQ(edit->text(), "10");
  // The expected text is built from the same localized format with the limits 1 and 99, so the
  // test holds in whatever language is loaded.
  const QString range = QString::asprintf(LoText("ids_intminmax").toUtf8().constData(), 1, 99);
  // Each value fits the two-character edit but is no number from 1 to 99: below the range,
  // negative, not a digit, empty.
  for (const char* typed : {"0", "-1", "x", ""}) {
    prompter.shown.clear();
    edit->setText(typed);
    QTest::keyClick(edit, Qt::Key_Return);
    f.Pump();
    EXPECT_TRUE(prompter.shown.empty()) << typed << ": stopped, nothing happens";
    // Enable applies the number (the edit is fixed while the stack runs).
    f.Enable()->click();
    f.Pump();
    // A refused number is reported but doesn't keep the stack from starting.
    ASSERT_TRUE(f.section->Running());
    ASSERT_FALSE(prompter.shown.empty()) << typed;
    EXPECT_EQ(prompter.shown.back().text, range);
    // Stops the stack again, which frees the edit for the next value.
    f.Enable()->click();
  }
  prompter.shown.clear();
  edit->setText("3");
  f.Enable()->click();
  f.Pump();
  EXPECT_TRUE(prompter.shown.empty());
  EXPECT_FALSE(edit->isEnabled());
}

TEST(LiveStackSection, StoppingAndLosingTheCameraWhileFramesArrive) {
  LiveStackFixture f;
  ASSERT_NE(f.source, nullptr);
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    while (!done.load()) f.fake->PushPattern(false);
  });
  // Even rounds, starting with 0, lose the camera; odd rounds stop by the check box. The pusher
  // thread never pauses in between, so every start and stop meets arriving frames.
  for (int round = 0; round < 20; ++round) {
    f.Enable()->click();
    ASSERT_TRUE(f.section->Running());
    // Waits for two stacked frames, but for at most 200 passes; a slow round goes on with fewer
    // and doesn't fail.
    for (int i = 0; i < 200 && f.section->InputCount() < 2; ++i) std::this_thread::yield(), f.Pump();
    if (round % 2) {
      f.Enable()->click();
    } else {
      // The camera goes: the section stops with the hook removed first.
      f.state.backendKind = kBackendNone;
      f.state.camera = nullptr;
      // Only the state forgets the source; it stays open and frames keep coming. The section must
      // therefore unhook from the source it started on, which the state no longer names.
      f.state.engineHandle = nullptr;
      f.section->RefreshFromCamera();
      EXPECT_FALSE(f.Enable()->isEnabled());
      EXPECT_FALSE(f.Enable()->isChecked());
      f.state.backendKind = kBackendSdk;
      f.state.camera = &f.cam;
      f.state.engineHandle = f.source;
      // The camera's return makes the check box usable again but must not restart the stack, as
      // the check after both branches shows.
      f.section->RefreshFromCamera();
    }
    EXPECT_FALSE(f.section->Running()) << round;
  }
  // Must come before the join, since the pusher loops until it sees the flag.
  done = true;
  pusher.join();
}

// The child of the screenshot test: the section while it stacks, and the engine's drawing of the
// live frame (as the live window paints it) with a watermark burned in.
}  // namespace

// Returns 0 when both pictures are saved, otherwise a number from 2 to 6 that tells which step
// failed.
int RunLiveStackShotsChild(const char* folder) {
  const QString dir = QString::fromLocal8Bit(folder);
  LiveStackFixture f;
  if (!f.source) return 2;
  // A 12 x 8 watermark: an opaque orange block with a see-through frame.
  QByteArray mark(40 + 12 * 8 * 4, '\0');
  BITMAPINFOHEADER h{};
  h.biSize = 40, h.biWidth = 12, h.biHeight = 8, h.biPlanes = 1, h.biBitCount = 32;
  std::memcpy(mark.data(), &h, 40);
  // Fills columns 2 to 9 of rows 2 to 5; the two-pixel border keeps its zero alpha. The block is
  // symmetric from top to bottom, so the row order of the bitmap doesn't matter.
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 10; ++x) {
      uint8_t* p = reinterpret_cast<uint8_t*>(mark.data()) + 40 + 4 * (y * 12 + x);
      // Bytes are in blue, green, red, alpha order: this is RGB (255, 128, 0), fully opaque.
      p[0] = 0, p[1] = 128, p[2] = 255, p[3] = 255;
    }
  if (trelvo_set_water(f.source, nullptr, mark.constData(), 32, 24, 0) != 0) return 3;
  f.section->resize(f.section->sizeHint().expandedTo(QSize(300, 160)));
  f.section->show();
  f.Enable()->click();
  if (!f.section->Running()) return 4;
  for (int i = 0; i < 5; ++i) f.fake->PushPattern(false);
  f.section->OnTimer();
  for (int i = 0; i < 20; ++i) PumpEvents();
  struct LiveView : QWidget {
    TrelvoSource* source = nullptr;
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      const RECT d{0, 0, width(), height()};
      // The whole 32 x 24 frame is stretched over the widget; at 320 x 240 each frame pixel
      // becomes a 10 x 10 square.
      const TrelvoDrawRecord r{&d, &d, nullptr, 32, 24, 1, 1, 0};
      trelvo_draw_gdi(source, &p, &r, nullptr);
    }
  } view;
  view.source = f.source;
  view.resize(320, 240);
  view.show();
  for (int i = 0; i < 20; ++i) PumpEvents();
  if (!f.section->grab().save(dir + "/live-stack-section.png")) return 5;
  if (!view.grab().save(dir + "/live-watermark.png")) return 6;
  return 0;
}

namespace {

TEST(LiveStackSection, ScreenshotsOfTheRunningSectionAndAWatermarkedLiveFrame) {
  QTemporaryDir dir;
  ASSERT_EQ(RunSelfUnderXvfb({"--child-livestack-shots", dir.path()}, 60000), 0);
  for (const char* name : {"live-stack-section.png", "live-watermark.png"}) {
    SCOPED_TRACE(name);
    const QImage shot(dir.filePath(name));
    ASSERT_FALSE(shot.isNull());
    EXPECT_GE(DistinctColours(shot), 4u) << "blank";
  }
  const QImage live(dir.filePath("live-watermark.png"));
  // Point (60, 40) divided by the scale of 10 is frame pixel (6, 4), inside the block's columns 2
  // to 9 and rows 2 to 5 when the mark lies unscaled at the top left.
  EXPECT_EQ(QColor(live.pixel(60, 40)), QColor(255, 128, 0)) << "the watermark's block";
}

}  // namespace
