// The live colour composite on a camera window of the fake engine: frames pushed from another
// thread, a camera that records exposure settings, the compose worker and the teardown.
#include <QAction>
#include <QDrag>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/core/CameraExposure.h"
#include "app/core/ColourComposites.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrameMessages.h"
#include "app/shell/MessageFilter.h"
#include "platform/lokyra/Lokyra.h"
#include "app/core/PackedDib.h"
#include "app/multi/ColorCompositeDlg.h"
#include "app/view/ViewColour.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ScopedService.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

struct RecordingCamera : CompositeCamera {
  bool ReadExposure(int32_t& a, uint32_t& t, uint32_t& g) override {
    a = 0, t = time, g = gain;
    return readable;
  }
  void ApplyExposure(uint32_t t, uint32_t g, bool automatic) override { applied.push_back({t, g, automatic}); }
  struct Applied {
    uint32_t time, gain;
    bool automatic;
    bool operator==(const Applied&) const = default;
  };
  uint32_t time = 20000, gain = 100;
  bool readable = true;
  std::vector<Applied> applied;
};

class LiveCompositeOwner : public QObject, public ui::MessageTarget {
 public:
  LiveCompositeOwner() {
    OnMessage(1146, [this](ui::MessageEvent& m) -> LRESULT {
      codes.push_back(int(m.lParam));
      if (m.lParam == 0) {
        auto* r = reinterpret_cast<ImageResultRecord*>(m.wParam);
        std::lock_guard<std::mutex> hold(*r->lock);
        const uint8_t* p = r->image->Bits();
        first = {p[0], p[1], p[2]};
      }
      return 0;
    });
  }
  bool event(QEvent* e) override { return HandleMessageEvent(e) || QObject::event(e); }
  std::vector<int> codes;
  std::array<int, 3> first{-1, -1, -1};
};

class LiveCompositeTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    TrelvoInit init{};
    init.msgFrameEvent = 1128;
    init.msgEngineEvent = 1131;
    init.msgRecordState = 1126;
    init.msgFrameReady = 2124;
    init.msgCaptureDone = 2125;
    ASSERT_EQ(trelvo_init(&init), 0);
    fake_ = std::make_unique<trelvo::FakeEngine>();
  }
  void TearDown() override {
    dlg_.reset();
    CloseAllFrames(frame_.get());
    PumpEvents();
    MainWindowTest::TearDown();
    fake_.reset();
    trelvo_fini();
  }
  CScopeFrame* OpenCamera() {
    ui::Post(frame_.get(), msg::kCreateLiveWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"cam-1", "Camera A", 1, 0, nullptr}));
    PumpEvents();
    return dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  }
  // The dialog on the camera's source with a recording camera.
  bool Start(CScopeFrame* live, bool exposure = true) {
    auto camera = std::make_unique<RecordingCamera>();
    camera_ = camera.get();
    dlg_ = std::make_unique<CDialogColorComposite>(*Env().app, true);
    return dlg_->StartLive(&owner_, live->EngineSource(), std::move(camera), exposure, 64, 48);
  }
  // The Colour Composite command on the camera window, then its first channel defined green
  // through the dialog's dye button: the composite's window, or null.
  QWidget* OpenCompositeWithGreen(CScopeFrame* live) {
    auto* composites = EnvService<core::ColourComposites>();
    if (!composites || !OnColourCommand(live->View(), 31409)) return nullptr;
    QWidget* window = composites->CompositeDialog();
    if (!window) return nullptr;
    OnModal([](QDialog* d) {
      d->findChild<QPushButton*>("1642")->click();
      d->accept();
    });
    window->findChild<QPushButton*>("1255")->click();
    return window;
  }
  // Defines the next channel with a colour button of the colour dialog.
  void Define(const char* button) {
    OnModal([button](QDialog* d) {
      d->findChild<QPushButton*>(button)->click();
      d->accept();
    });
    dlg_->OnDye();
  }
  // Waits until the owner was shown the composite whose first pixel is bgr (a long limit only
  // against a hang).
  bool WaitForShown(std::array<int, 3> bgr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (owner_.first != bgr) {
      if (std::chrono::steady_clock::now() > until) return false;
      PumpEvents();
      std::this_thread::yield();
    }
    return true;
  }
  // A camera frame delivered on a thread of its own, as the engine delivers them: the frames
  // handed on (0 or 1).
  int PushFromThread(uint8_t b, uint8_t g, uint8_t r) {
    int delivered = 0;
    std::thread camera([&] { delivered = fake_->PushFrame(b, g, r); });
    camera.join();
    return delivered;
  }
  int PatternFromThread() {
    int delivered = 0;
    std::thread camera([&] { delivered = fake_->PushPattern(false); });
    camera.join();
    return delivered;
  }
  static std::array<int, 3> FirstPixel(TrelvoSource* s) {
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 64 * 3 * 48);
    if (trelvo_grab(s, dib.data(), nullptr, dib.size(), 0, 0, 0, 0, 64, 48) <= 0) return {-1, -1, -1};
    const uint8_t* p = dib.data() + sizeof(BITMAPINFOHEADER);
    return {p[0], p[1], p[2]};
  }

  std::unique_ptr<trelvo::FakeEngine> fake_;
  LiveCompositeOwner owner_;
  std::unique_ptr<CDialogColorComposite> dlg_;
  RecordingCamera* camera_ = nullptr;
};

