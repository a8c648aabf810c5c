/*
 * Lets the user shape tone curves and keeps the result in a CurveData record that the dialog and
 * its control share by pointer and do not own. Mouse events change the control points or the
 * freehand table of the current channel directly in the record. When a drag ends, or the channel
 * or mode changes, the curve tables are recomputed and the preview callback gets the record.
 * Points and stored tables hold output levels that grow upwards, while tracing and drawing use
 * screen positions that grow downwards, so 255 - y appears wherever the two meet.
 */
#include "app/imaging/CurveDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"

namespace {

constexpr int kArea = 256 + 4;  // curve area with its 2-unit margin, in 96-dpi units
// Indexed by channel; the curve and its channel button take their colour from the same entry.
const QColor kChannelColors[4] = {Qt::black, Qt::red, QColor(0, 160, 0), Qt::blue};

void IdentityTables(int32_t t[4][256]) {
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) t[c][i] = i;
}

// Drops the inner points of all four channels, leaving the straight diagonal.
void EndPoints(std::vector<CurvePoint> (&points)[4]) {
  for (auto& p : points) p = {{0, 0}, {255, 255}};
}

// Icons of the two mode buttons: a smooth curve through a point, and a freehand scribble.
QIcon ModeIcon(bool freehand) {
  const int s = ScaleDpi(16);
  QPixmap pm(s, s);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  QPainterPath path;
  path.moveTo(1, s - 2);
  if (freehand) {
    // Zigzag of six strokes. With s = 16 the first ends at x 1 + 14 / 6 = 3.3 and y 4.8, the
    // second at y 11.2, and so on in turn.
    for (int i = 1; i <= 6; ++i) path.lineTo(1 + i * (s - 2) / 6.0, (i % 2) ? s * 0.3 : s * 0.7);
  } else {
    path.cubicTo(s * 0.5, s - 2, s * 0.5, 1, s - 1, 1);
    p.drawRect(QRectF(s / 2.0 - 2, s / 2.0 - 2, 4, 4));
  }
  p.drawPath(path);
  return QIcon(pm);
}

}  // namespace

// The arrays have no initialisers of their own, so without these calls they would hold
// indeterminate values.
CurveData::CurveData() {
  IdentityTables(freehand);
  IdentityTables(curves);
  EndPoints(points);
}

// ---- control --------------------------------------------------------------------------------

CCurve3Ctrl::CCurve3Ctrl(CurveData* data, QWidget* parent) : QWidget(parent), data_(data) {
  setObjectName("1130");
  // Qt then skips erasing the background, so paintEvent has to cover the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(ScaleDpi(kArea), ScaleDpi(kArea));
  if (data_) grid = data_->grid != 0;
}

double CCurve3Ctrl::Scale() const { return ScreenDpi() / 96.0; }

// Undoes ToUnits, including its shift of x by one. At 96 dpi the curve position 100,200 becomes
// client 101,55, and ToUnits turns that back into x 100 and mouse y 55, which is output 200.
QPoint CCurve3Ctrl::PointToClient(int x, int y) const {
  const double s = Scale();
  return QPoint(int(std::lround((x + 1) * s)), int(std::lround((255 - y) * s)));
}

// Traces the current channel only and leaves the record alone; paintEvent draws the result without
// flipping it.
bool CCurve3Ctrl::ComputeCurve(int32_t table[256]) const {
  if (!data_) return false;
  return ComputeCurveTable(data_->points[data_->channel], table);
}

// Freehand mode needs no work, because Tables() then returns the freehand tables themselves.
bool CCurve3Ctrl::ComputeAllCurves() {
  if (!data_) return false;
  if (data_->mode == 1) return true;
  // A channel is stored only after its trace succeeded. If channel 2 fails, 0 and 1 already hold
  // new tables while 2 and 3 keep their old ones.
  for (int c = 0; c < 4; ++c) {
    int32_t t[256];
    std::copy(std::begin(data_->curves[c]), std::end(data_->curves[c]), t);
    for (int32_t& v : t) v = 255 - v;  // back to screen positions, kept when the trace fails
    if (!ComputeCurveTable(data_->points[c], t)) return false;
    for (int i = 0; i < 256; ++i) data_->curves[c][i] = 255 - t[i];
  }
  return true;
}

