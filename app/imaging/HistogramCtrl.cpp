/*
 * Draws histogram counts of one or three channels as curves with a level scale, zoom, panning and
 * a statistics line, and exports them as text. SetFormat sizes the blocks and must come before
 * data can be taken in. In queue mode a block travels from free_ through PushLiveFrame to ready_,
 * becomes current_ in the next paint and returns to free_ when its successor arrives. The mutex
 * guards these lists, the format and the generation against the pushing thread, which reaches the
 * window through posted messages. Without the queue there is a single block that PushData
 * overwrites.
 */
#include "app/imaging/HistogramCtrl.h"
#include "app/widgets/HistogramScaleFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "app/core/MulDiv.h"
#include "app/widgets/Cursors.h"
#include "app/core/Dpi.h"
#include "app/widgets/EditBrowse.h"
#include "app/widgets/Styles.h"
#include "platform/lokyra/Lokyra.h"

namespace {

struct ChannelStats {
  unsigned minimum = 0, maximum = 0;
  double mean = 0, deviation = 0;
};

// A channel without any count has 0 for every figure.
ChannelStats Statistics(const uint32_t* counts, int n) {
  // The first pass finds the extremes and the mean, the second the deviation over the whole
  // population. One count at level 2 and three at level 6 give mean 20 / 4 = 5, variance (9 + 3) /
  // 4 = 3 and deviation 1.73.
  ChannelStats s;
  double total = 0, sum = 0;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    // Empty levels must not move the minimum or maximum.
    if (!counts[i]) continue;
    if (!any) s.minimum = unsigned(i);
    any = true;
    s.maximum = unsigned(i);
    total += counts[i];
    sum += double(i) * counts[i];
  }
  if (total > 0) {
    s.mean = sum / total;
    double var = 0;
    for (int i = 0; i < n; ++i)
      if (counts[i]) var += (i - s.mean) * (i - s.mean) * counts[i];
    s.deviation = std::sqrt(var / total);
  }
  return s;
}

}  // namespace

CHistogramCtrl::CHistogramCtrl(QWidget* parent) : QWidget(parent) {
  setObjectName("1");
  // One height serves both the statistics line above the graph and the scale below it; the extra 4
  // is the room for the tick marks.
  bandHeight_ = QFontMetrics(HistogramScaleFont()).height() + ScaleDpi(4);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);  // the statistics line shows the level under the mouse
  // wParam 0 announces a waiting block, which the repaint fetches. Any other value is a bit depth,
  // with lParam telling monochrome, and switches the control to queue mode.
  OnMessage(kMsgData, [this](ui::MessageEvent& m) -> LRESULT {
    if (m.wParam == 0) update();
    else SetFormat(int(m.wParam), m.lParam != 0, true);
    return 0;
  });
}

CHistogramCtrl::~CHistogramCtrl() = default;

bool CHistogramCtrl::event(QEvent* e) { return HandleMessageEvent(e) || QWidget::event(e); }

// The scale's band is always taken off the bottom, the statistics band only when shown: height 200
// with bands of 20 leaves a graph of 160 starting at row 20.
QRect CHistogramCtrl::GraphRect() const {
  const int top = showStatistics ? bandHeight_ : 0;
  return QRect(0, top, width(), std::max(0, height() - bandHeight_ - top));
}

// The bottom gets no gap, since a count of 0 sits on the graph's last row. The minimum of 1 keeps
// the width usable as a divisor in StatisticsText.
QRect CHistogramCtrl::PlotRect() const {
  const QRect g = GraphRect();
  const int gap = ScaleDpi(3);
  return QRect(g.left() + gap, g.top() + gap, std::max(1, g.width() - 2 * gap), std::max(1, g.height() - gap));
}

