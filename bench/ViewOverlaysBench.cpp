// A live window's repaint with every overlay of the view tools on (both rulers, the live grid,
// the white-balance and region-of-interest frames, the picked focus-area cell and the pipette
// readout), beside the bare live path in the same run: the engine's draw of the same frame into
// the same view without overlays (the paint of bench/EngineLivePath.cpp, in the view's geometry).
// Frames of 1920 x 1080 and 5472 x 3648 into a 1920 x 1080 view.
// Run optimised: QT_QPA_PLATFORM=offscreen taskset -c 0-5 bench_ViewOverlaysBench
#include "bench/QtBenchMain.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>
#include <memory>

#include "app/frame/MainFrameMessages.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Message.h"
#include "tests/sim/trelvo/FakeEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kViewW = 1920, kViewH = 1080;

void Pump() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// A live window over a fake device of the engine's "his" family with focus-area zones, opened
// as the program opens a camera, with one frame of the known pattern shown.
class LiveWindow {
 public:
  LiveWindow(int w, int h) {
    TrelvoInit init{};
    trelvo_init(&init);
    ResetCaptureSizes();
    auto device = std::make_shared<trelvo::FakeFamilyDevice>();
    device->values[{'h', 20}] = 40;                    // generation with focus-area zones
    device->ranges[{'h', 35}] = {0, 4 | (3 << 8), 0};  // 4 x 3 zones
    device->values[{'h', 35}] = 0;
    trelvo::FakeEngine::Options o;
    o.width = w, o.height = h;
    o.family = device;
    engine_ = std::make_unique<trelvo::FakeEngine>(o);
    frame_ = std::make_unique<CScopeFrame>(kLive);
    if (!frame_->Create()) return;
    const int r = CScopeFrame::RulerThickness();
    frame_->resize(kViewW + r, kViewH + r);
    frame_->show();
    ui::Post(frame_.get(), msg::kOpenCameraInWindow, 0, 0,
             std::make_unique<ui::Boxed<CameraOpenRequest>>(CameraOpenRequest{"his-1", "His", 3, 2, nullptr}));
    Pump();
    if (!frame_->EngineSource()) return;
    UpdatePreviewSizes(w, h, 0, 0);
    view()->UpdateLiveLayout();
    engine_->PushPattern(false);
    Pump();
  }
  ~LiveWindow() {
    frame_.reset();
    engine_.reset();
    trelvo_fini();
    ResetCaptureSizes();
  }
  bool Ok() { return frame_ && frame_->EngineSource() && view() && !view()->GetImageRect().isEmpty(); }
  CScopeFrame* frame() { return frame_.get(); }
  CScopeView* view() { return frame_->View(); }

  // Every overlay on: automatic grid, two region frames, a focus-area cell, the pipette at the
  // middle of the view.
  void OverlaysOn() {
    CScopeView* v = view();
    v->SetGridMode(1);
    const float w = float(GetLiveImageWidth()), h = float(GetLiveImageHeight());
    *v->LiveRegionOf(CScopeView::kWhiteBalanceRegion) = {w / 4, h / 4, w / 2, h / 2};
    v->SetLiveRegionShown(CScopeView::kWhiteBalanceRegion, true);
    *v->LiveRegionOf(CScopeView::kRoiRegion) = {w / 8, h / 8, w * 7 / 8, h * 7 / 8};
    v->SetLiveRegionShown(CScopeView::kRoiRegion, true);
    v->MarkFocusCell(5);
    v->SetToolMode(6);
    const QPoint middle = v->viewport()->rect().center();
    QMouseEvent move(QEvent::MouseMove, QPointF(middle), QPointF(v->viewport()->mapToGlobal(middle)), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(v->viewport(), &move);
    Pump();
  }

 private:
  std::unique_ptr<trelvo::FakeEngine> engine_;
  std::unique_ptr<CScopeFrame> frame_;
};

// The window as the screen shows it: the frame with both rulers and the view with every overlay.
void BM_LiveRepaintWithOverlays(benchmark::State& state) {
  LiveWindow live(int(state.range(0)), int(state.range(1)));
  if (!live.Ok()) {
    state.SkipWithError("the live window did not open");
    return;
  }
  live.OverlaysOn();
  CScopeView* v = live.view();
  if (!v->NeedsBufferedPaint() || !v->FocusCellShown()) {
    state.SkipWithError("the overlays are not on");
    return;
  }
  QImage target(live.frame()->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    v->MarkFocusCell(5);  // shown for three seconds from the pick
    const auto t0 = Clock::now();
    live.frame()->render(&target);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_LiveRepaintWithOverlays)->Args({1920, 1080})->Args({5472, 3648})->Apply(bench::ManualMinimum<300>);

// The bare live path: the engine's draw of the frame into the view's image rectangle.
void BM_BareLivePaint(benchmark::State& state) {
  LiveWindow live(int(state.range(0)), int(state.range(1)));
  if (!live.Ok()) {
    state.SkipWithError("the live window did not open");
    return;
  }
  CScopeView* v = live.view();
  QImage target(v->viewport()->size(), QImage::Format_RGB32);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    QPainter p(&target);
    p.translate(-v->ScrollPosition());
    v->PaintDirect(p);
    p.end();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_BareLivePaint)->Args({1920, 1080})->Args({5472, 3648})->Apply(bench::ManualMinimum<300>);

const int kRatios = (bench::Ratio("BM_LiveRepaintWithOverlays/1920/1080", "BM_BareLivePaint/1920/1080"),
                     bench::Ratio("BM_LiveRepaintWithOverlays/5472/3648", "BM_BareLivePaint/5472/3648"), 0);

}  // namespace

NEMBRA_QT_BENCH_MAIN()
