/*
 * Paints level histograms with their scale and markers and turns mouse drags into new levels. The
 * owner supplies counts through SetHistogramData and keeps the levels, which are fetched with
 * GetLevels whenever markers are hit-tested or drawn. A press on a marker grabs the mouse, moves
 * only shift the drawn line, and the release converts the position to a level and calls SetLevels.
 * Channels run blue, green, red, luminance while the curves are stored the other way round, so
 * GraphCurveOf has to translate between them.
 */
#include "app/widgets/HistogramGraph.h"
#include "app/widgets/HistogramScaleFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/core/Dpi.h"

namespace {

// Curve arrays are luminance, red, green, blue; channels count blue, green, red, luminance.
int GraphCurveOf(int channel) { return 3 - channel; }

const QColor kGraphChannelColours[3] = {QColor(0, 0, 255), QColor(0, 255, 0), QColor(255, 0, 0)};

}  // namespace

CHistogramGraph::CHistogramGraph(int bits, IHistogramGraph* owner, QWidget* parent)
    : QWidget(parent), bits_(bits), maxLevel_((1 << bits) - 1), bins_(1 << bits), owner_(owner) {
  for (auto& c : curves_) c.assign(size_t(bins_), 0.0f);
  // Room for the scale's tick marks with one line of labels beneath them; Render uses the same
  // ScaleDpi(4) for both.
  bandHeight_ = QFontMetrics(HistogramScaleFont()).height() + ScaleDpi(4);
  // Without tracking, moves arrive only while a button is held and the cursor could not change
  // over a marker.
  setMouseTracking(true);
  // paintEvent covers the whole widget, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CHistogramGraph::~CHistogramGraph() = default;

void CHistogramGraph::SetHistogramData(const float* block) {
  // The block must hold four runs of bins_ floats in curve order; at 8 bits red starts at index
  // 256.
  for (int k = 0; k < 4; ++k) std::memcpy(curves_[k].data(), block + size_t(k) * bins_, sizeof(float) * bins_);
  update();
}

void CHistogramGraph::SetColorMode(bool monochrome) {
  monochrome_ = monochrome;
  channel = monochrome ? 3 : 4;
  // Counts of the former mode must not be drawn under the new one. Nothing is repainted here;
  // SetHistogramData does that.
  for (auto& c : curves_) std::fill(c.begin(), c.end(), 0.0f);
}

void CHistogramGraph::SetDisplayValue(int value) {
  channel = uint8_t(value);
  update();
}

// The curve keeps a gap inside the frame lines, so that a flat histogram and counts at the first
// and last level show apart from the frame.
static int PlotGap() { return ScaleDpi(3); }

// Scales 0 ... maxLevel_ to 0 ... width(): at 8 bits and 510 pixels level 100 is at x = 200. The
// top level lands on width(), one past the last column, which DrawMarkers corrects.
int CHistogramGraph::LevelX(int level) const { return int(int64_t(level) * width() / maxLevel_); }

int CHistogramGraph::XLevel(int x) const {
  if (width() <= 0) return 0;
  const int64_t v = int64_t(x) * maxLevel_ / width();
  // While the mouse is grabbed a release can lie outside the control; it then counts as the first
  // or last level.
  return int(std::clamp<int64_t>(v, 0, maxLevel_));
}

void CHistogramGraph::MarkerLevels(int& low, int& high) {
  uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
  owner_->GetLevels(lo, hi);
  if (channel < 4) {
    low = lo[channel];
    high = hi[channel];
  } else {
    // For the three colours together the pair spans their extremes: lows 10, 20, 15 and highs 200,
    // 240, 220 give 10 and 240.
    low = std::min({lo[0], lo[1], lo[2]});
    high = std::max({hi[0], hi[1], hi[2]});
  }
}

int CHistogramGraph::HitTest(int x, int y) {
  // The owner is checked here before MarkerLevels uses it. A drag starts only after a hit, so the
  // release handler can rely on an owner too.
  if (!interactive || width() < 16 || !owner_) return 0;
  int low = 0, high = 0;
  MarkerLevels(low, high);
  const int graphBottom = height() - bandHeight_;
  if (y < 0 || y >= graphBottom) return 0;
  const int zone = ScaleDpi(2);
  const int lx = LevelX(low), hx = LevelX(high);
  // The low marker is tested first and wins where the two zones overlap.
  if (x >= lx - zone && x <= lx + zone) return 1;
  if (x >= hx - zone && x <= hx + zone) return 2;
  return 0;
}

// Luminance levels can be dragged only in monochrome mode, colour levels only outside it.
bool CHistogramGraph::MayDrag() const { return monochrome_ ? channel == 3 : channel != 3; }

void CHistogramGraph::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = e->position().toPoint();
  const int hit = HitTest(pt.x(), pt.y());
  if (hit == 0 || !MayDrag()) return;
  (hit == 1 ? dragLow_ : dragHigh_) = true;
  dragX_ = pt.x();
  dragY_ = pt.y();
  captured_ = true;
  grabMouse();
}

