/*
 * Runs the picture-editing commands of a scope view, from the menu state to the undo step. Each
 * command is a table row that ties an enable rule to a handler; the rule greys the entry and is
 * tested again before the handler runs. Most handlers go through RunImageOperation, which secures
 * the undo base, lets a worker or dialog change the picture through its slot, then records the
 * step and tells the view. The curve, binary and range commands also keep a copy of the picture in
 * one shared preview context, from which previews are rebuilt. That context must be filled before
 * the dialog opens and released by EndPreview afterwards.
 */
#include "app/view/ImageCommands.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/CommandIds.h"
#include "app/core/EditGuard.h"
#include "app/core/ModuleRegistry.h"
#include "app/imaging/ColourAdjust.h"
#include "app/imaging/CurveDlg.h"
#include "app/imaging/Geometry.h"
#include "app/imaging/Histograms.h"
#include "app/imaging/ImageOpDialogs.h"
#include "app/imaging/Quantize.h"
#include "app/imaging/RangeDlg.h"
#include "app/imaging/ToneTables.h"
#include "app/core/PddllKey.h"
#include "app/view/DibFunctions.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/UndoHistory.h"
#include "app/view/ViewEnv.h"
#include "app/view/ViewModules.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/ui/Prompter.h"

PreviewBinding ViewPreviewBinding(CScopeView* view) {
  // The binding carries the slot and not the block, so a worker that replaces the block leaves the
  // dialog with a valid way to the picture.
  return {view->ImageSlot(), &CScopeView::RelayoutViewCallback, view};
}
bool IsDeepImage(const PackedDib* image) { return CScopeView::IsHighBitColorImage(image); }

