/*
 * Draws sample curves over a movable view window and turns mouse and wheel input into changes of
 * that window. SetData copies the samples and sets the axis limits; zooming, panning and scrolling
 * then move x0_, x1_, y0_ and y1_ within those limits. Painting and image export share Draw, which
 * maps data to pixels through the view and plot_. A change of size must therefore refresh plot_
 * first and the tick steps after it, since the steps follow from the plot's pixels and the view's
 * span. The free functions at the end accept a null graph and forward to the interface.
 */
#include "app/browse/Graph.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "app/core/MulDiv.h"
#include "app/core/Dpi.h"
#include "platform/florix/Florix.h"
#include "platform/lokyra/Lokyra.h"

// Computes c, a hundred times the pixels per unit as they would be at 96 DPI, and looks up a step
// for it. At 96 DPI, 500 pixels over 255 units give c = 196, which falls under the 200 entry: step
// 50, about 98 pixels between ticks. No units gives -1, which callers treat as "no ticks".
int ChooseTickStep(int pixels, int units) {
  if (units <= 0) return -1;
  const int64_t c = int64_t(MulDiv(100, 96, ScreenDpi())) * pixels / units;
  static constexpr struct {
    int64_t atMost;
    int step;
  } kSteps[] = {{1, 10000}, {2, 5000}, {5, 2000},   {10, 1000}, {20, 500}, {50, 200},
                {100, 100}, {200, 50}, {500, 20},   {1000, 10}, {2000, 5}, {5000, 2}};
  // The limits ascend, so the first match is the coarsest step that applies; above 50 pixels per
  // unit the step is 1.
  for (const auto& s : kSteps)
    if (c <= s.atMost) return s.step;
  return 1;
}

// Makes two passes, because the deviation needs the finished mean. It divides by count, not count
// - 1: samples 2 and 4 give mean 3 and deviation 1. Without samples the result keeps its start
// values, maximum 0 and minimum INT32_MAX.
SampleStats ComputeSampleStats(const int32_t* values, int count) {
  SampleStats s{0, uint32_t(INT32_MAX), 0, 0};
  if (!values || count <= 0) return s;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    s.maximum = std::max(s.maximum, uint32_t(values[i]));
    s.minimum = std::min(s.minimum, uint32_t(values[i]));
    sum += values[i];
  }
  s.mean = sum / count;
  double sq = 0;
  for (int i = 0; i < count; ++i) sq += (values[i] - s.mean) * (values[i] - s.mean);
  s.deviation = std::sqrt(sq / count);
  return s;
}