// Drops all data and rebuilds the blocks for the new format; 0 bits leaves the control without
// blocks, and zoom and pan go back to the start.
void CHistogramCtrl::SetFormat(int bits, bool monochrome, bool queueMode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bits_ = std::clamp(bits, 0, 16);
    mono_ = monochrome;
    queue_ = queueMode;
    ++generation_;  // a block the camera thread holds now is dropped when it comes back
    // In queue mode the current block stays null until the first frame is painted, and the zoom
    // methods and the export do nothing while it is.
    current_.reset();
    free_.clear();
    ready_.clear();
    points_.clear();
    if (bits_) {
      const size_t n = size_t(Levels()) * Channels();
      // Each column holds at most four points of a curve.
      points_.reserve(n);
      if (queue_)
        for (int i = 0; i < 3; ++i) free_.push_back(std::make_unique<Block>(n));
      else
        current_ = std::make_unique<Block>(n);
    }
  }
  hZoom_ = vZoom_ = 100;
  hPan_ = vPan_ = 0;
  update();
  NotifyPane();
}

// samples must hold the levels of each channel in turn, in the format last set. Without the queue
// no repaint is requested here, so new counts appear with the next paint.
void CHistogramCtrl::PushData(const uint32_t* samples) {
  if (!samples) return;
  if (!queue_) {
    if (current_) std::memcpy(current_->counts.data(), samples, current_->counts.size() * sizeof(uint32_t));
    return;
  }
  // The low byte carries the depth and 0x8000 marks monochrome: 12-bit grey is 0x800C.
  PushLiveFrame(samples, uint32_t(bits_) | (mono_ ? 0x8000u : 0u));
}

// Never waits for a free block: a frame that finds none, or whose format differs from the current
// one, is dropped.
void CHistogramCtrl::PushLiveFrame(const uint32_t* samples, uint32_t format) {
  if (!samples) return;
  const int bits = int(format & 0xFF);
  const bool mono = (format & 0x8000) != 0;
  std::unique_ptr<Block> block;
  uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queue_ || bits != bits_ || mono != mono_) {
      // The format is changed by the window when it handles this message; frames that arrive
      // before then are dropped as well.
      ui::Post(this, kMsgData, WPARAM(bits), mono ? 1 : 0);
      return;
    }
    if (free_.empty()) return;  // every block is in use: the frame is lost
    block = std::move(free_.front());
    free_.pop_front();
    generation = generation_;
  }
  // The copy runs outside the lock so that the window is not held up. The block has left free_ and
  // belongs to this call alone.
  std::memcpy(block->counts.data(), samples, block->counts.size() * sizeof(uint32_t));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returning destroys the block, whose size belongs to the old format; in the new lists it
    // could be too small.
    if (generation != generation_) return;  // the format changed meanwhile
    ready_.push_back(std::move(block));
  }
  ui::Post(this, kMsgData, 0, 0);
}

// Called from paintEvent. Takes the oldest waiting block, one per call, and hands the block shown
// so far back for refilling.
void CHistogramCtrl::TakeWaitingData() {
  bool first = false, more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready_.empty()) return;
    first = !current_;
    if (current_) free_.push_back(std::move(current_));
    current_ = std::move(ready_.front());
    ready_.pop_front();
    more = !ready_.empty();
  }
  if (first) NotifyPane();  // the buttons that need data come on
  // Frames that queued while the window was busy each ask for one paint, and paints merge: ask
  // again, or the waiting blocks would never come back and the camera thread would drop every
  // later frame.
  if (more) ui::Post(this, kMsgData, 0, 0);
}

// Multiplies in 64 bits before dividing. With 256 levels, a plot 512 wide starting at 3, zoom 200
// and pan 100, level 64 lies at 3 + 256 - 100 = 159.
int CHistogramCtrl::LevelX(int level, const QRect& g) const {
  return g.left() + MulDiv(int64_t(level) * hZoom_, g.width(), int64_t(Levels()) * 100) - hPan_;
}

// Pans run from 0 to the part of the zoomed graph that does not fit: width 400 at zoom 150 is 600,
// so at most 200. At zoom 100 both become 0.
void CHistogramCtrl::ClampPans() {
  const QRect g = GraphRect();
  hPan_ = std::clamp(hPan_, 0, std::max(0, MulDiv(g.width(), hZoom_, 100) - g.width()));
  vPan_ = std::clamp(vPan_, 0, std::max(0, MulDiv(g.height(), vZoom_, 100) - g.height()));
}

