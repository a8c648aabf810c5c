/*
 * These functions paint the marks that lie over a live image: region frames with handles and
 * labels, the picked focus cell, auto-focus texts and the pipette readout. The free functions
 * choose texts and colours and work out positions, while the CScopeView methods ask the frame what
 * the current source supports and then paint with their help. MarkFocusCell stores a cell and its
 * time, which FocusCellShown and DrawFocusCell read on later repaints. Code that changes the
 * painter saves and restores it, so one overlay's pen or font does not reach the next.
 */
#include "app/view/LiveOverlays.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/core/MulDiv.h"
#include "app/core/Dpi.h"
#include "app/core/CaptureSizes.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"
#include "app/view/SourceLifeCycle.h"
#include "app/view/ViewEnv.h"
#include "platform/lokyra/Lokyra.h"
#include "platform/win/Clock.h"
#include "sdk/include/ICam.h"
#include "sdk/usb/AfEngine.h"

namespace {

const QColor kOverlayRed(255, 0, 0);


}  // namespace

QString RegionLabel(int type) {
  // The texts are loaded at the first call and kept. Types 4 and 5 have none, which makes
  // DrawRegionFrame leave the label out.
  static const QString labels[7] = {LoText("ids_exposure"), LoText("ids_whitebalance"), LoText("ids_roi"),
                                    LoText("ids_blackbalance"), QString(), QString(), LoText("ids_focus")};
  return type >= 0 && type < 7 ? labels[type] : QString();
}

QColor RegionColour(int type) {
  switch (type) {
    case CScopeView::kWhiteBalanceRegion: return QColor(255, 0, 0);
    case CScopeView::kBlackBalanceRegion: return QColor(255, 0, 128);
    case CScopeView::kExposureRegion: return QColor(0, 255, 0);
    case CScopeView::kGreyRegion: return QColor(255, 128, 128);
    // The region of interest and the focus region have no case of their own and come out blue.
    default: return QColor(0, 0, 255);
  }
}

// The same number means different things in the two tables: state 3 is "ids_tooclose" in A but
// "ids_afdefocus" in B. State 0 and numbers outside the table give an empty text.
QString AfStateText(bool tableA, int state) {
  const char* key = nullptr;
  if (tableA) {
    static const char* a[9] = {nullptr, "ids_affocused", "ids_afdefocus", "ids_tooclose", "ids_toofar",
                               "ids_affocusing", "ids_affocusing", "ids_affocusing", "ids_affocusing"};
    if (state >= 0 && state < 9) key = a[state];
  } else {
    static const char* b[6] = {nullptr, "ids_affocused", "ids_affocusing", "ids_afdefocus", "ids_up", "ids_down"};
    if (state >= 0 && state < 6) key = b[state];
  }
  return key ? LoText(key) : QString();
}

void DrawRegionFrame(QPainter& p, const QRect& clip, const QColor& colour, const QString& label, int left, int top,
                     int right, int bottom) {
  right = std::min(right, clip.left() + clip.width() - 1);
  bottom = std::min(bottom, clip.top() + clip.height() - 1);
  left = std::max(left, clip.left());
  top = std::max(top, clip.top());
  p.save();
  p.setPen(QPen(colour, 1, Qt::SolidLine));
  p.setBrush(Qt::NoBrush);
  // A one-pixel pen draws a rectangle one pixel wider than its width, so the size is reduced by
  // one. From left 10 to right 20 the QRect is 11 wide, becomes 10, and its lines fall on 10 and
  // 20.
  p.drawRect(QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(0, 0, -1, -1));
  const int h = HandleHalf();
  const int mx = left + (right - left) / 2, my = top + (bottom - top) / 2;
  const QPoint pts[8] = {{left, top}, {mx, top}, {right, top}, {right, my},
                         {right, bottom}, {mx, bottom}, {left, bottom}, {left, my}};
  // The handles invert what lies under them, so they show on dark and bright images alike; the
  // pen's white has no effect in this mode. Normal composition must be back before the label, or
  // its text would be inverted too.
  p.setCompositionMode(QPainter::RasterOp_NotDestination);
  p.setPen(QPen(Qt::white, 1));
  for (const QPoint& c : pts) p.drawRect(QRect(c.x() - h, c.y() - h, 2 * h, 2 * h));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!label.isEmpty()) {
    p.setPen(colour);
    p.setFont(QApplication::font());
    // The box reaches from y 0 down to the frame's top and the text is bottom-aligned, so the
    // label stands on the frame. The extra width gives room to a label longer than a narrow frame.
    p.drawText(QRect(QPoint(left, 0), QPoint(right + ScaleDpi(512), top)), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
               label);
  }
  p.restore();
}

