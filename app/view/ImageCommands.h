// The image view's commands that change the pixels of its still image: tone, colour, geometry
// and depth. Each runs one protocol: the enable test again, the history's base image, the worker,
// runner or dialog, and on success the undo step, the layout and the change notice.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "app/core/PackedDib.h"
#include "platform/win/WinTypes.h"

class CScopeView;
struct PreviewBinding;
namespace core {
class ModuleRegistry;
}

// The unedited image a runner keeps while its dialog previews (one at a time: the dialogs are
// modal).
struct ImagePreviewContext {
  PackedDib* saved = nullptr;
  size_t size = 0;
  void (*refresh)(CScopeView* view) = nullptr;
  CScopeView* view = nullptr;
  int applied = 0;
};
ImagePreviewContext& ThePreviewContext();

// Process > Filter... after the history holds its base image: runs the filter sheet
// (app/imaging/FilterSheet.cpp) on the view's image and, after OK or any applied step, the
// view's after-edit update.
void RunFilterSheet(CScopeView* view);

// Shows the warning for a failed image processing call: "ids_memoryx86" (or "ids_memory") for
// E_OUTOFMEMORY, "ids_actionfailed" for other negative results, nothing otherwise.
void ReportImageOperationError(HRESULT result);

// The view's image slot with its relayout, for a dialog's preview.
PreviewBinding ViewPreviewBinding(CScopeView* view);
// A deep image as the view counts it (CScopeView::IsHighBitColorImage).
bool IsDeepImage(const PackedDib* image);

// The view's image may be edited: it has one, is no SER file, and nothing is attached (no count
// window, no run, nothing an EditGuard reports).
bool CanEditViewImage(const CScopeView* view);

// The commands' rows (caption, enable rule, handler), for the start-up list.
void RegisterImageCommands(core::ModuleRegistry& registry);
// Runs the command; false when id is not one of them.
bool OnImageCommand(CScopeView* view, uint32_t id);
// The command's state; false when id is not one of them.
bool UpdateImageCommand(const CScopeView* view, uint32_t id, bool& enabled);
// The menu caption of a command; null when id is not one of them.
const char* ImageCommandCaption(uint32_t id);

// The protocol around one operation, once the command's enable test held: `run` changes the image and gives the undo caption (empty
// when it recorded its own step); false leaves out the step, the layout and the notice.
// layoutFlags: -1 after size changes, 0 for none.
bool RunImageOperation(CScopeView* view, const std::function<bool(QString& caption)>& run, int layoutFlags);

// Runners: 1 when the image changed and the undo step was recorded, else 0.
int RunCurveCommand(PackedDibSlot slot, CScopeView* view);
int RunColorQuantizeCommand(PackedDibSlot slot, CScopeView* view);
int RunBinaryCommand(PackedDibSlot slot, CScopeView* view);
// angle 90, 180 or 270 rotates at once; any other value asks in the rotation dialog.
int RunRotateCommand(PackedDibSlot slot, CScopeView* view, int angle);
int RunRangeCommand(PackedDibSlot slot, CScopeView* view);
