// Playback windows over a video file the test writes: freeze, speed limits, the slider that
// seeks only when its thumb is released, the watermark's way back to zero and the time pane.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/core/LayerSet.h"
#include "app/core/MobjDescriptor.h"
#include "app/frame/Globals.h"
#include "app/imaging/ProfileDlg.h"
#include "app/frame/MainFrame.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Prompter.h"
#include "tests/app/TestUtil.h"
#include "tests/app/view/MainFrameFixture.h"

namespace {

constexpr uint32_t kFreeze = 31246, kSlower = 31591, kFaster = 31592, kNormal = 31593, kMoveZero = 31052;

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TrelvoInit init{};
    init.msgFrameEvent = 1128, init.msgEngineEvent = 1131, init.msgRecordState = 1126;
    init.msgFrameReady = 2124, init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    frame_ = MakeShownMainFrame(profile_);
    ASSERT_TRUE(frame_);
    prompter_ = std::make_unique<ui::ScopedPrompter>(script_);
    // Two seconds of 32 x 24 frames at 25 a second.
    path_ = dir_.filePath("clip.avi");
    void* avi = trelvo_avi_open(path_.toStdU16String().c_str(), 32, 24, 25, 90, 0);
    ASSERT_NE(avi, nullptr);
    std::vector<uint8_t> bits(32 * 3 * 24);
    for (int i = 0; i < 50; ++i) {
      std::fill(bits.begin(), bits.end(), uint8_t(i * 5));
      ASSERT_EQ(trelvo_avi_write(avi, bits.data()), 0);
    }
    trelvo_avi_close(avi);
  }
  void TearDown() override {
    CloseAllFrames(frame_.get());
    PumpEvents();
    prompter_.reset();
    frame_.reset();
    g_mainFrame = nullptr;
    Env().profile = nullptr;
    trelvo_fini();
  }
  // The playback window of the clip, paused at its start.
  CScopeFrame* Open() {
    frame_->onOpenPlayback(path_);
    PumpEvents();
    auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
    if (!f || !f->engineSource) return nullptr;
    trelvo_put_state(f->engineSource, 2);
    trelvo_put_pos(f->engineSource, 0);
    return f;
  }
  static bool Enabled(CScopeFrame* f, uint32_t id) {
    bool enabled = false, checked = false;
    EXPECT_TRUE(f->UpdatePlaybackCommand(id, enabled, checked));
    return enabled;
  }
  void Command(uint32_t id) {
    ui::Send(frame_.get(), msg::kCommand, id);
    PumpEvents();
  }
  // A 4 x 4 watermark at (32, 24); the engine's answer.
  static int SetWatermark(TrelvoSource* s) {
    std::vector<uint8_t> mark(40 + 4 * 4 * 4, 200);
    BITMAPINFOHEADER h{};
    h.biSize = 40, h.biWidth = 4, h.biHeight = 4, h.biPlanes = 1, h.biBitCount = 32;
    std::memcpy(mark.data(), &h, 40);
    return trelvo_set_water(s, nullptr, mark.data(), 32, 24, 0);
  }
  static QTimer* SliderTimer(CScopeFrame* f) {
    for (QTimer* t : f->findChildren<QTimer*>())
      if (t->interval() == 500) return t;
    return nullptr;
  }

  TempProfile profile_;
  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<CMainFrame> frame_;
  ui::ScriptedPrompter script_;
  std::unique_ptr<ui::ScopedPrompter> prompter_;
};

TEST_F(PlaybackTest, SpeedStaysWithinItsStepsAndFreezeStartsAFinishedFileAgain) {
  CScopeFrame* f = Open();
  ASSERT_TRUE(f);
  TrelvoSource* s = f->engineSource;
  int speed = 9;
  for (int i = 0; i < 6; ++i) Command(kFaster);
  ASSERT_EQ(trelvo_get_speed(s, &speed), 0);
  EXPECT_EQ(speed, 4);
  EXPECT_FALSE(Enabled(f, kFaster));
  EXPECT_TRUE(Enabled(f, kSlower));
  for (int i = 0; i < 10; ++i) Command(kSlower);
  trelvo_get_speed(s, &speed);
  EXPECT_EQ(speed, -4);
  EXPECT_FALSE(Enabled(f, kSlower));
  Command(kNormal);
  trelvo_get_speed(s, &speed);
  EXPECT_EQ(speed, 0);

  // Paused: Freeze resumes; running: it pauses.
  bool enabled = false, checked = false;
  f->UpdatePlaybackCommand(kFreeze, enabled, checked);
  EXPECT_TRUE(checked);
  Command(kFreeze);
  EXPECT_EQ(trelvo_get_state(s), 1);
  Command(kFreeze);
  EXPECT_EQ(trelvo_get_state(s), 2);
  // At its end the file plays again.
  trelvo_put_state(s, 3);
  EXPECT_TRUE(Enabled(f, kFreeze));
  f->OnPlaybackCommand(kFreeze);
  EXPECT_EQ(trelvo_get_state(s), 1);
}

