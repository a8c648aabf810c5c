/*
 * Handles the image result message, whose wParam points to a record and whose lParam names the
 * step: show or refresh a result, finish it, open an image in a new frame, or end a composite.
 * Step 0 leaves the view's handle in the record, by which later steps find the same window.
 */
#include "app/frame/ImageResultMessage.h"

#include <algorithm>

#include "app/frame/MainFrame.h"
#include "app/shell/ImageOpening.h"
#include "app/view/OpenImageViews.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewColour.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// The user may have closed the window meanwhile, so a handle counts only while its view is in the
// open list.
CScopeView* OpenViewOf(HWND window) {
  auto* view = dynamic_cast<CScopeView*>(ui::FromHandle(window));
  const auto& open = OpenImageViews();
  return view && std::find(open.begin(), open.end(), view) != open.end() ? view : nullptr;
}

void DropResultMark(CScopeView* view) {
  view->SetResultPending(false);
  view->InvalidateCaches();
  view->viewport()->update();
}

}  // namespace

LRESULT OnImageResultMessage(ui::MessageEvent& m) {
  auto* record = reinterpret_cast<ImageResultRecord*>(m.wParam);
  if (!record) return 0;
  switch (m.lParam) {
    case 0: {
      if (!record->image) return -1;
      // The lock is optional and covers only the reading of the image; it is released before any
      // further window work.
      std::unique_lock<std::mutex> held;
      if (record->lock) held = std::unique_lock<std::mutex>(*record->lock);
      if (CScopeView* view = OpenViewOf(record->window)) {
        view->ReplaceImagePixels(record->image);
        held = {};
        view->SetCalibration(record->calibration);
        view->SetResultPending(true);
        return 0;
      }
      PackedDib* copy = PackedDib::Copy(record->image);
      held = {};
      if (!copy) return 0;
      CScopeView* view =
          OpenImageWindow(copy, nullptr, nullptr, false, record->calibration, true, 0, 0, "*" + LoText("ids_comp"));
      if (!view) {
        // Without a view the copy still belongs to this function.
        PackedDib::Free(copy);
        return 0;
      }
      view->SetResultPending(true);
      // The next step 0 replaces this view's pixels instead of opening another window.
      record->window = ui::HandleOf(view);
      return 0;
    }
    case 1:
      if (CScopeView* view = OpenViewOf(record->window)) {
        DropResultMark(view);
        if (view->Frame()) ui::Post(view->Frame(), 1147);
      }
      return 0;
    case 2:
      OpenDibInNewFrame(record->image, record->calibration, nullptr, false);
      // The image was handed on, so the record gives up its pointer.
      record->image = nullptr;
      return 0;
    case 3:
      // The composite is over: its sources are free to change again.
      for (CScopeView* view : OpenImageViews()) {
        DropResultMark(view);
        SetCompositeMember(view, false);
      }
      return 0;
    default: return 0;
  }
}

void InstallImageResultMessage(CMainFrame* frame) { frame->AddMessageHandler(msg::kImageResult, OnImageResultMessage); }