// A compose held inside the worker until the test lets it go.
std::mutex g_holdMu;
std::condition_variable g_holdCv;
int g_holdComposes = 0;
bool g_holdInside = false, g_holdGo = true;
void HoldCompose() {
  std::unique_lock<std::mutex> lock(g_holdMu);
  ++g_holdComposes;
  g_holdInside = true;
  g_holdCv.notify_all();
  g_holdCv.wait(lock, [] { return g_holdGo; });
}

}  // namespace

TEST_F(LiveCompositeTest, ChannelsAreDefinedTintedCapturedAndKeepTheirSnapshots) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  TrelvoSource* s = live->EngineSource();
  ASSERT_TRUE(Start(live));
  // Without a channel waiting the frame is not tinted and Add does nothing.
  ASSERT_EQ(PushFromThread(100, 200, 250), 1);
  EXPECT_EQ(FirstPixel(s), (std::array<int, 3>{100, 200, 250}));
  dlg_->OnCaptureChannel();
  EXPECT_TRUE(dlg_->state.items.empty());

  Define("1174");  // red (0x0300FF)
  EXPECT_EQ(dlg_->pendingColour.load(), 0x0300FF);
  ASSERT_EQ(PushFromThread(100, 200, 250), 1);
  EXPECT_EQ(FirstPixel(s), (std::array<int, 3>{100 * 3 / 255, 0, 250}));
  ASSERT_TRUE(WaitForShown({1, 0, 250}));
  // Capture: the channel keeps the untinted frame and the camera's settings.
  dlg_->OnCaptureChannel();
  ASSERT_EQ(dlg_->state.items.size(), 1u);
  EXPECT_EQ(dlg_->state.items[0].kind, CompositeItem::Image::kCaptured);
  EXPECT_EQ(dlg_->state.items[0].exposureTime, 20000u);
  EXPECT_EQ(dlg_->pendingColour.load(), -1);

  Define("1642");  // green
  ASSERT_EQ(PushFromThread(10, 20, 30), 1);
  EXPECT_EQ(FirstPixel(s), (std::array<int, 3>{0, 20, 0}));
  // Red snapshot of the first frame plus the live frame in green.
  ASSERT_TRUE(WaitForShown({1, 20, 250}));
  // 1175, as F8 posts it to the live window.
  ui::Post(dlg_->Window(), msg::kCommand, 1175);
  PumpEvents();
  EXPECT_EQ(dlg_->state.items[1].kind, CompositeItem::Image::kCaptured);
  // Deleting the first channel's image makes it the next to capture again.
  dlg_->Window()->findChild<QTableView*>("1185")->selectRow(0);
  dlg_->OnItemCommand(composite_ids::kDeleteImage);
  EXPECT_EQ(dlg_->state.items[0].kind, CompositeItem::Image::kPending);
  EXPECT_EQ(dlg_->pendingColour.load(), 0x0300FF);
}

