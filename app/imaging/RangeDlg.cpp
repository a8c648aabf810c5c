/*
 * Lets the user choose one level or a pair of levels by dragging markers over a histogram, typing
 * numbers or pressing arrows and buttons. The control holds the current levels; a notified change
 * is copied into the caller's record, whose onChange callback then runs. Mouse input changes the
 * control directly, while edits and arrows reach it through OnEdit. Writing a level back to an
 * edit triggers OnEdit again, and this ends there because the control already holds that value.
 * Only pointers to the record and its histograms are kept, so the record must outlive the dialog.
 */
#include "app/imaging/RangeDlg.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/Dpi.h"
#include "platform/lokyra/Lokyra.h"

namespace {

// Up and down arrows stepping a level edit within 0..255.
QWidget* LevelSpin(int id, QLineEdit* buddy, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QString::number(id));
  auto* box = new QVBoxLayout(w);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  for (int d : {1, -1}) {
    auto* b = new QToolButton(w);
    b->setArrowType(d > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setFixedSize(ScaleDpi(14), ScaleDpi(10));
    // The new text passes through the edit's textChanged, so an arrow acts like typing. Text that
    // is no number becomes 0, and at 255 the up arrow changes nothing.
    QObject::connect(b, &QToolButton::clicked, w, [buddy, d] {
      bool ok = false;
      const int v = buddy->text().toInt(&ok);
      buddy->setText(QString::number(std::clamp(ok ? v + d : 0, 0, 255)));
    });
    box->addWidget(b);
  }
  return w;
}

QLineEdit* LevelEdit(int id, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::number(id));
  e->setMaxLength(3);
  e->setFixedWidth(ScaleDpi(40));
  return e;
}

// A level typed into an edit: -1 unless it is a whole number 0..255.
int ReadLevel(const QLineEdit* e) {
  bool ok = false;
  const int v = e->text().left(16).trimmed().toInt(&ok);
  return ok && v >= 0 && v <= 255 ? v : -1;
}

// Writing only on a difference leaves the cursor alone and raises no textChanged for the same
// text; "007" is still replaced by "7". A null edit is allowed, as a control may have none.
void SetText(QLineEdit* e, int v) {
  if (e && e->text() != QString::number(v)) e->setText(QString::number(v));
}

}  // namespace

// ---- shared graph -----------------------------------------------------------------------------

CLevelGraph::CLevelGraph(QWidget* parent) : QWidget(parent) {
  setObjectName("1098");
  // paintEvent covers the whole widget, so Qt need not clear it first. Mouse tracking, set next,
  // delivers moves without a pressed button, which the hover cursors need.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  font_ = QApplication::font("QMenu");
  font_.setPointSize(8);
  font_.setWeight(QFont::Thin);
}

// The margins hold the scales: 72 on the left for the count labels, 20 below for a tick of 6 and a
// number of 14.
QRect CLevelGraph::GraphRect() const {
  const QRect item = rect().adjusted(1, 1, -1, -1);
  return item.adjusted(ScaleDpi(72), ScaleDpi(6), -ScaleDpi(16), -ScaleDpi(20));
}

const LevelHistogram* CLevelGraph::Histograms() const {
  static const uint32_t kNone[4][256] = {};
  return hist_ ? hist_ : kNone;
}

// Pixels per level. Level 255 falls one pixel past QRect's right(): a width of 510 gives a step of
// 2 and x = left + 510.
double CLevelGraph::Step() const { return GraphRect().width() / 255.0; }

int CLevelGraph::XOfLevel(int v) const { return GraphRect().left() + int(v * Step()); }

// A control no wider than its margins has no positive step; returning 0 then avoids dividing by
// it.
int CLevelGraph::LevelOfX(int x) const {
  const double s = Step();
  if (s <= 0) return 0;
  return std::clamp(int((x - GraphRect().left()) / s), 0, 255);
}

bool CLevelGraph::NearLevel(QPoint p, int level) const {
  const QRect g = GraphRect();
  return std::abs(p.x() - XOfLevel(level)) <= ScaleDpi(4) && p.y() >= g.top() && p.y() <= g.bottom();
}