// The sample buffers get their full size here, so SetData can copy up to kMaxSamples values
// without reallocating. lineHeight_ must be known before UpdateLabelHeight uses it. The plot area
// stays empty until Attach or a resize computes it.
CGraphImpl::CGraphImpl(bool showStatistics)
    : marginL_(ScaleDpi(2)),
      marginT_(ScaleDpi(2)),
      marginR_(ScaleDpi(2)),
      marginB_(ScaleDpi(2)),
      spacing_(ScaleDpi(5)),
      labelSpacing_(ScaleDpi(5)),
      stats_(showStatistics),
      red_(kMaxSamples),
      green_(kMaxSamples),
      blue_(kMaxSamples),
      lum_(kMaxSamples) {
  font_ = QApplication::font("QMenu");
  font_.setWeight(QFont::Normal);
  const QFontMetrics fm(font_);
  lineHeight_ = fm.height() + fm.leading();
  labelWidth_ = std::max(fm.horizontalAdvance("65535") + ScaleDpi(8), 3 * fm.averageCharWidth() + 2);
  UpdateLabelHeight();
  // Moves must arrive without a pressed button too, or the open-hand cursor would not appear on
  // hovering.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // Qt then skips erasing the background, so paintEvent has to cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CGraphImpl::~CGraphImpl() = default;

// Reserves one line for the tick labels and, with statistics on, a second line and a gap. plot_
// depends on this height and has to be recomputed after it changes.
void CGraphImpl::UpdateLabelHeight() {
  labelHeight_ = lineHeight_ + 4;
  if (stats_) labelHeight_ += ScaleDpi(8) + lineHeight_;
}

// Uses the placeholder's layout if it has one, else gives it one without margins. Adding the chart
// to the layout makes it a child of the placeholder, which then deletes it along with itself.
void CGraphImpl::Attach(QWidget* placeholder) {
  if (!placeholder) return;
  QLayout* layout = placeholder->layout();
  if (!layout) {
    layout = new QVBoxLayout(placeholder);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(this);
  show();
  UpdatePlotRect();
}

// Draw derives the axes from the same margins on its own, so a change here needs the same change
// there. The far edges are left + width and top + height, not QRect's right() and bottom(), which
// are one less. In a tiny widget the size can be negative.
void CGraphImpl::UpdatePlotRect() {
  const int l = labelWidth_ + marginL_, t = marginT_ + 2 * spacing_;
  const int r = width() - (2 * spacing_ + marginR_), b = height() - (labelHeight_ + marginB_);
  plot_ = QRect(l, t, r - l, b - t);
}

// A step of -1 marks a plot too small or a view without extent: Draw then leaves out the grid, and
// CanZoomIn and CanZoomOut answer false.
void CGraphImpl::UpdateTickSteps() {
  if (plot_.width() > 4 && plot_.height() > 4 && x0_ < x1_ && y0_ < y1_) {
    stepX_ = ChooseTickStep(plot_.width(), x1_ - x0_);
    stepY_ = ChooseTickStep(plot_.height(), y1_ - y0_);
  } else {
    stepX_ = stepY_ = -1;
  }
}

bool CGraphImpl::SetData(const int32_t* red, const int32_t* green, const int32_t* blue, const int32_t* luminance,
                         int count, int maximum, int position1, int position2) {
  // Bad arguments are refused before anything changes, so the previous data stays on show.
  if (count > kMaxSamples || count < 0) return false;
  if (count > 0 && (!red || !green || !blue || !luminance)) return false;
  const int oldCount = count_, oldMax = yMax_;
  count_ = count;
  // A maximum of 0 means "keep the present top".
  if (maximum != 0) yMax_ = maximum;
  if (count > 0) {
    p1_ = position1;
    p2_ = position2;
    std::memcpy(red_.data(), red, size_t(count) * 4);
    std::memcpy(green_.data(), green, size_t(count) * 4);
    std::memcpy(blue_.data(), blue, size_t(count) * 4);
    std::memcpy(lum_.data(), luminance, size_t(count) * 4);
  }
  // New samples with the same count and top keep the user's zoom and pan. The false returned here
  // still means that the data was taken.
  if (count == oldCount && yMax_ == oldMax) {
    update();
    return false;
  }
  x0_ = 0;
  x1_ = count - 1;
  xMax_ = count - 1;
  y1_ = yMax_;
  // A lower maximum can leave the kept bottom above the new top.
  if (y0_ >= y1_) y0_ = yMin_;
  UpdateTickSteps();
  update();
  return true;
}

void CGraphImpl::ResetZoom() {
  x0_ = 0;
  x1_ = xMax_;
  y0_ = yMin_;
  y1_ = yMax_;
  UpdateTickSteps();
  update();
}

// Orders the ends, widens a range below 1% of the axis, then shifts it back inside. With xMax_
// 1000, 500 to 504 grows by 3 on either side to 497 to 507. The shifts keep the width, so the
// range passed in must not be wider than the axis.
void CGraphImpl::ClampRangeX(int& lo, int& hi) const {
  if (lo > hi) std::swap(lo, hi);
  const int minimum = xMax_ / 100;
  if (hi - lo < minimum) {
    const int grow = (minimum - (hi - lo)) / 2;
    lo -= grow;
    hi += grow;
  }
  // Subtracting the negative lo moves hi right by the same amount: -5 to 20 becomes 0 to 25.
  if (lo < 0) hi -= lo, lo = 0;
  if (hi > xMax_) lo -= hi - xMax_, hi = xMax_;
}

void CGraphImpl::ClampRangeY(int& lo, int& hi) const {
  if (lo > hi) std::swap(lo, hi);
  const int minimum = (yMax_ - yMin_) / 100;
  if (hi - lo < minimum) {
    const int grow = (minimum - (hi - lo)) / 2;
    lo -= grow;
    hi += grow;
  }
  if (lo < yMin_) hi += yMin_ - lo, lo = yMin_;
  if (hi > yMax_) lo -= hi - yMax_, hi = yMax_;
}

// Moves both ends a quarter of the way to the middle, leaving about three quarters of the span: 0
// to 1000 becomes 125 to 875. Once an end is less than 4 units from the middle, the integer
// division yields 0 and it stays put.
void CGraphImpl::ComputeZoomInX(int& lo, int& hi) const {
  const int mid = (lo + hi) / 2;
  lo += (mid - lo) / 4;
  hi -= (hi - mid) / 4;
  ClampRangeX(lo, hi);
}

void CGraphImpl::ComputeZoomInY(int& lo, int& hi) const {
  const int mid = (lo + hi) / 2;
  lo += (mid - lo) / 4;
  hi -= (hi - mid) / 4;
  ClampRangeY(lo, hi);
}

// An unchanged range means the zoom limit is reached; the result is then false and nothing is
// repainted.
bool CGraphImpl::ZoomIn(bool xAxis) {
  int lo = xAxis ? x0_ : y0_, hi = xAxis ? x1_ : y1_;
  if (xAxis) ComputeZoomInX(lo, hi);
  else ComputeZoomInY(lo, hi);
  if (lo == (xAxis ? x0_ : y0_) && hi == (xAxis ? x1_ : y1_)) return false;
  (xAxis ? x0_ : y0_) = lo;
  (xAxis ? x1_ : y1_) = hi;
  UpdateTickSteps();
  update();
  return true;
}

// Widens the X span by about a quarter and the Y span by about a half, shared between the two
// ends. With xMax_ 1000, a view of 125 to 875 has q = 187 and m = 93, giving 32 to 968.
void CGraphImpl::ZoomOut(bool xAxis) {
  if (xAxis) {
    int q = (x1_ - x0_) / 4;
    if ((x1_ - x0_) + q > xMax_) q = xMax_ - (x1_ - x0_);
    // At least 1, so that a very narrow view still grows.
    const int m = std::max(q, 2) / 2;
    int lo = std::max(x0_ - m, 0), hi = std::min(x1_ + m, xMax_);
    ClampRangeX(lo, hi);
    x0_ = lo, x1_ = hi;
  } else {
    int q = (y1_ - y0_) / 2;
    if ((y1_ - y0_) + q > yMax_ - yMin_) q = (yMax_ - yMin_) - (y1_ - y0_);
    const int m = std::max(q, 2) / 2;
    int lo = std::max(y0_ - m, yMin_), hi = std::min(y1_ + m, yMax_);
    ClampRangeY(lo, hi);
    y0_ = lo, y1_ = hi;
  }
  UpdateTickSteps();
  update();
}

// Tries the same computation as ZoomIn on copies, so the two agree on when the limit is reached.
bool CGraphImpl::CanZoomIn(bool xAxis) const {
  if (xMax_ <= 0 || stepX_ <= 0 || stepY_ <= 0) return false;
  int lo = xAxis ? x0_ : y0_, hi = xAxis ? x1_ : y1_;
  if (xAxis) ComputeZoomInX(lo, hi);
  else ComputeZoomInY(lo, hi);
  return lo != (xAxis ? x0_ : y0_) || hi != (xAxis ? x1_ : y1_);
}

bool CGraphImpl::CanZoomOut(bool xAxis) const {
  if (stepX_ < 1 || stepY_ < 1) return false;
  return xAxis ? (x0_ > 0 || x1_ < xMax_) : (y0_ > 0 || y1_ < yMax_);
}

void CGraphImpl::ShowStatistics(bool on) {
  stats_ = on;
  UpdateLabelHeight();
  UpdatePlotRect();
  update();
}

// Keeps the low 16 bits of the stored values; samples that came in through SetGraphRgb16 fit. The
// vector is not cleared first.
void CGraphImpl::GetSamples(std::vector<GraphSample>& samples, int& maximum, QPoint& positions) const {
  for (int i = 0; i < count_; ++i)
    samples.push_back({uint16_t(red_[size_t(i)]), uint16_t(green_[size_t(i)]), uint16_t(blue_[size_t(i)])});
  maximum = yMax_;
  positions = QPoint(p1_, p2_);
}

// Works from the view saved at the press and the whole distance since then, so rounding does not
// add up over many moves. With a 500-pixel plot showing 100 to 350, a drag of 100 pixels to the
// right gives ux = 50 and the view 50 to 300. At a limit one end is pinned and the other follows
// from the saved span, so panning does not alter the zoom.
void CGraphImpl::PanByDrag() {
  const int dx = dragNow_.x() - dragStart_.x(), dy = dragNow_.y() - dragStart_.y();
  if ((dx == 0 && dy == 0) || plot_.width() <= 0 || plot_.height() <= 0) return;
  const View s = dragView_;
  const int ux = int(int64_t(dx) * (s.x1 - s.x0) / plot_.width());
  const int uy = int(int64_t(dy) * (s.y1 - s.y0) / plot_.height());
  if (ux > 0) {
    x0_ = std::max(s.x0 - ux, 0);
    x1_ = x0_ + (s.x1 - s.x0);
  } else if (ux < 0) {
    x1_ = std::min(s.x1 - ux, xMax_);
    x0_ = x1_ - (s.x1 - s.x0);
  }
  // Screen y grows downwards, so a drag down brings higher values into view.
  if (uy > 0) {
    y1_ = std::min(s.y1 + uy, yMax_);
    y0_ = y1_ - (s.y1 - s.y0);
  } else if (uy < 0) {
    y0_ = std::max(s.y0 + uy, yMin_);
    y1_ = y0_ + (s.y1 - s.y0);
  }
  UpdateTickSteps();
  update();
}

// Leaves the view where the pan has taken it; the drag is ended, not undone.
void CGraphImpl::CancelMode() {
  captured_ = false;
  dragging_ = false;
  update();
}

void CGraphImpl::UpdateCursor(const QPoint& at) {
  if (plot_.contains(at)) setCursor(dragging_ ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  else setCursor(Qt::ArrowCursor);
}

bool CGraphImpl::event(QEvent* e) {
  // A lost mouse grab ends a drag.
  if ((e->type() == QEvent::UngrabMouse || e->type() == QEvent::WindowDeactivate || e->type() == QEvent::Hide) &&
      dragging_)
    CancelMode();
  return QWidget::event(e);
}

void CGraphImpl::resizeEvent(QResizeEvent*) {
  UpdatePlotRect();
  UpdateTickSteps();
  update();
}

void CGraphImpl::mousePressEvent(QMouseEvent* e) {
  setFocus();
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  if (!plot_.contains(at)) return;
  dragStart_ = dragNow_ = at;
  // The anchor for PanByDrag, which needs it unchanged until the drag ends.
  dragView_ = CurrentView();
  dragging_ = true;
  captured_ = true;  // the press grabs the mouse until the release
  setCursor(Qt::ClosedHandCursor);
}

void CGraphImpl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (captured_) {
    // Holding the point to the plot limits a drag to one view span, however far the mouse goes
    // outside.
    dragNow_ = QPoint(std::clamp(at.x(), plot_.left(), plot_.left() + plot_.width()),
                      std::clamp(at.y(), plot_.top(), plot_.top() + plot_.height()));
    if (dragging_) PanByDrag();
  }
  UpdateCursor(at);
}

void CGraphImpl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !captured_) return;
  captured_ = false;
  if (dragging_) {
    dragging_ = false;
    PanByDrag();
    setCursor(Qt::ClosedHandCursor);
  }
}