TEST_F(LiveCompositeTest, PresetsReplayTheirChannelsWithOrWithoutTheExposure) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  ASSERT_TRUE(Start(live));
  CompositePreset p;
  p.name = "two";
  p.brightness = p.contrast = p.gamma = 50;
  for (uint32_t colour : {0x0000FFu, 0x00FF00u}) {
    CompositePresetChannel c;
    c.colour = colour;
    c.brightness = c.contrast = c.gamma = 50;
    c.exposureTime = colour == 0x0000FF ? 5000 : 9000;
    c.gain = 2;
    p.channels.push_back(c);
  }
  dlg_->presets = {p};
  dlg_->applyExposure = false;
  dlg_->ApplyPreset(0);
  EXPECT_TRUE(camera_->applied.empty());
  ASSERT_EQ(dlg_->state.items.size(), 2u);
  EXPECT_EQ(dlg_->pendingColour.load(), 0x0000FF);
  // Only the first placeholder shows the live picture.
  ASSERT_EQ(PushFromThread(50, 60, 70), 1);
  ASSERT_TRUE(WaitForShown({0, 0, 70}));
  dlg_->applyExposure = true;
  dlg_->ApplyPreset(0);
  ASSERT_EQ(camera_->applied.size(), 1u);
  EXPECT_EQ(camera_->applied[0], (RecordingCamera::Applied{5000, 2, false}));
  dlg_->OnCaptureChannel();
  ASSERT_EQ(camera_->applied.size(), 2u);
  EXPECT_EQ(camera_->applied[1], (RecordingCamera::Applied{9000, 2, false}));
}

TEST_F(LiveCompositeTest, RequestMadeWhileTheWorkerComposesIsShownWithoutAnotherFrame) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  ASSERT_TRUE(Start(live));
  {
    std::lock_guard<std::mutex> hold(g_holdMu);
    g_holdComposes = 0, g_holdInside = false, g_holdGo = true;
  }
  SetComposeProbe(&HoldCompose);
  Define("1174");  // red
  ASSERT_EQ(PushFromThread(100, 200, 250), 1);
  ASSERT_TRUE(WaitForShown({1, 0, 250}));
  std::unique_lock<std::mutex> lock(g_holdMu);
  g_holdGo = false, g_holdInside = false;
  lock.unlock();
  // The next compose is held inside the worker, after it has read the channel.
  dlg_->RequestCompose();
  lock.lock();
  ASSERT_TRUE(g_holdCv.wait_for(lock, std::chrono::seconds(20), [] { return g_holdInside; }));
  lock.unlock();
  // The channel turns green and a compose is asked for while the worker is busy; the worker
  // reads the change only after the hold lets it go. No camera frame follows.
  ASSERT_EQ(dlg_->state.items.size(), 1u);
  dlg_->state.items[0].colour = 0x00FF00;
  dlg_->RequestCompose();
  lock.lock();
  g_holdGo = true;
  lock.unlock();
  g_holdCv.notify_all();
  EXPECT_TRUE(WaitForShown({0, 200, 0}));
  EXPECT_EQ(owner_.codes.back(), 0);
  // The worker is stopped before the probe goes.
  dlg_.reset();
  SetComposeProbe(nullptr);
}

TEST_F(LiveCompositeTest, ClosingWhileFramesArriveLeavesNoHook) {
  for (int round = 0; round < 3; ++round) {
    CScopeFrame* live = OpenCamera();
    ASSERT_TRUE(live);
    ASSERT_TRUE(Start(live));
    Define("1642");
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread frames([&] {
      while (!stop.load()) delivered += fake_->PushFrame(10, 20, 30);
    });
    while (delivered.load() < 3) std::this_thread::yield();
    dlg_->CloseWindow();
    stop = true;
    frames.join();
    EXPECT_EQ(owner_.codes.back(), 3);
    // The frame is shown untinted again.
    ASSERT_EQ(fake_->PushFrame(10, 20, 30), 1);
    EXPECT_EQ(FirstPixel(live->EngineSource()), (std::array<int, 3>{10, 20, 30}));
    dlg_.reset();
    live->CloseFrame(false);
    PumpEvents();
  }
}