void CLevelGraph::DrawMarker(QPainter& p, int level) {
  const QRect g = GraphRect();
  const int x = XOfLevel(level) - 2, bottom = g.bottom() + ScaleDpi(16);
  p.setPen(QColor(0, 255, 0));
  p.drawLine(x, g.top(), x, bottom);
  p.setPen(QColor(0, 0, 255));
  p.drawLine(x + 3, g.top(), x + 3, bottom);
}

QImage CLevelGraph::Picture() {
  QImage img(size(), QImage::Format_RGB32);
  render(&img);
  return img;
}

// Draws into an image first, because the markers' raster operation needs a raster target, then
// copies it to the widget. The filled rectangle must come first, as a new QImage has undefined
// pixels.
void CLevelGraph::paintEvent(QPaintEvent*) {
  QImage img(size(), QImage::Format_RGB32);
  QPainter p(&img);
  p.setPen(Qt::black);
  p.setBrush(palette().button());
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.setFont(font_);
  const QRect g = GraphRect();
  const LevelHistogram* h = Histograms();
  const int curves = mode == 1 ? 1 : mode == 4 ? 4 : 0;
  uint32_t peak = 0;
  for (int c = 0; c < curves; ++c)
    for (int i = 0; i < 256; ++i) peak = std::max(peak, h[c][i]);
  // All curves share one peak and so one vertical scale. With no counts, four-curve mode draws
  // nothing more, while a single histogram still gets its axes and a flat line.
  if (curves && !(mode == 4 && peak == 0)) {
    const int tick = ScaleDpi(6);
    const int quarter = g.height() / 4;
    const int textH = p.fontMetrics().height(), textW = p.fontMetrics().horizontalAdvance("100");
    p.setPen(Qt::black);
    for (int k = 0; k < 4; ++k) p.drawLine(g.left() - tick, g.top() + k * quarter, g.left(), g.top() + k * quarter);
    // Drawn apart because quarter is truncated: for a height of 150 it is 37, and 4 * 37 = 148
    // would miss the bottom at 149.
    p.drawLine(g.left() - tick, g.bottom(), g.left(), g.bottom());
    const struct {
      int y;
      QString text;
    } labels[3] = {{g.top(), QString::number(peak)}, {g.top() + 2 * quarter, QString::number(peak / 2)}, {g.bottom(), "0"}};
    for (const auto& l : labels)
      p.drawText(QRect(g.left() - ScaleDpi(72), l.y - textH / 2, ScaleDpi(72) - tick, textH),
                 Qt::AlignRight | Qt::AlignVCenter, l.text);
    for (int v = 0; v <= 250; v += 50) {
      const int x = XOfLevel(v);
      p.drawLine(x, g.bottom(), x, g.bottom() + tick);
      if (v % 100 == 0)
        p.drawText(QRect(x - textW / 2, g.bottom() + tick, textW, ScaleDpi(14)), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(v));
    }
    const QColor colours[4] = {mode == 1 ? Qt::red : Qt::black, Qt::red, Qt::green, Qt::blue};
    for (int c = 0; c < curves; ++c) {
      QPolygon line;
      // Counts are scaled in double, since 30,000,000 * 150 would not fit in 32 bits.
      for (int i = 0; i < 256; ++i)
        line << QPoint(XOfLevel(i), g.bottom() - (peak ? int(double(h[c][i]) * g.height() / peak) : 0));
      p.setPen(colours[c]);
      p.drawPolyline(line);
    }
    // Set only now, so that the markers alone combine with what lies beneath them.
    p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    DrawMarkers(p);
  }
  p.end();
  QPainter(this).drawImage(0, 0, img);
}

// ---- range control --------------------------------------------------------------------------

CRangeCtrl::CRangeCtrl(QWidget* parent) : CLevelGraph(parent) {}

void CRangeCtrl::DrawMarkers(QPainter& p) {
  DrawMarker(p, low_);
  // Equal levels: the high marker one level to the right, so the two do not cancel.
  DrawMarker(p, high_ == low_ ? std::min(high_ + 1, 256) : high_);
}

void CRangeCtrl::WriteEdits() {
  SetText(lowEdit_, low_);
  SetText(highEdit_, high_);
}