// Scrolls the value axis by a tenth of the visible span, less near a limit, and keeps the span.
// With a top of 255, a view of 100 to 200 moves to 110 to 210, while 150 to 250 moves by 5. Events
// without vertical movement are ignored, so that the parent can have them.
void CGraphImpl::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  if (delta == 0) {
    e->ignore();
    return;
  }
  const int tenth = (y1_ - y0_) / 10;
  const int shift = delta > 0 ? std::min(tenth, yMax_ - y1_) : -std::min(tenth, y0_ - yMin_);
  if (shift != 0) {
    y0_ += shift;
    y1_ += shift;
  }
  UpdateTickSteps();
  update();
  e->accept();
}

void CGraphImpl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (marginL_ + marginR_ >= width() || marginT_ + marginB_ >= height()) {
    p.fillRect(rect(), back_);
    return;
  }
  // Drawing off screen and copying once avoids flicker. The inner block ends the painter before
  // the image is used.
  QImage buffer(size(), QImage::Format_RGB32);
  {
    QPainter b(&buffer);
    Draw(b, rect());
  }
  p.drawImage(0, 0, buffer);
}

// Runs Draw on an image of the widget's size, so the export shows the current zoom and statistics.
// The result is to be released with PackedDib::Free.
PackedDib* CGraphImpl::RenderToDib() {
  if (width() <= 0 || height() <= 0) return nullptr;
  QImage buffer(size(), QImage::Format_RGB32);
  if (buffer.isNull()) return nullptr;
  {
    QPainter b(&buffer);
    Draw(b, rect());
  }
  PackedDib* dib = PackedDib::Create(width(), height(), 24);
  if (!dib) return nullptr;
  dib->biSizeImage = 0;
  for (int y = 0; y < height(); ++y) {
    const QRgb* s = reinterpret_cast<const QRgb*>(buffer.constScanLine(y));
    uint8_t* d = dib->Row(y);
    for (int x = 0; x < width(); ++x) {
      // A 24-bit bitmap stores its pixels as blue, green, red.
      d[3 * x] = uint8_t(qBlue(s[x]));
      d[3 * x + 1] = uint8_t(qGreen(s[x]));
      d[3 * x + 2] = uint8_t(qRed(s[x]));
    }
  }
  return dib;
}