TEST_F(LiveCompositeTest, TheColourCompositeCommandOnACameraOpensItAndTheCameraWindowClosesItBeforeItsSource) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  auto* composites = EnvService<core::ColourComposites>();
  ASSERT_TRUE(composites);
  ASSERT_TRUE(OnColourCommand(live->View(), 31409));
  ASSERT_TRUE(composites->LiveCompositeOpen());
  QWidget* window = composites->CompositeDialog();
  ASSERT_TRUE(window);
  OnModal([](QDialog* d) {
    d->findChild<QPushButton*>("1642")->click();
    d->accept();
  });
  window->findChild<QPushButton*>("1255")->click();
  TrelvoSource* source = live->EngineSource();
  // The camera keeps sending frames through the close; the hook tints them green.
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread frames([&] {
    while (!stop.load()) delivered += fake_->PushFrame(10, 20, 30);
  });
  while (delivered.load() < 3) std::this_thread::yield();
  EXPECT_EQ(FirstPixel(source), (std::array<int, 3>{0, 20, 0}));
  // When the composite's window has gone, its hook is off and the camera's source still runs.
  bool compositeGone = false;
  int deliveredWhenGone = -1;
  std::array<int, 3> shownWhenGone{-1, -1, -1};
  QObject::connect(window, &QObject::destroyed, [&] {
    compositeGone = true;
    deliveredWhenGone = fake_->PushFrame(10, 20, 30);
    shownWhenGone = FirstPixel(source);
  });
  live->CloseFrame(false);
  PumpEvents();
  stop = true;
  frames.join();
  EXPECT_TRUE(compositeGone);
  EXPECT_EQ(deliveredWhenGone, 1);
  EXPECT_EQ(shownWhenGone, (std::array<int, 3>{10, 20, 30}));
  // Then the source went.
  EXPECT_EQ(fake_->PushFrame(10, 20, 30), 0);
  EXPECT_FALSE(composites->LiveCompositeOpen());
  EXPECT_EQ(composites->CompositeDialog(), nullptr);
}

TEST_F(LiveCompositeTest, F8AnywhereCapturesTheNextChannelWhileTheLiveCompositeIsOpen) {
  CAppMessageFilter filter(false);
  qApp->installEventFilter(&filter);
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  auto* composites = EnvService<core::ColourComposites>();
  QWidget* window = OpenCompositeWithGreen(live);
  ASSERT_TRUE(window);
  ASSERT_EQ(PushFromThread(10, 20, 30), 1);
  QAbstractItemModel* list = window->findChild<QTableView*>("1185")->model();
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_EQ(list->index(0, 2).data().toString(), "*");
  // The key on the camera window, as the user presses it there.
  const auto f8 = [](QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    PumpEvents();
  };
  f8(live->View()->viewport());
  EXPECT_EQ(list->index(0, 2).data().toString(), LoText("ids_yes"));
  // A second channel, captured by F8 over the main window.
  OnModal([](QDialog* d) {
    d->findChild<QPushButton*>("1174")->click();
    d->accept();
  });
  window->findChild<QPushButton*>("1255")->click();
  ASSERT_EQ(PushFromThread(10, 20, 30), 1);
  ASSERT_EQ(list->rowCount(), 2);
  f8(frame_.get());
  EXPECT_EQ(list->index(1, 2).data().toString(), LoText("ids_yes"));
  // Once it is closed F8 is a key as any other.
  live->CloseFrame(false);
  PumpEvents();
  EXPECT_FALSE(composites->LiveCompositeOpen());
  EXPECT_EQ(composites->CompositeDialog(), nullptr);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
  EXPECT_FALSE(filter.eventFilter(frame_.get(), &press));
  qApp->removeEventFilter(&filter);
}