namespace {

// ---- texts ------------------------------------------------------------------------------------

// "%s: %s" and its kin, put together from localised parts.
QString Joined(const char* key, const QString& rest) { return LoText(key) + ": " + rest; }

// A localised format with one integer placeholder; the number is put in its place, so no
// language file's text is ever used as a printf format.
QString WithNumber(const char* key, int n) {
  QString text = LoText(key);
  const int at = text.indexOf("%d");
  // With n = 8, "Depth %d bits" becomes "Depth 8 bits", a text without placeholder such as "Depth"
  // becomes "Depth 8", and a missing text leaves just "8".
  if (at >= 0) return text.replace(at, 2, QString::number(n));
  return text.isEmpty() ? QString::number(n) : text + " " + QString::number(n);
}

QString ColourName(int channel) {
  // Channels other than 1 and 2 are named blue.
  return LoText(channel == 1 ? "ids_red" : channel == 2 ? "ids_green" : "ids_blue");
}

// ---- pddll values -----------------------------------------------------------------------------

int PddllInt(const char* subkey, const char* name, int def, int low, int high) {
  PddllKey* key = PddllKey::Current();
  const int v = key ? int(key->GetDword(subkey, name, uint32_t(def))) : def;
  // The clamp also covers the stored value: with limits 0 to 4, a stored 9 comes back as 4.
  // Dialogs can thus use the result as a choice without a further check.
  return std::clamp(v, low, high);
}

// ---- enable rules -----------------------------------------------------------------------------

// kNoAlpha, kNotDeepNoAlpha: the tone and colour adjustments, whose workers take no colour with
// alpha (the tone tables take deep colour, the colour adjustments do not), and the commands whose
// results have no alpha (a palette from Color Quantize, black and white from Binary).
enum Rule { kEditable, kEditableNotDeep, kGreyable, kPseudo, kCropRule, kFilterRule, kNoAlpha, kNotDeepNoAlpha };

bool OrdinaryOrDeep(const PackedDib* image) {
  const unsigned b = image->biBitCount;
  // Other depths, such as 16 bits, pass only if the view class counts them as deep colour.
  return b == 1 || b == 4 || b == 8 || b == 24 || b == 32 || IsDeepImage(image);
}

bool RuleHolds(const CScopeView* view, Rule rule) {
  // Must come first: the cases below read the image header without a null test of their own.
  if (!CanEditViewImage(view)) return false;
  const PackedDib* image = view->Image();
  switch (rule) {
    case kEditable: return true;
    case kEditableNotDeep: return !IsDeepImage(image);
    case kGreyable: return OrdinaryOrDeep(image) && DibIsColor(image);
    case kPseudo: return OrdinaryOrDeep(image);
    case kCropRule: return (view->Flags() & CScopeView::kHasSelection) != 0;
    case kFilterRule:
      // The menu entry needs 8 or 24 bits here, while RunImageRow applies a wider test when the
      // command is run.
      return !IsDeepImage(image) && (image->biBitCount == 8 || image->biBitCount == 24);
    case kNoAlpha: return image->biBitCount != 32;
    case kNotDeepNoAlpha: return !IsDeepImage(image) && image->biBitCount != 32;
  }
  return false;
}

// ---- handlers ---------------------------------------------------------------------------------

using Handler = void (*)(CScopeView* view);

// A worker on the image that keeps its size.
void Direct(CScopeView* view, const std::function<bool(PackedDibSlot)>& worker, const QString& caption,
            int layout = 0) {
  RunImageOperation(
      view,
      [&](QString& c) {
        // Named before the worker runs, so that a refusal reaches RunImageOperation with a caption
        // and the user gets a message.
        c = caption;
        return worker(view->ImageSlot());
      },
      layout);
}

void OnGrayScale(CScopeView* v) { Direct(v, [](PackedDibSlot s) { return DibToGray(s); }, LoText("ids_pdgray")); }
void OnInvert(CScopeView* v) { Direct(v, [](PackedDibSlot s) { return DibInvert(*s); }, LoText("ids_pdinvert")); }
void OnFlipHorizontal(CScopeView* v) {
  Direct(v, [](PackedDibSlot s) { return DibFlipHorizontal(*s) != 0; }, LoText("ids_pdfliphorz"));
}
void OnFlipVertical(CScopeView* v) {
  Direct(v, [](PackedDibSlot s) { return DibFlipVertical(*s) != 0; }, LoText("ids_pdflipvert"));
}
void OnAutoLevel(CScopeView* v) {
  // The settings count ten-thousandths to be cut at each end: 50 for both gives low = 0.005 and
  // high = 0.995.
  const double low = PddllAdjustValue("low_level") / 10000.0, high = 1 - PddllAdjustValue("high_level") / 10000.0;
  Direct(v, [&](PackedDibSlot s) { return DibAutoLevel(*s, low, high); }, LoText("ids_pdautolevel"));
}
void OnAutoContrast(CScopeView* v) {
  const double low = PddllAdjustValue("low_contrast") / 10000.0, high = 1 - PddllAdjustValue("high_contrast") / 10000.0;
  Direct(v, [&](PackedDibSlot s) { return DibAutoContrast(*s, low, high); }, LoText("ids_pdautocontrast"));
}
void OnRotate180(CScopeView* v) {
  Direct(v, [](PackedDibSlot s) { return DibRotate(s, 3, 180) != 0; }, Joined("ids_rotate", "180" + LoText("ids_anglesym1")),
         -1);
}
void OnRotate270(CScopeView* v) {
  // A quarter turn swaps width and height, so the view needs the new layout that a non-zero flag
  // asks for.
  Direct(v, [](PackedDibSlot s) { return DibRotate(s, 3, 270) != 0; }, Joined("ids_rotate", "270" + LoText("ids_anglesym1")),
         -1);
}

// A modal previewing dialog: on OK the image holds the result.
template <typename Dlg, typename... Args>
void PreviewDialog(CScopeView* view, const std::function<QString(const Dlg&)>& caption, Args... args) {
  RunImageOperation(
      view,
      [&](QString& c) {
        Dlg dlg(ViewPreviewBinding(view), args..., view);
        // The caption is still empty on cancel, which RunImageOperation takes as a silent end: no
        // message and no undo step.
        if (dlg.exec() != QDialog::Accepted) return false;
        c = caption(dlg);
        return true;
      },
      0);
}

void OnBrightnessContrast(CScopeView* v) {
  PreviewDialog<CAdjustBCDlg>(v, [](const CAdjustBCDlg&) { return LoText("ids_pdbcadj"); });
}
void OnAdjustColor(CScopeView* v) {
  PreviewDialog<CAdjustColorDlg>(v, [](const CAdjustColorDlg&) { return LoText("ids_pdcoloradj"); });
}
void OnAdjustHms(CScopeView* v) {
  PreviewDialog<CAdjustHmsDlg>(v, [](const CAdjustHmsDlg&) { return LoText("ids_pdhmsadj"); });
}
void OnGamma(CScopeView* v) {
  // Gamma10 counts tenths, so 22 is recorded as "2.2".
  PreviewDialog<CAdjustGammaDlg>(
      v, [](const CAdjustGammaDlg& d) { return Joined("ids_pdgammaadj", QString::number(d.Gamma10() / 10.0, 'f', 1)); },
      10);
}

void OnPseudoColor(CScopeView* v) {
  RunImageOperation(
      v,
      [&](QString& c) {
        CPseudoColorDlg dlg(ViewPreviewBinding(v), PackedDib::BlockSize(v->Image()), v);
        if (dlg.exec() != QDialog::Accepted) return false;
        // The operation is run with layout flags 0 and will not lay out the view itself, so the
        // relayout is done here.
        CScopeView::RelayoutViewCallback(v);
        c = LoText("ids_pdpseudocolor");
        return true;
      },
      0);
}

void OnFilterColor(CScopeView* v) {
  RunImageOperation(
      v,
      [&](QString& c) {
        CColorDlg dlg(1, v);
        if (dlg.exec() != QDialog::Accepted) return false;
        // Set after the dialog is accepted but before the worker runs: a cancel stays silent,
        // while a refusal by the worker is reported under this name.
        c = Joined("ids_pdfiltercolor", ColourName(dlg.channel));
        return DibFilterColor(*v->ImageSlot(), dlg.channel);
      },
      0);
}

void OnExtractColor(CScopeView* v) {
  RunImageOperation(
      v,
      [&](QString& c) {
        CColorDlg dlg(1, v);
        if (dlg.exec() != QDialog::Accepted) return false;
        c = Joined("ids_pdextractcolor", ColourName(dlg.channel));
        // The worker gets the slot, not the block as in OnFilterColor, so it can put a different
        // block in its place.
        return DibExtractColor(v->ImageSlot(), dlg.channel);
      },
      0);
}

// Runners record their own step.
void Runner(CScopeView* v, int (*runner)(PackedDibSlot, CScopeView*), int layout = 0) {
  RunImageOperation(
      v,
      [&](QString& c) {
        // An empty caption keeps RunImageOperation from recording a second step after the runner's
        // own, and from showing a failure message when the runner returns 0.
        c.clear();
        return runner(v->ImageSlot(), v) == 1;
      },
      layout);
}

void OnCurve(CScopeView* v) { Runner(v, RunCurveCommand); }
void OnColorQuantize(CScopeView* v) { Runner(v, RunColorQuantizeCommand); }
void OnBinary(CScopeView* v) { Runner(v, RunBinaryCommand); }
void OnRange(CScopeView* v) { Runner(v, RunRangeCommand); }
void OnRotate90(CScopeView* v) {
  Runner(v, [](PackedDibSlot s, CScopeView* view) { return RunRotateCommand(s, view, 90); }, -1);
}
void OnRotateArbitrary(CScopeView* v) {
  // Angle 0 is none of the fixed angles, so RunRotateCommand opens its dialog.
  Runner(v, [](PackedDibSlot s, CScopeView* view) { return RunRotateCommand(s, view, 0); }, -1);
}

void OnImageSize(CScopeView* v) {
  RunImageOperation(
      v,
      [&](QString& c) {
        const PackedDib* image = v->Image();
        // The height of a DIB is negative when its rows run from top to bottom; the dialog needs
        // the plain size.
        const int w = image->biWidth, h = std::abs(image->biHeight);
        // The ratio is height over width: 1920 x 1080 gives 0.5625. The stored method is held to 0
        // to 4, and a chosen 0 is handed to the worker as -1.
        CScaleDlg dlg(true, double(h) / double(w), w, h, PddllInt("ImageScale", "Method", 0, 0, 4), v);
        if (dlg.exec() != QDialog::Accepted) return false;
        // The worker refuses the present size: nothing to record then.
        if (!DibResize(v->ImageSlot(), dlg.width, dlg.height, dlg.method == 0 ? -1 : dlg.method)) return false;
        c = Joined("ids_pdimagescale",
                   QString("%1 %2 %3").arg(dlg.width).arg(LoText("ids_mul")).arg(dlg.height));
        return true;
      },
      -1);
}

// Crop does not use RunImageOperation because it also has to move the image origin, the origin in
// the undo step and the measurement layers, between recording the step and telling the view.
void OnCrop(CScopeView* v) {
  if (IsLiveKind(v->Kind())) {
    // A live window captures instead.
    if (CScopeFrame* f = v->Frame()) f->OnCapture();
    return;
  }
  if (!RuleHolds(v, kCropRule)) return;
  // Read before RemoveSelection below, which takes the selection away.
  const QRect sel = v->GetSelectionRect();
  RECT r{sel.left(), sel.top(), sel.right(), sel.bottom()};  // inclusive
  // The edges are inclusive, so equal edges mean a single row or column: left 10 and right 10 is
  // one pixel wide and is not cropped.
  if (r.right <= r.left || r.bottom <= r.top) return;
  v->RemoveSelection();  // the count region follows
  if (r.left < 0 || r.top < 0) return;
  // The undo base has to be taken while the picture is still whole; after DibCrop the old pixels
  // are gone from the slot.
  EnsureUndoBaseImage(v, v->Image());
  if (!DibCrop(v->ImageSlot(), r)) return;
  RecordUndoStep(v, LoText("ids_pdcrop"), v->Image(), kUndoImageStep, 0);
  // Origins add up over repeated crops: with the origin at (100, 50), a crop starting at (20, 10)
  // moves it to (120, 60).
  const QPoint origin = v->ImageOrigin() + QPoint(r.left, r.top);
  v->SetImageOrigin(origin);
  UndoHistory& h = FindUndoHistory(v);
  // The step recorded above is the last one in the history and gets the new origin here. Without
  // an open history there is no step to amend.
  if (h.IsOpen() && !h.steps.empty()) {
    h.steps.back().originX = origin.x();
    h.steps.back().originY = origin.y();
  }
  v->UpdateImageLayout(-1);
  // The layers move by the negative crop corner, so each measurement stays on the same picture
  // detail: a point at (25, 15) cropped at (20, 10) lands on (5, 5). In astronomy mode the layers
  // are left alone.
  if (!Env().astronomy && modules::ShiftLayerSet(v, -r.left, -r.top)) v->SetMeasurementsModified(true);
  v->OnImageEdited(true);
}

void OnFilter(CScopeView* v) {
  // The base is secured here because the filter sheet is started without RunImageOperation. No
  // undo step or edit notice comes from this handler.
  EnsureUndoBaseImage(v, v->Image());
  RunFilterSheet(v);
}

// ---- command rows -----------------------------------------------------------------------------

template <Rule rule>
bool UpdateImageRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  state.enabled = RuleHolds(&view, rule);
  // Entries under the other rules keep their caption; only these two can be greyed by an alpha
  // channel.
  if (rule != kNoAlpha && rule != kNotDeepNoAlpha) return true;
  // Greyed only by the picture's transparency: the entry says so. Otherwise the plain caption, so
  // that the entry loses the reason again once a picture without alpha is active.
  const QString caption = LoText(("idm_" + std::to_string(id)).c_str());
  // A view that cannot be edited gets the plain caption, as transparency is not what blocks it.
  // This test also has to precede the access to the image.
  if (!state.enabled && CanEditViewImage(&view) && view.Image()->biBitCount == 32)
    state.text = QStringLiteral("%1 (%2)").arg(caption, LoText("ids_noalphaadjust"));
  else
    state.text = caption;
  return true;
}