// Without notify only the control changes, and the caller has to update the edits. Levels may come
// unordered or out of range: 300 and 20 become 20 and 255.
void CRangeCtrl::SetLevels(int low, int high, bool notify) {
  if (high < low) std::swap(low, high);
  low = std::clamp(low, 0, 255);
  high = std::clamp(high, 0, 255);
  const bool changed = low != low_ || high != high_;
  low_ = low;
  high_ = high;
  update();
  if (!changed || !notify) return;
  Publish();
}

// The record is filled before the callback, which receives nothing else to read the levels from.
void CRangeCtrl::Publish() {
  if (params_) {
    params_->low = low_;
    params_->high = high_;
    if (params_->onChange) params_->onChange(params_);
  }
  WriteEdits();
}

void CRangeCtrl::mousePressEvent(QMouseEvent* e) {
  if ((mode != 1 && mode != 4) || e->button() != Qt::LeftButton || drag_) return;
  const QPoint p = e->position().toPoint();
  const QRect g = GraphRect();
  // The low marker is tested first and wins where both are in reach; a press between the markers
  // drags the whole band.
  if (NearLevel(p, low_)) {
    drag_ = 1;
  } else if (NearLevel(p, high_)) {
    drag_ = 2;
  } else {
    if (high_ < low_) std::swap(low_, high_);
    if (p.x() >= XOfLevel(low_) && p.x() < XOfLevel(high_) && p.y() >= g.top() && p.y() <= g.bottom()) {
      drag_ = 3;
      // Band moves are measured from the press, not from the last event, so rounding does not add
      // up.
      pressX_ = p.x();
      pressLow_ = low_;
      pressHigh_ = high_;
    }
  }
}

void CRangeCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  const QRect g = GraphRect();
  if (!drag_) {
    if (mode != 1 && mode != 4) setCursor(Qt::ArrowCursor);
    else if (NearLevel(p, low_) || NearLevel(p, high_)) setCursor(Qt::SizeHorCursor);
    else if (p.x() > XOfLevel(low_) && p.x() < XOfLevel(high_) && p.y() >= g.top() && p.y() <= g.bottom())
      setCursor(Qt::SizeAllCursor);
    else setCursor(Qt::ArrowCursor);
    return;
  }
  int low = low_, high = high_;
  if (drag_ == 3) {
    // The cursor stays within a level past either end of the scale.
    const double s = Step();
    const int x = std::clamp(p.x(), pressX_ - int(pressLow_ * s) - 1, pressX_ + int((256 - pressHigh_) * s) + 1);
    // At a step of 2, a cursor 20 pixels right of the press takes levels 50 and 100 to 60 and 110.
    const int d = s > 0 ? int((x - pressX_) / s) : 0;
    low = std::clamp(pressLow_ + d, 0, 255);
    high = std::clamp(pressHigh_ + d, 0, 255);
  } else {
    // The extra pixel on the right makes level 255 reachable: with a width of 510, right() gives
    // 509 / 2 = 254 and the next pixel 510 / 2 = 255.
    const int x = std::clamp(p.x(), g.left() - 1, g.right() + 1);
    const int v = LevelOfX(x);
    // A marker pulled past the other changes roles: low dragged to 120 over a high of 100 gives
    // 100 and 120, and drag_ becomes 2 so the same marker stays under the cursor.
    if (drag_ == 1) {
      low = v;
      if (low > high) std::swap(low, high), drag_ = 2;
    } else {
      high = v;
      if (high < low) std::swap(low, high), drag_ = 1;
    }
  }
  // Movement within one level stops here, which spares the callback needless previews.
  if (low == low_ && high == high_) return;
  low_ = low;
  high_ = high;
  update();
  Publish();
}

void CRangeCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) drag_ = 0;
}

// ---- threshold control ----------------------------------------------------------------------

CThresholdCtrl::CThresholdCtrl(QWidget* parent) : CLevelGraph(parent) {}

void CThresholdCtrl::DrawMarkers(QPainter& p) { DrawMarker(p, level_); }

