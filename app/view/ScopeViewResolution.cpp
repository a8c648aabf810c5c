// Calibration and resolution of the view's image, the rectangles and the line the mouse drags
// over it, the replacement of its pixels by a producer, and the texts of its status panes.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "app/frame/Globals.h"
#include "app/frame/MainFrame.h"
#include "app/frame/StatusBar.h"
#include "app/core/CommandIds.h"
#include "app/core/ModuleRegistry.h"
#include "app/core/MulDiv.h"
#include "app/core/LengthUnits.h"
#include "app/core/LayerSet.h"
#include "app/measure/settings/MeasureDefaults.h"
#include "app/core/Dpi.h"
#include "app/shell/Magnification.h"
#include "app/shell/ShellDialogs.h"
#include "app/view/ImageCommands.h"
#include "app/view/ViewModules.h"
#include "app/view/RectEdit.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ViewEnv.h"
#include "platform/florix/DibBlock.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Edits the calibration and print resolution of the view's image, swaps its pixels, supplies the
// image limits for dragged rectangles and lines, and writes the status panes. The resolution
// commands go through OnResolutionCommand to a dialog, and an accepted change ends in the document
// and marks it modified. The drag methods take their limits from RectBounds and leave the geometry
// to shared helpers. Each pane id listed here needs a case in StatusPaneText, or its pane is set
// to empty text.
constexpr uint32_t kStatusPanes[] = {149, 152, 154, 156, 158, 283};

QString Abbreviation(int unit) { return QString::fromUtf16(lengthUnits[unit].abbreviation); }

// Text put into a format: its percent signs stay text.
QString FormatSafe(QString text) { return text.replace('%', "%%"); }

QString ViewCalibrationText(double c) {
  // Zero or a negative value stands for an uncalibrated image.
  if (c <= 0) return QString("%1 (%2)").arg(LoText("ids_na"), LoText("ids_notcal"));
  const MagnificationTable& table = TheMagnificationTable();
  QString name;
  // The first named entry whose calibration matches gives the name, so of two entries with equal
  // values the earlier one is shown.
  for (int i = 0, n = table.UsedCount(); i < n; ++i)
    if (!table.Name(i).isEmpty() && std::fabs(table.entries[size_t(i)].calibration - c) < kDoubleEpsilon) {
      name = table.Name(i);
      break;
    }
  const bool found = !name.isEmpty();
  const unsigned decimals = unsigned(measureDefaults.Decimal);
  const QByteArray pixel = FormatSafe(Abbreviation(0)).toUtf8(), named = name.toUtf8();
  const int u = currentLengthUnit;
  if (u <= 0 || u >= kLengthUnitCount || !(lengthUnits[u].ratio > 0)) {
    // The text is formatted twice. The first pass fills in the decimals and the pixel
    // abbreviation: with 2 and "px" it yields "%s: %.2f px/m". The second pass fills in the name
    // and value. The pixel abbreviation becomes part of that second format, which is why
    // FormatSafe doubles its percent signs.
    const QByteArray format =
        QString::asprintf(found ? "%%s: %%.%uf %s/m" : "%%.%uf %s/m", decimals, pixel.constData()).toUtf8();
    return found ? QString::asprintf(format.constData(), named.constData(), c) : QString::asprintf(format.constData(), c);
  }
  // The calibration is in pixels per metre, and the ratio is the number of units in a metre: 5000
  // with a ratio of 1000 shows as 5. The unit is an argument of the second pass, so it needs no
  // escaping.
  const double v = c / lengthUnits[u].ratio;
  const QByteArray unit = Abbreviation(u).toUtf8();
  const QByteArray format =
      QString::asprintf(found ? "%%s: %%.%uf %s/%%s" : "%%.%uf %s/%%s", decimals, pixel.constData()).toUtf8();
  return found ? QString::asprintf(format.constData(), named.constData(), v, unit.constData())
               : QString::asprintf(format.constData(), v, unit.constData());
}

}  // namespace

// ---- calibration and DPI ----------------------------------------------------------------------

void CScopeView::SetCalibration(double value) {
  core::LayerSet* layers = document_.Layers();
  // A segmentation run keeps the calibration its measures were made with.
  if (!document_.Image() || document_.Count() || (layers && layers->SegmentationAttached())) return;
  // An equal value stops here, so the document is not marked as modified for nothing.
  if (std::fabs(document_.Calibration() - value) < kDoubleEpsilon) return;
  document_.SetCalibration(value);
  // In astronomy mode the layers keep their resolution; the document and the rulers still take the
  // new value.
  if (!Env().astronomy && layers) layers->SetResolution(value);
  SetRulersCalibration(frame_, value);
  SetModified(true);
}

