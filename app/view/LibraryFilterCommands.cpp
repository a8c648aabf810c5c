/*
 * Each library filter is one row of a table that ties a command id to its caption, its format
 * tests, the worker that changes the image and the text of its undo step. Asking for a command's
 * state evaluates the row's enabling test. Running it goes through the refusal tests first and
 * then hands the worker to RunImageOperation. The rows given to the registry are built from the
 * same table at compile time, so ids and captions have a single source.
 */
#include "app/view/LibraryFilterCommands.h"

#include <array>
#include <functional>

#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/imaging/LibraryFilterDlgs.h"
#include "app/view/ImageCommands.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

namespace {

// 32-bit images are colour with alpha: the library filters their colour and keeps the alpha.
bool Is24Or32(const PackedDib* d) { return !IsDeepImage(d) && (d->biBitCount == 24 || d->biBitCount == 32); }
// Despite the name, 32-bit images pass too, by way of Is24Or32; deep images do not.
bool Is8Or24(const PackedDib* d) { return Is24Or32(d) || (!IsDeepImage(d) && d->biBitCount == 8); }
bool Is24(const PackedDib* d) { return Is24Or32(d); }
bool DeepOr8Or24(const PackedDib* d) { return IsDeepImage(d) || Is8Or24(d); }
bool DeepOr24(const PackedDib* d) { return IsDeepImage(d) || Is24(d); }
bool FilterFormat(const PackedDib* d) { return IsImageFormatForFilters(d); }
bool NotFilterFormat(const PackedDib* d) { return !FilterFormat(d); }
// The second term lets a 32-bit image through whatever IsImage24OrGray8 answers for it.
bool Not24OrGrey(const PackedDib* d) { return !IsImage24OrGray8(d) && !Is24Or32(d); }
bool NotIdentityGrey(const PackedDib* d) { return !PackedDib::IsIdentityGray8(d); }
bool NotDeepOr24(const PackedDib* d) { return !DeepOr24(d); }
bool DeepOrNot24(const PackedDib* d) { return IsDeepImage(d) || !Is24Or32(d); }

using Test = bool (*)(const PackedDib*);
using Work = bool (*)(CScopeView* view, QString& caption);

// Each instance is a plain function that fits FilterRow::work. Any result other than Accepted
// counts as no change, so cancelling records no step.
template <typename Dlg>
bool Dialog(CScopeView* view, QString&) {
  Dlg dlg(ViewPreviewBinding(view), view);
  return dlg.exec() == QDialog::Accepted;
}

// One library call on the image; a failure is reported and records nothing.
bool DirectLibraryCall(CScopeView* view, int (*call)(PackedDib*), bool waitCursor) {
  // The call gets the image pointer by value: it can change the pixels but not which image the
  // view holds. Decolor needs a new image and so does not come through here.
  PackedDib* image = *view->ImageSlot();
  const int r = waitCursor ? WithWaitCursor([&] { return call(image); }) : call(image);
  ReportImageOperationError(r);
  // Zero and positive codes are success; only a negative one makes the operation fail.
  return r >= 0;
}

bool Awf(CScopeView* v, QString&) {
  return DirectLibraryCall(v, [](PackedDib* d) { return TheTarskLibrary().awf(d); }, true);
}
bool Laplacian(CScopeView* v, QString&) {
  return DirectLibraryCall(v, [](PackedDib* d) { return TheTarskLibrary().laplacianSharp(d); }, true);
}
bool Amsr(CScopeView* v, QString&) {
  return DirectLibraryCall(v, [](PackedDib* d) { return TheTarskLibrary().amsr(d); }, true);
}
bool Deinterlace(CScopeView* v, QString&) {
  return DirectLibraryCall(v, [](PackedDib* d) { return TheTarskLibrary().deinterlace(d); }, false);
}

// The grey result takes the image's place.
bool Decolor(CScopeView* v, QString&) {
  int code = 0;
  PackedDib* grey = nullptr;
  WithWaitCursor([&] {
    grey = TheTarskLibrary().decolor(v->Image(), &code);
    return code;
  });
  // The old image is freed only once a grey one exists, so a failed call leaves the view with its
  // image.
  if (grey) {
    // Free must come before the assignment, since the slot is where the old pointer is read from.
    PackedDib::Free(*v->ImageSlot());
    *v->ImageSlot() = grey;
  }
  ReportImageOperationError(code);
  // Success follows the pointer and not the code, because the pointer tells whether the slot was
  // changed.
  return grey != nullptr;
}

// enabled and work are called unchecked and must be set; silent and unsupported may be null,
// meaning no such refusal.
struct FilterRow {
  uint32_t id;
  const char* caption;
  Test enabled;
  Test silent;       // refused without a message
  Test unsupported;  // refused with "ids_unsupportformat"
  Work work;
  const char* undoKey;
  bool literalCaption;
};

// The enabling test can be wider than the refusals. BM3D is enabled for any filter format, yet
// answers an image that is not identity grey with the message. An 8-bit image on Edge Preserving
// Smooth fails DeepOr24 and is refused silently by NotDeepOr24.
constexpr FilterRow kFilterRows[] = {
    {cmd::kFilterNonLocalMeans, "&Non Local Means...", Is8Or24, IsDeepImage, Not24OrGrey, Dialog<CNlmDlg>,
     "ids_den", false},
    {cmd::kFilterBm3d, "BM&3D...", FilterFormat, NotFilterFormat, NotIdentityGrey, Dialog<CBm3dDlg>, "BM3D", true},
    {cmd::kFilterBilateral, "&Bilateral Filter...", DeepOr8Or24, nullptr, NotFilterFormat, Dialog<CBfDlg>,
     "ids_den", false},
    {cmd::kFilterAdaptiveWiener, "&Adaptive Wiener Filter", DeepOr8Or24, nullptr, NotFilterFormat, Awf, "ids_den",
     false},
    {cmd::kFilterHistogramEqualization, "Histogram E&qualization...", Is8Or24, IsDeepImage, Not24OrGrey,
     Dialog<CCLAHEDlg>, "ids_pdhistogram", false},
    {cmd::kFilterLaplacianSharpen, "&Laplacian Sharpen", DeepOr8Or24, nullptr, NotFilterFormat, Laplacian,
     "ids_sharpen", false},
    {cmd::kFilterUnsharpMask, "&UnSharp Mask...", DeepOr8Or24, nullptr, NotFilterFormat, Dialog<CUnsharpmaskDlg>,
     "ids_sharpen", false},
    {cmd::kFilterLocalColorCorrection, "Local Color Co&rrection...", Is8Or24, IsDeepImage, Not24OrGrey,
     Dialog<CLLCDlg>, "ids_llc", false},
    {cmd::kFilterAmsr, "&AMSR", DeepOr8Or24, nullptr, NotFilterFormat, Amsr, "ids_amsr", false},
    {cmd::kFilterDeinterlace, "Deinterl&ace", DeepOr8Or24, nullptr, NotFilterFormat, Deinterlace, "ids_deinterlace",
     false},
    {cmd::kFilterEdgePreservingSmooth, "Edge Preserving &Smooth...", DeepOr24, NotDeepOr24, nullptr,
     Dialog<CEdgePreservingSmoothDlg>, "ids_smooth", false},
    {cmd::kFilterDetailEnhance, "&Detail Enhance...", DeepOr24, NotDeepOr24, nullptr, Dialog<CDetailEnhanceDlg>,
     "ids_detailenhance", false},
    {cmd::kFilterDecolorization, "&Contrast Preserving Decolorization", Is24, DeepOrNot24, nullptr, Decolor,
     "ids_decolor", false},
};

const FilterRow* FindFilterRow(uint32_t id) {
  for (const FilterRow& r : kFilterRows)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

const char* LibraryFilterCaption(uint32_t id) {
  const FilterRow* r = FindFilterRow(id);
  return r ? r->caption : nullptr;
}

bool UpdateLibraryFilterCommand(const CScopeView* view, uint32_t id, bool& enabled) {
  const FilterRow* r = FindFilterRow(id);
  if (!r) return false;
  // The format tests read through the image pointer, so they come after CanEditViewImage has
  // agreed.
  enabled = CanEditViewImage(view) && r->enabled(view->Image());
  return true;
}

bool OnLibraryFilterCommand(CScopeView* view, uint32_t id) {
  const FilterRow* r = FindFilterRow(id);
  if (!r) return false;
  // True here means that the id belongs to this table, not that the filter ran.
  if (!CanEditViewImage(view)) return true;
  const PackedDib* image = view->Image();
  // Asked before the other refusal, so an image that matches both tests is turned away without a
  // message.
  if (r->silent && r->silent(image)) return true;
  if (r->unsupported && r->unsupported(image)) {
    ui::MessageBox(LoText("ids_unsupportformat"), ui::Icon::Information, ui::Buttons::Ok);
    return true;
  }
  const QString caption = r->literalCaption ? QString(r->undoKey) : LoText(r->undoKey);
  // Decolor frees the view's image and puts another in the slot, so RunImageOperation is told
  // about it with a different last argument. A new worker that swaps the slot itself has to be
  // added to this test.
  const bool replaces = r->work == Decolor;
  // The caption is written after the worker succeeds and replaces anything the worker put there.
  // The lambda holds references to locals, so it must run before this function returns.
  RunImageOperation(
      view,
      [&](QString& c) {
        if (!r->work(view, c)) return false;
        c = caption;
        return true;
      },
      replaces ? -1 : 0);
  return true;
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool UpdateLibraryFilterRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return UpdateLibraryFilterCommand(&view, id, state.enabled);
}

bool RunLibraryFilterRow(CScopeView& view, uint32_t id) { return OnLibraryFilterCommand(&view, id); }

// One row per filter of kFilterRows, with its caption.
constexpr auto kLibraryFilterCommands = [] {
  // The size comes from kFilterRows, so a new filter needs only its table row to be registered.
  std::array<core::CommandRow<CScopeView>, std::size(kFilterRows)> rows{};
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = {kFilterRows[i].id, kFilterRows[i].caption, UpdateLibraryFilterRow, RunLibraryFilterRow};
  return rows;
}();

}  // namespace

void RegisterLibraryFilterCommands(core::ModuleRegistry& registry) {
  // The span points at an array of static storage, so the rows stay valid after this call.
  registry.AddCommands(std::span<const core::CommandRow<CScopeView>>(kLibraryFilterCommands));
}
