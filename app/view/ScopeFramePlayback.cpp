// Commands that steer a running source: freeze and play/pause, speed and step, the slider of
// video and SER files, the watermark, the marker overlay and the engine's source dialogs.
#include <QAction>
#include <QSlider>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/frame/ChildFrames.h"
#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MulDiv.h"
#include "app/shell/AppCommands.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "app/core/CommandIds.h"
#include "platform/ui/Message.h"
#include "platform/ui/Prompter.h"

namespace {

// Turns command ids and slider movements into calls on the frame's engine source, and reads the
// source's state back into button images, the slider and a status text. The command table at the
// end sends the state query of a command to UpdatePlaybackCommand and its execution to
// OnPlaybackCommand, which asks the query first so that both apply the same conditions. Slider
// movements go through OnSliderAction or OnSliderReleased to SeekToSlider, which steps a SER view
// or sets a position in the engine. ConnectPlayback has to run after the slider and the playback
// bar exist, because it skips whichever is missing.
constexpr int kStateRunning = 1, kStatePaused = 2, kStateStopped = 3;

bool Busy(TrelvoSource* s) {
  return s && (trelvo_fpreviewing(s) || trelvo_frecording(s) || trelvo_fbroadcasting(s));
}

// The image shows what a click would do, not the present state: a paused source gets the play
// image, a running one the pause image.
QIcon PlayIcon(bool paused) {
  return QIcon(paused ? ":/playback/play.svg" : ":/playback/pause.svg");
}

// The engine counts 10,000,000 units to the second. 36,610,000,000 units are 3661 s and give
// "1:01:01"; a fraction of a second is cut off.
QString Clock(int64_t units) {
  const int64_t s = units / 10000000;
  return QString::asprintf("%d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
}

}  // namespace

void CScopeFrame::ConnectPlayback() {
  if (slider_) {
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) { OnSliderAction(action); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { OnSliderReleased(); });
  }
  // The play/pause toggle is found by its place as the first action of the bar, here and in
  // UpdatePlayButtonImages, so an action inserted before it would take over both the click and the
  // image. value(0) gives null for an empty bar.
  if (playbackBar_)
    if (QAction* toggle = playbackBar_->actions().value(0))
      connect(toggle, &QAction::triggered, this, [this] { OnPlaybackCommand(cmd::kPause); });
  OnMessage(1926, [this](ui::MessageEvent& e) -> LRESULT {
    OnMarkerChanged(int(e.wParam));
    return 0;
  });
}

// Returns false for an id that is not handled here, and for kPause outside a playback frame;
// OnPlaybackCommand passes that on as "not mine". The caller's enabled and checked are left as
// they were where a case does not set them.
bool CScopeFrame::UpdatePlaybackCommand(uint32_t id, bool& enabled, bool& checked) const {
  TrelvoSource* s = engineSource;
  switch (id) {
    case cmd::kFreeze:
    case cmd::kPause:
      if (id == cmd::kPause && kind_ != kPlayback) return false;
      // A video file at its end starts again.
      enabled = Busy(s) || (s && sourceKind == kKindFile && trelvo_get_state(s) == kStateStopped);
      checked = s && trelvo_get_state(s) == kStatePaused;
      return true;
    case cmd::kPlaySlower:
    case cmd::kPlayFaster: {
      int speed = 0;
      const bool read = s && trelvo_get_speed(s, &speed) >= 0;
      // The limits keep the speed within -4 to 4: at -3 one more step down is allowed and gives
      // -4, where slower is disabled; at 3 one step up gives 4, where faster is disabled.
      enabled = read && (id == cmd::kPlaySlower ? speed >= -3 : speed < 4);
      return true;
    }
    case cmd::kPlayNormalSpeed:
    // Enabled even without a source; OnPlaybackCommand then returns before it touches the engine.
    case cmd::kPlayStep: enabled = true; return true;
    case cmd::kWatermarkRotate:
    case cmd::kWatermarkMove: enabled = s && trelvo_water_can(s); return true;
    // Rotating by 0 changes nothing and returns the current angle, so the reset is offered only
    // when there is an angle to undo.
    case cmd::kWatermarkRotateReset: enabled = s && trelvo_water_can(s) && trelvo_water_rotate(s, 0) != 0; return true;
    case cmd::kWatermarkMoveReset: {
      int x = 0, y = 0;
      // x and y go in as a move by 0 and come back as the current offset. Either one differing
      // from zero is enough to offer the reset.
      enabled = s && trelvo_water_can(s) && trelvo_water_move(s, &x, &y) >= 0 && (x != 0 || y != 0);
      return true;
    }
    case cmd::kSourceDialog:
    case cmd::kSourceFormatDialog:
      if (camera) {
        enabled = false;
      } else {
        // The engine's dialogs stay closed while a still is pending or a time lapse runs; the
        // format dialog is also refused during recording and broadcasting.
        enabled = s && !stillPending_ && !ImageWindows::timeLapseRunning && trelvo_fdialog(s) > 0;
        if (id == cmd::kSourceFormatDialog) enabled = enabled && !trelvo_frecording(s) && !trelvo_fbroadcasting(s);
      }
      return true;
    default: return false;
  }
}