// Maps the view linearly onto the plot, with y turned over. With the plot's left at 50, width 500
// and view 100 to 350, sample 225 lands at 50 + 125 * 500 / 250 = 300. The caller must make sure
// that x0_ < x1_ and y0_ < y1_, as both spans are divisors. Values far outside the view are
// clamped so that they fit an int.
QPoint CGraphImpl::DataToScreen(int i, int value) const {
  const int64_t x = plot_.left() + int64_t(i - x0_) * plot_.width() / (x1_ - x0_);
  const int64_t y = plot_.top() + plot_.height() - int64_t(value - y0_) * plot_.height() / (y1_ - y0_);
  return QPoint(int(std::clamp<int64_t>(x, INT_MIN / 2, INT_MAX / 2)), int(std::clamp<int64_t>(y, INT_MIN / 2, INT_MAX / 2)));
}

// Needs x0_ to be a valid sample index, which Draw checks. Points above or below the plot are
// kept, so that lines leave it at the right slope; Draw's clip cuts them off.
void CGraphImpl::DrawCurve(QPainter& p, const int32_t* values) {
  QPolygon line;
  line << DataToScreen(x0_, values[x0_]);
  const int right = plot_.left() + plot_.width();
  for (int i = x0_ + 1; i <= x1_ && i < count_; ++i) {
    const QPoint at = DataToScreen(i, values[i]);
    line << at;
    if (at.x() > right) break;
  }
  p.drawPolyline(line);
  ++curvesDrawn_;
}