namespace {

// The windows' exposure settings as the test gives them: the camera window over `source` reads
// 15 ms at gain 150; what is set is kept.
struct FixedCameraExposure : core::CameraExposure {
  bool Read(TrelvoSource* s, int& time, int& gain, bool& automatic) const override {
    if (!source || s != source) return false;
    time = 15000, gain = 150, automatic = false;
    return true;
  }
  void Apply(uint32_t time, int gain, bool automatic) override { applied.push_back({time, uint32_t(gain), automatic}); }
  TrelvoSource* source = nullptr;
  std::vector<RecordingCamera::Applied> applied;
};

}  // namespace

// The Color Composite command on a camera window: a captured channel keeps the settings the
// camera window has, and a preset applied with "Exposure & Gain" sets them again through the
// windows.
TEST_F(LiveCompositeTest, TheCommandsCompositeKeepsTheCameraWindowsExposureAndAPresetSetsItAgain) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  FixedCameraExposure exposure;
  exposure.source = live->EngineSource();
  ScopedService<core::CameraExposure> scoped(exposure);
  auto* composites = EnvService<core::ColourComposites>();
  ASSERT_TRUE(composites);
  QWidget* window = OpenCompositeWithGreen(live);
  ASSERT_TRUE(window);
  ASSERT_EQ(PushFromThread(10, 20, 30), 1);
  window->findChild<QPushButton*>("1175")->click();
  QAbstractItemModel* list = window->findChild<QTableView*>("1185")->model();
  ASSERT_EQ(list->rowCount(), 1);
  ASSERT_EQ(list->index(0, 2).data().toString(), LoText("ids_yes"));
  const QString settings = QString("; %1: 15ms; %2: 150").arg(LoText("ids_expti"), LoText("ids_gain"));
  const QString tip = list->index(0, 0).data(Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.endsWith(settings)) << qPrintable(tip);
  // The preset menu's entry, filled as the menu drops down.
  const auto entry = [window](uint32_t id) -> QAction* {
    auto* button = window->findChild<QToolButton*>("1092");
    if (!button || !button->menu()) return nullptr;
    emit button->menu()->aboutToShow();
    for (QAction* a : button->menu()->actions())
      if (a->objectName() == QString::number(id)) return a;
    return nullptr;
  };
  OnModal([](QDialog* d) {
    d->findChild<QLineEdit*>("1039")->setText("green");
    d->accept();
  });
  QAction* save = entry(composite_ids::kSavePreset);
  ASSERT_TRUE(save && save->isEnabled());
  save->trigger();
  QAction* withExposure = entry(composite_ids::kExposureAndGain);
  ASSERT_TRUE(withExposure && withExposure->isChecked());
  EXPECT_TRUE(exposure.applied.empty());
  QAction* apply = entry(composite_ids::kFirstPreset);
  ASSERT_TRUE(apply && apply->isEnabled());
  apply->trigger();
  EXPECT_EQ(exposure.applied, (std::vector<RecordingCamera::Applied>{{15000, 150, false}}));
  composites->CloseCompositeWindows();
  PumpEvents();
}

TEST_F(LiveCompositeTest, ClosingTheMainWindowClosesTheLiveCompositeWhileFramesArrive) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  auto* composites = EnvService<core::ColourComposites>();
  QPointer<QWidget> window = OpenCompositeWithGreen(live);
  ASSERT_TRUE(window);
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread frames([&] {
    while (!stop.load()) delivered += fake_->PushFrame(10, 20, 30);
  });
  while (delivered.load() < 3) std::this_thread::yield();
  EXPECT_TRUE(frame_->close());
  EXPECT_FALSE(window);
  EXPECT_FALSE(composites->LiveCompositeOpen());
  EXPECT_EQ(composites->CompositeDialog(), nullptr);
  stop = true;
  frames.join();
  PumpEvents();
}