// Without a preview callback the curves are not computed here either, which is why Apply and
// accept compute them on their own. The counter goes up only when the callback is really run.
void CCurve3Ctrl::RunPreview() {
  if (!data_ || !data_->preview || !ComputeAllCurves()) return;
  ++previews_;
  data_->preview(data_);
}

void CCurve3Ctrl::paintEvent(QPaintEvent*) {
  QPainter p(this);  // Qt double-buffers the widget: no flicker
  const QRect r = rect();
  p.fillRect(r, palette().button());
  p.setPen(Qt::black);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  if (grid) {
    p.setPen(Qt::gray);
    const int dx = r.width() / 8, dy = r.height() / 8;
    for (int i = 1; i < 8; ++i) {
      p.drawLine(i * dx, 0, i * dx, r.height());
      p.drawLine(0, i * dy, r.width(), i * dy);
    }
  }
  if (!data_) return;
  const double s = Scale();
  // The origin moves past the 2-unit margin, and from here on coordinates are curve units and not
  // pixels.
  p.translate(2 * s, 2 * s);
  p.scale(s, s);
  // Width 0 is a cosmetic pen: one pixel wide whatever the scale set above.
  p.setPen(QPen(kChannelColors[data_->channel], 0));
  QPolygonF line;
  if (data_->mode == 0) {
    for (const CurvePoint& q : data_->points[data_->channel])
      p.drawRect(QRectF(q.x - 2, 252 - q.y, 4, 4));
    int32_t t[256];
    // After a failed trace the line stays empty and only the point handles show.
    if (ComputeCurve(t))
      for (int i = 0; i < 256; ++i) line << QPointF(i, t[i]);
  } else {
    for (int i = 0; i < 256; ++i) line << QPointF(i, 255 - data_->freehand[data_->channel][i]);
  }
  p.drawPolyline(line);
}

void CCurve3Ctrl::ToUnits(QPoint pos, int& x, int& my) const {
  // The cursor cannot leave the client rectangle enlarged by 4 units.
  const int m = ScaleDpi(4);
  const int px = std::clamp(pos.x(), -m, width() + m), py = std::clamp(pos.y(), -m, height() + m);
  const double s = Scale();
  x = int(std::floor(px / s)) - 1;
  my = int(std::floor(py / s));
}

// The first point near in x decides, even if a later one is nearer. With a point at 100,100 the
// position 103,98 hits it, 103,150 gives -1 and 106,100 gives -2. The press handler adds or moves
// points only on -2, so it never puts one directly above or below another.
int CCurve3Ctrl::HitTest(int x, int y) const {
  const auto& pts = data_->points[data_->channel];
  for (size_t i = 0; i < pts.size(); ++i)
    if (std::abs(pts[i].x - x) < 5) return std::abs(pts[i].y - y) < 5 ? int(i) : -1;
  return -2;
}

// Two points always remain, as the curve needs both ends. This does not run the preview: the
// right-click path does so itself, and during a drag changed_ makes the release do it.
void CCurve3Ctrl::DeletePoint(int index) {
  auto& pts = data_->points[data_->channel];
  if (pts.size() < 3 || index < 0 || size_t(index) >= pts.size()) return;
  pts.erase(pts.begin() + index);
  selected_ = -1;
  changed_ = true;
  update();
}

void CCurve3Ctrl::mousePressEvent(QMouseEvent* e) {
  if (!data_ || dragging_ || e->button() != Qt::LeftButton) return;
  int x = 0, my = 0;
  ToUnits(e->position().toPoint(), x, my);
  changed_ = false;
  if (data_->mode == 0) {
    const int y = 255 - my;
    auto& pts = data_->points[data_->channel];
    const int hit = HitTest(x, y);
    selected_ = hit >= 0 ? hit : -1;
    if (hit == -2) {
      // Beyond either end the end point jumps to the mouse instead of a new point being added. It
      // is not selected, so dragging on does not move it.
      if (x < pts.front().x) {
        pts.front() = {x, y};
      } else if (x > pts.back().x) {
        pts.back() = {x, y};
      } else {
        // Inserting before the first point further right keeps the points sorted by x. With ends
        // at 0 and 255, a press at 100 gives index 1. The index is taken first because insert
        // invalidates the iterator.
        const auto at = std::find_if(pts.begin(), pts.end(), [x](const CurvePoint& q) { return q.x > x; });
        selected_ = int(at - pts.begin());
        pts.insert(at, {x, y});
      }
      changed_ = true;
    }
    update();
  } else {
    lastX_ = x;
    lastY_ = my;
  }
  dragging_ = true;
}

