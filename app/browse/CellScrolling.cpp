/*
 * Turns a cell size into scroll-bar steps, and keys and wheel turns into new scroll-bar values.
 * The key function moves by the steps that SetCellScrollSteps stored in the bars, so these must be
 * set again when the viewport or the cells change size. The wheel function takes the cell size
 * itself and does not use the steps. QScrollBar clamps a value to its range, so the ends need no
 * check here.
 */
#include "app/browse/CellScrolling.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace browse {

void SetCellScrollSteps(QAbstractScrollArea& view, int cellWidth, int cellHeight) {
  const QSize page = view.viewport()->size();
  // A size below 1 counts as 1, which keeps the divisions below defined.
  const int cw = std::max(1, cellWidth), ch = std::max(1, cellHeight);
  // A viewport 500 wide with cells of 120 gives 4 * 120 = 480.
  view.horizontalScrollBar()->setPageStep(std::max(1, page.width() / cw) * cw);
  view.verticalScrollBar()->setPageStep(std::max(1, page.height() / ch) * ch);
  view.horizontalScrollBar()->setSingleStep(std::max(1, cw / 10));
  view.verticalScrollBar()->setSingleStep(std::max(1, ch / 10));
}

bool ScrollCellsByKey(QAbstractScrollArea& view, int key) {
  QScrollBar* v = view.verticalScrollBar();
  QScrollBar* h = view.horizontalScrollBar();
  switch (key) {
    case Qt::Key_PageUp: v->setValue(v->value() - v->pageStep()); return true;
    case Qt::Key_PageDown: v->setValue(v->value() + v->pageStep()); return true;
    case Qt::Key_Up: v->setValue(v->value() - v->singleStep()); return true;
    case Qt::Key_Down: v->setValue(v->value() + v->singleStep()); return true;
    case Qt::Key_Left: h->setValue(h->value() - h->singleStep()); return true;
    case Qt::Key_Right: h->setValue(h->value() + h->singleStep()); return true;
    case Qt::Key_Home: v->setValue(0); return true;
    case Qt::Key_End: v->setValue(v->maximum()); return true;
    default: return false;
  }
}

void ScrollCellsByWheel(QAbstractScrollArea& view, const QWheelEvent& e, int cellWidth, int cellHeight) {
  QPoint turn = e.angleDelta();
  // Alt turns the wheel's motion sideways (as the platform's scroll areas do).
  if (e.modifiers() & Qt::AltModifier) turn = QPoint(turn.y(), turn.x());
  // 120 units are one notch; finer wheels move a share of a row.
  if (turn.y() != 0) {
    QScrollBar* v = view.verticalScrollBar();
    // A positive turn lowers the value. With rows of 100, an angle of 40 moves 40 * 100 / 120 = 33
    // pixels; the fraction is dropped, not carried over.
    v->setValue(v->value() - int(int64_t(turn.y()) * std::max(1, cellHeight) / 120));
  }
  if (turn.x() != 0) {
    QScrollBar* h = view.horizontalScrollBar();
    h->setValue(h->value() - int(int64_t(turn.x()) * std::max(1, cellWidth) / 120));
  }
}

}  // namespace browse