// Every command repeats its enable test; crop captures in live views first, and the filter
// sheet leaves out the bit-count condition.
template <Rule rule, Handler handler>
bool RunImageRow(CScopeView& view, uint32_t) {
  if (rule == kFilterRule) {
    if (!RuleHolds(&view, kEditableNotDeep)) return true;
  } else if (rule != kCropRule && !RuleHolds(&view, rule)) {
    // A refused command still counts as handled: true means that the id is known, not that the
    // picture changed.
    return true;
  }
  handler(&view);
  return true;
}

template <Rule rule, Handler handler>
constexpr core::CommandRow<CScopeView> ImageRow(uint32_t id, const char* caption) {
  // Rule and handler are template arguments, so each row gets its own plain functions and the
  // table can be constexpr. Giving the rule once also keeps the menu state and the run test in
  // step.
  return {id, caption, UpdateImageRow<rule>, RunImageRow<rule, handler>};
}

// Ids must be unique, since FindImageCommand stops at the first match. The rule of a row must fit
// what its worker accepts: a rule that is too wide offers the command for pictures the worker
// refuses.
constexpr core::CommandRow<CScopeView> kImageCommands[] = {
    ImageRow<kNoAlpha, OnColorQuantize>(cmd::kImageColorQuantize, "Color &Quantize..."),
    ImageRow<kGreyable, OnGrayScale>(cmd::kImageGrayScale, "&Gray Scale"),
    ImageRow<kNotDeepNoAlpha, OnCurve>(cmd::kImageCurve, "C&urve..."),
    ImageRow<kEditableNotDeep, OnAutoLevel>(cmd::kImageAutoLevel, "Auto &Level"),
    ImageRow<kEditableNotDeep, OnAutoContrast>(cmd::kImageAutoContrast, "Auto Contras&t"),
    ImageRow<kNoAlpha, OnBrightnessContrast>(cmd::kImageBrightnessContrast, "Brightness/Contr&ast..."),
    ImageRow<kNotDeepNoAlpha, OnAdjustColor>(cmd::kImageColor, "C&olor..."),
    ImageRow<kNotDeepNoAlpha, OnAdjustHms>(cmd::kImageHms, "&HMS..."),
    ImageRow<kNoAlpha, OnGamma>(cmd::kImageGamma, "&Gamma..."),
    ImageRow<kEditable, OnFilterColor>(cmd::kImageFilterColor, "&Filter Color..."),
    ImageRow<kNotDeepNoAlpha, OnExtractColor>(cmd::kImageExtractColor, "&Extract Color..."),
    ImageRow<kEditable, OnInvert>(cmd::kImageInvert, "&Invert"),
    ImageRow<kEditableNotDeep, OnRotate90>(cmd::kImageRotate90, "&90(CW)"),
    ImageRow<kEditableNotDeep, OnRotate180>(cmd::kImageRotate180, "&180(CW)"),
    ImageRow<kEditableNotDeep, OnRotate270>(cmd::kImageRotate270, "&270(CW)"),
    ImageRow<kEditableNotDeep, OnRotateArbitrary>(cmd::kImageRotateArbitrary, "&Arbitary..."),
    ImageRow<kEditable, OnFlipHorizontal>(cmd::kImageFlipHorizontal, "Flip &Horizontal"),
    ImageRow<kEditable, OnFlipVertical>(cmd::kImageFlipVertical, "Flip &Vertical"),
    ImageRow<kCropRule, OnCrop>(cmd::kImageCrop, "&Crop"),
    ImageRow<kEditable, OnImageSize>(cmd::kImageSize, "&Image Size..."),
    ImageRow<kFilterRule, OnFilter>(cmd::kImageFilter, "F&ilter..."),
    ImageRow<kEditableNotDeep, OnRange>(cmd::kImageRange, "&Range..."),
    ImageRow<kNotDeepNoAlpha, OnBinary>(cmd::kImageBinary, "&Binary..."),
    ImageRow<kPseudo, OnPseudoColor>(cmd::kImagePseudoColor, "&Pseudo Color..."),
};