// Writes the entries from the smaller x up to, but not including, the larger. Going from x 10, y
// 100 to x 14, y 108 sets entries 10 to 13 to 155, 153, 151 and 149; entry 14 is left to the next
// move. Equal x is handled apart, since the slope would divide by zero.
void CCurve3Ctrl::FreehandTo(int x, int my) {
  int32_t* t = data_->freehand[data_->channel];
  if (x == lastX_) {
    t[x] = 255 - my;
  } else {
    // The straight line from the last position, at each entry's own x.
    const int from = std::min(lastX_, x), to = std::max(lastX_, x);
    for (int i = from; i < to; ++i) {
      const double y = lastY_ + double(my - lastY_) * (i - lastX_) / double(x - lastX_);
      t[i] = 255 - std::clamp(int(std::lround(y)), 0, 255);
    }
  }
  lastX_ = x;
  lastY_ = my;
}

void CCurve3Ctrl::mouseMoveEvent(QMouseEvent* e) {
  if (!data_ || !dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  int x = 0, my = 0;
  ToUnits(e->position().toPoint(), x, my);
  // ToUnits can return positions outside the curve, so both values are limited before they become
  // a table index or a point.
  x = std::clamp(x, 0, 255);
  my = std::clamp(my, 0, 255);
  if (data_->mode == 1) {
    FreehandTo(x, my);
    update();
    return;
  }
  auto& pts = data_->points[data_->channel];
  if (selected_ < 0 || size_t(selected_) >= pts.size()) return;
  const size_t s = size_t(selected_);
  // The point cannot pass its neighbours, which keeps the list sorted. Pulling it beyond one puts
  // it at the same x, and the distance test below then catches it.
  if (s > 0) x = std::max(x, pts[s - 1].x);
  if (s + 1 < pts.size()) x = std::min(x, pts[s + 1].x);
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i != s && std::abs(pts[i].x - x) <= 8) {
      // Too close to a neighbour: the dragged point goes (two points always stay).
      if (pts.size() > 2) DeletePoint(selected_);
      // Ends the drag for this point also when only two are left and nothing was deleted; further
      // moves return early. With a neighbour at 100, x 108 ends up here and 109 does not.
      selected_ = -1;
      return;
    }
  }
  pts[s] = {x, 255 - my};
  changed_ = true;
  update();
}

void CCurve3Ctrl::mouseReleaseEvent(QMouseEvent* e) {
  if (!data_) return;
  if (e->button() == Qt::RightButton) {
    if (data_->mode != 0 || dragging_) return;
    int x = 0, my = 0;
    ToUnits(e->position().toPoint(), x, my);
    const int hit = HitTest(x, 255 - my);
    if (hit >= 0 && data_->points[data_->channel].size() >= 3) {
      DeletePoint(hit);
      RunPreview();
    }
    return;
  }
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  // A press that hit nothing and changed nothing needs no preview. Clicking an existing point
  // without moving it does run one.
  const bool preview = data_->mode == 1 || changed_ || selected_ >= 0;
  // The drag state is cleared before the callback runs, so the callback finds the control idle.
  selected_ = -1;
  changed_ = false;
  if (preview) RunPreview();
}

// ---- dialog ---------------------------------------------------------------------------------

