// The grid over the view (automatic grid, guide lines, a division of the image), the guide-line
// drags of the rulers, and burning the grid into the view's image or a captured frame.
#include <QPainter>
#include <QScrollBar>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "app/core/MulDiv.h"
#include "app/core/LengthUnits.h"
#include "app/shell/Magnification.h"
#include "app/core/Profile.h"
#include "app/shell/Settings.h"
#include "app/widgets/Styles.h"
#include "app/core/CaptureSizes.h"
#include "app/view/DibFunctions.h"
#include "app/view/GridPresets.h"
#include "app/view/LiveRulerScale.h"
#include "app/view/RulerSteps.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/ExportRendering.h"
#include "app/view/UndoHistory.h"
#include "app/core/CommandIds.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Draws the grid over the view and writes the same lines into image pixels. gridMode_ decides what
// is shown: 1 is the automatic grid, 2 and 3 are the guide and division records kept in the
// document. Painters and burners share the spacing helpers, which work in image pixels; painting
// then applies the zoom, while burning uses the positions unscaled. A ruler drag lives in the
// guideDragging_, guideDragVertical_ and guideDragPoint_ members until DropGuideLine turns it into
// a change of the document's guide list. Burning into the document's own image must capture the
// undo base before the first pixel changes and record the step afterwards.
ViewSettings CurrentViewSettings() { return Env().profile ? ReadViewSettings(*Env().profile) : ViewSettings{}; }

// Settings are read again on each call, so a changed colour or style shows at the next paint. A
// gridStyle other than 1, 2 or 3 falls back to a solid line.
QPen GridPen() {
  const ViewSettings s = CurrentViewSettings();
  const Qt::PenStyle style = s.gridStyle == 1   ? Qt::DashLine
                             : s.gridStyle == 2 ? Qt::DotLine
                             : s.gridStyle == 3 ? Qt::DashDotLine
                                                : Qt::SolidLine;
  QPen pen(FromColorRef(COLORREF(s.clrGrid)), s.gridPixel, style);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

// Gate for all pixel writing here: DibDrawGridLine stores either three bytes or three 16-bit
// values per pixel, so any other layout must be refused. A null image is refused too.
bool CanBurn(const PackedDib* image) { return image && (image->biBitCount == 24 || IsHighBitColorDib(image)); }

// The unit record of the current length unit, or null for pixels.
const LengthUnitRecord* GridLengthUnit() {
  // Zero and negative indices mean pixels; the upper bound keeps the lookup inside lengthUnits. A
  // record whose ratio is not positive is dropped because AutoGridSpacing divides by it.
  if (currentLengthUnit <= 0 || currentLengthUnit >= kLengthUnitCount) return nullptr;
  const LengthUnitRecord& u = lengthUnits[currentLengthUnit];
  return u.ratio > 0 ? &u : nullptr;
}

// Image pixels between two lines of the automatic grid of a still view (0: nothing to draw).
double AutoGridSpacing(int32_t num, int32_t den, double calibration) {
  const LengthUnitRecord* unit = GridLengthUnit();
  if (calibration > 0 && unit) {
    int e = 0;
    // The step comes back in two parts, a mantissa m and, through the reference, a power of ten e.
    // With m = 5 and e = 1 the step is 50 units; at calibration 2 and ratio 4 that makes 50 * 2 /
    // 4 = 25 image pixels.
    const int m = ComputeRulerStep(num, den, calibration, 1, e, *unit);
    const double d = m * std::pow(10.0, e) * calibration / unit->ratio;
    return std::isfinite(d) && d > 0 ? d : 0;
  }
  // Without a calibration or a length unit the lines stand ten tick divisors apart: a divisor of
  // 10 gives a line every 100 image pixels.
  return double(RulerTickDivisor(num, den)) * 10;
}

}  // namespace