// level_ is stored before the edit is written, because the resulting textChanged compares against
// it. Unlike the range control, this writes the edit even without notify; the record and callback
// still need both notify and a real change.
void CThresholdCtrl::SetLevel(int level, bool notify) {
  level = std::clamp(level, 0, 255);
  const bool changed = level != level_;
  level_ = level;
  update();
  SetText(edit_, level_);
  if (changed && notify && params_) {
    params_->level = level_;
    if (params_->onChange) params_->onChange(params_);
  }
}

void CThresholdCtrl::mousePressEvent(QMouseEvent* e) {
  if ((mode != 1 && mode != 4) || e->button() != Qt::LeftButton) return;
  drag_ = NearLevel(e->position().toPoint(), level_);
}

void CThresholdCtrl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  if (!drag_) {
    setCursor((mode == 1 || mode == 4) && NearLevel(p, level_) ? Qt::SizeHorCursor : Qt::ArrowCursor);
    return;
  }
  const QRect g = GraphRect();
  SetLevel(LevelOfX(std::clamp(p.x(), g.left() - 1, g.right() + 1)), true);
}

void CThresholdCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) drag_ = false;
}

// ---- dialogs --------------------------------------------------------------------------------

namespace {

QPushButton* Button(int id, const char* text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::number(id));
  // Push buttons in a QDialog are auto-default and would take Enter when focused; this leaves it
  // to the default OK button.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// The control gets its levels without notify and the edits are filled before their signals are
// connected, so opening the dialog runs no callback. A null record leaves mode at 0 and thus an
// empty graph.
CRangeDlg::CRangeDlg(RangeParams* params, QWidget* parent) : QDialog(parent), params_(params) {
  setObjectName("IDD_RANGE");
  setWindowTitle("Range");
  auto* box = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* bestFit = Button(1073, "Best Fit", this);
  auto* invert = Button(1083, "Invert", this);
  auto* reset = Button(1019, "Reset", this);
  auto* update = Button(1038, "Update", this);
  lowEdit_ = LevelEdit(1009, this);
  highEdit_ = LevelEdit(1017, this);
  row->addWidget(bestFit);
  row->addWidget(invert);
  row->addWidget(reset);
  row->addWidget(lowEdit_);
  row->addWidget(LevelSpin(1163, lowEdit_, this));
  row->addWidget(update);
  row->addWidget(highEdit_);
  row->addWidget(LevelSpin(1282, highEdit_, this));
  row->addStretch();
  auto* ok = Button(1, "OK", this);
  ok->setDefault(true);
  auto* cancel = Button(2, "Cancel", this);
  row->addWidget(ok);
  row->addWidget(cancel);
  box->addLayout(row);
  ctrl_ = new CRangeCtrl(this);
  ctrl_->setMinimumSize(ScaleDpi(420), ScaleDpi(160));
  box->addWidget(ctrl_, 1);
  lokyra_dialog(this, "IDD_RANGE");

  bestFit->setVisible(params_ && params_->bestFit);
  invert->setVisible(params_ && params_->invert);
  ctrl_->SetParams(params_);
  ctrl_->SetEdits(lowEdit_, highEdit_);
  if (params_) {
    ctrl_->SetLevels(params_->low, params_->high, false);
    ctrl_->mode = params_->grey ? 1 : 4;
  }
  SetText(lowEdit_, ctrl_->Low());
  SetText(highEdit_, ctrl_->High());
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lowEdit_, &QLineEdit::textChanged, this, [this] { OnEdit(true); });
  connect(highEdit_, &QLineEdit::textChanged, this, [this] { OnEdit(false); });
  connect(reset, &QPushButton::clicked, this, [this] {
    if (params_ && (ctrl_->Low() != 0 || ctrl_->High() != 255)) ctrl_->SetLevels(0, 255, true);
  });
  connect(bestFit, &QPushButton::clicked, this, [this] {
    if (!params_ || !params_->bestFit) return;
    // The levels are read back from the record after the callback and set without notify, so
    // onChange does not run and the edits have to be written here.
    params_->bestFit(params_);
    ctrl_->SetLevels(params_->low, params_->high, false);
    SetText(lowEdit_, ctrl_->Low());
    SetText(highEdit_, ctrl_->High());
  });
  connect(invert, &QPushButton::clicked, this, [this] {
    if (params_ && params_->invert) params_->invert(params_);
  });
  connect(update, &QPushButton::clicked, this, [this] {
    if (params_ && params_->update) params_->update(params_);
  });
  ready_ = true;
}