// The result points into the constant table and stays valid for the whole run of the program; null
// means the id belongs to someone else.
const core::CommandRow<CScopeView>* FindImageCommand(uint32_t id) {
  for (const core::CommandRow<CScopeView>& row : kImageCommands)
    if (row.id == id) return &row;
  return nullptr;
}

// ---- preview copies ---------------------------------------------------------------------------

// Saves the image for a runner; false without memory.
bool SaveForPreview(PackedDibSlot slot, CScopeView* view) {
  ImagePreviewContext& ctx = ThePreviewContext();
  // The reset clears the applied mark of an earlier command. It does not free a saved copy, so
  // each successful call here needs its EndPreview before the next one.
  ctx = ImagePreviewContext();
  ctx.saved = PackedDib::Copy(*slot);
  if (!ctx.saved) return false;
  ctx.size = PackedDib::BlockSize(ctx.saved);
  ctx.view = view;
  ctx.refresh = &CScopeView::RelayoutViewCallback;
  return true;
}

int EndPreview() {
  ImagePreviewContext& ctx = ThePreviewContext();
  PackedDib::Free(ctx.saved);
  // Read before the reset below, which would set it back.
  const int applied = ctx.applied;
  ctx = ImagePreviewContext();
  return applied;
}

// The saved bytes back into the image's own block (the worker keeps size and depth).
void RestoreInPlace(PackedDib* image) {
  const ImagePreviewContext& ctx = ThePreviewContext();
  // A worker that changed the size leaves a block the saved bytes no longer fit. The copy is
  // skipped then and the picture stays as it is.
  if (image && ctx.saved && PackedDib::BlockSize(image) == ctx.size)
    std::memcpy(static_cast<void*>(image), ctx.saved, ctx.size);
}