bool DibDrawGridLine(PackedDib* image, int position, bool vertical) {
  // Position 0 is refused just as in DrawOneGridLine, so division loops may start at k = 0 in both
  // paths. The result says whether pixels changed, which callers collect to decide on an undo
  // step.
  if (position <= 0 || !CanBurn(image)) return false;
  if (position >= (vertical ? image->biWidth : image->biHeight)) return false;
  const int c = CurrentViewSettings().clrGrid;
  // A COLORREF holds red in its low byte while the pixels store blue first: 0x00FF8000 becomes the
  // bytes FF, 80, 00.
  const uint8_t bgr[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
  const bool deep = image->biBitCount != 24;
  // Moves an 8-bit colour value to the top of the channel's real depth. A biBitCount of 48 gives a
  // shift of 8, turning 0xFF into 0xFF00; 36 would give 4 and 0xFF0.
  const int shift = deep ? image->biBitCount / 3 - 8 : 0;
  auto put = [&](uint8_t* row, int x) {
    if (!deep) {
      std::memcpy(row + size_t(x) * 3, bgr, 3);
      return;
    }
    for (int i = 0; i < 3; ++i) {
      // Deep pixels take six bytes whatever their significant bits, hence the stride of 6 and the
      // offset of 2 per channel. Copying with memcpy avoids any demand on the alignment of the row
      // pointer.
      const uint16_t v = uint16_t(bgr[i] << shift);
      std::memcpy(row + size_t(x) * 6 + size_t(i) * 2, &v, 2);
    }
  };
  if (vertical) {
    for (int y = 0; y < image->biHeight; ++y) put(image->Row(y), position);
  } else {
    uint8_t* row = image->Row(position);  // rows counted from the top
    for (int x = 0; x < image->biWidth; ++x) put(row, x);
  }
  return true;
}

// ---- geometry shared by the painters and the ruler operations ---------------------------------

int32_t CScopeView::GridZoomNum() const {
  // A live view takes its zoom from g_captureSizes, a still one from its own members. Both getters
  // replace values of 0 or less by 1, because callers divide by either number: painting by the
  // denominator, DropGuideLine by the numerator.
  if (!IsLiveKind(kind_)) return zoomNum_ > 0 ? zoomNum_ : 1;
  return g_captureSizes.zoomNumerator > 0 ? g_captureSizes.zoomNumerator : 1;
}

int32_t CScopeView::GridZoomDen() const {
  if (!IsLiveKind(kind_)) return zoomDen_ > 0 ? zoomDen_ : 1;
  return g_captureSizes.zoomDenominator > 0 ? g_captureSizes.zoomDenominator : 1;
}

// Extent in image pixels, not zoomed. It is 0 for a still view without an image, which ends the
// division loops at their first position.
int CScopeView::GridExtentWidth() const {
  return IsLiveKind(kind_) ? GetLiveImageWidth() : document_.Image() ? document_.Image()->biWidth : 0;
}

int CScopeView::GridExtentHeight() const {
  return IsLiveKind(kind_) ? GetLiveImageHeight() : document_.Image() ? document_.Image()->biHeight : 0;
}

// Image pixels between the lines of a division record; 0 when it draws nothing (a spacing of 0
// or less would never advance).
double CScopeView::DivisionSpacing(const GuideLine& g, double calibration) const {
  // Normally position itself holds the spacing. With flag 0x4 the spacing is a length that follows
  // the calibration instead, except in astronomy mode, where the flag is ignored.
  double s = g.position;
  if ((g.flags & 0x4) && !Env().astronomy) {
    if (!(calibration > DBL_EPSILON)) return 0;
    s = g.spacing * calibration;
    // Spacing 0.5 at calibration 40 gives 20 pixels and passes; at calibration 3 it gives 1.5 and
    // draws nothing. The negated test also turns away NaN.
    if (!(s >= 2 && s <= 32767)) return 0;
  }
  return s > 0 ? s : 0;
}

// Looks at one axis only, so a vertical line counts as inside however far the pointer is above or
// below the image. Both edges are excluded. DrawGridOverlay hides a dragged line by this test and
// DropGuideLine deletes by it.
bool CScopeView::InsideOnAxis(QPoint doc, bool vertical) const {
  const QRect r = GetImageRect();
  return vertical ? doc.x() > r.left() && doc.x() < r.left() + r.width()
                  : doc.y() > r.top() && doc.y() < r.top() + r.height();
}

// ---- painting ----------------------------------------------------------------------------------

namespace {

void DrawOneGridLine(QPainter& p, int position, bool vertical, const QRect& imageRect, int32_t num, int32_t den) {
  if (position <= 0) return;  // the line at 0 of a division never shows
  // Image position to zoomed offset: 150 at a zoom of 50/100 lands 75 pixels from the image's
  // edge. DropGuideLine makes the opposite conversion.
  const int offset = MulDiv(position, num, den);
  if (vertical) {
    const int x = imageRect.left() + offset;
    p.drawLine(x, imageRect.top(), x, imageRect.bottom());
  } else {
    const int y = imageRect.top() + offset;
    p.drawLine(imageRect.left(), y, imageRect.right(), y);
  }
}

}  // namespace

void CScopeView::DrawGridLines(QPainter& p, const QRect& imageRect) {
  if (!document_.Image()) return;
  const int32_t num = GridZoomNum(), den = GridZoomDen();
  const double z = double(num) / den;
  // The spacing is in image pixels, so the zoom turns it into the distance on the screen.
  const double step = AutoGridSpacing(num, den, document_.Calibration()) * z;
  // Lines closer than one pixel would cover the image completely. Written as a negation so that
  // NaN returns as well, since the loops below could not end properly on it.
  if (!(step >= 1)) return;
  p.save();
  p.setPen(GridPen());
  for (int k = 1;; ++k) {
    // Each line is computed from k instead of adding a rounded step, so errors do not pile up: a
    // step of 33.3 gives 33, 67, 100. Counting from 1 leaves the image's edge free.
    const int y = imageRect.top() + int(std::lround(k * step));
    if (y > imageRect.bottom()) break;
    p.drawLine(imageRect.left(), y, imageRect.right(), y);
  }
  for (int k = 1;; ++k) {
    const int x = imageRect.left() + int(std::lround(k * step));
    if (x > imageRect.right()) break;
    p.drawLine(x, imageRect.top(), x, imageRect.bottom());
  }
  p.restore();
}

// Uses the pen the caller has set. The point is already in the scrolled coordinates of imageRect,
// so no zoom is applied to it.
void CScopeView::DrawGuideLineXor(QPainter& p, const QRect& imageRect, QPoint doc, bool vertical) {
  p.save();
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  if (vertical) p.drawLine(doc.x(), imageRect.top(), doc.x(), imageRect.bottom());
  else p.drawLine(imageRect.left(), doc.y(), imageRect.right(), doc.y());
  p.restore();
}

void CScopeView::DrawGridOverlay(QPainter& p, const QRect& imageRect) {
  if (gridMode_ == 1) {
    if (IsLiveKind(kind_)) DrawLiveGrid(p, imageRect, GridPen(), Env().astronomy);
    else DrawGridLines(p, imageRect);
    return;
  }
  if (gridMode_ != 2 && gridMode_ != 3) return;
  // An empty list still goes on during a drag, otherwise the first guide line pulled from a ruler
  // would stay invisible until dropped.
  if (!guideDragging_ && document_.Guides().empty()) return;
  p.save();
  // Lets the image show through the gaps of dashed and dotted lines.
  p.setBackgroundMode(Qt::TransparentMode);
  p.setPen(GridPen());
  if (guideDragging_ && InsideOnAxis(guideDragPoint_, guideDragVertical_))
    DrawGuideLineXor(p, imageRect, guideDragPoint_, guideDragVertical_);
  const int32_t num = GridZoomNum(), den = GridZoomDen();
  // Extents are in image pixels because the loops below count image positions; DrawOneGridLine
  // applies the zoom to each.
  const int w = GridExtentWidth(), h = GridExtentHeight();
  for (const GuideLine& g : document_.Guides()) {
    if (!IsDivideRecord(g)) {
      DrawOneGridLine(p, g.position, g.flags & 0x1, imageRect, num, den);
      continue;
    }
    const double s = DivisionSpacing(g, document_.Calibration());
    if (s <= 0) continue;
    // A division draws both directions with the same spacing. Width 100 and spacing 33.3 give 0,
    // 33 and 67, and 100 ends the loop; the 0 is discarded by DrawOneGridLine.
    for (int k = 0;; ++k) {
      const int x = int(std::lround(k * s));
      if (x >= w) break;
      DrawOneGridLine(p, x, true, imageRect, num, den);
    }
    for (int k = 0;; ++k) {
      const int y = int(std::lround(k * s));
      if (y >= h) break;
      DrawOneGridLine(p, y, false, imageRect, num, den);
    }
  }
  p.restore();
}

// ---- burn-in -----------------------------------------------------------------------------------

bool CScopeView::MergeGridIntoImage() {
  if (!document_.Image()) return false;
  // Has to come before any line is written, while the image still holds the unmarked pixels that
  // undo returns to.
  EnsureUndoBaseImage(this, document_.Image());
  // The lines go where the screen shows them: image positions, not their zoomed offsets.
  const double s = AutoGridSpacing(GridZoomNum(), GridZoomDen(), document_.Calibration());
  if (!(s > 0)) return false;
  bool drawn = false;
  for (int k = 1;; ++k) {
    // Compared as 64-bit before narrowing, so a very large spacing ends the loop instead of
    // wrapping to a small column.
    const int64_t c = std::llround(k * s);
    if (c >= document_.Image()->biWidth) break;
    drawn |= DibDrawGridLine(document_.Image(), int(c), true);
  }
  for (int k = 1;; ++k) {
    const int64_t r = std::llround(k * s);
    if (r >= document_.Image()->biHeight) break;
    drawn |= DibDrawGridLine(document_.Image(), int(r), false);
  }
  // A spacing larger than both sides of the image draws nothing; no undo step is recorded then and
  // the image is not reported as edited.
  if (!drawn) return false;
  RecordUndoStep(this, LoText("ids_gridm"), document_.Image(), kUndoImageStep, 0);
  OnImageEdited(false);
  return true;
}

bool CScopeView::MergeGuideLinesIntoImage(PackedDib* image, CalibrationSizes scale) const {
  // Writes into whichever image the caller passes, the document's own or a captured frame, and
  // leaves undo to the caller. The result is true only if at least one line fell inside the image.
  if (document_.Guides().empty() || !CanBurn(image)) return false;
  bool drawn = false;
  for (const GuideLine& g : document_.Guides()) {
    if (!IsDivideRecord(g)) {
      drawn |= DibDrawGridLine(image, g.position, g.flags & 0x1);
      continue;
    }
    // The calibration is looked up for the given scale only where flag 0x4 needs it. Other
    // divisions get 0, which DivisionSpacing does not read for them.
    const double s = DivisionSpacing(g, (g.flags & 0x4) ? GetCurrentCalibration(scale) : 0);
    if (s <= 0) continue;
    for (int k = 0;; ++k) {
      const int64_t x = std::llround(k * s);
      if (x >= image->biWidth) break;
      drawn |= DibDrawGridLine(image, int(x), true);
    }
    for (int k = 0;; ++k) {
      const int64_t y = std::llround(k * s);
      if (y >= image->biHeight) break;
      drawn |= DibDrawGridLine(image, int(y), false);
    }
  }
  return drawn;
}

bool BurnGridIntoFrame(PackedDib* frame) {
  // The live image size must be known as well, since the steps below come from the live ruler.
  if (!CanBurn(frame) || GetLiveImageWidth() < 1 || GetLiveImageHeight() < 1) return false;
  const CaptureSizeRecord& c = g_captureSizes;
  const int32_t num = c.zoomNumerator > 0 ? c.zoomNumerator : 1, den = c.zoomDenominator > 0 ? c.zoomDenominator : 1;
  const bool pixels = LiveRulerInPixels(Env().astronomy);
  // Image pixels between lines on each axis: the live ruler's step, taken back through the zoom.
  double step[2];
  for (int axis = 0; axis < 2; ++axis) {
    if (pixels) {
      step[axis] = double(RulerTickDivisor(num, den)) * 10;
    } else {
      int e = 0;
      const int m = axis == 0 ? ComputeLiveRulerStepX(e) : ComputeLiveRulerStepY(e);
      const double length = m * std::pow(10.0, e);
      // The live scale answers in screen pixels, and the frame is not zoomed: 60 screen pixels at
      // zoom 50/100 are 60 * 100 / 50 = 120 frame pixels.
      step[axis] = (axis == 0 ? LiveLengthToScreenX(length, 0) : LiveLengthToScreenY(length, 0)) * den / num;
    }
  }
  bool drawn = false;
  // The axes are tested separately, so an unusable step on one still leaves the lines of the
  // other.
  if (std::isfinite(step[0]) && step[0] > 0)
    for (int k = 1;; ++k) {
      const int64_t x = std::llround(k * step[0]);
      if (x >= frame->biWidth) break;
      drawn |= DibDrawGridLine(frame, int(x), true);
    }
  if (std::isfinite(step[1]) && step[1] > 0)
    for (int k = 1;; ++k) {
      const int64_t y = std::llround(k * step[1]);
      if (y >= frame->biHeight) break;
      drawn |= DibDrawGridLine(frame, int(y), false);
    }
  return drawn;
}

void BurnInCapture(CScopeFrame* frame, PackedDib** slot, QByteArray* block, bool still) {
  CScopeView* view = frame ? frame->View() : nullptr;
  if (!view || !slot || !*slot) return;
  // Live captures take the view's measurements: as a block beside the image, or burnt in.
  if (!Env().astronomy && !still) {
    // Modes 1 and 2 deliver a separate block and leave the pixels alone; mode 0 burns the
    // measurements in. Without a profile, mode 1 applies.
    const int mode = Env().profile ? Env().profile->GetInt("Settings", "CaptureWithMeasurement", 1) : 1;
    const int bits = (*slot)->biBitCount;
    const bool deep = bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32;
    if (mode == 1 || mode == 2) {
      if (block) *block = BuildMeasurementBlock(view, mode == 1);
    } else if (mode == 0 && !deep && LayerSetObjectCount(view) > 0) {
      // On success the old image is freed and the slot takes over the new one, so callers must
      // read *slot again afterwards. A null result keeps the original image.
      if (PackedDib* burnt = view->BurnMeasurementsForExport(*slot, nullptr)) {
        PackedDib::Free(*slot);
        *slot = burnt;
      }
    }
  }
  // Applies to still and live captures alike and is off by default. It runs after the measurements
  // so that the grid goes into the image that finally stands in the slot.
  const bool withGrid = Env().profile && Env().profile->GetInt("Settings", "CaptureWithGrid", 0) != 0;
  if (!withGrid) return;
  if (view->GridMode() == 1) {
    BurnGridIntoFrame(*slot);
  } else if (view->GridMode() == 2 || view->GridMode() == 3) {
    const auto pair = still ? frame->GetStillCalibrationScaleSizes() : frame->GetCalibrationScaleSizes();
    view->MergeGuideLinesIntoImage(*slot, {pair.first, pair.second});
  }
}

// ---- Merge to Image ------------------------------------------------------------------------------

bool CScopeView::CanMergeGridToImage() const {
  // An empty guide list disables the command in modes 2 and 3, while mode 1 needs no guides.
  if (!CanEditImage() || !CanBurn(document_.Image())) return false;
  return gridMode_ == 1 || ((gridMode_ == 2 || gridMode_ == 3) && !document_.Guides().empty());
}

void CScopeView::OnMergeGridToImage() {
  if (!CanEditImage() || !CanBurn(document_.Image())) return;
  // MergeGridIntoImage does its own undo bookkeeping, so this branch returns at once; the guide
  // branch below has to do the same steps itself.
  if (gridMode_ == 1) {
    MergeGridIntoImage();
    return;
  }
  if (gridMode_ != 2 && gridMode_ != 3) return;
  EnsureUndoBaseImage(this, document_.Image());
  if (!MergeGuideLinesIntoImage(document_.Image(), {1, 1})) return;
  RecordUndoStep(this, LoText("ids_gridm"), document_.Image(), kUndoImageStep, 0);
  OnImageEdited(false);
}

bool CScopeView::OnGridCommand(uint32_t id) {
  // The result says whether the id belongs here, not whether anything was merged.
  if (id != cmd::kGridMergeToImage) return false;
  OnMergeGridToImage();
  return true;
}

bool CScopeView::GridCommandState(uint32_t id, CommandState& s) const {
  if (id != cmd::kGridMergeToImage) return false;
  s = {CanMergeGridToImage(), false};
  return true;
}

// ---- ruler operations ------------------------------------------------------------------------

namespace {

// The shown guide lines of one orientation: list indices of the non-division records below the
// extent.
std::vector<size_t> ShownLines(const std::vector<GuideLine>& lines, bool vertical, int extent) {
  // Returns indices into the full list, in list order and not sorted by position. For a vertical
  // line, a division, a horizontal line and another vertical one, asking for vertical gives 0 and
  // 3.
  std::vector<size_t> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const GuideLine& g = lines[i];
    if (IsDivideRecord(g) || bool(g.flags & 0x1) != vertical) continue;
    if (g.position < extent) out.push_back(i);
  }
  return out;
}

}  // namespace

