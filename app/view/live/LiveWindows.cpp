/*
 * Keeps track of one live focus-stacking frame and one live stitching frame, opening each on
 * request and stopping it later. RegisterLiveMultiImageWindows hands the registry both this
 * service and the Freeze command row, whose handlers work on the view they are given and not on
 * the tracked frames. The frames are held by QPointer, so one that has been destroyed reads as
 * null here.
 */
#include "app/view/live/LiveWindows.h"

#include <QPointer>

#include <memory>

#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MultiImageWindows.h"
#include "app/frame/ChildFrames.h"
#include "app/view/live/LiveEdfView.h"
#include "app/view/live/LiveStitchView.h"
#include "platform/ui/Message.h"

namespace {

class LiveWindows : public core::LiveMultiImageWindows {
 public:
  void OpenLiveEdf() override {
    // Only a view that is still live blocks a new window. A stopped one keeps its frame, and the
    // pointer moves on to the new frame.
    if (liveEdf_ && liveEdf_->EdfView() && liveEdf_->EdfView()->IsLive()) return;
    auto* frame = new CEdfFrame;
    if (!CreateChildFrame(frame, true, true)) return;
    liveEdf_ = frame;
    // The frame is already tracked at this point, so an EdfSizeChanged during the initial update
    // finds its view.
    frame->EdfView()->OnInitialUpdate();
  }
  void StopLiveEdf() override {
    if (liveEdf_ && liveEdf_->EdfView()) liveEdf_->EdfView()->StopLiveEdf(true);
    // This ends the tracking only; the frame is not closed here.
    liveEdf_ = nullptr;
  }
  void OpenLiveStitch() override {
    if (liveStitch_ && liveStitch_->StitchView() && liveStitch_->StitchView()->IsLive()) return;
    auto* frame = new CStitchFrame;
    if (!CreateChildFrame(frame, true, true)) return;
    liveStitch_ = frame;
    frame->StitchView()->OnInitialUpdate();
  }
  void StopLiveStitch() override {
    if (liveStitch_ && liveStitch_->StitchView()) liveStitch_->StitchView()->StopLiveStitch(true);
    liveStitch_ = nullptr;
  }
  void EdfSizeChanged() override {
    if (liveEdf_ && liveEdf_->EdfView()) ui::Post(liveEdf_->EdfView(), CEdfView::kSizeMessage);
  }

 private:
  QPointer<CEdfFrame> liveEdf_;
  QPointer<CStitchFrame> liveStitch_;
};

// Freeze (31246) in the live windows; other views decline it to their frames.
bool UpdateLiveFreeze(CScopeView& view, uint32_t, core::CommandState& state) {
  // The comma runs FreezeState first and then returns true: the command belongs to this view even
  // if it comes out disabled.
  if (auto* edf = dynamic_cast<CEdfView*>(&view)) return edf->FreezeState(state.enabled, state.checked), true;
  if (auto* stitch = dynamic_cast<CStitchView*>(&view)) return stitch->FreezeState(state.enabled, state.checked), true;
  return false;
}

bool RunLiveFreeze(CScopeView& view, uint32_t) {
  if (auto* edf = dynamic_cast<CEdfView*>(&view)) return edf->ToggleFreeze(), true;
  if (auto* stitch = dynamic_cast<CStitchView*>(&view)) return stitch->ToggleFreeze(), true;
  return false;
}

constexpr core::CommandRow<CScopeView> kLiveWindowCommands[] = {
    {cmd::kFreeze, nullptr, UpdateLiveFreeze, RunLiveFreeze},
};

}  // namespace

void RegisterLiveMultiImageWindows(core::ModuleRegistry& registry) {
  registry.Provide<core::LiveMultiImageWindows>(std::make_shared<LiveWindows>());
  registry.AddCommands(kLiveWindowCommands);
}
