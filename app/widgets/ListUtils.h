// Geometry shared by owner-drawn list rows with check boxes, and the window that receives the
// composed contact-sheet pages.
#pragma once

#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

#include "platform/ui/Message.h"

class QWidget;

// The check box glyph of a list row: in the native styles (0 and 1) the widget style's check
// box, otherwise 13 x 13 pixels at 96 DPI scaled to the screen.
QSize GetCheckBoxSize(const QWidget* window = nullptr);
// Where the size is smaller than the rectangle in an axis, the rectangle shrinks to it, centred.
void CenterSizeInRect(QRect& rect, QSize size);
// Horizontally the size is placed a little (4 pixels at 96 DPI, less when there is no room) from
// the left edge; vertically it is centred as above.
void PlaceSizeLeftInRect(QRect& rect, QSize size);
// Row height of an owner-drawn list: the window's font height plus its leading plus 2 pixels at
// 96 DPI.
int GetTextItemHeight(const QWidget* window);

// The window that receives composed contact-sheet pages, as message 1141 (wParam 0, the page
// as payload).
constexpr UINT kMosaicPageMessage = 1141;
void SetMosaicPageTarget(HWND window);
HWND MosaicPageTarget();

// Cells that hold kCheckCellRole (a bool) show only a check box, centred, highlighted with the
// row; other cells draw as usual.
constexpr int kCheckCellRole = Qt::UserRole + 1;
class CheckCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
// The check box of a cell as CheckCellDelegate draws it.
QRect CheckCellBox(const QRect& cell);