TEST_F(PlaybackTest, DraggingTheThumbSeeksOnlyOnRelease) {
  CScopeFrame* f = Open();
  ASSERT_TRUE(f);
  QSlider* slider = f->Slider();
  ASSERT_TRUE(slider);
  QTimer* timer = SliderTimer(f);
  ASSERT_TRUE(timer);
  TrelvoSource* s = f->engineSource;
  int64_t duration = 0;
  ASSERT_EQ(trelvo_get_seek(s, &duration, nullptr), 0);
  ASSERT_GT(duration, 0);

  slider->setSliderDown(true);
  slider->setSliderPosition(70);
  EXPECT_TRUE(f->SliderDragging());
  EXPECT_LT(trelvo_get_pos(s), duration / 10);
  QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_EQ(slider->sliderPosition(), 70);  // the updates wait for the release
  slider->setSliderDown(false);
  EXPECT_FALSE(f->SliderDragging());
  EXPECT_NEAR(double(trelvo_get_pos(s)), double(duration) * 0.7, double(duration) * 0.05);
  QMetaObject::invokeMethod(timer, "timeout");
  EXPECT_NEAR(slider->value(), 70, 3);

  // A page step seeks at once.
  slider->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_NEAR(double(trelvo_get_pos(s)), double(duration) * 0.6, double(duration) * 0.05);
  EXPECT_TRUE(QRegularExpression("^0:00:0[0-2]/0:00:0[12]$").match(f->PlaybackPaneText()).hasMatch())
      << f->PlaybackPaneText().toStdString();
}

TEST_F(PlaybackTest, MoveToZeroOnlyWhileTheWatermarkIsOffItsOrigin) {
  CScopeFrame* f = Open();
  ASSERT_TRUE(f);
  TrelvoSource* s = f->engineSource;
  ASSERT_EQ(SetWatermark(s), 0);
  EXPECT_FALSE(Enabled(f, kMoveZero));
  int dx = 6, dy = -2;
  trelvo_water_move(s, &dx, &dy);
  EXPECT_TRUE(Enabled(f, kMoveZero));
  Command(kMoveZero);
  dx = dy = 0;
  trelvo_water_move(s, &dx, &dy);
  EXPECT_EQ(std::make_pair(dx, dy), std::make_pair(0, 0));
  EXPECT_FALSE(Enabled(f, kMoveZero));
}