int FocusCellFromPoint(int x, int y, int liveWidth, int liveHeight, int columns, int rows) {
  if (columns < 1 || rows < 1) return -1;
  const int cw = liveWidth / columns, ch = liveHeight / rows;
  // A live image smaller than the grid would give a cell size of 0 and a division by zero below.
  if (cw < 1 || ch < 1) return -1;
  // Integer cell sizes leave a few pixels over at the far edge, and the clamp gives them to the
  // last cell. With width 1000 and 3 columns a cell is 333 wide; x = 999 gives 3 and is clamped to
  // column 2.
  const int column = std::clamp(x / cw, 0, columns - 1), row = std::clamp(y / ch, 0, rows - 1);
  return row * columns + column;
}

QRect PlacePipetteReadout(QPoint anchor, QSize text, const QRect& ir) {
  const int gap = ScaleDpi(8);
  QRect r(QPoint(anchor.x() + gap, anchor.y() - text.height() / 2), text);
  if (r.bottom() > ir.bottom()) r.moveBottom(ir.bottom());
  else if (r.top() < ir.top()) r.moveTop(ir.top());
  // With a gap of 8, anchor x 100 and a text 50 wide, the readout spans 108 to 157. If the image
  // ends at 140, it moves to 43 to 92, the same gap on the other side.
  if (r.right() > ir.right()) r.moveRight(anchor.x() - gap);
  return r;
}

// ---- the view's overlays ----------------------------------------------------------------------

QString CScopeView::FormatFocusLabel() const {
  const QString label = RegionLabel(kFocusRegion);
  QString state;
  ICam* cam = frame_ ? frame_->LiveCamera() : nullptr;
  AfState af{};
  // The state text is added only in modes 2 and 3; a failed query leaves it empty and the label
  // goes without it.
  if (cam && SUCCEEDED(cam->get_AFState(&af)) && (af.mode == 2 || af.mode == 3)) state = AfStateText(true, int(af.status));
  const unsigned lum = focusLuminance_;
  // A luminance of zero means no figures to show and also must not be divided by. A sum of 12000
  // with luminance 120 reads "FV = 100, Lum = 120".
  const unsigned fv = lum ? unsigned(focusSum_ / lum) : 0;
  if (!state.isEmpty())
    return lum ? QString::asprintf("%s: %s, FV = %u, Lum = %u", qUtf8Printable(label), qUtf8Printable(state), fv, lum)
               : QString("%1: %2").arg(label, state);
  return lum ? QString::asprintf("%s: FV = %u, Lum = %u", qUtf8Printable(label), fv, lum) : label;
}

void CScopeView::DrawLiveRegions(QPainter& p, QPoint origin) {
  if (!frame_) return;
  const QRect clip = GetImageRect();
  auto frameOf = [&](int type, const QString& label) {
    QRect r;
    // A region without a screen rectangle is skipped, so callers below need not ask first.
    if (!GetLiveToolScreenRect(type, r)) return;
    r.translate(origin);
    DrawRegionFrame(p, clip, RegionColour(type), label, r.left(), r.top(), r.right(), r.bottom());
  };
  if (ICam* cam = frame_->LiveCamera()) {
    unsigned long long flags = 0;
    // A failed query counts as not mono, so the white-balance frame is still drawn.
    const bool mono = SUCCEEDED(cam->get_ModelFlags(&flags)) && (flags & 0x10);
    if (!mono) frameOf(kWhiteBalanceRegion, RegionLabel(kWhiteBalanceRegion));
    frameOf(kBlackBalanceRegion, RegionLabel(kBlackBalanceRegion));
    frameOf(kExposureRegion, RegionLabel(kExposureRegion));
    frameOf(kFocusRegion, FormatFocusLabel());
  } else if (frame_->IsFbsFamily() || frame_->IsSamFamily() ||
             (frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2)) {
    frameOf(kWhiteBalanceRegion, RegionLabel(kWhiteBalanceRegion));
    if (frame_->IsSamFamily()) frameOf(kExposureRegion, RegionLabel(kExposureRegion));
  }
  QRect roi;
  // The size in the label comes from GetLiveRoiRect, while the frame is placed by the region's
  // screen rectangle.
  if (LiveRegionShown(kRoiRegion) && frame_->GetLiveRoiRect(roi))
    frameOf(kRoiRegion, QString::asprintf("%s (%u%s%u)", qUtf8Printable(RegionLabel(kRoiRegion)), unsigned(roi.width()),
                                          qUtf8Printable(LoText("ids_mul")), unsigned(roi.height())));
  QString grey;
  if (greyCalibration_ && FormatGreyCalibrationText(grey)) frameOf(kGreyRegion, grey);
}