// Paints from back to front: background, axes with arrowheads, grid and labels, statistics,
// curves. The counters and texts of the previous drawing are reset first, so an early return
// leaves them empty.
void CGraphImpl::Draw(QPainter& p, const QRect& client) {
  curvesDrawn_ = 0;
  statsText_.clear();
  xLabels_.clear();
  p.fillRect(client, back_);
  const int innerL = client.left() + marginL_, innerT = client.top() + marginT_ + 2 * spacing_;
  const int innerR = client.left() + client.width() - (2 * spacing_ + marginR_);
  const int innerB = client.top() + client.height() - marginB_;
  p.setFont(font_);
  p.setBackgroundMode(Qt::TransparentMode);
  const int ox = innerL + labelWidth_, oy = innerB - labelHeight_;
  if (!(ox < innerR && innerT < oy)) return;

  const QPen axisPen(axis_, 0);
  p.setPen(axisPen);
  p.drawLine(ox, oy, innerR + spacing_, oy);
  // The arrowhead is made of vertical lines that get shorter towards the tip.
  for (int i = 0; i < spacing_; ++i) p.drawLine(innerR + i, oy - (spacing_ - i), innerR + i, oy + (spacing_ - i));
  p.drawLine(ox, oy, ox, innerT - spacing_);
  for (int i = 0; i < spacing_; ++i) p.drawLine(ox - i, innerT - spacing_ + i, ox + i, innerT - spacing_ + i);

  const QFontMetrics fm(font_);
  const int pl = plot_.left(), pt = plot_.top(), pr = pl + plot_.width(), pb = pt + plot_.height();
  if (stepX_ > 0 && stepY_ > 0) {
    p.setPen(QPen(grid_, 0, Qt::DotLine));
    // Starts at the multiple of the step at or below the view's left end. With x0_ 130 and step 50
    // that is 100, which lies left of the plot and is skipped, so 150 gets the first label.
    for (int64_t v = x0_ - x0_ % stepX_;; v += stepX_) {
      const int x = pl + MulDiv(v - x0_, plot_.width(), x1_ - x0_);
      if (x < pl) continue;
      if (x > pr) break;
      const QString label = QString::asprintf("%u", unsigned(v));
      xLabels_ << label;
      const int tw = fm.horizontalAdvance(label);
      p.setPen(axis_);
      p.drawText(QRect(QPoint(x - tw / 2 - 2, pb + labelSpacing_), QPoint(x + tw / 2, pb + labelSpacing_ + fm.height())),
                 Qt::AlignCenter | Qt::TextDontClip, label);
      p.setPen(QPen(grid_, 0, Qt::DotLine));
      p.drawLine(x, pb, x, pt);
    }
    for (int64_t v = y0_ - y0_ % stepY_;; v += stepY_) {
      const int y = pb - MulDiv(v - y0_, plot_.height(), y1_ - y0_);
      if (y > pb) continue;
      if (y < pt) break;
      const QString label = QString::asprintf("%u", unsigned(v));
      p.setPen(axis_);
      p.drawText(QRect(QPoint(client.left(), y - fm.height() / 2), QPoint(pl - labelSpacing_, y + fm.height() / 2)),
                 Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, label);
      p.setPen(QPen(grid_, 0, Qt::DotLine));
      p.drawLine(pl, y, pr, y);
    }
  }

  // Protects the divisions in DataToScreen and the first index in DrawCurve.
  if (!(count_ > 0 && x0_ >= 0 && x0_ < x1_ && y0_ < y1_)) return;
  const size_t n = size_t(count_) * 4;
  // Three identical channels mean a grey profile: one curve and one set of figures are enough.
  const bool colour = std::memcmp(red_.data(), green_.data(), n) != 0 || std::memcmp(red_.data(), blue_.data(), n) != 0;
  if (stats_) {
    // The byte arrays must outlive the formatting below, which reads their raw pointers.
    const QByteArray mx = LoText("ids_smax").toUtf8(), mn = LoText("ids_smin").toUtf8(),
                     av = LoText("ids_savg").toUtf8(), sd = LoText("ids_sstd").toUtf8();
    // The figures cover the whole profile, not just the zoomed part.
    const SampleStats l = ComputeSampleStats(lum_.data(), count_);
    if (colour) {
      const SampleStats r = ComputeSampleStats(red_.data(), count_), g = ComputeSampleStats(green_.data(), count_),
                        b = ComputeSampleStats(blue_.data(), count_);
      statsText_ = QString::asprintf(
          "%s: %u, %u, %u, %u; %s: %u, %u, %u, %u; %s: %.2f, %.2f, %.2f, %.2f; %s: %.2f, %.2f, %.2f, %.2f",
          mx.constData(), r.maximum, g.maximum, b.maximum, l.maximum, mn.constData(), r.minimum, g.minimum, b.minimum,
          l.minimum, av.constData(), r.mean, g.mean, b.mean, l.mean, sd.constData(), r.deviation, g.deviation,
          b.deviation, l.deviation);
    } else {
      statsText_ = QString::asprintf("%s: %u; %s: %u; %s: %.2f; %s: %.2f", mx.constData(), l.maximum, mn.constData(),
                                     l.minimum, av.constData(), l.mean, sd.constData(), l.deviation);
    }
    p.setPen(axis_);
    p.drawText(QRect(QPoint(ox, innerB - lineHeight_ - ScaleDpi(8)), QPoint(innerR, innerB)),
               Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, statsText_);
  }
  p.save();
  // One pixel more each way, because the view's ends map exactly to left + width and top + height.
  p.setClipRect(QRect(pl, pt, plot_.width() + 1, plot_.height() + 1));
  if (colour) {
    p.setPen(QPen(Qt::red, 0));
    DrawCurve(p, red_.data());
    p.setPen(QPen(Qt::green, 0));
    DrawCurve(p, green_.data());
    p.setPen(QPen(Qt::blue, 0));
    DrawCurve(p, blue_.data());
  }
  // The luminance comes last and so lies on top of the colours.
  p.setPen(QPen(Qt::black, 0));
  DrawCurve(p, lum_.data());
  p.restore();
}