TEST_F(LiveCompositeTest, BestFitInAllModeStretchesTheRawCompositeByTheWorker) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  ASSERT_TRUE(Start(live));
  Define("1642");  // green: the pattern's rows, a narrow band of luminance
  ASSERT_EQ(PatternFromThread(), 1);
  dlg_->OnCaptureChannel();
  ASSERT_EQ(dlg_->state.items.size(), 1u);
  ASSERT_EQ(dlg_->state.items[0].kind, CompositeItem::Image::kCaptured);
  // What Best Fit measures: the composite without any adjustment.
  CompositeState raw;
  {
    std::lock_guard<std::mutex> hold(dlg_->frameLock);
    raw.width = dlg_->state.width, raw.height = dlg_->state.height;
    raw.items = dlg_->state.items;
  }
  raw.result = CreateCompositeResult(raw);
  raw.bestFitPending = true;
  Compose(raw);
  int32_t b = 0, c = 0, g = 0;
  ComputeBestFit(raw.result, b, c, g);
  PackedDib::Free(raw.result);
  ASSERT_TRUE(b != 50 || c != 50);

  QWidget* w = dlg_->Window();
  w->findChild<QRadioButton*>("1195")->click();  // All
  auto* bestFit = w->findChild<QPushButton*>("1247");
  ASSERT_TRUE(bestFit->isEnabled());
  bestFit->click();
  // The worker writes the overall values and the controls show them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (w->findChild<QLineEdit*>("1237")->text() != QString::number(b) ||
         w->findChild<QLineEdit*>("1245")->text() != QString::number(c)) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    PumpEvents();
    std::this_thread::yield();
  }
  std::lock_guard<std::mutex> hold(dlg_->frameLock);
  EXPECT_EQ(dlg_->state.brightness, b);
  EXPECT_EQ(dlg_->state.contrast, c);
  EXPECT_EQ(dlg_->state.gamma, 50);
  EXPECT_FALSE(dlg_->state.bestFitPending);
  // The channel's own values stay.
  EXPECT_EQ(dlg_->state.items[0].brightness, 50);
}

TEST_F(LiveCompositeTest, DraggingACapturedChannelCarriesItsImageAndAPendingOneNothing) {
  CScopeFrame* live = OpenCamera();
  ASSERT_TRUE(live);
  ASSERT_TRUE(Start(live));
  Define("1642");
  ASSERT_EQ(PatternFromThread(), 1);
  dlg_->OnCaptureChannel();
  Define("1174");  // a second channel, defined and not captured
  ASSERT_EQ(dlg_->RowCount(), 2);
  auto* list = dlg_->Window()->findChild<QTableView*>("1185");
  list->resize(300, 200);
  // A drag that waits for the pointer is ended by Escape.
  QTimer::singleShot(0, [] {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    if (QWidget* f = QApplication::focusWidget()) QApplication::sendEvent(f, &escape);
  });
  const auto drag = [&](int row) {
    const QPoint from = list->visualRect(list->model()->index(row, 0)).center();
    const QPoint to = from + QPoint(QApplication::startDragDistance() + 5, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, list->viewport()->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent move(QEvent::MouseMove, to, list->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, list->viewport()->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
  };
  drag(1);
  EXPECT_EQ(list->findChild<QDrag*>(), nullptr);
  drag(0);
  auto* started = list->findChild<QDrag*>();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->supportedActions(), Qt::CopyAction);
  const QMimeData* data = started->mimeData();
  ASSERT_TRUE(data && data->hasFormat("image/bmp"));
  // The captured frame, untinted.
  const QImage picture = qvariant_cast<QImage>(data->imageData());
  ASSERT_EQ(picture.size(), QSize(64, 48));
  EXPECT_EQ(picture.convertToFormat(QImage::Format_RGB32),
            DibToQImage(dlg_->state.items[0].image).convertToFormat(QImage::Format_RGB32));
  EXPECT_NE(picture.pixel(5, 20), picture.pixel(40, 20));
  // The channel keeps its image.
  EXPECT_EQ(dlg_->state.items[0].kind, CompositeItem::Image::kCaptured);
}
