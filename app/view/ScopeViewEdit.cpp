// The view's Edit commands: Cut, Copy, Paste and Delete work on the measurement objects of the
// current layer (object mode) or on the image (image mode); Delete in a SER view removes the
// current frame from the file.
#include "app/browse/SerReader.h"
#include "app/frame/ChildFrames.h"
#include "app/imaging/ProfileDlg.h"
#include "app/core/CommandIds.h"
#include "app/core/LayerSet.h"
#include "app/core/ModuleRegistry.h"
#include "app/view/CaptureEnv.h"
#include "app/view/ViewModules.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "app/engine/Trelvo.h"
#include "platform/ui/Prompter.h"

namespace {

// Object mode: the microscopy edition with a current layer index.
bool ObjectMode(const CScopeView* v) {
  // In the astronomy edition or without a layer set the answer is false, which means image mode. A
  // caller that gets true may use modules::Layers(v) without a null check of its own, as the Copy
  // and Paste cases below do.
  const core::LayerSet* layers = modules::Layers(v);
  return !Env().astronomy && layers && layers->CurrentLayerIndex() != -1;
}
int SelectedCount(const CScopeView* v) {
  const core::LayerSet* layers = modules::Layers(v);
  return layers ? layers->SelectedCount() : 0;
}
// With a current layer at least one object must be selected: 0 selected gives false, 1 gives true.
// A layer index without a current layer passes with nothing selected, which is why Cut and Delete
// test HasCurrentLayer again before they call DeleteSelected.
bool CutEnabled(const CScopeView* v) {
  return ObjectMode(v) && (!modules::HasCurrentLayer(v) || SelectedCount(v) >= 1);
}

// Runs after the edits that touch measurement objects. A profile dialog that does not exist or is
// hidden is left alone.
void RefreshBoundProfile(CScopeView* v) {
  CProfileDlg* dlg = CProfileDlg::Instance();
  if (dlg && dlg->isVisible()) dlg->RefreshIfBoundTo(v);
}

bool LiveCopyEnabled(const CScopeFrame* frame) {
  TrelvoSource* s = frame ? frame->EngineSource() : nullptr;
  // A still on its way or a running time lapse blocks the copy even when the engine could deliver
  // a frame.
  if (!s || frame->StillPending() || ImageWindows::timeLapseRunning) return false;
  // The capture environment may have no format hook; the engine is then asked about plain RGB24.
  const int format = Capture().captureFormat ? Capture().captureFormat() : kCaptureRgb24;
  return trelvo_can_grab(s, format) != 0;
}

}  // namespace

// The result says whether the view answers for the command, and enabled carries the state. On
// false, enabled is left untouched and the application decides.
bool CScopeView::UpdateEditCommand(uint32_t id, bool& enabled) const {
  switch (id) {
    case cmd::kEditCut: enabled = CutEnabled(this); return true;
    case cmd::kEditCopy:
      if (IsLiveKind(kind_)) enabled = LiveCopyEnabled(frame_);
      else enabled = ObjectMode(this) ? CutEnabled(this) : document_.Image() != nullptr;
      return true;
    case cmd::kEditPaste: {
      // Without measurement objects on the clipboard the application pastes an image as a new file.
      const core::MeasurementLayers* module = EnvService<core::MeasurementLayers>();
      if (!module || !module->ClipboardHasObjects()) return false;
      // Object mode pastes into the current layer, so one must exist. Otherwise the paste creates
      // a layer and is offered only while the view has none: 0 layers enables it, 2 layers with
      // none current disables it. The command stays claimed when disabled, so the clipboard's
      // objects do not fall through to the application's image paste.
      enabled = ObjectMode(this) ? modules::HasCurrentLayer(this) : modules::LayerCount(this) == 0;
      return true;
    }
    case cmd::kEditDelete:
      if (kind_ == kSer) {
        // At least two frames, so that a deletion leaves one behind: a video of 1 frame gives
        // false.
        enabled = ser_ && ser_->IsOpen() && ser_->Header().frameCount >= 2;
      } else {
        enabled = CutEnabled(this);
      }
      return true;
    default: return false;
  }
}