bool CScopeFrame::OnPlaybackCommand(uint32_t id) {
  bool enabled = false, checked = false;
  if (!UpdatePlaybackCommand(id, enabled, checked)) return false;
  TrelvoSource* s = engineSource;
  // The other commands count as handled without a source. The two dialog commands go on, because
  // with a camera they open the camera pane and need no engine source.
  if (!s && id != cmd::kSourceDialog && id != cmd::kSourceFormatDialog) return true;
  switch (id) {
    case cmd::kFreeze:
    case cmd::kPause:
      if (enabled) TogglePause();
      return true;
    case cmd::kPlaySlower:
    case cmd::kPlayFaster: {
      int speed = 0;
      // The speed is read again, since the query above keeps its reading to itself, and then moved
      // by one step.
      if (enabled && trelvo_get_speed(s, &speed) >= 0) trelvo_put_speed(s, speed + (id == cmd::kPlayFaster ? 1 : -1));
      return true;
    }
    case cmd::kPlayNormalSpeed: trelvo_put_speed(s, 0); return true;
    case cmd::kPlayStep:
      UpdateFrameRateStatus();
      UpdateSliderPosition();
      trelvo_step(s);
      trelvo_put_state(s, kStatePaused);
      // The step leaves the source paused, so the images are refreshed after the state is set, not
      // before.
      UpdatePlayButtonImages();
      return true;
    case cmd::kWatermarkRotate:
      if (enabled) trelvo_water_rotatedlg(s, ui::HandleOf(g_mainFrame.data()));
      return true;
    case cmd::kWatermarkMove:
      if (enabled) trelvo_water_movedlg(s, ui::HandleOf(g_mainFrame.data()));
      return true;
    case cmd::kWatermarkRotateReset:
      // The inner call reads the angle and the outer one turns by its negative: at 1500 it turns
      // by -1500 and ends at 0.
      if (enabled) trelvo_water_rotate(s, -trelvo_water_rotate(s, 0));
      return true;
    case cmd::kWatermarkMoveReset:
      if (enabled) {
        int x = 0, y = 0;
        trelvo_water_move(s, &x, &y);
        // The engine takes relative moves, so going home means sending the negated offset: from
        // (12, -7) the move is (-12, 7).
        int dx = -x, dy = -y;
        trelvo_water_move(s, &dx, &dy);
      }
      return true;
    case cmd::kSourceDialog:
    case cmd::kSourceFormatDialog:
      // The camera is tested before the enabled flag, which is false for a camera. A command that
      // still arrives therefore brings up the camera pane instead of an engine dialog.
      if (camera) {
        if (main_) ui::Post(main_, msg::kShowPane, cmd::kCameraPane);
      } else if (enabled) {
        // The engine receives the dialog's distance from kSourceDialog, so the source dialog
        // itself is 0. The two command ids have to keep their spacing.
        trelvo_dialog(s, int(id - cmd::kSourceDialog));
        if (Capture().setActivityBit) Capture().setActivityBit(id == cmd::kSourceDialog ? 32 : 256, false);
      }
      return true;
    default: return true;
  }
}