// The saved bytes into a fresh block through the slot (the worker may replace the block).
bool RestoreToSlot(PackedDibSlot slot) {
  const ImagePreviewContext& ctx = ThePreviewContext();
  if (!slot || !ctx.saved) return false;
  // The copy is made before the old block is freed, so that a lack of memory leaves the slot with
  // a usable picture.
  PackedDib* fresh = PackedDib::Copy(ctx.saved);
  if (!fresh) return false;
  // Block pointers taken from the slot earlier are dead from here on; callers must read the slot
  // again.
  PackedDib::Free(*slot);
  *slot = fresh;
  return true;
}

void RefreshPreview() {
  const ImagePreviewContext& ctx = ThePreviewContext();
  if (ctx.refresh) ctx.refresh(ctx.view);
}

// ---- curve ------------------------------------------------------------------------------------

void ApplyCurvePreview(CurveData* d) {
  // Four tables lie one after the other, widened to 32 bits: entry 10 of table 2 is at 2 * 256 +
  // 10 = 522.
  uint32_t tables[4 * 256];
  const CurveData::Table* t = d->Tables();
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) tables[c * 256 + i] = uint32_t(t[c][i]);
  // Restoring and applying in one pass; in two when the saved copy does not fit the block.
  if (!d->image || !DibApplyCurves(d->image, tables, ThePreviewContext().saved)) {
    // The curve has to act on the original pixels. Without the restore it would be laid over the
    // result of the last preview.
    RestoreInPlace(d->image);
    DibApplyCurves(d->image, tables);
  }
  RefreshPreview();
}