// A negative index, such as FocusCellFromPoint gives for an empty grid, hides the cell.
void CScopeView::MarkFocusCell(int index) {
  focusCell_ = index;
  focusCellTick_ = win::DefaultClock().NowMs();
  viewport()->update();
}

bool CScopeView::FocusCellShown() const {
  // At 2999 ms the cell still shows, at 3000 it does not; it leaves the screen with the next
  // repaint after that.
  return focusCell_ >= 0 && win::DefaultClock().NowMs() - focusCellTick_ < kFocusCellShowMs;
}

void CScopeView::DrawFocusCell(QPainter& p, const QRect& imageRect) {
  if (!frame_ || !FocusCellShown()) return;
  const int columns = frame_->ZoneColumns(), rows = frame_->ZoneRows();
  if (columns < 1 || rows < 1) return;
  const bool his = frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2;
  if (!frame_->LiveCamera() && !(his && (frame_->DeviceGeneration() >= 40 || frame_->HasExtraLiveRegion()))) return;
  const int cw = GetLiveImageWidth() / columns, ch = GetLiveImageHeight() / rows;
  // Undoes the row * columns + column of FocusCellFromPoint: index 5 in 3 columns is row 1, column
  // 2. The grid must have the same columns as when the cell was picked.
  const int col = focusCell_ % columns, row = focusCell_ / columns;
  const int num = g_captureSizes.zoomNumerator, den = std::max(1, g_captureSizes.zoomDenominator);
  // The far edges are the scaled start of the next cell less one, so rounding leaves no gap
  // between neighbours. At zoom 1/2 with cells 300 wide, column 2 runs from 300 to 449.
  const QRect cell(QPoint(imageRect.left() + MulDiv(int64_t(col) * cw, num, den), imageRect.top() + MulDiv(int64_t(row) * ch, num, den)),
                   QPoint(imageRect.left() + MulDiv(int64_t(col + 1) * cw, num, den) - 1,
                          imageRect.top() + MulDiv(int64_t(row + 1) * ch, num, den) - 1));
  p.save();
  p.setPen(QPen(kOverlayRed, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(cell);
  p.setFont(QApplication::font());
  const QString text = LoText("ids_farea");
  // Cells of the first row have no room above them inside the image, so their text goes inside the
  // cell.
  if (row > 0)
    p.drawText(QRect(QPoint(cell.left(), 0), QPoint(cell.left() + ScaleDpi(512), cell.top())),
               Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, text);
  else
    p.drawText(QRect(cell.left(), cell.top(), ScaleDpi(512), cell.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  p.restore();
}

void CScopeView::DrawAfStateText(QPainter& p, const QRect& rect) {
  if (!frame_) return;
  const bool his = frame_->LiveSourceKind() == 3 && frame_->LiveSourceSubKind() == 2;
  if (!(his && (frame_->DeviceGeneration() >= 40 || frame_->HasExtraLiveRegion()))) return;
  // Without a viewOverlayValue callback the state is 0, which has no text, and nothing is drawn.
  const QString text = AfStateText(frame_->HasExtraLiveRegion(), TheCameraPane().viewOverlayValue ? TheCameraPane().viewOverlayValue() : 0);
  if (text.isEmpty()) return;
  p.save();
  p.setPen(kOverlayRed);
  p.setFont(QApplication::font("QToolTip"));
  p.drawText(rect.adjusted(0, ScaleDpi(10), -ScaleDpi(10), 0), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text);
  p.restore();
}

bool CScopeView::DrawPipetteReadout(QPainter& p, const QRect& imageRect) {
  QString text;
  if (mousePoint_.x() < 0 || !GetPipetteText(mousePoint_, text) || text.isEmpty()) return false;
  // The text is looked up at the mouse point as stored, but the readout is placed with the scroll
  // offset added.
  const QPoint anchor = mousePoint_ + ScrollPosition();
  const QString shown = QString(text).replace("\r\n", "\n");
  p.save();
  // The font has to be set before measuring, so that the size fits the text as drawn.
  p.setFont(QApplication::font());
  const QSize size = p.fontMetrics().boundingRect(QRect(0, 0, 4096, 4096), Qt::AlignLeft, shown).size();
  const QRect r = PlacePipetteReadout(anchor, size, imageRect);
  p.setPen(kOverlayRed);
  p.drawText(r, Qt::AlignLeft | Qt::AlignTop, shown);
  p.restore();
  return true;
}
