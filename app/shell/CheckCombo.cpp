/*
 * Draws each row of the drop-down as a check box and its text, and keeps the check state in the
 * item data under Qt::UserRole, where the delegate reads it and SetCheck writes it. Clicks arrive
 * through an event filter on the list's viewport, which toggles the row and consumes the left
 * button. A toggle stores the new state first and then reports it to the parent in two messages.
 * The edit at the end reports to its parent in a similar way, but with a posted message.
 */
#include "app/shell/CheckCombo.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "app/core/Dpi.h"
#include "app/widgets/ListUtils.h"

namespace {

class CheckRowDelegate : public QStyledItemDelegate {
 public:
  CheckRowDelegate(QComboBox* combo) : QStyledItemDelegate(combo), combo_(combo) {}

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.isValid()) return;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    p->fillRect(option.rect, selected ? pal.highlight() : pal.base());
    QStyleOptionButton box;
    box.rect = CCheckComboBox::GlyphRect(option.rect);
    box.state = QStyle::State_Enabled |
                (index.data(Qt::UserRole).toInt() ? QStyle::State_On : QStyle::State_Off);
    // An option may come without a widget; the combo box then supplies the style.
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : combo_->style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, p, w);
    const QRect text = CCheckComboBox::TextRect(option.rect);
    p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
    p->setFont(option.font);
    const QString shown = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        text.width());
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (selected && (option.state & QStyle::State_HasFocus)) {
      QStyleOptionFocusRect focus;
      focus.rect = option.rect;
      focus.palette = pal;
      style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, w);
    }
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(GetTextItemHeight(combo_));
    return s;
  }

 private:
  QComboBox* combo_;
};

}  // namespace

CCheckComboBox::CCheckComboBox(int id, QWidget* parent) : QComboBox(parent), id_(id) {
  setObjectName(QString::number(id));
  setItemDelegate(new CheckRowDelegate(this));
  view()->viewport()->installEventFilter(this);
  // The list never takes an item as the selection.
  setCurrentIndex(-1);
  // Qt selects the first item added to an empty combo box, so the index is put back whenever it
  // changes. The nested call emits -1, which the test ignores, and that ends the recursion.
  connect(this, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i != -1) setCurrentIndex(-1);
  });
}

QRect CCheckComboBox::GlyphRect(const QRect& row) {
  QRect r = row;
  PlaceSizeLeftInRect(r, GetCheckBoxSize());
  return r;
}

QRect CCheckComboBox::TextRect(const QRect& row) {
  QRect r = row;
  // QRect::right() is the last pixel inside the glyph, so 1 is added before the gap: a glyph
  // ending at 15 puts the text at 20 at 96 DPI.
  r.setLeft(GlyphRect(row).right() + 1 + ScaleDpi(4));
  return r;
}

int CCheckComboBox::SetCheck(int index, bool checked) {
  if (index < 0 || index >= count()) return -1;
  setItemData(index, checked ? 1 : 0, Qt::UserRole);
  // The open list and the closed box are separate widgets, so both are repainted.
  view()->viewport()->update();
  update();
  return index;
}

bool CCheckComboBox::GetCheck(int index) const { return itemData(index, Qt::UserRole).toInt() != 0; }

void CCheckComboBox::Toggle(int index) {
  SetCheck(index, !GetCheck(index));
  if (QWidget* parent = parentWidget()) {
    const HWND self = ui::HandleOf(this);
    // The code goes in the high word: with id 1000 the first message carries 0x103E8. The state is
    // already stored, so a parent that calls GetCheck here reads the new one.
    ui::Send(parent, kWmCommand, WPARAM(kCbnSelChange) << 16 | WPARAM(id_), LPARAM(self));
    ui::Send(parent, kWmCommand, WPARAM(kCbnSelEndOk) << 16 | WPARAM(id_), LPARAM(self));
  }
}

bool CCheckComboBox::eventFilter(QObject* watched, QEvent* e) {
  if (watched != view()->viewport()) return QComboBox::eventFilter(watched, e);
  if (e->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() != Qt::LeftButton) return false;
    const QPoint pos = m->position().toPoint();
    const QModelIndex index = view()->indexAt(pos);
    // A press below the last row toggles nothing, yet it is consumed as well.
    if (index.isValid() && view()->visualRect(index).contains(pos)) Toggle(index.row());
    return true;
  }
  // The release would close the list and pick the item: the list stays open.
  if (e->type() == QEvent::MouseButtonRelease) {
    return static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
  }
  return false;
}

void CFocusEdit::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    if (QWidget* parent = parentWidget()) ui::Post(parent, kFocusEditDone);
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

// Enter followed by a loss of focus posts the message twice, so the parent must cope with a second
// one.
void CFocusEdit::focusOutEvent(QFocusEvent* e) {
  QLineEdit::focusOutEvent(e);
  if (QWidget* parent = parentWidget()) ui::Post(parent, kFocusEditDone);
}