bool CScopeView::UpdateResolutionCommand(uint32_t id, bool& enabled) const {
  // False means the id is not one of these two commands, and `enabled` is then left alone.
  if (id != cmd::kImageResolution && id != cmd::kImageDpi) return false;
  enabled = CanEditViewImage(this);
  return true;
}

bool CScopeView::OnResolutionCommand(uint32_t id) {
  if (id == cmd::kImageResolution) OnImageResolution();
  else if (id == cmd::kImageDpi) OnImageDpi();
  else return false;
  return true;
}

void CScopeView::OnImageResolution() {
  if (!CanEditViewImage(this)) return;
  CResDlg dlg(document_.Calibration(), this);
  // -1 means no table entry is chosen. If it is still negative after the dialog, the layers keep
  // their name.
  dlg.entry = -1;
  if (dlg.exec() != QDialog::Accepted) return;
  if (std::fabs(dlg.resolution - document_.Calibration()) < kDoubleEpsilon) return;
  SetCalibration(dlg.resolution);
  if (core::LayerSet* layers = document_.Layers(); dlg.entry >= 0 && layers)
    layers->SetName(TheMagnificationTable().Name(dlg.entry));
}

void CScopeView::OnImageDpi() {
  if (!CanEditViewImage(this)) return;
  CDpiDlg dlg(document_.Image()->biXPelsPerMeter, this);
  // The dialog runs its own event loop, so the image is checked again before use. Despite its
  // name, `dpi` holds pixels per metre, the unit of the header fields it is compared with and
  // stored in.
  if (dlg.exec() != QDialog::Accepted || !document_.Image() || dlg.dpi == document_.Image()->biXPelsPerMeter) return;
  document_.Image()->biYPelsPerMeter = dlg.dpi;
  document_.Image()->biXPelsPerMeter = dlg.dpi;
  SetModified(true);
}

// Copies another image of the same width, height and bit depth over the current one, inside the
// existing block. Any mismatch returns false with the image unchanged. The header is copied too,
// so the pixels-per-metre fields also come from the new image.
bool CScopeView::ReplaceImagePixels(const PackedDib* image) {
  if (!document_.Image() || !image || image->biWidth != document_.Image()->biWidth ||
      image->biHeight != document_.Image()->biHeight || image->biBitCount != document_.Image()->biBitCount)
    return false;
  // Header, colour table and rows: the whole image, whatever its depth.
  const size_t bytes = sizeof(BITMAPINFOHEADER) + florix::ColourTableEntries(image->biBitCount) * 4 + image->PixelBytes();
  // Both blocks have to hold the full byte count, or the copy would read or write past an end.
  if (PackedDib::BlockSize(image) < bytes || PackedDib::BlockSize(document_.Image()) < bytes) return false;
  std::memcpy(static_cast<void*>(document_.Image()), image, bytes);
  // Whatever was cached from the old pixels has to go before the repaint.
  InvalidateCaches();
  viewport()->update();
  return true;
}

// ---- rectangles and the line --------------------------------------------------------------------

bool CScopeView::RectBounds(bool binnedLive, double& W, double& H) const {
  // Still images use their own size, live ones either the binned image or the full source frame,
  // whose sides swap at a quarter turn. W and H are set even when the answer is false.
  if (!IsLiveKind(kind_)) {
    W = document_.Image() ? document_.Image()->biWidth : 0;
    H = document_.Image() ? document_.Image()->biHeight : 0;
  } else if (binnedLive) {
    W = GetLiveImageWidth();
    H = GetLiveImageHeight();
  } else {
    const bool rot = IsRotated90();
    W = rot ? GetSourceFrameHeight() : GetSourceFrameWidth();
    H = rot ? GetSourceFrameWidth() : GetSourceFrameHeight();
  }
  return W > 0 && H > 0;
}

int CScopeView::HitTestRectHandles(QPoint p, const QRect& rect, const QRect& bounds, int liveToolType) const {
  // A live region that covers the whole image has nothing to move.
  bool coversAll = false;
  LiveRect region{};
  double W = 0, H = 0;
  if (liveToolType >= 0 && GetLiveToolRect(liveToolType, region)) {
    // Live regions are kept in unbinned frame pixels, hence the full frame as the limit.
    RectBounds(false, W, H);
    coversAll = W - (region.right - region.left) < FLT_EPSILON && H - (region.bottom - region.top) < FLT_EPSILON;
  }
  return ::HitTestRectHandles(p, rect, bounds, ScaleDpi(5), coversAll);
}