CCurve3Dlg::CCurve3Dlg(CurveData* data, QWidget* parent) : QDialog(parent), data_(data) {
  setObjectName("IDD_CURVE");
  setWindowTitle("Curve");
  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  ctrl_ = new CCurve3Ctrl(data, this);
  left->addWidget(ctrl_);
  auto* below = new QHBoxLayout;
  auto* gridBox = new QCheckBox("Grid", this);
  gridBox->setObjectName("1135");
  gridBox->setChecked(data_->grid != 0);
  below->addWidget(gridBox);
  below->addSpacing(ScaleDpi(12));
  const int channelIds[4] = {1266, 1274, 1284, 1293};
  for (int c = 0; c < 4; ++c) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::number(channelIds[c]));
    b->setCheckable(true);
    b->setFixedSize(ScaleDpi(16), ScaleDpi(16));
    b->setStyleSheet(QString("QToolButton { background: %1; margin: 3px; }").arg(kChannelColors[c].name()));
    // The click has already toggled the button, so SetChannel sets the check marks again from the
    // record.
    connect(b, &QToolButton::clicked, this, [this, c] { SetChannel(c); });
    channelButtons_[c] = b;
    below->addWidget(b);
  }
  below->addStretch();
  const int modeIds[2] = {1092, 1101};
  for (int m = 0; m < 2; ++m) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::number(modeIds[m]));
    b->setCheckable(true);
    b->setFixedSize(ScaleDpi(20), ScaleDpi(20));
    b->setIcon(ModeIcon(m == 1));
    b->setIconSize(QSize(ScaleDpi(16), ScaleDpi(16)));
    connect(b, &QToolButton::clicked, this, [this, m] { SetMode(m); });
    modeButtons_[m] = b;
    below->addWidget(b);
  }
  left->addLayout(below);
  top->addLayout(left);

  auto* right = new QVBoxLayout;
  const struct {
    int id;
    const char* text;
  } pushes[4] = {{1401, "OK"}, {1403, "Cancel"}, {1191, "Apply"}, {1019, "Reset"}};
  for (const auto& pb : pushes) {
    auto* b = new QPushButton(pb.text, this);
    b->setObjectName(QString::number(pb.id));
    right->addWidget(b);
    switch (pb.id) {
      // accept is virtual, so this reaches the override below, which computes the curves before
      // closing.
      case 1401: b->setDefault(true), connect(b, &QPushButton::clicked, this, &QDialog::accept); break;
      // Closes without touching the record; edits made so far stay in it.
      case 1403: connect(b, &QPushButton::clicked, this, &QDialog::reject); break;
      case 1191:
        b->setVisible(data_->apply != nullptr);
        connect(b, &QPushButton::clicked, this, [this] {
          ctrl_->ComputeAllCurves();
          if (data_->apply) data_->apply(data_);
        });
        break;
      default: connect(b, &QPushButton::clicked, this, [this] { Reset(); }); break;
    }
  }
  right->addStretch();
  top->addSpacing(ScaleDpi(6));
  top->addLayout(right);
  // Connected after the initial setChecked, so opening the dialog does not trigger it. The flag is
  // kept twice, in the record and in the control that paints from its own copy.
  connect(gridBox, &QCheckBox::toggled, this, [this](bool on) {
    data_->grid = on ? 1 : 0;
    ctrl_->grid = on;
    ctrl_->update();
  });
  lokyra_dialog(this, "IDD_CURVE");
  UpdateButtons();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void CCurve3Dlg::UpdateButtons() {
  for (int c = 0; c < 4; ++c) channelButtons_[c]->setChecked(data_->channel == c);
  for (int m = 0; m < 2; ++m) modeButtons_[m]->setChecked(data_->mode == m);
}

// With masterOnly set the channel stays as it is, but the buttons are still refreshed to undo the
// check mark of the click.
void CCurve3Dlg::SetChannel(int channel) {
  if (!data_->masterOnly && channel >= 0 && channel < 4) {
    data_->channel = channel;
    ctrl_->update();
    ctrl_->RunPreview();
  }
  UpdateButtons();
}

// Values other than 1 count as 0. Points and freehand tables are both kept, so switching back
// finds the earlier work.
void CCurve3Dlg::SetMode(int mode) {
  data_->mode = mode == 1 ? 1 : 0;
  UpdateButtons();
  ctrl_->update();
  ctrl_->RunPreview();
}

// Resets the current mode only, but for all four channels: the points in mode 0, the tables in
// mode 1.
void CCurve3Dlg::Reset() {
  if (data_->mode == 0) {
    EndPoints(data_->points);
  } else {
    IdentityTables(data_->freehand);
    IdentityTables(data_->curves);
  }
  ctrl_->update();
  ctrl_->RunPreview();
}

// Brings the curve tables up to date with the last edits, which matters when no preview callback
// has done it.
void CCurve3Dlg::accept() {
  ctrl_->ComputeAllCurves();
  QDialog::accept();
}
