/*
 * Computes check box and row geometry for lists and paints check cells with it. CheckCellBox
 * combines the glyph size with the centring, and the delegate draws in exactly that rectangle. The
 * page target is one handle shared by the whole program, null until set.
 */
#include "app/widgets/ListUtils.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include <algorithm>

#include "app/core/Dpi.h"
#include "app/widgets/Styles.h"

namespace {
HWND g_mosaicTarget = nullptr;
}

QSize GetCheckBoxSize(const QWidget* window) {
  // The native styles draw check boxes as the widget style does; the others a 13-pixel square.
  if (CurrentUiStyle() <= 1) {
    const QStyle* style = window ? window->style() : QApplication::style();
    return QSize(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, window),
                 style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, window));
  }
  // The sides scale separately with the horizontal and vertical DPI; at 192 DPI 13 becomes 26.
  return QSize(MulDiv(13, ScreenDpiX(), 96), MulDiv(13, ScreenDpiY(), 96));
}

void CenterSizeInRect(QRect& rect, QSize size) {
  if (size.width() < rect.width()) {
    // setLeft keeps the right edge and so changes the width; the width has to be set afterwards. A
    // width of 13 in a cell from 10, 33 wide, starts at 20. An axis without spare room is left
    // alone.
    rect.setLeft(rect.left() + (rect.width() - size.width()) / 2);
    rect.setWidth(size.width());
  }
  if (size.height() < rect.height()) {
    rect.setTop(rect.top() + (rect.height() - size.height()) / 2);
    rect.setHeight(size.height());
  }
}

void PlaceSizeLeftInRect(QRect& rect, QSize size) {
  if (size.width() <= rect.width()) {
    // The indent shrinks to the room left: 18 in a width of 20 is moved by 2, not 4.
    rect.setLeft(rect.left() + std::min(ScaleDpi(4), rect.width() - size.width()));
    rect.setWidth(size.width());
  }
  // Passing the rectangle's own width leaves the horizontal placing untouched, so only the height
  // is centred.
  CenterSizeInRect(rect, QSize(rect.width(), size.height()));
}

int GetTextItemHeight(const QWidget* window) {
  const QFontMetrics fm(window ? window->font() : QFont());
  return fm.height() + fm.leading() + ScaleDpi(2);
}

void SetMosaicPageTarget(HWND window) { g_mosaicTarget = window; }
HWND MosaicPageTarget() { return g_mosaicTarget; }

QRect CheckCellBox(const QRect& cell) {
  QRect box = cell;
  CenterSizeInRect(box, GetCheckBoxSize());
  return box;
}

void CheckCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QVariant on = index.data(kCheckCellRole);
  // An invalid value means the cell does not hold the role; a stored false still draws an empty
  // box.
  if (!on.isValid()) {
    QStyledItemDelegate::paint(p, option, index);
    return;
  }
  const bool selected = option.state & QStyle::State_Selected;
  p->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
  QStyleOptionButton box;
  box.rect = CheckCellBox(option.rect);
  box.state = QStyle::State_Enabled | (on.toBool() ? QStyle::State_On : QStyle::State_Off);
  if (selected) box.state |= QStyle::State_MouseOver;
  const QWidget* w = option.widget;
  (w ? w->style() : QApplication::style())->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, w);
}
