#include "app/view/RulerGuides.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPolygon>

#include <cstdlib>
#include <vector>

#include "app/core/Dpi.h"
#include "app/view/ScopeFrame.h"
#include "app/view/ScopeView.h"

namespace {

constexpr int kManualGrid = 2;

// Positions along the ruler, in its own coordinates: where lines start (the handle) and the
// marks of the view's guide lines across this ruler.
struct Marks {
  int start = 0;
  std::vector<int> lines;
};

bool Vertical(const CScopeRuler* r) { return r->Orientation() == 0; }  // the top ruler moves vertical lines
int Along(const CScopeRuler* r, QPoint p) { return Vertical(r) ? p.x() : p.y(); }
int Across(const CScopeRuler* r, QPoint p) { return Vertical(r) ? p.y() : p.x(); }

Marks MarksOf(const CScopeRuler* r, const CScopeView* v) {
  Marks m;
  m.start = Vertical(r) ? CScopeFrame::RulerThickness() : 0;
  std::vector<int> screen;
  if (Vertical(r) ? v->GetVerticalGuideLinesScreenX(screen) : v->GetHorizontalGuideLinesScreenY(screen))
    for (int s : screen) m.lines.push_back(Along(r, r->mapFromGlobal(Vertical(r) ? QPoint(s, 0) : QPoint(0, s))));
  return m;
}

class RulerGuideDrag : public QObject {
 public:
  RulerGuideDrag(CScopeRuler* ruler, CScopeView* view) : QObject(ruler), ruler_(ruler), view_(view) {
    setObjectName("RulerGuideDrag");
    ruler->setMouseTracking(true);
    ruler->installEventFilter(this);
  }

  bool dragging = false;
  int dragPosition = 0;  // along the ruler

  bool eventFilter(QObject*, QEvent* e) override {
    if (!view_) return false;
    switch (e->type()) {
      case QEvent::MouseButtonPress: return Press(static_cast<QMouseEvent*>(e));
      case QEvent::MouseMove: return Move(static_cast<QMouseEvent*>(e));
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) End();
        return false;
      case QEvent::UngrabMouse:
        if (dragging) End();
        return false;
      default: return false;
    }
  }

 private:
  // Within T of the mark along the ruler, and inside the ruler's band across it.
  bool Hits(QPoint p, int mark) const {
    const int across = Across(ruler_, p);
    return std::abs(Along(ruler_, p) - mark) <= ScaleDpi(4) && across > 4 && across <= CScopeFrame::RulerThickness();
  }
  // -1: the handle; the index of the first hit mark; -2: nothing.
  int HitTest(QPoint p, const Marks& m) const {
    if (Hits(p, m.start)) return -1;
    for (size_t i = 0; i < m.lines.size(); ++i)
      if (Hits(p, m.lines[i])) return int(i);
    return -2;
  }
  QPoint Screen(int along) const {
    const QPoint local = Vertical(ruler_) ? QPoint(along, 0) : QPoint(0, along);
    return ruler_->mapToGlobal(local);
  }

  bool Press(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || view_->GridMode() != kManualGrid) return false;
    const QPoint p = e->position().toPoint();
    const Marks m = MarksOf(ruler_, view_);
    const int hit = HitTest(p, m);
    if (hit == -2) return false;
    dragIndex_ = hit == -1 ? -1 : view_->HitTestGuideLine(hit, Vertical(ruler_));
    dragPosition = hit == -1 ? Along(ruler_, p) : m.lines[size_t(hit)];
    dragging = true;
    view_->BeginGuideLineDrag(Screen(dragPosition), Vertical(ruler_));
    ruler_->update();
    return true;
  }

  bool Move(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    if (!dragging) {
      const bool over = view_->GridMode() == kManualGrid && HitTest(p, MarksOf(ruler_, view_)) != -2;
      if (over) ruler_->setCursor(Vertical(ruler_) ? Qt::SizeHorCursor : Qt::SizeVerCursor);
      else ruler_->unsetCursor();
      return false;
    }
    const int along = Along(ruler_, p);
    if (along < (Vertical(ruler_) ? CScopeFrame::RulerThickness() : 0)) return true;
    view_->DragGuideLine(Screen(dragPosition), Screen(along), Vertical(ruler_));
    dragPosition = along;
    ruler_->update();
    return true;
  }

  void End() {
    if (!dragging) return;
    dragging = false;
    // Dropped where the drag last went (never before the ruler's start); off the image a moved
    // line goes and a new one is not made (the view decides).
    view_->DropGuideLine(Screen(dragPosition), dragIndex_, Vertical(ruler_));
    ruler_->update();
  }

  CScopeRuler* ruler_;
  QPointer<CScopeView> view_;
  int dragIndex_ = -1;
};

void PaintMark(QPainter& p, const CScopeRuler* r, int along) {
  // A small wedge pointing into the image, in place of the handle icon.
  const int s = ScaleDpi(16), R = CScopeFrame::RulerThickness();
  QPolygon wedge;
  if (Vertical(r)) wedge << QPoint(along - s / 4, R - s / 2) << QPoint(along + s / 4, R - s / 2) << QPoint(along, R - 1);
  else wedge << QPoint(R - s / 2, along - s / 4) << QPoint(R - s / 2, along + s / 4) << QPoint(R - 1, along);
  p.drawPolygon(wedge);
}

}  // namespace

void InstallRulerGuideDrag(CScopeRuler* ruler, CScopeView* view) {
  if (ruler && view) new RulerGuideDrag(ruler, view);
}

void PaintRulerGuideMarks(QPainter& p, const CScopeRuler* ruler, const CScopeView* view) {
  if (!ruler || !view || view->GridMode() != kManualGrid) return;
  const Marks m = MarksOf(ruler, view);
  p.save();
  p.setPen(ruler->palette().color(QPalette::ButtonText));
  p.setBrush(ruler->palette().color(QPalette::ButtonText));
  PaintMark(p, ruler, m.start);
  if (const auto* d = ruler->findChild<RulerGuideDrag*>("RulerGuideDrag"); d && d->dragging)
    PaintMark(p, ruler, d->dragPosition);
  for (int at : m.lines)
    if (at >= m.start) PaintMark(p, ruler, at);
  p.restore();
}