void ApplyCurveFinal(CurveData* d) {
  // Applied once more from the saved copy, so the recorded step matches the curve as it is now,
  // not as it was at the last preview.
  ApplyCurvePreview(d);
  ImagePreviewContext& ctx = ThePreviewContext();
  RecordUndoStep(ctx.view, LoText("ids_pdcurve"), d->image, kUndoImageStep, 0);
  // EndPreview hands this mark to the caller. It stays set for the rest of the dialog, so a step
  // applied before a cancel still counts.
  ctx.applied = 1;
}

bool GreyPalette(const PackedDib* image) { return image->biBitCount <= 8 && !DibIsColor(image); }

// ---- histograms -------------------------------------------------------------------------------

// Luminance is counted on a copy: counting it turns the image grey. Colour images also get their
// red, green and blue counts.
void FillHistograms(const PackedDib* image, bool colour, uint32_t hist[4][256]) {
  // Without memory for the copy the luminance counts stay 0, as do the three colour rows of a grey
  // picture.
  std::memset(hist, 0, 4 * 256 * sizeof(uint32_t));
  if (PackedDib* copy = PackedDib::Copy(image)) {
    DibHistogram(copy, hist[0], 4);
    PackedDib::Free(copy);
  }
  if (!colour) return;
  // The cast serves the worker's signature. Only channel 4, counted on the copy above, changes
  // pixels; channels 1 to 3 are counted on the picture itself.
  PackedDib* work = const_cast<PackedDib*>(image);
  for (int c = 1; c <= 3; ++c) DibHistogram(work, hist[c], c);
}

// ---- range and binary previews ----------------------------------------------------------------

void RangePreviewManual(RangeParams* p) {
  // Each preview starts from the saved pixels; otherwise every move of a limit would stretch an
  // already stretched picture.
  RestoreInPlace(p->image);
  // The worker takes pointers and may change the values, so it gets copies and the dialog's limits
  // stay as the user set them.
  int low = p->low, high = p->high;
  DibRangeStretch(p->image, &low, &high);
  RefreshPreview();
}

void RangePreviewBestFit(RangeParams* p) {
  RestoreInPlace(p->image);
  int low = p->low, high = p->high;
  // The limits found go back to the dialog only if the worker succeeded; after a failure the old
  // ones stand.
  if (DibAutoRangeStretch(p->image, &low, &high)) p->low = low, p->high = high;
  RefreshPreview();
}

void RangePreviewInvert(RangeParams* p) {
  RestoreInPlace(p->image);
  DibInvert(p->image);
  RefreshPreview();
}

void BinaryPreview(ThresholdParams* p, bool automatic) {
  // The last preview may have left a picture of another depth in the slot, so the original comes
  // back as a fresh block and not by copying bytes in place.
  if (!RestoreToSlot(p->slot)) return;
  // Measured on the restored picture, before the threshold reduces it. Storing the level in the
  // parameters lets the undo caption name the automatic value too.
  if (automatic) p->level = DibMedianLevel(*p->slot);
  DibThresholdToBinary(p->slot, p->level);
  RefreshPreview();
}

void BinaryPreviewManual(ThresholdParams* p) { BinaryPreview(p, false); }
void BinaryPreviewAuto(ThresholdParams* p) { BinaryPreview(p, true); }

}  // namespace