bool CScopeView::GetVerticalGuideLinesScreenX(std::vector<int>& xs) const {
  xs.clear();
  bool any = false;
  // The result depends on whether a vertical guide exists at all, so it can be true with xs empty
  // when all of them lie beyond the extent.
  for (const GuideLine& g : document_.Guides()) any |= !IsDivideRecord(g) && (g.flags & 0x1);
  if (!any) return false;
  const QRect r = GetImageRect();
  const int scroll = horizontalScrollBar()->value();
  for (size_t i : ShownLines(document_.Guides(), true, GridExtentWidth())) {
    // Goes from image position through zoom and image origin, minus the scroll offset, to viewport
    // coordinates, and then to the screen. Entries keep the order of ShownLines, so an index into
    // xs can be given to HitTestGuideLine.
    const int x = MulDiv(document_.Guides()[i].position, GridZoomNum(), GridZoomDen()) + r.left() - scroll;
    xs.push_back(viewport()->mapToGlobal(QPoint(x, 0)).x());
  }
  return true;
}

bool CScopeView::GetHorizontalGuideLinesScreenY(std::vector<int>& ys) const {
  ys.clear();
  bool any = false;
  // Same rule as for vertical lines: true as soon as one horizontal guide exists, shown or not.
  for (const GuideLine& g : document_.Guides()) any |= !IsDivideRecord(g) && !(g.flags & 0x1);
  if (!any) return false;
  const QRect r = GetImageRect();
  const int scroll = verticalScrollBar()->value();
  for (size_t i : ShownLines(document_.Guides(), false, GridExtentHeight())) {
    const int y = MulDiv(document_.Guides()[i].position, GridZoomNum(), GridZoomDen()) + r.top() - scroll;
    ys.push_back(viewport()->mapToGlobal(QPoint(0, y)).y());
  }
  return true;
}