// ---- the profile dialog's calls --------------------------------------------------------------

void ClearGraph(IGraph* graph) {
  // Null arrays are accepted with a count of 0, and the maximum of 0 keeps the old top.
  if (graph) graph->SetData(nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0);
}

// Splits the triples into the four arrays SetData wants. False can mean refused arguments or just
// an unchanged view.
bool SetGraphRgb16(IGraph* graph, const uint16_t* rgb, int count, int maximum, int position1, int position2) {
  if (!graph || count < 0 || count > IGraph::kMaxSamples || (count > 0 && !rgb)) return false;
  const size_t n = size_t(count);
  std::vector<int32_t> r(n), g(n), b(n), y(n);
  for (size_t i = 0; i < size_t(count); ++i) {
    r[i] = rgb[3 * i];
    g[i] = rgb[3 * i + 1];
    b[i] = rgb[3 * i + 2];
    // The fraction is dropped: R 10, G 20, B 30 give 18.15 and so 18.
    y[i] = uint16_t(int(0.587 * g[i] + 0.299 * r[i] + 0.114 * b[i]));
  }
  return graph->SetData(r.data(), g.data(), b.data(), y.data(), count, uint16_t(maximum), position1, position2);
}

void InvalidateGraph(IGraph* graph) {
  if (graph) graph->Invalidate();
}