ImagePreviewContext& ThePreviewContext() {
  // One context serves the whole process, so two previewing runners must not be nested: the second
  // would overwrite the saved copy of the first.
  static ImagePreviewContext ctx;
  return ctx;
}

void ReportImageOperationError(HRESULT result) {
  // HRESULT values from 0 up are successes and show nothing.
  if (result >= 0) return;
  QString text;
  if (result == E_OUTOFMEMORY) {
    text = LoText("ids_memoryx86");
    // A language file may lack the first text; the more general one then takes its place.
    if (text.isEmpty()) text = LoText("ids_memory");
  } else {
    text = LoText("ids_actionfailed");
  }
  ui::MessageBox(text, ui::Icon::Warning, ui::Buttons::Ok);
}

bool CanEditViewImage(const CScopeView* view) {
  if (!view || !view->CanEditImage()) return false;
  // The guard is an optional service. Where none is registered, the view's own answer decides.
  const core::EditGuard* guard = EnvService<core::EditGuard>();
  return !(guard && guard->EditBlocked(view->Document()));
}

void RegisterImageCommands(core::ModuleRegistry& registry) { registry.AddCommands(kImageCommands); }

const char* ImageCommandCaption(uint32_t id) {
  const core::CommandRow<CScopeView>* row = FindImageCommand(id);
  return row ? row->caption : nullptr;
}

bool UpdateImageCommand(const CScopeView* view, uint32_t id, bool& enabled) {
  const core::CommandRow<CScopeView>* row = FindImageCommand(id);
  if (!row) return false;
  // The rules only read the view.
  core::CommandState state;
  // Without a view a known command is reported as disabled; the return value still says that the
  // id was found.
  enabled = view && row->update(const_cast<CScopeView&>(*view), id, state) && state.enabled;
  return true;
}

bool OnImageCommand(CScopeView* view, uint32_t id) {
  const core::CommandRow<CScopeView>* row = FindImageCommand(id);
  if (!row) return false;
  // A known id without a view counts as handled although nothing runs.
  return !view || row->run(*view, id);
}

bool RunImageOperation(CScopeView* view, const std::function<bool(QString& caption)>& run, int layoutFlags) {
  if (!view || !view->Image()) return false;
  // Taken before the work starts, because workers and previews change the picture in place.
  EnsureUndoBaseImage(view, view->Image());
  QString caption;
  if (!run(caption)) {
    // A caption named means the user asked for the work and the worker refused the image;
    // without one the user cancelled or there was nothing to change.
    if (!caption.isEmpty())
      ui::MessageBox(LoText("ids_imageopfail").replace("%s", caption), ui::Icon::Warning, ui::Buttons::Ok, view);
    return false;
  }
  // The image is read from the view again: the work may have replaced the block that was there at
  // the start.
  if (!caption.isEmpty()) RecordUndoStep(view, caption, view->Image(), kUndoImageStep, 0);
  if (layoutFlags) view->UpdateImageLayout(layoutFlags);
  // Comes last, so that whoever reacts to the edit finds the new picture, its undo step and its
  // layout in place.
  view->OnImageEdited(true);
  return true;
}

int RunCurveCommand(PackedDibSlot slot, CScopeView* view) {
  // SaveForPreview is tested last, so an early return leaves no saved copy behind.
  if (!slot || !*slot || !SaveForPreview(slot, view)) return 0;
  CurveData data;
  data.image = *slot;
  // A grey palette picture has no separate colours to bend, so only the master curve is offered.
  data.masterOnly = GreyPalette(*slot) ? 1 : 0;
  data.preview = ApplyCurvePreview;
  data.apply = ApplyCurveFinal;
  CCurve3Dlg dlg(&data, view);
  if (dlg.exec() == QDialog::Accepted) {
    ApplyCurveFinal(&data);
  } else {
    // After a cancel the undo callback, not the saved copy, puts the picture back; the layout then
    // follows it.
    RunUndoCallback(view);
    view->UpdateImageLayout(0);
  }
  return EndPreview();
}