// On a live source Shift + arrow moves the engine's watermark, Ctrl + arrow its marker, and
// Ctrl + Shift turns the watermark (left, right) or moves the marker (up, down); an item the
// engine cannot move lets the key go on.
TEST_F(PlaybackTest, ModifiedArrowsMoveTheWatermarkAndTheMarkerThroughTheEngine) {
  CScopeFrame* f = Open();
  ASSERT_TRUE(f);
  CScopeView* v = f->View();
  ASSERT_TRUE(v);
  TrelvoSource* s = f->engineSource;
  auto key = [&](int k, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(v, &e);
  };
  auto watermark = [&] {
    int dx = 0, dy = 0;
    trelvo_water_move(s, &dx, &dy);
    return std::make_pair(dx, dy);
  };
  auto marker = [&] {
    const int r = trelvo_markergeo_move(s, 0, 0);
    return std::make_pair(int(int16_t(r & 0xFFFF)), int(int16_t(uint32_t(r) >> 16)));
  };
  // Nothing to move yet: nothing the engine is asked to do.
  key(Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(trelvo_water_can(s), 0);

  ASSERT_EQ(SetWatermark(s), 0);
  key(Qt::Key_Left, Qt::ShiftModifier);
  key(Qt::Key_Left, Qt::ShiftModifier);
  key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(watermark(), std::make_pair(-2, 1));
  key(Qt::Key_Right, Qt::ControlModifier);  // no marker: the watermark stays
  EXPECT_EQ(watermark(), std::make_pair(-2, 1));

  uint8_t geo[40] = {};
  geo[0] = 1;  // a cross
  ASSERT_EQ(trelvo_put_markergeo(s, geo), 0);
  key(Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(marker(), std::make_pair(1, 0));
  key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(trelvo_water_rotate(s, 0), -1000);
  key(Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(marker(), std::make_pair(1, -1));
  EXPECT_EQ(watermark(), std::make_pair(-2, 1));
}

// On a live source the measurement tool takes an arrow key before the watermark does: Shift +
// Left moves the selected line, not the watermark, and the profile window bound to the view
// follows the moved line; with nothing selected the key moves the watermark again.
TEST_F(PlaybackTest, TheMeasurementToolTakesArrowsBeforeTheWatermarkAndTheProfileFollows) {
  CScopeFrame* f = Open();
  ASSERT_TRUE(f);
  CScopeView* v = f->View();
  ASSERT_TRUE(v);
  TrelvoSource* s = f->engineSource;
  ASSERT_EQ(SetWatermark(s), 0);
  auto watermark = [&] {
    int dx = 0, dy = 0;
    trelvo_water_move(s, &dx, &dy);
    return std::make_pair(dx, dy);
  };
  const std::pair<int, int> origin = watermark();
  // The line tool: two clicks on the live picture.
  auto click = [v](QPoint pixel) {
    QWidget* w = v->viewport();
    const QPoint p = v->GetImageRect().topLeft() - v->ScrollPosition() +
                     QPoint(pixel.x() * v->ZoomNum() / v->ZoomDen(), pixel.y() * v->ZoomNum() / v->ZoomDen());
    for (QEvent::Type t : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      const Qt::MouseButton b = t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent e(t, QPointF(p), QPointF(w->mapToGlobal(p)), b, t == QEvent::MouseButtonPress ? b : Qt::NoButton, {});
      QApplication::sendEvent(w, &e);
    }
  };
  Command(31017);
  click({4, 12});
  click({20, 12});
  core::LayerSet* layers = v->Document().Layers();
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->ObjectCount(), 1);
  Command(30864);  // Object Select, a click on the line
  click({12, 12});
  ASSERT_EQ(layers->SelectedCount(), 1);

  int refreshes = 0;
  CProfileDlg::SetProvider([&](CScopeView*, std::vector<COLORREF16>& samples, uint64_t&) {
    ++refreshes;
    samples = {{1, 2, 3}, {4, 5, 6}};
    return 255;
  });
  struct Unhook {
    ~Unhook() { CProfileDlg::SetProvider(nullptr); }
  } unhook;
  Command(cmd::kProfileDialog);
  ASSERT_TRUE(CProfileDlg::Instance());
  ASSERT_EQ(CProfileDlg::Instance()->BoundView(), v);
  core::MobjDescriptor line;
  layers->SetDescriptorIndex(0);
  ASSERT_GE(layers->GetSelectedDescriptor(line), 0);
  ASSERT_EQ(line.points.size(), 2u);
  const std::vector<QPointF> drawn = line.points;
  refreshes = 0;

  v->window()->activateWindow();
  v->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([v] { return v->hasFocus(); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(watermark(), origin);
  layers->SetDescriptorIndex(0);
  ASSERT_GE(layers->GetSelectedDescriptor(line), 0);
  ASSERT_EQ(line.points.size(), 2u);
  EXPECT_EQ(line.points[0], drawn[0] - QPointF(1, 0));
  EXPECT_EQ(line.points[1], drawn[1] - QPointF(1, 0));
  EXPECT_EQ(refreshes, 1);

  // Nothing selected: the tool lets the key go on to the watermark; no profile refresh.
  layers->DeselectObjects();
  refreshes = 0;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(watermark(), std::make_pair(origin.first - 1, origin.second));
  EXPECT_EQ(refreshes, 0);
  delete CProfileDlg::Instance();
}

}  // namespace