void ZoomOutGraph(IGraph* graph, bool xAxis) {
  if (graph) graph->ZoomOut(xAxis);
}

bool ZoomInGraph(IGraph* graph, bool xAxis) { return graph && graph->ZoomIn(xAxis); }

bool CanZoomInGraph(IGraph* graph, bool xAxis) { return graph && graph->CanZoomIn(xAxis); }

void GetGraphSamples(IGraph* graph, std::vector<GraphSample>& samples, int& maximum, QPoint& positions) {
  if (graph) graph->GetSamples(samples, maximum, positions);
}

// The image is freed whether or not the save succeeded.
bool SaveGraphImageTo(IGraph* graph, const QString& path) {
  if (!graph || path.isEmpty()) return false;
  PackedDib* dib = graph->RenderToDib();
  if (!dib) return false;
  FlorixOptions options{};
  const std::u16string wide = path.toStdU16String();
  const HRESULT hr = Florix_Save(wide.c_str(), dib, &options);
  PackedDib::Free(dib);
  return SUCCEEDED(hr);
}

bool SaveGraphImage(IGraph* graph, QWidget* parent) {
  QFileDialog dialog(parent, QString(), QString(), "PNG Files (*.png);;Bitmap Files (*.bmp)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix("png");
  // Leaves Qt's question before overwriting an existing file switched on.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  return SaveGraphImageTo(graph, dialog.selectedFiles().first());
}
