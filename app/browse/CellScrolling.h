// Scrolling of the views of cells (the folder browser and the thumbnail strip) by keys and by the
// wheel, shared so that both behave alike.
#pragma once

class QAbstractScrollArea;
class QWheelEvent;

namespace browse {

// The steps of a view of cells cellWidth x cellHeight: a page is the whole rows (columns) that
// fit the viewport, at least one; a line a tenth of a cell.
void SetCellScrollSteps(QAbstractScrollArea& view, int cellWidth, int cellHeight);
// Page Up and Page Down scroll a page, Up and Down a line, Left and Right a line across, Home to
// the top and End to the bottom. False for any other key.
bool ScrollCellsByKey(QAbstractScrollArea& view, int key);
// One row of cells per wheel notch (a sideways turn, or one with Alt held, scrolls columns).
void ScrollCellsByWheel(QAbstractScrollArea& view, const QWheelEvent& e, int cellWidth, int cellHeight);

}  // namespace browse