void CHistogramCtrl::NotifyPane() {
  if (parentWidget()) ui::Post(parentWidget(), 1177);
}

void CHistogramCtrl::Zoom(bool horizontal, int newZoom) {
  const QRect g = GraphRect();
  int& zoom = horizontal ? hZoom_ : vZoom_;
  int& pan = horizontal ? hPan_ : vPan_;
  const int extent = horizontal ? g.width() : g.height();
  // c is the view's centre in unzoomed pixels, and the new pan brings it back to the middle.
  // Extent 400, zoom 100 and pan 0 give c = 200; at zoom 150 the pan becomes 300 - 200 = 100.
  const int c = MulDiv(extent / 2 + pan, 100, zoom);
  zoom = newZoom;
  pan = MulDiv(c, newZoom, 100) - extent / 2;
  ClampPans();
  UpdateCursor();
  update();
  NotifyPane();
}

void CHistogramCtrl::ZoomIn(bool horizontal) {
  const int zoom = horizontal ? hZoom_ : vZoom_;
  if (!current_ || zoom >= kMaxZoom) return;
  Zoom(horizontal, std::min(kMaxZoom, zoom * 3 / 2));
}

void CHistogramCtrl::ZoomOut(bool horizontal) {
  const int zoom = horizontal ? hZoom_ : vZoom_;
  if (!current_ || zoom <= 100) return;
  // Integer division loses a little on the way down: 337 goes to 224, 149 and then 99, which the
  // limit lifts to 100.
  Zoom(horizontal, std::max(100, 2 * zoom / 3));
}

void CHistogramCtrl::ResetZoom() {
  if (!current_) return;
  hZoom_ = vZoom_ = 100;
  hPan_ = vPan_ = 0;
  UpdateCursor();
  update();
  NotifyPane();
}

void CHistogramCtrl::UpdateCursor() {
  // The drag cursor stays until the release, which clears panning_ before calling this.
  if (panning_) return;
  if (hZoom_ > 100 || vZoom_ > 100) setCursor(AppCursor(kCursorTrack));
  else unsetCursor();
}

int CHistogramCtrl::TickStep() const {
  const int n = Levels();
  if (!n) return 0;
  const int dpiY = ScreenDpi();
  // Pixels per 100 levels, converted to 96 dpi. 256 levels on 512 pixels at zoom 100 give 200 and
  // a step of 100; zoom 200 gives 400 and a step of 50. The limits must rise, because the first
  // match wins.
  const double e = double(MulDiv(100, 96, dpiY)) * GraphRect().width() * hZoom_ / (double(n) * 100);
  static const struct {
    double limit;
    int step;
  } kSteps[] = {{2, 5000}, {4, 2000}, {10, 1000}, {50, 500}, {80, 200}, {200, 100},
                {400, 50}, {800, 20}, {1000, 10}, {10000, 5}, {20000, 2}};
  for (const auto& s : kSteps)
    if (e <= s.limit) return s.step;
  return 1;
}

