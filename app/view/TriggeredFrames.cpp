#include "app/view/TriggeredFrames.h"

#include "app/camera/TriggerState.h"
#include "app/core/PackedDib.h"
#include "app/shell/CaptureFiles.h"
#include "app/view/CaptureEnv.h"
#include "app/view/CaptureMetadata.h"
#include "app/view/CaptureQueues.h"
#include "app/view/CaptureSnapshot.h"
#include "app/view/LiveFrameSink.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "platform/ui/Message.h"

namespace {

constexpr UINT kNewFrame = 2124;
// wParam of the marker posted behind the frames queued while a frame went to a new window.
constexpr uintptr_t kQueueEnd = 2;
constexpr const char* kDropping = "droppingTriggeredFrames";

}  // namespace

std::atomic<uint32_t>& TriggerSequenceCounter() {
  static std::atomic<uint32_t> counter{1};
  return counter;
}

bool GrabTriggeredFrame(LiveFrameSink& sink) {
  if (sink.Bound().capture.kind != 1 || !IsTriggeredFrameExpected()) return false;
  // The pane is a window and the settings are the user-interface thread's: the copy it took last.
  std::shared_ptr<const CaptureSnapshot> settings = sink.Settings();
  const int format = settings->format;
  if (settings->files.triggerDestination != 2 && format != kCaptureRaw) return true;
  if (!HasMemoryForCapture(true)) return true;
  CaptureMetadata md{};
  PackedDib* dib = sink.GrabFrame(format, *settings, &md);
  if (!dib) return true;
  const uint32_t number = settings->files.triggerNumbering ? TriggerSequenceCounter().fetch_add(1) : 0;
  sink.QueueImage(dib, md, format, number, std::move(settings));
  return true;
}

bool OnTriggeredFrameMessage(CScopeView* view, CScopeFrame* frame, uintptr_t wParam, intptr_t lParam) {
  if (!view || !frame) return false;
  const bool dropping = view->property(kDropping).toBool();
  if (wParam == kQueueEnd && lParam == 0) {
    view->setProperty(kDropping, false);
    return true;
  }
  if (lParam == 0) return false;
  if (frame->sourceKind == 3 && frame->SourceSubKind() == 2 && frame->DeviceGeneration() != 0) {
    OnTriggerSectionEvent(true);
    return false;
  }
  if (frame->sourceKind != 1) return false;
  frame->RestartExposureProgress();
  if (IsTriggeredFrameExpected()) {
    ++frame->triggeredFrames;
    // Frames queued while the previous one went to a new window are counted, not shown again.
    if (dropping) return true;
    const int destination = TheCaptureFileSettings().triggerDestination;
    if (destination == 2 || PaneCaptureFormat() == kCaptureRaw) {
      frame->UpdateFrameRateStatus();
    } else if (destination == 1) {
      frame->OnCapture();
      view->setProperty(kDropping, true);
      ui::Post(view, kNewFrame, kQueueEnd, 0);
    }
  }
  if (TheTriggerState().mode != 0) OnTriggerSectionEvent(true);
  return false;
}