bool CScopeView::MoveRectInImage(double dx, double dy, LiveRect& r, bool binnedLive) const {
  double W = 0, H = 0;
  RectBounds(binnedLive, W, H);
  return MoveRectInBounds(dx, dy, r, W, H);
}

bool CScopeView::ResizeRectByHandle(double dx, double dy, int& handle, LiveRect& r, bool binnedLive) const {
  double W = 0, H = 0;
  RectBounds(binnedLive, W, H);
  return ::ResizeRectByHandle(dx, dy, handle, r, W, H);
}

bool CScopeView::ResizeRectByHandleMinSize(double dx, double dy, int handle, LiveRect& r, double minWidth) const {
  double W = 0, H = 0;
  RectBounds(false, W, H);
  return ::ResizeRectByHandleMinSize(dx, dy, handle, r, minWidth, W, H);
}

void CScopeView::MoveLinePoints(double dx, double dy, int which, double line[4]) const {
  double W = 0, H = 0;
  // The line is limited by the binned live image, unlike the live regions, which use the full
  // frame.
  RectBounds(true, W, H);
  ::MoveLinePoints(dx, dy, which, line, W, H);
}

bool CScopeView::HasUnsavedMeasurements() const {
  if (Env().astronomy || !(document_.Flags() & kMeasurementsModified)) return false;
  // An image that did not come from a file counts as unsaved once its measurements are modified. A
  // loaded one counts only while at least one layer remains.
  return !(document_.Flags() & kLoadedFromFile) || modules::LayerCount(this) >= 1;
}

// ---- status panes -------------------------------------------------------------------------------

QString CScopeView::StatusPaneText(uint32_t id) const {
  if (!document_.Image()) return QString();
  const QByteArray mul = LoText("ids_mul").toUtf8();
  switch (id) {
    case 149: return document_.Path();
    case 152:
      // Zoom 1/2 shows as 50%.
      return QString::asprintf("%s: %d%%", qUtf8Printable(LoText("ids_zoom")), MulDiv(zoomNum_, 100, zoomDen_));
    case 154:
      return QString::asprintf("%d %s %d", int(document_.Image()->biWidth), mul.constData(),
                               int(document_.Image()->biHeight));
    case 156: {
      if (!(flags_ & kHasSelection)) return QString();
      const QRect s = GetSelectionRect();
      return QString::asprintf("%s: %d %s %d", qUtf8Printable(LoText("ids_selection")), s.width(), mul.constData(),
                               s.height());
    }
    case 158: return ViewCalibrationText(document_.Calibration());
    case 283: return QString::asprintf("%s: %d", qUtf8Printable(LoText("ids_bpp")), int(document_.Image()->biBitCount));
    default: return QString();
  }
}

void CScopeView::OnUpdateStatusPanes() {
  CMFCStatusBarMoreClick* bar = g_mainFrame ? g_mainFrame->StatusBarEx() : nullptr;
  // The ruler pane is updated for live views as well, so it comes before the return that ends the
  // work for them.
  if (bar && frame_ && bar->Pane(31259)) bar->SetPaneText(31259, RulerMultiplierText(*frame_));
  if (!bar || IsLiveKind(kind_)) return;
  // Panes missing from the bar are skipped, so the bar may show any subset of the list.
  for (uint32_t id : kStatusPanes)
    if (bar->Pane(id)) bar->SetPaneText(id, StatusPaneText(id));
}

// ---- command rows ------------------------------------------------------------------------------

namespace {

bool UpdateResolutionRow(CScopeView& view, uint32_t id, core::CommandState& state) {
  return view.UpdateResolutionCommand(id, state.enabled);
}

bool RunResolutionRow(CScopeView& view, uint32_t id) { return view.OnResolutionCommand(id); }

// Both rows share the same two functions, which tell the commands apart by id. A new command here
// also needs a branch in UpdateResolutionCommand and OnResolutionCommand.
constexpr core::CommandRow<CScopeView> kResolutionCommands[] = {
    {cmd::kImageResolution, nullptr, UpdateResolutionRow, RunResolutionRow},
    {cmd::kImageDpi, nullptr, UpdateResolutionRow, RunResolutionRow},
};

}  // namespace

void RegisterViewResolutionCommands(core::ModuleRegistry& registry) { registry.AddCommands(kResolutionCommands); }