void CHistogramGraph::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (captured_) {
    // Positions outside the control are ignored, so the line stays at its last place inside.
    if (interactive && pt.x() >= 0 && pt.x() <= width() && (dragLow_ || dragHigh_)) {
      dragX_ = pt.x();
      dragY_ = pt.y();
      update();
    }
    return;
  }
  // The cursor: the arrow over no marker, the sizing arrows over one that may be dragged.
  const int hit = HitTest(pt.x(), pt.y());
  if (hit == 0)
    setCursor(Qt::ArrowCursor);
  else if (MayDrag())
    setCursor(Qt::SizeHorCursor);
}

void CHistogramGraph::mouseReleaseEvent(QMouseEvent* e) {
  if (!captured_ || e->button() != Qt::LeftButton) return;
  captured_ = false;
  releaseMouse();
  if (!interactive) return;
  const int x = e->position().toPoint().x();
  for (int side = 0; side < 2; ++side) {
    bool& flag = side == 0 ? dragLow_ : dragHigh_;
    if (!flag) continue;
    uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
    // Starts from the owner's current levels, so that channels the drag does not concern are
    // handed back as they were read.
    owner_->GetLevels(lo, hi);
    const uint16_t v = uint16_t(XLevel(x));
    if (channel == 4) {
      for (int k = 0; k < 3; ++k) (side == 0 ? lo : hi)[k] = v;
    } else if (channel < 4) {
      uint16_t& l = lo[channel];
      uint16_t& h = hi[channel];
      (side == 0 ? l : h) = v;
      // A marker dragged past the other swaps roles with it: low 180 over high 150 becomes 150 and
      // 180. Equal levels are then spread, 100/100 to 99/101, and at the ends of the range only
      // inwards, 0/0 to 0/1.
      if (l > h) std::swap(l, h);
      if (l == h) {
        if (l > 0) --l;
        if (h < maxLevel_) ++h;
      }
    }
    // Cleared before SetLevels, so that a repaint started from there places the marker by its
    // level and not by dragX_.
    flag = false;
    owner_->SetLevels(lo, hi);
    update();
  }
}

void CHistogramGraph::DrawCurve(QPainter& p, int which, int graphBottom, const QColor& colour) {
  const std::vector<float>& src = curves_[which];
  values_.resize(size_t(bins_));
  float peak = 0.0f;
  for (int i = 0; i < bins_; ++i) {
    // On the logarithmic scale counts up to 1 are drawn as zero, which keeps log10 from giving
    // negative or infinite heights.
    const float v = linear ? src[size_t(i)] : (src[size_t(i)] > 1.0f ? std::log10(src[size_t(i)]) : 0.0f);
    values_[size_t(i)] = v;
    peak = std::max(peak, v);
  }
  // An empty histogram draws no line, and the division by the peak below is avoided.
  if (!(peak > 0.0f)) return;
  // Nothing sits on the bottom row and the peak a gap below the frame's top line: a flat
  // histogram is a line of its own, not a second frame line.
  const int rise = std::max(0, graphBottom - 1 - PlotGap());
  const int span = std::max(1, width() - 1 - 2 * PlotGap());
  points_.resize(size_t(bins_));
  for (int i = 0; i < bins_; ++i)
    points_[size_t(i)] = QPoint(PlotGap() + int(int64_t(i) * span / maxLevel_),
                                graphBottom - 1 - int(float(rise) * values_[size_t(i)] / peak));
  p.setPen(QPen(colour, 1));
  p.drawPolyline(points_.data(), int(points_.size()));
}

void CHistogramGraph::DrawMarkers(QPainter& p, int low, int high, int graphBottom) {
  const int right = width();
  int lx = dragLow_ ? dragX_ : LevelX(low);
  // Markers at rest are moved off the frame's columns, where they would not be seen; a dragged one
  // follows the mouse exactly.
  if (!dragLow_ && lx == 0) lx = 1;
  int hx = dragHigh_ ? dragX_ : LevelX(high);
  if (!dragHigh_ && hx >= right - 1) hx = right - 2;
  p.drawLine(lx, graphBottom - 1, lx, 0);
  p.drawLine(hx, graphBottom - 1, hx, 0);
}