// Switches between running and paused. A stopped source is started again only when it is a file;
// for other sources a stop is left alone. The main window is told of a pause, not of a resume.
void CScopeFrame::TogglePause() {
  TrelvoSource* s = engineSource;
  if (!s) return;
  const int state = trelvo_get_state(s);
  if (state == kStateRunning) {
    trelvo_put_state(s, kStatePaused);
    if (main_) ui::Post(main_, 1145, 1);
  } else if (state == kStatePaused || (state == kStateStopped && sourceKind == kKindFile)) {
    // A video file at its end plays again.
    trelvo_put_state(s, kStateRunning);
  }
  UpdatePlayButtonImages();
}

void CScopeFrame::UpdatePlayButtonImages() {
  if (!engineSource) return;
  const int state = trelvo_get_state(engineSource);
  // A stopped source, or a state outside these two, keeps the image it had.
  if (state != kStatePaused && state != kStateRunning) return;
  const bool paused = state == kStatePaused;
  if (playbackBar_)
    if (QAction* toggle = playbackBar_->actions().value(0)) toggle->setIcon(PlayIcon(paused));
  // Tool buttons of the main window can show the same command, so they are found by the command id
  // stored in their default action.
  if (g_mainFrame)
    for (QToolButton* b : g_mainFrame->findChildren<QToolButton*>())
      if (b->defaultAction() && b->defaultAction()->data().toUInt() == cmd::kPause) b->defaultAction()->setIcon(PlayIcon(paused));
}

void CScopeFrame::UpdateSliderPosition() {
  // A SER slider counts frames and is left alone here. For other files it works in percent of the
  // duration.
  if (!slider_ || !engineSource || kind_ == kSer) return;
  int64_t duration = 0;
  if (trelvo_get_seek(engineSource, &duration, nullptr) < 0 || duration <= 0) return;
  const int64_t pos = trelvo_get_pos(engineSource);
  // Playback moves the slider here, not the user, so its signals are held back while the value is
  // set.
  QSignalBlocker block(slider_);
  // A position of 30 s in a file of 120 s gives 300,000,000 * 100 / 1,200,000,000 = 25. The
  // multiplication comes first, since the integer division alone would give 0 up to the very end.
  slider_->setValue(int(pos * 100 / duration));
}

void CScopeFrame::OnSliderAction(int action) {
  // Setting the position below triggers a move of its own.
  static bool placing = false;
  if (!slider_ || placing) return;
  // Qt sends actionTriggered before the new position becomes the value, so value() is still the
  // old one and each step is worked out from it.
  const int a = slider_->value();
  int to = a;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: to = a - 1; break;
    case QAbstractSlider::SliderSingleStepAdd: to = a + 1; break;
    case QAbstractSlider::SliderPageStepSub: to = a - slider_->pageStep(); break;
    case QAbstractSlider::SliderPageStepAdd: to = a + slider_->pageStep(); break;
    case QAbstractSlider::SliderToMinimum: to = slider_->minimum(); break;
    case QAbstractSlider::SliderToMaximum: to = slider_->maximum(); break;
    case QAbstractSlider::SliderMove:
      // Only the release seeks.
      if (slider_->isSliderDown()) {
        sliderDragging_ = true;
        return;
      }
      to = slider_->sliderPosition();
      break;
    default: return;
  }
  to = std::clamp(to, slider_->minimum(), slider_->maximum());
  // A slider that stays put needs no seek, but a SER frame is read again even then.
  if (to == a && kind_ != kSer) return;
  // The guard is static and thus shared by all frames. That works because the nested signal comes
  // back inside the setSliderPosition call, before the guard is cleared.
  placing = true;
  slider_->setSliderPosition(to);
  placing = false;
  SeekToSlider(to);
}

void CScopeFrame::SeekToSlider(int to) {
  if (kind_ == kSer) {
    // The slider counts from 1 and frames from 0. The index is passed as its complement, which is
    // negative for each slider value from 1 up: 5 becomes index 4 and ~4 = -5.
    const bool read = view_ && view_->StepSerFrame(~(to - 1), false);
    if (read && main_)
      ui::Post(main_, 1930, WPARAM(to - 1), LPARAM(slider_->maximum()));
    return;
  }
  int64_t duration = 0;
  if (engineSource && trelvo_get_seek(engineSource, &duration, nullptr) >= 0 && duration > 0)
    trelvo_put_pos(engineSource, duration * to / 100);
}