// Needs a current block. drawn reports whether there was a peak to scale by, and paintEvent leaves
// out the statistics line without one.
void CHistogramCtrl::DrawCurves(QPainter& p, const QRect& g, bool& drawn) {
  drawn = false;
  const int n = Levels(), channels = Channels();
  const uint32_t* counts = current_->counts.data();
  const int bottom = g.top() + g.height();
  const QRect plot = PlotRect();
  uint32_t most = 0;
  for (int i = 0; i < n * channels; ++i) most = std::max(most, counts[i]);
  // Counts of 0 and 1 both give 0, so on the logarithmic scale a histogram whose largest count is
  // 1 draws no curve.
  auto logOf = [](uint32_t c) { return c < 2 ? 0.0 : std::log10(double(c)); };
  // The logarithm keeps the order of the counts: the peak and each column's extremes come from
  // the counts themselves.
  const double peak = linear ? double(most) : logOf(most);
  if (!(peak > 0)) return;
  drawn = true;
  // A count of 0 sits on the graph's bottom row and the peak at full zoom on the plot's top row,
  // a gap below the frame: a flat histogram is a line of its own, not a second frame line.
  const int rise = std::max(0, bottom - 1 - plot.top());
  auto yOf = [&](uint32_t count) {
    // The pan is added because y grows downwards: a larger pan lowers the curve and brings the
    // peaks into view. With rise 200, peak 100 and zoom 100, a count of 50 lies 100 rows above the
    // bottom.
    if (linear) return vPan_ + bottom - 1 - MulDiv(int64_t(rise) * count, vZoom_, int64_t(peak) * 100);
    return int(bottom - 1 - logOf(count) * rise / peak * vZoom_ / 100 + vPan_);
  };
  // The column of each level, kept while the geometry, zoom and pan stay.
  const std::array<int, 5> key = {plot.left(), plot.width(), hZoom_, hPan_, n};
  if (key != levelXKey_ || levelX_.size() != size_t(n)) {
    levelX_.resize(size_t(n));
    for (int i = 0; i < n; ++i) levelX_[size_t(i)] = LevelX(i, plot);
    levelXKey_ = key;
  }
  const QColor text = FromColorRef(GetStyleTextColor());
  const QColor colours[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
  p.save();
  p.setClipRect(g);
  for (int c = 0; c < channels; ++c) {
    // One column at a time: its first, lowest, highest and last point keep every pixel of the
    // full polyline while drawing at most four points per column. Heights fall as counts rise.
    points_.clear();
    // The channels follow one another, n counts each.
    const uint32_t* k = counts + size_t(c) * size_t(n);
    for (int i = 0; i < n;) {
      const int x = levelX_[size_t(i)];
      uint32_t least = k[i], largest = k[i];
      int j = i + 1;
      for (; j < n && levelX_[size_t(j)] == x; ++j) {
        least = std::min(least, k[j]);
        largest = std::max(largest, k[j]);
      }
      // low and high refer to y, not to the count: the largest count has the smallest y. A column
      // with counts 3, 9, 1, 4 gives the points for 3, 9, 1 and 4 in that order; a point equal to
      // its predecessor is left out.
      const int first = yOf(k[i]), low = yOf(largest), high = yOf(least), last = yOf(k[j - 1]);
      points_.emplace_back(x, first);
      if (low != first) points_.emplace_back(x, low);
      if (high != low) points_.emplace_back(x, high);
      if (last != high) points_.emplace_back(x, last);
      i = j;
    }
    p.setPen(QPen(mono_ ? text : colours[c], 1));
    p.drawPolyline(points_.data(), int(points_.size()));
  }
  p.restore();
}

void CHistogramCtrl::DrawScale(QPainter& p, const QRect& g) {
  const int n = Levels();
  const int step = TickStep();
  const int bottom = g.top() + g.height();
  const int textTop = bottom + ScaleDpi(4);
  const int textBottom = bottom + bandHeight_;
  const int right = g.left() + g.width();
  const QRect plot = PlotRect();
  const QFontMetrics fm(p.font());
  // The label 0 belongs to the left end, which is out of view once the graph is panned.
  if (hPan_ == 0)
    p.drawText(QRect(QPoint(g.left() + 2, textTop), QPoint(right - 1, textBottom - 1)), Qt::AlignLeft | Qt::AlignTop,
               "0");
  bool rightLabel = false;
  const QString end = QString::number(unsigned(n - 1));
  // True when the view reaches the right end: width 400, zoom 150 and pan 200 give 600 >= 600.
  if (int64_t(g.width()) + hPan_ >= int64_t(g.width()) * hZoom_ / 100) {
    rightLabel = true;
    p.drawText(QRect(QPoint(g.left(), textTop), QPoint(right - 3, textBottom - 1)), Qt::AlignRight | Qt::AlignTop, end);
  }
  for (int m = step; m < n; m += step) {
    const int x = LevelX(m, plot);
    if (x < g.left() || x >= right) continue;
    p.drawLine(x, bottom, x, bottom + ScaleDpi(4) - 1);
    // The last step's number would run into the end label, so it keeps just its tick mark.
    if (rightLabel && m + step >= n && x + fm.horizontalAdvance(end) + 100 >= right) continue;
    p.drawText(QRect(QPoint(x - 100, textTop), QPoint(x + 100, textBottom - 1)), Qt::AlignHCenter | Qt::AlignTop,
               QString::number(unsigned(m)));
  }
}

QString CHistogramCtrl::StatisticsText() const {
  if (!current_ || !bits_) return QString();
  const int n = Levels(), channels = Channels();
  const uint32_t* counts = current_->counts.data();
  ChannelStats s[3];
  for (int c = 0; c < channels; ++c) s[c] = Statistics(counts + size_t(c) * n, n);
  // asprintf reads %s as UTF-8; the byte arrays must outlive the calls that use their pointers.
  const QByteArray mx = LoText("ids_smax").toUtf8(), mn = LoText("ids_smin").toUtf8(),
                   av = LoText("ids_savg").toUtf8(), sd = LoText("ids_sstd").toUtf8();
  QString line;
  if (channels == 1)
    line = QString::asprintf("%s: %u; %s: %u; %s: %.2f; %s: %.2f", mx.constData(), s[0].maximum, mn.constData(),
                             s[0].minimum, av.constData(), s[0].mean, sd.constData(), s[0].deviation);
  else
    line = QString::asprintf(
        "%s: %u, %u, %u; %s: %u, %u, %u; %s: %.2f, %.2f, %.2f; %s: %.2f, %.2f, %.2f", mx.constData(), s[0].maximum,
        s[1].maximum, s[2].maximum, mn.constData(), s[0].minimum, s[1].minimum, s[2].minimum, av.constData(), s[0].mean,
        s[1].mean, s[2].mean, sd.constData(), s[0].deviation, s[1].deviation, s[2].deviation);
  const QRect g = GraphRect();
  if (mouseX_ == kNoMouse || mouseX_ <= g.left() || mouseX_ >= g.left() + g.width() || mouseY_ <= g.top() ||
      mouseY_ >= g.top() + g.height() || g.width() <= 0)
    return line;
  const QRect plot = PlotRect();
  // Reverses LevelX: in its example, mouse x 159 gives 159 + 100 - 3 = 256 pixels and so level 64.
  // The gaps beside the plot can give a level outside the range, hence the next test.
  const int level = MulDiv(int64_t(mouseX_) + hPan_ - plot.left(), int64_t(n) * 100, int64_t(hZoom_) * plot.width());
  if (level < 0 || level >= n) return line;
  auto logOf = [](uint32_t c) { return c < 2 ? 0.0 : std::log10(double(c)); };
  const uint32_t* at = counts + level;
  if (channels == 1)
    line += linear ? QString::asprintf("; X: %u, Y: %u", unsigned(level), at[0])
                   : QString::asprintf("; X: %u, Y: %.2f", unsigned(level), logOf(at[0]));
  else
    line += linear ? QString::asprintf("; X: %u; Y: %u, %u, %u", unsigned(level), at[0], at[n], at[2 * n])
                   : QString::asprintf("; X: %u; Y: %.2f, %.2f, %.2f", unsigned(level), logOf(at[0]), logOf(at[n]),
                                       logOf(at[2 * n]));
  return line;
}

void CHistogramCtrl::paintEvent(QPaintEvent*) {
  if (width() <= 0 || height() <= 0) return;
  QImage image(size(), QImage::Format_RGB32);
  if (image.isNull()) return;
  QPainter p(&image);
  p.fillRect(rect(), FromColorRef(GetStyleFaceColor()));
  // Must come before current_ is tested below, or the first frame would not be drawn by the paint
  // it asked for.
  TakeWaitingData();
  const QRect g = GraphRect();
  const QColor text = FromColorRef(GetStyleTextColor());
  if (current_ && bits_ && g.width() >= ScaleDpi(16)) {
    bool drawn = false;
    DrawCurves(p, g, drawn);
    if (g.width() > ScaleDpi(100)) {
      p.setPen(text);
      p.setFont(HistogramScaleFont());
      DrawScale(p, g);
      if (drawn && showStatistics)
        p.drawText(QRect(0, 0, width(), bandHeight_), Qt::AlignCenter, StatisticsText());
    }
  }
  p.setPen(text);
  p.setBrush(Qt::NoBrush);
  // drawRect puts its right and bottom lines one pixel beyond the given size, hence the -1. Drawn
  // last, the frame lies over the curves.
  p.drawRect(g.adjusted(0, 0, -1, -1));
  p.end();
  QPainter(this).drawImage(0, 0, image);
}

void CHistogramCtrl::mousePressEvent(QMouseEvent* e) {
  // At 100 percent in both directions there is nothing to pan.
  if (e->button() != Qt::LeftButton || (hZoom_ == 100 && vZoom_ == 100)) {
    QWidget::mousePressEvent(e);
    return;
  }
  mouseX_ = mouseY_ = kNoMouse;
  const QPoint pt = e->position().toPoint();
  if (GraphRect().contains(pt)) {
    panning_ = true;
    startX_ = pt.x();
    startY_ = pt.y();
    startHPan_ = hPan_;
    startVPan_ = vPan_;
    grabMouse();
    setCursor(AppCursor(kCursorTrackScroll));
  }
  update();
}

void CHistogramCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (panning_) {
    // Computed from the position at the press, so clamping at an edge adds no drift. A pan of 50
    // and a move from x 100 to 80 give 70. The vertical sign is the opposite because vPan_ moves
    // the curve down.
    hPan_ = startHPan_ + startX_ - pt.x();
    vPan_ = startVPan_ + pt.y() - startY_;
    ClampPans();
  } else {
    tracking_ = true;
  }
  mouseX_ = pt.x();
  mouseY_ = pt.y();
  update();
}

void CHistogramCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (!panning_ || e->button() != Qt::LeftButton) return;
  panning_ = false;
  releaseMouse();
  UpdateCursor();
  const QPoint pt = e->position().toPoint();
  hPan_ = startHPan_ + startX_ - pt.x();
  vPan_ = startVPan_ + pt.y() - startY_;
  ClampPans();
  mouseX_ = pt.x();
  mouseY_ = pt.y();
  update();
}

void CHistogramCtrl::leaveEvent(QEvent*) {
  mouseX_ = mouseY_ = kNoMouse;
  if (tracking_) {
    tracking_ = false;
    update();
  }
}

void CHistogramCtrl::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The pan limits depend on the size, so a larger window can make the old pans too large.
  ClampPans();
  update();
}

// Writes one line per level: the level, then one count or three. Returns false without data or
// when the file cannot be written.
bool CHistogramCtrl::ExportTo(const QString& path) {
  if (!current_ || !bits_) return false;
  const int n = Levels();
  const uint32_t* c = current_->counts.data();
  std::string out;
  out.reserve(size_t(n) * (mono_ ? 14 : 36));
  // The longest line has a 5-digit level and three 10-digit counts, 40 characters with separators
  // and line end.
  char line[64];
  for (int i = 0; i < n; ++i) {
    const int len = mono_ ? std::snprintf(line, sizeof line, "%u %u\r\n", unsigned(i), c[i])
                          : std::snprintf(line, sizeof line, "%u %u %u %u\r\n", unsigned(i), c[i], c[n + i], c[2 * n + i]);
    out.append(line, size_t(len));
  }
  // QSaveFile writes to a temporary file and replaces the target on commit, so a failed export
  // leaves an existing file as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (file.write(out.data(), qint64(out.size())) != qint64(out.size()) || !file.flush()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}