void CHistogramGraph::Render(QImage& image) {
  QPainter p(&image);
  const int w = width(), h = height();
  const int graphBottom = h - bandHeight_;
  // The style's face and text colours (the palette's base and text).
  const QColor face = QApplication::palette().color(QPalette::Base);
  const QColor text = QApplication::palette().color(QPalette::Text);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(face);
  p.drawRect(0, 0, w - 1, h - 1);
  p.setBrush(Qt::NoBrush);

  if (w > ScaleDpi(100)) {
    static const int kTicks[5][4] = {
        {200, 400, 600, 800}, {800, 1600, 2400, 3200}, {3000, 6000, 9000, 12000},
        {12000, 24000, 36000, 48000}, {50, 100, 150, 200}};
    // Depths other than 10, 12, 14 and 16 bits take the last row, the 8-bit ticks.
    const int row = bits_ == 10 ? 0 : bits_ == 12 ? 1 : bits_ == 14 ? 2 : bits_ == 16 ? 3 : 4;
    p.setFont(HistogramScaleFont());
    p.setPen(text);
    const int textTop = graphBottom + ScaleDpi(4);
    for (int t : kTicks[row]) {
      const int x = int(int64_t(w) * t / maxLevel_);
      p.drawLine(x, graphBottom, x, graphBottom + ScaleDpi(4) - 1);
      p.drawText(QRect(QPoint(x - 100, textTop), QPoint(x + 100, h - 1)), Qt::AlignHCenter | Qt::AlignTop,
                 QString::number(t));
    }
    p.drawText(QRect(QPoint(2, textTop), QPoint(w - 3, h - 1)), Qt::AlignLeft | Qt::AlignTop, "0");
    p.drawText(QRect(QPoint(2, textTop), QPoint(w - 3, h - 1)), Qt::AlignRight | Qt::AlignTop,
               QString::number(maxLevel_));
  }

  if (showCurves && w >= ScaleDpi(16) && owner_) {
    const QPen marker(QColor(255, 0, 255), 1);
    if (!showAll && channel < 4) {
      const int which = GraphCurveOf(channel);
      DrawCurve(p, which, graphBottom, channel == 3 ? text : kGraphChannelColours[channel]);
      // The markers stay hidden until the curve has counts.
      const bool positive = *std::max_element(curves_[which].begin(), curves_[which].end()) > 0.0f;
      if (positive) {
        uint16_t lo[4], hi[4];
        std::fill(lo, lo + 4, uint16_t(0));
        std::fill(hi, hi + 4, uint16_t(maxLevel_));
        owner_->GetLevels(lo, hi);
        int low = lo[channel], high = hi[channel];
        // Orders and spreads the pair for drawing only; the owner's levels stay unchanged.
        if (low > high) std::swap(low, high);
        if (low == high) {
          low = std::max(0, low - 1);
          high = std::min(maxLevel_, high + 1);
        }
        p.setPen(marker);
        DrawMarkers(p, low, high, graphBottom);
      }
    } else {
      for (int k = 0; k < 3; ++k) DrawCurve(p, GraphCurveOf(k), graphBottom, kGraphChannelColours[k]);
      // Inverted lines: where two pairs coincide they cancel out.
      const bool redPositive = std::any_of(curves_[1].begin(), curves_[1].end(), [](float v) { return v > 0.0f; });
      p.setCompositionMode(QPainter::RasterOp_NotDestination);
      p.setPen(QPen(Qt::white, 1));
      for (int k = 0; k < 3; ++k) {
        // The red curve stands for all three as the sign that data is present. Channel 4 shows
        // every colour's pair, channels 0 to 2 their own and luminance none.
        if (!redPositive || (channel != 4 && channel != k)) continue;
        uint16_t lo[4] = {0, 0, 0, 0}, hi[4] = {0, 0, 0, 0};
        owner_->GetLevels(lo, hi);
        DrawMarkers(p, lo[k], hi[k], graphBottom);
      }
      // The frame that follows has to be drawn normally, not inverted.
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
  }

  // Drawn last, because curves and markers may run over the frame lines.
  p.setPen(text);
  p.drawRect(0, 0, w - 1, graphBottom - 1);
}

void CHistogramGraph::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QImage image(size(), QImage::Format_RGB32);
  if (image.isNull()) return;
  Render(image);
  QPainter(this).drawImage(0, 0, image);
}