int CScopeView::HitTestGuideLine(int n, bool vertical) const {
  // Translates the n-th shown line into its index in the whole guide list, the one DropGuideLine
  // expects. A negative n passes through unchanged; one past the end gives -1.
  if (n < 0) return n;
  const std::vector<size_t> shown =
      ShownLines(document_.Guides(), vertical, vertical ? GridExtentWidth() : GridExtentHeight());
  return size_t(n) < shown.size() ? int(shown[size_t(n)]) : -1;
}

// Qt cannot draw XOR onto a widget: the dragged line is painted by the buffered painter.
void CScopeView::BeginGuideLineDrag(QPoint screen, bool vertical) {
  guideDragging_ = true;
  guideDragVertical_ = vertical;
  // Kept in scrolled coordinates, the same that GetImageRect uses, so it can be compared and
  // painted without further conversion.
  guideDragPoint_ = viewport()->mapFromGlobal(screen) + ScrollPosition();
  viewport()->update();
}

void CScopeView::DragGuideLine(QPoint, QPoint newScreen, bool vertical) {
  // The old point is not needed because the whole viewport is repainted instead of erasing the
  // previous line.
  guideDragging_ = true;
  guideDragVertical_ = vertical;
  guideDragPoint_ = viewport()->mapFromGlobal(newScreen) + ScrollPosition();
  viewport()->update();
}