void CScopeFrame::OnSliderReleased() {
  if (!slider_) return;
  // During a drag OnSliderAction only notes the movement, so the one seek of the whole drag
  // happens here, at the place where the handle was let go.
  const int to = slider_->sliderPosition();
  sliderDragging_ = false;
  SeekToSlider(to);
}

QString CScopeFrame::PlaybackPaneText() const {
  TrelvoSource* s = engineSource;
  if (!s) return {};
  int64_t duration = 0;
  // A file with a known duration shows its position and length. Other busy sources show the marker
  // and watermark offsets, and an idle one shows nothing.
  if (sourceKind == kKindFile && trelvo_get_seek(s, &duration, nullptr) >= 0 && duration > 0)
    return Clock(trelvo_get_pos(s)) + "/" + Clock(duration);
  if (!Busy(s)) return {};
  const int marker = trelvo_markergeo_move(s, 0, 0);
  int wx = 0, wy = 0;
  trelvo_water_move(s, &wx, &wy);
  const double angle = trelvo_water_rotate(s, 0) / 1000.0;
  QString text = LoText("ids_videomarker");
  const QByteArray format = text.toUtf8();
  // The marker offset is packed as two signed 16-bit halves: 0xFFFB0003 gives 3 and -5. The format
  // comes from the language text, so each translation needs four integer placeholders followed by
  // one for a double, in this order.
  return QString::asprintf(format.constData(), int(int16_t(marker & 0xFFFF)), int(int16_t(marker >> 16)), wx, wy, angle);
}

// 1 sends the marker's geometry to the engine and 2 its text; a failed read leaves the engine's
// copy as it was. The view is repainted for any value, with or without a source.
void CScopeFrame::OnMarkerChanged(int what) {
  if (engineSource) {
    if (what == 1) {
      uint8_t geo[40] = {};
      if (marker_get_geo(geo) >= 0) trelvo_put_markergeo(engineSource, geo);
    } else if (what == 2) {
      uint8_t txt[48] = {};
      if (marker_get_txt(txt) >= 0) trelvo_put_markertxt(engineSource, txt);
    }
  }
  if (view_) view_->viewport()->update();
}

void CScopeFrame::ShowFrameSlider(int count) {
  if (!slider_) return;
  // The range starts at 1, which SeekToSlider relies on when it subtracts 1. A count of 0 gives
  // the range 1 to 1.
  slider_->setRange(1, std::max(count, 1));
  slider_->show();
  RecalcLayout();
}

void SetVideoCodec(unsigned codec) {
  auto* f = dynamic_cast<CScopeFrame*>(g_activeCaptureFrame.data());
  if (!f || !f->engineSource || (f->sourceKind != 2 && f->sourceKind != 3)) return;
  if (trelvo_put_codec(f->engineSource, codec) < 0) {
    ui::MessageBox(LoText("ids_codecna"), ui::Icon::Information);
    return;
  }
  // After the change the interface of a kind 2 source is fetched again, so camera does not keep
  // the pointer from before it. A refused codec returns earlier and leaves camera alone.
  if (f->sourceKind == 2) f->camera = trelvo_get_interface(f->engineSource, nullptr);
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool UpdatePlaybackRow(CScopeFrame& frame, uint32_t id, core::CommandState& state) {
  return frame.UpdatePlaybackCommand(id, state.enabled, state.checked);
}

bool RunPlaybackRow(CScopeFrame& frame, uint32_t id) { return frame.OnPlaybackCommand(id); }

// A new command needs a row here and a case in both UpdatePlaybackCommand and OnPlaybackCommand;
// without the first case the command is reported as not handled.
constexpr core::CommandRow<CScopeFrame> kPlaybackCommands[] = {
    {cmd::kFreeze, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kPause, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kPlaySlower, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kPlayFaster, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kPlayNormalSpeed, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kPlayStep, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kWatermarkRotate, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kWatermarkRotateReset, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kWatermarkMove, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kWatermarkMoveReset, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kSourceDialog, nullptr, UpdatePlaybackRow, RunPlaybackRow},
    {cmd::kSourceFormatDialog, nullptr, UpdatePlaybackRow, RunPlaybackRow},
};

}  // namespace

void RegisterPlaybackCommands(core::ModuleRegistry& registry) { registry.AddCommands(kPlaybackCommands); }