int RunColorQuantizeCommand(PackedDibSlot slot, CScopeView* view) {
  if (!slot || !*slot) return 0;
  CClrQuantDlg dlg(int((*slot)->biBitCount), view);
  if (dlg.exec() != QDialog::Accepted) return 0;
  const int bits = dlg.bits;
  if (CScopeView::IsHighBitColorImage(*slot)) {
    // Deep colour goes to 24 bits first and from there to the chosen depth. The slot keeps its old
    // block until both conversions have worked, so a failure leaves the picture untouched.
    PackedDib* copy = ConvertHighBitDibTo24(*slot);
    if (!copy) return 0;
    // A choice of 24 is already met by the first conversion.
    if (bits != 24 && !DibConvertBitDepth(&copy, bits)) {
      PackedDib::Free(copy);
      return 0;
    }
    PackedDib::Free(*slot);
    *slot = copy;
  } else if (!DibConvertBitDepth(slot, bits)) {
    return 0;
  }
  RecordUndoStep(view, WithNumber("ids_pdcolorquantize", bits), *slot, kUndoImageStep, 0);
  return 1;
}

int RunBinaryCommand(PackedDibSlot slot, CScopeView* view) {
  if (!slot || !*slot || !SaveForPreview(slot, view)) return 0;
  ThresholdParams params;
  params.slot = slot;
  params.level = 255;
  params.colour = DibIsColor(*slot) ? 1 : 0;
  // Counted before the dialog opens, while the slot still holds the original picture.
  FillHistograms(*slot, params.colour != 0, params.hist);
  params.onChange = BinaryPreviewManual;
  params.bestFit = BinaryPreviewAuto;
  CThresholdDlg dlg(&params, view);
  if (dlg.exec() == QDialog::Accepted) {
    // The level is read after the dialog has closed, so it is the one last set by hand or by the
    // automatic choice.
    RecordUndoStep(view, Joined("ids_pdbinary", QString::number(params.level)), *slot, kUndoImageStep, 0);
    ThePreviewContext().applied = 1;
  } else {
    RunUndoCallback(view);
    RefreshPreview();
  }
  return EndPreview();
}

int RunRotateCommand(PackedDibSlot slot, CScopeView* view, int angle) {
  if (!slot || !*slot) return 0;
  const QString degree = LoText("ids_anglesym1");
  if (angle == 90 || angle == 180 || angle == 270) {
    // Right angles go to the worker with mode 3, the dialog's turns with quality 0 or 1.
    if (!DibRotate(slot, 3, float(angle))) return 0;
    RecordUndoStep(view, Joined("ids_rotate", QString::number(angle) + degree), *slot, kUndoImageStep, 0);
    return 1;
  }
  CRotateDlg dlg(0.0f, 1, PddllInt("Rotate", "Quality", 0, 0, 1), view);
  if (dlg.exec() != QDialog::Accepted || dlg.quality > 1) return 0;
  // The direction multiplies the angle and so gives its sign; 1 is clockwise. Direction 1 with
  // 30.5 turns by 30.5 and is recorded as "30.50" and the degree sign.
  if (!DibRotate(slot, dlg.quality, float(dlg.direction) * dlg.angle)) return 0;
  const char* key = dlg.direction == 1 ? "ids_pdrotatecw" : "ids_pdrotateccw";
  // The caption shows the angle without sign, as the key above already names the direction.
  RecordUndoStep(view, Joined(key, QString::number(double(dlg.angle), 'f', 2) + degree), *slot, kUndoImageStep, 0);
  return 1;
}

int RunRangeCommand(PackedDibSlot slot, CScopeView* view) {
  if (!slot || !*slot || !SaveForPreview(slot, view)) return 0;
  RangeParams params;
  // The range previews work on the block itself and copy the saved bytes back into it, so this
  // pointer has to stay valid until the dialog has closed.
  params.image = *slot;
  params.grey = DibIsColor(*slot) ? 0 : 1;
  FillHistograms(*slot, !params.grey, params.hist);
  params.onChange = RangePreviewManual;
  params.bestFit = RangePreviewBestFit;
  params.invert = RangePreviewInvert;
  CRangeDlg dlg(&params, view);
  const bool ok = dlg.exec() == QDialog::Accepted;
  // Done after OK as well as after a cancel: it removes the last preview, so the final stretch
  // acts once on the original pixels.
  RestoreInPlace(params.image);
  if (ok) {
    // Copies again, because the undo caption below must show the limits chosen in the dialog.
    int low = params.low, high = params.high;
    DibRangeStretch(params.image, &low, &high);
    RefreshPreview();
    RecordUndoStep(view, Joined("ids_pdrange", QString("%1 %2").arg(params.low).arg(params.high)), params.image,
                   kUndoImageStep, 0);
    ThePreviewContext().applied = 1;
  } else {
    RefreshPreview();
  }
  return EndPreview();
}