bool CScopeView::OnEditCommand(uint32_t id) {
  if (id != cmd::kEditCut && id != cmd::kEditCopy && id != cmd::kEditPaste && id != cmd::kEditDelete) return false;
  // Menus and keys may run a command whose state changed since it was shown; a declined Paste
  // goes on to the application.
  bool enabled = false;
  if (!UpdateEditCommand(id, enabled)) return id != cmd::kEditPaste;
  // A disabled command counts as handled and ends here. The cases below rely on the tests made in
  // UpdateEditCommand, such as a non-null image for a still copy and a non-null frame for a live
  // one.
  if (!enabled) return true;
  core::LayerSet* layers = modules::Layers(this);
  switch (id) {
    case cmd::kEditCut:
      // Delete below makes the same call with false as the first argument; that argument is the
      // only difference between the two on objects.
      if (layers && layers->HasCurrentLayer()) layers->DeleteSelected(true, true);
      RefreshBoundProfile(this);
      break;
    case cmd::kEditCopy:
      if (ObjectMode(this)) {
        layers->CopyObjects(this);
      } else if (IsLiveKind(kind_)) {
        // The grabbed frame belongs to this block: it is freed once the clipboard call returns,
        // and a failed grab copies nothing.
        if (PackedDib* frame = frame_->GrabCurrentFrame(false, kCaptureRgb24, nullptr, true)) {
          CopyImageRectToClipboard(frame, this, 0, 0, frame->biWidth, frame->biHeight);
          PackedDib::Free(frame);
        }
      } else if (flags_ & kHasSelection) {
        const QRect r = GetSelectionRect();
        CopyImageRectToClipboard(document_.Image(), this, r.left(), r.top(), r.width(), r.height());
      } else {
        CopyImageRectToClipboard(document_.Image(), this, 0, 0, document_.Image()->biWidth,
                                 document_.Image()->biHeight);
      }
      break;
    case cmd::kEditPaste:
      // Outside object mode there is no layer to receive the objects, so one is added before the
      // paste.
      if (!ObjectMode(this)) {
        if (layers) {
          layers->AddLayer();
          layers->PasteFromClipboard();
        }
        SelectTool(1);
      } else {
        layers->PasteFromClipboard();
      }
      RefreshBoundProfile(this);
      break;
    case cmd::kEditDelete:
      if (kind_ == kSer) {
        if (ui::MessageBox(LoText("ids_pddeletesure"), ui::Icon::Question, ui::Buttons::YesNo, this) != ui::IDYES)
          break;
        // Taken and tested only after the question is answered, so no pointer is held across the
        // message box.
        SerReader* reader = ser_.get();
        if (!reader) break;
        if (std::string why; !reader->DeleteCurrentFrame(&why)) {
          // The video stays as it was; the user learns why.
          ui::MessageBox(LoText("ids_serdeletefail").replace("%s", QString::fromStdString(reader->Path().string())) + "\r\n" +
                             QString::fromLocal8Bit(why.c_str()),
                         ui::Icon::Warning, ui::Buttons::Ok, this);
          break;
        }
        // The count is read from the header again after the deletion, and the slider gets it
        // before the view steps to another frame.
        if (frame_) frame_->ShowFrameSlider(reader->Header().frameCount);
        StepSerFrame(SerReader::kNext, true);
      } else {
        if (layers && layers->HasCurrentLayer()) layers->DeleteSelected(false, true);
        RefreshBoundProfile(this);
      }
      break;
  }
  return true;
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

// Passes the view's answer through, so a declined Paste is declined by the row as well.
bool UpdateEditRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return view.UpdateEditCommand(id, state.enabled);
}

bool RunEditRow(CScopeView& view, uint32_t id) { return view.OnEditCommand(id); }

// Undo and redo are the undo pane's steps back and forward, on the active image's history.
int UndoDelta(uint32_t id) { return id == cmd::kUndoBackward ? -1 : 1; }
bool UpdateUndoRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  state.enabled = CanStepUndo(&view, UndoDelta(id));
  return true;
}
// Uses the same delta that UpdateUndoRow tested, so the enabled state and the step refer to the
// same direction.
bool RunUndoRow(CScopeView& view, uint32_t id) {
  StepUndo(&view, UndoDelta(id));
  return true;
}

constexpr core::CommandRow<CScopeView> kEditCommands[] = {
    {cmd::kEditCut, nullptr, UpdateEditRow, RunEditRow},
    {cmd::kEditCopy, nullptr, UpdateEditRow, RunEditRow},
    {cmd::kEditPaste, nullptr, UpdateEditRow, RunEditRow},
    {cmd::kEditDelete, nullptr, UpdateEditRow, RunEditRow},
    {cmd::kUndoBackward, nullptr, UpdateUndoRow, RunUndoRow},
    {cmd::kUndoForward, nullptr, UpdateUndoRow, RunUndoRow},
};

}  // namespace

// The table has static storage and stays valid for the whole run, whether or not the registry
// copies its rows.
void RegisterViewEditCommands(core::ModuleRegistry& registry) { registry.AddCommands(kEditCommands); }