void CScopeView::DropGuideLine(QPoint screen, int index, bool vertical) {
  guideDragging_ = false;
  const QPoint doc = viewport()->mapFromGlobal(screen) + ScrollPosition();
  const QRect r = GetImageRect();
  // Undoes the zoom: 75 pixels from the image's edge at 50/100 is image position 150.
  int p = vertical ? MulDiv(doc.x() - r.left(), GridZoomDen(), GridZoomNum())
                   : MulDiv(doc.y() - r.top(), GridZoomDen(), GridZoomNum());
  // With a region active, the pointer's position counts from the region's corner, so its origin is
  // added. A rotation by 90 degrees swaps the axes: a vertical line then takes regionY and a
  // horizontal one regionX.
  if (IsLiveKind(kind_) && g_captureSizes.regionActive) {
    const bool swap = IsRotated90();
    p += (vertical != swap) ? g_captureSizes.regionX : g_captureSizes.regionY;
  }
  const bool inside = InsideOnAxis(doc, vertical);
  std::vector<GuideLine> lines = document_.Guides();
  // A negative index means a new line, which is simply forgotten when dropped outside. An existing
  // line moves when dropped inside and is removed when dropped outside.
  if (index < 0) {
    if (inside) lines.push_back({vertical ? 1u : 0u, p, 0});
  } else if (size_t(index) < lines.size()) {
    if (inside) lines[size_t(index)].position = p;
    else lines.erase(lines.begin() + index);
  }
  document_.SetGuides(std::move(lines));
  SaveGridLines();
  viewport()->update();
}