void CRangeDlg::OnEdit(bool low) {
  if (!ready_) return;
  QLineEdit* e = low ? lowEdit_ : highEdit_;
  const int current = low ? ctrl_->Low() : ctrl_->High();
  const int v = ReadLevel(e);
  if (v < 0) {
    // Mid-typing an empty field stays; anything else that is no level gets the level back.
    if (!e->text().isEmpty()) SetText(e, current);
    return;
  }
  if (v == current) return;
  // Typing 200 as low over a high of 100 yields 100 and 200, so both edits must show the exchanged
  // pair.
  const bool swaps = low ? v > ctrl_->High() : v < ctrl_->Low();
  if (low) ctrl_->SetLevels(v, ctrl_->High(), true);
  else ctrl_->SetLevels(ctrl_->Low(), v, true);
  if (swaps) {
    SetText(lowEdit_, ctrl_->Low());
    SetText(highEdit_, ctrl_->High());
  }
}

// Stores the levels as the control ordered and clamped them, which a Best Fit leaves unpublished.
// Cancel does not pass here and does not undo levels already published to the record.
void CRangeDlg::accept() {
  if (params_) {
    params_->low = ctrl_->Low();
    params_->high = ctrl_->High();
  }
  QDialog::accept();
}

// Ends by running Best Fit if the record offers it, so that callback runs inside the constructor,
// before the dialog is shown.
CThresholdDlg::CThresholdDlg(ThresholdParams* params, QWidget* parent) : QDialog(parent), params_(params) {
  setObjectName("IDD_THRESHOLD");
  setWindowTitle("Binary");
  setMinimumSize(550, 160);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(4, 4, 4, 4);
  auto* row = new QHBoxLayout;
  auto* bestFit = Button(1073, "Best Fit", this);
  edit_ = LevelEdit(1009, this);
  row->addWidget(edit_);
  row->addWidget(LevelSpin(1149, edit_, this));
  row->addWidget(bestFit);
  row->addStretch();
  auto* ok = Button(1, "OK", this);
  ok->setDefault(true);
  auto* cancel = Button(2, "Cancel", this);
  row->addWidget(ok);
  row->addWidget(cancel);
  box->addLayout(row);
  ctrl_ = new CThresholdCtrl(this);
  box->addWidget(ctrl_, 1);
  lokyra_dialog(this, "IDD_THRESHOLD");

  bestFit->setVisible(params_ && params_->bestFit);
  ctrl_->SetParams(params_);
  ctrl_->SetEdit(edit_);
  if (params_) {
    ctrl_->SetLevel(params_->level, false);
    ctrl_->mode = params_->colour ? 4 : 1;
  }
  // Needed when there is no record: SetLevel has not run then, and the edit would stay empty
  // instead of showing 255.
  SetText(edit_, ctrl_->Level());
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(edit_, &QLineEdit::textChanged, this, [this] { OnEdit(); });
  // No SetText is needed after the callback, as SetLevel fills the edit itself.
  auto runBestFit = [this] {
    if (!params_ || !params_->bestFit) return;
    params_->bestFit(params_);
    ctrl_->SetLevel(params_->level, false);
  };
  connect(bestFit, &QPushButton::clicked, this, runBestFit);
  ready_ = true;
  // The dialog opens with the automatic level previewed.
  runBestFit();
}

void CThresholdDlg::OnEdit() {
  if (!ready_) return;
  const int v = ReadLevel(edit_);
  if (v < 0) {
    if (!edit_->text().isEmpty()) SetText(edit_, ctrl_->Level());
    return;
  }
  if (v != ctrl_->Level()) ctrl_->SetLevel(v, true);
}

// Best Fit changes the control without writing the record, so the final, clamped level is stored
// here.
void CThresholdDlg::accept() {
  if (params_) params_->level = ctrl_->Level();
  QDialog::accept();
}
